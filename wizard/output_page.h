// Third page: the target database and the options of the conversion. Every
// control writes straight into the job; the target's extension follows the
// chosen version.
#pragma once

#include <QString>

#include "wizard/frame.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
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
};

}  // namespace wizard
