#include "wizard/source_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstring>

#include "dbf/dbf_table.h"
#include "job/status.h"
#include "platform/ascii.h"
#include "platform/file_search.h"
#include "platform/paths.h"
#include "wizard/desktop.h"
#include "wizard/filter_check.h"
#include "wizard/job_access.h"
#include "wizard/path_box.h"
#include "wizard/preview_model.h"
#include "wizard/recent_files.h"

namespace wizard {

namespace {

// Only the first records decide the column widths and the character-set
// guess, and only the first bytes of each value count for the guess.
constexpr uint32_t kPreviewSampleRecords = 50;
constexpr size_t kScoreSampleBytes = 50;
constexpr int kDeletedColumnWidth = 15;
constexpr int kMinimumWidthChars = 8;
// Width unit when the font's metrics cannot be read.
constexpr int kFallbackWidthUnit = 10;

// Eleven capital and eleven small Cyrillic letters in code page 866 (OEM) and
// in code page 1251 (ANSI); the ANSI set has two more bytes.
constexpr std::array<unsigned char, 22> kOemLetters = {
    0x80, 0x8E, 0x88, 0x93, 0x85, 0x8F, 0x92, 0x8C, 0x8B, 0x8A, 0x84,
    0xA0, 0xAE, 0xA8, 0xE3, 0xA5, 0xAF, 0xE2, 0xAC, 0xAB, 0xAA, 0xA4};
constexpr std::array<unsigned char, 24> kAnsiLetters = {
    0xC0, 0xCE, 0xC8, 0xD3, 0xC5, 0xCF, 0xD2, 0xCC, 0xCB, 0xCA, 0xC4, 0xE0,
    0xEE, 0xE8, 0xF3, 0xE5, 0xEF, 0xF2, 0xEC, 0xEB, 0xEA, 0xE4, 0x99, 0x81};

template <size_t N>
bool inSet(const std::array<unsigned char, N>& set, unsigned char c) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

}  // namespace

SourcePage::SourcePage(Frame& frame) : Page(frame, kSourcePage, false) {
  setTitle(QStringLiteral("Select DBF file"));
  setSubTitle(QStringLiteral("Click 'Browse' button"));

  // Widgets are made in layout order, which is also the tab order. Alt+B and
  // Alt+N belong to the wizard's Back and Next.
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&You should enter the name of a dbf file:"), this);
  auto* pathRow = new QHBoxLayout;
  sourceBox_ = new PathBox(this);
  browse_ = new QPushButton(QStringLiteral("Br&owse..."), this);
  label->setBuddy(sourceBox_);
  pathRow->addWidget(sourceBox_, 1);
  pathRow->addWidget(browse_);
  // Why the path cannot be used, in the words of the headless program.
  reason_ = new QLabel(this);
  reason_->setWordWrap(true);
  reason_->setTextFormat(Qt::PlainText);
  reason_->setStyleSheet(QStringLiteral("color: #b00020"));
  reason_->hide();
  // Which tables a run of several converts, and what the page's settings mean for them.
  tablesNote_ = new QLabel(this);
  tablesNote_->setWordWrap(true);
  tablesNote_->setTextFormat(Qt::PlainText);
  tablesNote_->hide();

  preview_ = new QTableView(this);
  model_ = new PreviewModel(preview_);
  preview_->setModel(model_);
  preview_->setSelectionMode(QAbstractItemView::SingleSelection);
  preview_->setSelectionBehavior(QAbstractItemView::SelectRows);
  preview_->setShowGrid(true);
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setFrameShadow(QFrame::Sunken);
  preview_->verticalHeader()->hide();
  // Every row has the same height, so the view never measures rows it does not show.
  preview_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  preview_->verticalHeader()->setDefaultSectionSize(preview_->fontMetrics().height() + 4);
  preview_->horizontalHeader()->setSectionsMovable(true);
  preview_->horizontalHeader()->setSectionsClickable(true);
  preview_->horizontalHeader()->setHighlightSections(false);
  preview_->setWordWrap(false);
  matchCount_ = new QLabel(this);
  matchCount_->setTextFormat(Qt::PlainText);
  writtenNote_ = new QLabel(this);
  writtenNote_->setWordWrap(true);
  writtenNote_->setTextFormat(Qt::PlainText);
  writtenNote_->setStyleSheet(QStringLiteral("color: #8a5a00"));
  writtenNote_->hide();

  auto* filterRow = new QHBoxLayout;
  auto* filterLabel = new QLabel(QStringLiteral("Filte&r:"), this);
  filterField_ = new QLineEdit(this);
  filterField_->setMaxLength(kMaxTextLength);
  filterField_->setPlaceholderText(QStringLiteral("all records"));
  filterLabel->setBuddy(filterField_);
  setFilter_ = new QPushButton(QStringLiteral("Set &Filter"), this);
  filterRow->addWidget(filterLabel);
  filterRow->addWidget(filterField_, 1);
  filterRow->addWidget(setFilter_);
  filterHint_ = new QLabel(
      QStringLiteral("Example: AGE>30&CITY=\"Riga\" (& and, | or). Blanks count when text is "
                     "compared: write NAME=\"Smith\", not NAME = \"Smith\".")
              .toHtmlEscaped() +
          QStringLiteral(" <a href=\"%1\">Filter syntax</a>").arg(helpLocation(QStringLiteral("filters"))),
      this);
  filterHint_->setWordWrap(true);
  filterHint_->setTextFormat(Qt::RichText);
  filterHint_->setOpenExternalLinks(false);
  filterError_ = new QLabel(this);
  filterError_->setWordWrap(true);
  filterError_->setTextFormat(Qt::PlainText);
  filterError_->setStyleSheet(QStringLiteral("color: #b00020"));
  filterError_->hide();

  auto* optionRow = new QHBoxLayout;
  auto* help = new QPushButton(QStringLiteral("?"), this);
  help->setFixedWidth(help->sizeHint().height());
  help->setToolTip(QStringLiteral("Help for this page (F1)"));
  help->setShortcut(QKeySequence::HelpContents);
  skipDeleted_ = new QCheckBox(QStringLiteral("Skip &deleted records"), this);
  // How the text is read: the header's mark decides; without one the user does.
  auto* codePageLabel = new QLabel(QStringLiteral("&Text in:"), this);
  textCodePage_ = new QComboBox(this);
  textCodePage_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  textCodePage_->addItems({QString(), QString()});
  codePageLabel->setBuddy(textCodePage_);
  textCodePageNote_ = new QLabel(this);
  textCodePageNote_->setTextFormat(Qt::PlainText);
  optionRow->addWidget(skipDeleted_);
  optionRow->addSpacing(12);
  optionRow->addWidget(codePageLabel);
  optionRow->addWidget(textCodePage_);
  optionRow->addWidget(textCodePageNote_);
  optionRow->addStretch(1);
  optionRow->addWidget(help);

  layout->addWidget(label);
  layout->addLayout(pathRow);
  layout->addWidget(reason_);
  layout->addWidget(tablesNote_);
  layout->addWidget(preview_, 1);
  layout->addWidget(matchCount_);
  layout->addWidget(writtenNote_);
  layout->addLayout(filterRow);
  layout->addWidget(filterError_);
  layout->addWidget(filterHint_);
  layout->addLayout(optionRow);
  filterField_->installEventFilter(this);

  connect(sourceBox_, &PathBox::boxEvent, this, [this] { boxEvent(sourceBox_->text()); });
  connect(sourceBox_, &PathBox::entryChosen, this, [this](const QString& t) { boxEvent(t); });
  connect(browse_, &QPushButton::clicked, this, [this] {
    browse();
    afterCommand();
  });
  connect(help, &QPushButton::clicked, this, [this] {
    this->frame().showHelp(QStringLiteral("source-page"));
    afterCommand();
  });
  connect(skipDeleted_, &QCheckBox::clicked, this, [this] {
    skipDeletedClicked();
    afterCommand();
  });
  connect(setFilter_, &QPushButton::clicked, this, [this] {
    setFilter();
    afterCommand();
  });
  connect(textCodePage_, &QComboBox::activated, this, [this] {
    textCodePageChosen();
    afterCommand();
  });
  connect(filterField_, &QLineEdit::textEdited, this, [this] {
    checkFilterText();
    afterCommand();
  });
  connect(filterHint_, &QLabel::linkActivated, this,
          [this](const QString& link) { this->frame().desktop().openFile(link, this); });
  connect(preview_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    sortByColumn(section);
    afterCommand();
  });
}

SourcePage::~SourcePage() {
  // The box loses the focus while its children go; no event may reach a page
  // that is half destroyed.
  sourceBox_->blockSignals(true);
  preview_->setModel(nullptr);
  job().sourceTable = nullptr;
}

DbfTable* SourcePage::table() const { return table_.get(); }

void SourcePage::onCreate() {
  ConversionJob& j = job();
  // Read before anything loads a table: the page sets the job's value for
  // each table it loads (filling the recent list may load one).
  commandLineChoice_ = j.sourceCharset == kSourceCharsetAnsi  ? TextChoice::Ansi
                       : j.sourceCharset == kSourceCharsetOem ? TextChoice::Oem
                                                              : TextChoice::None;
  if (j.sourcePath[0] != '\0') {
    sourceBox_->setTextQuietly(fromJobText(j.sourcePath));
  } else {
    char last[kRecentBufferSize];
    if (readRecentValue("LastDBFFile", last)) sourceBox_->setTextQuietly(fromJobText(last));
  }
  // Filling the list must not change the text the box shows.
  const QString shown = sourceBox_->text();
  fillRecentList(*sourceBox_, "DBFfiles");
  sourceBox_->setTextQuietly(shown);
  filterField_->setText(fromJobText(j.filter));
  appliedFilter_ = filterField_->text();
  writeResult("Source file selection", j);
  if (j.batch) frame().queueNext();
}

void SourcePage::onActivate() {
  frame().requestButtons(kBackButton | kNextButton);
  // The output page may have changed what the text is written as.
  model_->setWrittenAs(job().codePage);
  showWrittenNote();
}

void SourcePage::showWrittenNote() {
  const DbfTable* t = table();
  const int writtenAs = job().codePage;
  QString text;
  if (t && t->textIsAnsi == 0 && writtenAs != kCodePageAnsi && platform::ansiCodePage() != platform::oemCodePage()) {
    text = QStringLiteral("The preview shows the text as it will be written: the output page's Codepage "
                          "setting \u201C%1\u201D writes this DOS text unconverted, so its letters beyond ASCII "
                          "change. Choose \u201CAnsi\u201D there to keep them.")
               .arg(writtenAs == kCodePageOem ? QStringLiteral("OEM") : QStringLiteral("As Is"));
  } else if (t && t->textIsAnsi == 1 && writtenAs == kCodePageOem &&
             platform::ansiCodePage() != platform::oemCodePage()) {
    text = QStringLiteral("The preview shows the text as it will be written: the output page's Codepage "
                          "setting \u201COEM\u201D converts it to DOS text, so its letters beyond ASCII "
                          "change. Choose \u201CAnsi\u201D or \u201CAs Is\u201D there to keep them.");
  }
  writtenNote_->setText(text);
  writtenNote_->setVisible(!text.isEmpty());
}

void SourcePage::onFocusGiven() { boxEvent(sourceBox_->text()); }

void SourcePage::boxEvent(const QString& candidateText) {
  const std::string candidate = toJobText(limitText(candidateText));
  findTables(candidate);
  if (severalTables()) {
    // The preview shows the table already loaded when it is one of them,
    // else the first that opens.
    DbfTable* t = table();
    if (!(t && std::find(tables_.begin(), tables_.end(), t->Path()) != tables_.end())) {
      bool loaded = false;
      for (const std::string& path : tables_) {
        if ((loaded = load(path))) break;
      }
      if (loaded) {
        table()->dateFormat = job().dateOrder;
        prepareLoadedTable();
        applyFilterAndSkipDeleted();
      } else {
        load(std::string());
      }
      checkFilterText();
    }
    showReason(candidate);
  } else if (!candidate.empty()) {
    // One path in quotes, as the dialog gives a single choice back in a list.
    const std::string path = tables_.size() == 1 ? tables_.front() : candidate;
    DbfTable* t = table();
    if (!(t && t->Path() == path)) {
      if (load(path)) {
        ConversionJob& j = job();
        table()->dateFormat = j.dateOrder;
        prepareLoadedTable();
        applyFilterAndSkipDeleted();
      }
      checkFilterText();
      showReason(path);
    }
  } else {
    showReason(candidate);
  }
  showTables();
  afterCommand();
}

std::vector<std::string> SourcePage::quotedPaths(const std::string& text) {
  std::vector<std::string> paths;
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos || text[at] != '"') return {};
  while (at != std::string::npos && at < text.size()) {
    if (text[at] != '"') return {};
    const size_t end = text.find('"', at + 1);
    if (end == std::string::npos) return {};  // still being typed
    if (end > at + 1) paths.push_back(text.substr(at + 1, end - at - 1));
    at = text.find_first_not_of(' ', end + 1);
  }
  return paths;
}

void SourcePage::findTables(const std::string& candidate) {
  pattern_.clear();
  tables_.clear();
  if (platform::hasWildcard(candidate)) {
    // The matches a headless run takes: name order, none beginning with ".".
    pattern_ = candidate;
    const std::string folder(platform::folderPart(candidate));
    for (const std::string& name : platform::findFiles(candidate)) {
      if (!name.empty() && name[0] != '.') tables_.push_back(folder + name);
    }
  } else {
    tables_ = quotedPaths(candidate);
  }
}

void SourcePage::showTables() {
  QString text;
  if (severalTables() && table()) {
    QStringList names;
    constexpr int kNamesShown = 6;
    for (size_t i = 0; i < tables_.size() && i < size_t(kNamesShown); ++i)
      names << fromJobText(std::string(platform::fileNamePart(tables_[i])).c_str());
    if (tables_.size() > size_t(kNamesShown))
      names << QStringLiteral("and %1 more").arg(tables_.size() - kNamesShown);
    const QString shown = fromJobText(std::string(platform::fileNamePart(table()->Path())).c_str());
    text = QStringLiteral("%1 tables go into one database: %2. The preview shows %3; the filter, "
                          "Skip deleted records and the sort apply to every table, and each table's "
                          "code-page mark says how its text is read (the list below is for %3).")
               .arg(tables_.size())
               .arg(names.join(QStringLiteral(", ")), shown);
  }
  tablesNote_->setText(text);
  tablesNote_->setVisible(!text.isEmpty());
}

void SourcePage::showReason(const std::string& path) {
  QString text;
  if (severalTables() && !table()) {
    text = !pattern_.empty() && tables_.empty()
               ? QStringLiteral("No file matches %1.").arg(fromJobText(pattern_.c_str()))
               : QStringLiteral("None of these files can be used: %1.")
                     .arg(QString::fromLocal8Bit(DbfTable::WhyNotOpened(tables_.front()).c_str()));
  } else if (!path.empty() && !table()) {
    // Only a path that names something, or a whole path, earns a reason: a
    // path half typed is not yet a mistake.
    text = QStringLiteral("Cannot use this file: %1.")
               .arg(QString::fromLocal8Bit(DbfTable::WhyNotOpened(path).c_str()));
  } else if (DbfTable* t = table(); t && t->FirstMemoField() >= 0 &&
                                    !QFileInfo::exists(QString::fromLocal8Bit(t->MemoPath().c_str()))) {
    text = QStringLiteral("The memo file %1 is missing: the memo fields will be converted empty.")
               .arg(QString::fromLocal8Bit(t->MemoPath().c_str()));
  }
  reason_->setText(text);
  reason_->setVisible(!text.isEmpty());
}

bool SourcePage::load(const std::string& path) {
  ConversionJob& j = job();
  model_->setTable(nullptr);
  j.sourceTable = nullptr;
  markedCodePages_.reset();
  markedPair_.reset();
  table_.reset();
  table_ = DbfTable::Open(path);
  j.sourceTable = table_.get();
  return table_ != nullptr;
}

void SourcePage::browse() {
  const QString start = QFileInfo(sourceBox_->text()).path();
  const QStringList chosen = QFileDialog::getOpenFileNames(
      this, QString(), start, QStringLiteral("DBF files (*.dbf *.DBF);;All files (*)"),
      nullptr, QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  QString text = chosen.front();
  if (chosen.size() > 1) {
    // Several files are listed quoted, as the box reads them back.
    QStringList quoted;
    for (const QString& path : chosen) quoted << QLatin1Char('"') + path + QLatin1Char('"');
    text = quoted.join(QLatin1Char(' '));
  }
  sourceBox_->setTextQuietly(limitText(text));
  boxEvent(sourceBox_->text());
}

void SourcePage::prepareLoadedTable() {
  DbfTable& t = *table();
  t.trimMode = 3;
  decideTextReading();
  model_->setWrittenAs(job().codePage);
  job().codePageScore = fillPreview(*preview_, *model_, t);
  // Without a mark or a /SOURCE=, the first records' letters suggest the
  // choice; the user may change it.
  if (textCodePage_->isEnabled() && commandLineChoice_ == TextChoice::None) {
    t.textIsAnsi = job().codePageScore < 1 ? 1 : 0;
    job().sourceCharset = t.textIsAnsi ? kSourceCharsetAnsi : kSourceCharsetOem;
    showTextCodePage(false, false);
  }
  showWrittenNote();
  model_->refresh();
}

void SourcePage::decideTextReading() {
  DbfTable& t = *table();
  ConversionJob& j = job();
  markedCodePages_.reset();
  markedPair_.reset();
  // The same decision as a headless run's, so that the rendered command line
  // reads the text the same way.
  const TextReading reading = DecideTextReading(t, commandLineChoice_);
  t.textIsAnsi = reading.textIsAnsi ? 1 : 0;
  if (reading.marked) {
    markedCodePages_.emplace(reading.marked->ansi, reading.marked->oem);
    markedPair_ = reading.marked;
    j.sourceCharset = 0;
  } else {
    // Always said on the command line: without a mark the choice is the user's.
    j.sourceCharset = t.textIsAnsi ? kSourceCharsetAnsi : kSourceCharsetOem;
  }
  showTextCodePage(reading.marked.has_value(), commandLineChoice_ != TextChoice::None);
}

void SourcePage::holdCodePagesAgain() {
  if (markedPair_ && !markedCodePages_) markedCodePages_.emplace(markedPair_->ansi, markedPair_->oem);
}

void SourcePage::showTextCodePage(bool marked, bool fromCommandLine) {
  DbfTable* t = table();
  textCodePage_->setItemText(0, QStringLiteral("Windows (ANSI) code page %1").arg(platform::ansiCodePage()));
  textCodePage_->setItemText(1, QStringLiteral("DOS (OEM) code page %1").arg(platform::oemCodePage()));
  textCodePage_->setCurrentIndex(t && t->textIsAnsi == 0 ? 1 : 0);
  textCodePage_->setEnabled(t && !marked);
  QString note;
  if (t && marked) {
    note = QStringLiteral("as the table's header says");
  } else if (t && fromCommandLine) {
    note = QStringLiteral("as the command line says");
  } else if (t) {
    note = QStringLiteral("(the table's header names no code page)");
  }
  textCodePageNote_->setText(note);
}

void SourcePage::textCodePageChosen() {
  DbfTable* t = table();
  if (!t) return;
  t->textIsAnsi = textCodePage_->currentIndex() == 0 ? 1 : 0;
  job().sourceCharset = t->textIsAnsi ? kSourceCharsetAnsi : kSourceCharsetOem;
  // For this table only: the next table's mark, or the guess, decides anew.
  showTextCodePage(false, false);
  showWrittenNote();
  model_->refresh();
}

int SourcePage::fillPreview(QTableView& view, PreviewModel& model, DbfTable& table) {
  int score = 0;
  int unit = QFontMetrics(view.font()).averageCharWidth() * 3 / 2;
  if (unit <= 0) unit = kFallbackWidthUnit;
  model.setTable(&table);
  const int fields = table.FieldCount();
  std::vector<int> widths(size_t(std::max(fields, 0)));
  for (int i = 0; i < fields; ++i) {
    const int nameLength = int(std::strlen(table.FieldName(i)));
    widths[size_t(i)] = std::max(nameLength, kMinimumWidthChars) * unit;
  }
  const uint32_t sample = std::min(table.RecordCount(), kPreviewSampleRecords);
  for (uint32_t r = 0; r < sample; ++r) {
    table.ReadRecord(r);
    for (int i = 0; i < fields; ++i) {
      const char* text = table.FieldText(i);
      if (!text) continue;
      const size_t length = std::min<size_t>(std::strlen(text), PreviewModel::kShownValueLength);
      widths[size_t(i)] = std::max(widths[size_t(i)], int(length) * unit);
      const size_t scored = std::min(length, kScoreSampleBytes);
      for (size_t b = 0; b < scored; ++b) {
        const auto c = static_cast<unsigned char>(text[b]);
        if (inSet(kAnsiLetters, c)) --score;
        if (inSet(kOemLetters, c)) ++score;
      }
    }
  }
  view.setColumnWidth(0, kDeletedColumnWidth);
  for (int i = 0; i < fields; ++i) {
    view.setColumnWidth(i + 1, widths[size_t(i)]);
    // A Visual FoxPro table's _NullFlags field only says which values are
    // NULL; the run does not convert it, so the preview does not show it.
    view.setColumnHidden(i + 1, platform::equalsIgnoringAsciiCase(table.FieldName(i), "_NullFlags"));
  }
  model.setRowCount(int(table.RecordCount()));
  if (table.RecordCount() > 0) {
    view.setCurrentIndex(model.index(0, 0));
    view.selectRow(0);
    view.scrollToTop();
  }
  return score;
}

void SourcePage::setRowCountFromTable() {
  DbfTable* t = table();
  model_->setRowCount(t ? int(t->RecordCount()) : 0);
  if (t) {
    matchCount_->setText(QStringLiteral("%1 of %2 records match").arg(t->RecordCount()).arg(t->TableRecordCount()));
  }
  matchCount_->setVisible(t != nullptr);
}

bool SourcePage::checkFilterText() {
  std::optional<FilterProblem> problem;
  const std::string typed = toJobText(filterField_->text().left(kMaxTextLength));
  if (DbfTable* t = table()) problem = checkFilter(*t, typed);
  filterValid_ = !problem;
  if (problem) {
    filterError_->setText(QStringLiteral("At character %1: %2").arg(problem->position + 1).arg(problem->message));
  }
  filterError_->setVisible(problem.has_value());
  setFilter_->setEnabled(!problem);
  return filterValid_;
}

void SourcePage::setFilter() {
  if (!checkFilterText()) return;
  ConversionJob& j = job();
  const std::string typed = toJobText(filterField_->text().left(kMaxTextLength));
  copyToBuffer(j.filter, filterTextFor(typed));
  appliedFilter_ = filterField_->text();
  applyFilterAndSkipDeleted();
}

void SourcePage::applyFilterAndSkipDeleted() {
  DbfTable* t = table();
  if (!t) return;
  ConversionJob& j = job();
  // Each filter replaces the one before: the table would join a new text to
  // the stored one, and a text that matched nothing would stay behind.
  t->ClearFilter();
  t->skipDeleted = j.skipDeleted ? 1 : 0;
  skipDeleted_->setChecked(j.skipDeleted != 0);
  if (j.filter[0] != '\0') {
    t->ApplyFilter(std::string_view(j.filter));
  } else if (j.skipDeleted) {
    t->ApplyFilter(kDeletedOnly);
  }
  // The sort comes after the filter, as in a headless run (a filter drops it).
  if (j.orderText[0] != '\0' && t->RecordCount() > 0) t->SortBy(textField(j.orderText));
  setRowCountFromTable();
}

void SourcePage::skipDeletedClicked() {
  job().skipDeleted = skipDeleted_->isChecked() ? 1 : 0;
  applyFilterAndSkipDeleted();
}

void SourcePage::sortByColumn(int column) {
  DbfTable* t = table();
  if (!t || column <= 0 || t->RecordCount() == 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Kept in the job, so that the rendered command line sorts the same way.
  setTextField(job().orderText, t->FieldName(column - 1));
  t->SortBy(t->FieldName(column - 1));
  model_->refresh();
  QApplication::restoreOverrideCursor();
}

void SourcePage::afterCommand() {
  const bool loaded = table() != nullptr;
  frame().requestButtons(loaded && filterValid_ ? (kBackButton | kNextButton) : kBackButton);
  preview_->setVisible(loaded);
  matchCount_->setVisible(loaded);
  if (!loaded) writtenNote_->hide();
}

bool SourcePage::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the filter box applies the filter; it must not reach the
  // wizard's default button, which would go on with the old record list.
  if (watched == filterField_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      setFilter();
      afterCommand();
      return true;
    }
  }
  return Page::eventFilter(watched, event);
}

bool SourcePage::onNext() {
  ConversionJob& j = job();
  DbfTable* t = table();
  if (!t) {
    j.batch = 0;
    return false;
  }
  // A filter typed but not applied is applied now: what the preview counted
  // is what the run converts.
  if (filterField_->text() != appliedFilter_) setFilter();
  if (!filterValid_) {
    j.batch = 0;
    afterCommand();
    return false;
  }
  // A wildcard is kept as typed: the run, and the command line it renders,
  // take its matches. A list is run as it is; the job names its first table.
  const std::string source = !pattern_.empty() ? pattern_ : severalTables() ? tables_.front() : t->Path();
  writeRecentValue("LastDBFFile", source);
  addRecentFile(source, "DBFfiles");
  copyToBuffer(j.sourcePath, source);
  return true;
}

QWidget* SourcePage::firstField() { return sourceBox_; }

}  // namespace wizard
