/*
 * Collects the target path and the conversion options in widgets and moves them into the shared
 * job. The constructor builds and wires the controls, and onCreate later fills the lists and shows
 * the job's values, so nothing can be taken from the page before that. Most handlers store their
 * value first and then call afterCommand, which works out the version, the labels and the Next
 * button from the target text. onNext is the last gate: it copies the language, version and
 * container path, tests the target, asks before anything is replaced and only then remembers the
 * path.
 */
#include "wizard/output_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <QMessageBox>
#include <QSignalBlocker>

#include <array>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "dbf/dbf_table.h"
#include "jet/database.h"
#include "platform/codepage.h"
#include "job/status.h"
#include "writer/convert_table.h"
#include "writer/engine_connection.h"
#include "wizard/job_access.h"
#include "wizard/path_box.h"
#include "wizard/recent_files.h"
#include "wizard/source_page.h"

namespace wizard {

namespace {

// The order counts: onNext stores the position of the chosen entry as the job's languageIndex, and
// fillLanguageList takes the first match from the top.
constexpr std::array<const char*, 21> kLanguages = {
    "General", "Arabic",   "Czech",    "Dutch",    "Greek",   "Hebrew",
    "Hungarian", "Icelandic", "Nordic", "NorwDan", "Polish",  "Cyrillic",
    "Spanish", "SwedFin",  "Turkish",  "Japanese", "ChineseSimplified",
    "ChineseTraditional", "Korean", "Thai", "Slovenian"};

// The position in this table is the value kept in the job's version: 0 stands for Version 4.0 and
// 4 for Version 12.0. Moving an entry changes what a stored number means.
constexpr std::array<const char*, 5> kVersions = {"Version 4.0", "Version 3.0", "Version 2.0",
                                                   "Version 1.0", "Version 12.0 (2007)"};
// A position in kVersions, not a version number. It has to move along if the 2007 entry does.
constexpr int kAccdbVersion = 4;

QGroupBox* frameBox(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  return box;
}

}  // namespace

// Only builds and connects. The handlers listen to clicked, activated and textEdited, which
// setChecked, setCurrentIndex and setText do not emit, so loading values in onCreate does not
// write them back to the job.
OutputPage::OutputPage(Frame& frame) : Page(frame, kOutputPage, false) {
  setTitle(QStringLiteral("Select the output file"));
  setSubTitle(QStringLiteral("Click 'Browse' button"));

  // Widgets are made in layout order, which is also the tab order.
  auto* layout = new QVBoxLayout(this);
  // Version 0 gives the .MDB wording as a start; afterCommand replaces it with the text for the
  // job's version.
  targetLabel_ = new QLabel(targetLabelText(0), this);
  auto* pathRow = new QHBoxLayout;
  targetBox_ = new PathBox(this);
  browse_ = new QPushButton(QStringLiteral("Br&owse..."), this);
  targetLabel_->setBuddy(targetBox_);
  pathRow->addWidget(targetBox_, 1);
  pathRow->addWidget(browse_);
  // What is wrong with the typed name, and what the run will replace.
  problem_ = new QLabel(this);
  problem_->setWordWrap(true);
  // The message quotes the extension the user typed. With the label's automatic format, a name
  // that looks like markup could be rendered instead of shown.
  problem_->setTextFormat(Qt::PlainText);
  problem_->setStyleSheet(QStringLiteral("color: #b00020"));
  problem_->hide();
  layout->addWidget(targetLabel_);
  layout->addLayout(pathRow);
  layout->addWidget(problem_);

  auto* grid = new QGridLayout;
  auto* overwriteFrame = frameBox(QString(), this);
  auto* overwriteLayout = new QVBoxLayout(overwriteFrame);
  overwriteFile_ = new QCheckBox(QStringLiteral("Overwrite existing &file"), overwriteFrame);
  overwriteTable_ = new QCheckBox(QStringLiteral("Overwrite existing &table"), overwriteFrame);
  overwriteLayout->addWidget(overwriteFile_);
  overwriteLayout->addWidget(overwriteTable_);

  auto* codePageFrame = frameBox(QStringLiteral("Codepage"), this);
  auto* codePageLayout = new QHBoxLayout(codePageFrame);
  codePage_ = new QButtonGroup(this);
  // The ids 0, 1 and 2 follow the order of the texts and go into the job's codePage as they are,
  // so the order of the loop is part of the job's meaning.
  int id = 0;
  for (const char* text : {"As &Is", "&Ansi", "O&EM"}) {
    auto* b = new QRadioButton(QString::fromLatin1(text), codePageFrame);
    codePage_->addButton(b, id++);
    codePageLayout->addWidget(b);
  }
  // A job value outside 0 to 2 selects no button, so the group must allow that.
  codePage_->setExclusive(false);
  // The source page says how the text is read; this says what it becomes.
  codePageNote_ = new QLabel(this);
  codePageNote_->setWordWrap(true);
  codePageNote_->setTextFormat(Qt::PlainText);

  auto* textFrame = frameBox(QString(), this);
  auto* textLayout = new QVBoxLayout(textFrame);
  removeCrLf_ = new QCheckBox(QStringLiteral("Remove CRLF in &memo fields"), textFrame);
  removeTrailing_ = new QCheckBox(QStringLiteral("Remove trailing &spaces"), textFrame);
  textLayout->addWidget(removeCrLf_);
  textLayout->addWidget(removeTrailing_);

  auto* languageFrame = frameBox(QString(), this);
  auto* languageLayout = new QVBoxLayout(languageFrame);
  auto* languageLabel = new QLabel(QStringLiteral("&Language"), languageFrame);
  language_ = new QComboBox(languageFrame);
  languageLabel->setBuddy(language_);
  languageLayout->addWidget(languageLabel);
  language_->setEditable(false);
  languageLayout->addWidget(language_);

  auto* containerRow = new QHBoxLayout;
  auto* containerLabel = new QLabel(QStringLiteral(".&DBC file (optional)"), this);
  container_ = new QLineEdit(this);
  // The limit counts characters, while the job field holds encoded bytes. A name with multi-byte
  // letters can still be cut later by copyToBuffer.
  container_->setMaxLength(kMaxPathLength);
  containerLabel->setBuddy(container_);
  browseContainer_ = new QPushButton(QStringLiteral("Bro&wse..."), this);
  containerRow->addWidget(containerLabel);
  containerRow->addWidget(container_, 1);
  containerRow->addWidget(browseContainer_);

  auto* versionFrame = frameBox(QString(), this);
  auto* versionLayout = new QVBoxLayout(versionFrame);
  auto* versionLabel = new QLabel(QStringLiteral("&Version"), versionFrame);
  version_ = new QComboBox(versionFrame);
  versionLabel->setBuddy(version_);
  versionLayout->addWidget(versionLabel);
  version_->setEditable(false);
  versionLayout->addWidget(version_);

  logicalAsChar_ = new QCheckBox(QStringLiteral("Replace Logical to &Character"), this);
  createIndexes_ = new QCheckBox(QStringLiteral("Create inde&xes from the index files"), this);
  // The one switch for the source's schema, as /INDEXES is headless: what else
  // it brings would otherwise be found only in the README.
  createIndexes_->setToolTip(
      QStringLiteral("Index tags become indexes. With a .DBC file, its primary keys and relations, "
                     "and the captions, comments, default values and validation rules of its fields "
                     "come along too, as do a dBase 7 table's own defaults, limits and required fields (a rule "
                     "the converted records break is left out and said)."));
  auto* help = new QPushButton(QStringLiteral("?"), this);
  // Taking the height the button asks for as its width makes it about square.
  help->setFixedWidth(help->sizeHint().height());
  help->setToolTip(QStringLiteral("Help for this page (F1)"));
  help->setShortcut(QKeySequence::HelpContents);

  grid->addWidget(overwriteFrame, 0, 0);
  auto* codePageColumn = new QVBoxLayout;
  codePageColumn->addWidget(codePageFrame);
  codePageColumn->addWidget(codePageNote_);
  grid->addLayout(codePageColumn, 0, 1);
  grid->addWidget(textFrame, 1, 0);
  grid->addWidget(languageFrame, 1, 1);
  grid->addWidget(versionFrame, 2, 1);
  grid->addWidget(logicalAsChar_, 2, 0);
  grid->addWidget(createIndexes_, 3, 0);
  layout->addLayout(grid);
  layout->addLayout(containerRow);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(help);
  layout->addLayout(bottom);
  layout->addStretch(1);

  // Wraps an action into a slot that runs it first and afterCommand second, so the labels and
  // buttons are worked out from the changed job. The action is captured by value because the slot
  // outlives this constructor.
  auto command = [this](auto&& effect) {
    return [this, effect] {
      effect();
      afterCommand();
    };
  };
  // textTyped only leaves a mark; the boxEvent that follows reads it. The mark is cleared before
  // afterCommand runs, so a later boxEvent without a keystroke is not taken for typing.
  connect(targetBox_, &PathBox::textTyped, this, [this] { typingNow_ = true; });
  connect(targetBox_, &PathBox::boxEvent, this, [this] {
    const bool typing = typingNow_;
    typingNow_ = false;
    afterCommand(typing);
  });
  connect(targetBox_, &PathBox::entryChosen, this, [this] { afterCommand(); });
  connect(browse_, &QPushButton::clicked, this, command([this] { browseTarget(); }));
  connect(browseContainer_, &QPushButton::clicked, this, command([this] { browseContainer(); }));
  // Ticking the file box also ticks and locks the table box. Unticking unlocks it but leaves it
  // ticked: from file 0 and table 0, a tick gives 1 and 1, and taking the tick away gives 0 and 1.
  connect(overwriteFile_, &QCheckBox::clicked, this, command([this] {
            ConversionJob& j = job();
            j.overwriteFile = overwriteFile_->isChecked() ? 1 : 0;
            if (overwriteFile_->isChecked()) {
              overwriteTable_->setChecked(true);
              j.overwriteTable = 1;
            }
            overwriteTable_->setEnabled(!overwriteFile_->isChecked());
          }));
  connect(overwriteTable_, &QCheckBox::clicked, this,
          command([this] { job().overwriteTable = overwriteTable_->isChecked() ? 1 : 0; }));
  connect(removeCrLf_, &QCheckBox::clicked, this,
          command([this] { job().removeCrLf = removeCrLf_->isChecked() ? 1 : 0; }));
  connect(removeTrailing_, &QCheckBox::clicked, this,
          command([this] { job().removeTrailingSpaces = removeTrailing_->isChecked() ? 1 : 0; }));
  connect(logicalAsChar_, &QCheckBox::clicked, this,
          command([this] { job().logicalAsChar = logicalAsChar_->isChecked() ? 1 : 0; }));
  connect(createIndexes_, &QCheckBox::clicked, this,
          command([this] { job().createIndexes = createIndexes_->isChecked() ? 1 : 0; }));
  // In a group that is not exclusive, a click on the selected button would switch it off. Setting
  // all three by id puts it back: a click on id 1 leaves 0 and 2 off and 1 on, whatever they were
  // before.
  connect(codePage_, &QButtonGroup::idClicked, this, [this](int clicked) {
    // The three buttons act as one radio group.
    for (QAbstractButton* b : codePage_->buttons()) b->setChecked(codePage_->id(b) == clicked);
    job().codePage = clicked;
    afterCommand();
  });
  // Choosing a version is the user's word on the file's kind: the target's
  // extension follows it. (A typed extension chooses the version instead.)
  connect(version_, &QComboBox::activated, this, [this] {
    job().version = version_->currentIndex();
    // The text has to be changed before afterCommand reads it. With "out.mdb" and the 2007 entry
    // chosen, an unchanged text would send the version straight back to 0; as "out.accdb" it
    // agrees with the choice. "out" and "out.txt" are left as typed.
    const QString text = targetBox_->text();
    const QString adjusted = adjustExtension(text, job().version);
    if (adjusted != text && !extensionOf(text).isEmpty() && isDatabaseExtension(extensionOf(text)))
      targetBox_->setTextQuietly(adjusted);
    afterCommand();
  });
  // The language and the container path are not stored by their handlers; onNext reads both from
  // the widgets.
  connect(language_, &QComboBox::activated, this, [this] { afterCommand(); });
  connect(container_, &QLineEdit::textEdited, this, [this] { afterCommand(); });
  connect(help, &QPushButton::clicked, this, command([this] { this->frame().showHelp(QStringLiteral("output-page")); }));

  // Tab in reading order: row by row, left to right, the file last.
  QWidget* order[] = {targetBox_,     browse_,          overwriteFile_,   overwriteTable_,
                      codePage_->button(0), codePage_->button(1), codePage_->button(2), removeCrLf_,
                      removeTrailing_, language_,       logicalAsChar_,   version_,
                      createIndexes_, container_,       browseContainer_, help};
  // setTabOrder links one pair at a time, so the pairs must be set from first to last for the
  // chain to hold.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// The two real conversions are tested first, so the later cases deal only with unchanged bytes.
// For DOS text under As Is, with ansi 1252 and oem 850, neither conversion applies and the third
// sentence names 850 as the text's page and 1252 as the one Access uses.
QString OutputPage::writtenAsText(bool textIsAnsi, int ansi, int oem, int codePage) {
  const bool toAnsi = codePage == kCodePageAnsi && !textIsAnsi;
  const bool toOem = codePage == kCodePageOem && textIsAnsi;
  if (toAnsi)
    return QStringLiteral("The DOS text (code page %1) is converted to Windows code page %2.").arg(oem).arg(ansi);
  if (toOem)
    return QStringLiteral("The Windows text is converted to DOS code page %1, which Access reads as code "
                          "page %2: letters beyond ASCII change, as the preview shows.")
        .arg(oem)
        .arg(ansi);
  if (!textIsAnsi && ansi != oem)
    return QStringLiteral("The DOS text (code page %1) is written unchanged, and Access reads it as code "
                          "page %2: letters beyond ASCII change, as the preview shows.")
        .arg(oem)
        .arg(ansi);
  // Reached with DOS text only when both pages are equal, so the number is right for a Windows
  // page in either case.
  return QStringLiteral("The text is written unchanged (Windows code page %1).").arg(textIsAnsi ? ansi : oem);
}

// Only 4 gives the .ACCDB wording; every other value, -1 for no selection included, gives .MDB.
QString OutputPage::targetLabelText(int version) {
  return version == kAccdbVersion
             ? QStringLiteral("You should &enter the name of the output .ACCDB file")
             : QStringLiteral("You should &enter the name of the output .MDB file");
}

// The child widgets are still alive in this body, since Qt deletes them later in the base
// destructor. That is why the box can still be silenced here.
OutputPage::~OutputPage() {
  // The box loses the focus while its children go; no event may reach a page
  // that is half destroyed.
  targetBox_->blockSignals(true);
}

// Gives null for an id outside 0 to 2, because the group has no such button and the cast passes
// null through.
QRadioButton* OutputPage::codePageButton(int codePage) const {
  return qobject_cast<QRadioButton*>(codePage_->button(codePage));
}

// Clears the list first, so it can be called again. "gr" picks Greek at 4, and "chinese" picks
// ChineseSimplified at 16 because it comes before ChineseTraditional.
void OutputPage::fillLanguageList(QComboBox& list, const char* name) {
  list.clear();
  for (const char* entry : kLanguages) list.addItem(QString::fromLatin1(entry));
  if (!name) {
    list.setCurrentIndex(0);
    return;
  }
  const QString wanted = fromJobText(name);
  for (int i = 0; i < list.count(); ++i) {
    if (list.itemText(i).startsWith(wanted, Qt::CaseInsensitive)) {
      list.setCurrentIndex(i);
      return;
    }
  }
  // An unknown name is kept rather than replaced by a default. It lands at index 21, one past the
  // built-in entries, and onNext stores its text as well as that index.
  list.addItem(wanted);
  list.setCurrentIndex(list.count() - 1);
}

// Carries the job's values into the widgets and fills the lists that onNext reads back, which is
// why onNext refuses to go on until the page is created.
void OutputPage::onCreate() {
  ConversionJob& j = job();
  overwriteFile_->setChecked(j.overwriteFile != 0);
  overwriteTable_->setChecked(j.overwriteTable != 0);
  removeTrailing_->setChecked(j.removeTrailingSpaces != 0);
  removeCrLf_->setChecked(j.removeCrLf != 0);
  logicalAsChar_->setChecked(j.logicalAsChar != 0);
  createIndexes_->setChecked(j.createIndexes != 0);
  for (QAbstractButton* b : codePage_->buttons()) b->setChecked(codePage_->id(b) == j.codePage);
  fillLanguageList(*language_, j.languageName.empty() ? nullptr : j.languageName.c_str());
  {
    // The first addItem makes entry 0 current by itself. The blocker keeps that passing state from
    // being signalled before the job's version is selected.
    const QSignalBlocker quiet(version_);
    for (const char* entry : kVersions) version_->addItem(QString::fromLatin1(entry));
    // A version outside 0 to 4 selects nothing, which the list reports as -1.
    version_->setCurrentIndex(j.version >= 0 && j.version < int(kVersions.size()) ? j.version : -1);
  }
  container_->setText(fromJobText(j.dbcPath));
  // A path already in the job wins; the remembered one is used only when the job has none and a
  // value could be read.
  if (j.targetPath[0] != '\0') {
    targetBox_->setTextQuietly(fromJobText(j.targetPath));
  } else {
    char last[kRecentBufferSize];
    if (readRecentValue("LastMDBFile", last)) targetBox_->setTextQuietly(fromJobText(last));
  }
  // The text is saved and put back around the filling of the list, so the recent entries cannot
  // displace the path chosen above.
  const QString shown = targetBox_->text();
  fillRecentList(*targetBox_, "MDBfiles");
  targetBox_->setTextQuietly(shown);
  writeResult("Output file selection", j);
  // A batch run moves on without a click. This comes last because onNext needs the lists and the
  // path set up above.
  if (j.batch) frame().queueNext();
}

// Offers both buttons at first; afterCommand takes Next away again when the target is empty or has
// a wrong extension.
void OutputPage::onActivate() { frame().requestButtons(kBackButton | kNextButton); }

void OutputPage::onFocusGiven() { afterCommand(); }

// A dot before the last slash belongs to a folder, so "/data.d/out" comes back unchanged. Only the
// last extension is replaced: "/a/out.v1.mdb" with version 4 becomes "/a/out.v1.accdb". Without a
// slash the position is -1 and any dot counts.
QString OutputPage::adjustExtension(const QString& text, int version) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot < slash) return text;
  return text.left(dot) + (version == kAccdbVersion ? QStringLiteral(".accdb") : QStringLiteral(".mdb"));
}

// Uses the same dot and slash rule as adjustExtension, so the two agree on what an extension is.
// "/a/Out.MDB" gives "mdb"; "out." gives an empty text, the same as a name without a dot.
QString OutputPage::extensionOf(const QString& text) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot < slash) return {};
  return text.mid(dot + 1).toLower();
}

// Compares exactly and so expects lower case, as extensionOf returns it.
bool OutputPage::isDatabaseExtension(const QString& extension) {
  return extension == QStringLiteral("mdb") || extension == QStringLiteral("accdb");
}

// Changes the job and the list together, and does nothing when the job already has that version.
void OutputPage::selectVersion(int version) {
  ConversionJob& j = job();
  if (j.version == version) return;
  j.version = version;
  const QSignalBlocker quiet(version_);
  version_->setCurrentIndex(version);
}

// Works out everything that depends on the target text and the job. It can run any number of
// times, so handlers call it freely once they have stored their value.
void OutputPage::afterCommand(bool /*typing*/) {
  ConversionJob& j = job();
  const QString text = limitText(targetBox_->text());
  QString problem;
  if (!text.isEmpty()) {
    // The typed name is kept as typed; its extension picks the version.
    const QString extension = extensionOf(text);
    if (extension == QStringLiteral("accdb")) {
      selectVersion(kAccdbVersion);
    } else if (extension == QStringLiteral("mdb") && j.version == kAccdbVersion) {
      // ".mdb" fits versions 0 to 3, so it changes the version only when that is 4: a chosen
      // Version 2.0 stays, while 12.0 falls back to Version 4.0. A name without an extension
      // leaves the version alone.
      selectVersion(0);
    } else if (!extension.isEmpty() && !isDatabaseExtension(extension)) {
      problem = QStringLiteral("The output file must end with .mdb (versions 1.0 to 4.0) or .accdb "
                               "(version 12.0), not .%1.")
                    .arg(extension);
    }
    // Stored even when the extension is wrong, so a filled targetPath alone does not mean the name
    // is usable; onNext checks the problem label too.
    copyToBuffer(j.targetPath, toJobText(text));
  }
  // Must come after the extension was looked at, since selectVersion may just have changed the
  // version.
  targetLabel_->setText(targetLabelText(j.version));
  if (const DbfTable* t = j.sourceTable) {
    codePageNote_->setText(writtenAsText(t->textIsAnsi != 0, platform::ansiCodePage(),
                                         platform::oemCodePage(), j.codePage));
  }
  codePageNote_->setVisible(j.sourceTable != nullptr);
  problem_->setText(problem);
  problem_->setVisible(!problem.isEmpty());
  frame().requestButtons(text.isEmpty() || !problem.isEmpty() ? kBackButton : (kBackButton | kNextButton));
}

// Tests from the folder down to the file's content and returns the first problem, so later tests
// can rely on earlier ones. No value means the target can be used.
std::optional<OutputPage::TargetProblem> OutputPage::targetProblem(const std::string& path) {
  const QString target = fromJobText(path.c_str());
  // A relative name is resolved against the current directory, so the folder tested here is the
  // real parent of the target.
  const QFileInfo file(target);
  const QFileInfo folder(file.absolutePath());
  if (!folder.exists())
    return TargetProblem{QStringLiteral("The folder %1 does not exist.").arg(folder.filePath()), {}};
  if (!folder.isDir())
    return TargetProblem{QStringLiteral("%1 is not a folder.").arg(folder.filePath()), {}};
  if (file.exists() && file.isDir())
    return TargetProblem{QStringLiteral("%1 is a folder, not a database file.").arg(target), {}};
  // A new file needs only a folder that can be written to; there is nothing to open yet.
  if (!file.exists()) {
    if (!folder.isWritable())
      return TargetProblem{
          QStringLiteral("You cannot create files in the folder %1.").arg(folder.filePath()), {}};
    return std::nullopt;
  }
  if (!file.isWritable() || !folder.isWritable()) {
    // The engine writes its journal beside the file, so the folder counts too.
    return TargetProblem{QStringLiteral("%1 cannot be changed: it or its folder is read-only.").arg(target),
                         {}};
  }
  // The old content does not matter when the whole file goes, so a file that is no database passes
  // here.
  if (job().overwriteFile == 1) return std::nullopt;  // deleted before the run
  // Opening the file is the test of its content, and it is closed again at once. An engine error
  // becomes a plain sentence, with the engine's own report kept as details.
  try {
    auto database = jet::Database::open(path);
    database->close();
  } catch (const jet::EngineError& e) {
    const writer::EngineError report(e.code(), e.source(), e.description(), e.name());
    return TargetProblem{QStringLiteral("%1 is not an Access database this program can open.").arg(target),
                         QString::fromUtf8(writer::EngineErrorText(report).c_str())};
  }
  return std::nullopt;
}

// Gives names only when the file stays and its tables may be replaced, that is overwriteFile 0 and
// overwriteTable 1. The result follows the order of the sources, and replacedTable relies on that
// for its first entry.
std::vector<std::string> OutputPage::tablesToReplace(const std::string& path) {
  const ConversionJob& j = job();
  if (j.overwriteFile != 0 || j.overwriteTable != 1 || !j.sourceTable) return {};
  std::error_code ignored;
  // A target that does not exist yet holds no tables, so it is not opened at all. The error code
  // form keeps a failing lookup from throwing.
  if (!std::filesystem::is_regular_file(path, ignored)) return {};
  const SourcePage& source = *frame().page<SourcePage>(kSourcePage);
  const std::vector<std::string> sources =
      source.severalTables() ? source.tables() : std::vector<std::string>{j.sourceTable->Path()};
  std::vector<std::string> found;
  try {
    auto database = jet::Database::open(path);
    for (const std::string& sourcePath : sources) {
      std::string actual;
      // The name found in the database is kept, not the one derived from the path, so the question
      // shows the table as it is stored.
      if (database->findTable(writer::TableNameForPath(sourcePath), &actual)) found.push_back(actual);
    }
    database->close();
  } catch (const jet::EngineError&) {
    // Names found before the error are dropped too; the caller gets all of them or none.
    return {};
  }
  return found;
}

// The dialog does not ask about an existing file, because onNext asks later, when the overwrite
// options are known. Cancelling leaves the box as it was.
void OutputPage::browseTarget() {
  const QString start = QFileInfo(targetBox_->text()).path();
  QFileDialog dialog(this, QString(), start);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({QStringLiteral("ACCDB files (*.accdb)"), QStringLiteral("MDB files (*.mdb)"),
                         QStringLiteral("All files (*)")});
  // A name entered without an extension becomes an .mdb file. The afterCommand that follows then
  // applies the usual rule: "out" turns into "out.mdb", and a version of 4 goes back to 0.
  dialog.setDefaultSuffix(QStringLiteral("mdb"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  targetBox_->setTextQuietly(limitText(dialog.selectedFiles().first()));
}

void OutputPage::browseContainer() {
  const QString chosen = QFileDialog::getOpenFileName(
      this, QString(), QString(), QStringLiteral("DBC files (*.dbc)"), nullptr,
      QFileDialog::DontUseNativeDialog);
  if (!chosen.isEmpty()) container_->setText(limitText(chosen));
}

// Returning false keeps the user on the page. The order matters: values are stored, the target is
// tested, the user is asked, and the recent lists are written last.
bool OutputPage::onNext() {
  ConversionJob& j = job();
  // Next pressed before the page was entered (its lists are still empty).
  if (!created()) return false;
  // Ending batch mode here and below hands control to the user, who then also gets the questions
  // that a batch run skips.
  if (j.targetPath[0] == '\0' || problem_->isVisible()) {
    j.batch = 0;
    return false;
  }
  j.languageIndex = language_->currentIndex();
  j.version = version_->currentIndex();
  j.languageName = toJobText(language_->currentText());
  copyToBuffer(j.dbcPath, toJobText(limitText(container_->text())));
  const std::string target(j.targetPath);
  // Tested before any question, so nobody is asked to agree to replace a file that cannot be
  // written.
  if (auto problem = targetProblem(target)) {
    j.batch = 0;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot write the output file"), problem->sentence,
                    QMessageBox::Ok, this);
    if (!problem->details.isEmpty()) box.setDetailedText(problem->details);
    box.exec();
    return false;
  }
  // Said once, before anything is deleted; a batch run was told on its
  // command line.
  replacedTables_ = tablesToReplace(target);
  // Both fields keep their values after the page is left, so the accessors can tell what the run
  // replaces.
  replacedTable_ = replacedTables_.empty() ? std::string() : replacedTables_.front();
  std::error_code ignored;
  // With overwriteFile at 1 the table list is empty, so at most one of the three questions can
  // apply.
  if (j.batch == 0 && j.overwriteFile == 1 && std::filesystem::exists(target, ignored)) {
    if (!frame().ask(QStringLiteral("Delete the database?"),
                     QStringLiteral("%1 already exists. The conversion deletes it, with every table in "
                                    "it, and makes a new database in its place.")
                         .arg(fromJobText(j.targetPath)),
                     QStringLiteral("&Delete and convert"), QStringLiteral("&Keep it")))
      return false;
  } else if (j.batch == 0 && replacedTables_.size() > 1) {
    QStringList names;
    // Table names from the engine are UTF-8, unlike the job's paths, which go through fromJobText.
    for (const std::string& name : replacedTables_)
      names << QStringLiteral("\u201C%1\u201D").arg(QString::fromUtf8(name.c_str()));
    if (!frame().ask(QStringLiteral("Replace the tables?"),
                     QStringLiteral("%1 already holds the tables %2. The conversion replaces them and "
                                    "their records. If you stop the conversion, the table it is "
                                    "replacing at that moment is put back; those already converted "
                                    "keep their new records.")
                         .arg(fromJobText(j.targetPath), names.join(QStringLiteral(", "))),
                     QStringLiteral("&Replace"), QStringLiteral("&Keep them")))
      return false;
  } else if (j.batch == 0 && !replacedTable_.empty()) {
    if (!frame().ask(QStringLiteral("Replace the table?"),
                     QStringLiteral("%1 already holds a table \u201C%2\u201D. The conversion replaces it "
                                    "and its records. If you stop the conversion, the old table is put "
                                    "back.")
                         .arg(fromJobText(j.targetPath), QString::fromUtf8(replacedTable_.c_str())),
                     QStringLiteral("&Replace"), QStringLiteral("&Keep it")))
      return false;
  }
  // Reached only after the tests passed and no question was refused, so a rejected target is never
  // remembered. onCreate offers this value again when a job has no path.
  writeRecentValue("LastMDBFile", j.targetPath);
  addRecentFile(j.targetPath, "MDBfiles");
  return true;
}

QWidget* OutputPage::firstField() { return targetBox_; }

}  // namespace wizard
