// Property blobs: what MSysObjects.LvProp holds for an object (the database's
// MSysDb row, a table) - the object's own properties and those of its
// columns, such as Caption, Description, DefaultValue, Required.
//
// Layout: a 4-byte signature ("KKD\0" in Jet 3, "MR2\0" in Jet 4 and ACE),
// then blocks of u32 length (counting its 6-byte head) and u16 type. Type
// 0x0080 lists the property names (u16 byte length, name); types 0x0000 (the
// object itself) and 0x0001 (a named column) hold values: a u32-length name
// part (u16 length, name), then records of u16 length (counting itself), u8
// flag (1: set by DDL), u8 column type code, u16 index into the name list, u16
// data length and the data. Names and text values are code-page bytes in
// Jet 3 and UTF-16LE in Jet 4 and ACE.
//
// A blob read and written again without a change gives its bytes back: the
// name list keeps its stored order (names no value uses included) and new
// names go at its end, so that changing one object never moves another's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet {

struct Property {
  std::string name;  // UTF-8
  ColumnType type = ColumnType::Text;
  // The record's flag byte: 1 marks a property set through DDL (Access marks
  // the column properties it creates so); Access stores other values too
  // (0x81 seen on a table's own GUID-valued property), kept as they are.
  uint8_t flags = 1;
  std::vector<uint8_t> data;  // as stored (text in the file's encoding)
};

struct PropertyMap {
  std::string name;     // the column's name; empty for the object itself
  bool column = false;  // a column's map (block type 1)
  std::vector<Property> properties;

  const Property* find(std::string_view propertyName) const;
  // Replaces the property of that name (ignoring ASCII case) or appends it.
  void set(Property p);
  bool erase(std::string_view propertyName);
};

struct PropertyBlob {
  std::vector<std::string> names;  // the stored name list, in order
  std::vector<PropertyMap> maps;

  // The object's own map (created first when missing).
  PropertyMap& object();
  // A column's map, ignoring ASCII case of its name; nullptr when absent.
  PropertyMap* column(std::string_view columnName);
  const PropertyMap* column(std::string_view columnName) const;
  // The column's map, created at the end when missing.
  PropertyMap& columnOrNew(std::string_view columnName);
  bool empty() const;
};

// The text codec for names and text values of one file.
struct PropertyText {
  FormatKind kind = FormatKind::Jet4;
  int codePage = 1252;
};

// Reads a stored blob; throws EngineError (a damaged file) on a blob whose
// lengths do not add up or whose signature is unknown. An empty span is an
// empty blob.
PropertyBlob parsePropertyBlob(std::span<const uint8_t> bytes, const PropertyText& text);
// The stored form; names used by values but missing from `names` are appended
// to the name list. An empty blob (no map holds a property) still gives the
// signature, the name list and the object's map.
std::vector<uint8_t> serializePropertyBlob(const PropertyBlob& blob, const PropertyText& text);

// A property of `type` holding `value`: Text and Memo take the text, Boolean,
// Byte, Integer and Long the integer, Double the number, Binary and Guid the
// bytes. Throws EngineError (type mismatch) for another type or a value its
// type cannot hold.
Property makeProperty(std::string name, ColumnType type, const Value& value,
                      const PropertyText& text, uint8_t flags = 1);
// The value a property holds, readable by people: text as it is, Yes/No as
// "true"/"false", numbers in decimal, other data as hexadecimal digits.
std::string propertyValueText(const Property& p, const PropertyText& text);

}  // namespace jet
