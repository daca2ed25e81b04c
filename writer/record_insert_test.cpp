#include "writer/record_insert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "platform/codepage.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_dbf.h"
#include "writer/engine_connection.h"

namespace writer {
namespace {

namespace fs = std::filesystem;

// One table with a field of each kind the encoder distinguishes; each test
// loads the record it needs.
class EncodeValueTest : public ::testing::Test {
 protected:
  static constexpr int kName = 0, kAge = 1, kBorn = 2, kOk = 3, kNotes = 4;

  void SetUp() override {
    // CP 866 (OEM) and 1251 (ANSI): 0x8F is Cyrillic П in 866, 0xCF in 1251.
    setenv("VARNHOLT_OEM_CP", "866", 1);
    setenv("VARNHOLT_ANSI_CP", "1251", 1);
    testdbf::TableLayout layout;
    layout.version = 0x83;
    layout.fields = {{"NAME", 'C', 30}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1},
                   {"NOTES", 'M', 10}};
    layout.records = {
        {"say \"hi\" it's", "42", "19701231", "T", "1"},
        {"", "", "", " ", ""},
        {"   ", "-7", "20200131", "?", "2"},
        {"\x8F", "0", "20200229", "t", ""},
        {std::string(25, 'x'), "1", "20200101", "Y", ""},
    };
    layout.memos = {"line one\r\nline two", ""};
    testdbf::write(dir_ / "t.dbf", layout);
    table_ = DbfTable::Open((dir_ / "t.dbf").string());
    ASSERT_TRUE(table_);
    table_->dateFormat = 2;
    table_->trimMode = 1;
    table_->SetDateSeparator('/');
  }
  std::string encode(uint32_t record, int field, EncodeOptions options = {}, int limit = 0) {
    EXPECT_TRUE(table_->ReadRecord(record));
    return EncodeValue(options, *table_, field, limit);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<DbfTable> table_;
};

TEST_F(EncodeValueTest, TextNumbersDatesAndNulls) {
  EXPECT_EQ(encode(0, kName), "\"say \"\"hi\"\" it's\"");  // quotes doubled, apostrophe kept
  EXPECT_EQ(encode(0, kAge), " 42");                        // as rendered, leading blank kept
  EXPECT_EQ(encode(0, kBorn), "#12/31/1970#");
  EXPECT_EQ(encode(1, kName), "NULL");  // empty text
  EXPECT_EQ(encode(2, kName), "NULL");  // blanks only, trimmed
  EXPECT_EQ(encode(1, kBorn), "NULL");  // blank date
  EXPECT_EQ(encode(1, kAge), "  0");    // a blank number renders as 0
  EXPECT_EQ(encode(2, kAge), " -7");
}

TEST_F(EncodeValueTest, DayFirstDatesGoOutYearFirst) {
  table_->dateFormat = 1;
  EXPECT_EQ(encode(3, kBorn), "#2020/02/29#");
  EXPECT_EQ(table_->dateFormat, 1);  // the table keeps its own order
  table_->dateFormat = 3;
  EXPECT_EQ(encode(2, kBorn), "#2020/01/31#");
}

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k) & 0xFF);
  return out;
}

// Visual FoxPro and Harbour fields: bytes as binary literals, NULLs from
// _NullFlags, time stamps as date-times in every date order, and a letter
// nobody knows as its stored text.
TEST(EncodeValueKinds, BytesNullsTimeStampsAndUnknownLetters) {
  testsupport::TempDir dir;
  testdbf::TableLayout layout;
  layout.version = 0x32;
  layout.fields = {{"VB", 'V', 6, 0, kFieldBinary | kFieldNullable},
                   {"Q", 'Q', 4},
                   {"STAMP", '@', 8},
                   {"T", 'T', 8},
                   {"Z", 'Z', 3},
                   {"RV", '^', 8},
                   {"N", 'N', 3, 0, kFieldNullable},
                   {"_NullFlags", '0', 1, 0, kFieldSystem | kFieldBinary}};
  // Bits: VB's length 0 and null 1, Q's length 2, N's null 3.
  const std::string when = le32(2451549) + le32(45296000);  // 2000-01-05 12:34:56
  layout.records = {
      {std::string("\0\xff\x41  \x03", 6), "\x01\x02\x03\x04", when, when, "abc",
       le32(5) + le32(0), "7", "\x01"},
      {std::string(6, '\0'), std::string(4, '\0'), std::string(8, '\0'), std::string(8, ' '),
       "   ", std::string(8, '\0'), "7", "\x0e"},
  };
  testdbf::write(dir / "vfp.dbf", layout);
  auto table = DbfTable::Open((dir / "vfp.dbf").string());
  ASSERT_TRUE(table);
  table->trimMode = 3;
  table->SetDateSeparator('/');
  auto value = [&](uint32_t record, int field) {
    EXPECT_TRUE(table->ReadRecord(record));
    StatementText out;
    if (IsBinaryField(*table, field)) {
      AppendBinaryValue(*table, field, out);
    } else {
      AppendValue({}, *table, field, 0, out);
    }
    return std::string(out.view());
  };
  EXPECT_EQ(value(0, 0), "0x00FF41");
  EXPECT_EQ(value(0, 1), "0x01020304");
  const struct {
    int dateFormat;
    const char* expected;
  } orders[] = {{1, "'2000/01/05 12:34:56'"},
                {2, "'01/05/2000 12:34:56'"},
                {3, "'2000/01/05 12:34:56'"}};
  for (const auto& o : orders) {
    table->dateFormat = o.dateFormat;
    EXPECT_EQ(value(0, 2), o.expected) << o.dateFormat;
    EXPECT_EQ(value(0, 3), o.expected) << o.dateFormat;
  }
  EXPECT_EQ(value(0, 4), "\"abc\"");
  EXPECT_EQ(value(0, 5), "                   5");
  EXPECT_EQ(value(0, 6), "  7");
  for (int field = 0; field < 7; ++field) {
    if (field == 5) continue;  // a counter of 0 is a value
    EXPECT_EQ(value(1, field), "NULL") << field;
  }
}

TEST_F(EncodeValueTest, LogicalRules) {
  struct Case {
    uint32_t record;
    bool asChar;
    const char* expected;
  };
  const Case cases[] = {
      {0, false, "-1"}, {4, false, "-1"}, {3, false, "0"},  // 't' is not true
      {2, false, "0"},  {1, false, "0"},  {0, true, "\"T\""},
      {4, true, "\"Y\""}, {2, true, "NULL"}, {1, true, "NULL"}, {3, true, "NULL"},
  };
  for (const Case& c : cases) {
    EncodeOptions options;
    options.logicalAsChar = c.asChar;
    EXPECT_EQ(encode(c.record, kOk, options), c.expected)
        << "record " << c.record << " asChar " << c.asChar;
  }
}

TEST_F(EncodeValueTest, MemoLineBreaksAndLengthLimit) {
  EXPECT_EQ(encode(0, kNotes), "\"line one  line two\"");
  EncodeOptions keep;
  keep.removeCrLf = false;
  EXPECT_EQ(encode(0, kNotes, keep), "\"line one\r\nline two\"");
  EXPECT_EQ(encode(2, kNotes), "NULL");  // an empty memo
  EXPECT_EQ(encode(1, kNotes), "NULL");  // no memo block
  EXPECT_EQ(encode(4, kName, {}, 10), "\"xxxxxxxxxx\"");
  EXPECT_EQ(encode(0, kNotes, {}, 4), "\"line\"");
  EXPECT_EQ(encode(0, kBorn, {}, 2), "#12/31/1970#");  // dates and numbers are never cut
  EXPECT_EQ(encode(0, kAge, {}, 1), " 42");
}

TEST_F(EncodeValueTest, CodePageConversionFollowsTheJobAndTheTable) {
  EncodeOptions toAnsi;
  toAnsi.codePage = 1;
  EXPECT_EQ(encode(3, kName, toAnsi), "\"\xCF\"");  // OEM table: converted
  table_->textIsAnsi = 1;
  EXPECT_EQ(encode(3, kName, toAnsi), "\"\x8F\"");  // ANSI table: as stored
  EncodeOptions toOem;
  toOem.codePage = 2;
  EXPECT_EQ(encode(3, kName, toOem), "\"?\"");  // 1251's 0x8F has no 866 equivalent
  EncodeOptions asIs;
  asIs.codePage = 0;
  table_->textIsAnsi = 0;
  EXPECT_EQ(encode(3, kName, asIs), "\"\x8F\"");
}

// Texts are converted, their line breaks blanked and their quotes doubled in
// one pass, eight bytes at a time where nothing changes: every place of a
// changed byte, in texts shorter and longer than those words, must give what
// the steps one after another give.
TEST(EncodeValueCopy, MatchesTheStepsOneAfterAnother) {
  setenv("VARNHOLT_OEM_CP", "866", 1);
  setenv("VARNHOLT_ANSI_CP", "1251", 1);
  constexpr int kWidth = 40;
  testdbf::TableLayout layout;
  layout.fields = {{"TEXT", 'C', kWidth}, {"BORN", 'D', 8}};
  const char marks[] = {'"', '\r', '\n', '\x8F', '\xE0', '\''};
  std::vector<std::string> texts;
  for (int length = 1; length <= kWidth; ++length) {
    for (int at = 0; at < length; ++at) {
      for (const char mark : marks) {
        std::string text(static_cast<size_t>(length), 'a');
        for (int k = 0; k < length; k += 5) text[static_cast<size_t>(k)] = '!';  // '"' - 1
        text[static_cast<size_t>(at)] = mark;
        texts.push_back(text);
      }
    }
  }
  std::mt19937 random(7);
  for (int n = 0; n < 300; ++n) {  // several marks in one text
    std::string text(random() % kWidth + 1, 'b');
    for (char& c : text)
      if (random() % 4 == 0) c = marks[random() % sizeof marks];
    texts.push_back(text);
  }
  for (const std::string& text : texts) layout.records.push_back({text, "20200131"});
  testsupport::TempDir dir;
  testdbf::write(dir / "copy.dbf", layout);
  auto table = DbfTable::Open((dir / "copy.dbf").string());
  ASSERT_TRUE(table);
  table->dateFormat = 2;

  for (const int codePage : {0, 1}) {
    for (const bool removeCrLf : {false, true}) {
      EncodeOptions options;
      options.codePage = codePage;
      options.removeCrLf = removeCrLf;
      for (uint32_t r = 0; r < texts.size(); ++r) {
        ASSERT_TRUE(table->ReadRecord(r));
        std::string expected = texts[r] + std::string(kWidth - texts[r].size(), ' ');
        if (codePage == 1) platform::oemToAnsi(expected.data(), expected.size());
        if (removeCrLf) ReplaceLineBreaks(expected);
        std::string quoted = "\"";
        for (const char c : expected) quoted += c == '"' ? std::string(2, c) : std::string(1, c);
        quoted += '"';
        ASSERT_EQ(EncodeValue(options, *table, 0, 0), quoted)
            << "record " << r << " code page " << codePage << " crlf " << removeCrLf;
        // The statement knows whether it holds a byte above 0x7F without
        // looking again, after the prefix and after a value.
        StatementText statement;
        statement.assign("INSERT (");
        AppendValue(options, *table, 0, 0, statement);
        ASSERT_EQ(statement.isAscii(), platform::isAscii(statement.view())) << "record " << r;
        ASSERT_EQ(EncodeValue(options, *table, 1, 0), "#01.31.2020#");
      }
    }
  }
}

// A long memo gets the room its quotes need, not twice its length; its value
// is the same as a short text's would be.
TEST(EncodeValueCopy, LongMemoWithQuotes) {
  testdbf::TableLayout layout;
  layout.version = 0x83;
  layout.fields = {{"NOTES", 'M', 10}};
  layout.records = {{"1"}};
  layout.memos = {"placeholder"};
  testsupport::TempDir dir;
  testdbf::write(dir / "long.dbf", layout);
  std::string memo;
  for (int k = 0; memo.size() < 200000; ++k) memo += k % 7 ? "word " : "\"q\"\r\n";
  {
    std::ofstream dbt((dir / "long.dbt").string(), std::ios::binary | std::ios::trunc);
    std::string header(512, '\0');
    header[0] = 2;
    dbt << header << memo << "\x1a\x1a";
  }
  auto table = DbfTable::Open((dir / "long.dbf").string());
  ASSERT_TRUE(table);
  ASSERT_TRUE(table->ReadRecord(0));
  EncodeOptions options;
  options.codePage = 0;
  std::string expected = memo;
  ReplaceLineBreaks(expected);
  std::string quoted = "\"";
  for (const char c : expected) quoted += c == '"' ? std::string(2, c) : std::string(1, c);
  quoted += '"';
  StatementText statement;
  AppendValue(options, *table, 0, 0, statement);
  EXPECT_EQ(statement.view(), quoted);
  EXPECT_LT(statement.capacity(), 2 * memo.size());
}

TEST(StatementText, KnowsWhetherItIsAscii) {
  StatementText text;
  EXPECT_TRUE(text.isAscii());
  text.assign("INSERT ");
  text.append("\"M\xfcller\"");
  EXPECT_FALSE(text.isAscii());
  text.append(", 1");
  EXPECT_FALSE(text.isAscii());
  text.truncate(7);  // the non-ASCII piece is cut off
  EXPECT_TRUE(text.isAscii());
  EXPECT_EQ(text.view(), "INSERT ");
  char* at = text.extend(2);
  at[0] = 'x';
  at[1] = '\xe9';
  text.commit(at + 2, 'x' | 0xE9);
  EXPECT_FALSE(text.isAscii());
  text.assign("\xe9");  // a non-ASCII prefix stays
  text.append("a");
  text.truncate(1);
  EXPECT_FALSE(text.isAscii());
  text.release();
  EXPECT_TRUE(text.isAscii());
  EXPECT_EQ(text.size(), 0u);
}

TEST(ReplaceLineBreaks, KeepsTheLength) {
  std::string text = "a\r\nb\nc\r";
  ReplaceLineBreaks(text);
  EXPECT_EQ(text, "a  b c ");
  // A break at any place of texts longer than the words read at a time, with
  // neighbours one off the break characters (0x0B, 0x0C, 0x0E, 0x09).
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const char mark : {'\r', '\n'}) {
        std::string line(length, '\x0B');
        for (size_t k = 0; k < length; k += 3) line[k] = k % 2 ? '\x0C' : '\t';
        line[at] = mark;
        std::string expected = line;
        expected[at] = ' ';
        ReplaceLineBreaks(line);
        EXPECT_EQ(line, expected) << length << " " << at;
      }
    }
  }
}

// A number the table reads as infinite or not a number renders as "inf" or
// "nan", which the engine would take for a name: it is refused as an overflow
// of its field instead. Other numbers, tiny ones included, go out as rendered.
TEST(EncodeValue, NumbersThatAreNotFiniteAreOverflowsOfTheirField) {
  testsupport::TempDir dir;
  testdbf::TableLayout layout;
  layout.fields = {{"AMOUNT", 'N', 20, 2}, {"RATE", 'F', 20, 0}};
  layout.records = {{"1e400", "-1e999"}, {"1e-400", "12.5"}, {"nan", "inf"}};
  testdbf::write(dir / "n.dbf", layout);
  auto table = DbfTable::Open((dir / "n.dbf").string());
  ASSERT_TRUE(table);
  const uint32_t overflow = 0x800A0000u + 3349;
  auto refusal = [&](uint32_t record, int field) -> std::string {
    EXPECT_TRUE(table->ReadRecord(record));
    try {
      const std::string text = EncodeValue({}, *table, field, 0);
      return "encoded as " + text;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), overflow);
      return e.description().value_or("");
    }
  };
  EXPECT_EQ(refusal(0, 0),
            "Numeric field overflow. The value of field 'AMOUNT' is not a finite number.");
  EXPECT_EQ(refusal(0, 1),
            "Numeric field overflow. The value of field 'RATE' is not a finite number.");
  EXPECT_EQ(refusal(1, 0), "encoded as                 0.00");
  EXPECT_EQ(refusal(1, 1), "encoded as                   12");
  // Letters are no number: they read as 0.
  EXPECT_EQ(refusal(2, 0), "encoded as                 0.00");
  EXPECT_EQ(refusal(2, 1), "encoded as                    0");
}

// A value made as a literal is the literal the engine reads from the value's
// text once the statement is UTF-8, or the value goes as text; making it
// fails exactly where writing its text fails. Every field of tables with a
// value of each kind, under options that change the text.
TEST(MakeValue, IsWhatTheEngineReadsFromTheText) {
  setenv("VARNHOLT_OEM_CP", "866", 1);
  setenv("VARNHOLT_ANSI_CP", "1251", 1);
  testsupport::TempDir dir;
  std::vector<testdbf::TableLayout> layouts(3);
  layouts[0].version = 0x83;
  layouts[0].fields = {{"NAME", 'C', 30}, {"AGE", 'N', 6, 1}, {"BORN", 'D', 8}, {"OK", 'L', 1},
                       {"NOTES", 'M', 10}};
  layouts[0].records = {
      {"say \"hi\" it's", "42", "19701231", "T", "1"},
      {"", "", "", " ", ""},
      {"   ", "-7.5", "20200131", "?", "2"},
      {"\x8F\"\r\n\xE0", "0", "2020ab29", "t", "3"},
      {std::string(25, 'x'), "1", "00000000", "Y", ""},
      {"a", "2", "20200229", "N", ""},
      {"b", "3", "20210229", "F", ""},
      {"c", "4", "00991231", "0", ""},
      {"d", "5", " 2020101", "y", ""},
      {"e", "6", "20200305", "T", ""},
  };
  layouts[0].memos = {"line one\r\nline two", "", "\x8F \"quoted\" \x8F"};
  const std::string when = le32(2451549) + le32(45296000);
  layouts[1].version = 0x32;
  layouts[1].fields = {{"VB", 'V', 6, 0, kFieldBinary | kFieldNullable},
                       {"Q", 'Q', 4},
                       {"STAMP", '@', 8},
                       {"T", 'T', 8},
                       {"Z", 'Z', 3},
                       {"RV", '^', 8},
                       {"N", 'N', 3, 0, kFieldNullable},
                       {"_NullFlags", '0', 1, 0, kFieldSystem | kFieldBinary}};
  layouts[1].records = {
      {std::string("\0\xff\x41  \x03", 6), "\x01\x02\x03\x04", when, when, "a'\"",
       le32(5) + le32(0), "7", "\x01"},
      {std::string(6, '\0'), std::string(4, '\0'), std::string(8, '\0'), std::string(8, ' '),
       "   ", std::string(8, '\0'), "7", "\x0e"},
  };
  layouts[2].fields = {{"AMOUNT", 'N', 20, 2}, {"RATE", 'F', 20, 0}, {"TINY", 'N', 1}};
  layouts[2].records = {{"1e400", "-1e999", "5"}, {"1e-400", "12.5", "-"}, {"nan", "inf", "."}};
  EncodeOptions plain, toAnsi, keepBreaks, asChar;
  toAnsi.codePage = 1;
  keepBreaks.removeCrLf = false;
  asChar.logicalAsChar = true;
  const struct {
    EncodeOptions options;
    int limit;
    int dateFormat;  // 0 as stored, 1 day first, 2 month first
  } settings[] = {{plain, 0, 0},      {toAnsi, 0, 0}, {keepBreaks, 0, 0}, {asChar, 4, 0},
                  {plain, 0, 2},      {toAnsi, 0, 2}, {plain, 0, 1},      {asChar, 4, 2}};
  int made = 0, refused = 0, asText = 0, numbersRead = 0, notRead = 0;
  for (size_t t = 0; t < layouts.size(); ++t) {
    const fs::path path = dir / ("t" + std::to_string(t) + ".dbf");
    testdbf::write(path, layouts[t]);
    auto table = DbfTable::Open(path.string());
    ASSERT_TRUE(table);
    table->trimMode = 3;
    table->SetDateSeparator('/');
    for (uint32_t r = 0; r < table->RecordCount(); ++r) {
      for (int field = 0; field < table->FieldCount(); ++field) {
        for (const auto& setting : settings) {
          SCOPED_TRACE("table " + std::to_string(t) + " record " + std::to_string(r) +
                       " field " + std::to_string(field));
          table->dateFormat = setting.dateFormat;
          ASSERT_TRUE(table->ReadRecord(r));
          const bool binary = IsBinaryField(*table, field);
          StatementText text;
          std::string textFailure;
          try {
            if (binary) {
              AppendBinaryValue(*table, field, text);
            } else {
              AppendValue(setting.options, *table, field, setting.limit, text);
            }
          } catch (const EngineError& e) {
            textFailure = e.what();
          }
          jet::sql::Literal literal;
          StatementText scratch;
          bool typed = true;
          std::string valueFailure;
          try {
            if (binary) {
              MakeBinaryValue(*table, field, literal);
            } else {
              typed = MakeValue(setting.options, *table, field, setting.limit, literal, scratch);
            }
          } catch (const EngineError& e) {
            valueFailure = e.what();
          }
          EXPECT_EQ(valueFailure, textFailure);
          if (!textFailure.empty()) {
            ++refused;
            continue;
          }
          if (!typed) {
            ++asText;
            continue;
          }
          ++made;
          // What the connection does to each: texts to UTF-8 from the ANSI
          // code page, as it does to a whole statement's values.
          if (literal.kind == jet::sql::Literal::Kind::Text && !literal.ascii) {
            literal.text = platform::toUtf8(literal.text, 1251);
            literal.ascii = platform::isAscii(literal.text);
          }
          const std::string statement =
              "V (" + platform::toUtf8(std::string(text.view()), 1251) + ")";
          std::vector<jet::sql::Literal> read;
          ASSERT_NO_THROW(jet::sql::parseInsertValues(statement, 3, 1, read)) << statement;
          ASSERT_EQ(read.size(), 1u);
          EXPECT_EQ(static_cast<int>(literal.kind), static_cast<int>(read[0].kind)) << statement;
          EXPECT_EQ(literal.text, read[0].text) << statement;
          EXPECT_EQ(literal.date, read[0].date) << statement;
          EXPECT_EQ(literal.ascii, read[0].ascii) << statement;
          // A number read on the way is the number its text is.
          if (literal.plain) {
            ++numbersRead;
            EXPECT_EQ(literal.kind, jet::sql::Literal::Kind::Number) << statement;
            EXPECT_EQ(literal.plain, jet::sql::readPlainNumber(literal.text)) << statement;
          } else if (literal.kind == jet::sql::Literal::Kind::Number) {
            ++notRead;
          }
        }
      }
    }
  }
  std::printf("%d values made (%d numbers read, %d not), %d sent as text, %d refused\n", made,
              numbersRead, notRead, asText, refused);
  EXPECT_GT(made, 100);
  EXPECT_GT(numbersRead, 50);
  EXPECT_GE(refused, 8);  // the non-finite numbers, under each setting
}

TEST(StatementExcerpt, AtMostTheFirstKilobyteAndTheLength) {
  const std::string short_statement = "INSERT INTO [t] VALUES (1)";
  EXPECT_EQ(StatementExcerpt(short_statement), short_statement);
  const std::string exact(kStatementExcerptBytes, 'x');
  EXPECT_EQ(StatementExcerpt(exact), exact);
  const std::string huge = "INSERT INTO [t] VALUES (\"" + std::string(5'000'000, 'm') + "\")";
  const std::string excerpt = StatementExcerpt(huge);
  ASSERT_EQ(huge.size(), 5'000'027u);
  EXPECT_EQ(excerpt, huge.substr(0, kStatementExcerptBytes) + "... (5000027 bytes in all)");
}

// Every month and day number a rendering can hold, in every year of four
// digits: the shortcut reads what the engine's reader reads (months and days
// that do not exist included, which it leaves to the reader), and a few
// texts of other shapes are left alone.
TEST(MakeValue, RenderedDatesReadAsTheEngineReadsThem) {
  char text[] = "#00/00/0000#";
  size_t read = 0;
  jet::sql::Literal fast, reader;
  for (int year = 0; year <= 9999; ++year) {
    std::snprintf(text + 7, 6, "%04d#", year);
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        text[1] = static_cast<char>('0' + month / 10);
        text[2] = static_cast<char>('0' + month % 10);
        text[4] = static_cast<char>('0' + day / 10);
        text[5] = static_cast<char>('0' + day % 10);
        fast.kind = jet::sql::Literal::Kind::Null;
        if (!ReadRenderedDate(text, fast)) {
          ASSERT_EQ(fast.kind, jet::sql::Literal::Kind::Null) << text;
          continue;
        }
        ++read;
        ASSERT_TRUE(jet::sql::readLiteral(text, reader)) << text;
        ASSERT_EQ(fast.kind, reader.kind) << text;
        ASSERT_EQ(fast.text, reader.text) << text;
        ASSERT_EQ(fast.date, reader.date) << text;
        ASSERT_EQ(fast.ascii, reader.ascii) << text;
      }
    }
  }
  // The days from 0100-01-01 to 9999-12-31.
  EXPECT_EQ(read, 3615900u);
  for (const char* other : {"#1/02/2020#", "#01/02/20#", "#01-02-2020#", "01/02/2020",
                            "#01/02/2020 #", "#01/02/2020", "#0a/02/2020#", "#31/12/2020#"}) {
    fast.kind = jet::sql::Literal::Kind::Null;
    EXPECT_FALSE(ReadRenderedDate(other, fast)) << other;
  }
}

}  // namespace
}  // namespace writer
