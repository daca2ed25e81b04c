// Changes to tables Access made: rows added to indexed user tables keep every
// index and counter exact, and what the engine cannot do safely (a duplicate key, a
// column kind it cannot write, a relationship it does not check, a table another
// one refers to, a text key its sort order cannot make) fails before anything is
// written, leaving the file byte-identical. Old and new rows are read back through
// mdbtools and mdb-reader as well as our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/file.h"
#include "jet/format.h"
#include "jet/header.h"
#include "jet/index.h"
#include "jet/inspect.h"
#include "jet/pager.h"
#include "jet/sort_order.h"
#include "jet/table.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"
#include "tests/support/commands.h"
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

using testsupport::haveMdbReader;
using testsupport::haveMdbTools;
using testsupport::mdbReaderRows;
using testsupport::runCommand;

// The table's rows as mdbtools exports them, sorted (page order is not row order).
std::vector<std::string> exportedRows(const std::string& path, const std::string& table) {
  std::istringstream in(
      runCommand("mdb-export -H -b hex -D '%F %T' '" + path + "' '" + table + "'"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every table's rows as mdb-reader reads them (a JSON array each), sorted, by table.
std::map<std::string, std::vector<std::string>> readerTables(const std::string& path,
                                                             const std::string& only = {}) {
  std::istringstream in(mdbReaderRows(path, only));
  std::map<std::string, std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  for (auto& [name, rows] : out) std::sort(rows.begin(), rows.end());
  return out;
}

// One table's rows as mdb-reader reads them, sorted.
std::vector<std::string> readerRows(const std::string& path, const std::string& table) {
  return readerTables(path, table)[table];
}

// Reports the lines of `expected` missing from `actual` and the ones it has in excess
// (both sorted; equal lines count).
void expectSameLines(std::vector<std::string> expected, const std::vector<std::string>& actual,
                     const std::string& reader) {
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const auto& line : missing) ADD_FAILURE() << reader << ": missing row " << line;
  for (const auto& line : extra) ADD_FAILURE() << reader << ": unexpected row " << line;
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

struct TypedInsert {
  const char* fixture;
  const char* table;
  std::vector<std::string> rows;    // INSERT statements that must succeed
  std::vector<std::string> reader;  // the new rows as mdb-reader reads them
  uint32_t autoNumber;              // the last AutoNumber value stored afterwards
  const char* duplicate;            // violates a unique index, or nullptr
};

// Keys of every fixed type, ascending and descending (Jet 3: dates, booleans, bytes,
// integers, longs, singles, doubles, currency, a two-column key mixing directions) and
// AutoNumber counters in Jet 3, Jet 4 and ACE files: every index agrees with the rows,
// both independent readers read the old rows and the new ones, the stored row count and
// counter are exact. A counter follows the largest value given explicitly, and a refused
// duplicate leaves the file (and so the counter) as it was.
TEST(AccessMadeTables, InsertsIntoTypedKeysAndCountersKeepIndexesAndCountersExact) {
  SKIP_WITHOUT_SHARED();
  const std::string codes = "V1997/testIndexCodesV1997.mdb";
  auto typed = [&](const char* table, std::vector<std::string> values,
                   std::vector<std::string> reader) {
    TypedInsert c{codes.c_str(), table, {}, std::move(reader), 0, nullptr};
    for (size_t i = 0; i < values.size(); ++i)
      c.rows.push_back("INSERT INTO [" + std::string(table) + "] VALUES ('new" + std::to_string(i) +
                       "', " + values[i] + ")");
    return c;
  };
  const std::vector<std::string> dates = {"#1999-12-31 23:59:59#", "#1800-01-01#", "NULL",
                                          "#1899-12-30#", "#2003-12-19 08:18:03#"};
  const std::vector<std::string> dateRows = {
      "[\"new0\",\"1999-12-31T23:59:59.000Z\"]", "[\"new1\",\"1800-01-01T00:00:00.000Z\"]",
      "[\"new2\",null]", "[\"new3\",\"1899-12-30T00:00:00.000Z\"]",
      "[\"new4\",\"2003-12-19T08:18:03.000Z\"]"};
  std::vector<TypedInsert> cases = {
      typed("Table6", dates, dateRows),
      typed("Table6_desc", dates, dateRows),
      typed("Table10", {"TRUE", "FALSE"}, {"[\"new0\",true]", "[\"new1\",false]"}),
      typed("Table10_desc", {"TRUE", "FALSE"}, {"[\"new0\",true]", "[\"new1\",false]"}),
      typed("Table9", {"255", "0"}, {"[\"new0\",255]", "[\"new1\",0]"}),
      typed("Table9_desc", {"255", "0"}, {"[\"new0\",255]", "[\"new1\",0]"}),
      typed("Table3_desc", {"-32768", "32767"}, {"[\"new0\",-32768]", "[\"new1\",32767]"}),
      typed("Table2_desc", {"-2147483648", "2147483647", "NULL"},
            {"[\"new0\",-2147483648]", "[\"new1\",2147483647]", "[\"new2\",null]"}),
      typed("Table5", {"-0.25", "1E30"}, {"[\"new0\",-0.25]", "[\"new1\",1.0000000150474662e+30]"}),
      typed("Table4_desc", {"-1.5E300", "0", "2.5"},
            {"[\"new0\",-1.5e+300]", "[\"new1\",0]", "[\"new2\",2.5]"}),
      typed("Table8_desc", {"-922337203685477.5808", "0.0001"},
            {"[\"new0\",\"-922337203685477.5808\"]", "[\"new1\",\"0.0001\"]"}),
      typed("Table12_asc_desc", {"'abc', -7", "NULL, 7"},
            {"[\"new0\",\"abc\",-7]", "[\"new1\",null,7]"}),
      typed("Table12_desc_asc", {"'abc', -7", "'abc', 8"},
            {"[\"new0\",\"abc\",-7]", "[\"new1\",\"abc\",8]"}),
      // 52 rows numbered 1 to 52.
      {codes.c_str(),
       "Table11",
       {"INSERT INTO [Table11] (data) VALUES ('next')",
        "INSERT INTO [Table11] VALUES (100, 'explicit')",
        "INSERT INTO [Table11] VALUES (60, 'below the counter')",
        "INSERT INTO [Table11] (data) VALUES ('after')"},
       {"[53,\"next\"]", "[100,\"explicit\"]", "[60,\"below the counter\"]", "[101,\"after\"]"},
       101,
       "INSERT INTO [Table11] VALUES (7, 'taken')"},
      // Jet 3 and ACE tables with a counter and no rows yet.
      {"V1997/testV1997.mdb",
       "Table3",
       {"INSERT INTO [Table3] (b) VALUES ('first')", "INSERT INTO [Table3] (b) VALUES ('second')"},
       {"[1,\"first\"]", "[2,\"second\"]"},
       2,
       "INSERT INTO [Table3] VALUES (1, 'again')"},
      {"V2007/testV2007.accdb",
       "Table3",
       {"INSERT INTO [Table3] (b) VALUES ('first')", "INSERT INTO [Table3] VALUES (10, 'ten')",
        "INSERT INTO [Table3] (b) VALUES ('eleven')"},
       {"[1,\"first\"]", "[10,\"ten\"]", "[11,\"eleven\"]"},
       11,
       "INSERT INTO [Table3] VALUES (10, 'again')"},
      // Jet 4, counter 8 over 8 rows: a negative value given explicitly leaves it alone.
      {"V2003/testUnicodeCompV2003.mdb",
       "Table",
       {"INSERT INTO [Table] (Unicode) VALUES ('zz')",
        "INSERT INTO [Table] VALUES (-4, 'negative')",
        "INSERT INTO [Table] (Unicode) VALUES ('\xc3\xa4\xc3\xa4')"},
       {"[9,\"zz\"]", "[-4,\"negative\"]", "[10,\"\xc3\xa4\xc3\xa4\"]"},
       10,
       "INSERT INTO [Table] VALUES (9, 'taken')"},
      {"V2007/oldDatesV2007.accdb",
       "Table1",
       {"INSERT INTO [Table1] (DateField) VALUES (#1582-10-14#)",
        "INSERT INTO [Table1] VALUES (50, #2000-01-01#)",
        "INSERT INTO [Table1] (DateField) VALUES (NULL)"},
       {"[5,\"1582-10-14T00:00:00.000Z\"]", "[50,\"2000-01-01T00:00:00.000Z\"]", "[51,null]"},
       51,
       "INSERT INTO [Table1] VALUES (50, #2000-01-02#)"},
      // Counter 5 over 4 rows (one was deleted). A column was deleted from the design
      // too: the memo column's variable slot follows an unused one.
      {"engine-made/spanish-collation-bd1.mdb",
       "sucursal",
       {"INSERT INTO [sucursal] (NOMBRE) VALUES ('nuevo')",
        "INSERT INTO [sucursal] VALUES (NULL, 'A\xc3\xb1o')"},
       {"[6,\"nuevo\"]", "[7,\"A\xc3\xb1o\"]"},
       7,
       "INSERT INTO [sucursal] VALUES (6, 'again')"},
      // ACE 16: a BigInt key beside the counter.
      {"V2016/bigint.accdb",
       "Table",
       {"INSERT INTO [Table] (Numeric) VALUES (-9223372036854775808)",
        "INSERT INTO [Table] (Numeric) VALUES (9223372036854775807)",
        "INSERT INTO [Table] (Numeric) VALUES (NULL)"},
       {"[2,\"-9223372036854775808\"]", "[3,\"9223372036854775807\"]", "[4,null]"},
       4,
       "INSERT INTO [Table] VALUES (1, 5)"},
  };
  const bool mdb = haveMdbTools();
  const bool reader = haveMdbReader();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.table);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, c.fixture);
    std::vector<std::string> exportedBefore, readBefore;
    if (mdb) exportedBefore = exportedRows(path, c.table);
    if (reader) readBefore = readerRows(path, c.table);
    {
      auto db = Database::open(path);
      for (const auto& sql : c.rows) db->execute(sql);
    }
    expectSoundIndexes(path);
    uint32_t rowCount = 0, autoNumber = 0;
    {
      DatabaseReader ours(path);
      for (const auto& t : ours.tables())
        if (t.name == c.table) {
          ours.rows(t.id, [&](std::vector<Value>&) { ++rowCount; });
          EXPECT_EQ(ours.definition(t.id).rowCount, rowCount);
          autoNumber = ours.definition(t.id).autoNumber;
        }
    }
    if (c.autoNumber != 0) {
      EXPECT_EQ(autoNumber, c.autoNumber);
    }
    if (reader) {
      std::vector<std::string> expected = readBefore;
      expected.insert(expected.end(), c.reader.begin(), c.reader.end());
      expectSameLines(expected, readerRows(path, c.table), "mdb-reader");
    }
    if (mdb) {
      const std::vector<std::string> after = exportedRows(path, c.table);
      EXPECT_EQ(after.size(), exportedBefore.size() + c.rows.size());
      std::vector<std::string> kept;
      std::set_intersection(exportedBefore.begin(), exportedBefore.end(), after.begin(),
                            after.end(), std::back_inserter(kept));
      EXPECT_EQ(kept, exportedBefore) << "mdbtools no longer reads an old row";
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
       ErrorNumber::RelatedRecordRequired},
      {"V2000/indexTestV2000.mdb", "INSERT INTO [Table1] VALUES (100, 1, 14, 'x', 0)",
       ErrorNumber::RelatedRecordRequired},
      // Tables a relationship names cannot be dropped, on either side.
      {"V2000/indexTestV2000.mdb", "DROP TABLE [Table2]", ErrorNumber::CannotDeleteRelated},
      {"V2000/indexTestV2000.mdb", "DROP TABLE [table1]", ErrorNumber::CannotDeleteRelated},
      // A collation without published key tables keys ASCII only.
      {"engine-made/spanish-collation-bd1.mdb", "CREATE TABLE [a\xc3\xb1o] ([a] INTEGER)",
       ErrorNumber::NameNotValid},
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

// Damaged catalog definitions through which a written catalog row would read
// back without its name, so that the new table would vanish at the next open:
// the CREATE TABLE is refused, the file keeps every byte, and the existing
// table still reads. Page 2 is MSysObjects' definition.
TEST(AccessMadeTables, RowsAreNotAddedThroughAClashingRowLayout) {
  SKIP_WITHOUT_SHARED();
  struct Damage {
    const char* what;
    size_t at;          // byte of page 2
    uint8_t was, now;
  };
  const std::vector<Damage> cases = {
      // RmtInfoLong's variable slot (6) made Name's (0).
      {"two columns in one variable slot", 0x116, 6, 0},
      // The maximum column count (17) made 273: a Jet 3 row counts its
      // columns in one byte.
      {"more columns than a Jet 3 row can count", 22, 0, 1},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, "V1997/overflowTestV1997.mdb");
    {
      std::string bytes = fileBytes(path);
      ASSERT_EQ(static_cast<uint8_t>(bytes[2 * 2048 + d.at]), d.was);
      bytes[2 * 2048 + d.at] = static_cast<char>(d.now);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    const std::string before = fileBytes(path);
    {
      auto db = Database::open(path);
      EXPECT_EQ(failureOf(*db, "CREATE TABLE [t] ([a] INTEGER)"),
                ErrorNumber::CannotOpenDatabase);
      EXPECT_EQ(db->tableNames(), std::vector<std::string>{"Table1"});
    }
    EXPECT_TRUE(fileBytes(path) == before) << "the refused statement changed the file";
    DatabaseReader reader(path);
    EXPECT_EQ(reader.rowsOf("Table1").size(), 7u);
  }
}

// Files the engine must not change: a format version beyond the known ones, a database
// password, encrypted pages. Each is refused at open and the file keeps every byte.
// The header bytes are flipped in place: the masked region is XOR-masked, so flipping a
// stored byte flips the value it holds.
TEST(AccessMadeTables, NewerProtectedOrEncryptedFilesAreRefusedAtOpen) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* fixture;
    size_t offset;
    uint8_t flip;
    ErrorNumber error;
  };
  constexpr size_t kVersion = 0x14;
  constexpr size_t kPassword = 0x42;
  constexpr size_t kDatabaseKey = 0x3E;
  const std::vector<Case> cases = {
      {"V2016/empty2016.accdb", kVersion, 0x70, ErrorNumber::UnrecognizedFormat},
      {"V1997/testV1997.mdb", kPassword + 3, 0x21, ErrorNumber::CannotOpenDatabase},
      {"V2000/empty.mdb", kPassword, 0x21, ErrorNumber::CannotOpenDatabase},
      {"V2010/binIdxTestV2010.accdb", kPassword + 39, 0x21, ErrorNumber::CannotOpenDatabase},
      {"V2003/testUnicodeCompV2003.mdb", kDatabaseKey, 0x5A, ErrorNumber::CannotOpenDatabase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, c.fixture);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(c.offset));
      const char old = static_cast<char>(f.get());
      f.seekp(static_cast<std::streamoff>(c.offset));
      f.put(static_cast<char>(old ^ static_cast<char>(c.flip)));
    }
    const std::string bytes = fileBytes(path);
    try {
      Database::open(path);
      ADD_FAILURE() << "the file was opened for writing";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), c.error);
    }
    EXPECT_TRUE(fileBytes(path) == bytes);
  }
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

// The catalog of a file, below the Database handle (for changes the SQL cannot make).
struct CatalogOf {
  explicit CatalogOf(const std::string& path) {
    HeaderInfo header;
    {
      DatabaseReader reader(path);
      header = reader.header();
      f = &reader.format();
    }
    pager = std::make_unique<Pager>(std::make_unique<File>(path, File::Mode::OpenExisting),
                                    f->pageSize, f->maxPages());
    global = std::make_unique<GlobalMap>(*pager, *f);
    CatalogLocale locale;
    locale.codePage = header.codePage;
    locale.collation = header.collation;
    locale.collationVersion = header.collationVersion;
    locale.order = sortOrderFor(f->kind, header.collation, header.collationVersion);
    catalog = std::make_unique<Catalog>(*pager, *f, *global, locale);
  }
  const Format* f = nullptr;
  std::unique_ptr<Pager> pager;
  std::unique_ptr<GlobalMap> global;
  std::unique_ptr<Catalog> catalog;
};

// Moves a system table to another page, as files whose system tables lie elsewhere
// have them: the definition is copied to a free page, the pages the table owns name
// it as their owner, its catalog row gets the new page as its id, and the old page is
// cleared and freed. Returns the new page.
uint32_t moveSystemTable(const std::string& path, const std::string& name) {
  CatalogOf open(path);
  Pager& pager = *open.pager;
  GlobalMap& global = *open.global;
  Catalog& catalog = *open.catalog;
  const Format* f = open.f;
  std::optional<TableEntry> entry;
  for (const auto& t : catalog.allTables())
    if (t.name == name) entry = t;
  if (!entry || tableDefPages(pager, *f, entry->id).size() != 1) {
    ADD_FAILURE() << name << " not found or not on one page";
    return 0;
  }
  const uint32_t from = entry->id;
  const TableDef def = catalog.table(from).def();
  constexpr size_t kOwnerOffset = 4;  // data and index pages: the TDEF page that owns them
  pager.beginStatement();
  const uint32_t to = global.allocate();
  const std::vector<uint8_t> bytes(pager.read(from).begin(), pager.read(from).end());
  std::copy(bytes.begin(), bytes.end(), pager.modify(to).begin());
  std::vector<uint32_t> owned = UsageMap(pager, *f, def.ownedMap, &global).pages();
  for (const auto& ri : def.realIndexes) {
    auto pages = UsageMap(pager, *f, ri.mapPointer, &global).pages();
    owned.insert(owned.end(), pages.begin(), pages.end());
  }
  for (uint32_t page : owned) {
    auto p = pager.modify(page);
    for (size_t i = 0; i < 4; ++i) p[kOwnerOffset + i] = static_cast<uint8_t>(to >> (8 * i));
  }
  Table& objects = catalog.table(2);
  std::vector<Value> row;
  objects.scan([&](RowId id, std::vector<Value>& v) {
    if (id.page == entry->row.page && id.row == entry->row.row) row = v;
  });
  objects.remove(entry->row);
  row[0] = Value::ofInt(static_cast<int32_t>(to));
  objects.insert(std::move(row));
  auto old = pager.modify(from);
  std::fill(old.begin(), old.end(), uint8_t{0});
  global.release(from);
  pager.endStatement();
  pager.commit();
  return to;
}

// The catalog names the pages of MSysACEs and MSysRelationships: with both moved away
// from where Access puts them, relationships still block a drop and an insert, a new
// table still gets its access rows and loses them when it is dropped.
TEST(AccessMadeTables, SystemTablesAreFoundThroughTheCatalog) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2000/indexTestV2000.mdb");
  const uint32_t aces = moveSystemTable(path, "MSysACEs");
  const uint32_t relationships = moveSystemTable(path, "MSysRelationships");
  ASSERT_NE(aces, 0u);
  ASSERT_NE(relationships, 0u);
  ASSERT_NE(aces, 3u);
  ASSERT_NE(relationships, 5u);
  expectSoundIndexes(path);
  auto aceRowsOf = [&](const std::string& table) {
    DatabaseReader reader(path);
    uint32_t id = 0;
    for (const auto& t : reader.tables())
      if (t.name == table) id = t.id;
    size_t n = 0;
    reader.rows(aces, [&](std::vector<Value>& v) {
      if (id != 0 && static_cast<uint32_t>(v[0].i) == id) ++n;
    });
    return std::make_pair(id, n);
  };
  const std::string bytes = fileBytes(path);
  {
    auto db = Database::open(path);
    EXPECT_EQ(failureOf(*db, "DROP TABLE [Table2]"), ErrorNumber::CannotDeleteRelated);
    EXPECT_EQ(failureOf(*db, "DROP TABLE [Table3]"), ErrorNumber::CannotDeleteRelated);
    EXPECT_EQ(failureOf(*db, "INSERT INTO [Table1] VALUES (100, 77, 77, 'x', 0)"),
              ErrorNumber::RelatedRecordRequired);
  }
  EXPECT_TRUE(fileBytes(path) == bytes) << "a refused statement changed the file";
  Database::open(path)->execute("CREATE TABLE [fresh] ([a] LONG)");
  const auto [fresh, grants] = aceRowsOf("fresh");
  ASSERT_NE(fresh, 0u);
  EXPECT_GT(grants, 0u) << "the new table got no access rows";
  Database::open(path)->execute("DROP TABLE [fresh]");
  size_t left = 0;
  {
    DatabaseReader reader(path);
    reader.rows(aces,
                [&, id = fresh](std::vector<Value>& v) { left += static_cast<uint32_t>(v[0].i) == id; });
  }
  EXPECT_EQ(left, 0u) << "the dropped table's access rows stayed";
  expectSoundIndexes(path);
  if (haveMdbTools()) {
    EXPECT_EQ(runCommand("mdb-tables -1 '" + path + "'"), "Table1\nTable2\nTable3\n");
  }
}

// Table13's data column is a replication ID with an index: a row that leaves it out gets
// a new random (version 4) GUID, one that gives it keeps its own, and the index holds
// both.
TEST(AccessMadeTables, ReplicationIdsLeftOutAreGenerated) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V1997/testIndexCodesV1997.mdb");
  {
    auto db = Database::open(path);
    db->execute("INSERT INTO [Table13] ([name]) VALUES ('generated one')");
    db->execute("INSERT INTO [Table13] ([name]) VALUES ('generated two')");
    db->execute(
        "INSERT INTO [Table13] ([name], [data]) VALUES ('given', "
        "'{11111111-2222-3333-4444-555555555555}')");
    db->close();
  }
  expectSoundIndexes(path);
  std::vector<std::vector<uint8_t>> generated;
  DatabaseReader reader(path);
  for (const auto& t : reader.tables()) {
    if (t.name != "Table13") continue;
    reader.rows(t.id, [&](std::vector<Value>& v) {
      if (v[0].text.rfind("generated", 0) == 0) generated.push_back(v[1].bytes);
      if (v[0].text == "given") {
        EXPECT_EQ(v[1].bytes,
                  (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,
                                        0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
      }
    });
  }
  ASSERT_EQ(generated.size(), 2u);
  EXPECT_NE(generated[0], generated[1]);
  for (const auto& g : generated) {
    ASSERT_EQ(g.size(), 16u);
    EXPECT_EQ(g[7] >> 4, 4) << "not a version 4 GUID";
    EXPECT_EQ(g[8] >> 6, 2) << "not the RFC 4122 variant";
  }
}

// Through SQL: rows whose keys find their rows are written and read back by every
// reader; a row that names a missing one is refused and leaves the file as it was.
TEST(AccessMadeTables, RowsThatFindTheirRelatedRowsAreWritten) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2000/indexTestV2000.mdb");
  const std::string bytes = fileBytes(path);
  {
    auto db = Database::open(path);
    const std::string head = "INSERT INTO [Table1] ([id], [otherfk1], [otherfk2], [data]) VALUES (";
    EXPECT_EQ(failureOf(*db, head + "100, 2, 9, 'no such Table3 row')"),
              ErrorNumber::RelatedRecordRequired);
    db->close();
  }
  EXPECT_TRUE(fileBytes(path) == bytes) << "a refused row changed the file";
  {
    auto db = Database::open(path);
    const std::string head = "INSERT INTO [Table1] ([id], [otherfk1], [otherfk2], [data]) VALUES (";
    db->execute(head + "100, 2, 13, 'both found')");
    db->execute(head + "101, NULL, 12, 'one key null')");
    EXPECT_EQ(failureOf(*db, head + "102, 3, 12, 'no such Table2 row')"),
              ErrorNumber::RelatedRecordRequired);
    db->execute(head + "103, 0, NULL, 'other key null')");
    db->close();
  }
  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  const std::string exported =
      runCommand("mdb-export " + testsupport::shellQuote(path) + " Table1");
  EXPECT_NE(exported.find("100,2,13,\"both found\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("101,,12,\"one key null\""), std::string::npos) << exported;
  EXPECT_EQ(exported.find("no such"), std::string::npos) << exported;
  EXPECT_NE(exported.find("103,0,,\"other key null\""), std::string::npos) << exported;
  if (!testsupport::haveMdbReader()) GTEST_SKIP() << "mdb-reader not installed";
  const std::string rows = testsupport::mdbReaderRows(path, "Table1");
  EXPECT_NE(rows.find("[100,2,13,\"both found\",null]"), std::string::npos) << rows;
  EXPECT_NE(rows.find("[103,0,null,\"other key null\",null]"), std::string::npos) << rows;
}

// Table1's otherfk1 and otherfk2 refer to the ids of Table2 (0, 1, 2) and Table3 (10 to
// 13) through enforced relationships: a row is accepted when both rows exist or a key is
// NULL, else the engine's error names the table that lacks the row.
TEST(AccessMadeTables, ReferencingKeysMustFindTheirRow) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2000/indexTestV2000.mdb");
  const std::string bytes = fileBytes(path);
  CatalogOf open(path);
  Catalog& catalog = *open.catalog;
  const std::optional<TableEntry> table1 = catalog.findUserTable("table1");
  ASSERT_TRUE(table1);
  const TableDef& def = catalog.table(table1->id).def();
  auto row = [&](std::optional<int32_t> fk1, std::optional<int32_t> fk2) {
    std::vector<Value> v(def.maxColumns);
    auto set = [&](const char* column, std::optional<int32_t> x) {
      const ColumnInfo* c = def.find(column);
      if (c && x) v.at(c->number) = Value::ofInt(*x);
    };
    set("id", 100);
    set("otherfk1", fk1);
    set("otherfk2", fk2);
    return v;
  };
  struct Case {
    std::optional<int32_t> fk1, fk2;
    const char* missing;  // the table named by the error, or nullptr
  };
  const std::vector<Case> cases = {
      {1, 11, nullptr},
      {0, 13, nullptr},
      {2, std::nullopt, nullptr},
      {std::nullopt, std::nullopt, nullptr},
      {77, 11, "Table2"},
      {1, 14, "Table3"},
      {-1, std::nullopt, "Table2"},
      {std::nullopt, 9, "Table3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fk1.value_or(-999) << ", " << c.fk2.value_or(-999));
    try {
      catalog.requireRelatedRows(*table1, row(c.fk1, c.fk2));
      EXPECT_EQ(c.missing, nullptr) << "accepted without its row";
    } catch (const EngineError& e) {
      ASSERT_NE(c.missing, nullptr) << e.what();
      EXPECT_EQ(e.number(), ErrorNumber::RelatedRecordRequired);
      EXPECT_EQ(e.description(),
                "You cannot add or change a record because a related record is required in "
                "table '" +
                    std::string(c.missing) + "'.");
    }
  }
  // Table2 refers to nothing.
  const std::optional<TableEntry> table2 = catalog.findUserTable("Table2");
  ASSERT_TRUE(table2);
  EXPECT_NO_THROW(catalog.requireRelatedRows(*table2, std::vector<Value>(8)));
  EXPECT_TRUE(fileBytes(path) == bytes) << "a check changed the file";
}

// Gives a table an index over one column, with an empty root page and its own usage
// map, as a design change in Access would (the engine's SQL makes no indexes).
void addIndex(const std::string& path, const std::string& table, const std::string& column,
              bool ascending = true) {
  HeaderInfo header;
  const Format* f = nullptr;
  uint32_t tdef = 0;
  {
    DatabaseReader reader(path);
    header = reader.header();
    f = &reader.format();
    for (const auto& t : reader.tables())
      if (t.name == table) tdef = t.id;
  }
  ASSERT_NE(tdef, 0u);
  Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), f->pageSize, f->maxPages());
  GlobalMap global(pager, *f);
  pager.beginStatement();
  TableDef def = parseTableDef(readTableDefBytes(pager, *f, tdef), *f, header.codePage);
  const ColumnInfo* c = def.find(column);
  ASSERT_NE(c, nullptr);
  RealIndexDef ri;
  ri.columns = {{c->number, static_cast<uint8_t>(ascending ? 0x01 : 0x00)}};
  ri.flags = f->indexFlagsAlways;
  const uint32_t mapPage = global.allocate();
  initDataPage(pager.modify(mapPage), *f, 0);
  const std::vector<uint8_t> empty = emptyUsageMapRow(*f);
  ri.mapPointer = makeRowPointer(
      mapPage, static_cast<uint8_t>(appendDataRow(pager.modify(mapPage), *f, empty)));
  IndexPageIo io(pager, *f, global, ri.mapPointer);
  ri.rootPage = IndexTree::createEmpty(io, tdef);
  LogicalIndexDef li;
  li.name = column;
  li.number = li.realIndex = static_cast<uint32_t>(def.realIndexes.size());
  def.realIndexes.push_back(ri);
  def.logicalIndexes.push_back(li);
  writeTableDefBytes(pager, *f, global, tdef, serializeTableDef(def, *f, header.codePage));
  pager.endStatement();
  pager.commit();
}

// The Spanish sort order has no published key tables: an indexed text value keys only
// when it is ASCII (where the order agrees with General Legacy). Any other value is
// refused before anything is written.
TEST(AccessMadeTables, NonAsciiIndexedTextIsRefusedInAnUnknownSortOrder) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "engine-made/spanish-collation-bd1.mdb");
  Database::open(path)->execute("CREATE TABLE [claves] ([k] TEXT(20), [n] LONG)");
  addIndex(path, "claves", "k");
  {
    auto db = Database::open(path);
    db->execute("INSERT INTO [claves] VALUES ('Comercial', 1)");
    db->execute("INSERT INTO [claves] VALUES ('comercial', 2)");
    db->execute("INSERT INTO [claves] VALUES (NULL, 3)");
  }
  expectSoundIndexes(path);
  const std::string bytes = fileBytes(path);
  for (const char* value : {"A\xc3\xb1o", "caf\xc3\xa9",
                            "\xc2\xbf"
                            "qu\xc3\xa9?"}) {
    SCOPED_TRACE(value);
    auto db = Database::open(path);
    try {
      db->execute("INSERT INTO [claves] VALUES ('" + std::string(value) + "', 4)");
      ADD_FAILURE() << "the value was written";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::NameNotValid);
      EXPECT_NE(e.description().find("sort order"), std::string::npos) << e.description();
    }
  }
  EXPECT_TRUE(fileBytes(path) == bytes) << "a refused value changed the file";
  if (haveMdbTools()) {
    EXPECT_EQ(runCommand("mdb-export -H '" + path + "' claves | LC_ALL=C sort"),
              "\"Comercial\",1\n\"comercial\",2\n,3\n");
  }
}

// Keys the Access fixtures hold only in Jet 3 files or only in columns the engine
// cannot fill (replication IDs): GUIDs, dates, booleans and binary values, ascending and
// descending, indexed in a new table of a Jet 4 and an ACE file, enough rows to split
// pages.
TEST(AccessMadeTables, GuidDateBooleanAndBinaryKeysInJet4AndAceFiles) {
  SKIP_WITHOUT_SHARED();
  for (const char* fixture : {"V2000/indexTestV2000.mdb", "V2007/testV2007.accdb"}) {
    SCOPED_TRACE(fixture);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, fixture);
    Database::open(path)->execute(
        "CREATE TABLE [keys] ([n] LONG, [g] GUID, [d] DATETIME, [b] BIT, [x] BINARY(24))");
    addIndex(path, "keys", "g");
    addIndex(path, "keys", "d", false);
    addIndex(path, "keys", "b");
    addIndex(path, "keys", "x", false);
    constexpr int kRows = 600;
    std::vector<std::string> expected;
    {
      auto db = Database::open(path);
      for (int i = 0; i < kRows; ++i) {
        // Scattered values: i * 7919 walks the residues in an order unlike i's.
        const unsigned h = static_cast<unsigned>(i) * 7919u % 1000u;
        char guid[40];
        std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", h * 4099u, i);
        const bool nullRow = i % 50 == 7;
        const std::string date = "#" + std::to_string(1900 + h % 200) + "-0" +
                                 std::to_string(1 + h % 9) + "-1" + std::to_string(h % 10) + " 0" +
                                 std::to_string(h % 10) + ":30:00#";
        const std::string binary = std::string(h % 12 + 1, static_cast<char>('a' + h % 26));
        db->execute("INSERT INTO [keys] VALUES (" + std::to_string(i) + ", " +
                    (nullRow ? "NULL" : "'" + std::string(guid) + "'") + ", " +
                    (nullRow ? "NULL" : date) + ", " + (h % 2 ? "TRUE" : "FALSE") + ", " +
                    (nullRow ? "NULL" : "'" + binary + "'") + ")");
      }
    }
    expectSoundIndexes(path);
    size_t leaves = 0;
    {
      DatabaseReader reader(path);
      for (const auto& t : reader.tables())
        if (t.name == "keys") {
          EXPECT_EQ(reader.definition(t.id).rowCount, static_cast<uint32_t>(kRows));
          reader.rows(t.id, [&](std::vector<Value>&) { ++leaves; });
        }
    }
    EXPECT_EQ(leaves, static_cast<size_t>(kRows));
    if (haveMdbReader()) {
      const std::vector<std::string> rows = readerRows(path, "keys");
      ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
      // Text into a binary column is stored as UTF-16: 'a' is 61 00.
      const std::string first =
          "[0,\"00000000-0000-4000-8000-000000000000\",\"1900-01-10T00:30:00.000Z\",false,"
          "\"6100\"]";
      EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), first)) << rows.front();
    }
  }
}

// Every page an existing user table owns (definition, rows, indexes, long values), by
// table name, with its bytes.
std::map<std::string, std::map<uint32_t, std::string>> ownedPages(const std::string& path) {
  std::vector<std::pair<std::string, TableDef>> defs;
  std::map<std::string, uint32_t> tdefs;
  const Format* f = nullptr;
  {
    DatabaseReader reader(path);
    f = &reader.format();
    for (const auto& t : reader.tables()) {
      defs.emplace_back(t.name, reader.definition(t.id));
      tdefs[t.name] = t.id;
    }
  }
  Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), f->pageSize, f->maxPages());
  GlobalMap global(pager, *f);
  std::map<std::string, std::map<uint32_t, std::string>> out;
  for (const auto& [name, def] : defs) {
    std::vector<uint32_t> pages = tableDefPages(pager, *f, tdefs[name]);
    auto add = [&](uint32_t map) {
      if (map == 0) return;
      for (uint32_t p : UsageMap(pager, *f, map, &global).pages()) pages.push_back(p);
    };
    add(def.ownedMap);
    for (const auto& ri : def.realIndexes) add(ri.mapPointer);
    for (const auto& lv : def.longValueMaps) add(lv.owned);
    for (uint32_t p : pages) {
      auto bytes = pager.read(p);
      out[name][p] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

struct FixtureChange {
  const char* fixture;
  const char* table;   // an existing indexed user table that takes rows, or nullptr
  const char* insert;  // the row for it
};

// Every fixture: a new table with a value of every kind, dropped and created again,
// then a row into an existing indexed table. The old tables read the same through
// mdbtools and every page they own keeps its bytes (those of the table that took a
// row excepted); every index agrees with its rows.
TEST(AccessMadeTables, NewTableReplacedAndExistingTablesUntouched) {
  SKIP_WITHOUT_SHARED();
  const std::vector<FixtureChange> cases = {
      {"V1997/testV1997.mdb", nullptr, nullptr},
      {"V1997/test2V1997.mdb", nullptr, nullptr},
      {"V2000/test2V2000.mdb", nullptr, nullptr},
      {"V2007/oldDatesV2007.accdb", nullptr, nullptr},
      {"V2019/extDateTestV2019.accdb", nullptr, nullptr},
      {"V1997/compIndexTestV1997.mdb", "Table1", "INSERT INTO [Table1] VALUES (7, 'a', 'b')"},
      {"V1997/overflowTestV1997.mdb", nullptr, nullptr},
      {"V1997/testIndexCodesV1997.mdb", nullptr, nullptr},
      {"V2000/indexTestV2000.mdb", "Table3", "INSERT INTO [Table3] VALUES (77, 'x')"},
      {"V2000/compIndexTestV2000.mdb", nullptr, nullptr},
      {"V2000/fixedNumericTestV2000.mdb", nullptr, nullptr},
      {"V2000/empty.mdb", nullptr, nullptr},
      {"V2003/testIndexPropertiesV2003.mdb", "TableIgnoreNulls2",
       "INSERT INTO [TableIgnoreNulls2] VALUES ('new', NULL, NULL)"},
      {"V2003/testUnicodeCompV2003.mdb", nullptr, nullptr},
      {"V2007/complexDataTestV2007.accdb", nullptr, nullptr},
      {"V2007/testV2007.accdb", nullptr, nullptr},
      {"V2010/binIdxTestV2010.accdb", "Test", "INSERT INTO [Test] VALUES (9, '\xc4\x81', NULL)"},
      {"V2010/testEmoticonsV2010.accdb", nullptr, nullptr},
      {"V2016/bigint.accdb", nullptr, nullptr},
      {"V2016/empty2016.accdb", nullptr, nullptr},
      {"V2016/longtext.accdb", nullptr, nullptr},
      {"engine-made/adox_jet4.mdb", nullptr, nullptr},
      {"engine-made/hbodbc-test.mdb", nullptr, nullptr},
      {"engine-made/rddado-test.mdb", nullptr, nullptr},
      {"engine-made/spanish-collation-bd1.mdb", "sucursal",
       "INSERT INTO [sucursal] VALUES (900, 'A\xc3\xb1o nuevo')"},
  };
  const bool mdb = haveMdbTools();
  const bool withReader = haveMdbReader();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    const std::string path = copyFixture(dir, c.fixture);
    bool jet3 = false;
    std::map<std::string, std::vector<std::string>> before;
    std::map<std::string, std::vector<std::string>> readBefore;
    if (withReader) readBefore = readerTables(path);
    {
      DatabaseReader reader(path);
      jet3 = reader.format().jet3;
      for (const auto& t : reader.tables())
        if (mdb) before[t.name] = exportedRows(path, t.name);
    }
    const auto pagesBefore = ownedPages(path);
    if (mdb) {
      // The relationships the catalog finds are the rows of MSysRelationships.
      size_t relationships = 0;
      CatalogOf(path).catalog->forEachRelationship([&](const Relationship&) { ++relationships; });
      EXPECT_EQ(std::to_string(relationships) + "\n",
                runCommand("mdb-export -H '" + path + "' MSysRelationships | wc -l"));
    }
    const std::string kinds =
        std::string(
            "CREATE TABLE [New Kinds] ([n] COUNTER, [b] BIT, [y] BYTE, [s] SHORT, [l] LONG, "
            "[c] CURRENCY, [r] REAL, [d] FLOAT, [t] DATETIME, [x] TEXT(40), [m] MEMO, "
            "[o] LONGBINARY, [v] BINARY(8), [g] GUID") +
        (jet3 ? ")" : ", [e] DECIMAL(12,3))");
    const std::string row =
        std::string(
            "INSERT INTO [New Kinds] VALUES (NULL, TRUE, 200, -300, 70000, 12.5, 1.25, 3.5, "
            "#2024-02-29 13:14:15#, 'text', 'memo text', 'ole', 'bin', "
            "'{00112233-4455-6677-8899-AABBCCDDEEFF}'") +
        (jet3 ? ")" : ", -123456789.125)");
    {
      auto db = Database::open(path);
      db->execute(kinds);
      db->execute(row);
      db->execute("DROP TABLE [new kinds]");
      db->execute(kinds);
      db->execute(row);
      db->execute(row);
      if (c.insert) db->execute(c.insert);
    }
    if (!std::string_view(c.fixture).starts_with("V2019")) expectSoundIndexes(path);
    const auto pagesAfter = ownedPages(path);
    for (const auto& [name, pages] : pagesBefore) {
      if (c.table && name == c.table) continue;
      ASSERT_TRUE(pagesAfter.count(name)) << name;
      EXPECT_TRUE(pagesAfter.at(name) == pages) << name << ": its pages changed";
    }
    if (withReader) {
      // The same reader before and after: its known misreadings (early dates with a
      // time, calculated columns) cancel out.
      auto readAfter = readerTables(path);
      for (const auto& [name, rows] : readBefore) {
        const std::vector<std::string>& after = readAfter[name];
        if (c.table && name == c.table) {
          EXPECT_EQ(after.size(), rows.size() + 1) << "mdb-reader: " << name;
          std::vector<std::string> kept;
          std::set_intersection(rows.begin(), rows.end(), after.begin(), after.end(),
                                std::back_inserter(kept));
          EXPECT_EQ(kept, rows) << "mdb-reader: " << name;
        } else {
          EXPECT_EQ(after, rows) << "mdb-reader: " << name;
        }
      }
      const std::vector<std::string>& added = readAfter["New Kinds"];
      ASSERT_EQ(added.size(), 2u);
      EXPECT_NE(added[0].find(",\"2024-02-29T13:14:15.000Z\",\"text\",\"memo text\","),
                std::string::npos)
          << added[0];
      EXPECT_EQ(added[0].substr(0, 3), "[1,") << added[0];
      EXPECT_EQ(added[1].substr(0, 3), "[2,") << added[1];
    }
    if (!mdb) continue;
    for (const auto& [name, rows] : before) {
      std::vector<std::string> after = exportedRows(path, name);
      if (c.table && name == c.table) {
        EXPECT_EQ(after.size(), rows.size() + 1) << name;
        std::vector<std::string> kept;
        std::set_intersection(rows.begin(), rows.end(), after.begin(), after.end(),
                              std::back_inserter(kept));
        EXPECT_EQ(kept, rows) << name;
      } else {
        EXPECT_EQ(after, rows) << name;
      }
    }
    const std::vector<std::string> added = exportedRows(path, "New Kinds");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0].find("\"text\",\"memo text\""), std::string::npos) << added[0];
    EXPECT_NE(added[0].find("13:14:15"), std::string::npos) << added[0];
  }
}

// A writer killed while it adds rows to an indexed Access table leaves, after the next
// open, the original rows plus a whole prefix of the statements, every index sound and
// the other tables' pages as they were.
TEST(AccessMadeTables, KilledWriterLeavesOriginalPlusWholeStatements) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const std::string path = copyFixture(dir, "V2003/testIndexPropertiesV2003.mdb");
  const std::string table = "TableIgnoreNulls1";
  auto rowsOf = [&] {
    std::vector<std::string> out;
    DatabaseReader reader(path);
    for (const auto& t : reader.tables())
      if (t.name == table)
        reader.rows(t.id, [&](std::vector<Value>& v) { out.push_back(v[0].text); });
    return out;
  };
  const size_t original = rowsOf().size();
  auto others = ownedPages(path);
  others.erase(table);
  size_t committed = 0;
  for (int delayMs : {100, 1400, 600}) {
    ASSERT_TRUE(testsupport::killedWhileWriting(delayMs, [&] {
      auto db = Database::open(path);
      for (size_t k = committed;; ++k)
        db->execute("INSERT INTO [" + table + "] VALUES ('k" + std::to_string(k) + "', " +
                    (k % 3 ? "'data'" : "NULL") + ")");
    })) << "the writer stopped by itself";

    Database::open(path)->close();  // rolls the interrupted batch back
    const std::vector<std::string> rows = rowsOf();
    ASSERT_GE(rows.size(), original + committed);
    const size_t added = rows.size() - original;
    std::vector<std::string> expected, actual(rows.begin(), rows.end());
    for (size_t k = 0; k < added; ++k) expected.push_back("k" + std::to_string(k));
    std::sort(actual.begin(), actual.end());
    for (const auto& key : expected)
      EXPECT_TRUE(std::binary_search(actual.begin(), actual.end(), key)) << key << " missing";
    expectSoundIndexes(path);
    auto now = ownedPages(path);
    now.erase(table);
    EXPECT_TRUE(now == others) << "pages of other tables changed after " << delayMs << " ms";
    committed = added;
  }
  EXPECT_GT(committed, 0u) << "no batch was ever committed";
}

}  // namespace
}  // namespace jet
