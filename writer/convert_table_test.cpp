#include "writer/convert_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "dbf/dbf_table.h"
#include "jet/error.h"
#include "job/conversion_job.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/report.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_dbf.h"

namespace writer {
namespace {

constexpr uint32_t kSyntaxError = 0x800A0C1A;  // what the fake engine rejects with

// What the fake engine saw and how it behaves; shared with its backends.
struct FakeEngine {
  bool databaseExists = false;
  bool createFails = false;
  std::set<std::string> tables;  // upper-case names
  // "open ...", "create ...", statements, "begin", "commit", "rollback", "close"
  std::vector<std::string> calls;
  // Statements for which this returns 1 are rejected with an EngineError, 2
  // fail with another error, 3 fail to write (a full disk: the transaction is
  // rolled back), 4 find the database at its size limit (the statement fails,
  // the transaction goes on). "COMMIT" is asked about the commit.
  std::function<int(const std::string&)> fault;
  bool inTransaction = false;
  std::set<std::string> tablesAtBegin;

  std::vector<std::string> statements() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("CREATE TABLE", 0) == 0 || c.rfind("DROP", 0) == 0 ||
          c.rfind("INSERT", 0) == 0)
        out.push_back(c);
    return out;
  }
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class FakeBackend : public EngineBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeEngine> engine) : e_(std::move(engine)) {}
  void OpenDatabase(const std::string& path) override {
    if (!e_->databaseExists) throw EngineError(0x800A0BD0, "DAO.DBEngine", "not found");
    e_->calls.push_back("open " + path);
  }
  void CreateDatabase(const std::string& path, std::string_view locale, int option) override {
    if (e_->createFails) throw EngineError(0x800A0BDC, "DAO.DBEngine", "Not a valid path.");
    e_->calls.push_back("create " + path + " " + std::string(locale) + " " +
                        std::to_string(option));
    e_->databaseExists = true;
  }
  std::vector<std::string> TableNames() override {
    return {e_->tables.begin(), e_->tables.end()};
  }
  void Execute(std::string_view sql) override {
    const std::string text(sql);
    e_->calls.push_back(text);
    const int fault = e_->fault ? e_->fault(text) : 0;
    if (fault == 1) throw EngineError(kSyntaxError, "DAO.Database", "Syntax error");
    if (fault == 2) throw std::bad_alloc();
    if (fault == 3) loseTransaction();
    if (fault == 4)
      throw EngineError(0x800A0BDC, "DAO.Database", "Database has reached maximum size.");
    const auto open = text.find('['), close = text.find(']');
    const std::string name = upper(text.substr(open + 1, close - open - 1));
    if (text.rfind("CREATE TABLE", 0) == 0) e_->tables.insert(name);
    if (text.rfind("DROP TABLE", 0) == 0) e_->tables.erase(name);
  }
  void Begin() override {
    e_->calls.push_back("begin");
    e_->inTransaction = true;
    e_->tablesAtBegin = e_->tables;
  }
  void Commit() override {
    e_->calls.push_back("commit");
    if (e_->fault && e_->fault("COMMIT") == 3) loseTransaction();
    e_->inTransaction = false;
  }
  void Rollback() override {
    e_->calls.push_back("rollback");
    e_->inTransaction = false;
    e_->tables = e_->tablesAtBegin;
  }
  bool InTransaction() override { return e_->inTransaction; }
  uint64_t SizeLimit() override { return uint64_t{1} << 30; }
  void Close() override { e_->calls.push_back("close"); }

 private:
  [[noreturn]] void loseTransaction() {
    e_->inTransaction = false;
    e_->tables = e_->tablesAtBegin;
    throw EngineError(0x800A0BD2, "DAO.Database", "Not enough space on disk.");
  }
  std::shared_ptr<FakeEngine> e_;
};

// Records every box; answers questions with `answer`.
class RecordingSink : public platform::ReportSink {
 public:
  platform::ReportAnswer show(const platform::Report& r) override {
    boxes.push_back(std::string(r.caption) + "|" + std::string(r.text));
    codePages.push_back(r.textCodePage);
    return r.buttons == platform::ReportButtons::OkCancel ? answer : platform::ReportAnswer::Ok;
  }
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.substr(0, b.find('|')));
    return out;
  }
  std::vector<std::string> boxes;
  std::vector<int> codePages;  // of each box's text
  platform::ReportAnswer answer = platform::ReportAnswer::Cancel;
};

class ConvertTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    spec_.version = 0x83;
    spec_.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"NOTES", 'M', 10}};
    for (int i = 0; i < 20; ++i)
      spec_.records.push_back({"n" + std::to_string(i), std::to_string(i), "19701231", ""});
    spec_.records[1][0] = "say \"hi\"";
    spec_.records[2][3] = "1";
    spec_.memos = {std::string(300, 'm')};
    resetToDefaults(job_);
    writeTable();
    setTextField(job_.targetPath, (dir_ / "out.mdb").string());
    setTextField(job_.statusPath, (dir_ / "status.ini").string());
    env_.reports = &sink_;
    env_.engine = [this] { return std::make_unique<FakeBackend>(engine_); };
  }
  void writeTable() {
    testdbf::write(dir_ / "people.dbf", spec_);
    table_ = DbfTable::Open((dir_ / "people.dbf").string());
    ASSERT_TRUE(table_);
    table_->dateFormat = 2;
    table_->trimMode = 3;
    job_.sourceTable = table_.get();
  }
  RunOutcome run() { return ConvertTable(env_, job_); }
  std::string status() {
    return platform::readProfileString("Varnholt", "Result", "", (dir_ / "status.ini").string());
  }
  std::vector<std::string> logMessages() {
    std::ifstream in(dir_ / "wizards.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      out.push_back(line.substr(31));  // after the date, time and padded source name
    }
    return out;
  }

  testsupport::TempDir dir_;
  testdbf::TableLayout spec_;
  std::unique_ptr<DbfTable> table_;
  ConversionJob job_;
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  RecordingSink sink_;
  RunEnvironment env_;
};

TEST_F(ConvertTableTest, NewDatabaseGetsTheCreateAndOneInsertPerRecord) {
  job_.version = 4;
  EXPECT_EQ(run(), RunOutcome::Succeeded);
  ASSERT_GE(engine_->calls.size(), 3u);
  EXPECT_EQ(engine_->calls[0],
            "create " + (dir_ / "out.mdb").string() + " ;LANGID=0x0409;CP=1252;COUNTRY=0 128");
  const auto sql = engine_->statements();
  ASSERT_EQ(sql.size(), 21u);
  EXPECT_EQ(sql[0],
            "CREATE TABLE [people] ([NAME] varchar(10), [AGE] int, [BORN] DateTime, "
            "[NOTES] memo)");
  EXPECT_EQ(sql[1],
            "INSERT INTO [people]  ([NAME] , [AGE] , [BORN] , [NOTES] ) VALUES "
            "(\"n0\",   0, #12/31/1970#, NULL)");
  EXPECT_EQ(sql[2].substr(sql[2].find("VALUES")), "VALUES (\"say \"\"hi\"\"\",   1, #12/31/1970#, NULL)");
  // The table is one transaction, from before its CREATE to after its last record.
  EXPECT_EQ(engine_->calls[1], "begin");
  EXPECT_EQ(engine_->calls[2].substr(0, 12), "CREATE TABLE");
  EXPECT_EQ(engine_->calls.end()[-2], "commit");
  EXPECT_EQ(engine_->calls.back(), "close");
  EXPECT_EQ(job_.importedCount, 20);
  EXPECT_EQ(status(), "Conversion In Progress");  // the caller writes the final value
  EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(ConvertTableTest, LocaleAndVersionFollowTheJobAndTheFlavor) {
  struct Case {
    int languageIndex;
    const char* languageName;
    int version;
    Flavor flavor;
    const char* expected;
  };
  const Case cases[] = {
      {21, ";LANGID=0x0419;CP=1251;COUNTRY=0", 0, Flavor::Program,
       ";LANGID=0x0419;CP=1251;COUNTRY=0 64"},
      {0, ";LANGID=0x0419;CP=1251;COUNTRY=0", 1, Flavor::Program,
       ";LANGID=0x0409;CP=1252;COUNTRY=0 32"},
      {8, "", 3, Flavor::Program, ";LANGID=0x041D;CP=1252;COUNTRY=0 1"},
      {13, "", 2, Flavor::Program, ";LANGID=0x041D;CP=1252;COUNTRY=0 16"},
      {0, "", 4, Flavor::Library, ";LANGID=0x0409;CP=1252;COUNTRY=0 64"},
      {0, "", 7, Flavor::Program, ";LANGID=0x0409;CP=1252;COUNTRY=0 64"},
  };
  for (const Case& c : cases) {
    *engine_ = FakeEngine{};
    job_.languageIndex = c.languageIndex;
    job_.languageName = c.languageName;
    job_.version = c.version;
    env_.flavor = c.flavor;
    run();
    const std::string& create = engine_->calls.at(0);
    EXPECT_EQ(create.substr(create.find(' ', 7) + 1), c.expected) << c.languageIndex;
  }
}

TEST_F(ConvertTableTest, ExistingTableIsReplacedKeptOrSkipped) {
  struct Case {
    int overwriteTable;
    RunOutcome outcome;
    size_t statements;
    const char* first;
  };
  const Case cases[] = {
      {1, RunOutcome::Succeeded, 22, "DROP TABLE [people] "},
      {0, RunOutcome::Succeeded, 20, "INSERT INTO [people]"},
      {kOverwriteSkip, RunOutcome::Skipped, 0, ""},
  };
  for (const Case& c : cases) {
    *engine_ = FakeEngine{};
    engine_->databaseExists = true;
    engine_->tables = {"OTHER", "PEOPLE"};  // found whatever the case
    job_.overwriteTable = c.overwriteTable;
    job_.importedCount = 0;
    EXPECT_EQ(run(), c.outcome) << c.overwriteTable;
    const auto sql = engine_->statements();
    ASSERT_EQ(sql.size(), c.statements) << c.overwriteTable;
    if (!sql.empty()) {
      EXPECT_EQ(sql[0].substr(0, std::string(c.first).size()), c.first);
    }
    EXPECT_EQ(engine_->calls.at(0).substr(0, 5), "open ");  // opened, never created
    EXPECT_TRUE(engine_->tables.count("OTHER"));
  }
}

// Statements reach the engine in UTF-8: an ASCII one as it is, one with
// letters of the ANSI code page converted.
TEST_F(ConvertTableTest, StatementsReachTheEngineInUtf8) {
  setenv("VARNHOLT_ANSI_CP", "1252", 1);
  spec_.records[0][0] = "M\xfcller";
  writeTable();
  job_.codePage = 0;
  EXPECT_EQ(run(), RunOutcome::Succeeded);
  unsetenv("VARNHOLT_ANSI_CP");
  const auto sql = engine_->statements();
  ASSERT_EQ(sql.size(), 21u);
  EXPECT_EQ(sql[1].substr(sql[1].find("VALUES")),
            "VALUES (\"M\xc3\xbcller\",   0, #12/31/1970#, NULL)");
  EXPECT_EQ(sql[4].substr(sql[4].find("VALUES")), "VALUES (\"n3\",   3, #12/31/1970#, NULL)");
}

// The table name comes from a UTF-8 file name and reaches the engine as those
// characters; field names and values are ANSI text, converted once. A
// rejected statement's box shows the same UTF-8 text the engine saw.
TEST_F(ConvertTableTest, FileNamesReachTheEngineAsTheUserSeesThem) {
  setenv("VARNHOLT_ANSI_CP", "1252", 1);
  spec_.fields[0].name = "N\xc4ME";  // NÄME in code page 1252
  spec_.records[0][0] = "M\xfcller";
  testdbf::write(dir_ / "m\xc3\xbcller.dbf", spec_);
  table_ = DbfTable::Open((dir_ / "m\xc3\xbcller.dbf").string());
  ASSERT_TRUE(table_);
  table_->dateFormat = 2;
  job_.sourceTable = table_.get();
  job_.codePage = 0;
  engine_->fault = [](const std::string& sql) { return sql.find("M\xc3\xbcller\"") != sql.npos; };
  EXPECT_EQ(run(), RunOutcome::Failed);
  unsetenv("VARNHOLT_ANSI_CP");
  const auto sql = engine_->statements();
  ASSERT_EQ(sql.size(), 21u);
  const std::string create = "CREATE TABLE [m\xc3\xbcller] ([N\xc3\x84ME] varchar(10), ";
  EXPECT_EQ(sql[0].substr(0, create.size()), create);
  const std::string rejected =
      "INSERT INTO [m\xc3\xbcller]  ([N\xc3\x84ME] , [AGE] , [BORN] , [NOTES] ) VALUES "
      "(\"M\xc3\xbcller\",   0, #12/31/1970#, NULL)";
  EXPECT_EQ(sql[1], rejected);
  ASSERT_FALSE(sink_.boxes.empty());
  EXPECT_EQ(sink_.boxes[0], "2|" + rejected);
  EXPECT_EQ(sink_.codePages[0], platform::kUtf8Text);
}

// A code-page override that is not a number cannot convert the text: the run
// fails with a report (or a log line) and closes the database, instead of
// ending the program.
TEST_F(ConvertTableTest, UnusableCodePageOverrideFailsTheRun) {
  job_.codePage = 1;  // an OEM table's text goes to ANSI: the OEM page is needed
  for (const int logEnabled : {0, 1}) {
    *engine_ = FakeEngine{};
    sink_.boxes.clear();
    job_.logEnabled = logEnabled;
    job_.overwriteFile = 1;
    setenv("VARNHOLT_OEM_CP", "abc", 1);
    const RunOutcome outcome = run();
    unsetenv("VARNHOLT_OEM_CP");
    EXPECT_EQ(outcome, RunOutcome::Failed);
    EXPECT_EQ(status(), "Failed");
    EXPECT_EQ(job_.importedCount, 0);
    EXPECT_EQ(engine_->calls.back(), "close");
    const std::string expected = "VARNHOLT_OEM_CP=\"abc\" is not a code-page number";
    if (logEnabled) {
      EXPECT_TRUE(sink_.boxes.empty());
      ASSERT_FALSE(logMessages().empty());
      EXPECT_EQ(logMessages().back(), expected);
    } else {
      ASSERT_EQ(sink_.boxes.size(), 1u);
      EXPECT_NE(sink_.boxes[0].find(expected), std::string::npos) << sink_.boxes[0];
    }
  }
}

// A run keeps the memo file open only while it lasts: the same open table
// converted again after its memo file was replaced gives the new memo text.
TEST_F(ConvertTableTest, NextRunOnTheSameTableReadsTheReplacedMemoFile) {
  auto memoOfRecord2 = [this] {
    const auto sql = engine_->statements();
    EXPECT_EQ(sql.size(), 21u);
    const std::string& insert = sql.at(3);
    return insert.substr(insert.rfind(", ") + 2);
  };
  EXPECT_EQ(run(), RunOutcome::Succeeded);
  EXPECT_EQ(memoOfRecord2(), "\"" + std::string(300, 'm') + "\")");

  spec_.memos = {"renewed"};
  testdbf::write(dir_ / "renewed.dbf", spec_);
  std::filesystem::rename(dir_ / "renewed.dbt", dir_ / "people.dbt");
  *engine_ = FakeEngine{};
  job_.overwriteFile = 1;
  EXPECT_EQ(run(), RunOutcome::Succeeded);
  EXPECT_EQ(memoOfRecord2(), "\"renewed\")");
}

TEST_F(ConvertTableTest, RejectedRecordIsRetriedWithLowerLimitsThenReported) {
  job_.autoLimit = 100;
  engine_->fault = [](const std::string& sql) {
    return sql.find("mmm") != std::string::npos ? 1 : 0;  // record 2 has the long memo
  };
  EXPECT_EQ(run(), RunOutcome::Failed);
  std::vector<size_t> memoLengths;
  for (const auto& s : engine_->statements()) {
    const size_t first = s.find('m'), last = s.rfind('m');
    if (s.rfind("INSERT", 0) == 0 && s.find("mmm") != std::string::npos)
      memoLengths.push_back(last - first + 1);
  }
  EXPECT_EQ(memoLengths, (std::vector<size_t>{300, 254, 154, 54}));
  // Each rejection shows the statement; giving up is reported once.
  EXPECT_EQ(sink_.captions(), (std::vector<std::string>{"2", "2", "2", "2", "COM Error"}));
  EXPECT_EQ(job_.importedCount, 19);
  EXPECT_EQ(status(), "Failed");
}

TEST_F(ConvertTableTest, RetriesStartFromMaxLength) {
  job_.autoLimit = 40;
  job_.maxLength = 100;
  engine_->fault = [](const std::string& sql) { return sql.find("mmm") != std::string::npos; };
  run();
  std::vector<size_t> lengths;
  for (const auto& s : engine_->statements()) {
    if (s.find("mmm") != std::string::npos) lengths.push_back(s.rfind('m') - s.find('m') + 1);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{100, 60, 20}));
}

TEST_F(ConvertTableTest, RejectedRecordWithLoggingGoesToTheLog) {
  job_.logEnabled = 1;
  engine_->fault = [](const std::string& sql) {
    return sql.find("\"n17\"") != std::string::npos ? 1 : 0;
  };
  EXPECT_EQ(run(), RunOutcome::Failed);
  const auto log = logMessages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Unable to insert a record #17.");
  EXPECT_EQ(log[1].substr(0, 20), "INSERT INTO [people]");
  EXPECT_NE(log[1].find("\"n17\""), std::string::npos);
  EXPECT_EQ(sink_.captions(), std::vector<std::string>{"2"});  // no engine error report
}

TEST_F(ConvertTableTest, RejectedCreateEndsTheTable) {
  engine_->fault = [](const std::string& sql) { return sql.rfind("CREATE", 0) == 0 ? 1 : 0; };
  EXPECT_EQ(run(), RunOutcome::Failed);
  EXPECT_EQ(engine_->statements().size(), 1u);  // no record is attempted
  ASSERT_EQ(sink_.boxes.size(), 2u);
  EXPECT_EQ(sink_.boxes[0], "1|CREATE TABLE [people] ([NAME] varchar(10), [AGE] int, "
                            "[BORN] DateTime, [NOTES] memo)");
  EXPECT_EQ(sink_.boxes[1], "COM Error|Code = 800a0c1a\nCode meaning = " +
                                jet::codeMeaning(kSyntaxError) +
                                "\nSource = DAO.Database\nDescription = Syntax error\n");
  // The CREATE statement holds only names, which the run made UTF-8, as the
  // engine's report is: each box says so, so that the sink converts neither.
  EXPECT_EQ(sink_.codePages, (std::vector<int>{platform::kUtf8Text, platform::kUtf8Text}));
  EXPECT_EQ(status(), "Failed");
  EXPECT_EQ(engine_->calls.end()[-2], "rollback");  // a replaced table comes back
  EXPECT_EQ(engine_->calls.back(), "close");
}

// A write that fails (a full disk) at any step rolls the table's transaction
// back in the engine, and a database at its size limit has the run roll it
// back: the run stops there with one report, and the table is as it was
// before the run.
TEST_F(ConvertTableTest, FailedWriteOrSizeLimitEndsTheTableWithOneReport) {
  struct Case {
    const char* failing;  // the statement (or COMMIT) whose write fails
    bool existed;         // the table was there before: replaced
  };
  const Case cases[] = {
      {"DROP", true}, {"CREATE", true}, {"\"n5\"", true}, {"COMMIT", true},
      {"CREATE", false}, {"\"n0\"", false}, {"COMMIT", false},
  };
  const std::string target = (dir_ / "out.mdb").string();
  job_.version = kVersion30;
  for (const int cause : {3, 4})
  for (const int logEnabled : {0, 1}) {
    for (const Case& c : cases) {
      if (cause == 4 && std::string(c.failing) == "COMMIT") continue;  // pages are had before
      SCOPED_TRACE(std::string(c.failing) + (logEnabled ? " logged" : "") +
                   (cause == 4 ? " size limit" : " disk full"));
      *engine_ = FakeEngine{};
      sink_.boxes.clear();
      job_.importedCount = 0;
      job_.logEnabled = logEnabled;
      engine_->databaseExists = true;
      if (c.existed) engine_->tables = {"PEOPLE"};
      const std::string failing = c.failing;
      engine_->fault = [failing, cause](const std::string& sql) {
        return sql.find(failing) != std::string::npos ? cause : 0;
      };
      EXPECT_EQ(run(), RunOutcome::Failed);
      const std::string done = failing == "\"n5\"" ? "5" : failing == "COMMIT" ? "20" : "0";
      const std::string unchanged = std::string("the table \"people\" ") +
                                    (c.existed ? "was not changed" : "was not created");
      const std::string expected =
          cause == 3 ? "Disk full while writing \"" + target + "\" after " + done +
                           " of 20 records: " + unchanged + "."
                     : "\"" + target + "\" reached the 1 GB limit of a version 3.0 database" +
                           " after " + done + " of 20 records: " + unchanged +
                           "; version 4.0 or 12.0 holds up to 2 GB.";
      if (logEnabled) {
        EXPECT_TRUE(sink_.boxes.empty());
        ASSERT_FALSE(logMessages().empty());
        EXPECT_EQ(logMessages().back(), expected);
      } else {
        EXPECT_EQ(sink_.boxes, std::vector<std::string>{"Error|" + expected});
      }
      EXPECT_EQ(status(), "Failed");
      EXPECT_EQ(job_.importedCount, 0);
      EXPECT_EQ(engine_->tables.count("PEOPLE"), c.existed ? 1u : 0u);
      // Nothing follows the failure but the close.
      const auto& calls = engine_->calls;
      const auto at = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.find(failing) != std::string::npos || (failing == "COMMIT" && call == "commit");
      });
      ASSERT_NE(at, calls.end());
      // At the size limit the statement failed alone; the run rolls back.
      EXPECT_EQ(calls.end() - at, cause == 4 ? 3 : 2) << calls.back();
      if (cause == 4) EXPECT_EQ(calls.end()[-2], "rollback");
      EXPECT_EQ(calls.back(), "close");
    }
  }
}

TEST_F(ConvertTableTest, DatabaseThatCannotBeCreatedIsReportedAsFailed) {
  engine_->createFails = true;
  EXPECT_EQ(run(), RunOutcome::Failed);
  EXPECT_TRUE(engine_->statements().empty());
  ASSERT_EQ(sink_.captions(), std::vector<std::string>{"COM Error"});
  EXPECT_NE(sink_.boxes[0].find("Code = 800a0bdc\n"), std::string::npos);
  EXPECT_EQ(status(), "Failed");
}

TEST_F(ConvertTableTest, NoEngineReportsInvalidPointer) {
  env_.engine = [] { return std::unique_ptr<EngineBackend>(); };
  EXPECT_EQ(run(), RunOutcome::Failed);
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0],
            "COM Error|Code = 80004003\nCode meaning = Invalid pointer\nSource = (null)\n"
            "Description = (null)\n");
}

TEST_F(ConvertTableTest, CancelStopsBetweenRecordsAndClosesTheDatabase) {
  env_.beforeRecord = [this](uint32_t done, uint32_t) {
    if (done == 5) job_.cancelRequested = 1;
  };
  EXPECT_EQ(run(), RunOutcome::Cancelled);
  EXPECT_EQ(engine_->statements().size(), 6u);  // the CREATE and records 0 to 4
  EXPECT_EQ(job_.importedCount, 5);
  EXPECT_EQ(engine_->calls.end()[-2], "commit");  // a cancel keeps what was converted
  EXPECT_EQ(engine_->calls.back(), "close");
}

// A cancel while the table replaces an existing one rolls the replacement
// back, with one message; a new table keeps its records (the test above).
TEST_F(ConvertTableTest, CancelDuringAReplacementKeepsTheOldTable) {
  for (const int logEnabled : {0, 1}) {
    SCOPED_TRACE(logEnabled ? "logged" : "on the sink");
    *engine_ = FakeEngine{};
    engine_->databaseExists = true;
    engine_->tables = {"PEOPLE"};
    sink_.boxes.clear();
    job_.importedCount = 0;
    job_.cancelRequested = 0;
    job_.logEnabled = logEnabled;
    job_.overwriteTable = 1;
    env_.beforeRecord = [this](uint32_t done, uint32_t) {
      if (done == 5) job_.cancelRequested = 1;
    };
    EXPECT_EQ(run(), RunOutcome::Cancelled);
    EXPECT_EQ(engine_->statements()[0], "DROP TABLE [people] ");
    EXPECT_EQ(engine_->calls.end()[-2], "rollback");
    EXPECT_EQ(engine_->tables.count("PEOPLE"), 1u);
    EXPECT_EQ(job_.importedCount, 0);
    const std::string expected = "Cancelled after 5 of 20 records: the table \"people\" in \"" +
                                 (dir_ / "out.mdb").string() +
                                 "\" was not replaced and holds what it held before.";
    if (logEnabled) {
      EXPECT_TRUE(sink_.boxes.empty());
      ASSERT_FALSE(logMessages().empty());
      EXPECT_EQ(logMessages().back(), expected);
    } else {
      EXPECT_EQ(sink_.boxes, std::vector<std::string>{"Error|" + expected});
    }
  }
}

TEST_F(ConvertTableTest, OtherFailureAsksWhetherToCancel) {
  engine_->fault = [](const std::string& sql) {
    return sql.find("\"n3\"") != std::string::npos ? 2 : 0;
  };
  // Unattended (Cancel): the run goes on and reports the failure.
  EXPECT_EQ(run(), RunOutcome::Failed);
  EXPECT_EQ(job_.importedCount, 19);
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].substr(0, 64),
            "Error|Fernwold Wizard was unable to insert a record #3.\nINSERT I");
  EXPECT_NE(sink_.boxes[0].find("\nDo you want to cancel operation?\n"), std::string::npos);
  // OK stops the run.
  *engine_ = FakeEngine{};
  engine_->fault = [](const std::string& sql) {
    return sql.find("\"n3\"") != std::string::npos ? 2 : 0;
  };
  sink_.answer = platform::ReportAnswer::Ok;
  job_.importedCount = 0;
  EXPECT_EQ(run(), RunOutcome::Cancelled);
  EXPECT_EQ(job_.importedCount, 3);
  EXPECT_EQ(status(), "Cancelled");
}

TEST_F(ConvertTableTest, RecordsZeroCreatesTheTableOnly) {
  job_.importRecords = 0;
  EXPECT_EQ(run(), RunOutcome::Succeeded);
  EXPECT_EQ(engine_->statements().size(), 1u);
  EXPECT_EQ(job_.importedCount, 0);
}

TEST_F(ConvertTableTest, LibraryWritesNoStatus) {
  env_.flavor = Flavor::Library;
  run();
  EXPECT_EQ(status(), "");
}

TEST_F(ConvertTableTest, NameWithClosingBracketIsRefusedBeforeAnything) {
  spec_.fields[1].name = "A]GE";
  writeTable();
  EXPECT_EQ(run(), RunOutcome::Failed);
  EXPECT_TRUE(engine_->calls.empty());  // no database touched
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_NE(sink_.boxes[0].find("\"A]GE\""), std::string::npos);
  EXPECT_EQ(status(), "Failed");
}

// The same run on one thread and on two (in batches of 1, 3 and the usual
// size) makes the same engine calls, reports, log lines, progress calls and
// counts, whatever fails where: records rejected and retried (their memos
// read again), a number that is not finite (met while the statement is
// built), another failure answered either way, a full disk, a cancel, and
// records missing from a table cut short.
TEST_F(ConvertTableTest, TwoThreadsDoWhatOneDoes) {
  constexpr int kRecords = 700;
  spec_.records.clear();
  spec_.memos = {std::string(300, 'm'), "short", std::string(40, 'q') + "\r\n\"x\""};
  for (int i = 0; i < kRecords; ++i)
    spec_.records.push_back({"n" + std::to_string(i), std::to_string(i % 1000), "19701231",
                             i % 7 == 0 ? std::to_string(1 + i / 7 % 3) : ""});
  spec_.records[9][1] = "nan";
  writeTable();
  // The file loses its last 30 records after the table was opened: they go
  // in as the record buffer holds them, which is the last record read.
  const auto path = dir_ / "people.dbf";
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 30 * 32 - 1);

  struct Case {
    const char* name;
    std::function<int(const std::string&)> fault;
    int autoLimit = 0;
    int logEnabled = 0;
    platform::ReportAnswer answer = platform::ReportAnswer::Cancel;
    uint32_t cancelAt = 0;  // 0: no cancel
  };
  auto containing = [](std::string text, int kind) {
    return [text, kind](const std::string& sql) {
      return sql.find(text) != std::string::npos ? kind : 0;
    };
  };
  const Case cases[] = {
      {"clean", {}},
      {"rejected and retried", containing("mmm", 1), 100},
      {"rejected and retried, logged", containing("mmm", 1), 100, 1},
      {"rejected at and past the cut", containing("\"n66", 1), 100},
      {"rejected without retries", containing("qqq", 1)},
      {"other failure, go on", containing("\"n33\"", 2)},
      {"other failure, cancel", containing("\"n333\"", 2), 0, 0, platform::ReportAnswer::Ok},
      {"full disk", containing("\"n400\"", 3)},
      {"cancel", {}, 100, 0, platform::ReportAnswer::Cancel, 250},
  };
  struct Observed {
    RunOutcome outcome;
    std::vector<std::string> calls, boxes, log;
    std::vector<uint32_t> progress;
    int imported;
    bool operator==(const Observed&) const = default;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto observe = [&](PipelineMode mode, uint32_t batch) {
      *engine_ = FakeEngine{};
      engine_->fault = c.fault;
      sink_.boxes.clear();
      sink_.answer = c.answer;
      std::filesystem::remove(dir_ / "wizards.log");
      job_.importedCount = 0;
      job_.cancelRequested = 0;
      job_.autoLimit = c.autoLimit;
      job_.logEnabled = c.logEnabled;
      env_.pipeline = {mode, batch};
      Observed o;
      env_.beforeRecord = [&](uint32_t done, uint32_t total) {
        o.progress.push_back(done);
        EXPECT_EQ(total, static_cast<uint32_t>(kRecords));
        if (c.cancelAt != 0 && done == c.cancelAt) job_.cancelRequested = 1;
      };
      o.outcome = run();
      o.calls = engine_->calls;
      o.boxes = sink_.boxes;
      o.log = logMessages();
      o.imported = job_.importedCount;
      return o;
    };
    const Observed one = observe(PipelineMode::Off, 0);
    EXPECT_GT(one.calls.size(), 100u);
    for (const uint32_t batch : {1u, 3u, 0u}) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      const Observed two = observe(PipelineMode::On, batch);
      EXPECT_EQ(two.outcome, one.outcome);
      EXPECT_EQ(two.calls, one.calls);
      EXPECT_EQ(two.boxes, one.boxes);
      EXPECT_EQ(two.log, one.log);
      EXPECT_EQ(two.progress, one.progress);
      EXPECT_EQ(two.imported, one.imported);
    }
  }
}

TEST(TableNameForPath, FileNameWithoutItsLastExtension) {
  EXPECT_EQ(TableNameForPath("data/people.dbf"), "people");
  EXPECT_EQ(TableNameForPath("/srv/archive.2004.dbf"), "archive.2004");
  EXPECT_EQ(TableNameForPath("readme"), "readme");
  EXPECT_EQ(TableNameForPath(std::string(300, 'x') + ".dbf"), std::string(259, 'x'));
}

}  // namespace
}  // namespace writer
