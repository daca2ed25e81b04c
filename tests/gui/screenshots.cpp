// Walks the wizard through one conversion and saves a picture of each page as
// the user sees it: welcome, the source page with its preview (and with a
// filter that has a problem), the output
// page, the progress page half way through the run, and the completion page.
// Given a second table, it walks once more with both tables in one run: the
// source, progress and completion pages of a run of several tables.
//
// Usage: wizard_screenshots <output folder> <table.dbf> <scratch folder> [second.dbf]
// Run it on a real display server (scripts/screenshots.sh uses Xvfb).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <string>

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

int walkOne(const QDir& out, const QString& sample);
int walkSeveral(const QDir& out);

}  // namespace

namespace wizard {
void loadResources();
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: wizard_screenshots <output folder> <table.dbf> <scratch folder> [second.dbf]\n");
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
  const QString secondSource = argc == 5 ? QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath() : QString();
  QDir::setCurrent(scratch);

  int failures = walkOne(out, sample);
  if (argc == 5) {
    // Both tables in a folder of their own, named by a wildcard.
    QDir(scratch).mkpath(QStringLiteral("several"));
    const QString second = QStringLiteral("several/cyrillic.dbf");
    QFile::remove(second);
    QFile::remove(QStringLiteral("several/") + sample);
    if (!QFile::copy(secondSource, second) ||
        !QFile::copy(sample, QStringLiteral("several/") + sample)) {
      std::fprintf(stderr, "cannot copy the second table\n");
      return 1;
    }
    failures += walkSeveral(out);
  }
  return failures == 0 ? 0 : 1;
}

namespace {

// One wizard on the screen for a walk: the job, its frame at the size the
// program opens with, and the pictures taken of it.
class Walk {
 public:
  Walk(const QDir& out, ConversionJob& job) : out_(out), frame_(job, desktop_, worker_) {
    frame_.resize(frame_.sizeHint().expandedTo(QSize(800, 620)));
    frame_.show();
    waitFor([&] { return frame_.pageAt(wizard::kWelcomePage)->created(); });
  }
  ~Walk() {
    worker_.close();
    worker_.join();
  }

  wizard::Frame& frame() { return frame_; }
  int failures() const { return failures_; }

  void shoot(const char* name) {
    QCoreApplication::processEvents();
    const QString path = out_.filePath(QString::fromLatin1(name));
    if (!frame_.grab().save(path)) fail("cannot write " + path.toStdString());
  }
  void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    ++failures_;
  }
  // Next, and the page after it entered.
  bool goTo(wizard::PageId id) {
    frame_.next();
    return waitFor([&] { return frame_.enteredId() == id; });
  }
  // The progress page is pictured as `name` once `ready` says so: the worker
  // waits in stepProgress while this runs on the user-interface thread. Then
  // the run goes to its end and the completion page is pictured as `done`.
  bool run(const char* name, const std::function<bool(wizard::ProgressPage&)>& ready, const char* done) {
    auto* progress = frame_.page<wizard::ProgressPage>(wizard::kProgressPage);
    bool shot = false;
    QObject::connect(progress->progressBar(), &QProgressBar::valueChanged, [&](int) {
      if (!shot && ready(*progress)) {
        shot = true;
        frame_.repaint();
        shoot(name);
      }
    });
    if (!goTo(wizard::kProgressPage) ||
        !waitFor([&] { return frame_.enteredId() == wizard::kCompletionPage; }))
      return false;
    QTest::qWait(300);
    shoot(done);
    if (!shot) fail(std::string("the run ended before ") + name + " could be taken");
    return true;
  }

 private:
  QDir out_;
  NoDesktop desktop_;
  wizard::WorkerHost worker_;
  wizard::Frame frame_;
  int failures_ = 0;
};

// Half way through the current table's bar.
bool halfWay(const wizard::ProgressPage& progress) {
  const int max = progress.progressBar()->maximum();
  return max > 1 && progress.progressBar()->value() >= max / 2;
}

int walkOne(const QDir& out, const QString& sample) {
  ConversionJob job;
  resetToDefaults(job);
  setTextField(job.sourcePath, sample.toStdString());
  setTextField(job.targetPath, "converted.mdb");
  setTextField(job.filter, "ALAND>100000000");
  job.overwriteFile = 1;
  Walk walk(out, job);
  QTest::qWait(300);
  walk.shoot("1-welcome.png");
  if (!walk.goTo(wizard::kSourcePage)) return 1;
  QTest::qWait(300);
  walk.shoot("2-source.png");
  // The same page with a filter that cannot be read, as typed, then mended.
  auto* source = walk.frame().page<wizard::SourcePage>(wizard::kSourcePage);
  QLineEdit* filter = source->filterField();
  const QString good = filter->text();
  filter->setFocus();
  filter->selectAll();
  QTest::keyClicks(filter, QStringLiteral("ALAND > 1e8 AND (AWATER"));
  QTest::qWait(300);
  walk.shoot("2-source-filter-problem.png");
  filter->selectAll();
  QTest::keyClicks(filter, good);
  QTest::keyClick(filter, Qt::Key_Return);
  QTest::qWait(300);
  if (!walk.goTo(wizard::kOutputPage)) return 1;
  QTest::qWait(300);
  walk.shoot("3-output.png");
  if (!walk.run("4-progress.png", halfWay, "5-completion.png")) return 1;
  return walk.failures();
}

int walkSeveral(const QDir& out) {
  ConversionJob job;
  resetToDefaults(job);
  setTextField(job.sourcePath, "several/*.dbf");
  setTextField(job.targetPath, "several.mdb");
  job.overwriteFile = 1;
  job.openWhenDone = 0;
  Walk walk(out, job);
  if (!walk.goTo(wizard::kSourcePage)) return 1;
  QTest::qWait(300);
  walk.shoot("2-source-several.png");
  if (!walk.goTo(wizard::kOutputPage)) return 1;
  // Pictured during the second table of the run (a small table may go in at
  // one step of the bar).
  const auto secondTable = [](wizard::ProgressPage& progress) {
    return halfWay(progress) && progress.overallBar()->value() == 1;
  };
  if (!walk.run("4-progress-several.png", secondTable, "5-completion-several.png")) return 1;
  return walk.failures();
}

}  // namespace
