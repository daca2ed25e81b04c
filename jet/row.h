// Row layout: the column count, the fixed area, the variable data with its
// offset table (and the Jet 3 jump table), the null mask; and the conversion
// of typed values to and from the bytes a column stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jet/format.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// One column's stored form. For Boolean columns `present` is the value.
struct Cell {
  bool present = false;        // false: NULL (or False for Boolean)
  std::vector<uint8_t> bytes;  // fixed bytes, or the variable data
};

// What every row of a table shares: worked out once per table definition.
// Holds pointers into the definition's columns, so it lives no longer than they do.
struct RowLayout {
  uint16_t columnCount = 0;  // the row's column count (null-mask bits)
  uint32_t fixedSize = 0;    // bytes of the fixed area
  std::vector<const ColumnInfo*> columns;
  std::vector<const ColumnInfo*> fixed;  // fixed columns that store bytes (not Boolean)
  // One slot per variable-column index ever given out: a design that lost a variable
  // column keeps the indexes of the ones after it, and the gap stays an empty slot,
  // so that every column still finds its value at its own index.
  std::vector<const ColumnInfo*> variable;
};
RowLayout rowLayout(const TableDef& def);

// Builds a row from cells indexed by column number. Throws the record-too-large
// error when the row cannot fit on a data page.
std::vector<uint8_t> encodeRow(const TableDef& def, const Format& f, std::span<const Cell> cells);
// With `fixedValues` (indexed by column number), the fixed area's values are
// encoded from them straight into the row, and their cells need only say
// whether they are present.
void encodeRow(const RowLayout& layout, const Format& f, std::span<const Cell> cells,
               std::vector<uint8_t>& row, std::span<const Value> fixedValues = {});

// Splits a stored row into cells indexed by column number (absent columns NULL).
// Throws on a row whose structure is impossible.
std::vector<Cell> decodeRow(const TableDef& def, const Format& f, std::span<const uint8_t> row);
// The same into `cells`, whose storage is used again; with `columns` (flags by
// column number), only those columns are filled and the others read as NULL.
void decodeRow(const TableDef& def, const Format& f, std::span<const uint8_t> row,
               std::vector<Cell>& cells, const std::vector<char>* columns = nullptr);

// Fixed-column bytes of a value already converted to the column's type.
std::vector<uint8_t> encodeFixedValue(const ColumnInfo& c, const Value& v);
void encodeFixedValue(const ColumnInfo& c, const Value& v, std::vector<uint8_t>& out);
// The same into `out`, c.byteLength zero bytes.
void encodeFixedValueInto(const ColumnInfo& c, const Value& v, std::span<uint8_t> out);
// A fixed column's value from its bytes.
Value decodeFixedValue(const ColumnInfo& c, std::span<const uint8_t> bytes);

}  // namespace jet
