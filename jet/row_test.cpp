// Fixed-area values as a row stores them: little-endian, each type its width,
// and a column that a file declares narrower than its type refuses the value
// instead of writing past its slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jet/error.h"
#include "jet/row.h"
#include "jet/table_def.h"

namespace jet {
namespace {

TEST(FixedValue, EachTypeItsBytesAndANarrowSlotRefusesIt) {
  Value decimal = Value::ofDecimal(-(static_cast<__int128>(1) << 64 | 0x0102));
  const std::vector<uint8_t> guid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    ColumnType type;
    Value value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {ColumnType::Byte, Value::ofInt(200), {0xC8}},
      {ColumnType::Integer, Value::ofInt(-2), {0xFE, 0xFF}},
      {ColumnType::Long, Value::ofInt(0x01020304), {0x04, 0x03, 0x02, 0x01}},
      {ColumnType::BigInt, Value::ofInt(-2), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {ColumnType::Money, Value::ofInt(0x0102030405060708),
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {ColumnType::Single, Value::ofDouble(1.5), {0x00, 0x00, 0xC0, 0x3F}},
      {ColumnType::Double, Value::ofDouble(-2.0), {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {ColumnType::DateTime, Value::ofDouble(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {ColumnType::Guid, Value::ofBytes(guid), guid},
      {ColumnType::Numeric, decimal,
       {0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ColumnInfo column;
    column.def.type = c.type;
    column.byteLength = static_cast<uint16_t>(c.bytes.size());
    // Room past the slot shows whether anything is written beyond it.
    std::vector<uint8_t> row(c.bytes.size() + 4, 0xAA);
    encodeFixedValueInto(column, c.value, std::span(row).first(c.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + c.bytes.size()), c.bytes);
    EXPECT_EQ(std::vector<uint8_t>(row.end() - 4, row.end()), std::vector<uint8_t>(4, 0xAA));

    std::vector<uint8_t> narrow(c.bytes.size() + 4, 0xAA);
    const auto slot = std::span(narrow).first(c.bytes.size() - 1);
    try {
      encodeFixedValueInto(column, c.value, slot);
      ADD_FAILURE() << "a slot one byte short took the value";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::FieldTooSmall);
    }
    EXPECT_EQ(narrow, std::vector<uint8_t>(c.bytes.size() + 4, 0xAA));
  }
}

}  // namespace
}  // namespace jet
