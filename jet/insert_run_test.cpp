// Runs of inserts that repeat one head reuse what the first one resolved (the
// table, the columns and the row's working storage). Each row must still come
// out as its own statement says, whatever ran between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/inspect.h"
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

}  // namespace
}  // namespace jet
