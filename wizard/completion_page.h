// Last page: the result of the run, and the offers to open the new database,
// to save the options as the new settings and to show the command line that
// repeats the conversion headless.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "writer/convert_table.h"
#include "wizard/frame.h"

struct TableReport;
class QCheckBox;
class QLabel;
class QPushButton;

namespace wizard {

// The result line for a run that inserted `imported` records.
QString resultLine(int imported);
// The line a failed run adds below it.
QString failureLine(int64_t notConverted);

// One line of a run of several tables: what became of `report`'s table.
// `replacedTables` are the stored names of the tables the run replaces.
QString tableSummaryLine(const TableReport& report, const std::vector<std::string>& replacedTables);

class CompletionPage final : public Page {
  Q_OBJECT
 public:
  explicit CompletionPage(Frame& frame);

  void onFinish() override;

  QLabel* headline() const { return headline_; }
  QLabel* resultLabel() const { return result_; }
  QLabel* failureLabel() const { return failure_; }
  // A run of several tables: one line per table, then the run's notes.
  QLabel* summaryLabel() const { return summary_; }
  QCheckBox* openBox() const { return open_; }
  QCheckBox* saveBox() const { return save_; }
  QPushButton* commandLineButton() const { return commandLine_; }

  // Shows the command line that repeats this conversion headless.
  void showCommandLine();

 protected:
  void onCreate() override;
  void onActivate() override;

 private:
  QLabel* headline_;
  QLabel* result_;
  QLabel* failure_;
  QLabel* summary_;
  QCheckBox* open_;
  QCheckBox* save_;
  QPushButton* commandLine_;
};

}  // namespace wizard
