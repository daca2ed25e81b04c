// Changes to tables Access made: rows added to indexed user tables keep every
// index exact, and what the engine cannot do safely (a duplicate key, a column
// kind it cannot write, a relationship it does not check, a table another one
// refers to) fails before anything is written, leaving the file byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/file.h"
#include "jet/format.h"
#include "jet/inspect.h"
#include "jet/pager.h"
#include "jet/usage_map.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::string copyFixture(const testsupport::TempDir& dir, const std::string& fixture) {
  const auto path = (dir / std::filesystem::path(fixture).filename()).string();
  std::filesystem::copy_file(testsupport::sharedDir() / "fixtures/access" / fixture, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  return path;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string runCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

bool haveMdbTools() {
  return std::system("command -v mdb-export >/dev/null 2>&1") == 0;
}

// The table's rows as mdbtools exports them, sorted (page order is not row order).
std::vector<std::string> exportedRows(const std::string& path, const std::string& table) {
  std::istringstream in(
      runCommand("mdb-export -H -b hex -D '%F %T' '" + path + "' '" + table + "'"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void expectSoundIndexes(const std::string& path) {
  DatabaseReader reader(path);
  for (const auto& t : reader.tables(true))
    for (const auto& problem : reader.checkIndexes(t.id))
      ADD_FAILURE() << t.name << ": " << problem;
}

ErrorNumber failureOf(Database& db, const std::string& sql) {
  try {
    db.execute(sql);
  } catch (const EngineError& e) {
    return e.number();
  }
  return ErrorNumber{};
}

struct IndexedInsert {
  const char* fixture;
  const char* table;
  std::vector<std::string> rows;    // INSERT statements that must succeed
  std::vector<std::string> expect;  // the rows as mdb-export shows them afterwards
  const char* duplicate;            // violates a unique index; nullptr when none is unique
};

// Primary keys on numbers and text, a non-unique text index holding nulls, binary keys
// ascending and descending, a descending key in a Jet 3 file.
TEST(AccessMadeTables, InsertsKeepEveryIndexExactAndDuplicatesChangeNothing) {
  SKIP_WITHOUT_SHARED();
  const std::vector<IndexedInsert> cases = {
      {"V2000/indexTestV2000.mdb",
       "Table2",
       {"INSERT INTO [Table2] VALUES (100, 'new')", "INSERT INTO Table2 (id) VALUES (-5)"},
       {"-5,", "100,\"new\""},
       "INSERT INTO [table2] VALUES (1, 'again')"},
      {"V2003/testIndexPropertiesV2003.mdb",
       "TableIgnoreNulls1",
       {"INSERT INTO [TableIgnoreNulls1] VALUES ('zz new', 'stuff')",
        "INSERT INTO [TableIgnoreNulls1] VALUES ('a first', NULL)",
        "INSERT INTO [TableIgnoreNulls1] VALUES ('Row00', 'Stuff')"},
       {"\"Row00\",\"Stuff\"", "\"a first\",", "\"zz new\",\"stuff\""},
       "INSERT INTO [TableIgnoreNulls1] VALUES ('ROW0', 'x')"},
      {"V2010/binIdxTestV2010.accdb",
       "Test",
       // mdbtools reads binary values up to their first zero byte, so the text has none
       // in its UTF-16 form: U+0101 is the bytes 01 01.
       {"INSERT INTO [Test] VALUES (500, '\xc4\x81\xc4\x81', '\xc4\x81')",
        "INSERT INTO [Test] VALUES (501, NULL, NULL)"},
       {"500,\"01010101\",\"0101\"", "501,,"},
       nullptr},
      {"V1997/compIndexTestV1997.mdb",
       "Table1",
       {"INSERT INTO [Table1] VALUES (99999, 'zzz', 'top')",
        "INSERT INTO [Table1] VALUES (-1, 'abc', 'bottom')"},
       {"-1,\"abc\",\"bottom\"", "99999,\"zzz\",\"top\""},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, c.fixture);
    std::vector<std::string> before;
    if (haveMdbTools()) before = exportedRows(path, c.table);
    {
      auto db = Database::open(path);
      for (const auto& sql : c.rows) db->execute(sql);
    }
    expectSoundIndexes(path);
    uint32_t rowCount = 0;
    {
      DatabaseReader reader(path);
      for (const auto& t : reader.tables())
        if (t.name == c.table) {
          reader.rows(t.id, [&](std::vector<Value>&) { ++rowCount; });
          // The stored row count is what readers and the engine's statistics rely on.
          EXPECT_EQ(reader.definition(t.id).rowCount, rowCount);
        }
    }
    if (haveMdbTools()) {
      EXPECT_EQ(rowCount, before.size() + c.rows.size());
      std::vector<std::string> expected = before;
      expected.insert(expected.end(), c.expect.begin(), c.expect.end());
      std::sort(expected.begin(), expected.end());
      const std::vector<std::string> actual = exportedRows(path, c.table);
      std::vector<std::string> missing, extra;
      std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                          std::back_inserter(missing));
      std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                          std::back_inserter(extra));
      for (const auto& line : missing) ADD_FAILURE() << "missing row: " << line;
      for (const auto& line : extra) ADD_FAILURE() << "unexpected row: " << line;
    }

    if (c.duplicate) {
      const std::string bytes = fileBytes(path);
      {
        auto db = Database::open(path);
        EXPECT_EQ(failureOf(*db, c.duplicate), ErrorNumber::DuplicateKey);
      }
      EXPECT_TRUE(fileBytes(path) == bytes) << "a refused duplicate changed the file";
    }
  }
}

// Refusals: each statement fails with the engine's error and the file keeps every byte.
TEST(AccessMadeTables, RefusedChangesLeaveTheFileByteIdentical) {
  SKIP_WITHOUT_SHARED();
  struct Refusal {
    const char* fixture;
    const char* sql;
    ErrorNumber error;
  };
  const std::vector<Refusal> cases = {
      // Attachment and multi-valued columns keep their values in hidden tables.
      {"V2007/complexDataTestV2007.accdb", "INSERT INTO [Table1] ([ID]) VALUES (1000)",
       ErrorNumber::InvalidArgument},
      // Table1's foreign keys must match rows of Table2 and Table3 (enforced relationships).
      {"V2000/indexTestV2000.mdb", "INSERT INTO [Table1] VALUES (100, 77, 77, 'x', 0)",
       ErrorNumber::InvalidArgument},
      // Tables a relationship names cannot be dropped, on either side.
      {"V2000/indexTestV2000.mdb", "DROP TABLE [Table2]", ErrorNumber::CannotDeleteRelated},
      {"V2000/indexTestV2000.mdb", "DROP TABLE [table1]", ErrorNumber::CannotDeleteRelated},
      // A collation without published key tables keys ASCII only.
      {"engine-made/spanish-collation-bd1.mdb", "CREATE TABLE [a\xc3\xb1o] ([a] INTEGER)",
       ErrorNumber::NameNotValid},
      {"engine-made/spanish-collation-bd1.mdb", "INSERT INTO [sucursal] VALUES (1, 'twice')",
       ErrorNumber::DuplicateKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, c.fixture);
    const std::string bytes = fileBytes(path);
    {
      auto db = Database::open(path);
      EXPECT_EQ(failureOf(*db, c.sql), c.error);
    }
    EXPECT_TRUE(fileBytes(path) == bytes) << "the refused statement changed the file";
  }
}

// A format version byte beyond the known ones is refused at open, the file untouched.
TEST(AccessMadeTables, NewerFormatIsRefusedAtOpen) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2016/empty2016.accdb");
  constexpr size_t kVersionOffset = 0x14;
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(kVersionOffset);
    f.put(static_cast<char>(0x7F));
  }
  const std::string bytes = fileBytes(path);
  try {
    Database::open(path);
    ADD_FAILURE() << "an unknown format version was opened";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::UnrecognizedFormat);
  }
  EXPECT_TRUE(fileBytes(path) == bytes);
}

// Dropping an Access table with indexes and memo values frees its pages in the global
// map and removes it from the catalog; the other tables read as before.
TEST(AccessMadeTables, DropFreesEveryPageTheTableOwned) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2003/testIndexPropertiesV2003.mdb");
  std::vector<uint32_t> owned;
  uint32_t tdef = 0;
  TableDef def;
  {
    DatabaseReader reader(path);
    for (const auto& t : reader.tables())
      if (t.name == "TableIgnoreNulls1") tdef = t.id;
    ASSERT_NE(tdef, 0u);
    def = reader.definition(tdef);
  }
  const Format& f = formatFor(FormatKind::Jet4);
  {
    Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), f.pageSize, f.maxPages());
    GlobalMap global(pager, f);
    owned = UsageMap(pager, f, def.ownedMap, &global).pages();
    for (const auto& ri : def.realIndexes) {
      auto pages = UsageMap(pager, f, ri.mapPointer, &global).pages();
      owned.insert(owned.end(), pages.begin(), pages.end());
    }
    owned.push_back(tdef);
    ASSERT_GT(def.realIndexes.size(), 0u);
    for (uint32_t p : owned) ASSERT_FALSE(global.isFree(p)) << p;
  }
  std::vector<std::string> others;
  if (haveMdbTools()) others = exportedRows(path, "TableIgnoreNulls2");
  Database::open(path)->execute("DROP TABLE [tableignorenulls1]");
  {
    Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), f.pageSize, f.maxPages());
    GlobalMap global(pager, f);
    for (uint32_t p : owned) EXPECT_TRUE(global.isFree(p)) << "page " << p << " still in use";
  }
  {
    DatabaseReader reader(path);
    for (const auto& t : reader.tables()) EXPECT_NE(t.name, "TableIgnoreNulls1");
  }
  expectSoundIndexes(path);
  if (haveMdbTools()) {
    EXPECT_EQ(exportedRows(path, "TableIgnoreNulls2"), others);
    EXPECT_EQ(runCommand("mdb-tables -1 '" + path + "' | grep -c '^TableIgnoreNulls1$'"), "0\n");
  }
}

}  // namespace
}  // namespace jet
