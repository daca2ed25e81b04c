/*
 * Checks date parsing and the conversion of SQL literals into column values through the public
 * jet::sql functions, mostly with tables of input and expected result. Small helpers build the
 * literals and column definitions, and failure() turns a thrown EngineError into a number that a
 * table row can hold. Expected dates come from dateOf, which uses the same day arithmetic as the
 * parser, so the first test pins that arithmetic to fixed day numbers. Two comparison tests run
 * inputs through a short route and the general one and demand equal results, so a change to either
 * route must be matched in the other.
 */
#include <gtest/gtest.h>

#include <random>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "jet/error.h"
#include "jet/sql.h"
#include "jet/sql_date.h"

namespace {

using jet::ColumnDef;
using jet::ColumnType;
using jet::ErrorNumber;
using jet::Value;
using jet::sql::Literal;

// Only the text is filled in; the other members keep their defaults. A test that wants a number or
// date already read has to set plain or date on the literal itself.
Literal number(std::string text) {
  return {Literal::Kind::Number, std::move(text)};
}
Literal text(std::string value) {
  return {Literal::Kind::Text, std::move(value)};
}
Literal date(std::string value) {
  return {Literal::Kind::Date, std::move(value)};
}
Literal boolean(std::string value) {
  return {Literal::Kind::Boolean, std::move(value)};
}

// Precision, scale, notNull and autoNumber stay at their defaults, and callers change them
// afterwards. A length of 0 is not a general "no limit": a Memo column of length 0 takes a million
// characters below, while a Binary column of length 0 refuses 256 bytes.
ColumnDef column(ColumnType type, uint16_t length = 0) {
  ColumnDef c;
  c.name = "c";
  c.type = type;
  c.length = length;
  return c;
}

// The converted value is dropped and only the error counts. When nothing is thrown the result is
// ErrorNumber{}, so comparing with that value asserts success. Other exception types are not
// caught and fail the test.
ErrorNumber failure(const Literal& literal, const ColumnDef& def) {
  try {
    jet::sql::convert(literal, def);
  } catch (const jet::EngineError& e) {
    return e.number();
  }
  return ErrorNumber{};
}

// seconds counts from midnight, so 10:05 PM is 22 * 3600 + 5 * 60 = 79500.
double dateOf(int y, int m, int d, int seconds = 0) {
  return jet::sql::oleDate(jet::sql::daysFromEpoch(y, m, d), seconds);
}

TEST(SqlDate, EpochAndNegativeDatesKeepTheTimeAsAbsoluteFraction) {
  // Day 0 is 30 December 1899, which makes 1 January 1900 day 2.
  EXPECT_EQ(jet::sql::daysFromEpoch(1899, 12, 30), 0);
  EXPECT_EQ(jet::sql::daysFromEpoch(1900, 1, 1), 2);
  EXPECT_EQ(jet::sql::daysFromEpoch(2000, 1, 1), 36526);
  // Years 100 and 9999 are the outermost the parser accepts, so these two values are also the
  // range of whole days a parsed date can give.
  EXPECT_EQ(jet::sql::daysFromEpoch(100, 1, 1), -657434);
  EXPECT_EQ(jet::sql::daysFromEpoch(9999, 12, 31), 2958465);
  // Before day 0 the time is subtracted, not added: 29 December is day -1 and 06:00 is a quarter
  // day, giving -1 - 0.25 = -1.25. Adding it would give -0.75, which stands for 18:00 on that same
  // day's successor only if the sign is ignored.
  EXPECT_DOUBLE_EQ(dateOf(1899, 12, 29, 6 * 3600), -1.25);
  EXPECT_DOUBLE_EQ(dateOf(1899, 12, 30, 18 * 3600), 0.75);
}

// Rows cover each branch of the reading. A one- or two-digit year below 30 falls in the 2000s, so
// 29 gives 2029 and 30 gives 1930, while the three digits of 100 are taken as written. 12 AM is
// hour 0, so 12:00:01 AM is one second into the day. A time without a date belongs to day 0 and
// yields the bare fraction.
TEST(SqlDate, ReadsMonthFirstThenDayFirstYearFirstNamesAndTimes) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"12/31/1970", dateOf(1970, 12, 31)},
      {"01/02/2020", dateOf(2020, 1, 2)},   // month first: 2 January
      {"31/01/2020", dateOf(2020, 1, 31)},  // no month 31: day first
      {"13/12/2004", dateOf(2004, 12, 13)},
      {"2004/12/31", dateOf(2004, 12, 31)},
      {"2004-01-02", dateOf(2004, 1, 2)},  // year first is never re-read
      {"1-2-2003", dateOf(2003, 1, 2)},
      {"12.31.2004", dateOf(2004, 12, 31)},
      {"1/2/29", dateOf(2029, 1, 2)},
      {"1/2/30", dateOf(1930, 1, 2)},
      {"02/29/2000", dateOf(2000, 2, 29)},
      {"31-Dec-2004", dateOf(2004, 12, 31)},
      {"December 31, 2004", dateOf(2004, 12, 31)},
      {"dec 31 2004", dateOf(2004, 12, 31)},
      {"12/31/2004 10:05:00", dateOf(2004, 12, 31, 10 * 3600 + 5 * 60)},
      {"12/31/2004 10:05 PM", dateOf(2004, 12, 31, 22 * 3600 + 5 * 60)},
      {"12/31/2004 12:00:01 AM", dateOf(2004, 12, 31, 1)},
      {"10:05 PM", (22 * 3600 + 5 * 60) / 86400.0},
      {"23:59:59", 86399 / 86400.0},
      {"1/1/100", dateOf(100, 1, 1)},
      {"12/31/9999 23:59:59", dateOf(9999, 12, 31, 86399)},
      {"1850/06/15 06:00", dateOf(1850, 6, 15, 6 * 3600)},
      {"  7/4/1776  ", dateOf(1776, 7, 4)},
  };
  for (const auto& c : cases) {
    const auto value = jet::sql::parseDateTime(c.text);
    // An assertion that ends the test, because the next line dereferences the optional and an
    // empty one would be undefined behaviour.
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*value, c.expected) << c.text;
  }
}

// Each text breaks one rule or more. 2/30/2020 fails in both orders, since there is no month 30
// either; 2004-13-01 starts with the year and is not tried the other way round. 12/31/2004 10 has
// no colon, so 10 counts as a fourth number of the date. The year 0099 has four digits, skips the
// two-digit rule and stays 99, below the lowest year. Digits outside ASCII are refused when the
// text is split.
TEST(SqlDate, RefusesWhatIsNoDate) {
  for (const char* bad : {"",
                          "13/13/2020",
                          "2/30/2020",
                          "2/29/2019",
                          "0/1/2000",
                          "1/0/2000",
                          "12/31/10000",
                          "1/1/99 extra",
                          "12/31",
                          "12/31/2004/1",
                          "12//31/2004",
                          "/12/31/2004",
                          "12/31-2004",
                          "24:00",
                          "10:60",
                          "13:00 PM",
                          "0:30 AM",
                          "10:05:00:00",
                          "12/31/2004 10",
                          "Dec 2004",
                          "Foo 1, 2004",
                          "1/2/3/4",
                          "2004-13-01",
                          "1/2/0099",
                          "12/31/99999",
                          "١/٢/٢٠٠٤",
                          "12/31/2004 10:05 XM"}) {
    // Refusal is an empty optional, not an exception; the TypeMismatch for bad dates comes from
    // convert.
    EXPECT_FALSE(jet::sql::parseDateTime(bad).has_value()) << bad;
  }
}

TEST(SqlConvert, NumbersIntoEveryNumericType) {
  const struct {
    Literal literal;
    ColumnType type;
    // The integer as held in Value::i. Money is counted in ten-thousandths, so 12345.6789 becomes
    // 123456789, and 0.00015 is 1.5 of them, which rounds to the even 2.
    int64_t expected;
  } cases[] = {
      {number("42"), ColumnType::Long, 42},
      {number("-2147483648"), ColumnType::Long, INT32_MIN},
      {number("2147483647"), ColumnType::Long, INT32_MAX},
      {number("2.5"), ColumnType::Long, 2},  // half to even
      {number("3.5"), ColumnType::Long, 4},
      {number("-2.5"), ColumnType::Long, -2},
      {number("2.5000001"), ColumnType::Long, 3},
      {number(".50"), ColumnType::Integer, 0},
      {number("1.5E+3"), ColumnType::Integer, 1500},
      {number("-32768"), ColumnType::Integer, -32768},
      {number("255"), ColumnType::Byte, 255},
      {number("0.4"), ColumnType::Byte, 0},
      {text(" 12 "), ColumnType::Long, 12},  // text is converted where it holds a number
      {text("-7.5"), ColumnType::Long, -8},
      {boolean("TRUE"), ColumnType::Long, -1},
      {boolean("OFF"), ColumnType::Integer, 0},
      {number("12345.6789"), ColumnType::Money, 123456789},
      {number("0.00005"), ColumnType::Money, 0},  // half to even at the fourth place
      {number("0.00015"), ColumnType::Money, 2},
      {number("-922337203685477.5808"), ColumnType::Money, INT64_MIN},
      {number("9223372036854775807"), ColumnType::BigInt, INT64_MAX},
      {date("1/1/1900"), ColumnType::Long, 2},
  };
  for (const auto& c : cases) {
    const Value v = jet::sql::convert(c.literal, column(c.type));
    // The kind is checked besides the number because it says which member holds the result; all
    // the types in this table use i.
    EXPECT_EQ(v.kind, Value::Kind::Int) << c.literal.text;
    EXPECT_EQ(v.i, c.expected) << c.literal.text;
  }
}

// A value that can be read but lies outside the column's range is an overflow; one that cannot be
// read as the column's type is a mismatch. The range is tested after rounding: 2147483647.5 is a
// tie that goes to the even 2147483648, one too many for Long. TRUE counts as -1, which Byte
// cannot hold, and 3000000 lies past day 2958465, the last date.
TEST(SqlConvert, OverflowAndMismatchPerType) {
  const struct {
    Literal literal;
    ColumnType type;
    ErrorNumber expected;
  } cases[] = {
      {number("256"), ColumnType::Byte, ErrorNumber::NumericOverflow},
      {number("-1"), ColumnType::Byte, ErrorNumber::NumericOverflow},
      {boolean("TRUE"), ColumnType::Byte, ErrorNumber::NumericOverflow},
      {number("32768"), ColumnType::Integer, ErrorNumber::NumericOverflow},
      {number("2147483648"), ColumnType::Long, ErrorNumber::NumericOverflow},
      {number("2147483647.5"), ColumnType::Long, ErrorNumber::NumericOverflow},
      {number("9223372036854775808"), ColumnType::BigInt, ErrorNumber::NumericOverflow},
      {number("922337203685477.5808"), ColumnType::Money, ErrorNumber::NumericOverflow},
      {number("1e39"), ColumnType::Long, ErrorNumber::NumericOverflow},
      {number("1e400"), ColumnType::Double, ErrorNumber::NumericOverflow},
      {number("3.5e38"), ColumnType::Single, ErrorNumber::NumericOverflow},
      {number("3000000"), ColumnType::DateTime, ErrorNumber::NumericOverflow},
      {number("-700000"), ColumnType::DateTime, ErrorNumber::NumericOverflow},
      {text("12abc"), ColumnType::Long, ErrorNumber::TypeMismatch},
      {text(""), ColumnType::Long, ErrorNumber::TypeMismatch},
      {text("abc"), ColumnType::Double, ErrorNumber::TypeMismatch},
      {text("1,5"), ColumnType::Double, ErrorNumber::TypeMismatch},
      {text("maybe"), ColumnType::Boolean, ErrorNumber::TypeMismatch},
      {text("31/31/2004"), ColumnType::DateTime, ErrorNumber::TypeMismatch},
      {text(""), ColumnType::DateTime, ErrorNumber::TypeMismatch},
      {number("1"), ColumnType::Binary, ErrorNumber::TypeMismatch},
      {date("1/1/2000"), ColumnType::Ole, ErrorNumber::TypeMismatch},
      {text("not a guid"), ColumnType::Guid, ErrorNumber::TypeMismatch},
      {number("5"), ColumnType::Guid, ErrorNumber::TypeMismatch},
      {text("bad \xC3"), ColumnType::Text, ErrorNumber::TypeMismatch},
      {text("x"), ColumnType::Complex, ErrorNumber::TypeMismatch},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.literal, column(c.type)), c.expected)
        << c.literal.text << " into type " << static_cast<int>(c.type);
}

TEST(SqlConvert, FloatingPointDatesAndBooleans) {
  EXPECT_DOUBLE_EQ(jet::sql::convert(number("     12.50"), column(ColumnType::Double)).d, 12.5);
  EXPECT_DOUBLE_EQ(
      jet::sql::convert(number("-1.7976931348623157e308"), column(ColumnType::Double)).d,
      -1.7976931348623157e308);
  // Too small a number quietly becomes zero, whereas 1e400, too large, is an overflow.
  EXPECT_EQ(jet::sql::convert(number("1e-400"), column(ColumnType::Double)).d, 0.0);
  EXPECT_EQ(jet::sql::convert(number("3.4028235e38"), column(ColumnType::Single)).d,
            static_cast<double>(FLT_MAX));
  // A Single is rounded to float and then widened. The exact comparison matters: a result left at
  // double precision would be 0.1, which differs from 0.1f.
  EXPECT_EQ(jet::sql::convert(text("0.1"), column(ColumnType::Single)).d,
            static_cast<double>(0.1f));
  EXPECT_DOUBLE_EQ(jet::sql::convert(date("12/31/2004 10:05 PM"), column(ColumnType::DateTime)).d,
                   dateOf(2004, 12, 31, 22 * 3600 + 300));
  // There is no month 31, so the text is read day first. The day number is negative, so this also
  // checks that the time is subtracted on the way through convert.
  EXPECT_DOUBLE_EQ(jet::sql::convert(text("31/12/1850 06:00:00"), column(ColumnType::DateTime)).d,
                   dateOf(1850, 12, 31, 6 * 3600));
  // A number is taken as the day count itself: -1.25 is 06:00 on 29 December 1899.
  EXPECT_DOUBLE_EQ(jet::sql::convert(number("-1.25"), column(ColumnType::DateTime)).d, -1.25);

  // Boolean columns store 1 for true, though the word TRUE gives -1 in a Long column. Any nonzero
  // number is true, and the words match in any case with blanks around them.
  const struct {
    Literal literal;
    int64_t expected;
  } booleans[] = {{number("-1"), 1},    {number("0"), 0},
                  {number("2"), 1},     {number("0.0"), 0},
                  {boolean("YES"), 1},  {boolean("FALSE"), 0},
                  {boolean("TRUE"), 1}, {boolean("NO"), 0},
                  {boolean("ON"), 1},   {boolean("OFF"), 0},
                  {text("True"), 1},    {text(" off "), 0},
                  {text("on"), 1},      {text("No"), 0},
                  {text("-1"), 1},      {{Literal::Kind::Null, ""}, 0}};
  for (const auto& c : booleans) {
    // The NULL row shows that an optional Boolean column turns null into the integer 0, unlike the
    // Text column in the next test, which keeps it null.
    const Value v = jet::sql::convert(c.literal, column(ColumnType::Boolean));
    EXPECT_EQ(v.kind, Value::Kind::Int) << c.literal.text;
    EXPECT_EQ(v.i, c.expected) << c.literal.text;
  }
}

TEST(SqlConvert, TextLengthsAndValuesIntoText) {
  const ColumnDef five = column(ColumnType::Text, 5);
  EXPECT_EQ(jet::sql::convert(text("abcde"), five).text, "abcde");
  EXPECT_EQ(jet::sql::convert(text("ЖЖЖЖЖ"), five).text, "ЖЖЖЖЖ");  // characters, not bytes
  EXPECT_EQ(failure(text("abcdef"), five), ErrorNumber::FieldTooSmall);
  EXPECT_EQ(failure(text("😀😀😀"), five), ErrorNumber::FieldTooSmall);  // 6 UTF-16 units
  // Empty text must stay a text value of length zero and not collapse into null, which the line
  // after next tests separately.
  const Value empty = jet::sql::convert(text(""), five);
  EXPECT_EQ(empty.kind, Value::Kind::Text);
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(jet::sql::convert({Literal::Kind::Null, ""}, five).isNull());

  // The column's own unit count decides when the caller supplies one (8-bit code pages).
  auto bytes = [](std::string_view utf8, void*) { return utf8.size(); };
  // Without a counter the length is measured in UTF-16 units. These three letters are three units,
  // so they fit, and ErrorNumber{} means no error.
  EXPECT_EQ(failure(text("ЖЖЖ"), five), ErrorNumber{});
  try {
    // The same text with the byte counter passed in: each letter takes two bytes in UTF-8, so it
    // measures six against a limit of five.
    jet::sql::convert(text("ЖЖЖ"), five, bytes);
    // Reached only when nothing was thrown; without it a missing error would let the test pass.
    ADD_FAILURE() << "six bytes accepted into five";
  } catch (const jet::EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::FieldTooSmall);
  }

  // Values are respelled, not copied from the literal. Trailing zeros and the sign of zero go, and
  // very large or small numbers take an exponent. A date at midnight is written without a time,
  // and a time on day 0 without a date, so 0:00:01 becomes 12:00:01 AM.
  const struct {
    Literal literal;
    const char* expected;
  } spelled[] = {{number("     12.50"), "12.5"},
                 {number("-0"), "0"},
                 {number("1e20"), "1E+20"},
                 {number("0.00001"), "1E-05"},
                 {number("123456789012"), "123456789012"},
                 {boolean("TRUE"), "-1"},
                 {date("12/31/2004"), "12/31/2004"},
                 {date("1/2/2003 13:05:09"), "1/2/2003 1:05:09 PM"},
                 {date("0:00:01"), "12:00:01 AM"}};
  for (const auto& c : spelled)
    EXPECT_EQ(jet::sql::convert(c.literal, column(ColumnType::Memo)).text, c.expected)
        << c.literal.text;
  const std::string long1M(1000000, 'm');
  EXPECT_EQ(jet::sql::convert(text(long1M), column(ColumnType::Memo)).text.size(), 1000000u);
}

TEST(SqlConvert, DecimalBinaryGuidAndRequiredColumns) {
  ColumnDef dec = column(ColumnType::Numeric);
  // Eight digits with two after the point, so the largest value is 999999.99.
  dec.precision = 8;
  dec.scale = 2;
  // decimal holds the number without its point, here in hundredths. 123456.785 is 12345678.5
  // hundredths, a tie that goes to the even 12345678; in the next line -1.5 goes to -2.
  EXPECT_EQ(static_cast<int64_t>(jet::sql::convert(number("123456.785"), dec).decimal), 12345678);
  EXPECT_EQ(static_cast<int64_t>(jet::sql::convert(text("-0.015"), dec).decimal), -2);
  // In hundredths this is 100000000, nine digits where eight are allowed.
  EXPECT_EQ(failure(number("1000000"), dec), ErrorNumber::NumericOverflow);
  dec.precision = 28;
  dec.scale = 0;
  // Twenty-eight nines do not fit in 64 bits, hence the wide type. The check below cuts off the
  // low eighteen digits to compare them in 64 bits; a value that passed through a double would
  // have lost them.
  const __int128 big = jet::sql::convert(number("9999999999999999999999999999"), dec).decimal;
  EXPECT_EQ(static_cast<uint64_t>(big % 1000000000000000000), 999999999999999999u);

  // Text enters a Binary column as UTF-16 with the low byte first, two bytes for each of these
  // characters. The length limit counts those bytes, so three letters need six and do not fit into
  // four.
  const Value bin = jet::sql::convert(text("Aé"), column(ColumnType::Binary, 4));
  EXPECT_EQ(bin.bytes, (std::vector<uint8_t>{0x41, 0x00, 0xE9, 0x00}));
  EXPECT_EQ(failure(text("abc"), column(ColumnType::Binary, 4)), ErrorNumber::FieldTooSmall);

  // The first three groups are stored low byte first, so 00112233 becomes 33 22 11 00, while the
  // last two groups keep their written order. All three spellings must give these same bytes.
  const std::vector<uint8_t> guidBytes = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (const char* form :
       {"{00112233-4455-6677-8899-AABBCCDDEEFF}", "00112233-4455-6677-8899-aabbccddeeff",
        "{guid {00112233-4455-6677-8899-AABBCCDDEEFF}}"})
    EXPECT_EQ(jet::sql::convert(text(form), column(ColumnType::Guid)).bytes, guidBytes) << form;

  ColumnDef required = column(ColumnType::Long);
  required.name = "Qty";
  required.notNull = true;
  try {
    jet::sql::convert({Literal::Kind::Null, ""}, required);
    ADD_FAILURE() << "null accepted into a required column";
  } catch (const jet::EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::NullInRequiredField);
    // The message has to name the column in quotes, so that a user can tell which field was left
    // empty.
    EXPECT_NE(e.description().find("'Qty'"), std::string::npos);
  }
  // notNull is still set here; autoNumber overrides it, and the null passes through for the number
  // to be filled in.
  required.autoNumber = true;  // the engine numbers it
  EXPECT_TRUE(jet::sql::convert({Literal::Kind::Null, ""}, required).isNull());
}

// Every literal the parser produces for a statement reaches the right column value.
// Bytes go into byte columns unchanged, within a Binary column's length;
// every other column refuses them.
TEST(SqlConvert, BinaryLiteralsIntoByteColumnsOnly) {
  // Every byte value once, including zero and bytes that are not valid UTF-8, so any treatment as
  // a C string or as text would show.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const Literal bytes{Literal::Kind::Binary, all};
  const Value ole = jet::sql::convert(bytes, column(ColumnType::Ole));
  ASSERT_EQ(ole.kind, Value::Kind::Bytes);
  EXPECT_EQ(std::string(ole.bytes.begin(), ole.bytes.end()), all);
  // The explicit length is needed: the array starts with a zero byte, and without the 4 the string
  // would be built empty.
  const Literal four{Literal::Kind::Binary, std::string("\0\x01\x80\xff", 4)};
  EXPECT_EQ(jet::sql::convert(four, column(ColumnType::Binary, 4)).bytes,
            (std::vector<uint8_t>{0, 1, 0x80, 0xff}));
  EXPECT_EQ(failure(four, column(ColumnType::Binary, 3)), ErrorNumber::FieldTooSmall);
  // A Binary column with length 0 has no room, while the Ole column above takes the same 256 bytes
  // with no length given.
  EXPECT_EQ(failure(bytes, column(ColumnType::Binary)), ErrorNumber::FieldTooSmall);
  for (const ColumnType type : {ColumnType::Text, ColumnType::Memo, ColumnType::Long,
                                ColumnType::Double, ColumnType::DateTime, ColumnType::Boolean,
                                ColumnType::Guid}) {
    EXPECT_EQ(failure(four, column(type)), ErrorNumber::TypeMismatch) << static_cast<int>(type);
  }
}

TEST(SqlConvert, ParsedInsertConvertsValueForValue) {
  // std::get throws if the parser returns another kind of statement, which fails the test. In the
  // quoted text a doubled quote stands for one, so the name is read as a "b".
  const auto insert = std::get<jet::sql::Insert>(jet::sql::parse(
      "INSERT INTO [people]  ([AGE] , [BORN] , [OK] , [NAME] ) VALUES (  42, #12/31/1970#, -1, "
      "\"a \"\"b\"\"\")"));
  // Definitions pair with values by position in the statement's column list. Their names are all
  // "c" and play no part in the conversion.
  const ColumnDef defs[] = {column(ColumnType::Long), column(ColumnType::DateTime),
                            column(ColumnType::Boolean), column(ColumnType::Text, 20)};
  EXPECT_EQ(jet::sql::convert(insert.values[0], defs[0]).i, 42);
  EXPECT_DOUBLE_EQ(jet::sql::convert(insert.values[1], defs[1]).d, dateOf(1970, 12, 31));
  EXPECT_EQ(jet::sql::convert(insert.values[2], defs[2]).i, 1);
  EXPECT_EQ(jet::sql::convert(insert.values[3], defs[3]).text, "a \"b\"");
}

}  // namespace

namespace {

// The conversion into reused storage takes shortcuts for plain numbers and
// texts; it must give exactly what the general conversion gives, values and
// errors alike, whatever the slot held before.
TEST(SqlConvert, IntoReusedStorageMatchesTheGeneralConversion) {
  // Chosen around the places where a shortcut could go wrong: each integer type's limits and their
  // neighbours, signed zero, a missing digit on one side of the point, leading zeros, exponents,
  // and integers about 2^53, beyond which a double cannot hold every integer.
  const char* numbers[] = {"0",
                           "-0",
                           "7",
                           "-7",
                           "255",
                           "256",
                           "-1",
                           "32767",
                           "32768",
                           "-32768",
                           "-32769",
                           "2147483647",
                           "2147483648",
                           "-2147483648",
                           "-2147483649",
                           "999999999999999999",
                           "-999999999999999999",
                           "9223372036854775807",
                           "12.25",
                           "-0.0",
                           "0.1",
                           "3.4028235e38",
                           ".5",
                           "5.",
                           "1e3",
                           "123456789012345678.5",
                           "0.000000000000000001",
                           "00012",
                           "-00.50",
                           "9007199254740993",
                           "9007199254740992.5",
                           "1.0000000000000002",
                           "2.675",
                           "0.3",
                           "-17.99"};
  std::vector<std::string> all(std::begin(numbers), std::end(numbers));
  // Decimals of every length up to 18 digits, the point anywhere: the
  // shortcut divides exact integers by exact powers of ten where both are
  // exact, and must round as the general reading does everywhere else.
  std::mt19937_64 random(4242);
  // The generator has a fixed seed and is used with plain remainders, so each run tests the same
  // 600 texts and a failure can be repeated.
  for (int k = 0; k < 600; ++k) {
    const int digits = 1 + static_cast<int>(random() % 18);
    std::string text;
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    // Position 0 or the end means no point is inserted, which leaves some of the texts whole
    // numbers. The sign goes in last, so it does not shift this position.
    const size_t point = random() % (text.size() + 1);
    if (point > 0 && point < text.size()) text.insert(point, ".");
    if (random() % 2) text.insert(0, "-");
    all.push_back(text);
  }
  const ColumnType types[] = {ColumnType::Byte,    ColumnType::Integer, ColumnType::Long,
                              ColumnType::BigInt,  ColumnType::Single,  ColumnType::Double,
                              ColumnType::Money,   ColumnType::Text,    ColumnType::Boolean,
                              ColumnType::DateTime};
  std::vector<Literal> literals;
  for (const std::string& n : all) literals.push_back(number(n));
  // Dates as the value reader leaves them (read already) and boolean words.
  for (const char* d : {"1/2/2003", "12/31/1899 23:59:59", "7/4/1776"}) {
    Literal read = date(d);
    // Stores the parsed date in the literal, so that convert is also tested with a date that need
    // not be read from text.
    read.date = jet::sql::parseDateTime(d);
    literals.push_back(read);
  }
  for (const char* b : {"TRUE", "FALSE", "YES", "NO", "ON", "OFF", "MAYBE"})
    literals.push_back(boolean(b));
  literals.push_back(Literal{});  // NULL
  size_t preRead = 0;
  for (const ColumnType type : types) {
    for (const bool required : {false, true}) {
      // The length matters for Text: 2147483647 fills ten characters exactly, while -2147483648
      // needs eleven, so both success and FieldTooSmall are compared.
      ColumnDef c = column(type, 10);
      c.notNull = required;
      for (const Literal& literal : literals) {
        const std::string& n = literal.text;
        SCOPED_TRACE(n + " as type " + std::to_string(static_cast<int>(type)));
        // The general conversion runs first and sets the standard, either a value or an error
        // number; 0 stands for no error.
        Value expected;
        int expectedError = 0;
        try {
          expected = jet::sql::convert(literal, c);
        } catch (const jet::EngineError& e) {
          expectedError = static_cast<int>(e.number());
        }
        // A number goes both as text alone and with the number its writer
        // read (see Literal::plain).
        const bool plain = jet::sql::readPlainNumber(literal.text).has_value();
        if (literal.kind == Literal::Kind::Number && plain) ++preRead;
        for (const bool withRead : {false, true}) {
          // The second round applies only to numbers that readPlainNumber accepts; for the rest
          // there is nothing to add to the text.
          if (withRead && (literal.kind != Literal::Kind::Number || !plain)) continue;
          SCOPED_TRACE(withRead ? "read by its writer" : "text alone");
          // The slot starts with a wrong kind, text and numbers, so a member that the conversion
          // forgets to set shows up as a difference.
          Value got = Value::ofText("left over from the row before");
          got.i = 99;
          got.d = 99.5;
          int gotError = 0;
          try {
            // A copy for each round, because convert receives a modifiable literal and the
            // original is needed again for the other types.
            Literal spent = literal;
            if (withRead) spent.plain = jet::sql::readPlainNumber(spent.text);
            jet::sql::convert(spent, c, got, nullptr, nullptr);
          } catch (const jet::EngineError& e) {
            gotError = static_cast<int>(e.number());
          }
          ASSERT_EQ(gotError, expectedError);
          // After a failure only the error number is compared; what is left in the slot is not
          // specified here.
          if (expectedError != 0) continue;
          EXPECT_EQ(got.kind, expected.kind);
          if (expected.kind == Value::Kind::Text) {
            EXPECT_EQ(got.text, expected.text);
          } else if (expected.kind == Value::Kind::Double) {
            EXPECT_EQ(got.d, expected.d);
            // -0.0 and 0.0 compare equal, so the sign bit needs its own check.
            EXPECT_EQ(std::signbit(got.d), std::signbit(expected.d));
          } else {
            // A null result ends up here too, so its i must also match and not keep the 99.
            EXPECT_EQ(got.i, expected.i);
          }
        }
      }
    }
  }
  // Most of the numbers are plain, in every type and both ways of NULL.
  EXPECT_GT(preRead, 500u * std::size(types) * 2);
}

}  // namespace

namespace {

// "m/d/yyyy" and "m/d/yyyy h:mm:ss" have a short path; a leading blank sends the same text through
// the general reading, which must agree on every day, including the ones that only exist day first
// and the ones that do not exist at all.
TEST(SqlDate, ShortFormAgreesWithTheGeneralReading) {
  // 1900 and 2100 are not leap years but 2000 is, which exercises 29 February. Year 100 has three
  // digits, so the short path declines it and both calls take the general reading.
  for (int year : {100, 1899, 1900, 2000, 2003, 2100, 9999}) {
    // Runs one past each end, to month 0 and 13 and day 0 and 32, so that dates refused by both
    // readings are compared as well.
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        for (const char* pad : {"", "0"}) {
          const std::string text = (month < 10 ? pad : "") + std::to_string(month) + "/" +
                                   (day < 10 ? pad : "") + std::to_string(day) + "/" +
                                   std::to_string(year);
          SCOPED_TRACE(text);
          // Compares the optionals themselves: two empty ones are equal, and two values must match
          // exactly, with no rounding tolerance.
          EXPECT_EQ(jet::sql::parseDateTime(text), jet::sql::parseDateTime(" " + text));
        }
      }
    }
  }
  // With a time of day, in and out of range, with one- and two-digit parts.
  for (const char* time : {"0:00:00", "00:00:00", "23:59:59", "24:00:00", "12:60:00", "12:00:60",
                           "7:5:3", "10:05", "10:05:00:00", "123:00:00", "10:05:00 PM"}) {
    // Dates that differ in how they fare: three are valid month first, 2/29/1900 does not exist,
    // and 13/1/2003 exists only day first, so the short path has to hand it over along with its
    // time.
    for (const char* date : {"1/2/2003", "12/31/1999", "2/29/2000", "2/29/1900", "13/1/2003"}) {
      const std::string text = std::string(date) + " " + time;
      SCOPED_TRACE(text);
      EXPECT_EQ(jet::sql::parseDateTime(text), jet::sql::parseDateTime(" " + text));
    }
  }
}

}  // namespace
