// The wizard's report sink: the conversion's message boxes as Qt message boxes
// owned by a page. A report from the worker thread is shown on the
// user-interface thread while the worker waits for the answer; once the wizard
// has closed, nobody can answer, so the report goes to standard error and the
// run gets the report's unattended answer.
#pragma once

#include "platform/report.h"

class QWidget;

namespace wizard {

class WorkerHost;

class QtReportSink final : public platform::ReportSink {
 public:
  QtReportSink(QWidget& owner, WorkerHost& host);
  platform::ReportAnswer show(const platform::Report& report) override;

  // Shows `report` in a message box owned by `owner`; also used by the pages
  // for their own boxes.
  static platform::ReportAnswer showBox(QWidget* owner, const platform::Report& report);

 private:
  QWidget& owner_;
  WorkerHost& host_;
  platform::ConsoleReportSink fallback_;
};

}  // namespace wizard
