// Index entry keys: one segment per index column, each a flag byte and the
// column value encoded so that unsigned byte-wise comparison gives the
// column's order.
#include <bit>
#include <cstring>

#include "jet/index.h"

namespace jet {

namespace {

constexpr uint8_t kNullAscending = 0x00;
constexpr uint8_t kNullDescending = 0xFF;
constexpr uint8_t kValueAscending = 0x7F;
constexpr uint8_t kValueDescending = 0x80;
constexpr uint8_t kTrueAscending = 0x00;
constexpr uint8_t kFalseAscending = 0xFF;
constexpr uint8_t kEndExtraText = 0x00;
// Binary values are cut into groups of this many bytes; a group followed by
// more data ends with kMoreGroups, the last one with its real length.
constexpr size_t kBinaryGroup = 8;
constexpr uint8_t kMoreGroups = 0x09;
constexpr size_t kDecimalMagnitudeBytes = 16;
constexpr size_t kGuidBytes = 16;

void invert(std::vector<uint8_t>& out, size_t from) {
  for (size_t i = from; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
}

void appendBigEndian(uint64_t v, int bytes, std::vector<uint8_t>& out) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Two's complement, big-endian, sign bit flipped so negatives sort first.
void appendInteger(int64_t v, int bytes, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  appendBigEndian(static_cast<uint64_t>(v), bytes, out);
  out[start] ^= 0x80;
}

// IEEE big-endian: positives get the sign bit set, negatives are inverted,
// so that byte order is numeric order.
void appendFloat(double v, bool single, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  if (single) {
    appendBigEndian(std::bit_cast<uint32_t>(static_cast<float>(v)), 4, out);
  } else {
    appendBigEndian(std::bit_cast<uint64_t>(v), 8, out);
  }
  if (out[start] & 0x80) {
    invert(out, start);
  } else {
    out[start] ^= 0x80;
  }
}

void appendBinary(std::span<const uint8_t> data, bool ascending, std::vector<uint8_t>& out) {
  if (data.empty()) return;  // an empty value is the flag alone
  size_t pos = 0;
  while (data.size() - pos > kBinaryGroup) {
    const size_t start = out.size();
    out.insert(out.end(), data.begin() + pos, data.begin() + pos + kBinaryGroup);
    if (!ascending) invert(out, start);  // the continuation mark stays as is
    out.push_back(kMoreGroups);
    pos += kBinaryGroup;
  }
  const size_t start = out.size();
  const size_t rest = data.size() - pos;
  out.insert(out.end(), data.begin() + pos, data.end());
  out.insert(out.end(), kBinaryGroup - rest, 0);
  out.push_back(static_cast<uint8_t>(rest));
  if (!ascending) invert(out, start);
}

// A GUID is stored with its first three fields little-endian; keys use the
// textual (big-endian) order.
std::vector<uint8_t> guidKeyOrder(const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> g(stored);
  if (g.size() == kGuidBytes) {
    std::swap(g[0], g[3]);
    std::swap(g[1], g[2]);
    std::swap(g[4], g[5]);
    std::swap(g[6], g[7]);
  }
  return g;
}

void appendDecimal(__int128 unscaled, bool ascending, FormatKind kind, std::vector<uint8_t>& out) {
  const bool negative = unscaled < 0;
  const auto magnitude = negative ? static_cast<unsigned __int128>(-(unscaled + 1)) + 1
                                  : static_cast<unsigned __int128>(unscaled);
  const size_t start = out.size();
  out.push_back(negative ? 0x80 : 0x00);
  for (int i = static_cast<int>(kDecimalMagnitudeBytes) - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(magnitude >> (8 * i)));
  // Jet 3/4 set the sign byte after the inversion; ACE before it (which
  // changes the order of descending indexes only).
  const bool legacy = kind == FormatKind::Jet3 || kind == FormatKind::Jet4;
  if (!legacy) out[start] = 0xFF;
  if (negative == ascending) invert(out, start);
  if (legacy) out[start] = negative ? 0x00 : 0xFF;
}

bool appendText(const std::string& text, bool ascending, SortOrder order,
                std::vector<uint8_t>& out) {
  const size_t start = out.size();
  if (!appendTextKey(text, order, out)) return false;
  if (!ascending) {
    invert(out, start);
    // The General orders end a descending text with one more terminator.
    if (order != SortOrder::General97 && order != SortOrder::Other97) out.push_back(kEndExtraText);
  }
  return true;
}

// `valueAt(i)`: the value of key column i.
template <typename ValueAt>
bool encodeKey(std::span<const IndexColumn> columns, ValueAt&& valueAt, SortOrder order,
               FormatKind kind, std::vector<uint8_t>& out) {
  const size_t entryStart = out.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDef& col = columns[i].column;
    const bool asc = columns[i].ascending;
    const Value& v = valueAt(i);
    if (col.type == ColumnType::Boolean) {
      // Booleans are never NULL in a key: a missing value is False.
      out.push_back(asc ? kValueAscending : kValueDescending);
      const bool truth = !v.isNull() && v.i != 0;
      const uint8_t b = truth ? kTrueAscending : kFalseAscending;
      out.push_back(asc ? b : static_cast<uint8_t>(~b));
      continue;
    }
    if (v.isNull()) {
      out.push_back(asc ? kNullAscending : kNullDescending);
      continue;
    }
    out.push_back(asc ? kValueAscending : kValueDescending);
    const size_t valueStart = out.size();
    switch (col.type) {
      case ColumnType::Byte:
        out.push_back(static_cast<uint8_t>(v.i));
        break;
      case ColumnType::Integer:
        appendInteger(v.i, 2, out);
        break;
      case ColumnType::Long:
      case ColumnType::Complex:
        appendInteger(v.i, 4, out);
        break;
      case ColumnType::Money:
      case ColumnType::BigInt:
        appendInteger(v.i, 8, out);
        break;
      case ColumnType::Single:
        appendFloat(v.d, true, out);
        break;
      case ColumnType::Double:
      case ColumnType::DateTime:
        appendFloat(v.d, false, out);
        break;
      case ColumnType::Numeric:
        appendDecimal(v.decimal, asc, kind, out);
        continue;  // the order is already applied
      case ColumnType::Guid:
        appendBinary(guidKeyOrder(v.bytes), asc, out);
        continue;
      case ColumnType::Binary:
      case ColumnType::Ole:
        appendBinary(v.bytes, asc, out);
        continue;
      case ColumnType::Text:
      case ColumnType::Memo:
        if (!appendText(v.text, asc, order, out)) {
          out.resize(entryStart);
          return false;
        }
        continue;
      case ColumnType::Boolean:
        break;
    }
    if (!asc) invert(out, valueStart);
  }
  return true;
}

}  // namespace

bool encodeIndexKey(std::span<const IndexColumn> columns, std::span<const Value> values,
                    SortOrder order, FormatKind kind, std::vector<uint8_t>& out) {
  static const Value kNull;
  return encodeKey(
      columns, [&](size_t i) -> const Value& { return i < values.size() ? values[i] : kNull; },
      order, kind, out);
}

bool encodeIndexKey(std::span<const IndexColumn> columns, std::span<const Value* const> values,
                    SortOrder order, FormatKind kind, std::vector<uint8_t>& out) {
  static const Value kNull;
  return encodeKey(
      columns, [&](size_t i) -> const Value& { return i < values.size() ? *values[i] : kNull; },
      order, kind, out);
}

}  // namespace jet
