#include "wizard/qt_report_sink.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QKeyEvent>
#include <QString>

#include "wizard/worker_host.h"

namespace wizard {

namespace {

QMessageBox::Icon boxIcon(platform::ReportIcon icon) {
  switch (icon) {
    case platform::ReportIcon::Information:
      return QMessageBox::Information;
    case platform::ReportIcon::Warning:
      return QMessageBox::Warning;
    case platform::ReportIcon::Error:
      return QMessageBox::Critical;
    case platform::ReportIcon::Question:
      return QMessageBox::Question;
    case platform::ReportIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// A message box in which Ctrl-C copies the whole text, whatever is selected
// and whichever of its buttons has the focus.
class CopyingMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      QGuiApplication::clipboard()->setText(text());
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};

// Captions are UTF-8; a text is UTF-8 unless the report names its code page.
QString fromReportText(std::string_view text, int codePage = platform::kUtf8Text) {
  const std::string utf8 = platform::reportTextAsUtf8(text, codePage);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

}  // namespace

QtReportSink::QtReportSink(QWidget& owner, WorkerHost& host)
    : owner_(owner), host_(host), fallback_(stderr, stdin, false) {}

platform::ReportAnswer QtReportSink::showBox(QWidget* owner, const platform::Report& report) {
  CopyingMessageBox box(boxIcon(report.icon), fromReportText(report.caption),
                        fromReportText(report.text, report.textCodePage),
                        report.buttons == platform::ReportButtons::OkCancel
                            ? QMessageBox::Ok | QMessageBox::Cancel
                            : QMessageBox::Ok,
                        owner);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return box.exec() == QMessageBox::Cancel ? platform::ReportAnswer::Cancel
                                           : platform::ReportAnswer::Ok;
}

platform::ReportAnswer QtReportSink::show(const platform::Report& report) {
  platform::ReportAnswer answer = report.unattendedAnswer;
  // The texts are views into the run's own buffers, which stay valid while
  // the worker waits here.
  if (host_.call([&] { answer = showBox(&owner_, report); })) return answer;
  return fallback_.show(report);
}

}  // namespace wizard
