// The field properties a dBase level 7 table keeps in its own header: after
// the field descriptors' terminator, a properties structure (16 bytes: the
// count and start of the standard, custom and referential-integrity
// descriptor arrays, the start of their data and the structure's size, each
// a little-endian u16, starts counted from the structure's first byte), then
// 15-byte standard descriptors: u16 generation, u16 field (1-based), u8
// property (1 required, 2 minimum, 3 maximum, 4 default, 6 a table
// constraint), u8 field type code, u8 flags, 4 reserved bytes, u16 start of
// the value's data, u16 its width. A value is stored as the field stores it
// in a record. Of several descriptors for one field and property the highest
// generation counts.
#pragma once

#include <string>
#include <vector>

class DbfTable;

struct Level7Property {
  enum class Kind { Required, Minimum, Maximum, Default };
  int field = 0;  // 0-based
  Kind kind = Kind::Required;
  std::string data;  // the value as a record stores it (the field's width); empty for Required
};

struct Level7Properties {
  std::vector<Level7Property> properties;
  // Descriptors that could not be matched to a field or read, one line each.
  std::vector<std::string> unread;
};

// Reads them from the table's file; nothing for a table that is not level 7
// or whose header ends at its field descriptors.
Level7Properties ReadLevel7Properties(const DbfTable& table);
