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
#include <QElapsedTimer>
#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <memory>

#include "dbf/dbf_table.h"
#include "job/arguments.h"
#include "job/command_line.h"
#include "job/conversion_job.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "tests/gui/make_dbf.h"
#include "tests/support/fixtures.h"
#include "tests/support/no_threads.h"
#include "wizard/completion_page.h"
#include "wizard/desktop.h"
#include "wizard/filter_check.h"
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
  QString handlerFor(const QString& path) override {
    asked << path;
    return handler;
  }
  QStringList opened;
  QStringList asked;
  bool handlerWorks = true;
  QString handler = QStringLiteral("access-viewer.desktop");
};

// Accepts each message box as it opens (the run's reports are modal),
// keeping its text and its details for the test to read.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        details << box->detailedText();
        box->accept();
      }
    });
    timer_.start(20);
  }
  QStringList texts;
  QStringList details;

 private:
  QTimer timer_;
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

// Runs a command line the wizard rendered with the built program, writing to
// `to` in place of `from`.
void replayHeadless(QString line, const fs::path& from, const fs::path& to) {
  const fs::path program = fs::path(VARNHOLT_BUILD_DIR) / "varnholtwiz";
  line.replace(QString::fromStdString(from.string()), QString::fromStdString(to.string()));
  line.replace(0, int(std::strlen("varnholtwiz")), QString::fromStdString(program.string()));
  QProcess shell;
  shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
  QVERIFY(shell.waitForFinished(kRunTimeoutMs));
  QVERIFY2(shell.exitCode() == 0,
           qPrintable(line + QLatin1Char('\n') + QString::fromLocal8Bit(shell.readAllStandardError())));
}

QByteArray jetDump(const fs::path& database) {
  QProcess p;
  p.start(QString::fromStdString((fs::path(VARNHOLT_BUILD_DIR) / "tools" / "jetdump").string()),
          {QString::fromStdString(database.string())});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QByteArray("<jetdump failed>");
  return p.readAllStandardOutput();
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

  // A typed name is kept as typed: its extension picks the version, another
  // extension is refused in words, and the label follows the version.
  void typedTargetPicksVersion_data() {
    QTest::addColumn<int>("versionBefore");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("versionAfter");
    QTest::addColumn<bool>("accepted");
    QTest::newRow(".accdb picks 12.0") << 0 << "cyr.accdb" << 4 << true;
    QTest::newRow(".ACCDB in capitals") << 1 << "cyr.ACCDB" << 4 << true;
    QTest::newRow(".mdb leaves 12.0 for 4.0") << 4 << "cyr.mdb" << 0 << true;
    QTest::newRow(".mdb keeps 3.0") << 1 << "cyr.mdb" << 1 << true;
    QTest::newRow("other extension refused") << 0 << "target.txt" << 0 << false;
    QTest::newRow("no extension") << 0 << "target" << 0 << true;
  }

  void typedTargetPicksVersion() {
    QFETCH(int, versionBefore);
    QFETCH(QString, name);
    QFETCH(int, versionAfter);
    QFETCH(bool, accepted);
    Harness h;
    h.job.version = versionBefore;
    h.start();
    OutputPage& out = h.output();
    out.enter();
    const QString folder = QString::fromStdString((tmp() / "my.data").string());
    QTest::keyClicks(out.targetBox()->lineEdit(), folder + QLatin1Char('/') + name);
    QCOMPARE(out.targetBox()->currentText(), folder + QLatin1Char('/') + name);
    QCOMPARE(h.job.version, versionAfter);
    QCOMPARE(out.versionList()->currentIndex(), versionAfter);
    QCOMPARE(out.targetLabel()->text().contains(QStringLiteral(".ACCDB")), versionAfter == 4);
    QCOMPARE(out.problemLabel()->isVisibleTo(&out), !accepted);
    QTRY_COMPARE(h.nextEnabled(), accepted);
    if (accepted) QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QLatin1Char('/') + name);
  }

  // Choosing a version in the list makes a database extension follow it.
  void targetExtensionFollowsVersion() {
    Harness h;
    h.job.batch = 0;
    Frame& f = h.start();
    OutputPage& out = h.output();
    out.enter();  // the page as the wizard shows it, without walking there
    PathBox* box = out.targetBox();
    const QString folder = QString::fromStdString((tmp() / "my.data").string());
    QTest::keyClicks(box->lineEdit(), folder + QStringLiteral("/out.mdb"));
    out.versionList()->setCurrentIndex(4);
    emit out.versionList()->activated(4);
    QCOMPARE(h.job.version, 4);
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.accdb"));
    QCOMPARE(QString::fromLocal8Bit(h.job.targetPath), folder + QStringLiteral("/out.accdb"));
    out.versionList()->setCurrentIndex(1);
    emit out.versionList()->activated(1);
    QCOMPARE(box->currentText(), folder + QStringLiteral("/out.mdb"));
    QVERIFY(out.targetLabel()->text().contains(QStringLiteral(".MDB")));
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
    QCOMPARE(box->text(), QStringLiteral("Create inde&xes from the index files"));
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
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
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
    // One path in quotes is that table, not a run of several.
    src.sourceBox()->setEditText(QLatin1Char('"') + path + QLatin1Char('"'));
    QVERIFY(src.table() != nullptr);
    QVERIFY(!src.severalTables());
    QTRY_VERIFY(h.nextEnabled());
  }

  // The columns shown are the columns written: a Visual FoxPro table's
  // _NullFlags field is hidden, and shown again for a table without one.
  void previewHidesNullFlags() {
    const fs::path foxpro = fixtureCopy("xsharp/northwind/categories.dbf");
    if (foxpro.empty()) QSKIP("shared fixtures not found (set VARNHOLT_SHARED_DIR)");
    fixtureCopy("xsharp/northwind/categories.fpt");
    const fs::path plain = tmp() / "plain.dbf";
    writeNumbered(plain, 3);
    Harness h;
    h.start();
    SourcePage& src = h.source();
    src.enter();
    src.sourceBox()->setEditText(QString::fromStdString(foxpro.string()));
    QVERIFY(src.table() != nullptr);
    QStringList shown;
    for (int c = 1; c < src.previewModel()->columnCount(); ++c) {
      if (!src.preview()->isColumnHidden(c))
        shown << src.previewModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QCOMPARE(shown, (QStringList{"CATEGORYID", "CATEGORYNA", "DESCRIPTIO", "PICTURE"}));
    QCOMPARE(src.previewModel()->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("_NullFlags"));
    src.sourceBox()->setEditText(QString::fromStdString(plain.string()));
    QVERIFY(src.table() != nullptr);
    for (int c = 1; c < src.previewModel()->columnCount(); ++c) QVERIFY(!src.preview()->isColumnHidden(c));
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

    // Each filter replaces the one before (none narrows another behind the
    // user's back), and the count says how many match.
    src.filterField()->setText(QStringLiteral("QTY>500"));
    src.setFilterButton()->click();
    const int over500 = src.previewModel()->rowCount();
    QVERIFY(over500 > 0 && over500 < 70);
    QCOMPARE(src.matchCountLabel()->text(), QStringLiteral("%1 of 70 records match").arg(over500));
    src.filterField()->setText(QStringLiteral("QTY<800"));
    src.setFilterButton()->click();
    const int under800 = src.previewModel()->rowCount();
    QCOMPARE(QString::fromLocal8Bit(h.job.filter), QStringLiteral("QTY<800"));
    int expected = 0;
    for (uint32_t r = 0; r < 70; ++r) expected += (r * 37) % 1000 < 800;
    QCOMPARE(under800, expected);
    for (int r = 0; r < under800; ++r) {
      const int qty = QString::fromStdString(src.previewModel()->cellText(r, 2)).toInt();
      QVERIFY2(qty < 800, qPrintable(QString::number(qty)));
    }
    // Skip-deleted and the filter apply together; clearing the filter keeps
    // the deleted records out while the box is ticked.
    src.skipDeletedBox()->click();
    int expectedLive = 0;
    for (uint32_t r = 0; r < 70; ++r) expectedLive += (r * 37) % 1000 < 800 && r % 7 != 3;
    QCOMPARE(src.previewModel()->rowCount(), expectedLive);
    src.filterField()->clear();
    src.setFilterButton()->click();
    QCOMPARE(src.previewModel()->rowCount(), 60);
    src.skipDeletedBox()->click();
    QCOMPARE(src.previewModel()->rowCount(), 70);
  }

  // The filter is checked as it is typed: a problem is said in words beside
  // the box, Next stays off until it is mended, Enter applies the filter
  // without leaving the page, and a bad filter leaves nothing behind.
  void filterCheckedAsTyped() {
    const fs::path table = tmp() / "ages.dbf";
    guitest::writeDbf(table, {{"NAME", 'C', 10}, {"AGE", 'N', 3}}, 500,
                      [](uint32_t r, size_t c) { return c == 0 ? "p" + std::to_string(r) : std::to_string(r % 100); });
    Harness h;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    SourcePage& src = h.source();
    QTest::keyClicks(src.sourceBox()->lineEdit(), QString::fromStdString(table.string()));
    QVERIFY(src.table());
    QTRY_VERIFY(h.nextEnabled());
    QLineEdit* field = src.filterField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("AGE >> 30 AND ("));
    QVERIFY(src.filterErrorLabel()->isVisibleTo(&src));
    QVERIFY2(src.filterErrorLabel()->text().contains(QStringLiteral("never closed")),
             qPrintable(src.filterErrorLabel()->text()));
    QTRY_VERIFY(!h.nextEnabled());
    QVERIFY(!src.setFilterButton()->isEnabled());
    // Enter with a bad filter neither applies it nor moves on.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(f.currentId(), int(kSourcePage));
    QCOMPARE(src.previewModel()->rowCount(), 500);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("FOO = 1"));
    QVERIFY2(src.filterErrorLabel()->text().contains(QStringLiteral("unknown field"), Qt::CaseInsensitive),
             qPrintable(src.filterErrorLabel()->text()));
    QTRY_VERIFY(!h.nextEnabled());
    // Mended: the error goes, Next comes back, and Enter applies the filter
    // on this page.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("AGE > 80"));
    QVERIFY(!src.filterErrorLabel()->isVisibleTo(&src));
    QTRY_VERIFY(h.nextEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(f.currentId(), int(kSourcePage));
    QCOMPARE(src.previewModel()->rowCount(), 95);  // ages 81..99, five times each
    QCOMPARE(src.matchCountLabel()->text(), QStringLiteral("95 of 500 records match"));
    // The command line's spelling is read as the command line reads it.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("AGE}80.AND.AGE{90"));
    QTest::keyClick(field, Qt::Key_Enter);
    QCOMPARE(src.previewModel()->rowCount(), 45);
    QCOMPARE(QString::fromLocal8Bit(h.job.filter), QStringLiteral("AGE>80&AGE<90"));
    // A filter typed and not applied is applied by Next: what the preview
    // counted is what the run converts.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("AGE=5"));
    QTest::mouseClick(f.button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QCOMPARE(src.table()->RecordCount(), 5u);
    QCOMPARE(QString::fromLocal8Bit(h.job.filter), QStringLiteral("AGE=5"));
  }

  // checkFilter: what it refuses, in words, and where; what it lets through.
  void filterProblems_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("position");  // -1: no problem
    QTest::addColumn<QString>("words");
    QTest::newRow("fine") << "AGE>30&NAME=\"p1\"" << -1 << "";
    QTest::newRow("fine, grouped") << "(AGE>30|AGE<5)&NAME~\"p\"" << -1 << "";
    QTest::newRow("fine, command-line spelling") << "AGE}30.AND.AGE{50;AGE=1" << -1 << "";
    QTest::newRow("calculation on the right") << "AGE>SQRT(900)+1" << -1 << "";
    QTest::newRow("unclosed group") << "AGE>3&(AGE<5" << 6 << "never closed";
    QTest::newRow("stray close") << "AGE>3)" << 5 << "closes no";
    QTest::newRow("AND as a word") << "AGE>3 AND AGE<9" << 6 << "\"AND\"";
    QTest::newRow("no comparison") << "NAME" << 0 << "no comparison operator";
    QTest::newRow("arithmetic first") << "AGE+1>3" << 3 << "arithmetic belongs after it";
    QTest::newRow("unknown field") << "FOO=1" << 0 << "unknown field \"FOO\"";
    QTest::newRow("empty condition") << "AGE>1&" << 6 << "condition is missing";
    QTest::newRow("unclosed quote") << "NAME=\"p1" << 5 << "never closed";
    QTest::newRow("not a number") << "AGE>3x" << 4 << "not a number";
    QTest::newRow("position after .AND.") << "AGE>1.AND.FOO=2" << 10 << "unknown field";
  }

  void filterProblems() {
    QFETCH(QString, typed);
    QFETCH(int, position);
    QFETCH(QString, words);
    const fs::path path = tmp() / "fields.dbf";
    guitest::writeDbf(path, {{"NAME", 'C', 10}, {"AGE", 'N', 3}}, 1,
                      [](uint32_t, size_t c) { return c == 0 ? std::string("p1") : std::string("40"); });
    auto table = DbfTable::Open(path.string());
    QVERIFY(table);
    const auto problem = checkFilter(*table, typed.toStdString());
    if (position < 0) {
      QVERIFY2(!problem, problem ? qPrintable(problem->message) : "");
      return;
    }
    QVERIFY(problem);
    QVERIFY2(problem->message.contains(words, Qt::CaseInsensitive), qPrintable(problem->message));
    QCOMPARE(problem->position, position);
  }

  void previewLoadsOnlyShownRows() {
    const fs::path table = tmp() / "big.dbf";
    writeNumbered(table, 200000);
    Harness h;
    setTextField(h.job.sourcePath, table.string());
    Frame& f = h.start();
    f.resize(800, 600);
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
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

  // ---- Code pages --------------------------------------------------------------------------

  // The table's mark (or, without one, the choice on the source page) says how
  // the text is read; the preview shows the text as the run writes it, for the
  // output page's setting, and mdbtools reads back the same text.
  void textWrittenAsPreviewed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("storedIn");    // code page of the stored bytes; 0: the locale's OEM
    QTest::addColumn<int>("mark");        // header byte 29
    QTest::addColumn<int>("chosen");      // -1 none, else the list's row picked by the user
    QTest::addColumn<int>("writtenAs");   // the job's codePage
    QTest::addColumn<bool>("readable");   // the written text is `text`
    QTest::addColumn<bool>("recent");     // an unmarked table heads the recent list
    const QString russian = QStringLiteral("амбулаторно лечение");
    const QString german = QStringLiteral("Müßiggänger Öl");
    QTest::newRow("Windows-1251 mark") << russian << 1251 << 0xC9 << -1 << 1 << true << false;
    QTest::newRow("DOS 866 mark") << russian << 866 << 0x66 << -1 << 1 << true << false;
    QTest::newRow("German DOS 850 mark") << german << 850 << 0x02 << -1 << 1 << true << false;
    QTest::newRow("German DOS 437 mark") << german << 437 << 0x01 << -1 << 1 << true << false;
    QTest::newRow("German DOS written as is") << german << 850 << 0x02 << -1 << 0 << false << false;
    QTest::newRow("no mark, DOS chosen") << german << 0 << 0 << 1 << 1 << true << false;
    // Filling the recent list loads that table first; its guess is no choice
    // of the user's and must not outweigh the mark.
    QTest::newRow("mark, after a recent unmarked table") << russian << 1251 << 0xC9 << -1 << 1 << true << true;
  }

  void textWrittenAsPreviewed() {
    QFETCH(QString, text);
    QFETCH(int, storedIn);
    QFETCH(int, mark);
    QFETCH(int, chosen);
    QFETCH(int, writtenAs);
    QFETCH(bool, readable);
    QFETCH(bool, recent);
    if (recent) {
      const fs::path unmarked = tmp() / "unmarked.dbf";
      writeNumbered(unmarked, 3);
      addRecentFile(unmarked.string(), "DBFfiles");
    }
    const int codePage = storedIn != 0 ? storedIn : platform::oemCodePage();
    const std::string bytes = platform::fromUtf8(text.toStdString(), codePage);
    if (platform::toUtf8(bytes, codePage) != text.toStdString())
      QSKIP("the locale's OEM code page lacks these letters");
    const fs::path source = tmp() / "words.dbf";
    guitest::writeDbf(
        source, {{"WORDS", 'C', 40}}, 2,
        [&](uint32_t r, size_t) { return r == 0 ? bytes : std::string("plain"); },
        [](uint32_t) { return false; }, uint8_t(mark));
    const fs::path target = tmp() / "words.mdb";
    Harness h;
    h.job.codePage = writtenAs;
    h.job.openWhenDone = 0;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, target.string());
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    SourcePage& src = h.source();
    QTRY_VERIFY(src.table());
    // A mark decides and the list is locked; without one the user picks.
    QCOMPARE(src.textCodePageList()->isEnabled(), mark == 0);
    if (chosen >= 0) {
      src.textCodePageList()->setCurrentIndex(chosen);
      emit src.textCodePageList()->activated(chosen);
    }
    const QString previewed = src.previewModel()->data(src.previewModel()->index(0, 1), Qt::DisplayRole).toString();
    // The page says so when the output page's setting changes the letters.
    QCOMPARE(src.writtenNote()->isVisibleTo(&src), !readable);
    if (readable) {
      QCOMPARE(previewed, text);
    } else {
      QVERIFY2(previewed != text, qPrintable(previewed));
    }
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    QVERIFY(!h.output().codePageNote()->text().isEmpty());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion complete"));
    const QStringList rows = exportRows(target, QStringLiteral("words"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1], QLatin1Char('"') + previewed + QLatin1Char('"'));
    // The rendered command line reads the text the same way.
    const std::string line = renderCommandLine(h.job);
    QCOMPARE(line.find("/SOURCE=") != std::string::npos, mark == 0);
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
        // A routine that has returned may be followed by another (Back, then
        // Next again), which runs here too.
        bool ranAgain = false;
        const bool again = host.start([&] { ranAgain = true; });
        _exit(started && again && ranAgain && ranHere && called && host.finished() ? 0 : 1);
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
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_COMPARE(h.job.batch, 0);
    QTest::qWait(200);
    QCOMPARE(f.currentId(), int(kOutputPage));
    QVERIFY(!h.nextEnabled());
    const QString target = QString::fromStdString((tmp() / "typed.mdb").string());
    QTest::keyClicks(h.output().targetBox()->lineEdit(), target);
    QTRY_VERIFY(h.nextEnabled());
    QTest::mouseClick(f.button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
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
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_COMPARE(h.job.batch, 0);
    QProgressBar* bar = h.progress().progressBar();
    int changes = 0;
    QObject::connect(bar, &QProgressBar::valueChanged, [&changes](int) { ++changes; });
    QTest::keyClicks(h.output().targetBox()->lineEdit(),
                     QString::fromStdString((tmp() / "many.mdb").string()));
    QTRY_VERIFY(h.nextEnabled());
    QTest::mouseClick(f.button(QWizard::NextButton), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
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
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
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
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    const QStringList rows = exportRows(tmp() / "sorted.mdb", QStringLiteral("sorted"));
    QCOMPARE(rows.size(), 6);
    QStringList order;
    for (int i = 1; i < rows.size(); ++i) order << rows[i].section(QLatin1Char(','), 0, 0).remove(QLatin1Char('"'));
    QCOMPARE(order, (QStringList{"apple", "cherry", "fig", "pear", "plum"}));
  }

  // Cancel on the progress page asks; "continue" lets the run go on, "stop"
  // ends it at its next record with the records so far kept, and the last
  // page says the run was stopped.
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
    bool answer = false;
    int questions = 0;
    Frame& f = h.start();
    f.setQuestionAnswerer([&](const QString&) {
      ++questions;
      return answer;
    });
    // Pressed while the worker waits for the bar to show its progress, so the
    // run cannot end in between, however fast it is.
    int continuedAt = -1;
    bool pressed = false;
    QObject::connect(h.progress().progressBar(), &QProgressBar::valueChanged, &f, [&](int value) {
      if (pressed || value <= 10) return;
      pressed = true;
      QVERIFY(!f.button(QWizard::BackButton)->isEnabled());
      QTest::keyClick(&f, Qt::Key_Escape);
      continuedAt = questions == 1 ? h.job.cancelRequested.load() : -1;
      answer = true;
      h.job.wait = 1;
      QTest::mouseClick(f.button(QWizard::CancelButton), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 60000);
    QCOMPARE(continuedAt, 0);  // "continue" did not stop the run
    QCOMPARE(questions, 2);
    QVERIFY(f.isVisible());
    QCOMPARE(h.job.cancelRequested.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Cancelled"));
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion cancelled"));
    QVERIFY(h.job.importedCount > 0);
    QVERIFY(uint32_t(h.job.importedCount) < total);
    QCOMPARE(exportRows(target, QStringLiteral("long")).size(), 1 + h.job.importedCount);
  }

  // A run that fails ends on a page whose title says so, with Back enabled;
  // Back leads to the output page (not into a new run), and Next runs again.
  void failedRunEndsOnFailurePageWithBack() {
    // A "]" in the table's name is refused before anything is written.
    const fs::path source = tmp() / "bad]name.dbf";
    writeNumbered(source, 5);
    Harness h;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, (tmp() / "out.mdb").string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    BoxCloser closer;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTRY_VERIFY(h.source().table());
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    CompletionPage& done = h.completion();
    QCOMPARE(done.headline()->text(), QStringLiteral("Conversion failed"));
    QVERIFY(f.windowTitle().endsWith(QStringLiteral("Conversion failed")));
    QVERIFY2(done.failureLabel()->text().contains(QStringLiteral("5 records could not be converted")),
             qPrintable(done.failureLabel()->text()));
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Failed"));
    QTRY_VERIFY(f.button(QWizard::BackButton)->isEnabled());
    QVERIFY(!done.openBox()->isEnabled());
    QTest::mouseClick(f.button(QWizard::BackButton), Qt::LeftButton);
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTest::qWait(100);
    QCOMPARE(f.currentId(), int(kOutputPage));
    QTRY_VERIFY(h.nextEnabled());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(done.headline()->text(), QStringLiteral("Conversion failed"));
  }

  // Cancel and Escape ask before leaving a page with settings entered; "no"
  // keeps the wizard as it was.
  void leavingAsksFirst() {
    Harness h;
    QStringList questions;
    bool answer = false;
    Frame& f = h.start();
    f.setQuestionAnswerer([&](const QString& text) {
      questions << text;
      return answer;
    });
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTest::keyClick(&f, Qt::Key_Escape);
    QCOMPARE(questions.size(), 1);
    QVERIFY(f.isVisible());
    QCOMPARE(f.currentId(), int(kSourcePage));
    answer = true;
    QTest::mouseClick(f.button(QWizard::CancelButton), Qt::LeftButton);
    QCOMPARE(questions.size(), 2);
    QVERIFY(f.isHidden());
  }

  // Before a run replaces a table or deletes a database, the output page
  // says which and asks once; "keep" stays on the page and changes nothing.
  void replacingAsksFirst() {
    const fs::path source = tmp() / "people.dbf";
    writeNumbered(source, 8);
    const fs::path target = tmp() / "held.mdb";
    {
      Harness first;
      first.job.batch = 1;
      first.job.openWhenDone = 0;
      setTextField(first.job.sourcePath, source.string());
      setTextField(first.job.targetPath, target.string());
      Frame& f = first.start();
      QTRY_VERIFY_WITH_TIMEOUT(f.isHidden(), kRunTimeoutMs);
    }
    QCOMPARE(exportRows(target, QStringLiteral("people")).size(), 1 + 8);
    for (const bool wholeFile : {false, true}) {
      Harness h;
      h.job.overwriteTable = 1;
      h.job.overwriteFile = wholeFile ? 1 : 0;
      setTextField(h.job.sourcePath, source.string());
      setTextField(h.job.targetPath, target.string());
      QStringList questions;
      bool answer = false;
      Frame& f = h.start();
      f.setQuestionAnswerer([&](const QString& text) {
        questions << text;
        return answer;
      });
      f.next();
      QTRY_COMPARE(f.enteredId(), int(kSourcePage));
      QTRY_VERIFY(h.source().table());
      f.next();
      QTRY_COMPARE(f.enteredId(), int(kOutputPage));
      QTRY_VERIFY(h.output().created());
      f.next();
      QCOMPARE(f.currentId(), int(kOutputPage));
      QCOMPARE(questions.size(), 1);
      QVERIFY2(questions[0].contains(QString::fromStdString(target.string())), qPrintable(questions[0]));
      QVERIFY2(questions[0].contains(wholeFile ? QStringLiteral("deletes it, with every table")
                                               : QStringLiteral("\u201Cpeople\u201D")),
               qPrintable(questions[0]));
      QCOMPARE(exportRows(target, QStringLiteral("people")).size(), 1 + 8);
      answer = true;
      f.next();
      QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
      QCOMPARE(questions.size(), 2);
      QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion complete"));
    }
  }

  // The command line the last page shows repeats the conversion: replayed
  // headless into another file it writes the same database (jetdump of
  // both), with the options the wizard was started with (logicals as
  // characters, a column list, a sort).
  void commandLineRepeatsTheConversion() {
    const fs::path program = fs::path(VARNHOLT_BUILD_DIR) / "varnholtwiz";
    const fs::path dumper = fs::path(VARNHOLT_BUILD_DIR) / "tools" / "jetdump";
    if (!fs::exists(program) || !fs::exists(dumper)) QSKIP("varnholtwiz or jetdump not built");
    const fs::path source = tmp() / "flags.dbf";
    const std::vector<std::string> names = {"pear", "apple", "plum", "fig"};
    guitest::writeDbf(source, {{"NAME", 'C', 8}, {"OK", 'L', 1}, {"N", 'N', 4}}, uint32_t(names.size()),
                      [&](uint32_t r, size_t c) {
                        return c == 0 ? names[r] : c == 1 ? std::string(r % 2 ? "T" : "F") : std::to_string(r);
                      });
    const fs::path wizardTarget = tmp() / "wizard.mdb";
    const fs::path replayTarget = tmp() / "replay.mdb";
    Harness h;
    const std::vector<std::string> arguments = {"varnholtwiz", "/BOOLASCHAR=1", "/COLUMNS=NAME,OK", "/ORDER=NAME",
                                                source.string(), wizardTarget.string()};
    parseArguments(h.job, arguments);
    h.job.openWhenDone = 0;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTRY_VERIFY(h.source().table());
    // The sort of the command line shows in the preview.
    QCOMPARE(QString::fromStdString(h.source().previewModel()->cellText(0, 1)), QStringLiteral("apple"));
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());

    QString line = QString::fromStdString(renderProgramCommandLine(h.job));
    QVERIFY2(line.startsWith(QStringLiteral("varnholtwiz ")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("/BOOLASCHAR=1")) && line.contains(QStringLiteral("/COLUMNS=NAME,OK")) &&
                 line.contains(QStringLiteral("/ORDER=NAME")),
             qPrintable(line));
    replayHeadless(line, wizardTarget, replayTarget);
    const QByteArray wizardDump = jetDump(wizardTarget);
    QVERIFY(wizardDump.contains("\"apple\""));
    QVERIFY(!wizardDump.contains("\"N\""));  // the column list left N out
    QCOMPARE(jetDump(replayTarget), wizardDump);
  }

  // A wildcard run's command line repeats it headless: the same tables, read
  // in the same code pages (one table marked Windows-1251, one without a mark).
  void wildcardRunRepeatsHeadless() {
    const fs::path program = fs::path(VARNHOLT_BUILD_DIR) / "varnholtwiz";
    const fs::path dumper = fs::path(VARNHOLT_BUILD_DIR) / "tools" / "jetdump";
    if (!fs::exists(program) || !fs::exists(dumper)) QSKIP("varnholtwiz or jetdump not built");
    const fs::path folder = tmp() / "tables";
    fs::create_directories(folder);
    const std::string russian = platform::fromUtf8("больничное", 1251);
    guitest::writeDbf(
        folder / "clinic.dbf", {{"KIND", 'C', 20}}, 2,
        [&](uint32_t r, size_t) { return r == 0 ? russian : std::string("plain"); },
        [](uint32_t) { return false; }, 0xC9);
    writeNumbered(folder / "stock.dbf", 30);
    const fs::path wizardTarget = tmp() / "wizard.mdb";
    const fs::path replayTarget = tmp() / "replay.mdb";
    Harness h;
    h.job.openWhenDone = 0;
    setTextField(h.job.sourcePath, (folder / "*.dbf").string());
    setTextField(h.job.targetPath, wizardTarget.string());
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTRY_VERIFY(h.source().table());
    QVERIFY(h.source().severalTables());
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion complete"));
    const QString line = QString::fromStdString(renderProgramCommandLine(h.job));
    QVERIFY2(line.contains(QString::fromStdString((folder / "*.dbf").string())), qPrintable(line));
    replayHeadless(line, wizardTarget, replayTarget);
    const QByteArray wizardDump = jetDump(wizardTarget);
    QVERIFY(wizardDump.contains(QStringLiteral("больничное").toUtf8()));
    QVERIFY(wizardDump.contains("item29"));
    QCOMPARE(jetDump(replayTarget), wizardDump);
  }

  // A run that ends while "Stop the conversion?" is open takes the question
  // away with the progress page: it must not stand over the page that says
  // the conversion is complete, and the ended run is not marked cancelled.
  void questionGoesWithTheEndedRun() {
    const fs::path source = tmp() / "rows.dbf";
    writeNumbered(source, 3000);
    Harness h;
    h.job.batch = 1;
    h.job.wait = 1;  // the last page stays for the test to read
    h.job.openWhenDone = 0;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, (tmp() / "out.mdb").string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    // A question still open after the run ended is closed here and noted.
    bool staleQuestion = false;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        staleQuestion = true;
        box->reject();
      }
    });
    Frame& f = h.start();
    bool asked = false;
    QObject::connect(h.progress().progressBar(), &QProgressBar::valueChanged, &f, [&](int value) {
      if (asked || value <= 10) return;
      asked = true;
      watchdog.start(5000);
      // Escape's way in; the question's own event loop lets the run go on.
      QTimer::singleShot(0, &f, [&f] { f.reject(); });
    });
    QTRY_VERIFY_WITH_TIMEOUT(asked, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!staleQuestion);
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion complete"));
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Successful"));
    QTRY_VERIFY(h.worker.finished());
  }

  // Cancel on the progress page asks; stopping a run that replaces a table
  // puts the old table back, and the last page says so.
  void cancelDuringReplacementKeepsOldTable() {
    const fs::path target = tmp() / "kept.mdb";
    const fs::path small = tmp() / "long.dbf";
    writeNumbered(small, 40);
    {
      Harness first;
      first.job.batch = 1;
      first.job.openWhenDone = 0;
      setTextField(first.job.sourcePath, small.string());
      setTextField(first.job.targetPath, target.string());
      Frame& f = first.start();
      QTRY_VERIFY_WITH_TIMEOUT(f.isHidden(), kRunTimeoutMs);
    }
    const QStringList before = exportRows(target, QStringLiteral("long"));
    QCOMPARE(before.size(), 1 + 40);
    // The same name, many more records: the run replaces the table.
    const fs::path source = tmp() / "big" / "long.dbf";
    fs::create_directories(source.parent_path());
    writeNumbered(source, 300000);
    Harness h;
    h.job.batch = 1;
    h.job.overwriteTable = 1;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, target.string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    QStringList questions;
    BoxCloser boxes;
    Frame& f = h.start();
    f.setQuestionAnswerer([&](const QString& text) {
      questions << text;
      return true;
    });
    // Pressed while the worker waits for the bar, so the run cannot end first.
    bool pressed = false;
    QObject::connect(h.progress().progressBar(), &QProgressBar::valueChanged, &f, [&](int value) {
      if (pressed || value <= 10) return;
      pressed = true;
      h.job.wait = 1;  // the last page stays for the test to read
      QTest::mouseClick(f.button(QWizard::CancelButton), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 60000);
    QCOMPARE(questions.size(), 1);
    QVERIFY(f.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QCOMPARE(statusOf(tmp() / "status.ini"), std::string("Cancelled"));
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion cancelled"));
    QVERIFY2(h.completion().failureLabel()->text().contains(QStringLiteral("put back")),
             qPrintable(h.completion().failureLabel()->text()));
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(exportRows(target, QStringLiteral("long")), before);
  }

  // ---- Several tables ----------------------------------------------------------------------

  // A wildcard typed in the box, or several files chosen in the dialog (a
  // list of quoted paths), go into one database in one run; the page's
  // settings (here Skip deleted records) apply to each table, and the last
  // page says what became of each.
  void severalTablesGoIntoOneDatabase_data() {
    QTest::addColumn<QString>("source");     // "%1" stands for the tables' folder
    QTest::addColumn<QStringList>("tables");  // converted, in the run's order
    QTest::newRow("wildcard") << "%1/*.dbf" << QStringList{"alpha", "beta", "gamma"};
    QTest::newRow("chosen files") << "\"%1/gamma.dbf\" \"%1/alpha.dbf\""
                                  << QStringList{"gamma", "alpha"};
  }

  void severalTablesGoIntoOneDatabase() {
    QFETCH(QString, source);
    QFETCH(QStringList, tables);
    const fs::path folder = tmp() / "many";
    fs::create_directories(folder);
    const std::map<QString, uint32_t> sizes = {{"alpha", 20}, {"beta", 9}, {"gamma", 15}};
    for (const auto& [name, n] : sizes) writeNumbered(folder / (name.toStdString() + ".dbf"), n);
    std::FILE* other = std::fopen((folder / "notes.txt").c_str(), "w");
    std::fputs("not a table", other);
    std::fclose(other);
    const fs::path target = tmp() / "all.mdb";
    Harness h;
    h.job.openWhenDone = 0;
    setTextField(h.job.targetPath, target.string());
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    SourcePage& src = h.source();
    src.sourceBox()->setEditText(source.arg(QString::fromStdString(folder.string())));
    QTRY_VERIFY(src.table());
    QVERIFY(src.severalTables());
    QCOMPARE(int(src.tables().size()), tables.size());
    QVERIFY(src.tablesNote()->isVisibleTo(&src));
    QVERIFY2(src.tablesNote()->text().startsWith(QStringLiteral("%1 tables").arg(tables.size())),
             qPrintable(src.tablesNote()->text()));
    QCOMPARE(QString::fromStdString(src.table()->Path()),
             QString::fromStdString((folder / (tables[0].toStdString() + ".dbf")).string()));
    src.skipDeletedBox()->click();
    QTRY_VERIFY(h.nextEnabled());
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    QCOMPARE(h.completion().headline()->text(), QStringLiteral("Conversion complete"));
    QStringList inDatabase = tableNames(target);
    inDatabase.sort();
    QStringList expected = tables;
    expected.sort();
    QCOMPARE(inDatabase, expected);
    int total = 0;
    const QStringList summary = h.completion().summaryLabel()->text().split(QLatin1Char('\n'));
    for (int i = 0; i < tables.size(); ++i) {
      // Every seventh record, from the fourth, is deleted and left out.
      const uint32_t n = sizes.at(tables[i]);
      const int live = int(n - (n + 3) / 7);
      QCOMPARE(exportRows(target, tables[i]).size(), 1 + live);
      QCOMPARE(summary[i], QStringLiteral("%1.dbf: %2 records written.").arg(tables[i]).arg(live));
      total += live;
    }
    QCOMPARE(h.completion().resultLabel()->text(), resultLine(total));
  }

  // Cancel during a run of several: the tables converted before stay, the
  // table being replaced comes back as it was, the rest are not touched, and
  // the last page says which is which.
  void cancelDuringSeveralTables() {
    const fs::path target = tmp() / "kept.mdb";
    const fs::path folder = tmp() / "run";
    fs::create_directories(folder);
    writeNumbered(folder / "big.dbf", 40);
    {
      Harness first;
      first.job.batch = 1;
      first.job.openWhenDone = 0;
      setTextField(first.job.sourcePath, (folder / "big.dbf").string());
      setTextField(first.job.targetPath, target.string());
      Frame& f = first.start();
      QTRY_VERIFY_WITH_TIMEOUT(f.isHidden(), kRunTimeoutMs);
    }
    const QStringList before = exportRows(target, QStringLiteral("big"));
    QCOMPARE(before.size(), 1 + 40);
    writeNumbered(folder / "alpha.dbf", 12);
    writeNumbered(folder / "big.dbf", 300000);
    writeNumbered(folder / "zeta.dbf", 8);
    Harness h;
    h.job.batch = 1;
    h.job.overwriteTable = 1;
    setTextField(h.job.sourcePath, (folder / "*.dbf").string());
    setTextField(h.job.targetPath, target.string());
    setTextField(h.job.statusPath, (tmp() / "status.ini").string());
    BoxCloser boxes;
    Frame& f = h.start();
    f.setQuestionAnswerer([](const QString&) { return true; });
    // Pressed during the big table, while the worker waits for the bar.
    bool pressed = false;
    QString overall;
    QObject::connect(h.progress().progressBar(), &QProgressBar::valueChanged, &f, [&](int value) {
      if (pressed || value <= 10 || !h.progress().tableLabel()->text().contains(QStringLiteral("big")))
        return;
      pressed = true;
      overall = h.progress().tableLabel()->text();
      h.job.wait = 1;  // the last page stays for the test to read
      QTest::mouseClick(f.button(QWizard::CancelButton), Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 60000);
    QCOMPARE(overall, QStringLiteral("Table 2 of 3: big.dbf"));
    // The run's own word on the replacement, as for one table.
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts[0].contains(QStringLiteral("\"big\"")) &&
                 boxes.texts[0].contains(QStringLiteral("not replaced")),
             qPrintable(boxes.texts[0]));
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    QTRY_VERIFY(h.worker.finished());
    CompletionPage& done = h.completion();
    QCOMPARE(done.headline()->text(), QStringLiteral("Conversion cancelled"));
    QVERIFY2(done.failureLabel()->text().contains(QStringLiteral("during big.dbf")),
             qPrintable(done.failureLabel()->text()));
    QCOMPARE(done.summaryLabel()->text().split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("alpha.dbf: 12 records written."),
                          QStringLiteral("big.dbf: stopped; the table it was replacing was put back as it was."),
                          QStringLiteral("zeta.dbf: not converted, the conversion was stopped.")}));
    QCOMPARE(exportRows(target, QStringLiteral("big")), before);
    QCOMPARE(exportRows(target, QStringLiteral("alpha")).size(), 1 + 12);
    QVERIFY(!tableNames(target).contains(QStringLiteral("zeta")));
  }

  // The target's problems are said before the run, in one sentence; the
  // engine's report, when there is one, goes under Details.
  void targetProblemsAreSaid_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("details");
    QTest::newRow("missing folder") << "missing" << "does not exist" << false;
    QTest::newRow("a folder") << "folder" << "is a folder" << false;
    QTest::newRow("not a database") << "text" << "is not an Access database" << true;
    QTest::newRow("read-only folder") << "readonly" << "You cannot create files" << false;
  }

  void targetProblemsAreSaid() {
    QFETCH(QString, kind);
    QFETCH(QString, sentence);
    QFETCH(bool, details);
    fs::path target = tmp() / "out.mdb";
    if (kind == "missing") target = tmp() / "nowhere" / "out.mdb";
    if (kind == "folder") fs::create_directories(target);
    if (kind == "text") {
      std::FILE* text = std::fopen(target.c_str(), "wb");
      std::fputs("not a database, only a line of text that is long enough to look like a file\n", text);
      std::fclose(text);
    }
    if (kind == "readonly") {
      if (geteuid() == 0) QSKIP("the superuser writes in read-only folders");
      fs::create_directories(tmp() / "ro");
      fs::permissions(tmp() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
      target = tmp() / "ro" / "out.mdb";
    }
    const fs::path source = tmp() / "t.dbf";
    writeNumbered(source, 3);
    Harness h;
    setTextField(h.job.sourcePath, source.string());
    setTextField(h.job.targetPath, target.string());
    BoxCloser boxes;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTRY_VERIFY(h.source().table());
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTRY_VERIFY(h.output().created());
    f.next();
    QTRY_VERIFY(!boxes.texts.isEmpty());
    const QString shown = boxes.texts.last();
    const QString shownDetails = boxes.details.last();
    QCOMPARE(f.currentId(), int(kOutputPage));
    QVERIFY2(shown.contains(sentence), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("Code =")), qPrintable(shown));
    QCOMPARE(shownDetails.contains(QStringLiteral("Code = ")), details);
    if (kind == "readonly") fs::permissions(tmp() / "ro", fs::perms::owner_all);
  }

  // The source page names why a path cannot be used, as the headless program does.
  void sourceReasonsAreSaid_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");
    QTest::newRow("missing") << "missing" << "no such file";
    QTest::newRow("folder") << "folder" << "folder";
    QTest::newRow("not a table") << "text" << "not a dBase or FoxPro table";
  }

  void sourceReasonsAreSaid() {
    QFETCH(QString, kind);
    QFETCH(QString, words);
    fs::path path = tmp() / "in.dbf";
    if (kind == "folder") fs::create_directories(path);
    if (kind == "text") {
      std::FILE* text = std::fopen(path.c_str(), "wb");
      std::fputs("hello\n", text);
      std::fclose(text);
    }
    Harness h;
    Frame& f = h.start();
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    SourcePage& src = h.source();
    src.sourceBox()->setEditText(QString::fromStdString(path.string()));
    QVERIFY(!src.table());
    QVERIFY(src.reasonLabel()->isVisibleTo(&src));
    QVERIFY2(src.reasonLabel()->text().contains(words), qPrintable(src.reasonLabel()->text()));
    QTRY_VERIFY(!h.nextEnabled());
    writeNumbered(tmp() / "good.dbf", 2);
    src.sourceBox()->setEditText(QString::fromStdString((tmp() / "good.dbf").string()));
    QVERIFY(src.table());
    QVERIFY(!src.reasonLabel()->isVisibleTo(&src));
  }

  // "Open new file" is offered only with a program registered for the file.
  void openNewFileNeedsAHandler() {
    for (const bool registered : {false, true}) {
      Harness h;
      h.desktop.handler = registered ? QStringLiteral("viewer.desktop") : QString();
      h.job.openWhenDone = 1;
      setTextField(h.job.targetPath, (tmp() / "x.mdb").string());
      h.start();
      CompletionPage& done = h.completion();
      done.enter();
      QCOMPARE(done.openBox()->isEnabled(), registered);
      QCOMPARE(done.openBox()->isChecked(), registered);
      if (!registered)
        QVERIFY2(done.openBox()->toolTip().contains(QStringLiteral("No program")),
                 qPrintable(done.openBox()->toolTip()));
      QTRY_VERIFY(h.frame->button(QWizard::FinishButton)->isEnabled());
      done.onFinish();
      QCOMPARE(h.desktop.opened.size(), registered ? 1 : 0);
    }
  }

  // Nothing happens while the wizard waits: over two seconds on each page
  // the process uses a few per cent of one core at most.
  void idlePagesUseNoProcessor() {
    const fs::path table = tmp() / "idle.dbf";
    writeNumbered(table, 500);
    Harness h;
    h.job.openWhenDone = 0;
    Frame& f = h.start();
    auto idleShare = [] {
      QTest::qWait(300);  // what the page's entry queued
      timespec a{};
      timespec b{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
      QElapsedTimer wall;
      wall.start();
      QTest::qWait(2000);
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
      const double cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
      const double share = cpu / (double(wall.nsecsElapsed()) / 1e9);
      qInfo("idle processor share: %.3f", share);
      return share;
    };
    constexpr double kIdleShare = 0.05;
    double share = idleShare();
    QVERIFY2(share < kIdleShare, qPrintable(QStringLiteral("welcome page: %1").arg(share)));
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kSourcePage));
    QTest::keyClicks(h.source().sourceBox()->lineEdit(), QString::fromStdString(table.string()));
    QVERIFY(h.source().table());
    share = idleShare();
    QVERIFY2(share < kIdleShare, qPrintable(QStringLiteral("source page: %1").arg(share)));
    f.next();
    QTRY_COMPARE(f.enteredId(), int(kOutputPage));
    QTest::keyClicks(h.output().targetBox()->lineEdit(), QString::fromStdString((tmp() / "idle.mdb").string()));
    share = idleShare();
    QVERIFY2(share < kIdleShare, qPrintable(QStringLiteral("output page: %1").arg(share)));
    f.next();
    QTRY_COMPARE_WITH_TIMEOUT(f.enteredId(), int(kCompletionPage), kRunTimeoutMs);
    share = idleShare();
    QVERIFY2(share < kIdleShare, qPrintable(QStringLiteral("last page: %1").arg(share)));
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
