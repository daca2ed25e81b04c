// Opening, record access, rendering and memo reading on small hand-built tables.
#include "dbf/dbf_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/dbf_test_tables.h"
#include "tests/support/fixtures.h"

using dbftest::FieldLayout;
using dbftest::TableLayout;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

std::string Le32(uint32_t v) {
  return Bytes({int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24)});
}

class DbfTableTest : public ::testing::Test {
 protected:
  std::unique_ptr<DbfTable> OpenLayout(const TableLayout& layout, const std::string& name = "t.dbf") {
    dbftest::WriteFile(dir_ / name, dbftest::TableBytes(layout));
    return DbfTable::Open((dir_ / name).string());
  }
  std::unique_ptr<DbfTable> OpenBytes(const std::string& bytes, const std::string& name = "t.dbf") {
    dbftest::WriteFile(dir_ / name, bytes);
    return DbfTable::Open((dir_ / name).string());
  }
  testsupport::TempDir dir_;
};

// ---- Opening ----------------------------------------------------------------

// What a refusal says, for each kind of file Open refuses.
TEST_F(DbfTableTest, WhyNotOpenedNamesTheReason) {
  const auto header = [](unsigned length, char end) {
    std::string h(32, '\0');
    h[0] = 0x03;
    h[8] = static_cast<char>(length & 255);
    h[9] = static_cast<char>(length >> 8);
    return h + std::string(1, end);
  };
  std::filesystem::create_directory(dir_ / "folder");
  dbftest::WriteFile(dir_ / "text.dbf", "hi\n");
  dbftest::WriteFile(dir_ / "nofields.dbf", header(33, 0x0D) + "\x1a");
  dbftest::WriteFile(dir_ / "nofieldslf.dbf", header(33, 0x0A));
  dbftest::WriteFile(dir_ / "short.dbf", header(33, 0x0D).substr(0, 20));
  dbftest::WriteFile(dir_ / "badend.dbf", header(33, 'x'));
  const std::string noFields =
      "the table has no fields, and Access cannot hold a table without columns";
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"missing.dbf", "no such file"},
      {"folder", "it is a folder"},
      {"text.dbf", "not a dBase or FoxPro table"},
      {"nofields.dbf", noFields},
      {"nofieldslf.dbf", noFields},
      {"short.dbf", "not a dBase or FoxPro table"},
      {"badend.dbf", "not a dBase or FoxPro table"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    EXPECT_EQ(DbfTable::Open(path), nullptr) << c.name;
    EXPECT_EQ(DbfTable::WhyNotOpened(path), c.reason) << c.name;
  }
}

TEST_F(DbfTableTest, Level7TestLooksOnlyAtByte64OfA128ByteStart) {
  // One field: the terminator sits at byte 64, so the table is not level 7.
  auto one = OpenLayout({.fields = {{"A", 'C', 100}}, .records = {" " + std::string(100, 'x')}});
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->IsLevel7());

  // A real level-7 header: 68 bytes, 48-byte descriptors with 31-character names.
  std::string h(68, '\0');
  h[0] = 0x04;
  dbftest::PutLe16(h, 8, 68 + 48 + 1);
  dbftest::PutLe16(h, 10, 1 + 4);
  std::string d(48, '\0');
  std::string longName = "A_RATHER_LONG_FIELD_NAME";
  d.replace(0, longName.size(), longName);
  d[32] = 'I', d[33] = 4;
  // Level-7 integers are big-endian with the sign bit flipped: 0x80000005 is 5,
  // 0x7FFFFFFE is -2.
  std::string file = h + d + "\x0D" + " " + Bytes({0x80, 0, 0, 5}) + " " +
                     Bytes({0x7F, 0xFF, 0xFF, 0xFE}) + " " + Bytes({0x80, 0, 0, 0});
  auto l7 = OpenBytes(file, "l7.dbf");
  ASSERT_TRUE(l7);
  EXPECT_TRUE(l7->IsLevel7());
  EXPECT_STREQ(l7->FieldName(0), longName.c_str());
  EXPECT_EQ(l7->RecordCount(), 3u);
  EXPECT_EQ(l7->MemoPath(), (dir_ / "l7.dbt").string());
  ASSERT_TRUE(l7->ReadRecord(0));
  EXPECT_EQ(l7->FieldNumber(0), 5);
  ASSERT_TRUE(l7->ReadRecord(1));
  EXPECT_EQ(l7->FieldNumber(0), -2);

  // A file shorter than 128 bytes is never level 7, even with byte 64 zero
  // (here the terminator is missing and the header ends after one descriptor).
  std::string shortFile = dbftest::TableBytes({.fields = {{"A", 'C', 2}}, .tail = ""});
  shortFile[64] = 0;
  dbftest::PutLe16(shortFile, 8, 65);
  auto tiny = OpenBytes(shortFile + " ab", "tiny.dbf");
  ASSERT_TRUE(tiny);
  EXPECT_FALSE(tiny->IsLevel7());
  EXPECT_EQ(tiny->FieldCount(), 1);
}

// A level-7 time stamp is a big-endian double of milliseconds counted from
// 1 January of year 1 (day 1); 0 is no date.
TEST_F(DbfTableTest, Level7TimeStamps) {
  std::string h(68, '\0');
  h[0] = 0x04;
  dbftest::PutLe16(h, 8, 68 + 48 + 1);
  dbftest::PutLe16(h, 10, 1 + 8);
  std::string d(48, '\0');
  d[0] = 'S', d[32] = '@', d[33] = 8;
  const double ms = 730120.0 * 86400000.0 + 45296000.0;  // 2000-01-01 12:34:56
  uint64_t bits;
  std::memcpy(&bits, &ms, 8);
  std::string stamp;
  for (int k = 7; k >= 0; --k) stamp += static_cast<char>(bits >> (8 * k) & 0xFF);
  auto t = OpenBytes(h + d + "\x0D" + " " + stamp + " " + std::string(8, '\0'), "l7.dbf");
  ASSERT_TRUE(t && t->IsLevel7());
  t->dateFormat = 3;
  ASSERT_TRUE(t->ReadRecord(0));
  EXPECT_STREQ(t->FieldText(0), "2000.01.01 12:34:56");
  ASSERT_TRUE(t->ReadRecord(1));
  EXPECT_STREQ(t->FieldText(0), "                   ");
}

// Visual FoxPro's _NullFlags: a V field's length bit comes before its null
// bit, then the next nullable field's; a short V value's length is its last byte.
TEST_F(DbfTableTest, NullFlagsGiveNullsAndVariableLengths) {
  const TableLayout layout{
      .version = 0x32,
      .fields = {{"NAME", 'V', 10, 0, kFieldNullable},
                 {"AGE", 'N', 3},
                 {"SIZE", 'N', 3, 0, kFieldNullable},
                 {"BYTES", 'Q', 4},
                 {"_NullFlags", '0', 1, 0, kFieldSystem | kFieldBinary}},
      .records = {" abc      \x03  1  2\x01\x02 \x02" + std::string(1, '\x09'),
                  " abcdefghij  1  2\xff\xfe\xfd\xfc\x04",
                  " abcdefghij  1  2\xff\xfe\xfd\xfc\x02",
                  " x        " + std::string(1, '\0') + "  1  2\xff\xfe\xfd\xfc\x01"}};
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->FieldFlags(0), kFieldNullable);
  EXPECT_EQ(t->FieldFlags(4), kFieldSystem | kFieldBinary);
  struct Expected {
    std::string name;
    bool nameNull;
    bool sizeNull;
    std::string bytes;
  };
  const Expected expected[] = {{"abc", false, false, std::string("\x01\x02", 2)},
                               {"abcdefghij", false, true, "\xff\xfe\xfd\xfc"},
                               {"abcdefghij", true, false, "\xff\xfe\xfd\xfc"},
                               {"", false, false, "\xff\xfe\xfd\xfc"}};
  for (uint32_t r = 0; r < std::size(expected); ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(t->ReadRecord(r));
    EXPECT_EQ(std::string(t->FieldText(0)), expected[r].name);
    EXPECT_EQ(t->FieldView(0), expected[r].name);
    EXPECT_EQ(t->FieldIsNull(0), expected[r].nameNull);
    EXPECT_FALSE(t->FieldIsNull(1));  // not nullable: no bit
    EXPECT_EQ(t->FieldIsNull(2), expected[r].sizeNull);
    EXPECT_EQ(t->FieldStoredBytes(3), expected[r].bytes);
  }
  // Byte 18 means nothing outside Visual FoxPro tables (FoxPro 2 writers
  // leave anything there).
  auto fox2 = OpenLayout({.version = 0xF5, .fields = {{"M", 'M', 10, 0, kFieldBinary}}}, "f.dbf");
  ASSERT_TRUE(fox2);
  EXPECT_EQ(fox2->FieldFlags(0), 0);
}

TEST_F(DbfTableTest, CharacterLengthsUseTheDecimalByteUnlessTheHeaderSaysOtherwise) {
  TableLayout wide{.fields = {{"TEXT", 'C', 44, 1}, {"N", 'N', 3}}};
  wide.records = {" " + std::string(300, 'w') + "  7"};
  auto t = OpenLayout(wide);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->FieldLength(0), 300);
  EXPECT_EQ(t->FieldLengthByte(0), 44);
  EXPECT_EQ(t->Field(1)->offset, 301);
  EXPECT_EQ(t->RecordLength(), 304u);
  ASSERT_TRUE(t->ReadRecord(0));
  EXPECT_EQ(std::strlen(t->FieldText(0)), 300u);
  EXPECT_EQ(t->FieldNumber(1), 7);

  // The header's record length counts 44: one-byte lengths.
  wide.headerRecordLength = 1 + 44 + 3;
  wide.records = {" " + std::string(44, 'n') + "  9"};
  auto narrow = OpenLayout(wide, "n.dbf");
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->FieldLength(0), 44);
  EXPECT_EQ(narrow->FieldDecimals(0), 0);
  ASSERT_TRUE(narrow->ReadRecord(0));
  EXPECT_EQ(narrow->FieldNumber(1), 9);
}

TEST_F(DbfTableTest, RecordCountComesFromTheFileSize) {
  TableLayout layout{.fields = {{"N", 'N', 2}}, .headerRecordCount = 10};
  for (int i = 0; i < 12; ++i) layout.records.push_back(" " + std::to_string(10 + i));
  layout.tail = " 9";  // a partly written 13th record and no end-of-file byte
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->RecordCount(), 12u);
  ASSERT_TRUE(t->ReadRecord(11));
  EXPECT_EQ(t->FieldNumber(0), 21);
  EXPECT_FALSE(t->ReadRecord(12));

  // Past the header's count, bytes that do not start with a deletion flag
  // are left over after the end of the table, not records.
  for (const std::string& stale : {std::string("\x1a" "11"), std::string("\0\x1a" "1", 3)}) {
    TableLayout withStale{.fields = {{"N", 'N', 2}}, .headerRecordCount = 2};
    withStale.records = {" 10", "*11", stale, " 12"};
    auto s = OpenLayout(withStale);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->RecordCount(), 2u) << "stale bytes starting with " << int(stale[0]);
  }
  TableLayout appended{.fields = {{"N", 'N', 2}}, .headerRecordCount = 1};
  appended.records = {" 10", "*11", " 12"};
  auto a = OpenLayout(appended);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->RecordCount(), 3u) << "records appended after the header was written count";
}

TEST_F(DbfTableTest, MemoPathFollowsVersionByteAndExtension) {
  struct Case {
    uint8_t version;
    const char* table;
    const char* memo;
    uint8_t effectiveVersion;
  } cases[] = {
      {0x00, "zero.dbf", "zero.fpt", 0xF5},  // unknown version with a memo field
      {0x30, "X.dbc", "X.dct", 0x30},        // database container
      {0x30, "Y.DBC", "Y.DCT", 0x30},        // the extension's case follows the table's
      {0x30, "x.dbf", "x.fpt", 0x30},       {0x83, "m.dbf", "m.dbt", 0x83},
      {0xE5, "s.dbf", "s.smt", 0xE5},       {0x77, "u.dbf", "u.fpt", 0xF5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = OpenLayout({.version = c.version, .fields = {{"M", 'M', 10}}}, c.table);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->VersionByte(), c.effectiveVersion);
    EXPECT_EQ(t->MemoPath(), (dir_ / c.memo).string());
  }
  auto noMemo = OpenLayout({.version = 0x00, .fields = {{"C", 'C', 1}}}, "plain.dbf");
  ASSERT_TRUE(noMemo);
  EXPECT_EQ(noMemo->VersionByte(), 0x03);

  // A memo file whose name differs only in case is found.
  dbftest::WriteFile(dir_ / "upper.FPT", "");
  auto mixed = OpenLayout({.version = 0x30, .fields = {{"M", 'M', 4}}}, "upper.dbf");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->MemoPath(), (dir_ / "upper.FPT").string());
}

TEST_F(DbfTableTest, RefusesWhatCannotBeATable) {
  EXPECT_FALSE(DbfTable::Open((dir_ / "missing.dbf").string()));
  EXPECT_FALSE(OpenBytes(std::string(20, '\x03'), "short.dbf"));
  // Header length that leaves no room for a descriptor.
  std::string noRoom = dbftest::TableBytes({.fields = {{"A", 'C', 1}}});
  dbftest::PutLe16(noRoom, 8, 64);
  EXPECT_FALSE(OpenBytes(noRoom, "noroom.dbf"));
  // Type balance: one invalid letter alone fails; one valid beside it opens.
  EXPECT_FALSE(OpenLayout({.fields = {{"P", 'P', 1}}}, "p.dbf"));
  auto balanced = OpenLayout({.fields = {{"C", 'C', 1}, {"P", 'P', 1}}}, "cp.dbf");
  ASSERT_TRUE(balanced);
  EXPECT_EQ(balanced->FieldCount(), 2);
  EXPECT_STREQ(balanced->FieldTypeName(1), "Picture");
  // Records longer than the record buffer.
  std::vector<FieldLayout> huge(3, FieldLayout{"C", 'C', 255, 255});
  EXPECT_FALSE(OpenLayout({.fields = huge}, "huge.dbf"));
}

TEST_F(DbfTableTest, FieldMetadata) {
  auto t = OpenLayout({.fields = {{"NAME", 'C', 10},
                                {"AMOUNT", 'N', 8, 2},
                                {"PIC", 'B', 10},
                                {"DBL", 'B', 8},
                                {"LONGNAME_XY", 'L', 1}}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->FindField("name"), 0);
  EXPECT_EQ(t->FindField("nope"), -1);
  EXPECT_STREQ(t->FieldName(4), "LONGNAME_X");  // 10 characters from a short descriptor
  EXPECT_EQ(t->FieldType(5), '#');
  EXPECT_EQ(t->FieldName(5), nullptr);
  EXPECT_EQ(t->FieldLength(5), 0);
  EXPECT_TRUE(t->IsNumericField(1));
  EXPECT_TRUE(t->IsMemoField(2));
  EXPECT_FALSE(t->IsNumericField(2));
  EXPECT_TRUE(t->IsNumericField(3));
  EXPECT_EQ(t->FirstMemoField(), 2);
  EXPECT_STREQ(t->FieldTypeName(3), "Double");
  EXPECT_STREQ(t->FieldTypeName(2), "Binary");

  t->SetFieldLongName(0, "A_NAME_THAT_IS_LONGER_THAN_THIRTY_ONE_CHARACTERS");
  EXPECT_STREQ(t->FieldLongName(0), "NAME");  // hasLongNames is not set yet
  t->hasLongNames = true;
  EXPECT_STREQ(t->FieldLongName(0), "A_NAME_THAT_IS_LONGER_THAN_THIR");
  EXPECT_STREQ(t->FieldLongName(1), "AMOUNT");
}

// ---- Rendering ------------------------------------------------------------------

struct RenderCase {
  const char* what;
  FieldLayout field;
  std::string stored;
  int dateFormat;
  int trimMode;
  const char* expected;
};

TEST_F(DbfTableTest, RendersEachType) {
  const double pi = 3.14159;
  uint64_t bits;
  std::memcpy(&bits, &pi, 8);
  std::string piLevel7;  // big-endian with the top bit set
  for (int k = 7; k >= 0; --k) piLevel7 += static_cast<char>(bits >> (8 * k) & 0xFF);
  piLevel7[0] = static_cast<char>(piLevel7[0] | 0x80);
  std::string minusPi = piLevel7;
  for (char& c : minusPi) c = static_cast<char>(~c);
  // Level-7 timestamp: big-endian milliseconds since 1 January of year 1;
  // 1 January 2000 is day 730,120 of that count (1 January of year 1 is day 1).
  const double stampMs = 730120.0 * 86400000.0 + 45296000.0;
  std::memcpy(&bits, &stampMs, 8);
  std::string stamp;
  for (int k = 7; k >= 0; --k) stamp += static_cast<char>(bits >> (8 * k) & 0xFF);
  const double twoAndAHalf = 2.5;
  std::string dbl(8, '\0');
  std::memcpy(dbl.data(), &twoAndAHalf, 8);

  const RenderCase cases[] = {
      {"comma decimal", {"N", 'N', 10, 2}, "      12,5", 1, 0, "     12.50"},
      {"blank numeric", {"N", 'N', 5}, "     ", 1, 0, "    0"},
      {"no room for the leading digit", {"N", 'N', 3, 2}, "0.5", 1, 0, ".50"},
      {"negative float", {"F", 'F', 8, 3}, "  -1.2345", 1, 0, "  -1.234"},
      {"leap day", {"D", 'D', 8}, "20200229", 1, 0, "29.02.2020"},
      {"no leap day", {"D", 'D', 8}, "20190229", 1, 0, "          "},
      {"blank date, stored form", {"D", 'D', 8}, "        ", 0, 0, "        "},
      {"date, stored form", {"D", 'D', 8}, "20200131", 0, 0, "20200131"},
      {"date year first", {"D", 'D', 8}, "20200131", 3, 0, "2020.01.31"},
      {"binary datetime",
       {"T", 'T', 8},
       Le32(2451545) + Le32(45296000),
       3,
       0,
       "2000.01.01 12:34:56"},
      {"binary datetime, day 0", {"T", 'T', 8}, Le32(0) + Le32(0), 3, 0, "                   "},
      {"binary datetime, last day", {"T", 'T', 8}, Le32(5373484) + Le32(0), 4, 0, "99991231000000"},
      {"binary datetime, past the last day",
       {"T", 'T', 8},
       Le32(5373485) + Le32(0),
       2,
       0,
       "                   "},
      {"text datetime", {"T", 'T', 14}, "20231105235959", 2, 0, "11.05.2023 23:59:59"},
      {"text datetime, hour 24", {"T", 'T', 14}, "20231105240000", 2, 0, "                   "},
      // Outside level-7 tables, @ and = are Harbour's time stamps, stored as
      // Visual FoxPro stores T; ^ is its 64-bit row version.
      {"time stamp", {"@", '@', 8}, Le32(2451545) + Le32(45296000), 1, 0, "01.01.2000 12:34:56"},
      {"blank time stamp", {"@", '@', 8}, std::string(8, '\0'), 3, 0, "                   "},
      {"time of last change", {"=", '=', 8}, Le32(2451549) + Le32(1000), 2, 0,
       "01.05.2000 00:00:01"},
      {"row version", {"^", '^', 8}, Le32(7) + Le32(1), 1, 0, "          4294967303"},
      {"currency", {"Y", 'Y', 8, 4}, Le32(123456789) + Le32(0), 1, 0, "              12345.6789"},
      {"negative currency",
       {"Y", 'Y', 8, 4},
       Le32(uint32_t(-5)) + Le32(0xFFFFFFFF),
       1,
       0,
       "                 -0.0005"},
      {"level-7 double", {"O", 'O', 8}, piLevel7, 1, 0, "          3.14159000"},
      {"level-7 double, negative", {"O", 'O', 8}, minusPi, 1, 0, "         -3.14159000"},
      {"integer", {"I", 'I', 4}, Le32(uint32_t(-42)), 1, 0, "       -42"},
      {"binary double", {"B", 'B', 8, 2}, dbl, 1, 0, "                2.50"},
      {"logical", {"L", 'L', 1}, "T", 1, 0, "T"},
      {"empty memo", {"M", 'M', 10}, "         0", 1, 0, "Empty memo"},
      {"full memo", {"M", 'M', 10}, "        17", 1, 0, "Full memo "},
      {"binary memo reference", {"M", 'M', 4}, Le32(3), 1, 0, "Full memo "},
      {"text, no trim", {"C", 'C', 6}, "  ab  ", 1, 0, "  ab  "},
      {"text, trailing trim", {"C", 'C', 6}, "  ab  ", 1, 1, "  ab"},
      {"text, leading trim", {"C", 'C', 6}, "  ab  ", 1, 2, "ab  "},
      {"text, both", {"C", 'C', 6}, "  ab  ", 1, 3, "ab"},
      {"text ends at NUL", {"C", 'C', 6}, std::string("ab\0cd ", 6), 1, 0, "ab"},
      {"NUL after blanks, trailing trim", {"C", 'C', 8}, std::string("ab \0cd  ", 8), 1, 1, "ab"},
      {"NUL in a long text, both",
       {"C", 'C', 24},
       std::string(" abcdefghijk\0", 13) + std::string(11, ' '),
       1,
       3,
       "abcdefghijk"},
      {"NUL, leading trim", {"C", 'C', 8}, std::string("  a \0   ", 8), 1, 2, "a "},
      {"blank memo reference", {"M", 'M', 10}, "          ", 1, 0, "Empty memo"},
      {"memo reference left-aligned", {"M", 'M', 10}, "17        ", 1, 0, "Full memo "},
      {"memo reference with a comma", {"M", 'M', 10}, "     0,000", 1, 0, "Empty memo"},
      {"unknown type", {"X", 'X', 3}, "abc", 1, 0, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = OpenLayout(
        {.version = 0x30, .fields = {{"C", 'C', 1}, c.field}, .records = {" c" + c.stored}},
        "r" + std::to_string(n++) + ".dbf");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->ReadRecord(0));
    t->dateFormat = c.dateFormat;
    t->trimMode = c.trimMode;
    EXPECT_EQ(std::string(t->FieldText(1)), c.expected);
    EXPECT_EQ(t->FieldValue(1), c.expected);
    EXPECT_EQ(t->FieldView(1), c.expected);
  }
}

// Trimming in each mode, for every split of a 40-byte field into leading
// blanks, text (with a blank inside) and trailing blanks.
TEST_F(DbfTableTest, StoredTextTrimsEveryMix) {
  constexpr size_t kLength = 40;
  TableLayout layout{.fields = {{"C", 'C', kLength}}};
  std::vector<std::string> texts;
  for (size_t lead = 0; lead <= kLength; ++lead) {
    for (size_t body = 0; lead + body <= kLength; body += 3) {
      std::string text = std::string(lead, ' ') + std::string(body, 'x');
      if (body >= 3) text[lead + body / 2] = ' ';
      text.resize(kLength, ' ');
      texts.push_back(text);
      layout.records.push_back(" " + text);
    }
  }
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  for (uint32_t r = 0; r < texts.size(); ++r) {
    ASSERT_TRUE(t->ReadRecord(r));
    const std::string& text = texts[r];
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    const std::string trailing = last == std::string::npos ? "" : text.substr(0, last + 1);
    const std::string leading = first == std::string::npos ? "" : text.substr(first);
    const std::string both = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    const std::string expected[] = {text, trailing, leading, both};
    for (int mode = 0; mode <= 3; ++mode) {
      t->trimMode = mode;
      EXPECT_EQ(t->FieldValue(0), expected[mode]) << "'" << text << "' mode " << mode;
      EXPECT_EQ(t->FieldView(0), expected[mode]) << "'" << text << "' mode " << mode;
    }
  }
}

TEST_F(DbfTableTest, NumbersAndDateSeparator) {
  auto t = OpenLayout({.fields = {{"D", 'D', 8}, {"N", 'N', 10, 2}, {"C", 'C', 3}},
                     .records = {" 20200131    -12,25abc"}});
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->ReadRecord(0));
  EXPECT_EQ(t->FieldNumber(1), -12.25);
  EXPECT_EQ(t->FieldNumber(2), 0);
  EXPECT_EQ(t->FieldNumber(7), 0);
  EXPECT_EQ(t->FieldText(7), nullptr);
  t->SetDateSeparator('/');
  t->dateFormat = 2;
  EXPECT_STREQ(t->FieldText(0), "01/31/2020");
  t->dateFormat = 4;
  EXPECT_STREQ(t->FieldText(0), "20200131");
  t->SetDateSeparator(0);
  t->dateFormat = 1;
  EXPECT_STREQ(t->FieldText(0), "31.01.2020");
  // TrimValue works on the value buffer in place.
  std::strcpy(t->ValueBuffer(), "  x  ");
  EXPECT_STREQ(t->TrimValue(3), "x");
}

// Dates stored as eight digits, in every format and with another separator,
// against printf of their parts; invalid ones render as blanks.
TEST_F(DbfTableTest, DigitDatesRenderAsPrintfOfTheirParts) {
  const char* const dates[] = {"20200229", "20190229", "00000229", "00120305", "99991231",
                               "20201301", "20200001", "20200100", "19700131", "20230431"};
  TableLayout layout{.fields = {{"D", 'D', 8}}};
  for (const char* date : dates) layout.records.push_back(std::string(" ") + date);
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  for (const char separator : {'.', '/'}) {
    t->SetDateSeparator(separator);
    for (int format = 1; format <= 4; ++format) {
      t->dateFormat = format;
      for (uint32_t r = 0; r < layout.records.size(); ++r) {
        ASSERT_TRUE(t->ReadRecord(r));
        const std::string stored = dates[r];
        const int year = std::stoi(stored.substr(0, 4)), month = std::stoi(stored.substr(4, 2)),
                  day = std::stoi(stored.substr(6, 2));
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        char expected[32];
        if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) {
          std::snprintf(expected, sizeof expected, "%10s", "");
        } else if (format == 1) {
          std::snprintf(expected, sizeof expected, "%02d%c%02d%c%04d", day, separator, month,
                        separator, year);
        } else if (format == 2) {
          std::snprintf(expected, sizeof expected, "%02d%c%02d%c%04d", month, separator, day,
                        separator, year);
        } else if (format == 3) {
          std::snprintf(expected, sizeof expected, "%04d%c%02d%c%02d", year, separator, month,
                        separator, day);
        } else {
          std::snprintf(expected, sizeof expected, "%04d%02d%02d", year, month, day);
        }
        EXPECT_EQ(t->FieldValue(0), expected) << stored << " format " << format;
      }
    }
  }
}

// Numeric fields render as printf's "%<length>.<decimals>f" of the C
// library's reading of their text (first comma as the point), the first
// character dropped when the field has no room for a digit before the point.
// Texts of every shape, checked against the C library itself.
TEST_F(DbfTableTest, NumbersRenderAsPrintfOfTheirText) {
  std::mt19937 random(11);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + pick(10));
    return d;
  };
  auto numberText = [&](int length) {
    std::string t;
    if (pick(8) == 0) {
      const std::string alphabet = " -+0123456789.,eE\t";
      for (int k = 0; k < length; ++k) t += alphabet[static_cast<size_t>(pick(18))];
      return t;
    }
    if (pick(4) == 0) t += pick(2) ? "-" : "+";
    t += pick(6) == 0 ? std::string(static_cast<size_t>(pick(4)), '0') + digits(pick(3))
                      : digits(pick(18));
    if (pick(3) != 0) t += (pick(4) ? "." : ",") + digits(pick(18));
    if (pick(20) == 0) t += (pick(2) ? "e" : "E") + std::string(pick(2) ? "-" : "") + digits(2);
    if (pick(20) == 0) t += pick(2) ? "x" : std::string(1, '\0');
    if (t.size() > static_cast<size_t>(length)) t.resize(static_cast<size_t>(length));
    return std::string(static_cast<size_t>(length) - t.size(), ' ') + t;
  };
  auto expected = [](std::string text, int length, int decimals) {
    text = text.c_str();  // a NUL byte ends the text
    if (size_t comma = text.find(','); comma != std::string::npos) text[comma] = '.';
    std::vector<char> out(2048);
    std::snprintf(out.data(), out.size(), "%*.*f", length, decimals,
                  std::strtod(text.c_str(), nullptr));
    std::string rendered = out.data();
    if (decimals != 0 && length == decimals + 1) rendered.erase(0, 1);
    return rendered;
  };
  for (int length = 1; length <= 20; ++length) {
    for (int decimals = 0; decimals <= std::min(length, 18); ++decimals) {
      TableLayout layout{
          .fields = {{"N", 'N', static_cast<uint8_t>(length), static_cast<uint8_t>(decimals)},
                     {"F", 'F', static_cast<uint8_t>(length), static_cast<uint8_t>(decimals)}}};
      for (int r = 0; r < 150; ++r)
        layout.records.push_back(" " + numberText(length) + numberText(length));
      auto t = OpenLayout(layout);
      ASSERT_TRUE(t);
      for (uint32_t r = 0; r < layout.records.size(); ++r) {
        ASSERT_TRUE(t->ReadRecord(r));
        for (int i = 0; i < 2; ++i) {
          const std::string stored = layout.records[r].substr(1 + i * length, length);
          const std::string value(t->FieldValue(i));
          ASSERT_EQ(value, expected(stored, length, decimals))
              << "N " << length << "," << decimals << " stored '" << stored << "'";
          // Texts stored as they render are handed out as they stand.
          ASSERT_EQ(t->FieldView(i), value) << "stored '" << stored << "'";
        }
      }
    }
  }
}

// ---- Record list ----------------------------------------------------------------

class RecordListTest : public DbfTableTest {
 protected:
  void SetUp() override {
    // Ten records: NAME, AMOUNT (N 6,1), COUNT (I).
    const char* names[] = {"j", "i", "b", "h", "g", "c", "f", "e", "d", "a"};
    const char* amounts[] = {"   5.0", " -12.5", "  -2.0", "   0.0", "  10.0",
                             "   5.0", "   1.0", "  -1.0", "   2.0", "   5.0"};
    const int counts[] = {100, 5, 2000000, 7, -3, 8, 9, 10, 11, 12};
    TableLayout layout{.fields = {{"NAME", 'C', 1}, {"AMOUNT", 'N', 6, 1}, {"COUNT", 'I', 4}}};
    for (int i = 0; i < 10; ++i)
      layout.records.push_back(std::string(i == 3 ? "*" : " ") + names[i] + amounts[i] +
                             Le32(uint32_t(counts[i])));
    table_ = OpenLayout(layout);
    ASSERT_TRUE(table_);
  }
  std::vector<int64_t> Order() {
    std::vector<int64_t> out;
    for (uint32_t p = 0; p < table_->RecordCount(); ++p) {
      EXPECT_TRUE(table_->ReadRecord(p));
      out.push_back(table_->LoadedRecordNumber());
    }
    return out;
  }
  std::unique_ptr<DbfTable> table_;
};

TEST_F(RecordListTest, FilteredListAndSortOrder) {
  table_->SetFilteredList({2, 5, 9});
  EXPECT_EQ(table_->RecordCount(), 3u);
  ASSERT_TRUE(table_->ReadRecord(1));
  EXPECT_EQ(table_->LoadedRecordNumber(), 5);
  EXPECT_FALSE(table_->ReadRecord(3));

  ASSERT_TRUE(table_->SortBy("name"));  // "b", "c", "a"
  EXPECT_EQ(Order(), (std::vector<int64_t>{9, 2, 5}));
  EXPECT_FALSE(table_->SortBy("NOSUCH,NAME"));
  EXPECT_EQ(Order(), (std::vector<int64_t>{9, 2, 5}));  // unchanged

  table_->SetFilteredList({});
  EXPECT_EQ(table_->RecordCount(), 0u);
  EXPECT_FALSE(table_->ReadRecord(0));
  table_->ResetRecordList();
  EXPECT_EQ(table_->RecordCount(), 10u);
  EXPECT_FALSE(table_->HasSortOrder());
}

TEST_F(RecordListTest, SortsNumbersNegativesFirstAndKeepsEqualKeysInOrder) {
  ASSERT_TRUE(table_->SortBy("AMOUNT"));
  // -12.5, -2, -1, 0, 1, 2, 5 (records 0, 5, 9 in list order), 10
  EXPECT_EQ(Order(), (std::vector<int64_t>{1, 2, 7, 3, 6, 8, 0, 5, 9, 4}));
  // Second key breaks the ties among the fives: a (9), c (5), j (0).
  ASSERT_TRUE(table_->SortBy("AMOUNT;NAME"));
  EXPECT_EQ(Order(), (std::vector<int64_t>{1, 2, 7, 3, 6, 8, 9, 5, 0, 4}));
  // Binary integers order by value, not by the first bytes of their text.
  ASSERT_TRUE(table_->SortBy("COUNT"));
  EXPECT_EQ(Order(), (std::vector<int64_t>{4, 1, 3, 5, 6, 7, 8, 9, 0, 2}));
}

TEST_F(DbfTableTest, ReadingATableTruncatedAfterOpenKeepsTheRestOfTheBuffer) {
  TableLayout layout{.fields = {{"A", 'C', 4}}, .records = {" aaaa", " bbbb"}, .tail = ""};
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->ReadRecord(0));
  std::filesystem::resize_file(dir_ / "t.dbf", std::filesystem::file_size(dir_ / "t.dbf") - 2);
  ASSERT_TRUE(t->ReadRecord(1));
  EXPECT_STREQ(t->FieldText(0), "bbaa");
}

// Records read in a row come from blocks read ahead of them, across several
// blocks and in any order, with the same bytes as the file; a block that met
// the end of a file cut short after open fills only the front of the record.
TEST_F(DbfTableTest, ReadAheadGivesTheFileBytesInAnyOrder) {
  constexpr uint32_t kRecords = 5000;  // several read-ahead blocks of 101-byte records
  TableLayout layout{.fields = {{"N", 'C', 100}}, .tail = ""};
  for (uint32_t r = 0; r < kRecords; ++r) {
    std::string text = std::to_string(r);
    layout.records.push_back(" " + text + std::string(100 - text.size(), char('a' + r % 26)));
  }
  auto t = OpenLayout(layout);
  ASSERT_TRUE(t);
  auto expect = [&](uint32_t r) {
    ASSERT_TRUE(t->ReadRecord(r)) << r;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(t->RecordBuffer()), 101), layout.records[r])
        << r;
  };
  for (uint32_t r = 0; r < kRecords; ++r) expect(r);
  for (uint32_t r = kRecords; r-- > 0;) expect(r);
  for (uint32_t r = 0; r < kRecords; r += 7) expect((r * 2654435761u) % kRecords);

  // The file loses its last 1,000 records and half of the one before them.
  for (uint32_t r = 0; r < 10; ++r) expect(r);
  std::filesystem::resize_file(dir_ / "t.dbf", t->HeaderLength() + 101u * (kRecords - 1000) - 50);
  for (uint32_t r = 10; r < kRecords - 1001; ++r) expect(r);
  ASSERT_TRUE(t->ReadRecord(kRecords - 1001));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->RecordBuffer()), 101),
            layout.records[kRecords - 1001].substr(0, 51) + layout.records[kRecords - 1002].substr(51));
}

// ---- Memo files -------------------------------------------------------------------

class MemoTest : public DbfTableTest {
 protected:
  // A one-record table with memo field M referring to `reference`, and the
  // memo file `memo` beside it.
  std::unique_ptr<DbfTable> WithMemo(uint8_t version, const std::string& reference,
                                     const std::string& memo, const char* extension) {
    FieldLayout field{"M", 'M', static_cast<uint8_t>(reference.size())};
    std::string name = "m" + std::to_string(count_++);
    if (!memo.empty() || std::string(extension) != "none")
      dbftest::WriteFile(dir_ / (name + extension), memo);
    auto t = OpenLayout({.version = version, .fields = {field}, .records = {" " + reference}},
                      name + ".dbf");
    EXPECT_TRUE(t && t->ReadRecord(0));
    return t;
  }
  static std::string Read(DbfTable& t, bool& present) {
    size_t length = 0;
    const char* text = t.ReadMemo(0, length);
    present = text != nullptr;
    return text ? std::string(text, length) : std::string();
  }
  int count_ = 0;
};

TEST_F(MemoTest, DbaseIIIBlocksEndAtTheEndMark) {
  bool present;
  std::string file(512, '\0');
  auto t = WithMemo(0x03, "         1", file + "abc\x1A\x1A" + std::string(600, 'z'), ".dbt");
  EXPECT_EQ(Read(*t, present), "abc");
  EXPECT_TRUE(present);
  // Longer than one read chunk and without an end mark: read to the end of file.
  std::string big(70000, 'q');
  t = WithMemo(0x83, "         1", file + big, ".dbt");
  EXPECT_EQ(Read(*t, present), big);
  // A block past the end of the file gives empty text; block 0 gives nothing.
  t = WithMemo(0x03, "       999", file, ".dbt");
  EXPECT_EQ(Read(*t, present), "");
  EXPECT_TRUE(present);
  t = WithMemo(0x03, "          ", file, ".dbt");
  Read(*t, present);
  EXPECT_FALSE(present);
}

TEST_F(MemoTest, DbaseIVBlocksNeedTheirSignature) {
  bool present;
  std::string header(512, '\0');
  dbftest::PutLe16(header, 20, 512);
  std::string good = Bytes({0xFF, 0xFF, 0x08, 0x00}) + Le32(8 + 5) + "hello";
  auto t = WithMemo(0x8B, "         1", header + good, ".dbt");
  EXPECT_EQ(Read(*t, present), "hello");
  std::string bad = good;
  bad[0] = 0;
  t = WithMemo(0x04, "         1", header + bad, ".dbt");
  Read(*t, present);
  EXPECT_FALSE(present);
  // A stated length past the end of the file gives what is there.
  std::string longer = Bytes({0xFF, 0xFF, 0x08, 0x00}) + Le32(0xFFFFFFF0u) + "hi";
  t = WithMemo(0x8B, "         1", header + longer, ".dbt");
  EXPECT_EQ(Read(*t, present), "hi");
  // Total length below the block header's own 8 bytes.
  std::string tooShort = Bytes({0xFF, 0xFF, 0x08, 0x00}) + Le32(7);
  t = WithMemo(0x8B, "         1", header + tooShort, ".dbt");
  Read(*t, present);
  EXPECT_FALSE(present);
  // Some writers leave the header's block size 0: dBase's own 512 applies.
  std::string unsized(512, '\0');
  t = WithMemo(0x8B, "         1", unsized + good, ".dbt");
  EXPECT_EQ(Read(*t, present), "hello");
}

TEST_F(MemoTest, FoxProBlocks) {
  bool present;
  std::string file(512, '\0');
  file[7] = 64;  // block size 64, big-endian at bytes 6-7
  std::string block = Bytes({0, 0, 0, 1, 0, 0, 0, 5}) + "hello";
  auto t = WithMemo(0x30, Le32(8), file + block, ".fpt");
  EXPECT_EQ(Read(*t, present), "hello");
  EXPECT_TRUE(present);
  std::string bad = block;
  bad[2] = 1;
  t = WithMemo(0xF5, "         8", file + bad, ".fpt");
  Read(*t, present);
  EXPECT_FALSE(present);
  // Block size 0 puts every block on the file header, whose bytes 0-2 are not zero here.
  std::string zeroSize = file + block;
  zeroSize[0] = 1, zeroSize[7] = 0;
  t = WithMemo(0x30, Le32(8), zeroSize, ".fpt");
  Read(*t, present);
  EXPECT_FALSE(present);
  // Missing memo file; tables without a memo reader.
  t = WithMemo(0x30, Le32(8), "", "none");
  Read(*t, present);
  EXPECT_FALSE(present);
  t = WithMemo(0x02, "         8", file + block, ".dbt");
  Read(*t, present);
  EXPECT_FALSE(present);
  t->ReleaseMemo();
}

// The memo file stays open from the first value a table reads until
// CloseMemoFile: a file that was missing is looked for again at the next
// value, one that grew is read to its new end, and once closed a replaced
// file is read as it is now.
TEST_F(MemoTest, MemoFileIsKeptOpenBetweenValuesUntilClosed) {
  std::string header(512, '\0');
  header[7] = 64;  // block size 64
  auto block = [](const std::string& text) {
    return Bytes({0, 0, 0, 1}) + Bytes({0, 0, 0, static_cast<int>(text.size())}) + text;
  };
  const std::string first = block("first");  // at block 8 (byte 512)
  auto t = OpenLayout(
      {.version = 0x30, .fields = {{"M", 'M', 4}}, .records = {" " + Le32(8), " " + Le32(9)}},
      "kept.dbf");
  ASSERT_TRUE(t);
  const auto memoPath = dir_ / "kept.fpt";
  bool present;

  ASSERT_TRUE(t->ReadRecord(0));
  Read(*t, present);
  EXPECT_FALSE(present);  // no memo file yet
  dbftest::WriteFile(memoPath, header + first);
  EXPECT_EQ(Read(*t, present), "first");

  // Block 9 (byte 576) is appended to the open file after its size was seen.
  {
    std::ofstream grow(memoPath, std::ios::binary | std::ios::app);
    const std::string second = std::string(64 - first.size(), '\0') + block("second value");
    grow.write(second.data(), static_cast<std::streamsize>(second.size()));
  }
  ASSERT_TRUE(t->ReadRecord(1));
  EXPECT_EQ(Read(*t, present), "second value");

  // A new file put in place of the open one is read once the run closed it.
  dbftest::WriteFile(dir_ / "new.fpt", header + block("renewed"));
  std::filesystem::rename(dir_ / "new.fpt", memoPath);
  ASSERT_TRUE(t->ReadRecord(0));
  EXPECT_EQ(Read(*t, present), "first");
  t->CloseMemoFile();
  EXPECT_EQ(Read(*t, present), "renewed");
}

// Many values in a row, longer and shorter than a block and across the
// read-ahead block's edges, read forward, backward and forward again.
TEST_F(MemoTest, ValuesReadInAnyOrderAcrossReadAheadBlocks) {
  constexpr int kValues = 400;
  auto text = [](int r) {
    std::string t(static_cast<size_t>(r * 37 % 1500), 'a');
    for (size_t k = 0; k < t.size(); ++k) t[k] = static_cast<char>('a' + (r + k) % 26);
    return t;
  };
  struct Kind {
    uint8_t version;
    const char* extension;
    size_t blockSize;
  };
  for (const Kind kind : {Kind{0x83, ".dbt", 512}, Kind{0x30, ".fpt", 64}}) {
    const bool foxPro = kind.version == 0x30;
    std::string memo(512, '\0');
    if (foxPro) memo[7] = static_cast<char>(kind.blockSize);
    std::vector<std::string> records;
    for (int r = 0; r < kValues; ++r) {
      const std::string value = text(r);
      const size_t block = memo.size() / kind.blockSize;
      memo += foxPro ? Bytes({0, 0, 0, 1}) +
                           Bytes({0, 0, int(value.size() >> 8), int(value.size() & 255)}) + value
                     : value + "\x1A\x1A";
      memo.resize((memo.size() + kind.blockSize - 1) / kind.blockSize * kind.blockSize, '\0');
      std::string reference = std::to_string(block);
      records.push_back(" " + std::string(10 - reference.size(), ' ') + reference);
    }
    const std::string name = std::string("many") + kind.extension;
    dbftest::WriteFile(dir_ / name, memo);
    auto t = OpenLayout({.version = kind.version, .fields = {{"M", 'M', 10}}, .records = records},
                        "many.dbf");
    ASSERT_TRUE(t);
    ASSERT_GT(memo.size(), 3 * kMemoReadAheadSize);
    std::vector<int> order;
    for (int r = 0; r < kValues; ++r) order.push_back(r);
    for (int r = kValues - 1; r >= 0; --r) order.push_back(r);
    for (int r = 0; r < kValues; r += 3) order.push_back(r);
    for (int r : order) {
      ASSERT_TRUE(t->ReadRecord(static_cast<uint32_t>(r)));
      bool present;
      ASSERT_EQ(Read(*t, present), text(r)) << name << " record " << r;
      EXPECT_TRUE(present);
    }
  }
}

TEST_F(MemoTest, E5ReferencesCarryLengthAndBlock) {
  bool present;
  std::string file(64, '\0');
  dbftest::PutLe16(file, 4, 32);  // block size 32: block 2 starts at byte 64
  std::string data = file + "world";
  auto t = WithMemo(0xE5, Bytes({0, 0}) + Le32(5) + Le32(2), data + "!", ".smt");
  EXPECT_EQ(Read(*t, present), "world");
  EXPECT_STREQ(t->FieldText(0), "Full memo ");
  t = WithMemo(0xE5, Bytes({0, 0}) + Le32(0) + Le32(2), data, ".smt");
  EXPECT_EQ(Read(*t, present), "");
  EXPECT_TRUE(present);
  t = WithMemo(0xE5, std::string(10, '\0'), data, ".smt");
  EXPECT_STREQ(t->FieldText(0), "Empty memo");
}

}  // namespace
