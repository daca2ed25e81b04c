/*
 * Turns the cells of a table row into the stored record and back. A record runs from the column
 * count through the fixed area and the variable values to a table of their offsets and a presence
 * mask at the very end. Encoding therefore writes front to back, while decoding finds the mask and
 * the offset table from the end. Cells are addressed by column number, not by position in the
 * definition. Jet 3 keeps counts and offsets in single bytes and needs extra jump entries for
 * offsets above 255; the later format uses 16-bit fields. The encoder and the decoder must agree
 * on this arrangement byte for byte, so a change to one needs the matching change in the other.
 */
#include "jet/row.h"

#include <algorithm>
#include <cstring>

#include "jet/bytes.h"
#include "jet/error.h"

namespace jet {
namespace {

constexpr uint32_t kJumpBlock = 256;  // Jet 3 offsets are stored modulo 256

[[noreturn]] void badRow() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

uint16_t rowColumnCount(const TableDef& def) {
  uint16_t n = def.maxColumns;
  // Column numbers may have gaps, so the highest number counts and not the number of columns:
  // maxColumns 3 with a column numbered 5 gives 6, and the mask covers them all.
  for (const auto& c : def.columns) n = std::max<uint16_t>(n, c.number + 1);
  return n;
}

}  // namespace

std::vector<uint8_t> encodeFixedValue(const ColumnInfo& c, const Value& v) {
  std::vector<uint8_t> out;
  encodeFixedValue(c, v, out);
  return out;
}

namespace {
// Bytes encodeFixedValue writes for a type whatever the value; 0 where it may
// write fewer (a GUID shorter than 16 bytes) or nothing (Yes/No lives in the mask).
uint16_t writtenWidth(ColumnType type) {
  return type == ColumnType::Guid || type == ColumnType::Boolean ? 0 : fixedSize(type);
}
}  // namespace

void encodeFixedValue(const ColumnInfo& c, const Value& v, std::vector<uint8_t>& out) {
  // Resizing keeps what a reused buffer held before, so old bytes remain unless they are cleared
  // or overwritten below.
  out.resize(c.byteLength);
  // The numeric types write every byte of their usual width; a column of
  // another width, and every other type, starts from zeros.
  if (c.byteLength != writtenWidth(c.def.type)) std::fill(out.begin(), out.end(), uint8_t{0});
  encodeFixedValueInto(c, v, out);
}

void encodeFixedValueInto(const ColumnInfo& c, const Value& v, std::span<uint8_t> o) {
  // A column a file declares narrower than what its type writes cannot take
  // the value. Each type checks its own width: this runs for every fixed
  // value of every row.
  const auto room = [&o](size_t width) {
    if (o.size() < width) throw EngineError(ErrorNumber::FieldTooSmall);
  };
  switch (c.def.type) {
    case ColumnType::Byte:
      room(1);
      o[0] = static_cast<uint8_t>(v.i);
      break;
    case ColumnType::Integer:
      room(2);
      put16(o, 0, static_cast<uint16_t>(v.i));
      break;
    case ColumnType::Long:
    case ColumnType::Complex:
      room(4);
      put32(o, 0, static_cast<uint32_t>(v.i));
      break;
    case ColumnType::Money:
    case ColumnType::BigInt:
      room(8);
      put64(o, 0, static_cast<uint64_t>(v.i));
      break;
    case ColumnType::Single: {
      room(4);
      float x = static_cast<float>(v.d);
      uint32_t bits;
      // Copying the bits is the defined way to view a float as an integer.
      std::memcpy(&bits, &x, 4);
      put32(o, 0, bits);
      break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime:
      room(8);
      putDouble(o, 0, v.d);
      break;
    case ColumnType::Guid: {
      // A shorter value leaves the rest as it was (zeros); a longer one
      // writes its first 16 bytes.
      const size_t n = std::min<size_t>(16, v.bytes.size());
      room(n);
      std::copy_n(v.bytes.begin(), n, o.begin());
      break;
    }
    case ColumnType::Numeric: {
      room(fixedSize(ColumnType::Numeric));
      // Stored as sign and magnitude, not two's complement. The scale is not written here.
      const bool negative = v.decimal < 0;
      unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-v.decimal)
                                       : static_cast<unsigned __int128>(v.decimal);
      o[0] = negative ? 0x80 : 0x00;
      // Four 32-bit words, most significant first, each little-endian.
      for (int w = 0; w < 4; ++w) put32(o, 1 + 4 * w, static_cast<uint32_t>(mag >> (32 * (3 - w))));
      break;
    }
    // Other types leave the span untouched, Yes/No among them.
    default:
      break;
  }
}

Value decodeFixedValue(const ColumnInfo& c, std::span<const uint8_t> b) {
  // A cell narrower than its type (a column a file declares so) is its bytes.
  if (b.size() < fixedSize(c.def.type)) return Value::ofBytes({b.begin(), b.end()});
  switch (c.def.type) {
    case ColumnType::Byte:
      return Value::ofInt(b[0]);
    case ColumnType::Integer:
      // The cast through int16_t restores the sign: FF FF reads as -1 and not 65,535.
      return Value::ofInt(static_cast<int16_t>(get16(b, 0)));
    case ColumnType::Long:
    case ColumnType::Complex:
      return Value::ofInt(static_cast<int32_t>(get32(b, 0)));
    case ColumnType::Money:
    case ColumnType::BigInt:
      return Value::ofInt(static_cast<int64_t>(get64(b, 0)));
    case ColumnType::Single: {
      uint32_t bits = get32(b, 0);
      float x;
      std::memcpy(&x, &bits, 4);
      return Value::ofDouble(x);
    }
    case ColumnType::Double:
    case ColumnType::DateTime:
      return Value::ofDouble(getDouble(b, 0));
    case ColumnType::Guid:
      return Value::ofBytes({b.begin(), b.begin() + 16});
    case ColumnType::Numeric: {
      unsigned __int128 mag = 0;
      // Mirrors the encoder: the most significant word comes first and is shifted up by each one
      // that follows.
      for (int w = 0; w < 4; ++w) mag = mag << 32 | get32(b, 1 + 4 * w);
      __int128 v = static_cast<__int128>(mag);
      return Value::ofDecimal((b[0] & 0x80) ? -v : v);
    }
    default:
      return Value::ofBytes({b.begin(), b.end()});
  }
}

// The layout holds pointers into def.columns, so the definition must outlive it and its column
// vector must not change meanwhile.
RowLayout rowLayout(const TableDef& def) {
  RowLayout layout;
  layout.columnCount = rowColumnCount(def);
  uint32_t varCount = 0;  // wider than a variable index: index 65,535 counts 65,536
  for (const auto& c : def.columns) {
    layout.columns.push_back(&c);
    if (!c.fixed()) {
      // The highest index decides, since indexes may have gaps.
      varCount = std::max<uint32_t>(varCount, c.varIndex + 1u);
    } else if (c.def.type != ColumnType::Boolean) {
      layout.fixed.push_back(&c);
      // Measures to the furthest end instead of adding up widths: 4 bytes at offset 0 and 2 bytes
      // at offset 6 give 8, and the gap stays zero in the row.
      layout.fixedSize = std::max<uint32_t>(layout.fixedSize, c.fixedOffset + c.byteLength);
    }
  }
  // An index without a column stays null; encodeRow gives it an entry of no length, which keeps
  // the later indexes in place.
  layout.variable.assign(varCount, nullptr);
  for (const auto& c : def.columns)
    if (!c.fixed()) layout.variable[c.varIndex] = &c;
  return layout;
}

std::vector<uint8_t> encodeRow(const TableDef& def, const Format& f, std::span<const Cell> cells) {
  std::vector<uint8_t> row;
  encodeRow(rowLayout(def), f, cells, row);
  return row;
}

// `cells` needs an entry for each column number in the layout. When fixedValues is not empty it is
// indexed the same way and supplies the fixed columns in place of the cells' bytes, while the
// cells still decide which columns are present.
void encodeRow(const RowLayout& layout, const Format& f, std::span<const Cell> cells,
               std::vector<uint8_t>& row, std::span<const Value> fixedValues) {
  // Offsets kept per thread: a row is encoded for every insert.
  thread_local std::vector<uint32_t> offsets;
  const uint16_t count = layout.columnCount;
  const uint32_t countSize = f.jet3 ? 1 : 2;
  const uint32_t maskSize = (count + 7) / 8;

  // Clears a reused buffer, and leaves zeros where a fixed column is absent.
  row.assign(countSize + layout.fixedSize, 0);
  if (f.jet3)
    row[0] = static_cast<uint8_t>(count);
  else
    put16(row, 0, count);
  for (const ColumnInfo* c : layout.fixed) {
    const Cell& cell = cells[c->number];
    if (!cell.present) continue;
    if (!fixedValues.empty()) {
      encodeFixedValueInto(*c, fixedValues[c->number],
                           std::span(row).subspan(countSize + c->fixedOffset, c->byteLength));
    } else {
      // A cell shorter than the column keeps the zeros behind it; a longer one is cut at the
      // column's width.
      std::copy_n(cell.bytes.begin(), std::min<size_t>(cell.bytes.size(), c->byteLength),
                  row.begin() + countSize + c->fixedOffset);
    }
  }
  const uint16_t varCount = static_cast<uint16_t>(layout.variable.size());
  if (varCount > 0) {
    // One entry more than there are variables: the last marks the end of the data, so a value's
    // length is the distance to the next entry.
    offsets.assign(varCount + 1, 0);
    // The variable values' room is made once, then each is copied to its place.
    size_t end = row.size();
    // An absent value gets the same offset as its successor. Starting at 10 with lengths 3, absent
    // and 4, the entries are 10, 13, 13 and the end 17.
    for (uint16_t i = 0; i < varCount; ++i) {
      offsets[i] = static_cast<uint32_t>(end);
      const ColumnInfo* c = layout.variable[i];
      if (c && cells[c->number].present) end += cells[c->number].bytes.size();
    }
    row.resize(end);
    for (uint16_t i = 0; i < varCount; ++i) {
      const ColumnInfo* c = layout.variable[i];
      // Empty values are left out because their data pointer may be null, which memcpy does not
      // allow even for zero bytes.
      if (c && cells[c->number].present && !cells[c->number].bytes.empty()) {
        const auto& bytes = cells[c->number].bytes;
        std::memcpy(row.data() + offsets[i], bytes.data(), bytes.size());
      }
    }
    const uint32_t eod = static_cast<uint32_t>(row.size());
    offsets[varCount] = eod;
    if (!f.jet3) {
      // Has to come before the offsets are narrowed to 16 bits.
      if (eod > f.maxRowSize) throw EngineError(ErrorNumber::RecordTooLarge, {}, kSourceDatabase);
      const size_t at = row.size();
      row.resize(at + 2 + 2u * varCount + 2);
      const std::span<uint8_t> tail = std::span(row).subspan(at);
      put16(tail, 0, eod);
      // Written last to first, so the decoder can step back from the count. Offsets 10 and 13 with
      // the end at 17 give the fields 17, 13, 10 and the count 2.
      for (uint16_t i = 0; i < varCount; ++i) put16(tail, 2 + 2u * (varCount - 1 - i), offsets[i]);
      put16(tail, 2 + 2u * varCount, varCount);
    } else {
      if (varCount > 255 || eod > f.maxRowSize)
        throw EngineError(ErrorNumber::RecordTooLarge, {}, kSourceDatabase);
      const uint32_t K = eod / kJumpBlock;
      std::vector<uint8_t> entries;  // entry for boundary k = 1..K
      // Each entry is the first index whose offset reaches the boundary k * 256. Offsets 10 and
      // 300 with the end at 600 cross two boundaries and give the entries 1 and 2.
      for (uint32_t k = 1; k <= K; ++k) {
        uint32_t i = 0;
        while (i <= varCount && offsets[i] < k * kJumpBlock) ++i;
        entries.push_back(static_cast<uint8_t>(i));
      }
      uint32_t F = K;
      // The decoder derives the number of jump entries from the whole row length, which those
      // entries themselves increase, so F grows until both agree. With eod 255, two variables and
      // a one-byte mask, F = 0 gives 260 bytes and calls for one entry; F = 1 gives 261 and fits.
      while (true) {
        const uint32_t L = eod + 1 + varCount + F + 1 + maskSize;
        if ((L - 1) / kJumpBlock <= F) break;
        ++F;
      }
      row.push_back(static_cast<uint8_t>(eod));
      for (int i = varCount - 1; i >= 0; --i) row.push_back(static_cast<uint8_t>(offsets[i]));
      // Entries beyond the boundaries inside the data are filler; in the example above there is
      // one, since K is 0 and F is 1.
      for (uint32_t x = K; x < F; ++x) row.push_back(0xFF);
      for (uint32_t k = K; k >= 1; --k) row.push_back(entries[k - 1]);
      row.push_back(static_cast<uint8_t>(varCount));
    }
  }
  const size_t maskAt = row.size();
  row.resize(maskAt + maskSize, 0);
  uint8_t* const mask = row.data() + maskAt;
  if (count <= 64) {
    // Every column number is below the count. The bits gather in a register:
    // or-ing them into the row byte by byte chains each store to the last.
    uint64_t bits = 0;
    for (const ColumnInfo* c : layout.columns)
      bits |= static_cast<uint64_t>(cells[c->number].present) << c->number;
    for (uint32_t i = 0; i < maskSize; ++i) mask[i] = static_cast<uint8_t>(bits >> (8 * i));
  } else {
    for (const ColumnInfo* c : layout.columns) {
      const uint16_t n = c->number;
      // Column 10, for example, is bit 2 of byte 1.
      if (cells[n].present) mask[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    }
  }
  // The tests above saw only the data's end. This one includes the offset table and the mask, and
  // covers rows without variable columns.
  if (row.size() > f.maxRowSize)
    throw EngineError(ErrorNumber::RecordTooLarge, {}, kSourceDatabase);
}

std::vector<Cell> decodeRow(const TableDef& def, const Format& f, std::span<const uint8_t> row) {
  std::vector<Cell> cells;
  decodeRow(def, f, row, cells);
  return cells;
}

// `columns`, when given, is indexed by column number and selects what to decode; the other cells
// come back as not present. `cells` is reused, so its former contents are lost.
void decodeRow(const TableDef& def, const Format& f, std::span<const uint8_t> row,
               std::vector<Cell>& cells, const std::vector<char>* columns) {
  const uint32_t countSize = f.jet3 ? 1 : 2;
  if (row.size() < countSize) badRow();
  const uint32_t count = f.jet3 ? row[0] : get16(row, 0);
  const uint32_t maskSize = (count + 7) / 8;
  if (row.size() < countSize + maskSize) badRow();
  const size_t L = row.size();
  auto mask = row.subspan(L - maskSize);
  uint16_t maxNumber = 0;
  for (const auto& c : def.columns) maxNumber = std::max<uint16_t>(maxNumber, c.number + 1);
  // Cells for the columns the definition knows; a row may count more (a
  // damaged one up to 65,535), which nobody reads.
  cells.resize(maxNumber);
  for (Cell& cell : cells) {
    cell.present = false;
    cell.bytes.clear();
  }

  const uint16_t tdefVars = def.variableColumnCount();
  uint32_t varCount = 0;
  // Kept between rows: a scan decodes millions of them.
  thread_local std::vector<uint32_t> offsets;
  offsets.clear();
  if (tdefVars > 0) {
    if (!f.jet3) {
      if (L < maskSize + 2) badRow();
      varCount = get16(row, L - maskSize - 2);
      // Two bytes for the count, two for the end of data and two per variable must lie before the
      // mask, so two variables need 8.
      if (L < maskSize + 4 + 2ull * varCount) badRow();
      offsets.resize(varCount + 1);
      for (uint32_t i = 0; i < varCount; ++i) offsets[i] = get16(row, L - maskSize - 4 - 2 * i);
      offsets[varCount] = get16(row, L - maskSize - 4 - 2 * varCount);
    } else {
      const size_t last = L - 1;
      if (L < maskSize + 1) badRow();
      varCount = row[last - maskSize];
      // The same rule the encoder's loop settles on, so the count of entries need not be stored.
      const uint32_t F = static_cast<uint32_t>((L - 1) / kJumpBlock);
      if (last < maskSize + F + 1 + varCount) badRow();
      const size_t eodPos = last - maskSize - F - 1 - varCount;
      // If the data ends before the last boundary the row reaches, the topmost entry is filler and
      // is left out.
      const uint32_t entriesCount = (eodPos / kJumpBlock < F) ? F - 1 : F;
      std::vector<uint8_t> entries(entriesCount);
      for (uint32_t j = 0; j < entriesCount; ++j) entries[j] = row[last - maskSize - 1 - j];
      offsets.resize(varCount + 1);
      uint32_t used = 0;
      // Restores the full offsets: `used` counts the boundaries passed before index i. With the
      // entries 1 and 2, the low bytes 10, 44 and 88 become 10, 300 and 600.
      for (uint32_t i = 0; i <= varCount; ++i) {
        while (used < entriesCount && i == entries[used]) ++used;
        const uint8_t low = row[last - maskSize - F - 1 - i];
        offsets[i] = low + kJumpBlock * used;
      }
    }
  }
  for (const auto& c : def.columns) {
    Cell& cell = cells[c.number];
    // A row may count fewer columns than the definition; the missing ones stay absent.
    if (c.number >= count) continue;
    if (columns && (c.number >= columns->size() || !(*columns)[c.number])) continue;
    cell.present = (mask[c.number / 8] >> (c.number % 8)) & 1;
    // For Yes/No the mask bit is the value itself, so there are no bytes to copy.
    if (c.def.type == ColumnType::Boolean || !cell.present) continue;
    if (c.fixed()) {
      const size_t at = countSize + c.fixedOffset;
      if (at + c.byteLength > L) badRow();
      cell.bytes.assign(row.begin() + at, row.begin() + at + c.byteLength);
    } else {
      // The row has no entry for this variable, so the column is absent whatever its mask bit
      // says.
      if (c.varIndex >= varCount) {
        cell.present = false;
        continue;
      }
      const uint32_t start = offsets[c.varIndex];
      const uint32_t end = offsets[c.varIndex + 1];
      // The offsets come from the row itself and are checked before copying. Equal start and end
      // are valid and give a present but empty value.
      if (start > end || end > L) badRow();
      cell.bytes.assign(row.begin() + start, row.begin() + end);
    }
  }
}

}  // namespace jet
