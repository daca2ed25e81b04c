#include "wizard/progress_page.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "dbf/dbf_table.h"
#include "job/conversion_job.h"
#include "job/activity_log.h"
#include "job/status.h"
#include "platform/paths.h"
#include "wizard/job_access.h"
#include "wizard/qt_report_sink.h"
#include "wizard/source_page.h"
#include "wizard/worker_host.h"

namespace wizard {

namespace {

// The time text shows up once this many seconds have passed.
constexpr int64_t kFirstEstimateSeconds = 2;
// The worker hands progress over to the page at most this often (and when the
// run returns): a few updates a frame, not one per record.
constexpr std::chrono::milliseconds kProgressInterval{50};

// The second of the last change of the time text. It belongs to the program,
// not to a page or a run, and is used on the user-interface thread only.
int64_t rememberedEstimateTime = 0;

// A run of several tables says what it noticed (a table's code page read
// from its header, a match that is no table) as information; those notes go
// to the last page's summary instead of a box each. Everything else is shown.
class NoteGatherer final : public platform::ReportSink {
 public:
  NoteGatherer(platform::ReportSink& next, std::vector<std::string>& notes) : next_(next), notes_(notes) {}
  platform::ReportAnswer show(const platform::Report& report) override {
    if (report.icon == platform::ReportIcon::Information && report.buttons == platform::ReportButtons::Ok) {
      notes_.push_back(platform::reportTextAsUtf8(report.text, report.textCodePage));
      return platform::ReportAnswer::Ok;
    }
    return next_.show(report);
  }

 private:
  platform::ReportSink& next_;
  std::vector<std::string>& notes_;
};

}  // namespace

std::optional<QString> timeEstimateText(int64_t start, int64_t now, uint32_t done,
                                        uint32_t total, int64_t& remembered) {
  if (now == remembered) return std::nullopt;
  if (done == 0) return std::nullopt;
  remembered = now;
  const int64_t elapsed = now - start;
  if (elapsed < kFirstEstimateSeconds) return std::nullopt;
  const int64_t estimate = elapsed * int64_t(total) / int64_t(done);
  auto clock = [](int64_t s) {
    char text[64];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                  (unsigned long long)((s / 60) % 60), (unsigned long long)(s % 60));
    return QString::fromLatin1(text);
  };
  return QStringLiteral("Elapsed time:\t") + clock(elapsed) + QStringLiteral("\nEstimated time:\t") +
         clock(estimate);
}

// The run asks for a step and a time check before every record. Waiting for
// the user-interface thread each time would let the hand-over, not the
// conversion, set the pace, so the worker gathers the steps and the latest
// time check and hands them over together, waiting for the page to show them,
// once at least kProgressInterval has passed since the last hand-over, and
// once more when the run returns. Used on the worker thread only.
class ProgressPage::Relay final : public writer::RunOwner {
 public:
  Relay(ProgressPage& page, WorkerHost& host) : page_(page), host_(host) {}
  void setProgressRange(uint32_t total) override {
    pendingSteps_ = 0;
    hasEstimate_ = false;
    host_.call([&] { page_.setProgressRange(total); });
    lastUpdate_ = Clock::now();
  }
  void stepProgress() override {
    ++pendingSteps_;
    updateIfDue();
  }
  void showTimeEstimate(int64_t start, int64_t now, uint32_t done, uint32_t total) override {
    estimate_ = Estimate{start, now, done, total};
    hasEstimate_ = true;
    updateIfDue();
  }

  // Shows what has been gathered since the last hand-over.
  void flush() {
    if (pendingSteps_ == 0 && !hasEstimate_) return;
    const uint32_t steps = pendingSteps_;
    const bool hasEstimate = hasEstimate_;
    const Estimate estimate = estimate_;
    pendingSteps_ = 0;
    hasEstimate_ = false;
    host_.call([&] {
      page_.advanceProgress(steps);
      if (hasEstimate)
        page_.showTimeEstimate(estimate.start, estimate.now, estimate.done, estimate.total);
    });
    lastUpdate_ = Clock::now();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Estimate {
    int64_t start = 0;
    int64_t now = 0;
    uint32_t done = 0;
    uint32_t total = 0;
  };

  void updateIfDue() {
    if (Clock::now() - lastUpdate_ >= kProgressInterval) flush();
  }

  ProgressPage& page_;
  WorkerHost& host_;
  uint32_t pendingSteps_ = 0;
  bool hasEstimate_ = false;
  Estimate estimate_;
  Clock::time_point lastUpdate_ = Clock::now();
};

ProgressPage::ProgressPage(Frame& frame) : Page(frame, kProgressPage, false) {
  setTitle(QStringLiteral("Conversion in progress"));
  setSubTitle(QStringLiteral("It can take a few minutes..."));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("Please wait while Fernwold Wizard exports records..."), this);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setRange(0, 0);
  bar_->setValue(0);
  time_ = new QLabel(QStringLiteral("..."), this);
  time_->setTextFormat(Qt::PlainText);
  // A run of several tables: which table, and how many are done.
  table_ = new QLabel(this);
  table_->setTextFormat(Qt::PlainText);
  overall_ = new QProgressBar(this);
  overall_->setTextVisible(true);
  overall_->setFormat(QStringLiteral("%v of %m tables"));
  table_->hide();
  overall_->hide();
  layout->addWidget(label);
  layout->addWidget(overall_);
  layout->addWidget(table_);
  layout->addWidget(bar_);
  layout->addWidget(time_);
  layout->addStretch(1);
  reports_ = std::make_unique<QtReportSink>(*this, frame.worker());
  relay_ = std::make_unique<Relay>(*this, frame.worker());
}

ProgressPage::~ProgressPage() = default;

void ProgressPage::onActivate() {
  ConversionJob& j = job();
  if (j.logEnabled) writeLogLine(kLogSourceName, j, kLogStart, "");
  frame().requestButtons(0);
  // A run after Back starts afresh.
  j.cancelRequested.store(0);
  runReturned_.store(false);
  outcome_.store(writer::RunOutcome::Failed);
  time_->setText(QStringLiteral("..."));
  j.progressWindow = relay_.get();
  recordTotal_ = j.sourceTable && j.importRecords == 1 ? j.sourceTable->RecordCount() : 0;
  importedBefore_ = j.importedCount;
  bar_->setRange(0, 1);
  bar_->setValue(0);
  SourcePage& source = *frame().page<SourcePage>(kSourcePage);
  ranSeveral_ = source.severalTables();
  tableReports_.clear();
  runNotes_.clear();
  table_->setVisible(ranSeveral_);
  overall_->setVisible(ranSeveral_);
  if (ranSeveral_) {
    recordTotal_ = 0;
    overall_->setRange(0, int(source.tables().size()));
    overall_->setValue(0);
    table_->clear();
    source.releaseCodePages();
  }
  runStarted_ = frame().worker().start([this] { conversionWorker(); });
}

void ProgressPage::conversionWorker() {
  Frame& f = frame();
  WorkerHost& host = f.worker();
  host.post([&f] { f.requestButtons(0); });
  writer::RunEnvironment environment;
  environment.reports = reports_.get();
  environment.owner = relay_.get();
  outcome_.store(ranSeveral_ ? convertSeveral() : writer::ConvertTable(environment, job()));
  // The bar and the time text show the whole run before the page is left.
  relay_->flush();
  runReturned_.store(true);
  host.post([&f, this] {
    if (ranSeveral_) f.page<SourcePage>(kSourcePage)->holdCodePagesAgain();
    f.next();
  });
}

writer::RunOutcome ProgressPage::convertSeveral() {
  ConversionJob& j = job();
  const SourcePage& source = *frame().page<SourcePage>(kSourcePage);
  WorkerHost& host = frame().worker();
  NoteGatherer reports(*reports_, runNotes_);
  BatchOptions options;
  options.reports = &reports;
  options.owner = relay_.get();
  options.stopRequested = [&j] { return j.cancelRequested.load() != 0; };
  // A wildcard is matched again by the run, as headless; a list is run as chosen.
  if (source.pattern().empty()) options.tables = source.tables();
  options.tableStarting = [&](const std::string& path, int index, int count) {
    relay_->flush();
    host.call([&] { showTable(path, index, count); });
  };
  // The run walks the job's source and table; the pages keep theirs.
  const std::string sourcePath(textField(j.sourcePath));
  DbfTable* shown = j.sourceTable;
  const int32_t charset = j.sourceCharset;
  BatchResult result = runBatch(j, options);
  setTextField(j.sourcePath, sourcePath);
  j.sourceTable = shown;
  j.sourceCharset = charset;
  // The last table's bar is shown full before the count of tables is.
  relay_->flush();
  host.call([&] { overall_->setValue(overall_->maximum()); });
  tableReports_ = std::move(result.tables);
  if (result.cancelled) return writer::RunOutcome::Cancelled;
  if (result.failed > 0) return writer::RunOutcome::Failed;
  return writer::RunOutcome::Succeeded;
}

void ProgressPage::showTable(const std::string& path, int index, int count) {
  overall_->setRange(0, count);
  overall_->setValue(index);
  table_->setText(QStringLiteral("Table %1 of %2: %3")
                      .arg(index + 1)
                      .arg(count)
                      .arg(fromJobText(std::string(platform::fileNamePart(path)).c_str())));
}

void ProgressPage::setProgressRange(uint32_t total) {
  // The bar counts in int; a larger total is shown in proportion.
  bar_->setRange(0, int(std::min<uint32_t>(total, uint32_t(INT32_MAX))));
  bar_->setValue(0);
}

void ProgressPage::stepProgress() {
  advanceProgress(1);
}

void ProgressPage::advanceProgress(uint32_t steps) {
  // Repaints come at the screen's pace (the bar schedules its own); forcing one
  // per record would let the drawing, not the conversion, set the speed.
  const int64_t value = std::min<int64_t>(int64_t(bar_->value()) + steps, bar_->maximum());
  if (value > bar_->value()) bar_->setValue(int(value));
}

void ProgressPage::showTimeEstimate(int64_t start, int64_t now, uint32_t done, uint32_t total) {
  if (auto text = timeEstimateText(start, now, done, total, rememberedEstimateTime)) {
    time_->setText(*text);
  }
}

int64_t ProgressPage::recordsNotConverted() const {
  if (outcome() == writer::RunOutcome::Cancelled) return 0;
  const int64_t imported = int64_t(const_cast<ProgressPage*>(this)->job().importedCount) - importedBefore_;
  return std::max<int64_t>(0, int64_t(recordTotal_) - imported);
}

void ProgressPage::onCancel() {
  ConversionJob& j = job();
  writeResult("Cancelled", j);
  // Read by the worker before each record.
  j.cancelRequested.store(1);
}

}  // namespace wizard
