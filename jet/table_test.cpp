// Storage at scale: a 255-column definition over continuation pages, long
// Jet 3 rows with their jump table, and enough pages that the table's owned
// map and the global map both leave their inline form. mdbtools is the judge.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "jet/database.h"
#include "jet/database_open.h"
#include "jet/error.h"
#include "jet/inspect.h"
#include "tests/support/commands.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using testsupport::haveMdbTools;
using testsupport::runCommand;

class Scale : public ::testing::TestWithParam<Version> {};

// 255 columns need continuation pages for the definition; rows over 256 bytes
// need the Jet 3 jump table.
TEST_P(Scale, WideTableOverContinuationPages) {
  testsupport::TempDir dir;
  const std::string path = (dir / "w.mdb").string();
  const int filled = GetParam() == Version::V3_0 ? 160 : 200;
  auto cell = [](int row, int col) {
    std::string s = std::to_string(row) + "-" + std::to_string(col);
    return s + std::string(8 - s.size(), '.');
  };
  const int rows = 40;
  {
    auto db = Database::create(path, GetParam(), "");
    std::string cols;
    for (int c = 0; c < 255; ++c) cols += (c ? ", [c" : "[c") + std::to_string(c) + "] VARCHAR(10)";
    db->execute("CREATE TABLE [wide] (" + cols + ")");
    for (int r = 0; r < rows; ++r) {
      std::string names, values;
      for (int c = 0; c < filled; ++c) {
        names += (c ? ", [c" : "[c") + std::to_string(c) + "]";
        values += (c ? ", '" : "'") + cell(r, c) + "'";
      }
      db->execute("INSERT INTO [wide] (" + names + ") VALUES (" + values + ")");
    }
    db->execute("INSERT INTO [wide] ([c0], [c254]) VALUES ('first', 'last')");
  }
  DatabaseReader reader(path);
  auto tables = reader.tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(reader.definition(tables[0].id).columns.size(), 255u);
  int seen = 0;
  bool allMatch = true;
  reader.rows(tables[0].id, [&](std::vector<Value>& v) {
    if (seen < rows) {
      for (int c = 0; c < filled; ++c) allMatch &= v[c].text == cell(seen, c);
      allMatch &= v[filled].isNull();
    } else {
      allMatch &= v[0].text == "first" && v[254].text == "last" && v[1].isNull();
    }
    ++seen;
  });
  EXPECT_EQ(seen, rows + 1);
  EXPECT_TRUE(allMatch);

  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  const std::string csv = runCommand("mdb-export -H -Q -d '|' '" + path + "' wide");
  std::string expected;
  for (int c = 0; c < 255; ++c) expected += (c ? "|" : "") + (c < filled ? cell(rows - 1, c) : "");
  EXPECT_NE(csv.find(expected + "\n"), std::string::npos);
  EXPECT_NE(csv.find("first|||"), std::string::npos);
}

// Enough pages that the table's owned map and (for Jet 3) the global map
// leave their inline forms; the file then reopens and takes more rows.
TEST_P(Scale, MapsGrowPastTheirInlineForm) {
  const bool jet3 = GetParam() == Version::V3_0;
  testsupport::TempDir dir;
  const std::string path = (dir / "g.mdb").string();
  // One row per Jet 3 page (two per Jet 4 page): 16,500 Jet 3 pages pass what
  // page 1 can map inline.
  const int rows = jet3 ? 16500 : 1200;
  const std::string fill(250, 'f');
  {
    auto db = Database::create(path, GetParam(), "");
    db->execute(
        "CREATE TABLE [big] ([n] INTEGER, [a] TEXT(255), [b] TEXT(255), [c] TEXT(255), "
        "[d] TEXT(255), [e] TEXT(255), [f] TEXT(255), [g] TEXT(255))");
    const std::string tail = ", '" + fill + "', '" + fill + "', '" + fill + "', '" + fill + "', '" +
                             fill + "', '" + fill + "', '" + fill + "')";
    for (int r = 0; r < rows; ++r)
      db->execute("INSERT INTO [big] VALUES (" + std::to_string(r) + tail);
  }
  {
    auto db = Database::open(path);
    db->execute("INSERT INTO [big] ([n]) VALUES (-1)");
    db->execute("CREATE TABLE [after] ([x] INTEGER)");
    db->execute("INSERT INTO [after] VALUES (7)");
  }
  DatabaseReader reader(path);
  int seen = 0;
  bool inOrder = true;
  for (const auto& t : reader.tables())
    if (t.name == "big")
      reader.rows(t.id, [&](std::vector<Value>& v) {
        inOrder &= v[0].i == (seen < rows ? seen : -1);
        inOrder &= seen == rows || v[7].text == fill;
        ++seen;
      });
  EXPECT_EQ(seen, rows + 1);
  EXPECT_TRUE(inOrder);

  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  EXPECT_EQ(runCommand("mdb-count '" + path + "' big"), std::to_string(rows + 1) + "\n");
  EXPECT_EQ(runCommand("mdb-export -H '" + path + "' after"), "7\n");
  const std::string csv = runCommand("mdb-export -H -Q -d '|' '" + path + "' big");
  EXPECT_NE(csv.find(std::to_string(rows - 1) + "|" + fill + "|"), std::string::npos);
}

// A memo of many pages sends them to the file while its statement runs. A
// statement that fails after that (the next memo holds text the Jet 3 code
// page lacks) or during it (the file reaches its size limit) still leaves no
// trace, and the rows around it read back whole, here and in mdbtools.
TEST_P(Scale, HugeMemoThatFailsLeavesNoTrace) {
  testsupport::TempDir dir;
  const std::string path = (dir / "m.mdb").string();
  const bool jet3 = GetParam() == Version::V3_0;
  Database::create(path, GetParam(), "")
      ->execute("CREATE TABLE [m] ([id] INTEGER, [a] MEMO, [b] MEMO)");
  std::string huge;
  for (int i = 0; i < 300000; ++i) huge += "d\xC3\xA9j\xC3\xA0 v" + std::to_string(i % 10);
  const std::string insertHuge = "INSERT INTO [m] VALUES (2, '" + huge + "', ";
  {
    auto db = Database::open(path);
    db->execute("INSERT INTO [m] VALUES (1, 'small', NULL)");
    if (jet3) {
      try {
        db->execute(insertHuge + "'\xD0\x96')");  // Cyrillic, not in code page 1252
        ADD_FAILURE() << "a character the code page lacks was stored";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::TypeMismatch);
      }
    }
    db->execute(insertHuge + "'b')");
    db->close();
  }
  const uint64_t limit = std::filesystem::file_size(path) + huge.size() / 2;
  {
    auto db = openDatabase(path, OpenOptions{limit});
    try {
      db->execute("INSERT INTO [m] VALUES (3, '" + huge + "', NULL)");
      ADD_FAILURE() << "the file grew past its limit";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::DatabaseFull);
    }
    db->execute("INSERT INTO [m] VALUES (4, 'after', 'x')");
    db->close();
  }
  EXPECT_LE(std::filesystem::file_size(path), limit);
  const auto rows = DatabaseReader(path).rowsOf("m");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1].text, "small");
  EXPECT_EQ(rows[1][0].i, 2);
  EXPECT_TRUE(rows[1][1].text == huge) << rows[1][1].text.size() << " bytes read back";
  EXPECT_EQ(rows[1][2].text, "b");
  EXPECT_EQ(rows[2][0].i, 4);

  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  EXPECT_EQ(runCommand("mdb-count '" + path + "' m"), "3\n");
  // mdb-export cuts a value at its binding size (200,000 bytes in mdbtools 1.0).
  const std::string csv = runCommand("mdb-export -H -Q -d '|' '" + path + "' m");
  const std::string head = "1|small|\n2|" + huge.substr(0, 150000);
  const std::string tail = "|b\n4|after|x\n";
  EXPECT_TRUE(csv.size() > head.size() + tail.size() && csv.starts_with(head) &&
              csv.ends_with(tail))
      << csv.size() << " bytes: " << csv.substr(0, 100);
}

INSTANTIATE_TEST_SUITE_P(Formats, Scale, ::testing::Values(Version::V3_0, Version::V4_0),
                         [](const auto& p) {
                           return std::string(p.param == Version::V3_0 ? "Jet3" : "Jet4");
                         });

}  // namespace
}  // namespace jet
