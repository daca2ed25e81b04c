// The Database handle end to end: every column type in each format, long
// values of every size, reopening, appending, dropping, the catalog's errors;
// values read back by our reader and, where installed, by mdbtools.
#include "jet/database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "jet/inspect.h"
#include "tests/support/commands.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using testsupport::haveMdbTools;
using testsupport::runCommand;

// The tests write a database through a Database handle, let the handle go, and then judge the file
// through a separate path: DatabaseReader, and the mdbtools commands where they are installed.
// Handles mostly live in their own braces or are closed by hand, because pending statements reach
// the file at close and a file held by one handle refuses a second. Each test works in its own
// TempDir, so tests share no files. Failures are checked by catching EngineError and comparing its
// number, and in some tests its words.
std::string repeat(const std::string& unit, size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// The locale also picks the expectations: an empty one means General with code page 1252, any
// other is taken to be the Russian one with 1251. The sample text must fit the format's code page,
// and it is pasted between single quotes in SQL, so it must not contain one.
struct FormatCase {
  Version version;
  const char* locale;
  const char* extension;
  const char* mdbVer;
  const char* nonAscii;  // stored in a Text column and a memo
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

// Three handles in turn work on one file: the first creates it and fills four rows, the second
// appends memos, the third drops and creates tables. Only then are the values read back, so each
// must have survived the later sessions.
TEST_P(EveryFormat, TypesLongValuesReopenAppendDrop) {
  const FormatCase& fc = GetParam();
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("db") + fc.extension)).string();
  {
    auto db = Database::create(path, fc.version, fc.locale);
    // The order of the columns fixes the indexes used on the rows below. No INSERT names
    // [counter], so the engine has to number the rows itself.
    db->execute(
        "CREATE TABLE [all types] ([id] INTEGER, [flag] BIT, [tiny] BYTE, [small] SHORT, "
        "[money] CURRENCY, [single] REAL, [double] FLOAT, [when] DATETIME, [name] VARCHAR(20), "
        "[note] MEMO, [counter] COUNTER)");
    // The numbers sit at the ends of their types' ranges, such as 255 for a byte and -32768 for a
    // short. The doubled quotes stand for one quote each, and the empty note must come back as
    // empty text, not as NULL.
    db->execute(
        "INSERT INTO [all types] ([id], [flag], [tiny], [small], [money], [single], [double], "
        "[when], [name], [note]) VALUES (-2147483648, True, 255, -32768, "
        "-922337203685477.5808, 3.5, 1.7976931348623157E+308, #1/1/100#, \"a \"\"quoted\"\" "
        "name\", '')");
    db->execute(std::string("INSERT INTO [all types] ([id], [name], [note], [when]) VALUES (2, '") +
                fc.nonAscii + "', '" + fc.nonAscii + "', #12/31/9999 23:59:59#)");
    db->execute("INSERT INTO [all types] ([id]) VALUES (3)");
    // Twenty characters fill VARCHAR(20) exactly, the longest value the column takes.
    db->execute("INSERT INTO [all types] ([id], [name]) VALUES (4, '" + repeat("x", 20) + "')");
  }
  // Memo values of every storage form, appended after reopening.
  const std::vector<size_t> memoSizes = {0, 1, 2000, 5000, 100000, 1000000};
  {
    auto db = Database::open(path);
    for (size_t i = 0; i < memoSizes.size(); ++i)
      db->execute("INSERT INTO [all types] ([id], [note]) VALUES (" + std::to_string(10 + i) +
                  ", '" + repeat("m", memoSizes[i]) + "')");
    db->execute("CREATE TABLE [gone] ([a] INTEGER, [b] MEMO)");
    db->execute("INSERT INTO [gone] VALUES (1, '" + repeat("z", 9000) + "')");
    // Closing here commits the table [gone] with its long memo, so the next handle drops something
    // it has to find in the file.
    db->close();
  }
  {
    auto db = Database::open(path);
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"all types", "gone"}));
    db->execute("DROP TABLE [GONE]");
    // An empty locale string starts with the terminating zero, so this branch runs for the General
    // cases and not for the Russian one.
    if (!fc.locale[0]) {
      // Under the General sort order names match without regard to case in other scripts too.
      db->execute("CREATE TABLE [Таблица] ([Имя] TEXT(10))");
      EXPECT_THROW(db->execute("CREATE TABLE [ТАБЛИЦА] ([x] INTEGER)"), EngineError);
      db->execute("INSERT INTO [таблица] ([ИМЯ]) VALUES ('x')");
      db->execute("DROP TABLE [ТАБЛИЦА]");
    }
    db->execute("CREATE TABLE [gone2] ([a] TEXT(10))");
    db->execute("INSERT INTO [gone2] VALUES ('back')");
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"all types", "gone2"}));
  }

  {
    // The locale's collation and code page are the database's.
    DatabaseReader reader(path);
    // The expected 0x0419 and 1251 are the LANGID and CP given in the locale string; 1033 and 1252
    // are what an empty string yields.
    EXPECT_EQ(reader.header().collation, fc.locale[0] ? 0x0419 : 1033);
    EXPECT_EQ(reader.header().codePage, fc.locale[0] ? 1251 : 1252);
    // Passing true brings in the system tables too, so their Text columns must carry the
    // database's collation as well.
    for (const auto& t : reader.tables(true))
      for (const auto& c : reader.definition(t.id).columns) {
        if (c.def.type == ColumnType::Text) {
          EXPECT_EQ(c.collation, reader.header().collation) << t.name << "." << c.def.name;
        }
      }
  }
  auto rows = DatabaseReader(path).rowsOf("all types");
  ASSERT_EQ(rows.size(), 4 + memoSizes.size());
  // Columns by number: id flag tiny small money single double when name note counter.
  const auto& r0 = rows[0];
  EXPECT_EQ(r0[0].i, -2147483648LL);
  EXPECT_EQ(r0[1].i, 1);
  EXPECT_EQ(r0[2].i, 255);
  EXPECT_EQ(r0[3].i, -32768);
  // Currency is held as an integer count of ten-thousandths: -922337203685477.5808 times 10000 is
  // -9223372036854775808, the lowest 64-bit value.
  EXPECT_EQ(r0[4].i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r0[5].d, 3.5);
  EXPECT_EQ(r0[6].d, 1.7976931348623157E+308);
  EXPECT_EQ(r0[7].d, -657434.0);  // 0100-01-01
  EXPECT_EQ(r0[8].text, "a \"quoted\" name");
  // The kind is checked first because a NULL could also show an empty text; only the kind tells
  // the two apart.
  EXPECT_EQ(r0[9].kind, Value::Kind::Text);
  EXPECT_EQ(r0[9].text, "");
  EXPECT_EQ(r0[10].i, 1);
  EXPECT_EQ(rows[1][8].text, fc.nonAscii);
  EXPECT_EQ(rows[1][9].text, fc.nonAscii);
  // One second before midnight is 86399/86400 of a day, about 0.99998843. The expected value is
  // rounded to eight places, hence the tolerance.
  EXPECT_NEAR(rows[1][7].d, 2958465.99998843, 1e-8);
  EXPECT_EQ(rows[1][10].i, 2);
  EXPECT_TRUE(rows[2][8].isNull());
  EXPECT_TRUE(rows[2][9].isNull());
  // A BIT column left out of the INSERT reads as 0, unlike the Text and Memo columns, which read
  // as NULL.
  EXPECT_EQ(rows[2][1].i, 0);
  EXPECT_EQ(rows[3][8].text, repeat("x", 20));
  for (size_t i = 0; i < memoSizes.size(); ++i) {
    EXPECT_EQ(rows[4 + i][9].text.size(), memoSizes[i]) << memoSizes[i];
    EXPECT_EQ(rows[4 + i][9].text, repeat("m", memoSizes[i]));
    // The first session used counters 1 to 4, so the rows appended after reopening go on from 5:
    // the counter's state must be kept in the file.
    EXPECT_EQ(rows[4 + i][10].i, static_cast<int64_t>(5 + i));
  }

  // GTEST_SKIP leaves the test at once, so it has to come after the checks that do not need
  // mdbtools.
  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed; our reader agreed";
  EXPECT_EQ(runCommand("mdb-ver '" + path + "'"), std::string(fc.mdbVer) + "\n");
  EXPECT_EQ(runCommand("mdb-tables -1 '" + path + "'"), "all types\ngone2\n");
  // The options drop the header line and the quotes and put a bar between fields. [name] and
  // [note] are neighbours, so the sample text appears twice in a row between bars.
  const std::string csv = runCommand("mdb-export -H -Q -d '|' '" + path + "' 'all types'");
  EXPECT_NE(csv.find("|" + std::string(fc.nonAscii) + "|" + fc.nonAscii + "|"), std::string::npos)
      << csv.substr(0, 600);
  // With a bar on both sides the pattern matches only a run of exactly this length; a shorter or
  // longer value would not be found.
  EXPECT_NE(csv.find("|" + repeat("m", 100000) + "|"), std::string::npos);
  EXPECT_NE(csv.find("|" + repeat("m", 5000) + "|"), std::string::npos);
  // mdb-export cuts values at its 200,000-byte bind buffer: the million arrives cut there.
  EXPECT_NE(csv.find("|" + repeat("m", 199999) + "|"), std::string::npos);
  EXPECT_EQ(runCommand("mdb-export -H -Q '" + path + "' gone2"), "back\n");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    ::testing::Values(FormatCase{Version::V4_0, "", ".mdb", "JET4", "Иван Ёж 漢字 café"},
                      FormatCase{Version::V12_0, "", ".accdb", "ACE12", "Иван Ёж 漢字 café"},
                      FormatCase{Version::V3_0, ";LANGID=0x0419;CP=1251;COUNTRY=0", ".mdb", "JET3",
                                 "Иван Ёж"}),
    [](const auto& param) {
      // GoogleTest needs these names to be unique and made of letters, digits and underscores, so
      // a new format needs its own branch here.
      return std::string(param.param.version == Version::V4_0    ? "Jet4"
                         : param.param.version == Version::V12_0 ? "Ace12"
                                                                 : "Jet3");
    });

// Text that Unicode compression can hold takes a byte per character in the
// columns that allow it, and reads back the same through our reader and
// mdbtools; text it cannot hold (another script, a memo past its length)
// stays UTF-16.
TEST(Database, CompressedTextColumns) {
  // The 3.0 file is the control: it stores code-page text, so asking for compression must leave
  // its column flags unset.
  const struct {
    Version version;
    const char* extension;
  } formats[] = {{Version::V4_0, ".mdb"}, {Version::V12_0, ".accdb"}, {Version::V3_0, ".mdb"}};
  const std::string latin = "caf\xC3\xA9 au lait";  // café au lait
  // Compressed text is stored as the two marker bytes FF FE followed by one byte per character,
  // here E9 for é.
  const std::string latinStored = std::string("\xFF\xFE") + "caf\xE9 au lait";
  const std::string cyrillic = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // Иван
  const std::string longMemo = repeat("ab", 1000);                   // 2000 characters
  for (const auto& format : formats) {
    SCOPED_TRACE(format.extension);
    testsupport::TempDir dir;
    const std::string path = (dir / (std::string("db") + format.extension)).string();
    const bool jet4 = format.version != Version::V3_0;
    // Jet 3 under code page 1252 has no Cyrillic.
    const std::string other = jet4 ? cyrillic : "plain";
    {
      auto db = Database::create(path, format.version, "");
      // The setting takes effect when CREATE TABLE runs, so it must be on before [c] is made.
      // Switching it off later does not alter [c].
      db->compressNewText(true);
      db->execute("CREATE TABLE [c] ([name] VARCHAR(40), [note] MEMO, [n] INTEGER)");
      db->execute("INSERT INTO [c] VALUES ('" + latin + "', 'memo " + latin + "', 1)");
      db->execute("INSERT INTO [c] VALUES ('" + other + "', '" + longMemo + "', 2)");
      db->execute("INSERT INTO [c] VALUES (NULL, 'ab', 3)");
      db->compressNewText(false);
      // With the handle's setting off, only the column that says WITH COMP may be compressed;
      // [name] beside it stays wide and serves as the comparison.
      db->execute("CREATE TABLE [plain] ([name] VARCHAR(40), [named] TEXT(9) WITH COMP)");
      db->execute("INSERT INTO [plain] VALUES ('" + latin + "', 'x')");
    }
    {
      DatabaseReader reader(path);
      // The masked bits are kept as a number and compared with jet4, which turns into 1 or 0. The
      // comparison therefore relies on the flag being the lowest bit.
      std::map<std::string, int> flags;
      for (const auto& t : reader.tables())
        for (const auto& c : reader.definition(t.id).columns)
          flags[t.name + "." + c.def.name] = c.extFlags & kColumnCompressedUnicode;
      EXPECT_EQ(flags, (std::map<std::string, int>{{"c.name", jet4},
                                                   {"c.note", jet4},
                                                   {"c.n", 0},
                                                   {"plain.name", 0},
                                                   {"plain.named", jet4}}));
    }
    const auto rows = DatabaseReader(path).rowsOf("c");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].text, latin);
    EXPECT_EQ(rows[0][1].text, "memo " + latin);
    EXPECT_EQ(rows[1][0].text, other);
    EXPECT_EQ(rows[1][1].text, longMemo);
    EXPECT_TRUE(rows[2][0].isNull());
    EXPECT_EQ(rows[2][1].text, "ab");
    EXPECT_EQ(DatabaseReader(path).rowsOf("plain")[0][0].text, latin);

    // What the reader returns is the same for either storage form, so the form itself is checked
    // by searching the file's raw bytes.
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto count = [&file](const std::string& needle) {
      size_t n = 0;
      // The search resumes one byte after each hit, so overlapping matches count too: \"aa\" is
      // found twice in \"aaa\".
      for (size_t at = file.find(needle); at != std::string::npos; at = file.find(needle, at + 1))
        ++n;
      return n;
    };
    // The length is given because the literal contains zero bytes that would otherwise end it: 12
    // characters of two bytes make 24.
    const std::string latinWide("c\0a\0f\0\xE9\0 \0a\0u\0 \0l\0a\0i\0t\0", 24);
    if (jet4) {
      // The compressed table holds its Latin text compressed; the plain one wide.
      EXPECT_EQ(count(latinStored), 1u);
      // The memo's marker is followed by \"memo\", so this value and the one in [name] do not
      // match each other's pattern, and each count is exactly one.
      EXPECT_EQ(count(std::string("\xFF\xFEmemo ") + "caf\xE9 au lait"), 1u);
      EXPECT_EQ(count(latinWide), 1u);
      // Past 1,024 characters a memo is stored wide.
      EXPECT_EQ(count("\xFF\xFE" "abababab"), 0u);
      // The repeated memo matches at many places, so the count is only required to be above zero.
      EXPECT_GT(count(std::string("a\0b\0a\0b\0", 8)), 0u);
      EXPECT_EQ(count(std::string("\x18\x04\x32\x04", 4)), 1u);  // И в, UTF-16
    }
    if (haveMdbTools()) {
      const std::string csv = runCommand("mdb-export -H -Q -d '|' '" + path + "' c");
      EXPECT_NE(csv.find(latin + "|memo " + latin + "|1\n"), std::string::npos) << csv.substr(0, 300);
      EXPECT_NE(csv.find(other + "|" + longMemo + "|2\n"), std::string::npos);
      EXPECT_EQ(runCommand("mdb-export -H -Q '" + path + "' plain"), latin + ",x\n");
    }
  }
}

TEST(Database, CatalogErrors) {
  testsupport::TempDir dir;
  const std::string path = (dir / "e.mdb").string();
  auto db = Database::create(path, Version::V4_0, "");
  db->execute("CREATE TABLE [t] ([a] INTEGER, [b] VARCHAR(3))");
  // Names clash regardless of case, and the system tables' names count as taken. Dropping a system
  // table gives the same error as dropping a missing one, while INSERT reports a missing table
  // with a number of its own. 'abcd' is one character too long for VARCHAR(3).
  struct Case {
    const char* sql;
    ErrorNumber number;
  } cases[] = {
      {"CREATE TABLE [T] ([x] INTEGER)", ErrorNumber::TableExists},
      {"CREATE TABLE [MSysObjects] ([x] INTEGER)", ErrorNumber::TableExists},
      {"CREATE TABLE [u] ([x] INTEGER, [X] TEXT)", ErrorNumber::DuplicateField},
      {"CREATE TABLE [a.b] ([x] INTEGER)", ErrorNumber::NameNotValid},
      {"DROP TABLE [nope]", ErrorNumber::TableNotExists},
      {"DROP TABLE [MSysACEs]", ErrorNumber::TableNotExists},
      {"INSERT INTO [nope] ([a]) VALUES (1)", ErrorNumber::InputTableNotFound},
      {"INSERT INTO [t] ([zz]) VALUES (1)", ErrorNumber::UnknownInsertField},
      {"INSERT INTO [t] ([a], [b]) VALUES (1)", ErrorNumber::ValueCountMismatch},
      {"INSERT INTO [t] ([b]) VALUES ('abcd')", ErrorNumber::FieldTooSmall},
  };
  // The cases share one handle, so each also shows that the failed statement before it left the
  // engine able to go on.
  for (const auto& c : cases) {
    try {
      db->execute(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), c.number) << c.sql << ": " << e.description();
      // The code is the number added to a fixed base: 3376 is 0xD30, which gives 0x800A0D30.
      EXPECT_EQ(e.code(), 0x800A0000u + static_cast<uint32_t>(c.number));
    }
  }
  std::string cols;
  // This builds 256 columns, c0 to c255, one more than the 255 fields an Access table may have.
  for (int i = 0; i < 256; ++i) cols += (i ? ", [c" : "[c") + std::to_string(i) + "] INTEGER";
  EXPECT_THROW(db->execute("CREATE TABLE [wide] (" + cols + ")"), EngineError);
  db->close();
  // The INSERT cases all failed, so the table must still be empty in the file.
  EXPECT_EQ(DatabaseReader(path).rowsOf("t").size(), 0u);
}

TEST(Database, CreateRefusesAnUnknownCodePageForJet3) {
  testsupport::TempDir dir;
  const std::string path = (dir / "cp.mdb").string();
  EXPECT_THROW(Database::create(path, Version::V3_0, ";LANGID=0x0409;CP=99999"), EngineError);
  // A refused locale must not leave a half-made file, which would make a second try at the same
  // path fail because the file exists.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Two runs stamped with the same SOURCE_DATE_EPOCH write the same bytes, and
// another time writes other bytes: the time is the only thing that differs.
TEST(Database, SourceDateEpochFixesTheStampedTime) {
  testsupport::TempDir dir;
  // The variable is set before create and removed only after close, so everything stamped in
  // between sees the same time. It belongs to the whole process, so it is removed to keep it from
  // reaching other tests.
  auto build = [&](const std::string& name, const char* epoch) {
    setenv("SOURCE_DATE_EPOCH", epoch, 1);
    const std::string path = (dir / name).string();
    auto db = Database::create(path, Version::V4_0, "");
    db->execute("CREATE TABLE [t] ([a] INTEGER, [b] VARCHAR(10))");
    db->execute("INSERT INTO [t] ([a], [b]) VALUES (1, 'one')");
    db->close();
    unsetenv("SOURCE_DATE_EPOCH");
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first = build("a.mdb", "1700000000");
  // The two files have different names, so equal bytes also show that the name does not enter the
  // contents. The third build uses a time 86400 seconds later, one day.
  EXPECT_EQ(build("b.mdb", "1700000000"), first);
  EXPECT_NE(build("c.mdb", "1700086400"), first);
}

TEST(Database, SecondWriterIsLockedOut) {
  testsupport::TempDir dir;
  const std::string path = (dir / "l.mdb").string();
  auto db = Database::create(path, Version::V4_0, "");
  try {
    // Both handles belong to the same process, so the lock has to hold between handles and not
    // merely between processes.
    Database::open(path);
    ADD_FAILURE() << "a second writer opened the file";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::FileLocked);
  }
  db->close();
  // Closing must release the lock while the old handle object still exists.
  EXPECT_NO_THROW(Database::open(path)->close());
}

TEST(Database, OpenRefusesWhatItCannotRead) {
  testsupport::TempDir dir;
  const std::string junk = (dir / "junk.mdb").string();
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    // The junk is two pages of 4096 bytes long, so it is refused for its contents and not for
    // being too short.
    std::string bytes(8192, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  auto numberOf = [](auto fn) {
    try {
      fn();
    } catch (const EngineError& e) {
      return e.number();
    }
    // Reached when nothing was thrown. No check below expects this number, so an unexpected
    // success shows up as a mismatch.
    return ErrorNumber::InvalidArgument;
  };
  EXPECT_EQ(numberOf([&] { Database::open(junk); }), ErrorNumber::UnrecognizedFormat);
  EXPECT_EQ(numberOf([&] { Database::open((dir / "missing.mdb").string()); }),
            ErrorNumber::FileNotFound);
  // The existing file is not a database at all: create refuses whatever is at the path, without
  // regard to its contents.
  EXPECT_EQ(numberOf([&] { Database::create(junk, Version::V4_0, ""); }),
            ErrorNumber::DatabaseExists);
  EXPECT_EQ(
      numberOf([&] { Database::create((dir / "no/such/x.mdb").string(), Version::V4_0, ""); }),
      ErrorNumber::InvalidPath);
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// Many tables: the catalog indexes split over many pages and merge back when
// tables are dropped; names stay unique without regard to case.
TEST(Database, ThousandTablesWithDropsKeepTheCatalogIndexesSound) {
  testsupport::TempDir dir;
  const std::string path = (dir / "many.mdb").string();
  {
    auto db = Database::create(path, Version::V4_0, "");
    for (int i = 0; i < 1000; ++i)
      db->execute("CREATE TABLE [Table number " + std::to_string(i) + "] ([a] INTEGER)");
  }
  {
    auto db = Database::open(path);
    EXPECT_EQ(db->tableNames().size(), 1000u);
    // The clash must be found through an index that by now spans many pages, and with the name in
    // another case.
    EXPECT_THROW(db->execute("CREATE TABLE [TABLE NUMBER 999] ([a] INTEGER)"), EngineError);
    // Dropping every second table takes entries from all over the indexes, not from one end, and
    // leaves 500 tables. The lower-case names must still find them.
    for (int i = 0; i < 1000; i += 2)
      db->execute("DROP TABLE [table number " + std::to_string(i) + "]");
    // A dropped name must be free again. This table brings the total to 501.
    db->execute("CREATE TABLE [Table number 0] ([b] TEXT(5))");
    db->execute("INSERT INTO [Table number 0] VALUES ('again')");
  }
  DatabaseReader reader(path);
  EXPECT_EQ(reader.tables().size(), 501u);
  for (const auto& t : reader.tables(true))
    if (t.name == "MSysObjects" || t.name == "MSysACEs") {
      const auto problems = reader.checkIndexes(t.id);
      // The text after << is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(problems.empty()) << t.name << ": " << problems.front();
    }
  if (!haveMdbTools()) GTEST_SKIP() << "mdbtools not installed";
  const std::string list = runCommand("mdb-tables -1 '" + path + "'");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 501);
  EXPECT_NE(list.find("Table number 999\n"), std::string::npos);
  // The line break in the pattern ends the name, so a longer name that starts alike would not
  // match. 998 is even and was dropped; 999 was kept.
  EXPECT_EQ(list.find("Table number 998\n"), std::string::npos);
  EXPECT_EQ(runCommand("mdb-export -H -Q '" + path + "' 'Table number 0'"), "again\n");
}

}  // namespace
}  // namespace jet

#include "jet/database_open.h"
#include "jet/pager.h"

namespace jet {
namespace {

// Memos of every storage form (none, inline, one long-value page, a chain of
// pages), small enough on average that a second of inserts stays far below
// the format's size limit however fast the engine gets.
std::string memoFor(int id) {
  // Lengths run 0, 300, 600, 900, 1200, 1500, 5000 as id % 7 goes from 0 to 6, about 1357 on
  // average. Length and letter depend on the id alone, so the check can work out the expected memo
  // without storing it: id 8 gives 300 times 'i'.
  const size_t length = id % 7 == 6 ? 5000 : static_cast<size_t>(id % 7) * 300;
  return std::string(length, 'a' + id % 26);
}

// A writer killed at several points of a long insert leaves a file holding
// exactly the statements of its committed batches: ids 0..n-1, each row whole.
TEST(Database, KilledWriterLeavesOnlyCommittedStatements) {
  testsupport::TempDir dir;
  const std::string path = (dir / "crash.mdb").string();
  Database::create(path, Version::V4_0, "")->execute("CREATE TABLE [t] ([id] INTEGER, [m] MEMO)");
  int next = 0;
  // Statements outside a transaction are committed in groups up to a second apart, so the short
  // delays may stop the writer before its first commit while the longer ones span several groups.
  for (int delayMs : {150, 1300, 2600, 700}) {
    // The loop has no end of its own, so the writer can only stop by being killed or by an error,
    // and the latter fails the test. It starts at `next`, right after the last row that survived.
    ASSERT_TRUE(testsupport::killedWhileWriting(delayMs, [&] {
      auto db = Database::open(path);
      for (int id = next;; ++id)
        db->execute("INSERT INTO [t] VALUES (" + std::to_string(id) + ", '" + memoFor(id) + "')");
    })) << "the writer stopped by itself";

    // The next open rolls the interrupted batch back.
    Database::open(path)->close();
    // A journal left behind would mean that the rollback had not been finished.
    EXPECT_FALSE(fileExists(Pager::journalPath(path)));
    DatabaseReader reader(path);
    const TableEntry table = reader.tables().at(0);
    int count = 0;
    bool whole = true;
    // The position in the file must equal the id, which rules out gaps, repeats and disorder in
    // one comparison. Ids divisible by 7 have an empty memo, for which NULL is accepted too. The
    // result is gathered in one flag, so a damaged file gives one failure and not thousands.
    reader.rows(table.id, [&](std::vector<Value>& v) {
      whole &=
          v[0].i == count && (v[1].isNull() ? memoFor(count).empty() : v[1].text == memoFor(count));
      ++count;
    });
    EXPECT_TRUE(whole) << "after " << delayMs << " ms";
    // Rows that survived an earlier kill were committed, so a later kill may add to them but never
    // take any away.
    EXPECT_GE(count, next);
    // The row count kept in the table's definition must agree with the rows actually found, so
    // both have to be rolled back together.
    EXPECT_EQ(reader.definition(table.id).rowCount, static_cast<uint32_t>(count));
    for (const auto& t : reader.tables(true)) {
      if (t.name == "MSysObjects") {
        EXPECT_TRUE(reader.checkIndexes(t.id).empty());
      }
    }
    if (haveMdbTools()) {
      EXPECT_EQ(runCommand("mdb-count '" + path + "' t"), std::to_string(count) + "\n");
    }
    next = count;
  }
  // Without this the test would also pass if every round left an empty table.
  EXPECT_GT(next, 0) << "no batch was ever committed";
}

// A statement that would grow the file past its limit fails with the engine's
// error and leaves the file as it was before the statement.
TEST(Database, SizeLimitFailsTheStatementAndKeepsTheFileValid) {
  testsupport::TempDir dir;
  const std::string path = (dir / "full.mdb").string();
  Database::create(path, Version::V4_0, "")->execute("CREATE TABLE [t] ([id] INTEGER, [m] MEMO)");
  // The limit leaves room for six more pages, 24576 bytes: enough for the short rows, far too
  // little for the memo of 100000 characters.
  const uint64_t limit = std::filesystem::file_size(path) + 6 * 4096;
  {
    // The braces fill the first field, maxFileSize; sortMemory keeps its 0 and so the engine's
    // default.
    auto db = openDatabase(path, OpenOptions{limit});
    db->execute("INSERT INTO [t] VALUES (1, 'small')");
    try {
      db->execute("INSERT INTO [t] VALUES (2, '" + std::string(100000, 'x') + "')");
      ADD_FAILURE() << "the file grew past its limit";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::DatabaseFull);
    }
    // This row needs space after the failure, so the pages taken by the failed statement must have
    // been given back.
    db->execute("INSERT INTO [t] VALUES (3, 'still works')");
  }
  EXPECT_LE(std::filesystem::file_size(path), limit);
  auto rows = DatabaseReader(path).rowsOf("t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].text, "small");
  EXPECT_EQ(rows[1][0].i, 3);
  if (haveMdbTools()) {
    EXPECT_EQ(runCommand("mdb-export -H -Q '" + path + "' t"), "1,small\n3,still works\n");
  }
}

// Each reason a file cannot be opened has its own words, naming the file.
TEST(Database, EachReasonItCannotOpenHasItsWords) {
  testsupport::TempDir dir;
  auto write = [&](const char* name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before anyone opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string good = (dir / "good.mdb").string();
  Database::create(good, Version::V4_0, "")->close();
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The damaged samples start from a good file and change one thing each, so the expected words
  // can be put down to that change alone.
  std::string newer = bytes;
  newer[0x14] = 0x70;  // a version byte no format has
  std::string wiped = bytes;
  // Page 2 is blanked and the first page left intact, so the file is still recognised as a
  // database and fails later, with a different error from the text file's.
  std::fill_n(wiped.begin() + 2 * 4096, 4096, '\0');  // the catalog's definition
  std::filesystem::create_directory(dir / "folder.mdb");

  struct Case {
    std::string path;
    ErrorNumber number;
    std::string words;
  };
  const std::string text = write("text.mdb", std::string(5000, 't'));
  const std::string empty = write("empty.mdb", "");
  const std::string folder = (dir / "folder.mdb").string();
  const std::string version = write("newer.mdb", newer);
  const std::string damaged = write("wiped.mdb", wiped);
  // Taking 100 bytes off the end leaves the last page incomplete.
  const std::string cut = write("cut.mdb", bytes.substr(0, bytes.size() - 100));
  const Case cases[] = {
      {text, ErrorNumber::UnrecognizedFormat, "'" + text + "' is not an Access database."},
      {empty, ErrorNumber::UnrecognizedFormat, "'" + empty + "' is not an Access database."},
      {folder, ErrorNumber::UnrecognizedFormat, "'" + folder + "' is not an Access database."},
      {version, ErrorNumber::UnrecognizedFormat, "Unrecognized database format '" + version + "'."},
      {damaged, ErrorNumber::CannotOpenDatabase, "Cannot open database '" + damaged + "'."},
      {cut, ErrorNumber::CannotOpenDatabase, "Cannot open database '" + cut + "'."},
  };
  for (const auto& c : cases) {
    // The reader and the engine open files in their own ways, but must report each reason with the
    // same number and words.
    for (const bool reader : {false, true}) {
      try {
        if (reader)
          DatabaseReader{c.path};
        else
          Database::open(c.path);
        ADD_FAILURE() << c.path << " opened";
      } catch (const EngineError& e) {
        EXPECT_EQ(e.number(), c.number) << c.path;
        // Only the beginning is compared, so the description may go on with further detail.
        EXPECT_EQ(e.description().substr(0, c.words.size()), c.words) << c.path;
      }
    }
  }
}

// Only where the permissions bind: root may write to any file.
TEST(Database, ReadOnlyFileAndFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may write read-only files";
  testsupport::TempDir dir;
  const std::string path = (dir / "r.mdb").string();
  Database::create(path, Version::V4_0, "")->close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  // Without the write permission no file can be made in the folder; the execute permission stays,
  // since files inside cannot be reached without it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  auto wordsOf = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::ReadOnly);
      return e.description();
    }
    // If nothing was thrown, this text differs from both expected messages and fails the
    // comparison.
    return "no error";
  };
  EXPECT_EQ(wordsOf([&] { Database::open(path); }), "Cannot update. '" + path + "' is read-only.");
  const std::string folder = dir.path().string();
  // The new file does not exist yet, so the message names the folder that refuses it.
  EXPECT_EQ(wordsOf([&] { Database::create((dir / "new.mdb").string(), Version::V4_0, ""); }),
            "Cannot update. '" + folder + "' is read-only.");
  // Deleting files from a folder needs write permission on it, so the permission is given back
  // before the temporary folder is cleared away.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace jet
