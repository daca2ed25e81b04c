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

#include <array>

#include "job/status.h"
#include "wizard/job_access.h"
#include "wizard/path_box.h"
#include "wizard/recent_files.h"

namespace wizard {

namespace {

constexpr std::array<const char*, 21> kLanguages = {
    "General", "Arabic",   "Czech",    "Dutch",    "Greek",   "Hebrew",
    "Hungarian", "Icelandic", "Nordic", "NorwDan", "Polish",  "Cyrillic",
    "Spanish", "SwedFin",  "Turkish",  "Japanese", "ChineseSimplified",
    "ChineseTraditional", "Korean", "Thai", "Slovenian"};

constexpr std::array<const char*, 5> kVersions = {"Version 4.0", "Version 3.0", "Version 2.0",
                                                   "Version 1.0", "Version 12.0 (2007)"};
constexpr int kAccdbVersion = 4;

QGroupBox* frameBox(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  return box;
}

}  // namespace

OutputPage::OutputPage(Frame& frame) : Page(frame, kOutputPage, false) {
  setTitle(QStringLiteral("Select the output file"));
  setSubTitle(QStringLiteral("Click 'Browse' button"));

  // Widgets are made in layout order, which is also the tab order.
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("You should enter the name of the output .MDB file"), this);
  auto* pathRow = new QHBoxLayout;
  targetBox_ = new PathBox(this);
  browse_ = new QPushButton(QStringLiteral("&Browse"), this);
  label->setBuddy(targetBox_);
  pathRow->addWidget(targetBox_, 1);
  pathRow->addWidget(browse_);
  layout->addWidget(label);
  layout->addLayout(pathRow);

  auto* grid = new QGridLayout;
  auto* overwriteFrame = frameBox(QString(), this);
  auto* overwriteLayout = new QVBoxLayout(overwriteFrame);
  overwriteFile_ = new QCheckBox(QStringLiteral("Overwrite existing file"), overwriteFrame);
  overwriteTable_ = new QCheckBox(QStringLiteral("Overwrite existing table"), overwriteFrame);
  overwriteLayout->addWidget(overwriteFile_);
  overwriteLayout->addWidget(overwriteTable_);

  auto* codePageFrame = frameBox(QStringLiteral("Codepage"), this);
  auto* codePageLayout = new QHBoxLayout(codePageFrame);
  codePage_ = new QButtonGroup(this);
  int id = 0;
  for (const char* text : {"As Is", "Ansi", "OEM"}) {
    auto* b = new QRadioButton(QString::fromLatin1(text), codePageFrame);
    codePage_->addButton(b, id++);
    codePageLayout->addWidget(b);
  }
  // A job value outside 0 to 2 selects no button, so the group must allow that.
  codePage_->setExclusive(false);

  auto* textFrame = frameBox(QString(), this);
  auto* textLayout = new QVBoxLayout(textFrame);
  removeCrLf_ = new QCheckBox(QStringLiteral("Remove CRLF in memo fields"), textFrame);
  removeTrailing_ = new QCheckBox(QStringLiteral("Remove trailing spaces"), textFrame);
  textLayout->addWidget(removeCrLf_);
  textLayout->addWidget(removeTrailing_);

  auto* languageFrame = frameBox(QStringLiteral("Language"), this);
  auto* languageLayout = new QVBoxLayout(languageFrame);
  language_ = new QComboBox(languageFrame);
  language_->setEditable(false);
  languageLayout->addWidget(language_);

  auto* containerRow = new QHBoxLayout;
  auto* containerLabel = new QLabel(QStringLiteral(".DBC file (optional)"), this);
  container_ = new QLineEdit(this);
  container_->setMaxLength(kMaxPathLength);
  containerLabel->setBuddy(container_);
  browseContainer_ = new QPushButton(QStringLiteral("B&rowse"), this);
  containerRow->addWidget(containerLabel);
  containerRow->addWidget(container_, 1);
  containerRow->addWidget(browseContainer_);

  auto* versionFrame = frameBox(QStringLiteral("Version"), this);
  auto* versionLayout = new QVBoxLayout(versionFrame);
  version_ = new QComboBox(versionFrame);
  version_->setEditable(false);
  versionLayout->addWidget(version_);

  logicalAsChar_ = new QCheckBox(QStringLiteral("Replace Logical to Character"), this);
  createIndexes_ = new QCheckBox(QStringLiteral("Create indexes from the index files"), this);
  auto* help = new QPushButton(QStringLiteral("?"), this);
  help->setFixedWidth(help->sizeHint().height());

  grid->addWidget(overwriteFrame, 0, 0);
  grid->addWidget(codePageFrame, 0, 1);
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

  auto command = [this](auto&& effect) {
    return [this, effect] {
      effect();
      afterCommand();
    };
  };
  connect(targetBox_, &PathBox::textTyped, this, [this] { typingNow_ = true; });
  connect(targetBox_, &PathBox::boxEvent, this, [this] {
    const bool typing = typingNow_;
    typingNow_ = false;
    afterCommand(typing);
  });
  connect(targetBox_, &PathBox::entryChosen, this, [this] { afterCommand(); });
  connect(browse_, &QPushButton::clicked, this, command([this] { browseTarget(); }));
  connect(browseContainer_, &QPushButton::clicked, this, command([this] { browseContainer(); }));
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
  connect(codePage_, &QButtonGroup::idClicked, this, [this](int clicked) {
    // The three buttons act as one radio group.
    for (QAbstractButton* b : codePage_->buttons()) b->setChecked(codePage_->id(b) == clicked);
    job().codePage = clicked;
    afterCommand();
  });
  connect(version_, &QComboBox::currentIndexChanged, this, command([this] {
            job().version = version_->currentIndex();
          }));
  connect(language_, &QComboBox::activated, this, [this] { afterCommand(); });
  connect(container_, &QLineEdit::textEdited, this, [this] { afterCommand(); });
  connect(help, &QPushButton::clicked, this, command([this] { this->frame().showHelp(); }));
}

OutputPage::~OutputPage() {
  // The box loses the focus while its children go; no event may reach a page
  // that is half destroyed.
  targetBox_->blockSignals(true);
}

QRadioButton* OutputPage::codePageButton(int codePage) const {
  return qobject_cast<QRadioButton*>(codePage_->button(codePage));
}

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
  list.addItem(wanted);
  list.setCurrentIndex(list.count() - 1);
}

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
    const QSignalBlocker quiet(version_);
    for (const char* entry : kVersions) version_->addItem(QString::fromLatin1(entry));
    version_->setCurrentIndex(j.version >= 0 && j.version < int(kVersions.size()) ? j.version : -1);
  }
  container_->setText(fromJobText(j.dbcPath));
  if (j.targetPath[0] != '\0') {
    targetBox_->setTextQuietly(fromJobText(j.targetPath));
  } else {
    char last[kRecentBufferSize];
    if (readRecentValue("LastMDBFile", last)) targetBox_->setTextQuietly(fromJobText(last));
  }
  const QString shown = targetBox_->text();
  fillRecentList(*targetBox_, "MDBfiles");
  targetBox_->setTextQuietly(shown);
  writeResult("Output file selection", j);
  if (j.batch) frame().queueNext();
}

void OutputPage::onActivate() { frame().requestButtons(kBackButton | kNextButton); }

void OutputPage::onFocusGiven() { afterCommand(); }

QString OutputPage::adjustExtension(const QString& text, int version) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot < slash) return text;
  return text.left(dot) + (version == kAccdbVersion ? QStringLiteral(".accdb") : QStringLiteral(".mdb"));
}

void OutputPage::afterCommand(bool typing) {
  ConversionJob& j = job();
  QString text = limitText(targetBox_->text());
  if (text.isEmpty()) {
    frame().requestButtons(kBackButton);
    return;
  }
  const QString adjusted = adjustExtension(text, j.version);
  if (adjusted != text) {
    if (!typing) {
      targetBox_->setTextQuietly(adjusted);
    } else if (adjusted.startsWith(text)) {
      // The typed text stays as typed and the rest of the extension is offered
      // selected, so the next keystroke replaces it. Rewriting a text that is
      // not a prefix would make a folder with a dot in its name impossible to
      // type; the box is brought in line at its next other event (leaving it,
      // for one), and the job gets the adjusted text at once either way.
      targetBox_->setTextQuietly(adjusted);
      targetBox_->lineEdit()->setSelection(int(text.size()), int(adjusted.size() - text.size()));
    }
  }
  text = limitText(adjusted);
  frame().requestButtons(kBackButton | kNextButton);
  copyToBuffer(j.targetPath, toJobText(text));
}

void OutputPage::browseTarget() {
  const QString start = QFileInfo(targetBox_->text()).path();
  QFileDialog dialog(this, QString(), start);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({QStringLiteral("ACCDB files (*.accdb)"), QStringLiteral("MDB files (*.mdb)"),
                         QStringLiteral("All files (*)")});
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

bool OutputPage::onNext() {
  ConversionJob& j = job();
  if (j.targetPath[0] == '\0') {
    j.batch = 0;
    return false;
  }
  writeRecentValue("LastMDBFile", j.targetPath);
  addRecentFile(j.targetPath, "MDBfiles");
  j.languageIndex = language_->currentIndex();
  j.version = version_->currentIndex();
  j.languageName = toJobText(language_->currentText());
  copyToBuffer(j.dbcPath, toJobText(limitText(container_->text())));
  return true;
}

}  // namespace wizard
