// Walks the wizard through one conversion and saves a picture of each page as
// the user sees it: welcome, the source page with its preview (and with a
// filter that has a problem), the output
// page, the progress page half way through the run, and the completion page.
//
// Usage: wizard_screenshots <output folder> <table.dbf> <scratch folder>
// Run it on a real display server (scripts/screenshots.sh uses Xvfb).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include "job/conversion_job.h"
#include "wizard/desktop.h"
#include "wizard/frame.h"
#include "wizard/progress_page.h"
#include "wizard/source_page.h"
#include "wizard/worker_host.h"

namespace {

class NoDesktop final : public wizard::Desktop {
 public:
  bool openFile(const QString&, QWidget*) override { return true; }
  QString handlerFor(const QString&) override { return {}; }
};

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

}  // namespace

namespace wizard {
void loadResources();
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: wizard_screenshots <output folder> <table.dbf> <scratch folder>\n");
    return 2;
  }
  wizard::loadResources();
  const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  const QString scratch = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
  // Recent files go to the scratch folder, not the user's store.
  qputenv("XDG_CONFIG_HOME", (scratch + QStringLiteral("/config")).toLocal8Bit());
  // The pictures show short names, not the scratch folder: the sample is
  // copied there and the wizard works in it.
  const QString sample = QStringLiteral("places.dbf");
  QFile::remove(scratch + QLatin1Char('/') + sample);
  if (!QFile::copy(QString::fromLocal8Bit(argv[2]), scratch + QLatin1Char('/') + sample)) {
    std::fprintf(stderr, "cannot copy the sample table\n");
    return 1;
  }
  QDir::setCurrent(scratch);

  ConversionJob job;
  resetToDefaults(job);
  setTextField(job.sourcePath, sample.toStdString());
  setTextField(job.targetPath, "converted.mdb");
  setTextField(job.filter, "ALAND>100000000");
  job.overwriteFile = 1;
  NoDesktop desktop;
  wizard::WorkerHost worker;
  wizard::Frame frame(job, desktop, worker);
  frame.resize(frame.sizeHint().expandedTo(QSize(720, 520)));
  frame.show();
  int failures = 0;
  auto shoot = [&](const char* name) {
    QCoreApplication::processEvents();
    const QString path = out.filePath(QString::fromLatin1(name));
    if (!frame.grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    }
  };
  auto goTo = [&](wizard::PageId id) {
    frame.next();
    return waitFor([&] { return frame.currentId() == id && frame.pageAt(id)->created(); });
  };

  waitFor([&] { return frame.pageAt(wizard::kWelcomePage)->created(); });
  QTest::qWait(300);
  shoot("1-welcome.png");
  if (!goTo(wizard::kSourcePage)) return 1;
  QTest::qWait(300);
  shoot("2-source.png");
  // The same page with a filter that cannot be read, as typed, then mended.
  auto* source = frame.page<wizard::SourcePage>(wizard::kSourcePage);
  QLineEdit* filter = source->filterField();
  const QString good = filter->text();
  filter->setFocus();
  filter->selectAll();
  QTest::keyClicks(filter, QStringLiteral("ALAND > 1e8 AND (AWATER"));
  QTest::qWait(300);
  shoot("2-source-filter-problem.png");
  filter->selectAll();
  QTest::keyClicks(filter, good);
  QTest::keyClick(filter, Qt::Key_Return);
  QTest::qWait(300);
  if (!goTo(wizard::kOutputPage)) return 1;
  QTest::qWait(300);
  shoot("3-output.png");
  // The progress page is pictured half way: the worker waits in stepProgress
  // while this runs on the user-interface thread.
  auto* progress = frame.page<wizard::ProgressPage>(wizard::kProgressPage);
  bool progressShot = false;
  QObject::connect(progress->progressBar(), &QProgressBar::valueChanged, [&](int value) {
    const int max = progress->progressBar()->maximum();
    if (!progressShot && max > 1 && value >= max / 2) {
      progressShot = true;
      frame.repaint();
      shoot("4-progress.png");
    }
  });
  frame.next();
  if (!waitFor([&] { return frame.currentId() == wizard::kCompletionPage; })) return 1;
  QTest::qWait(300);
  shoot("5-completion.png");
  if (!progressShot) {
    std::fprintf(stderr, "the run ended before the progress page could be pictured\n");
    ++failures;
  }
  worker.close();
  worker.join();
  return failures == 0 ? 0 : 1;
}
