/*
 * Translates between the stored bytes of a property blob and an editable model of it, and between
 * single property values and their stored bytes or readable text. Reading walks the blocks in
 * order: the name list fills first, and each later record finds its name there by index, so the
 * list has to come before the records that use it. Writing goes the other way round, building the
 * value blocks first while collecting names, then placing the finished name list in front of them.
 * Looking up properties and columns in the model ignores ASCII case, while the name list is
 * matched by exact spelling. Lengths that do not add up end in one and the same error.
 */
#include "jet/properties.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jet/bytes.h"
#include "jet/error.h"
#include "jet/text.h"

namespace jet {
namespace {

constexpr uint16_t kBlockNames = 0x0080;
constexpr uint16_t kBlockObject = 0x0000;
constexpr uint16_t kBlockColumn = 0x0001;
constexpr size_t kBlockHead = 6;   // u32 length, u16 type
constexpr size_t kRecordHead = 8;  // u16 length, u8 flags, u8 type, u16 name, u16 data length

[[noreturn]] void damaged() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

// Only A to Z are folded, so "ID" equals "Id", but the bytes of a non-ASCII UTF-8 letter must
// match exactly. Comparing sizes first keeps the loop within both views.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isJet3(const PropertyText& t) {
  return t.kind == FormatKind::Jet3;
}

std::string decodeName(std::span<const uint8_t> b, const PropertyText& t) {
  return decodeText(b, t.kind, t.codePage);
}

void append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void appendName(std::vector<uint8_t>& out, std::string_view name, const PropertyText& t) {
  const std::vector<uint8_t> b = encodeText(name, t.kind, t.codePage, false);
  // The limit applies to encoded bytes, not characters, because the length field is 16 bits wide.
  // In Jet 4 "Id" takes four bytes, so 04 00 precedes them.
  if (b.size() > 0xFFFF) throw EngineError(ErrorNumber::NameNotValid, name);
  append16(out, static_cast<uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}
// Patches the u32 length at `at` to cover everything from there to the end.
void closeLength(std::vector<uint8_t>& out, size_t at) {
  // The placeholder at `at` must already be there, and its own four bytes count: with at = 4 and
  // 26 bytes in the buffer, 22 is stored.
  put32(out, at, static_cast<uint32_t>(out.size() - at));
}

}  // namespace

// The pointer leads into the vector, so appending or erasing a property may invalidate it.
const Property* PropertyMap::find(std::string_view propertyName) const {
  for (const auto& p : properties)
    if (sameName(p.name, propertyName)) return &p;
  return nullptr;
}

void PropertyMap::set(Property p) {
  for (auto& q : properties)
    if (sameName(q.name, p.name)) {
      // The property keeps its position but takes over everything else from p, the spelling of the
      // name included.
      q = std::move(p);
      return;
    }
  properties.push_back(std::move(p));
}

bool PropertyMap::erase(std::string_view propertyName) {
  auto it = std::find_if(properties.begin(), properties.end(),
                         [&](const Property& p) { return sameName(p.name, propertyName); });
  if (it == properties.end()) return false;
  // Only the map changes; the name stays in the blob's name list, which keeps the indexes of other
  // records stable.
  properties.erase(it);
  return true;
}

PropertyMap& PropertyBlob::object() {
  for (auto& m : maps)
    if (!m.column) return m;
  // Inserting in front moves the column maps, so references to them taken earlier no longer hold.
  maps.insert(maps.begin(), PropertyMap{});
  return maps.front();
}

PropertyMap* PropertyBlob::column(std::string_view columnName) {
  for (auto& m : maps)
    if (m.column && sameName(m.name, columnName)) return &m;
  return nullptr;
}

const PropertyMap* PropertyBlob::column(std::string_view columnName) const {
  // The cast is harmless because the other overload only searches and changes nothing.
  return const_cast<PropertyBlob*>(this)->column(columnName);
}

PropertyMap& PropertyBlob::columnOrNew(std::string_view columnName) {
  if (PropertyMap* m = column(columnName)) return *m;
  PropertyMap m;
  m.name = std::string(columnName);
  m.column = true;
  maps.push_back(std::move(m));
  return maps.back();
}

bool PropertyBlob::empty() const {
  // Names do not count: a blob with a long name list but no property in its maps is empty.
  return std::all_of(maps.begin(), maps.end(),
                     [](const PropertyMap& m) { return m.properties.empty(); });
}

PropertyBlob parsePropertyBlob(std::span<const uint8_t> b, const PropertyText& t) {
  PropertyBlob blob;
  if (b.empty()) return blob;
  const char* signature = isJet3(t) ? "KKD" : "MR2";
  // Four bytes are compared, so the literal's closing zero is part of the signature.
  if (b.size() < 4 || std::memcmp(b.data(), signature, 4) != 0) damaged();
  size_t at = 4;
  while (at < b.size()) {
    if (b.size() - at < kBlockHead) damaged();
    const uint32_t length = get32(b, at);
    const uint16_t type = get16(b, at + 4);
    // A length below the head size would let the loop stand still or the subtraction below wrap;
    // one beyond the rest would push `at` past the end.
    if (length < kBlockHead || length > b.size() - at) damaged();
    const std::span<const uint8_t> block = b.subspan(at + kBlockHead, length - kBlockHead);
    at += length;
    if (type == kBlockNames) {
      for (size_t p = 0; p < block.size();) {
        if (block.size() - p < 2) damaged();
        const uint16_t n = get16(block, p);
        // The two length bytes were checked just above, so this subtraction cannot wrap. In a
        // block of 10 bytes, a name at p = 4 may take at most 4.
        if (n > block.size() - p - 2) damaged();
        blob.names.push_back(decodeName(block.subspan(p + 2, n), t));
        p += 2 + size_t{n};
      }
      continue;
    }
    if (type != kBlockObject && type != kBlockColumn) continue;  // kept out of the model
    PropertyMap map;
    map.column = type == kBlockColumn;
    size_t p = 0;
    if (!block.empty()) {
      if (block.size() < 4) damaged();
      const uint32_t nameLength = get32(block, 0);
      if (nameLength < 4 || nameLength > block.size()) damaged();
      // A name part of 4 or 5 bytes has no room for the 16-bit name length, so the map's name
      // stays empty.
      if (nameLength >= 6) {
        const uint16_t n = get16(block, 4);
        if (n > nameLength - 6) damaged();
        map.name = decodeName(block.subspan(6, n), t);
      }
      // Records begin where the name part says it ends, even if the name itself is shorter.
      p = nameLength;
    }
    while (p < block.size()) {
      if (block.size() - p < kRecordHead) damaged();
      const uint16_t recordLength = get16(block, p);
      const uint16_t nameIndex = get16(block, p + 4);
      const uint16_t dataLength = get16(block, p + 6);
      // The order of the tests matters: the data length is compared only once the record is known
      // to cover its head, so the difference cannot be negative. Data shorter than the record is
      // accepted, and the remainder is skipped.
      if (recordLength < kRecordHead || recordLength > block.size() - p ||
          dataLength > recordLength - kRecordHead || nameIndex >= blob.names.size())
        damaged();
      Property prop;
      prop.flags = block[p + 2];
      // The type code is taken over unchecked; propertyValueText shows types it does not handle as
      // hexadecimal.
      prop.type = static_cast<ColumnType>(block[p + 3]);
      prop.name = blob.names[nameIndex];
      const auto data = block.subspan(p + kRecordHead, dataLength);
      prop.data.assign(data.begin(), data.end());
      map.properties.push_back(std::move(prop));
      p += recordLength;
    }
    blob.maps.push_back(std::move(map));
  }
  return blob;
}

std::vector<uint8_t> serializePropertyBlob(const PropertyBlob& blob, const PropertyText& t) {
  std::vector<std::string> names = blob.names;
  // Works on a copy of the list, leaving the blob as it was. With {"Required", "Caption"} stored,
  // "Title" is appended and gets index 2.
  auto indexOf = [&names](std::string_view name) -> size_t {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    names.emplace_back(name);
    return names.size() - 1;
  };
  // Values first, so that the name list knows every name before it is written.
  std::vector<uint8_t> values;
  bool objectWritten = false;
  auto writeMap = [&](const PropertyMap& m) {
    const size_t start = values.size();
    // Both lengths start as zero and are patched when their part is complete. A map without name
    // or properties has a 6-byte head and a 6-byte name part, so its block length is 12.
    append32(values, 0);
    append16(values, m.column ? kBlockColumn : kBlockObject);
    const size_t nameStart = values.size();
    append32(values, 0);
    appendName(values, m.name, t);
    closeLength(values, nameStart);
    for (const auto& p : m.properties) {
      const size_t index = indexOf(p.name);
      const size_t recordLength = kRecordHead + p.data.size();
      // Record length and name index are 16-bit fields, which leaves at most 65,527 bytes for the
      // data.
      if (recordLength > 0xFFFF || index > 0xFFFF)
        throw EngineError(ErrorNumber::FieldTooSmall, p.name);
      append16(values, static_cast<uint32_t>(recordLength));
      values.push_back(p.flags);
      values.push_back(static_cast<uint8_t>(p.type));
      append16(values, static_cast<uint32_t>(index));
      append16(values, static_cast<uint32_t>(p.data.size()));
      values.insert(values.end(), p.data.begin(), p.data.end());
    }
    closeLength(values, start);
  };
  for (const auto& m : blob.maps) {
    if (!m.column) objectWritten = true;
    writeMap(m);
  }
  if (!objectWritten) {
    // Readers look for the object's own map first: an empty one leads.
    std::vector<uint8_t> rest;
    // Swapping empties the buffer, so the new map lands at its start. The finished blocks can move
    // behind it because their lengths do not depend on position.
    rest.swap(values);
    writeMap(PropertyMap{});
    values.insert(values.end(), rest.begin(), rest.end());
  }

  std::vector<uint8_t> out = {static_cast<uint8_t>(isJet3(t) ? 'K' : 'M'),
                              static_cast<uint8_t>(isJet3(t) ? 'K' : 'R'),
                              static_cast<uint8_t>(isJet3(t) ? 'D' : '2'), 0};
  const size_t namesStart = out.size();
  append32(out, 0);
  append16(out, kBlockNames);
  for (const auto& n : names) appendName(out, n, t);
  closeLength(out, namesStart);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

Property makeProperty(std::string name, ColumnType type, const Value& value, const PropertyText& t,
                      uint8_t flags) {
  Property p;
  p.name = std::move(name);
  p.type = type;
  p.flags = flags;
  // Checks the range first, then writes the low bytes, least significant first. The unsigned cast
  // keeps two's complement: -2 as Integer becomes FE FF.
  auto integer = [&](int64_t lo, int64_t hi, size_t size) {
    if (value.kind != Value::Kind::Int) throw EngineError(ErrorNumber::TypeMismatch);
    if (value.i < lo || value.i > hi) throw EngineError(ErrorNumber::NumericOverflow);
    for (size_t i = 0; i < size; ++i)
      p.data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value.i) >> (8 * i)));
  };
  switch (type) {
    case ColumnType::Text:
    case ColumnType::Memo:
      if (value.kind != Value::Kind::Text) throw EngineError(ErrorNumber::TypeMismatch);
      p.data = encodeText(value.text, t.kind, t.codePage, false);
      break;
    case ColumnType::Boolean:
      // Stored as one byte; Access writes 1 for Yes (and reads any non-zero so).
      if (value.kind != Value::Kind::Int) throw EngineError(ErrorNumber::TypeMismatch);
      p.data.push_back(value.i != 0 ? 1 : 0);
      break;
    case ColumnType::Byte:
      integer(0, 255, 1);
      break;
    case ColumnType::Integer:
      integer(INT16_MIN, INT16_MAX, 2);
      break;
    case ColumnType::Long:
      integer(INT32_MIN, INT32_MAX, 4);
      break;
    case ColumnType::Double: {
      // A whole number is accepted too and converted, so 2 is stored as 2.0.
      if (value.kind != Value::Kind::Double && value.kind != Value::Kind::Int)
        throw EngineError(ErrorNumber::TypeMismatch);
      p.data.resize(8);
      putDouble(p.data, 0, value.kind == Value::Kind::Double ? value.d : double(value.i));
      break;
    }
    case ColumnType::Binary:
    case ColumnType::Guid:
    case ColumnType::Ole:
      if (value.kind != Value::Kind::Bytes) throw EngineError(ErrorNumber::TypeMismatch);
      p.data = value.bytes;
      break;
    default:
      throw EngineError(ErrorNumber::TypeMismatch);
  }
  return p;
}

// A number whose data does not have the width of its type leaves the switch and is shown as
// hexadecimal, so odd data stays visible instead of raising an error.
std::string propertyValueText(const Property& p, const PropertyText& t) {
  const std::span<const uint8_t> d = p.data;
  auto hex = [&d] {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : d) {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    return s;
  };
  switch (p.type) {
    case ColumnType::Text:
    case ColumnType::Memo:
      return decodeText(d, t.kind, t.codePage);
    case ColumnType::Boolean:
      // Missing data reads as false.
      return !d.empty() && d[0] != 0 ? "true" : "false";
    case ColumnType::Byte:
      if (d.size() == 1) return std::to_string(d[0]);
      break;
    case ColumnType::Integer:
      if (d.size() == 2) return std::to_string(static_cast<int16_t>(get16(d, 0)));
      break;
    case ColumnType::Long:
      if (d.size() == 4) return std::to_string(static_cast<int32_t>(get32(d, 0)));
      break;
    case ColumnType::Double:
      if (d.size() == 8) {
        char buf[40];
        // Seventeen significant digits are enough to get the same double back, at the price of 0.1
        // showing as 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", getDouble(d, 0));
        return buf;
      }
      break;
    default:
      break;
  }
  return hex();
}

}  // namespace jet
