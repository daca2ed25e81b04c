/*
 * Reads everything in a level 7 header after the field descriptors into one buffer, then walks the
 * standard descriptors inside it and checks each against the opened table before copying its
 * value. A descriptor that does not match its field, or whose value lies outside the buffer, adds
 * a line to unread and is passed over; one that itself runs past the buffer ends the walk. A map
 * holds one winner per field and property, so the result is ordered by field, then by property.
 */
#include "dbf/level7_properties.h"

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "dbf/dbf_table.h"

namespace {

constexpr size_t kHeaderSize = 68;
constexpr size_t kDescriptorSize = 48;
constexpr size_t kStructureHead = 16;
constexpr size_t kStandardSize = 15;

// The low byte comes first, so the bytes 34 12 give 0x1234; an offset without two bytes left gives
// 0.
unsigned u16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? unsigned{b[at]} | unsigned{b[at + 1]} << 8 : 0;
}

// The field type letters the descriptors' type codes stand for.
char typeOfCode(unsigned code) {
  switch (code) {
    case 1: return 'C';
    case 2: return 'N';
    case 3: return 'M';
    case 4: return 'L';
    case 5: return 'D';
    case 6: return 'F';
    case 8: return 'G';
    case 9: return 'B';
    case 11: return 'I';
    case 12: return '@';
    case 13: return 'O';
    case 14: return '+';
    default: return 0;
  }
}

}  // namespace

Level7Properties ReadLevel7Properties(const DbfTable& table) {
  Level7Properties out;
  if (!table.IsLevel7()) return out;
  // The final 1 skips the terminator byte: with 3 fields the structure starts at 68 + 3 * 48 + 1 =
  // 213.
  const size_t start = kHeaderSize + kDescriptorSize * static_cast<size_t>(table.FieldCount()) + 1;
  if (table.HeaderLength() < start + kStructureHead) return out;
  std::vector<uint8_t> s(table.HeaderLength() - start);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(table.Path().c_str(), "rb"),
                                                        &std::fclose);
  if (!file || std::fseek(file.get(), static_cast<long>(start), SEEK_SET) != 0 ||
      std::fread(s.data(), 1, s.size(), file.get()) != s.size())
    return out;
  const unsigned count = u16(s, 0);
  const unsigned first = u16(s, 2);
  // The highest generation of each field's property, by (field, property).
  std::map<std::pair<int, int>, std::pair<unsigned, Level7Property>> latest;
  for (unsigned k = 0; k < count; ++k) {
    // s begins at the structure's first byte, so stored offsets index it directly: with first =
    // 16, descriptor k = 2 is at 46.
    const size_t d = first + k * kStandardSize;
    if (d + kStandardSize > s.size()) {
      out.unread.push_back("A field property of the table's header lies beyond the header.");
      break;
    }
    const unsigned generation = u16(s, d);
    const unsigned number = u16(s, d + 2);
    const unsigned property = s[d + 4];
    const char type = typeOfCode(s[d + 5]);
    const unsigned dataAt = u16(s, d + 11);
    const unsigned width = u16(s, d + 13);
    if (number == 0 || property == 6) continue;  // a table constraint, not a field's
    if (property < 1 || property > 4) continue;
    // The field is counted from 1; it must have the type and width the
    // descriptor gives, or the descriptor is not read at all.
    const int field = static_cast<int>(number) - 1;
    const DbfField* f = table.Field(field);
    const bool required = property == 1;
    // A Required property carries no value, so its width is not compared.
    if (!f || f->type != type || (!required && width != f->fullLength)) {
      out.unread.push_back("A field property of the table's header names field " +
                           std::to_string(number) + " with a type or width it does not have.");
      continue;
    }
    if (!required && dataAt + width > s.size()) {
      out.unread.push_back(std::string("A field property of ") + f->name +
                           " lies beyond the table's header.");
      continue;
    }
    Level7Property p;
    p.field = field;
    // The cast relies on Kind listing its members in the order of property codes 1 to 4.
    p.kind = static_cast<Level7Property::Kind>(property - 1);
    if (!required) p.data.assign(reinterpret_cast<const char*>(s.data()) + dataAt, width);
    const std::pair<int, int> key{field, static_cast<int>(property)};
    const auto it = latest.find(key);
    // With equal generations the later descriptor replaces the earlier one.
    if (it == latest.end() || generation >= it->second.first) latest[key] = {generation, std::move(p)};
  }
  for (auto& [key, value] : latest) out.properties.push_back(std::move(value.second));
  return out;
}
