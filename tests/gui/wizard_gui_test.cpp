// The wizard driven as a user would drive it, on the offscreen platform: the
// batch walk, the source page's loading, filter, skip-deleted and sort, the
// output page's target and lists, the run with its cancel, the completion
// page's texts, and the recent-file rules. Databases the wizard writes are
// read back with mdbtools.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <memory>

#include "dbf/dbf_table.h"
#include "job/conversion_job.h"
#include "platform/profile.h"
#include "tests/gui/make_dbf.h"
#include "tests/support/fixtures.h"
#include "tests/support/no_threads.h"
#include "wizard/completion_page.h"
#include "wizard/desktop.h"
#include "wizard/frame.h"
#include "wizard/output_page.h"
#include "wizard/path_box.h"
#include "wizard/preview_model.h"
#include "wizard/progress_page.h"
#include "wizard/recent_files.h"
#include "wizard/source_page.h"
#include "wizard/worker_host.h"

namespace fs = std::filesystem;
using namespace wizard;

namespace {

constexpr int kRunTimeoutMs = 120000;

class RecordingDesktop final : public Desktop {
 public:
  bool openFile(const QString& path, QWidget*) override {
    opened << path;
    return handlerWorks;
  }
  void openFileWith(const QString& path, QWidget*) override { chooserShown << path; }
  QStringList opened;
  QStringList chooserShown;
  bool handlerWorks = true;
};

// One wizard over one job; the worker is joined before the pages go.
struct Harness {
  ConversionJob job;
  RecordingDesktop desktop;
  WorkerHost worker;
  std::unique_ptr<Frame> frame;

  Harness() { resetToDefaults(job); }
  ~Harness() { closeWizard(); }
  Frame& start() {
    frame = std::make_unique<Frame>(job, desktop, worker);
    frame->show();
    // The welcome page is entered from the event loop; tests that enter a page
    // directly do it after that.
    if (!QTest::qWaitFor([&] { return frame->pageAt(kWelcomePage)->created(); }))
      qWarning("the welcome page was not entered");
    QCoreApplication::processEvents();
    return *frame;
  }
  void closeWizard() {
    worker.close();
    worker.join();
    frame.reset();
  }
  SourcePage& source() { return *frame->page<SourcePage>(kSourcePage); }
  OutputPage& output() { return *frame->page<OutputPage>(kOutputPage); }
  CompletionPage& completion() { return *frame->page<CompletionPage>(kCompletionPage); }
  ProgressPage& progress() { return *frame->page<ProgressPage>(kProgressPage); }
  bool nextEnabled() const { return frame->button(QWizard::NextButton)->isEnabled(); }
};

std::string statusOf(const fs::path& status) {
  return platform::readProfileString("Varnholt", "Result", "", status.string());
}

// Rows of `table` in `database` as mdb-export prints them, header first.
QStringList exportRows(const fs::path& database, const QString& table) {
  QProcess p;
  p.start(QStringLiteral("mdb-export"), {QString::fromStdString(database.string()), table});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {QStringLiteral("<mdb-export failed>")};
  return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList tableNames(const fs::path& database) {
  QProcess p;
  p.start(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), QString::fromStdString(database.string())});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {QStringLiteral("<mdb-tables failed>")};
  return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A table of `n` records with a name and a number; every seventh is deleted.
void writeNumbered(const fs::path& path, uint32_t n) {
  guitest::writeDbf(
      path, {{"NAME", 'C', 12}, {"QTY", 'N', 8}}, n,
      [](uint32_t r, size_t c) {
        return c == 0 ? "item" + std::to_string(r) : std::to_string((r * 37) % 1000);
      },
      [](uint32_t r) { return r % 7 == 3; });
}

}  // namespace

class WizardGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::TempDir> temp_;
  fs::path tmp() const { return temp_->path(); }

  // A copy of a shared fixture in the scratch folder; empty when absent.
  fs::path fixtureCopy(const std::string& relative) {
    const fs::path shared = testsupport::sharedDir();
    if (shared.empty()) return {};
    const fs::path from = shared / "fixtures" / "dbf" / relative;
    const fs::path to = tmp() / from.filename();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }

 private slots:
  void init() {
    temp_ = std::make_unique<testsupport::TempDir>();
    // The recent store lives in the scratch folder: each test starts with none.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((tmp() / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((tmp() / "data").string()));
  }
  void cleanup() { temp_.reset(); }

  // ---- Recent files ------------------------------------------------------------------------

  void addRecentFileRules_data() {
    QTest::addColumn<QStringList>("before");  // positions 0..9 as stored; "<none>": no store
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("after");
    const QString e;
    QTest::newRow("first use creates all ten positions")
        << QStringList{QStringLiteral("<none>")} << QStringLiteral("/d/a.dbf")
        << QStringList{QStringLiteral("/d/a.dbf"), e, e, e, e, e, e, e, e, e};
    QTest::newRow("present at 4 in other case moves to the head")
        << QStringList{"/p0", "/p1", "/p2", "/p3", "/D/A.DBF", "/p5", "/p6", "/p7", "/p8", "/p9"}
        << QStringLiteral("/d/a.dbf")
        << QStringList{"/d/a.dbf", "/p0", "/p1", "/p2", "/p3", "/p5", "/p6", "/p7", "/p8", "/p9"};
    QTest::newRow("an eleventh path drops position 9")
        << QStringList{"/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7", "/p8", "/p9"}
        << QStringLiteral("/new")
        << QStringList{"/new", "/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7", "/p8"};
    QTest::newRow("empty positions keep their places, copies among old entries stay")
        << QStringList{"/p0", e, "/p0", e, e, e, e, e, e, "/p9"} << QStringLiteral("/x")
        << QStringList{"/x", "/p0", e, "/p0", e, e, e, e, e, e};
    QTest::newRow("an entry too long to read becomes an empty position")
        << QStringList{QString(300, QLatin1Char('L')), "/p1", e, e, e, e, e, e, e, e}
        << QStringLiteral("/x") << QStringList{"/x", e, "/p1", e, e, e, e, e, e, e};
  }

  void addRecentFileRules() {
    QFETCH(QStringList, before);
    QFETCH(QString, added);
    QFETCH(QStringList, after);
    if (before != QStringList{QStringLiteral("<none>")}) {
      for (int i = 0; i < before.size(); ++i)
        writeRecentValue("DBFfiles" + std::to_string(i), before[i].toStdString());
    } else {
      QVERIFY(!fs::exists(recentStorePath()));
    }
    addRecentFile(added.toStdString(), "DBFfiles");
    QVERIFY(fs::exists(recentStorePath()));
    for (int i = 0; i < kRecentListSize; ++i) {
      char value[kRecentBufferSize];
      readRecentValue("DBFfiles" + std::to_string(i), value);
      QCOMPARE(QString::fromLocal8Bit(value), after[i]);
    }
    // The drop-down list shows the non-empty entries in their order.
    QComboBox box;
    fillRecentList(box, "DBFfiles");
    QStringList shown;
    for (int i = 0; i < box.count(); ++i) shown << box.itemText(i);
    QStringList expected = after;
    expected.removeAll(QString());
    QCOMPARE(shown, expected);
  }

  // ---- Progress page -----------------------------------------------------------------------

  void timeEstimateText_data() {
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<uint>("done");
    QTest::addColumn<uint>("total");
    QTest::addColumn<qint64>("remembered");
    QTest::addColumn<QString>("text");  // empty: no change
    QTest::addColumn<qint64>("rememberedAfter");
    QTest::newRow("30 of 120 in a minute") << qint64(1000) << qint64(1060) << 30u << 120u
                                           << qint64(0) << "Elapsed time:\t00:01:00\nEstimated time:\t00:04:00"
                                           << qint64(1060);
    QTest::newRow("same second as the last change") << qint64(1000) << qint64(1060) << 30u << 120u
                                                    << qint64(1060) << "" << qint64(1060);
    QTest::newRow("no record done yet") << qint64(1000) << qint64(1060) << 0u << 120u << qint64(5)
                                        << "" << qint64(5);
    QTest::newRow("under two seconds") << qint64(1000) << qint64(1001) << 10u << 120u << qint64(0)
                                       << "" << qint64(1001);
    QTest::newRow("hours are not cut to two digits")
        << qint64(0) << qint64(360000) << 1u << 2u << qint64(0)
        << "Elapsed time:\t100:00:00\nEstimated time:\t200:00:00" << qint64(360000);
  }

  void timeEstimateText() {
    QFETCH(qint64, start);
    QFETCH(qint64, now);
    QFETCH(uint, done);
    QFETCH(uint, total);
    QFETCH(qint64, remembered);
    QFETCH(QString, text);
    QFETCH(qint64, rememberedAfter);
    int64_t r = remembered;
    const auto shown = wizard::timeEstimateText(start, now, done, total, r);
    QCOMPARE(shown.value_or(QString()), text);
    QCOMPARE(qint64(r), rememberedAfter);
  }

  // ---- Output page -------------------------------------------------------------------------

  void targetExtensionFollowsVersion() {
    Harness h;
    h.job.batch = 0;
    Frame& f = h.start();
    OutputPage& out = h.output();
    out.enter();  // the page as the wizard shows it, without walking there
    PathBox* box = out.targetBox();
    box->setFocus();
    const QString folder = QString::fromStdString((tmp() / "my.data").string());
    QTest::keyClicks(box->lineEdit(), folder + QStringLiteral("/out"));
    // Without a dot in the file name the text stays as typed; the folder's dot,
    // typed letter by letter, does not count.
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out"));
    QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QStringLiteral("/out"));
    QTest::keyClicks(box->lineEdit(), QStringLiteral("."));
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.mdb"));
    // Typing on over the offered extension keeps what is typed...
    QTest::keyClicks(box->lineEdit(), QStringLiteral("acc"));
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.acc"));
    QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QStringLiteral("/out.mdb"));
    // ...and any other event brings the box in line with the job.
    out.removeCrLfBox()->click();
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.mdb"));
    QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QStringLiteral("/out.mdb"));
    out.versionList()->setCurrentIndex(4);
    QCOMPARE(h.job.version, 4);
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.accdb"));
    out.versionList()->setCurrentIndex(0);
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.mdb"));
    // Clearing the box disables Next and keeps the last target.
    box->lineEdit()->clear();
    QTRY_VERIFY(!h.nextEnabled());
    QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QStringLiteral("/out.mdb"));
    // Overwrite existing file ticks and locks the table box; unticking unlocks it.
    out.overwriteTableBox()->setChecked(false);
    h.job.overwriteTable = 0;
    out.overwriteFileBox()->click();
    QVERIFY(out.overwriteTableBox()->isChecked());
    QVERIFY(!out.overwriteTableBox()->isEnabled());
    QCOMPARE(h.job.overwriteTable, 1);
    out.overwriteFileBox()->click();
    QVERIFY(out.overwriteTableBox()->isEnabled());
    QVERIFY(out.overwriteTableBox()->isChecked());
    QCOMPARE(h.job.overwriteFile, 0);
    (void)f;
  }

  // The indexes box shows the job's value and sets it.
  void indexesBoxFollowsTheJob() {
    Harness h;
    h.job.batch = 0;
    h.job.createIndexes = 1;
    h.start();
    OutputPage& out = h.output();
    out.enter();
    QCheckBox* box = out.createIndexesBox();
    QCOMPARE(box->text(), QStringLiteral("Create indexes from the index files"));
    QVERIFY(box->isChecked());
    box->click();
    QCOMPARE(h.job.createIndexes, 0);
    box->click();
    QCOMPARE(h.job.createIndexes, 1);
  }

  void languageList_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("entries");
    QTest::newRow("none selects General") << QString() << 0 << 21;
    QTest::newRow("a full name") << "Cyrillic" << 11 << 21;
    QTest::newRow("a prefix takes the first match") << "C" << 2 << 21;
    QTest::newRow("case is ignored") << "swed" << 13 << 21;
    QTest::newRow("a locale string becomes entry 21") << ";LANGID=0x0419;CP=1251;COUNTRY=0" << 21 << 22;
  }

  void languageList() {
    QFETCH(QString, name);
    QFETCH(int, selected);
    QFETCH(int, entries);
    Harness h;
    h.job.languageName = name.toStdString();
    h.start();
    OutputPage& out = h.output();
    out.enter();
    QCOMPARE(out.languageList()->count(), entries);
    QCOMPARE(out.languageList()->currentIndex(), selected);
    // Next stores the index and a copy of the entry's text.
    out.targetBox()->setEditText(QString::fromStdString((tmp() / "t.mdb").string()));
    QVERIFY(out.onNext());
    QCOMPARE(h.job.languageIndex, selected);
    QCOMPARE(QString::fromStdString(h.job.languageName), out.languageList()->itemText(selected));
    if (selected == 21) QCOMPARE(QString::fromStdString(h.job.languageName), name);
  }

  // ---- Source page -------------------------------------------------------------------------

  void typingPathOpensTable() {
    const fs::path table = tmp() / "typed.dbf";
    writeNumbered(table, 20);
    Harness h;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.currentId(), int(kSourcePage));
    SourcePage& src = h.source();
    QTRY_VERIFY(!h.nextEnabled());
    const QString path = QString::fromStdString(table.string());
    // Letter by letter: nothing opens until the text names the table.
    QTest::keyClicks(src.sourceBox()->lineEdit(), path.chopped(1));
    QVERIFY(src.table() == nullptr);
    QVERIFY(src.preview()->isHidden());
    QTest::keyClicks(src.sourceBox()->lineEdit(), path.right(1));
    QVERIFY(src.table() != nullptr);
    QCOMPARE(h.job.sourceTable, src.table());
    QCOMPARE(src.previewModel()->rowCount(), 20);
    QCOMPARE(src.previewModel()->columnCount(), 3);
    QTRY_VERIFY(h.nextEnabled());
    QVERIFY(!src.preview()->isHidden());
    // One more letter closes it again.
    QTest::keyClicks(src.sourceBox()->lineEdit(), QStringLiteral("x"));
    QVERIFY(src.table() == nullptr);
    QTRY_VERIFY(!h.nextEnabled());
  }

  void filterAndSkipDeletedChangeRowCount() {
    const fs::path table = tmp() / "rows.dbf";
    writeNumbered(table, 70);  // records 3, 10, ... 66 deleted: 10 of 70
    Harness h;
    h.start();
    SourcePage& src = h.source();
    src.enter();
    src.sourceBox()->setEditText(QString::fromStdString(table.string()));
    QVERIFY(src.table());
    QCOMPARE(src.previewModel()->rowCount(), 70);
    QCOMPARE(QString::fromStdString(src.previewModel()->cellText(3, 0)), QStringLiteral("X"));
    QCOMPARE(QString::fromStdString(src.previewModel()->cellText(4, 0)), QString());

    src.skipDeletedBox()->click();
    QCOMPARE(src.previewModel()->rowCount(), 60);
    QCOMPARE(h.job.skipDeleted, 1);
    src.skipDeletedBox()->click();
    QCOMPARE(src.previewModel()->rowCount(), 70);

    // A second Set Filter narrows the first; the job keeps only the last text.
    src.filterField()->setText(QStringLiteral("QTY>500"));
    src.setFilterButton()->click();
    const int afterFirst = src.previewModel()->rowCount();
    QVERIFY(afterFirst > 0 && afterFirst < 70);
    src.filterField()->setText(QStringLiteral("QTY<800"));
    src.setFilterButton()->click();
    const int afterSecond = src.previewModel()->rowCount();
    QVERIFY(afterSecond > 0 && afterSecond < afterFirst);
    QCOMPARE(QString::fromLocal8Bit(h.job.filter), QStringLiteral("QTY<800"));
    for (int r = 0; r < afterSecond; ++r) {
      const int qty = QString::fromStdString(src.previewModel()->cellText(r, 2)).toInt();
      QVERIFY2(qty > 500 && qty < 800, qPrintable(QString::number(qty)));
    }
    // An empty filter shows every record again, deleted ones too, even with the box ticked.
    src.skipDeletedBox()->click();
    QVERIFY(src.previewModel()->rowCount() < afterSecond + 1);
    src.filterField()->clear();
    src.setFilterButton()->click();
    QCOMPARE(src.previewModel()->rowCount(), 70);
  }

  void previewLoadsOnlyShownRows() {
    const fs::path table = tmp() / "big.dbf";
    writeNumbered(table, 200000);
    Harness h;
    setTextField(h.job.sourcePath, table.string());
    Frame& f = h.start();
    f.resize(800, 600);
    f.next();
    QTRY_COMPARE(f.currentId(), int(kSourcePage));
    SourcePage& src = h.source();
    QTRY_VERIFY(src.table() != nullptr);
    QVERIFY(src.table());
    QCOMPARE(src.previewModel()->rowCount(), 200000);
    QCoreApplication::processEvents();
    src.previewModel()->takeLoadCount();
    src.preview()->scrollToBottom();
    src.preview()->viewport()->repaint();
    const long loads = src.previewModel()->takeLoadCount();
    const int visibleRows = src.preview()->viewport()->height() /
                                src.preview()->verticalHeader()->defaultSectionSize() + 2;
    QVERIFY2(loads > 0 && loads <= visibleRows, qPrintable(QString::number(loads)));
    QCOMPARE(QString::fromStdString(src.previewModel()->cellText(199999, 1)),
             QStringLiteral("item199999"));
  }

  // ---- Whole runs --------------------------------------------------------------------------

  void batchRunGoesToTheEndByItself() {
    const fs::path source = fixtureCopy("dbffile/PYACFL.DBF");
    if (source.empty()) QSKIP("shared fixtures not found (set VARNHOLT_SHARED_DIR)");
    Harness h;
    h.job.batch = 1;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, (tmp() / "batch.mdb").string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    Frame& f = h.start();
    QTRY_VERIFY_WITH_TIMEOUT(f.isHidden(), kRunTimeoutMs);
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Successful"));
    QCOMPARE(h.job.importedCount, 45);
    // Finish opened the new database (openWhenDone defaults to 1).
    QCOMPARE(h.desktop.opened, QStringList{QString::fromStdString((tmp() / "batch.mdb").string())});
    QVERIFY(tableNames(tmp() / "batch.mdb").contains(QStringLiteral("PYACFL")));
    QCOMPARE(exportRows(tmp() / "batch.mdb", QStringLiteral("PYACFL")).size(), 1 + 45);
    // The recent store remembers both files.
    char last[kRecentBufferSize];
    QVERIFY(readRecentValue("LastDBFFile", last));
    QCOMPARE(QString::fromLocal8Bit(last), QString::fromStdString(source.string()));
  }

  // When the system refuses a new thread (a process limit), the worker's
  // routine runs on the window's thread instead of not at all, and its calls
  // to the window's thread run at once. (The whole wizard cannot be shown so:
  // Qt's own painting then waits for threads of its own.)
  void workerRunsOnTheWindowsThreadWhenNoThreadStarts() {
    std::fflush(nullptr);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      // Exit codes: 0 ran here, 1 did not, 2 an exception escaped, 3 the
      // limit could not be set up (threads still start).
      alarm(60);
      if (!testsupport::ForbidNewThreads()) _exit(3);
      try {
        WorkerHost host;
        const auto caller = std::this_thread::get_id();
        bool ranHere = false;
        bool called = false;
        const bool started = host.start([&] {
          ranHere = std::this_thread::get_id() == caller;
          called = host.call([&] { called = true; });
        });
        const bool again = host.start([] {});
        _exit(started && !again && ranHere && called && host.finished() ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status),
             qPrintable(QStringLiteral("the child ended by signal %1").arg(WTERMSIG(status))));
    if (WEXITSTATUS(status) == 3) QSKIP("threads cannot be limited here (no RLIMIT_NPROC effect)");
    QVERIFY2(WEXITSTATUS(status) != 2, "an exception escaped WorkerHost::start");
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  void batchWithoutTargetStopsOnOutputPage() {
    const fs::path source = tmp() / "small.dbf";
    writeNumbered(source, 14);
    Harness h;
    h.job.batch = 1;
    setTextField(h.job.sourcePath, source.string());
    Frame& f = h.start();
    QTRY_COMPARE(f.currentId(), int(kOutputPage));
    QTRY_COMPARE(h.job.batch, 0);
    QTest::qWait(200);
    QCOMPARE(f.currentId(), int(kOutputPage));
    QVERIFY(!h.nextEnabled());
    const QString target = QString::fromStdString((tmp() / "typed.mdb").string());
    QTest::keyClicks(h.output().targetBox()->lineEdit(), target);
    QTRY_VERIFY(h.nextEnabled());
    QTest::mouseClick(f.button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.currentId(), int(kCompletionPage), kRunTimeoutMs);
    // The user took over: the last page waits for Finish.
    QTest::qWait(200);
    QVERIFY(f.isVisible());
    QTRY_VERIFY(f.button(QWizard::FinishButton)->isEnabled());
    QCOMPARE(h.completion().resultLabel()->text(), QStringLiteral("14 records have been imported."));
    QCOMPARE(exportRows(tmp() / "typed.mdb", QStringLiteral("small")).size(), 1 + 14);
    h.completion().openBox()->setChecked(false);
    QTest::mouseClick(f.button(QWizard::FinishButton), Qt::LeftButton);
    QVERIFY(f.isHidden());
    QVERIFY(h.desktop.opened.isEmpty());
  }

  // The worker hands progress to the page in batches, not once per record,
  // and the bar ends full: the last batch is handed over when the run returns.
  void progressReachesTheEndInFewHandOvers() {
    const fs::path source = tmp() / "many.dbf";
    const uint32_t total = 20000;
    writeNumbered(source, total);
    Harness h;
    h.job.batch = 1;
    setTextField(h.job.sourcePath, source.string());
    Frame& f = h.start();
    QTRY_COMPARE(f.currentId(), int(kOutputPage));
    QProgressBar* bar = h.progress().progressBar();
    int changes = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&changes](int) { ++changes; });
    QTest::keyClicks(h.output().targetBox()->lineEdit(),
                     QString::fromStdString((tmp() / "many.mdb").string()));
    QTRY_VERIFY(h.nextEnabled());
    QTest::mouseClick(f.button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.currentId(), int(kCompletionPage), kRunTimeoutMs);
    QCOMPARE(h.job.importedCount, int32_t(total));
    QCOMPARE(bar->maximum(), int(total));
    QCOMPARE(bar->value(), int(total));
    QVERIFY(changes >= 1);
    QVERIFY2(changes < int(total / 20), qPrintable(QString::number(changes)));
  }

  void sortByHeadingSetsConversionOrder() {
    const fs::path source = tmp() / "sorted.dbf";
    const std::vector<std::string> names = {"pear", "apple", "plum", "fig", "cherry"};
    guitest::writeDbf(source, {{"FRUIT", 'C', 10}, {"N", 'N', 4}}, uint32_t(names.size()),
                      [&](uint32_t r, size_t c) { return c == 0 ? names[r] : std::to_string(r); });
    Harness h;
    setTextField(h.job.targetPath, (tmp() / "sorted.mdb").string());
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.currentId(), int(kSourcePage));
    SourcePage& src = h.source();
    QTest::keyClicks(src.sourceBox()->lineEdit(), QString::fromStdString(source.string()));
    QVERIFY(src.table());
    // Clicking the "X" heading does nothing; clicking FRUIT sorts.
    src.sortByColumn(0);
    QCOMPARE(QString::fromStdString(src.previewModel()->cellText(0, 1)), QStringLiteral("pear"));
    const QHeaderView* header = src.preview()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    QCOMPARE(QString::fromStdString(src.previewModel()->cellText(0, 1)), QStringLiteral("apple"));
    QTRY_VERIFY(h.nextEnabled());
    f.next();
    QTRY_COMPARE(f.currentId(), int(kOutputPage));
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.currentId(), int(kCompletionPage), kRunTimeoutMs);
    const QStringList rows = exportRows(tmp() / "sorted.mdb", QStringLiteral("sorted"));
    QCOMPARE(rows.size(), 6);
    QStringList order;
    for (int i = 1; i < rows.size(); ++i) order << rows[i].section(QLatin1Char(','), 0, 0).remove(QLatin1Char('"'));
    QCOMPARE(order, (QStringList{"apple", "cherry", "fig", "pear", "plum"}));
  }

  void cancelDuringLongRun() {
    const fs::path source = tmp() / "long.dbf";
    const uint32_t total = 300000;
    writeNumbered(source, total);
    const fs::path target = tmp() / "long.mdb";
    Harness h;
    h.job.batch = 1;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, target.string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    Frame& f = h.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.currentId(), int(kProgressPage), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(h.progress().progressBar()->value() > 10, 60000);
    QVERIFY(!f.button(QWizard::BackButton)->isEnabled());
    QTest::mouseClick(f.button(QWizard::CancelButton), Qt::LeftButton);
    QVERIFY(f.isHidden());
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Cancelled"));
    QCOMPARE(h.job.cancelRequested.load(), 1);
    // What the program does after the wizard: wait for the run's next record check.
    h.worker.close();
    h.worker.join();
    QVERIFY(h.worker.finished());
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Cancelled"));
    QVERIFY(h.job.importedCount > 0);
    QVERIFY(uint32_t(h.job.importedCount) < total);
    QCOMPARE(exportRows(target, QStringLiteral("long")).size(), 1 + h.job.importedCount);
  }

  void failedRunIsNotReportedAsSuccess() {
    const fs::path source = tmp() / "few.dbf";
    writeNumbered(source, 5);
    Harness h;
    h.job.batch = 1;
    h.job.wait = 1;
    setTextField(h.job.sourcePath, source.string());
    // A folder that does not exist: the database cannot be created.
    setTextField(h.job.targetPath, (tmp() / "missing" / "out.mdb").string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    // The run's message boxes are answered as soon as they show.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    closer.start(20);
    Frame& f = h.start();
    QTRY_COMPARE_WITH_TIMEOUT(f.currentId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(f.button(QWizard::FinishButton)->isEnabled());
    QCOMPARE(h.completion().resultLabel()->text(), QStringLiteral("0 records have been exported."));
    QVERIFY(h.completion().failureLabel()->isVisibleTo(&h.completion()));
    QVERIFY2(h.completion().failureLabel()->text().contains(QStringLiteral("5 records could not be converted")),
             qPrintable(h.completion().failureLabel()->text()));
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Failed"));
  }

  // ---- Completion page ---------------------------------------------------------------------

  void completionTexts_data() {
    QTest::addColumn<int>("imported");
    QTest::addColumn<QString>("line");
    QTest::newRow("none") << 0 << "0 records have been exported.";
    QTest::newRow("one, no singular form") << 1 << "1 records have been imported.";
    QTest::newRow("many") << 123456 << "123456 records have been imported.";
  }

  void completionTexts() {
    QFETCH(int, imported);
    QFETCH(QString, line);
    Harness h;
    h.job.importedCount = imported;
    setTextField(h.job.sourcePath, "/data/in.dbf");
    setTextField(h.job.targetPath, "/data/out.mdb");
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    h.start();
    CompletionPage& done = h.completion();
    done.enter();
    QCOMPARE(done.resultLabel()->text(), line);
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Successful"));
    QTRY_VERIFY(h.frame->button(QWizard::FinishButton)->isEnabled());
    QVERIFY(!h.frame->button(QWizard::BackButton)->isEnabled());

    // The command line box: information icon, its caption, and Ctrl-C copies the text.
    QGuiApplication::clipboard()->clear();
    QString caption;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      caption = box->windowTitle();
      QCOMPARE(box->icon(), QMessageBox::Information);
      QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
      box->accept();
    });
    done.commandLineButton()->click();
    QCOMPARE(caption, QStringLiteral("Press Ctrl-C to copy command line parameters to the clipboard"));
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(copied.contains(QStringLiteral("/data/in.dbf")) && copied.contains(QStringLiteral("/SILENT")),
             qPrintable(copied));
  }
};

QTEST_MAIN(WizardGuiTest)
#include "wizard_gui_test.moc"
