// Second page: the source table, its preview, the filter, the skip-deleted
// setting, the character set and the sort order. The table the page leaves in
// the job, with the record list the user made, is what the conversion reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/text_reading.h"
#include "platform/codepage.h"

#include "wizard/frame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class DbfTable;

namespace wizard {

class PathBox;
class PreviewModel;

class SourcePage final : public Page {
  Q_OBJECT
 public:
  explicit SourcePage(Frame& frame);
  ~SourcePage() override;

  bool onNext() override;
  QWidget* firstField() override;

  // Controls, for the keyboard, the tests and the screenshots.
  PathBox* sourceBox() const { return sourceBox_; }
  QPushButton* browseButton() const { return browse_; }
  QTableView* preview() const { return preview_; }
  PreviewModel* previewModel() const { return model_; }
  QCheckBox* skipDeletedBox() const { return skipDeleted_; }
  QLineEdit* filterField() const { return filterField_; }
  QPushButton* setFilterButton() const { return setFilter_; }
  // The text's code page: Windows (ANSI) at index 0, DOS (OEM) at 1;
  // disabled when the table's header names it.
  QComboBox* textCodePageList() const { return textCodePage_; }
  QLabel* textCodePageNote() const { return textCodePageNote_; }
  // Said when the output page's Codepage setting changes letters of this
  // table's text (the preview shows them changed).
  QLabel* writtenNote() const { return writtenNote_; }
  QLabel* reasonLabel() const { return reason_; }
  QLabel* filterErrorLabel() const { return filterError_; }
  QLabel* filterHintLabel() const { return filterHint_; }
  QLabel* matchCountLabel() const { return matchCount_; }

  DbfTable* table() const;

  // Several tables go into one database when the box holds a wildcard
  // ("dir/*.dbf", its matches in name order) or a list of quoted paths (the
  // file dialog's choice of several). The preview shows one of them.
  bool severalTables() const { return !pattern_.empty() || tables_.size() > 1; }
  // The wildcard typed, when the tables are its matches; else empty.
  const std::string& pattern() const { return pattern_; }
  // The tables of a run of several, in the run's order.
  const std::vector<std::string>& tables() const { return tables_; }
  QLabel* tablesNote() const { return tablesNote_; }

  // A run of several tables reads each with its own pair (the headless way):
  // the pair of the previewed table is let go for the run and held again after.
  void releaseCodePages() { markedCodePages_.reset(); }
  void holdCodePagesAgain();

  // The paths a box text names when it lists several: each quoted path of
  // `"a" "b"`; empty for any other text.
  static std::vector<std::string> quotedPaths(const std::string& text);

  // Sorts the loaded table by preview column `column` (a heading click).
  void sortByColumn(int column);

  // Fills the preview for `table` and returns the character-set score of its
  // first records: above 0 means more OEM letters than ANSI letters.
  static int fillPreview(QTableView& view, PreviewModel& model, DbfTable& table);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void onCreate() override;
  void onActivate() override;
  void onFocusGiven() override;

 private:
  void boxEvent(const QString& candidate);
  void browse();
  // Closes the loaded table and opens `path`; true when it opened.
  bool load(const std::string& path);
  void prepareLoadedTable();
  // Applies the filter box's text when it reads well (else only shows why not).
  void setFilter();
  // Checks the filter box's text against the loaded table and shows the
  // problem; true when there is none.
  bool checkFilterText();
  // Builds the record list from nothing: the job's filter, then skip-deleted.
  void applyFilterAndSkipDeleted();
  // Shows why `path` cannot be converted (or that its memo file is missing).
  void showReason(const std::string& path);
  // Finds the tables `candidate` names when it names several (see severalTables).
  void findTables(const std::string& candidate);
  void showTables();
  void skipDeletedClicked();
  // Decides how the loaded table's text is read (the header's mark, the
  // command line's /SOURCE=, or the choice in the list) and shows it.
  void decideTextReading();
  void textCodePageChosen();
  void showTextCodePage(bool marked, bool fromCommandLine);
  void showWrittenNote();
  // After every command: buttons and preview follow whether a table is loaded.
  void afterCommand();
  void setRowCountFromTable();

  // The open source table; the job refers to it while the page holds it.
  std::unique_ptr<DbfTable> table_;
  PathBox* sourceBox_;
  QPushButton* browse_;
  QTableView* preview_;
  PreviewModel* model_;
  QCheckBox* skipDeleted_;
  QLineEdit* filterField_;
  QPushButton* setFilter_;
  QComboBox* textCodePage_;
  QLabel* textCodePageNote_;
  QLabel* writtenNote_;
  // The command line's /SOURCE=: it decides for every table the page loads,
  // as it does headless.
  TextChoice commandLineChoice_ = TextChoice::None;
  // The marked table's pair, held while the page holds that table: the
  // preview, the filter and the run read its text with it.
  std::optional<platform::ScopedCodePages> markedCodePages_;
  std::optional<MarkedCodePages> markedPair_;
  QLabel* reason_;
  QLabel* matchCount_;
  QLabel* filterHint_;
  QLabel* filterError_;
  QLabel* tablesNote_;
  std::string pattern_;
  std::vector<std::string> tables_;
  // The filter box's text when it was last applied.
  QString appliedFilter_;
  bool filterValid_ = true;
};

}  // namespace wizard
