#include "wizard/completion_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "job/command_line.h"
#include "job/conversion_job.h"
#include "job/activity_log.h"
#include "job/settings.h"
#include "job/status.h"
#include "wizard/desktop.h"
#include "wizard/job_access.h"
#include "wizard/progress_page.h"
#include "wizard/qt_report_sink.h"

namespace wizard {

QString resultLine(int imported) {
  if (imported == 0) return QStringLiteral("0 records have been exported.");
  return QStringLiteral("%1 records have been imported.").arg(imported);
}

QString failureLine(int64_t notConverted) {
  if (notConverted <= 0) return QStringLiteral("The conversion did not complete.");
  return QStringLiteral("The conversion did not complete: %1 records could not be converted.")
      .arg(notConverted);
}

CompletionPage::CompletionPage(Frame& frame) : Page(frame, kCompletionPage, true) {
  setFinalPage(true);
  auto* layout = new QVBoxLayout(this);
  headline_ = new QLabel(QStringLiteral("Conversion complete"), this);
  auto* done = new QLabel(QStringLiteral("Fernwold Wizard has finished its work."), this);
  result_ = new QLabel(QStringLiteral("0 records have been exported."), this);
  failure_ = new QLabel(this);
  failure_->setWordWrap(true);
  failure_->hide();
  open_ = new QCheckBox(QStringLiteral("Open new file"), this);
  save_ = new QCheckBox(QStringLiteral("Save new settings"), this);
  commandLine_ = new QPushButton(QStringLiteral("Show command line parameters"), this);
  auto* help = new QPushButton(QStringLiteral("?"), this);
  help->setFixedWidth(help->sizeHint().height());

  layout->addWidget(headline_);
  layout->addSpacing(12);
  layout->addWidget(done);
  layout->addSpacing(8);
  layout->addWidget(result_);
  layout->addWidget(failure_);
  layout->addSpacing(8);
  layout->addWidget(open_);
  layout->addWidget(save_);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(commandLine_);
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(help);
  layout->addLayout(bottom);

  connect(commandLine_, &QPushButton::clicked, this, [this] { showCommandLine(); });
  connect(help, &QPushButton::clicked, this, [this] { this->frame().showHelp(); });
}

void CompletionPage::onCreate() {
  ConversionJob& j = job();
  headline_->setFont(frame().titleFont());
  headline_->repaint();
  open_->setChecked(j.openWhenDone != 0);
  save_->setChecked(false);
  if (j.batch && !j.wait) frame().queueFinish();
}

void CompletionPage::onActivate() {
  ConversionJob& j = job();
  if (j.logEnabled) writeLogLine(kLogSourceName, j, kLogStop, "");
  const ProgressPage& progress = *frame().page<ProgressPage>(kProgressPage);
  // A failed run keeps the "Failed" that the run wrote; only a run without
  // failures is reported as successful.
  const bool failed = progress.runStarted() && progress.outcome() == writer::RunOutcome::Failed;
  if (!failed) writeResult("Successful", j);
  if (j.importedCount != 0) result_->setText(resultLine(j.importedCount));
  if (failed) {
    failure_->setText(failureLine(frame().page<ProgressPage>(kProgressPage)->recordsNotConverted()));
    failure_->show();
  } else {
    failure_->hide();
  }
  frame().requestButtons(kFinishButton);
}

void CompletionPage::showCommandLine() {
  QtReportSink sink(*this, frame().worker());
  ::showCommandLine(sink, job());
}

void CompletionPage::onFinish() {
  ConversionJob& j = job();
  if (save_->isChecked()) saveSettings(j);
  if (open_->isChecked()) {
    const QString target = fromJobText(j.targetPath);
    Desktop& desktop = frame().desktop();
    if (!desktop.openFile(target, this)) desktop.openFileWith(target, this);
  }
}

}  // namespace wizard
