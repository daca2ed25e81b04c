// Fuzz target: the SQL front end. The input is one statement (UTF-8 or not);
// it is parsed, and every literal of an INSERT is converted into each column
// type in a few shapes (short and long text, narrow and wide decimals, NOT
// NULL, AutoNumber).
//
// Checks, beyond "no crash": every failure is an EngineError whose code is
// 0x800A0000 plus its number and whose description is not empty; a converted
// value has the kind its column type stores and lies inside the column's range
// (Byte, Integer, Long, Boolean, Single, Decimal precision, Text and Binary
// lengths, 16-byte GUIDs).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "jet/error.h"
#include "jet/sql.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using jet::ColumnType;
using jet::Value;

// Failures of the parser and of the conversions both end here. The number is added as unsigned
// 32-bit, so 3075 (0xC03) must come with code 0x800A0C03.
void CheckError(const jet::EngineError& e) {
  FUZZ_CHECK(e.code() == 0x800A0000u + static_cast<uint32_t>(e.number()),
             "an engine error's code is 0x800A0000 + its number");
  FUZZ_CHECK(!e.description().empty(), "an engine error has a description");
}

// UTF-16 code units of valid UTF-8 text (the length unit of Text columns).
size_t Utf16Units(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 up starts a four-byte
    // sequence, which UTF-16 stores as a surrogate pair, hence 2: D0 96 counts 1, F0 9F 98 80
    // counts 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

void CheckValue(const Value& v, const jet::ColumnDef& column) {
  // Null is settled first because the switch below demands a concrete kind for every type.
  if (v.isNull()) {
    // An AutoNumber column may hold null even when it is NOT NULL, as the "counter" column of
    // Columns() is.
    FUZZ_CHECK(!column.notNull || column.autoNumber, "no null in a NOT NULL column");
    FUZZ_CHECK(column.type != ColumnType::Boolean, "a Yes/No column has no null");
    return;
  }
  // Both bounds are inclusive. The kind is checked first, and a failed check aborts, so v.i is
  // read only from an integer value.
  auto intIn = [&](int64_t lo, int64_t hi) {
    FUZZ_CHECK(v.kind == Value::Kind::Int, "an integer column gets an integer");
    FUZZ_CHECK(v.i >= lo && v.i <= hi, "an integer inside the column's range");
  };
  switch (column.type) {
    case ColumnType::Boolean:
      intIn(0, 1);
      break;
    case ColumnType::Byte:
      intIn(0, 255);
      break;
    case ColumnType::Integer:
      intIn(INT16_MIN, INT16_MAX);
      break;
    case ColumnType::Long:
      intIn(INT32_MIN, INT32_MAX);
      break;
    case ColumnType::Money:
    case ColumnType::BigInt:
      // The bounds span all of int64_t, so only the kind can fail here.
      intIn(INT64_MIN, INT64_MAX);
      break;
    case ColumnType::Single:
      FUZZ_CHECK(v.kind == Value::Kind::Double, "a Single gets a double");
      // NaN needs its own test because it compares false with everything. Infinity fails, and so
      // does a finite double such as 1e308, which is beyond the float maximum of about 3.4e38.
      FUZZ_CHECK(std::isnan(v.d) || std::fabs(v.d) <= std::numeric_limits<float>::max(),
                 "a Single fits a float");
      break;
    case ColumnType::Double:
    case ColumnType::DateTime:
      FUZZ_CHECK(v.kind == Value::Kind::Double, "a Double or date gets a double");
      break;
    case ColumnType::Numeric: {
      FUZZ_CHECK(v.kind == Value::Kind::Decimal, "a Decimal gets a decimal");
      // The limit is 10 to the power of the precision, whatever the scale: precision 1 admits -9
      // to 9. Precision 28 needs 128 bits, as int64_t ends near 9.2e18.
      __int128 limit = 1;
      for (int i = 0; i < column.precision; ++i) limit *= 10;
      FUZZ_CHECK(v.decimal < limit && v.decimal > -limit, "a decimal inside its precision");
      break;
    }
    case ColumnType::Text:
      FUZZ_CHECK(v.kind == Value::Kind::Text, "a Text column gets text");
      // Length counts UTF-16 units, not bytes: ten Cyrillic letters take 20 bytes of UTF-8 and
      // still fit a length of 10.
      FUZZ_CHECK(Utf16Units(v.text) <= column.length, "text no longer than its column");
      break;
    case ColumnType::Memo:
      FUZZ_CHECK(v.kind == Value::Kind::Text, "a Memo column gets text");
      break;
    case ColumnType::Binary:
      FUZZ_CHECK(v.kind == Value::Kind::Bytes, "a Binary column gets bytes");
      FUZZ_CHECK(v.bytes.size() <= column.length, "bytes no longer than their column");
      break;
    case ColumnType::Ole:
      FUZZ_CHECK(v.kind == Value::Kind::Bytes, "an OLE column gets bytes");
      break;
    case ColumnType::Guid:
      FUZZ_CHECK(v.kind == Value::Kind::Bytes && v.bytes.size() == 16, "a GUID is 16 bytes");
      break;
    case ColumnType::Complex:
      // Columns() makes no column of this type, so this fires only if one is added there and a
      // conversion to it yields a non-null value.
      FUZZ_CHECK(false, "nothing converts to a complex column");
      break;
  }
}

std::vector<jet::ColumnDef> Columns() {
  const ColumnType types[] = {ColumnType::Boolean, ColumnType::Byte,     ColumnType::Integer,
                              ColumnType::Long,    ColumnType::Money,    ColumnType::Single,
                              ColumnType::Double,  ColumnType::DateTime, ColumnType::Binary,
                              ColumnType::Text,    ColumnType::Ole,      ColumnType::Memo,
                              ColumnType::Guid,    ColumnType::Numeric,  ColumnType::BigInt};
  std::vector<jet::ColumnDef> columns;
  for (const auto type : types) {
    jet::ColumnDef c;
    c.name = "c";
    c.type = type;
    // Every type gets the same sizes; CheckValue reads length only for Text and Binary, and
    // precision only for Numeric.
    c.length = 10;
    c.precision = 18;
    c.scale = 4;
    columns.push_back(c);
  }
  jet::ColumnDef wide{"wide", ColumnType::Text, 255, 0, 0, false, false};
  jet::ColumnDef required{"required", ColumnType::Long, 0, 0, 0, false, true};
  jet::ColumnDef counter{"counter", ColumnType::Long, 0, 0, 0, true, true};
  jet::ColumnDef narrow{"narrow", ColumnType::Numeric, 0, 1, 0, false, false};
  // Precision equals scale, so no digit is left before the decimal point.
  jet::ColumnDef fine{"fine", ColumnType::Numeric, 0, 28, 28, false, false};
  jet::ColumnDef blob{"blob", ColumnType::Binary, 255, 0, 0, false, false};
  columns.insert(columns.end(), {wide, required, counter, narrow, fine, blob});
  return columns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and constant afterwards, so no input can affect the next through it.
  static const std::vector<jet::ColumnDef> columns = Columns();
  jet::sql::Statement statement;
  // Only EngineError is caught. Any other exception leaves the target and ends the process, which
  // the driver reports as a crash.
  try {
    statement = jet::sql::parse(fuzz::AsText(data, size));
  } catch (const jet::EngineError& e) {
    CheckError(e);
    return 0;
  }
  if (const auto* create = std::get_if<jet::sql::CreateTable>(&statement)) {
    FUZZ_CHECK(!create->columns.empty(), "CREATE TABLE has a column");
    return 0;
  }
  const auto* insert = std::get_if<jet::sql::Insert>(&statement);
  // A statement that is neither CREATE TABLE nor INSERT, such as DROP TABLE, has nothing more to
  // check.
  if (!insert) return 0;
  for (const auto& literal : insert->values) {
    // Each literal meets every column here, whatever table or column list the statement names.
    for (const auto& column : columns) {
      // The try sits inside both loops so that one refused pair does not hide the rest: 256 lies
      // outside Byte but still has to be tried as Integer.
      try {
        CheckValue(jet::sql::convert(literal, column), column);
      } catch (const jet::EngineError& e) {
        CheckError(e);
      }
    }
  }
  return 0;
}

std::vector<std::string> fuzz::SeedInputs() {
  // Order matters to the replay driver: mutation n starts from seed n modulo the seed count, so
  // with ten seeds mutation 12 starts from the third. Adding or moving a seed changes what a given
  // --dump number regenerates.
  return {
      "CREATE TABLE [people] ([NAME] varchar(20), [AGE] int, [PRICE] float, [BORN] DateTime, "
      "[OK] logical, [NOTES] memo, [PIC] longbinary, [ID] counter)",
      "CREATE TABLE t (a NATIONAL CHARACTER VARYING (9) NOT NULL, b DECIMAL(28,4), "
      "c COUNTER(1,1), d CURRENCY, e BYTE, f SMALLINT, g GUID, h BINARY(16), i REAL)",
      "CREATE TABLE c (a TEXT(5) WITH COMPRESSION NOT NULL, b MEMO WITH COMP, c int)",
      "DROP TABLE [people];",
      "INSERT INTO [people]  ([AGE] , [BORN] ) VALUES ( 42, #12/31/1970#)",
      "INSERT INTO t VALUES ('it''s', \"a \"\"b\"\"\", -1.5E+3, #10:05 PM#, True, NULL, .5)",
      "INSERT INTO t (g) VALUES ('{guid {00112233-4455-6677-8899-AABBCCDDEEFF}}')",
      "INSERT INTO t (d) VALUES (#31-Dec-2004 12:00:01 AM#, '2004/12/31', '12:30')",
      "INSERT INTO t VALUES ('\xD0\x96\xD0\xB8\xD0\xB2', '\xF0\x9F\x98\x80', "
      "99999999999999999999999999999, -0.00005, 1e308, 3.4028235E+38, 'yes', 'off')",
      "INSERT INTO [t] ([a],[b],[c]) VALUES (255, 256, -32768)",
  };
}
