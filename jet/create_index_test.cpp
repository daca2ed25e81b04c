// Indexes and keys the engine creates: CREATE INDEX over empty and filled
// tables in each format (built in one pass, in memory or in sorted runs),
// DROP INDEX, keys in CREATE TABLE and ALTER TABLE, the refusals that leave
// the file as it was, and the keys compared with those Access wrote.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "jet/database.h"
#include "jet/database_open.h"
#include "jet/inspect.h"
#include "jet/key_sort.h"
#include "tests/support/commands.h"
#include "tests/support/fixtures.h"
#include "tests/support/no_threads.h"

namespace jet {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ErrorNumber failureOf(Database& db, const std::string& sql) {
  try {
    db.execute(sql);
  } catch (const EngineError& e) {
    return e.number();
  }
  return ErrorNumber{};
}

uint32_t tableId(DatabaseReader& r, const std::string& name) {
  for (const auto& t : r.tables())
    if (t.name == name) return t.id;
  ADD_FAILURE() << "no table " << name;
  return 0;
}

// The index of that name: its real index's flags and column refs, and its logical type.
struct IndexSeen {
  bool found = false;
  uint8_t flags = 0;
  uint8_t type = 0;
  std::vector<IndexColumnRef> columns;
};
IndexSeen indexOf(DatabaseReader& r, uint32_t id, const std::string& name) {
  IndexSeen out;
  const TableDef& def = r.definition(id);
  for (const auto& li : def.logicalIndexes) {
    if (li.name != name) continue;
    out.found = true;
    out.type = li.type;
    out.flags = def.realIndexes.at(li.realIndex).flags;
    out.columns = def.realIndexes.at(li.realIndex).columns;
  }
  return out;
}

// Rows with every kind of key value: numbers, text (some NULL), dates, Yes/No,
// GUIDs (some NULL), currency.
void fill(Database& db, int from, int to) {
  db.begin();
  for (int i = from; i < to; ++i) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{%08X-1234-4321-ABCD-%012X}", i * 2654435761u, i);
    const std::string name = i % 97 == 0 ? "NULL" : "'N\xC3\xA4me " + std::to_string(i * 7919 % 1000) + "'";
    db.execute("INSERT INTO p (id, name, born, ok, g, amt) VALUES (" + std::to_string(i) + ", " +
               name + ", #1/" + std::to_string(i % 28 + 1) + "/2001#, " +
               (i % 3 ? "TRUE" : "FALSE") + ", " + (i % 50 == 0 ? "NULL" : "'" + std::string(guid) + "'") +
               ", " + std::to_string(i % 400 - 200) + ".25)");
  }
  db.commit();
}

struct FormatCase {
  Version version;
  const char* extension;
};

class IndexesInEveryFormat : public ::testing::TestWithParam<FormatCase> {};

// Single and compound, unique and primary, ascending and descending keys over
// text, numbers, dates, Yes/No and GUIDs; created before and after the rows,
// kept by later inserts, one dropped; checked against a table scan, read by
// mdbtools, and the same after a build that sorted in runs on disk.
TEST_P(IndexesInEveryFormat, IndexesBeforeAndAfterTheRows) {
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("db") + GetParam().extension)).string();
  const std::string runsPath = (dir / (std::string("runs") + GetParam().extension)).string();
  const char* const kIndexes[] = {
      "CREATE UNIQUE INDEX pk ON p (id) WITH PRIMARY",
      "CREATE INDEX byName ON p (name, born DESC)",
      "CREATE UNIQUE INDEX byGuid ON p (g) WITH IGNORE NULL",
      "CREATE INDEX byFlag ON p (ok, amt DESC)",
  };
  {
    auto db = Database::create(path, GetParam().version, "");
    db->execute(
        "CREATE TABLE p (id LONG, name TEXT(40), born DATETIME, ok BIT, g GUID, amt CURRENCY)");
    db->execute("CREATE INDEX early ON p (name DESC)");
    db->execute("CREATE INDEX gone ON p (born)");
    fill(*db, 0, 3000);
    db->close();
  }
  std::filesystem::copy_file(path, runsPath);
  {
    auto db = Database::open(path);
    for (const char* sql : kIndexes) db->execute(sql);
    db->execute("DROP INDEX gone ON p");
    db->close();
  }
  {
    // A sort budget of a few kilobytes: the keys go through dozens of runs.
    OpenOptions options;
    options.sortMemory = 4096;
    auto db = openDatabase(runsPath, options);
    for (const char* sql : kIndexes) db->execute(sql);
    db->close();
  }
  {
    DatabaseReader a(path), b(runsPath);
    const uint32_t id = tableId(a, "p");
    for (const char* name : {"pk", "byName", "byGuid", "byFlag"}) {
      SCOPED_TRACE(name);
      const auto entries = a.indexEntries(id, name);
      EXPECT_GE(entries.size(), 2940u);
      EXPECT_EQ(entries, b.indexEntries(tableId(b, "p"), name))
          << "a build in runs differs from one in memory";
    }
    EXPECT_EQ(a.indexEntries(id, "byGuid").size(), 3000u - 60u) << "NULL GUIDs are left out";
    const IndexSeen pk = indexOf(a, id, "pk");
    EXPECT_EQ(pk.type, kLogicalPrimaryKey);
    EXPECT_EQ(pk.flags & 0x0F, kIndexUnique | kIndexRequired);
    const IndexSeen byName = indexOf(a, id, "byName");
    ASSERT_EQ(byName.columns.size(), 2u);
    EXPECT_EQ(byName.columns[0].flags, kIndexColumnAscending);
    EXPECT_EQ(byName.columns[1].flags, 0) << "born DESC";
    EXPECT_EQ(indexOf(a, id, "byGuid").flags & 0x0F, kIndexUnique | kIndexIgnoresNulls);
    EXPECT_FALSE(indexOf(a, id, "gone").found);
  }
  {
    // Later rows go into every index; a duplicate or a NULL key is refused.
    auto db = Database::open(path);
    fill(*db, 3000, 3500);
    EXPECT_EQ(failureOf(*db, "INSERT INTO p (id) VALUES (7)"), ErrorNumber::DuplicateKey);
    EXPECT_EQ(failureOf(*db, "INSERT INTO p (name) VALUES ('x')"), ErrorNumber::NullInIndex);
    db->close();
  }
  DatabaseReader r(path);
  const uint32_t id = tableId(r, "p");
  EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
  EXPECT_EQ(r.definition(id).rowCount, 3500u);
  EXPECT_EQ(r.indexEntries(id, "pk").size(), 3500u);
  if (!testsupport::haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  const std::string schema =
      testsupport::runCommand("mdb-schema --indexes " + testsupport::shellQuote(path) +
                              " postgres 2>/dev/null");
  EXPECT_NE(schema.find("ADD CONSTRAINT \"p_pkey\" PRIMARY KEY (\"id\")"), std::string::npos)
      << schema;
  EXPECT_NE(schema.find("ON \"p\" (\"name\", \"born\" DESC)"), std::string::npos) << schema;
  EXPECT_NE(schema.find("CREATE UNIQUE INDEX \"p_byguid_idx\" ON \"p\" (\"g\")"),
            std::string::npos)
      << schema;
  EXPECT_NE(schema.find("ON \"p\" (\"name\" DESC)"), std::string::npos) << schema;
  EXPECT_EQ(schema.find("gone"), std::string::npos) << schema;
  const std::string rows = testsupport::runCommand(
      "mdb-export " + testsupport::shellQuote(path) + " p 2>/dev/null | wc -l");
  EXPECT_EQ(rows, "3501\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexesInEveryFormat,
                         ::testing::Values(FormatCase{Version::V3_0, ".mdb"},
                                           FormatCase{Version::V4_0, ".mdb"},
                                           FormatCase{Version::V12_0, ".accdb"}),
                         [](const auto& param) {
                           return std::string(param.param.version == Version::V3_0   ? "Jet3"
                                              : param.param.version == Version::V4_0 ? "Jet4"
                                                                                     : "Ace12");
                         });

// A key the rows break is refused before anything is written: the file is byte
// for byte as before, outside a transaction and inside one.
TEST(CreateIndex, RefusalsLeaveTheFileAsItWas) {
  testsupport::TempDir dir;
  const std::string path = (dir / "db.mdb").string();
  {
    auto db = Database::create(path, Version::V4_0, "");
    db->execute("CREATE TABLE p (id LONG, name TEXT(40), born DATETIME, ok BIT, g GUID, amt CURRENCY)");
    fill(*db, 0, 2000);
    db->execute("INSERT INTO p (id, name) VALUES (5, 'again')");
    db->close();
  }
  const std::string before = fileBytes(path);
  struct Case {
    const char* sql;
    ErrorNumber error;
  };
  const Case cases[] = {
      {"CREATE UNIQUE INDEX u ON p (id)", ErrorNumber::DuplicateKey},
      {"CREATE INDEX k ON p (id) WITH PRIMARY", ErrorNumber::DuplicateKey},
      {"CREATE UNIQUE INDEX k ON p (name) WITH PRIMARY", ErrorNumber::NullInIndex},
      {"CREATE INDEX k ON p (g, id) WITH DISALLOW NULL", ErrorNumber::NullInIndex},
      {"ALTER TABLE p ADD CONSTRAINT k PRIMARY KEY (id)", ErrorNumber::DuplicateKey},
      {"ALTER TABLE p ADD CONSTRAINT k UNIQUE (ok)", ErrorNumber::DuplicateKey},
      {"CREATE INDEX k ON p (nothing)", ErrorNumber::ItemNotFound},
      {"CREATE INDEX k ON nothing (id)", ErrorNumber::TableNotExists},
      {"DROP INDEX k ON p", ErrorNumber::NotAnIndex},
      {"ALTER TABLE p DROP CONSTRAINT k", ErrorNumber::ConstraintNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    {
      auto db = Database::open(path);
      EXPECT_EQ(failureOf(*db, c.sql), c.error);
      db->close();
    }
    EXPECT_TRUE(fileBytes(path) == before) << "the refused statement changed the file";
  }
  // Inside a transaction the refusal undoes its statement only.
  {
    auto db = Database::open(path);
    db->begin();
    db->execute("CREATE INDEX byName ON p (name)");
    EXPECT_EQ(failureOf(*db, "CREATE UNIQUE INDEX u ON p (amt)"), ErrorNumber::DuplicateKey);
    db->execute("CREATE UNIQUE INDEX u ON p (g)");  // several NULL GUIDs are no duplicates
    db->commit();
    db->close();
  }
  DatabaseReader r(path);
  const uint32_t id = tableId(r, "p");
  EXPECT_TRUE(indexOf(r, id, "byName").found);
  EXPECT_TRUE(indexOf(r, id, "u").found);
  EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
}

// The names and columns a key is checked against, and keys in CREATE TABLE.
TEST(CreateIndex, NamesColumnsAndConstraints) {
  testsupport::TempDir dir;
  const std::string path = (dir / "db.accdb").string();
  auto db = Database::create(path, Version::V12_0, "");
  db->execute(
      "CREATE TABLE t (id COUNTER CONSTRAINT pk PRIMARY KEY, code TEXT(10) UNIQUE, note MEMO, "
      "a LONG, b LONG, CONSTRAINT ab UNIQUE (a, b))");
  struct Case {
    const char* sql;
    ErrorNumber error;
  };
  const Case cases[] = {
      {"CREATE INDEX PK ON t (a)", ErrorNumber::IndexExists},
      {"CREATE INDEX other ON t (a) WITH PRIMARY", ErrorNumber::PrimaryKeyExists},
      {"ALTER TABLE t ADD CONSTRAINT k2 PRIMARY KEY (b)", ErrorNumber::PrimaryKeyExists},
      {"CREATE INDEX n ON t (note)", ErrorNumber::InvalidArgument},
      {"CREATE INDEX n ON t (a, A)", ErrorNumber::DuplicateField},
      {"CREATE INDEX [bad.name] ON t (a)", ErrorNumber::NameNotValid},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(*db, c.sql), c.error) << c.sql;
  db->execute("INSERT INTO t (code, a, b) VALUES ('x', 1, 1)");
  db->execute("INSERT INTO t (code, a, b) VALUES (NULL, 1, 2)");
  db->execute("INSERT INTO t (code, a, b) VALUES (NULL, NULL, NULL)");
  db->execute("INSERT INTO t (code, a, b) VALUES (NULL, NULL, NULL)");
  EXPECT_EQ(failureOf(*db, "INSERT INTO t (code, a, b) VALUES ('X', 3, 3)"),
            ErrorNumber::DuplicateKey)
      << "text keys ignore case";
  EXPECT_EQ(failureOf(*db, "INSERT INTO t (code, a, b) VALUES ('y', 1, 2)"),
            ErrorNumber::DuplicateKey);
  db->execute("ALTER TABLE t DROP CONSTRAINT ab");
  db->execute("INSERT INTO t (code, a, b) VALUES ('y', 1, 2)");
  db->close();
  DatabaseReader r(path);
  const uint32_t id = tableId(r, "t");
  EXPECT_EQ(indexOf(r, id, "pk").type, kLogicalPrimaryKey);
  EXPECT_EQ(indexOf(r, id, "code").flags & kIndexUnique, kIndexUnique);
  EXPECT_FALSE(indexOf(r, id, "ab").found);
  EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
  EXPECT_EQ(r.definition(id).rowCount, 5u);
}

// Text in a sort order the engine has no key tables for: ASCII keys are known,
// other text is refused before anything is written.
TEST(CreateIndex, TextWithoutKeysInTheSortOrderIsRefused) {
  testsupport::TempDir dir;
  const std::string path = (dir / "db.mdb").string();
  {
    auto db = Database::create(path, Version::V4_0, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    db->execute("CREATE TABLE t (name TEXT(20))");
    db->execute("INSERT INTO t VALUES ('plain')");
    db->execute("CREATE INDEX ascii ON t (name)");
    EXPECT_EQ(failureOf(*db, "INSERT INTO t VALUES ('\xD0\x9F\xD1\x80\xD0\xB8')"),  // "При"
              ErrorNumber::NameNotValid);
    db->execute("DROP INDEX ascii ON t");
    db->execute("INSERT INTO t VALUES ('\xD0\x9F\xD1\x80\xD0\xB8')");
    db->close();
  }
  const std::string before = fileBytes(path);
  {
    auto db = Database::open(path);
    EXPECT_EQ(failureOf(*db, "CREATE INDEX n ON t (name)"), ErrorNumber::NameNotValid);
    db->close();
  }
  EXPECT_TRUE(fileBytes(path) == before);
}

// An index the engine builds over the text columns of Access-made tables holds
// the very entries of the index Access made over the same column: the keys of
// every sort order the engine writes (General 97, General Legacy, General).
TEST(CreateIndex, TextKeysMatchTheIndexesAccessWrote) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* fixture;
    const char* table;
    const char* accessIndex;
  };
  // A named index (compound ones too), or every single-column text index of the file.
  const Case cases[] = {
      {"V1997/testIndexCodesV1997.mdb", "Table1", "DataIndex"},
      {"V1997/testIndexCodesV1997.mdb", "Table11", "dataDesc"},
      {"V1997/testIndexCodesV1997.mdb", "Table12_asc_desc", "DataIndex"},
      {"V1997/testIndexCodesV1997.mdb", "Table12_desc_desc", "DataIndex"},
      {"V2003/testUnicodeCompV2003.mdb", nullptr, nullptr},
      {"V2010/testEmoticonsV2010.accdb", nullptr, nullptr},
  };
  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    const auto path = (dir / std::filesystem::path(c.fixture).filename()).string();
    std::filesystem::copy_file(testsupport::sharedDir() / "fixtures/access" / c.fixture, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Every single-column text index of the file's user tables, or the one named.
    struct Target {
      std::string table, index, columns;
    };
    std::vector<Target> targets;
    {
      DatabaseReader r(path);
      for (const auto& t : r.tables()) {
        const TableDef& def = r.definition(t.id);
        for (const auto& li : def.logicalIndexes) {
          if (c.table && (t.name != c.table || li.name != c.accessIndex)) continue;
          const RealIndexDef& ri = def.realIndexes.at(li.realIndex);
          std::string cols = "(";
          bool text = false;
          for (const auto& ref : ri.columns)
            for (const auto& col : def.columns)
              if (col.number == ref.column) {
                text = text || col.def.type == ColumnType::Text;
                cols += (cols.size() > 1 ? ", [" : "[") + col.def.name + "]" +
                        ((ref.flags & kIndexColumnAscending) ? "" : " DESC");
              }
          if (text && (c.table || ri.columns.size() == 1))
            targets.push_back({t.name, li.name, cols + ")"});
        }
      }
    }
    ASSERT_FALSE(targets.empty());
    {
      auto db = Database::open(path);
      for (size_t i = 0; i < targets.size(); ++i)
        db->execute("CREATE INDEX [ours" + std::to_string(i) + "] ON [" + targets[i].table + "] " +
                    targets[i].columns);
      db->close();
    }
    DatabaseReader r(path);
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(targets[i].table + "." + targets[i].index);
      const uint32_t id = tableId(r, targets[i].table);
      const auto access = r.indexEntries(id, targets[i].index);
      EXPECT_FALSE(access.empty());
      EXPECT_EQ(r.indexEntries(id, "ours" + std::to_string(i)), access);
      ++compared;
    }
  }
  EXPECT_GE(compared, 5);
}

// Foreign keys: the relationship's rows and both sides' indexes, the existing
// rows checked when it is added, later inserts checked, and what it forbids
// until it is dropped again.
TEST_P(IndexesInEveryFormat, ForeignKeysAndRelationships) {
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("db") + GetParam().extension)).string();
  {
    auto db = Database::create(path, GetParam().version, "");
    db->execute("CREATE TABLE c (id LONG CONSTRAINT pk PRIMARY KEY, region TEXT(5), n LONG, "
                "CONSTRAINT rn UNIQUE (region, n))");
    db->execute("INSERT INTO c VALUES (1, 'north', 1)");
    db->execute("INSERT INTO c VALUES (2, 'south', 1)");
    db->execute("CREATE TABLE o (oid COUNTER PRIMARY KEY, cust LONG, CONSTRAINT byCust FOREIGN KEY "
                "(cust) REFERENCES c)");
    db->execute("CREATE TABLE s (region TEXT(5), n LONG, note TEXT(10))");
    db->execute("INSERT INTO o (cust) VALUES (1)");
    db->execute("INSERT INTO o (cust) VALUES (NULL)");
    db->execute("INSERT INTO s VALUES ('SOUTH', 1, 'case')");
    db->execute("INSERT INTO s VALUES ('east', 1, 'none')");
    db->close();
  }
  std::string before = fileBytes(path);
  {
    auto db = Database::open(path);
    EXPECT_EQ(failureOf(*db, "INSERT INTO o (cust) VALUES (3)"), ErrorNumber::RelatedRecordRequired);
    EXPECT_EQ(failureOf(*db, "ALTER TABLE s ADD CONSTRAINT sr FOREIGN KEY (region, n) "
                             "REFERENCES c (region, n)"),
              ErrorNumber::RelatedRecordRequired)
        << "row 'east' has no row in c";
    EXPECT_EQ(failureOf(*db, "ALTER TABLE s ADD CONSTRAINT sr FOREIGN KEY (n) REFERENCES c (n)"),
              ErrorNumber::NoUniqueIndexReferenced);
    EXPECT_EQ(failureOf(*db, "ALTER TABLE s ADD CONSTRAINT sr FOREIGN KEY (note) REFERENCES c"),
              ErrorNumber::RelationshipMismatch);
    EXPECT_EQ(failureOf(*db, "ALTER TABLE s ADD CONSTRAINT byCust FOREIGN KEY (n) REFERENCES c"),
              ErrorNumber::ObjectExists);
    EXPECT_EQ(failureOf(*db, "DROP TABLE c"), ErrorNumber::CannotDeleteRelated);
    EXPECT_EQ(failureOf(*db, "DROP INDEX byCust ON o"), ErrorNumber::CannotDeleteRelated);
    EXPECT_EQ(failureOf(*db, "DROP INDEX pk ON c"), ErrorNumber::CannotDeleteRelated);
    db->close();
  }
  EXPECT_TRUE(fileBytes(path) == before) << "a refused statement changed the file";
  {
    auto db = Database::open(path);
    db->execute("DROP TABLE s");
    db->execute("CREATE TABLE s (region TEXT(5), n LONG, CONSTRAINT sr FOREIGN KEY (region, n) "
                "REFERENCES c (region, n))");
    db->execute("INSERT INTO s VALUES ('SOUTH', 1)");  // text keys ignore case
    db->execute("INSERT INTO s VALUES (NULL, 7)");     // a key with a NULL part refers to nothing
    EXPECT_EQ(failureOf(*db, "INSERT INTO s VALUES ('south', 2)"),
              ErrorNumber::RelatedRecordRequired);
    db->close();
  }
  {
    DatabaseReader r(path);
    const auto rels = r.relationships();
    ASSERT_EQ(rels.size(), 3u) << "one row per column pair";
    for (const auto& rel : rels) {
      EXPECT_TRUE(rel.enforced);
      EXPECT_EQ(rel.referencedTable, "c");
    }
    const uint32_t c = tableId(r, "c"), o = tableId(r, "o"), sId = tableId(r, "s");
    EXPECT_EQ(indexOf(r, o, "byCust").type, kLogicalForeignKey);
    EXPECT_EQ(indexOf(r, sId, "sr").columns.size(), 2u);
    // The referenced side: two more logical indexes over its keys' real indexes.
    // Named as Access names them: ".r" and the letter of the index's number.
    std::vector<std::string> foreign;
    for (const auto& li : r.definition(c).logicalIndexes) {
      if (li.type != kLogicalForeignKey) continue;
      foreign.push_back(li.name);
      EXPECT_EQ(li.name, std::string(".r") + static_cast<char>('A' + li.number));
      EXPECT_EQ(li.relatedType, 1);
      EXPECT_TRUE(li.relatedPage == o || li.relatedPage == sId);
    }
    EXPECT_EQ(foreign, (std::vector<std::string>{".rC", ".rD"}));
    EXPECT_EQ(r.definition(c).realIndexes.size(), 2u) << "the keys' indexes are shared";
    for (uint32_t id : {c, o, sId}) EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
  }
  if (testsupport::haveMdbTools()) {
    const std::string schema = testsupport::runCommand(
        "mdb-schema --indexes --relations " + testsupport::shellQuote(path) + " postgres 2>&1");
    EXPECT_NE(schema.find("FOREIGN KEY (\"cust\") REFERENCES \"c\"(\"id\")"), std::string::npos)
        << schema;
  }
  {
    auto db = Database::open(path);
    db->execute("ALTER TABLE o DROP CONSTRAINT byCust");
    db->execute("INSERT INTO o (cust) VALUES (3)");
    EXPECT_EQ(failureOf(*db, "DROP TABLE c"), ErrorNumber::CannotDeleteRelated) << "s still refers";
    db->execute("ALTER TABLE s DROP CONSTRAINT sr");
    db->execute("DROP TABLE c");
    db->close();
  }
  DatabaseReader r(path);
  EXPECT_TRUE(r.relationships().empty());
  const uint32_t o = tableId(r, "o");
  EXPECT_FALSE(indexOf(r, o, "byCust").found);
  EXPECT_EQ(r.definition(o).realIndexes.size(), 1u) << "the foreign key's index went with it";
  EXPECT_EQ(r.checkIndexes(o), std::vector<std::string>{});
}

// NOT ENFORCED: the relationship is listed (its rows and catalog object) but
// adds no index and checks no row, before or after; the referenced columns
// need no unique key. Dropping the constraint removes it again.
TEST_P(IndexesInEveryFormat, RelationshipsNotEnforced) {
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("db") + GetParam().extension)).string();
  {
    auto db = Database::create(path, GetParam().version, "");
    db->execute("CREATE TABLE c (id LONG CONSTRAINT pk PRIMARY KEY, n LONG)");
    db->execute("INSERT INTO c VALUES (1, 5)");
    db->execute("CREATE TABLE o (cust LONG, n LONG, CONSTRAINT byCust FOREIGN KEY (cust) "
                "REFERENCES c NOT ENFORCED)");
    db->execute("INSERT INTO o VALUES (9, 6)");  // no row 9 in c: nothing checks it
    EXPECT_EQ(failureOf(*db, "ALTER TABLE o ADD CONSTRAINT byN FOREIGN KEY (n) REFERENCES c (n)"),
              ErrorNumber::NoUniqueIndexReferenced);
    EXPECT_EQ(failureOf(*db, "ALTER TABLE o ADD CONSTRAINT strict FOREIGN KEY (cust) "
                             "REFERENCES c (id) ENFORCED"),
              ErrorNumber::RelatedRecordRequired);
    db->execute("ALTER TABLE o ADD CONSTRAINT byN FOREIGN KEY (n) REFERENCES c (n) NOT ENFORCED");
    db->execute("INSERT INTO o VALUES (10, 7)");
    db->close();
  }
  {
    DatabaseReader r(path);
    const auto rels = r.relationships();
    ASSERT_EQ(rels.size(), 2u);
    for (const auto& rel : rels) {
      EXPECT_FALSE(rel.enforced) << rel.name;
      EXPECT_EQ(rel.referencedTable, "c");
    }
    const uint32_t c = tableId(r, "c"), o = tableId(r, "o");
    EXPECT_TRUE(r.definition(o).logicalIndexes.empty()) << "no index for a loose relationship";
    EXPECT_EQ(r.definition(c).logicalIndexes.size(), 1u) << "only the primary key";
    EXPECT_EQ(r.definition(o).rowCount, 2u);
    for (uint32_t id : {c, o}) EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
  }
  if (testsupport::haveMdbTools()) {
    // mdbtools lists the relationships from their rows.
    const std::string out = testsupport::runCommand(
        "mdb-export " + testsupport::shellQuote(path) + " MSysRelationships 2>&1");
    EXPECT_NE(out.find("\"byN\",2,1,0,\"o\",\"n\",\"c\",\"n\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"byCust\",2,1,0,\"o\",\"cust\",\"c\",\"id\""), std::string::npos)
        << out;
  }
  {
    auto db = Database::open(path);
    db->execute("ALTER TABLE o DROP CONSTRAINT byN");
    db->execute("ALTER TABLE o DROP CONSTRAINT byCust");
    db->execute("DROP TABLE c");
    db->close();
  }
  DatabaseReader r(path);
  EXPECT_TRUE(r.relationships().empty());
}

// Sorted output whatever the budget, in memory and through many runs on disk,
// sorted on the caller's thread or on the sorter's own, and no more memory
// held for entries than the budget allows.
TEST(KeySorter, SortsInMemoryAndInRuns) {
  std::mt19937 random(17);
  std::vector<std::pair<std::vector<uint8_t>, RowId>> all;
  for (uint32_t i = 0; i < 20000; ++i) {
    // Lengths around the 8 bytes the sorter compares first.
    std::vector<uint8_t> key(random() % 12);
    for (auto& b : key) b = static_cast<uint8_t>(random() % 4);  // many equal keys
    all.push_back({key, RowId{i / 40 + 1, static_cast<uint8_t>(i % 40)}});
  }
  // The same keys after a lead all of them share, as text keys often do.
  auto alike = all;
  for (auto& [k, row] : alike) k.insert(k.begin(), 6, uint8_t{7});
  // Keys that tie over several 8-byte words and end in any of them, zero
  // bytes included: the order within a word, the lengths, then the rows.
  auto longer = all;
  for (auto& [k, row] : longer) {
    k.resize(random() % 30);
    for (auto& b : k) b = static_cast<uint8_t>(random() % 8 == 0);
  }
  // In order, and in order but for its two ends (which must not pass as sorted).
  auto sorted = all;
  std::sort(sorted.begin(), sorted.end());
  auto nearlySorted = sorted;
  std::swap(nearlySorted.front(), nearlySorted.back());
  // In order in all but one run: runs that follow one another but for one key.
  auto oneOff = sorted;
  std::swap(oneOff[oneOff.size() / 2], oneOff[oneOff.size() / 2 + 1]);
  // Enough entries to fill the halves of the least budget a thread sorts for.
  std::vector<std::pair<std::vector<uint8_t>, RowId>> many;
  for (uint32_t copy = 0; copy < 6; ++copy)
    for (const auto& [k, row] : longer) many.push_back({k, RowId{row.page + copy * 600, row.row}});
  auto manySorted = many;
  std::sort(manySorted.begin(), manySorted.end());
  const std::vector<std::pair<std::vector<uint8_t>, RowId>>* inputs[] = {
      &all, &alike, &sorted, &nearlySorted, &longer, &oneOff, &many, &manySorted};
  using Threads = KeySorter::Threads;
  const struct {
    size_t budget;
    Threads threads;
  } cases[] = {{size_t{1} << 24, Threads::Caller},
               {2000, Threads::Caller},
               {size_t{1} << 20, Threads::Caller},
               {size_t{1} << 20, Threads::Background},
               {size_t{1} << 24, Threads::Background},
               {2000, Threads::Background}};  // too small to halve: on the caller's thread
  for (const auto& c : cases)
  for (size_t which = 0; which < std::size(inputs); ++which) {
    const auto* input = inputs[which];
    auto expected = *input;
    std::sort(expected.begin(), expected.end());
    SCOPED_TRACE(testing::Message() << c.budget << " bytes, thread " << static_cast<int>(c.threads)
                                    << ", input " << which);
    KeySorter sorter(c.budget, c.threads);
    EXPECT_EQ(sorter.background(), c.threads == Threads::Background && c.budget >= (1u << 20));
    size_t held = 0;
    for (size_t i = 0; i < input->size(); ++i) {
      const auto& [k, row] = (*input)[i];
      sorter.add(k, row);
      held = std::max(held, sorter.held());
      // The sort of the entries in memory may start before the last ones
      // come; those still count.
      if (i + 10 == input->size()) sorter.prepare();
    }
    EXPECT_LE(held, c.budget) << "the sorter reserved more than its budget";
    if (which % 2 == 0) sorter.prepare();
    sorter.finish();
    EXPECT_EQ(sorter.runs() > 10, c.budget < 10000);
    if (input->size() > 100000 && c.budget <= (1u << 20)) {
      EXPECT_GT(sorter.runs(), 0u);
    }
    std::vector<std::pair<std::vector<uint8_t>, RowId>> got;
    std::vector<uint8_t> k;
    RowId row;
    while (sorter.next(k, row)) got.push_back({k, row});
    EXPECT_EQ(got, expected);
    // Read again from the start after a read that stopped part way.
    sorter.rewind();
    for (int i = 0; i < 100; ++i) sorter.next(k, row);
    sorter.rewind();
    got.clear();
    while (sorter.next(k, row)) got.push_back({k, row});
    EXPECT_TRUE(got == expected) << "after rewind";
  }
}

// Where the system gives no more threads (a process limit reached), a sorter
// meant to sort on a thread of its own does the thread's work itself, with
// the same entries in the same order. Run in a child whose user may start no
// thread at all; root's limit is not enforced, so a root child becomes nobody.
TEST(KeySorter, SortsOnTheCallersThreadWhenNoThreadCanStart) {
  std::mt19937 random(29);
  std::vector<std::pair<std::vector<uint8_t>, RowId>> input;
  for (uint32_t i = 0; i < 120000; ++i) {
    std::vector<uint8_t> key(4 + random() % 20);
    for (auto& b : key) b = static_cast<uint8_t>(random() % 16);
    input.push_back({key, RowId{i / 200 + 1, static_cast<uint8_t>(i % 200)}});
  }
  auto expected = input;
  std::sort(expected.begin(), expected.end());
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 sorted right, 1 wrong order, 2 an exception escaped,
    // 3 the limit could not be set up (threads still start, or the user
    // has no scratch file for the runs).
    if (!testsupport::ForbidNewThreads()) _exit(3);
    std::FILE* scratch = std::tmpfile();
    if (!scratch) _exit(3);
    std::fclose(scratch);
    try {
      KeySorter sorter(size_t{1} << 20, KeySorter::Threads::Background);
      for (size_t i = 0; i < input.size(); ++i) {
        sorter.add(input[i].first, input[i].second);
        if (i + 10 == input.size()) sorter.prepare();
      }
      sorter.finish();
      if (sorter.runs() == 0) _exit(1);  // the case must spill to runs to mean anything
      std::vector<uint8_t> k;
      RowId row;
      size_t at = 0;
      while (sorter.next(k, row)) {
        if (at >= expected.size() || expected[at].first != k || !(expected[at].second == row)) _exit(1);
        ++at;
      }
      _exit(at == expected.size() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "threads cannot be limited here (no RLIMIT_NPROC effect)";
  EXPECT_NE(WEXITSTATUS(status), 2) << "an exception escaped the sorter when no thread could start";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the entries came back in the wrong order";
}

// A writer killed while it builds an index leaves the file as before the
// statement once the next open has rolled the interrupted batch back.
TEST(CreateIndex, AKilledBuildLeavesTheFileAsBefore) {
  testsupport::TempDir dir;
  const std::string original = (dir / "original.mdb").string();
  {
    auto db = Database::create(original, Version::V4_0, "");
    db->execute("CREATE TABLE p (id LONG, name TEXT(40), born DATETIME, ok BIT, g GUID, amt CURRENCY)");
    fill(*db, 0, 30000);
    db->close();
  }
  const std::string before = fileBytes(original);
  int killed = 0;
  for (int delayMs : {2, 10, 30, 60, 120, 250, 500}) {
    SCOPED_TRACE(delayMs);
    const std::string path = (dir / ("k" + std::to_string(delayMs) + ".mdb")).string();
    std::filesystem::copy_file(original, path);
    const bool wasKilled = testsupport::killedWhileWriting(delayMs, [&] {
      auto db = Database::open(path);
      db->execute("CREATE INDEX byName ON p (name, id DESC)");
      db->execute("CREATE UNIQUE INDEX pk ON p (id) WITH PRIMARY");
      db->close();
    });
    killed += wasKilled ? 1 : 0;
    Database::open(path)->close();  // rolls back what the killed writer left
    DatabaseReader r(path);
    const uint32_t id = tableId(r, "p");
    const bool built = indexOf(r, id, "byName").found;
    if (!built) {
      EXPECT_TRUE(fileBytes(path) == before) << "an unfinished build changed the file";
    }
    EXPECT_EQ(r.checkIndexes(id), std::vector<std::string>{});
    EXPECT_EQ(r.definition(id).rowCount, 30000u);
  }
  EXPECT_GT(killed, 0) << "no writer was killed mid-way";
}

}  // namespace
}  // namespace jet
