// Runs of inserts that repeat one head reuse what the first one resolved (the
// table, the columns and the row's working storage). Each row must still come
// out as its own statement says, whatever ran between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/inspect.h"
#include "jet/sql.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

ErrorNumber failure(Database& db, const std::string& sql) {
  try {
    db.execute(sql);
  } catch (const EngineError& e) {
    return e.number();
  }
  ADD_FAILURE() << "no error from: " << sql;
  return ErrorNumber{};
}

TEST(InsertRun, RepeatedHeadsKeepEachRowAndEachErrorItsOwn) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "run.mdb").string();
  {
    auto db = Database::create(path, Version::V4_0, "");
    db->execute("CREATE TABLE [t] ([n] INTEGER, [s] TEXT(10), [m] MEMO, [d] DATETIME)");
    const std::string head = "INSERT INTO [t] ([n], [s], [m], [d]) VALUES (";
    db->execute(head + "1, 'a long one', 'memo one', #1/2/2003#)");
    // A shorter text after a longer one, and NULLs after values: nothing of the
    // row before may show through.
    db->execute(head + "2, 'b', NULL, NULL)");
    EXPECT_EQ(failure(*db, head + "3, 'much too long for ten', 'x', NULL)"),
              ErrorNumber::FieldTooSmall);
    EXPECT_EQ(failure(*db, head + "'x', 's', 'm', NULL)"), ErrorNumber::TypeMismatch);
    EXPECT_EQ(failure(*db, head + "4, 's')"), ErrorNumber::ValueCountMismatch);
    EXPECT_EQ(failure(*db, head + "4, 's', 'm', #1/2/2003)"), ErrorNumber::QueryExpressionSyntax);
    db->execute(head + "5, 'e', 'memo five', #12/31/1999#)");
    // The same head after the table was dropped and made again with other types.
    db->execute("DROP TABLE [t]");
    db->execute("CREATE TABLE [t] ([n] TEXT(5), [s] INTEGER, [m] MEMO, [d] DATETIME)");
    EXPECT_EQ(failure(*db, head + "6, 'text', NULL, NULL)"), ErrorNumber::TypeMismatch);
    db->execute(head + "'six', 6, NULL, NULL)");
    // No column list: every column in table order.
    db->execute("INSERT INTO [t] VALUES ('seven', 7, 'memo seven', NULL)");
    db->execute("INSERT INTO [t] VALUES ('eight', 8, NULL, #2/3/2004#)");
    db->close();
  }
  const auto rows = DatabaseReader(path).rowsOf("t");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "six");
  EXPECT_EQ(rows[0][1].i, 6);
  EXPECT_TRUE(rows[0][2].isNull());
  EXPECT_EQ(rows[1][0].text, "seven");
  EXPECT_EQ(rows[1][2].text, "memo seven");
  EXPECT_TRUE(rows[1][3].isNull());
  EXPECT_EQ(rows[2][0].text, "eight");
  EXPECT_TRUE(rows[2][2].isNull());
  EXPECT_FALSE(rows[2][3].isNull());
}

TEST(InsertRun, ShorterValuesAfterLongerOnesInOneRun) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "run.accdb").string();
  {
    auto db = Database::create(path, Version::V12_0, "");
    db->execute("CREATE TABLE [t] ([n] INTEGER, [s] TEXT(40), [m] MEMO)");
    const std::string head = "INSERT INTO [t] ([n], [s], [m]) VALUES (";
    db->execute(head + "1, 'a value long enough for the heap', '" + std::string(3000, 'x') + "')");
    db->execute(head + "2, 'short', 'also short')");
    db->execute(head + "3, NULL, '')");
    db->close();
  }
  const auto rows = DatabaseReader(path).rowsOf("t");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][2].text, std::string(3000, 'x'));
  EXPECT_EQ(rows[1][1].text, "short");
  EXPECT_EQ(rows[1][2].text, "also short");
  EXPECT_TRUE(rows[2][1].isNull());
  EXPECT_EQ(rows[2][2].text, "");
}

// What insert() does with the values a statement reads as: the same rows, the
// same errors and the same file as execute() on the statement, through new
// heads, repeated ones, failures and a table made again under the same head.
TEST(InsertRun, ValuesGiveWhatTheirStatementGives) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  testsupport::TempDir dir;
  const std::string textPath = (dir.path() / "text.mdb").string();
  const std::string valuesPath = (dir.path() / "values.mdb").string();
  auto byText = Database::create(textPath, Version::V4_0, "");
  auto byValues = Database::create(valuesPath, Version::V4_0, "");
  const std::string named = "INSERT INTO [t] ([n], [s], [m], [d], [b]) VALUES (";
  const std::string all = "INSERT INTO [t] VALUES (";
  struct Step {
    std::string head;  // empty: `rest` is a statement both run as text
    std::string rest;
  };
  const std::vector<Step> steps = {
      {named, "1, 'x', 'y', #1/2/2003#, TRUE)"},  // no table yet
      {"", "CREATE TABLE [t] ([n] INTEGER, [s] TEXT(10), [m] MEMO, [d] DATETIME, [b] BIT)"},
      {named, "1, 'a long one', 'memo one', #1/2/2003#, TRUE)"},
      {named, "-2, \"b\"\"q\", NULL, NULL, 0)"},
      {named, "3, 'much too long for ten', 'x', NULL, NULL)"},
      {named, "'x', 's', 'm', NULL, NULL)"},
      {named, "4, 's')"},
      {named, "99999999999, 's', 'm', NULL, NULL)"},
      {named, "5, 'é', 'ünïcödé memo', #12/31/1999 10:11:12#, NO)"},
      {"INSERT INTO [t] ([n], [nope]) VALUES (", "1, 2)"},
      {"INSERT INTO [u] ([n]) VALUES (", "1)"},
      {all, "6, 'all', NULL, #2/3/2004#, YES)"},
      {all, "7, 'all')"},
      {all, "8, 'again', 'm', '2004-02-03', ON)"},
      {"", "DROP TABLE [t]"},
      {"", "CREATE TABLE [t] ([n] TEXT(5), [s] INTEGER, [m] OLEOBJECT, [d] DATETIME, [b] BIT)"},
      {named, "6, 'text', NULL, NULL, NULL)"},
      {named, "'six', 6, 0x00FF10, NULL, FALSE)"},
      {named, "'seven', 7.0, NULL, 'not a date', NULL)"},
  };
  auto outcome = [](auto&& run) -> std::string {
    try {
      run();
      return "ok";
    } catch (const EngineError& e) {
      return std::to_string(static_cast<int>(e.number())) + " " + e.source() + ": " +
             e.description();
    }
  };
  int failures = 0;
  std::vector<sql::Literal> values;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.head + step.rest);
    const std::string statement = step.head + step.rest;
    const std::string text = outcome([&] { byText->execute(statement); });
    std::string typed;
    if (step.head.empty()) {
      typed = outcome([&] { byValues->execute(statement); });
    } else {
      sql::parseInsertValues(statement, step.head.size(), 0, values);
      typed = outcome([&] { byValues->insert(step.head, values); });
    }
    EXPECT_EQ(typed, text);
    if (text != "ok") ++failures;
  }
  byText->close();
  byValues->close();
  unsetenv("SOURCE_DATE_EPOCH");
  // Most kinds of failure were met, and the rows that went in are the same bytes.
  EXPECT_GE(failures, 9);
  const auto rows = DatabaseReader(valuesPath).rowsOf("t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, "six");
  std::ifstream a(textPath, std::ios::binary), b(valuesPath, std::ios::binary);
  const std::string textBytes{std::istreambuf_iterator<char>(a), {}};
  const std::string valueBytes{std::istreambuf_iterator<char>(b), {}};
  EXPECT_FALSE(textBytes.empty());
  EXPECT_TRUE(textBytes == valueBytes) << "the files differ";
}

}  // namespace
}  // namespace jet
