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

// The engine's four-line report ("Code = ...", "Code meaning = ...", "Source =
// ...", "Description = ...") is for a support request, not for reading first:
// its description becomes the box's sentence and the report goes under Details.
constexpr std::string_view kEngineReportCaption = "COM Error";

QString engineReportLine(const QString& report, const QString& key) {
  for (const QString& line : report.split(QLatin1Char('\n'))) {
    if (line.startsWith(key + QStringLiteral(" = "))) return line.mid(key.size() + 3).trimmed();
  }
  return {};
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
  if (report.caption == kEngineReportCaption) {
    const QString full = box.text();
    QString sentence = engineReportLine(full, QStringLiteral("Description"));
    if (sentence.isEmpty() || sentence == QStringLiteral("(null)"))
      sentence = engineReportLine(full, QStringLiteral("Code meaning"));
    if (!sentence.isEmpty() && sentence != QStringLiteral("(null)")) {
      box.setWindowTitle(QStringLiteral("Database error"));
      box.setText(QStringLiteral("The database could not be written: %1").arg(sentence));
      box.setDetailedText(full);
    }
  }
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
