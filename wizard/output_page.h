// Third page: the target database and the options of the conversion. Every
// control writes straight into the job. A typed extension chooses the version
// (".accdb" 12.0, ".mdb" one of the others); choosing a version in the list
// makes the extension follow it.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "wizard/frame.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace wizard {

class PathBox;

class OutputPage final : public Page {
  Q_OBJECT
 public:
  explicit OutputPage(Frame& frame);
  ~OutputPage() override;

  bool onNext() override;
  QWidget* firstField() override;

  PathBox* targetBox() const { return targetBox_; }
  QPushButton* browseButton() const { return browse_; }
  QCheckBox* overwriteFileBox() const { return overwriteFile_; }
  QCheckBox* overwriteTableBox() const { return overwriteTable_; }
  QRadioButton* codePageButton(int codePage) const;
  QCheckBox* removeCrLfBox() const { return removeCrLf_; }
  QCheckBox* removeTrailingBox() const { return removeTrailing_; }
  QComboBox* languageList() const { return language_; }
  QLineEdit* containerField() const { return container_; }
  QComboBox* versionList() const { return version_; }
  QCheckBox* logicalAsCharBox() const { return logicalAsChar_; }
  QCheckBox* createIndexesBox() const { return createIndexes_; }
  QLabel* targetLabel() const { return targetLabel_; }
  QLabel* problemLabel() const { return problem_; }
  QLabel* codePageNote() const { return codePageNote_; }

  // What the Codepage group does to text read as ANSI (`textIsAnsi`) or OEM
  // in the pair `ansi`/`oem` under the job's `codePage`, in one sentence.
  static QString writtenAsText(bool textIsAnsi, int ansi, int oem, int codePage);

  // The table the run replaces in an existing database (its stored name),
  // found when Next was pressed; empty when it replaces none. With several
  // source tables, the first of those it replaces.
  const std::string& replacedTable() const { return replacedTable_; }
  // Every table the run replaces, in the run's order.
  const std::vector<std::string>& replacedTables() const { return replacedTables_; }

  // The file name's extension in lower case, without its dot; empty without one.
  static QString extensionOf(const QString& text);
  static bool isDatabaseExtension(const QString& extension);
  static QString targetLabelText(int version);

  // The target text with its extension made to follow `version`: when the
  // file name (after the last '/') has a '.', everything from its last '.' is
  // replaced by ".accdb" for version 4 and ".mdb" otherwise.
  static QString adjustExtension(const QString& text, int version);

  // Fills `list` with the 21 language entries and selects the one `name` picks:
  // the first whose text begins with it (ignoring case), else `name` appended as
  // entry 21; entry 0 when `name` is null.
  static void fillLanguageList(QComboBox& list, const char* name);

 protected:
  void onCreate() override;
  void onActivate() override;
  void onFocusGiven() override;

 private:
  struct TargetProblem {
    QString sentence;  // one sentence in plain words
    QString details;   // the engine's report, when the engine gave one
  };
  // Why the run could not write `path`: a missing or read-only folder, a
  // folder in its place, a file that is no database; nothing when it can.
  std::optional<TargetProblem> targetProblem(const std::string& path);
  // The tables of an existing database at `path` that the run would replace.
  std::vector<std::string> tablesToReplace(const std::string& path);
  // Selects `version` in the list and the job without rewriting the target.
  void selectVersion(int version);
  void browseTarget();
  void browseContainer();
  // After every command of the page. `typing`: the command is a keystroke in
  // the target box, which must not take away what the user is typing.
  void afterCommand(bool typing = false);

  PathBox* targetBox_;
  QPushButton* browse_;
  QCheckBox* overwriteFile_;
  QCheckBox* overwriteTable_;
  QButtonGroup* codePage_;
  QCheckBox* removeCrLf_;
  QCheckBox* removeTrailing_;
  QComboBox* language_;
  QLineEdit* container_;
  QPushButton* browseContainer_;
  QComboBox* version_;
  QCheckBox* logicalAsChar_;
  QCheckBox* createIndexes_;
  bool typingNow_ = false;
  QLabel* targetLabel_;
  QLabel* problem_;
  QLabel* codePageNote_;
  std::string replacedTable_;
  std::vector<std::string> replacedTables_;
};

}  // namespace wizard
