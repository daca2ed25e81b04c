/*
 * Shows how a conversion ended and carries out the user's last choices. The constructor builds the
 * widgets with neutral texts, and onActivate later fills them from the progress, output and source
 * pages, so those pages must exist by then. A run counts as failed, cancelled or successful, and
 * that decides the headline, the explanation, the buttons and whether the database can be opened.
 * Runs over several tables also get a summary with a line per table. onFinish then reads the two
 * check boxes, whose state onCreate and onActivate have set.
 */
#include "wizard/completion_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "job/command_line.h"
#include "job/conversion_job.h"
#include "job/activity_log.h"
#include "job/settings.h"
#include "job/status.h"
#include "wizard/desktop.h"
#include "wizard/job_access.h"
#include "wizard/output_page.h"
#include "wizard/progress_page.h"
#include "wizard/qt_report_sink.h"
#include "wizard/source_page.h"
#include "batch/runner.h"
#include "platform/paths.h"

namespace wizard {

// Zero has a fixed sentence, which the constructor also uses as the first text of the label;
// change both together.
QString resultLine(int imported) {
  if (imported == 0) return QStringLiteral("0 records have been exported.");
  return QStringLiteral("%1 records have been imported.").arg(imported);
}

// A count of zero or less means there is no useful number to give, so the sentence leaves it out.
// onActivate adds the advice to press Back.
QString failureLine(int64_t notConverted) {
  if (notConverted <= 0) return QStringLiteral("The conversion did not complete.");
  return QStringLiteral("The conversion did not complete: %1 records could not be converted.")
      .arg(notConverted);
}

namespace {

QString fileName(const std::string& path) {
  return fromJobText(std::string(platform::fileNamePart(path)).c_str());
}

// Tells whether the table made from this file was one that the run replaced. The stored names are
// UTF-8 while the path is job text, so both become QString before they are compared, and case is
// ignored because Access table names do not depend on it.
bool replaces(const std::vector<std::string>& replacedTables, const std::string& path) {
  const std::string name = writer::TableNameForPath(path);
  for (const std::string& replaced : replacedTables) {
    if (QString::fromUtf8(replaced.c_str()).compare(fromJobText(name.c_str()), Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Builds one summary line for a table. The reason, where there is one, is in the local 8-bit
// encoding, unlike the replaced names, which are UTF-8.
QString tableSummaryLine(const TableReport& report, const std::vector<std::string>& replacedTables) {
  const QString name = fileName(report.path);
  const QString reason = QString::fromLocal8Bit(report.reason.c_str());
  switch (report.outcome) {
    case writer::RunOutcome::Succeeded:
      return QStringLiteral("%1: %2 records written.").arg(name).arg(report.written);
    case writer::RunOutcome::Skipped:
      return reason.isEmpty() ? QStringLiteral("%1: skipped, its table or database exists.").arg(name)
                              : QStringLiteral("%1: skipped, %2.").arg(name, reason);
    case writer::RunOutcome::Cancelled:
      // A stopped table has two possible ends: one that was being replaced gets its old content
      // back, so no count is given, while otherwise the records written up to then remain.
      return replaces(replacedTables, report.path)
                 ? QStringLiteral("%1: stopped; the table it was replacing was put back as it was.").arg(name)
                 : QStringLiteral("%1: stopped; the %2 records written so far stay.").arg(name).arg(report.written);
    // Failure is handled after the switch, where a known reason takes precedence over the record
    // counts.
    case writer::RunOutcome::Failed:
      break;
  }
  if (!reason.isEmpty()) return QStringLiteral("%1: not converted, %2.").arg(name, reason);
  // With 100 records and 97 written this reports 3 not converted. The lower limit of 0 keeps the
  // difference from going negative if more were written than counted.
  return QStringLiteral("%1: failed; %2 of %3 records written, %4 not converted.")
      .arg(name)
      .arg(report.written)
      .arg(report.records)
      .arg(std::max<int64_t>(0, report.records - report.written));
}

// Each widget is given this page as parent, directly or through the layout, so Qt deletes them
// with it.
CompletionPage::CompletionPage(Frame& frame) : Page(frame, kCompletionPage, true) {
  setFinalPage(true);
  auto* layout = new QVBoxLayout(this);
  headline_ = new QLabel(QStringLiteral("Conversion complete"), this);
  auto* done = new QLabel(QStringLiteral("Fernwold Wizard has finished its work."), this);
  result_ = new QLabel(QStringLiteral("0 records have been exported."), this);
  failure_ = new QLabel(this);
  failure_->setWordWrap(true);
  failure_->hide();
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  // Plain text is set explicitly because a QLabel otherwise guesses the format, and file names or
  // reasons that resemble markup would be rendered as such.
  summary_->setTextFormat(Qt::PlainText);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_->hide();
  open_ = new QCheckBox(QStringLiteral("&Open new file"), this);
  save_ = new QCheckBox(QStringLiteral("&Save new settings"), this);
  commandLine_ = new QPushButton(QStringLiteral("Show &command line parameters"), this);
  auto* help = new QPushButton(QStringLiteral("?"), this);
  // Using the height as width makes the button square.
  help->setFixedWidth(help->sizeHint().height());
  help->setToolTip(QStringLiteral("Help for this page (F1)"));
  help->setShortcut(QKeySequence::HelpContents);

  layout->addWidget(headline_);
  layout->addSpacing(12);
  layout->addWidget(done);
  layout->addSpacing(8);
  layout->addWidget(result_);
  layout->addWidget(failure_);
  layout->addWidget(summary_);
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

  // Passing this as the context object ends the connection when the page is destroyed, so the
  // lambda cannot run on a deleted page.
  connect(commandLine_, &QPushButton::clicked, this, [this] { showCommandLine(); });
  connect(help, &QPushButton::clicked, this, [this] { this->frame().showHelp(QStringLiteral("completion-page")); });
}

void CompletionPage::onCreate() {
  ConversionJob& j = job();
  headline_->setFont(frame().titleFont());
  headline_->repaint();
  save_->setChecked(false);
  // A batch job that is not told to wait has nobody to press Finish, so the finish is queued here.
  if (j.batch && !j.wait) frame().queueFinish();
}

// Since Back allows another run, the page can be activated again. Each label, the check box for
// opening and the buttons are therefore set on every path, so that nothing from an earlier run
// remains.
void CompletionPage::onActivate() {
  ConversionJob& j = job();
  if (j.logEnabled) writeLogLine(kLogSourceName, j, kLogStop, "");
  const ProgressPage& progress = *frame().page<ProgressPage>(kProgressPage);
  const OutputPage& output = *frame().page<OutputPage>(kOutputPage);
  const writer::RunOutcome outcome = progress.outcome();
  // A failed run keeps the "Failed" that the run wrote; only a run without
  // failures is reported as successful.
  const bool failed = progress.runStarted() && outcome == writer::RunOutcome::Failed;
  // The outcome counts only if a run was started. Without one both flags stay false and the page
  // takes the successful path.
  const bool cancelled = progress.runStarted() && outcome == writer::RunOutcome::Cancelled;
  if (!failed && !cancelled) writeResult("Successful", j);
  // The job's count goes on across runs, so what was there before is subtracted: 250 now and 200
  // before shows 50. A negative difference is shown as 0.
  const int imported = j.importedCount - progress.importedBefore();
  result_->setText(resultLine(std::max(imported, 0)));
  QString headline = QStringLiteral("Conversion complete");
  QString caption = Frame::pageCaption(kCompletionPage);
  QStringList summary;
  QString stoppedAt;  // the table a cancelled run of several was converting
  if (progress.ranSeveral()) {
    const std::vector<TableReport>& reports = progress.tableReports();
    for (const TableReport& report : reports) {
      summary << tableSummaryLine(report, output.replacedTables());
      // Stays empty when the stop came between two tables, which selects the other sentence
      // further down.
      if (report.outcome == writer::RunOutcome::Cancelled) stoppedAt = fileName(report.path);
    }
    // Tables a cancelled run did not reach.
    const std::vector<std::string>& tables = frame().page<SourcePage>(kSourcePage)->tables();
    // Reports are in the order of the tables, so the first table without one has the index
    // reports.size(): with 5 tables and 3 reports, tables 3 and 4 are listed. The test of
    // cancelled keeps the loop from running after other outcomes.
    for (size_t i = reports.size(); cancelled && i < tables.size(); ++i)
      summary << QStringLiteral("%1: not converted, the conversion was stopped.").arg(fileName(tables[i]));
    for (const std::string& note : progress.runNotes()) summary << QString::fromUtf8(note.c_str());
    if (frame().page<SourcePage>(kSourcePage)->pattern().empty())
      summary << QStringLiteral("The command line shown names the first table only: files chosen one by "
                                "one have no command-line form; a wildcard such as folder/*.dbf has.");
  }
  summary_->setText(summary.join(QLatin1Char('\n')));
  // After a run of a single table the list is empty, and the label is hidden instead of leaving a
  // gap.
  summary_->setVisible(!summary.isEmpty());
  // The cases for several tables must come before the plain failed and cancelled ones, which would
  // otherwise catch them.
  if (failed && progress.ranSeveral()) {
    headline = QStringLiteral("Conversion failed");
    int failedTables = 0;
    // Each comparison adds 1 or 0, so this counts the failed tables.
    for (const TableReport& report : progress.tableReports())
      failedTables += report.outcome == writer::RunOutcome::Failed;
    failure_->setText(QStringLiteral("%1 of %2 tables could not be converted completely (see below). Press "
                                     "Back to change a setting and run it again.")
                          .arg(failedTables)
                          .arg(progress.tableReports().size()));
    failure_->show();
  } else if (cancelled && progress.ranSeveral()) {
    headline = QStringLiteral("Conversion cancelled");
    failure_->setText(stoppedAt.isEmpty()
                          ? QStringLiteral("You stopped the conversion between two tables; the tables "
                                           "converted before keep their new records.")
                          : QStringLiteral("You stopped the conversion during %1; the tables converted "
                                           "before it keep their new records.")
                                .arg(stoppedAt));
    failure_->show();
  } else if (failed) {
    headline = QStringLiteral("Conversion failed");
    failure_->setText(failureLine(progress.recordsNotConverted()) +
                      QStringLiteral(" Press Back to change a setting and run it again."));
    failure_->show();
  } else if (cancelled) {
    headline = QStringLiteral("Conversion cancelled");
    // An empty name means that no existing table was being replaced, so the records converted so
    // far stay.
    const QString table = QString::fromUtf8(output.replacedTable().c_str());
    failure_->setText(
        table.isEmpty()
            ? QStringLiteral("You stopped the conversion; the table keeps the records converted so far.")
            : QStringLiteral("You stopped the conversion; the table \u201C%1\u201D that it was replacing "
                             "was put back as it was before.")
                  .arg(table));
    failure_->show();
  } else {
    failure_->hide();
  }
  if (failed || cancelled) caption = QStringLiteral("Fernwold Wizard | ") + headline;
  headline_->setText(headline);
  frame().setWindowTitle(caption);
  // The new database is opened only by a program registered for it; the
  // desktop is never asked to offer a chooser.
  const QString handler = failed ? QString() : frame().desktop().handlerFor(fromJobText(j.targetPath));
  // After a failure the handler is left empty without asking the desktop, so the box is disabled
  // for either cause and only the tooltip tells them apart. A cancelled run can still be opened.
  open_->setEnabled(!handler.isEmpty());
  if (handler.isEmpty()) {
    open_->setChecked(false);
    open_->setToolTip(failed ? QStringLiteral("The conversion failed: there is no new database to open.")
                             : QStringLiteral("No program on this computer is registered to open Access "
                                              "databases."));
  } else {
    open_->setChecked(j.openWhenDone != 0);
    open_->setToolTip(QStringLiteral("Opens the database with %1.").arg(handler));
  }
  // Back is offered only when there is a reason to run again; after a success Finish is the only
  // button.
  frame().requestButtons(failed || cancelled ? (kBackButton | kFinishButton) : kFinishButton);
}

void CompletionPage::showCommandLine() {
  // The sink lets the shared function report through this page. The leading :: below is needed
  // because the member of the same name hides the global function.
  QtReportSink sink(*this, frame().worker());
  ::showCommandLine(sink, job());
}

void CompletionPage::onFinish() {
  ConversionJob& j = job();
  if (save_->isChecked()) {
    // An empty file name means that no place could be written. The user is warned, but finishing
    // goes on and the database is still opened if that was chosen.
    const std::string file = saveSettingsWhereWritable(j);
    if (file.empty()) {
      QMessageBox::warning(this, QStringLiteral("Settings not saved"),
                           QStringLiteral("The settings could not be saved: neither the program's folder "
                                          "nor your configuration folder can be written."));
    }
  }
  if (open_->isChecked() && open_->isEnabled()) frame().desktop().openFile(fromJobText(j.targetPath), this);
}

}  // namespace wizard
