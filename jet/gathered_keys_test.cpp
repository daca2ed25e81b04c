// Indexes announced before the rows (Database::expectIndex) are built from
// the entries gathered as the rows went in: the file is byte for byte the one
// a build that reads the rows back writes, with the same errors, whatever
// fails on the way (rejected rows, a duplicate under a unique key, a NULL in
// a key that takes none, a rolled-back transaction, a change to the table in
// between), through execute and through insert, in memory and in sorted runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_open.h"
#include "jet/inspect.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error number a statement fails with, or 0; "!" before an INSERT sends
// it as its head and literals (Database::insert), as the typed path does.
int run(Database& db, const std::string& sql) {
  try {
    if (sql.starts_with("!")) {
      const std::string text = sql.substr(1);
      const auto statement = sql::parse(text);
      const auto& ins = std::get<sql::Insert>(statement);
      std::vector<sql::Literal> values;
      sql::parseInsertValues(text, ins.valuesOffset, ins.columns.size(), values);
      db.insert(std::string_view(text).substr(0, ins.valuesOffset), values);
    } else {
      db.execute(sql);
    }
  } catch (const EngineError& e) {
    return static_cast<int>(e.number());
  }
  return 0;
}

// Rows with repeated, NULL and descending keys; every 37th row is rejected
// (a text longer than its column, or a value of the wrong type), and rows go
// in through both paths.
std::vector<std::string> rows(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const bool typed = i % 2 == 1;
    std::string name = i % 41 == 0 ? "NULL" : "'N\xC3\xA4me " + std::to_string(i * 7919 % 613) + "'";
    if (i % 37 == 5) name = "'" + std::string(50, 'x') + "'";  // longer than TEXT(40)
    const std::string born =
        i % 53 == 0 ? "NULL" : i % 37 == 11 ? "'no date'" : "#1/" + std::to_string(i % 28 + 1) + "/2001#";
    // id repeats once (row 300 takes row 299's number): the unique key breaks.
    const int id = i == 300 ? 299 : i;
    // Yes/No from words, numbers and NULL; numbers of every width, a REAL
    // the float does not hold exactly, values that storing rounds (a
    // CURRENCY past four decimals, a SHORT given a half), and NULLs among them.
    const std::string ok = i % 11 == 0 ? "NULL" : i % 5 == 0 ? std::to_string(i % 4 - 2)
                           : i % 3 ? "TRUE" : "FALSE";
    const std::string nums = ", " + std::to_string(i * 37 % 60000 - 30000) +
                             (i % 9 == 0 ? ".5" : "") + ", " +
                             (i % 43 == 0 ? "NULL" : std::to_string(i) + ".1428571428571") +
                             ", " + std::to_string(-i * 0.0015) + ", " + std::to_string(i % 256);
    out.push_back(std::string(typed ? "!" : "") +
                  "INSERT INTO p (id, name, born, ok, amt, sm, fl, db, by) VALUES (" +
                  std::to_string(id) + ", " + name + ", " + born + ", " + ok + ", " +
                  std::to_string(i % 400 - 200) + (i % 7 == 0 ? ".250049" : ".25") + nums + ")");
  }
  return out;
}

struct Outcome {
  std::vector<int> errors;  // of every statement, in order
  std::vector<bool> taken;  // what expectIndex answered
  std::string bytes;
};

struct Script {
  std::vector<std::string> indexes;  // announced, then executed after the rows
  std::vector<std::string> between;  // executed after the rows, before the indexes
  bool rollbackFirst = false;        // a first transaction fills the table and is rolled back
};

Outcome convert(const std::string& path, Version version, const Script& script, bool announce,
                size_t sortMemory, int rowCount) {
  Outcome out;
  Database::create(path, version, "")->close();
  OpenOptions options;
  options.sortMemory = sortMemory;
  auto db = openDatabase(path, options);
  const auto fill = [&] {
    for (const std::string& sql : rows(rowCount)) out.errors.push_back(run(*db, sql));
  };
  if (script.rollbackFirst) {
    db->begin();
    out.errors.push_back(run(*db, "CREATE TABLE p (id LONG, name TEXT(40), born DATETIME, ok BIT, "
                                  "amt CURRENCY, note MEMO, sm SHORT, fl REAL, db DOUBLE, by BYTE)"));
    if (announce)
      for (const std::string& sql : script.indexes) db->expectIndex(sql);
    fill();
    db->rollback();
  }
  db->begin();
  out.errors.push_back(run(*db, "CREATE TABLE p (id LONG, name TEXT(40), born DATETIME, ok BIT, "
                                "amt CURRENCY, note MEMO, sm SHORT, fl REAL, db DOUBLE, by BYTE)"));
  if (announce)
    for (const std::string& sql : script.indexes) out.taken.push_back(db->expectIndex(sql));
  fill();
  for (const std::string& sql : script.between) out.errors.push_back(run(*db, sql));
  for (const std::string& sql : script.indexes) {
    const int error = run(*db, sql);
    out.errors.push_back(error);
    // As the conversion does: a unique key the rows break becomes an ordinary index.
    if (error == static_cast<int>(ErrorNumber::DuplicateKey) && sql.starts_with("CREATE UNIQUE")) {
      std::string plain = "CREATE INDEX" + sql.substr(sizeof("CREATE UNIQUE INDEX") - 1);
      if (const size_t with = plain.find(" WITH PRIMARY"); with != std::string::npos)
        plain.erase(with);
      out.errors.push_back(run(*db, plain));
    }
  }
  db->commit();
  db->close();
  out.bytes = fileBytes(path);
  return out;
}

class GatheredKeys : public ::testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    // Both files are stamped with the same creation time.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }

  void expectSameFile(const Script& script, size_t sortMemory, int rowCount = 3000) {
    testsupport::TempDir dir;
    const std::string read = (dir / "read.mdb").string(), gathered = (dir / "gathered.mdb").string();
    const Outcome a = convert(read, GetParam(), script, false, sortMemory, rowCount);
    const Outcome b = convert(gathered, GetParam(), script, true, sortMemory, rowCount);
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_TRUE(a.bytes == b.bytes) << "the files differ";
    DatabaseReader r(gathered);
    for (const auto& t : r.tables()) {
      if (t.name == "p") {
        EXPECT_EQ(r.checkIndexes(t.id), std::vector<std::string>{});
      }
    }
    last = b;
  }
  Outcome last;
};

const Script kIndexes{{
    "CREATE UNIQUE INDEX pk ON p (id) WITH PRIMARY",           // breaks at row 300
    "CREATE INDEX byName ON p (name, born DESC)",              // NULLs and repeats
    "CREATE UNIQUE INDEX byBorn ON p (born, id) WITH IGNORE NULL",
    "CREATE INDEX bornOnly ON p (born DESC) WITH IGNORE NULL",  // rows without one left out
    "CREATE INDEX needsName ON p (name) WITH DISALLOW NULL",   // a NULL name: refused
    "CREATE INDEX byFlag ON p (ok, amt DESC)",
    "CREATE INDEX byNote ON p (note)",                         // a Memo: refused up front
    "CREATE INDEX again ON p (name, born DESC)",               // the same key as byName
    "CREATE INDEX byNumbers ON p (sm DESC, fl, by)",
    "CREATE INDEX byDouble ON p (db, ok DESC)",
}, {}, false};

TEST_P(GatheredKeys, SameFileAndErrorsInMemoryAndInRuns) {
  for (const size_t sortMemory : {size_t{0}, size_t{4096}}) {
    SCOPED_TRACE(sortMemory);
    expectSameFile(kIndexes, sortMemory);
    EXPECT_EQ(last.taken,
              (std::vector<bool>{true, true, true, true, true, true, false, true, true, true}));
    const auto count = [&](ErrorNumber n) {
      return std::count(last.errors.begin(), last.errors.end(), static_cast<int>(n));
    };
    EXPECT_EQ(count(ErrorNumber::DuplicateKey), 1) << "the primary key breaks once";
    EXPECT_EQ(count(ErrorNumber::NullInIndex), 1);
    EXPECT_GT(std::count_if(last.errors.begin(), last.errors.end(), [](int e) { return e != 0; }), 100)
        << "rows are rejected on the way";
  }
}

// Rows enough that the gathered entries of every index fill their sorters'
// halves and go to runs, sorted on the sorters' own threads, while the
// entries read back from the rows go to many small runs sorted on the
// caller's thread.
TEST_P(GatheredKeys, SameFileWhenTheEntriesGoToRuns) {
  expectSameFile(kIndexes, 4096, 24000);
  EXPECT_EQ(last.taken,
            (std::vector<bool>{true, true, true, true, true, true, false, true, true, true}));
}

TEST_P(GatheredKeys, AChangeOrARollbackInBetweenFallsBackToTheRows) {
  Script changed = kIndexes;
  // Another table's schema changes after the rows: the entries are let go.
  changed.between = {"CREATE TABLE q (a LONG)", "INSERT INTO p (id) VALUES (5000)"};
  expectSameFile(changed, 4096);
  Script rolledBack = kIndexes;
  rolledBack.rollbackFirst = true;
  expectSameFile(rolledBack, 4096);
  Script moreRows = kIndexes;
  // Rows added after the announcement by other statements are gathered too.
  moreRows.between = {"INSERT INTO p (id, name) VALUES (6000, 'late')",
                      "!INSERT INTO p (id, name) VALUES (6001, 'later')"};
  expectSameFile(moreRows, 0);
}

TEST(GatheredKeysRefused, OnlyCreateIndexInATransactionOnAnEmptyTable) {
  testsupport::TempDir dir;
  auto db = Database::create((dir / "t.mdb").string(), Version::V4_0, "");
  db->execute("CREATE TABLE p (id LONG, note MEMO)");
  EXPECT_FALSE(db->expectIndex("CREATE INDEX a ON p (id)")) << "outside a transaction";
  db->begin();
  EXPECT_FALSE(db->expectIndex("INSERT INTO p (id) VALUES (1)"));
  EXPECT_FALSE(db->expectIndex("CREATE INDEX a ON nosuch (id)"));
  EXPECT_FALSE(db->expectIndex("CREATE INDEX a ON p (missing)"));
  EXPECT_FALSE(db->expectIndex("CREATE INDEX a ON p (note)"));
  EXPECT_FALSE(db->expectIndex("CREATE INDEX a ON"));
  EXPECT_TRUE(db->expectIndex("CREATE INDEX a ON p (id)"));
  db->execute("INSERT INTO p (id) VALUES (1)");
  EXPECT_FALSE(db->expectIndex("CREATE INDEX b ON p (id DESC)")) << "the table holds a row";
  db->commit();
}

INSTANTIATE_TEST_SUITE_P(Formats, GatheredKeys,
                         ::testing::Values(Version::V3_0, Version::V4_0, Version::V12_0));

}  // namespace
}  // namespace jet
