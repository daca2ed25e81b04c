// Fourth page: runs the conversion on a worker thread and shows its progress.
// The run's message boxes are carried out on the user-interface thread while
// the worker waits. Its progress steps and time checks are gathered on the
// worker and carried out together, also while the worker waits, a few times a
// second and when the run returns. The worker presses Next when the run
// returns, whatever its outcome.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/runner.h"
#include "writer/convert_table.h"
#include "wizard/frame.h"

class QLabel;
class QProgressBar;

namespace wizard {

class QtReportSink;

// The text of the time estimate after `done` of `total` records, or nothing
// when it is not to change: the same second as the last change (`remembered`),
// no record done yet, or under 2 seconds elapsed. The estimate is the expected
// length of the whole run. `remembered` is updated as the rules say.
std::optional<QString> timeEstimateText(int64_t start, int64_t now, uint32_t done,
                                        uint32_t total, int64_t& remembered);

class ProgressPage final : public Page, public writer::RunOwner {
  Q_OBJECT
 public:
  explicit ProgressPage(Frame& frame);
  ~ProgressPage() override;

  void onCancel() override;
  // Only the run moves the wizard on from this page, when it has returned.
  bool onNext() override { return runReturned_.load(); }

  // Carried out for the worker on the user-interface thread.
  void setProgressRange(uint32_t total) override;
  void stepProgress() override;
  // Advances the bar by `steps` (not past its end).
  void advanceProgress(uint32_t steps);
  void showTimeEstimate(int64_t startTime, int64_t currentTime, uint32_t done,
                        uint32_t total) override;

  // How the run ended; read after the worker has pressed Next.
  writer::RunOutcome outcome() const { return outcome_.load(); }
  bool runStarted() const { return runStarted_; }
  // The job's imported count when the last run started.
  int32_t importedBefore() const { return importedBefore_; }
  // Records of the run's record list that did not go in (0 when the run was
  // cancelled or inserted no records by request); read after the worker ended.
  int64_t recordsNotConverted() const;

  QProgressBar* progressBar() const { return bar_; }
  QProgressBar* overallBar() const { return overall_; }
  QLabel* tableLabel() const { return table_; }

  // A run of several tables: what became of each, and the notes it made
  // (code pages read from headers, matches that are no tables). Read after
  // the worker has pressed Next; empty for a run of one table.
  const std::vector<TableReport>& tableReports() const { return tableReports_; }
  const std::vector<std::string>& runNotes() const { return runNotes_; }
  bool ranSeveral() const { return ranSeveral_; }
  QLabel* timeLabel() const { return time_; }

 protected:
  void onActivate() override;

 private:
  void conversionWorker();
  // The worker's run of several tables, as a headless run converts them.
  writer::RunOutcome convertSeveral();
  void showTable(const std::string& path, int index, int count);

  QProgressBar* bar_;
  QLabel* time_;
  QLabel* table_;
  QProgressBar* overall_;
  bool ranSeveral_ = false;
  std::vector<TableReport> tableReports_;
  std::vector<std::string> runNotes_;
  std::unique_ptr<QtReportSink> reports_;
  // Gathers the run's progress operations on the worker and carries them to
  // the user-interface thread.
  class Relay;
  std::unique_ptr<Relay> relay_;
  std::atomic<writer::RunOutcome> outcome_{writer::RunOutcome::Failed};
  bool runStarted_ = false;
  std::atomic<bool> runReturned_{false};
  // The record list's size and the job's count when the run started.
  uint32_t recordTotal_ = 0;
  int32_t importedBefore_ = 0;
};

}  // namespace wizard
