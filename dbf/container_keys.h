// The keys a Visual FoxPro database container (.dbc) records: each table's
// primary key tag and the persistent relations between its tables.
//
// A container is itself a table (OBJECTID, PARENTID, OBJECTTYPE, OBJECTNAME,
// PROPERTY ...). A "Table" object's PROPERTY memo holds the table's file name
// and the name of its primary key tag; a "Relation" object, whose parent is
// the child table, holds the child's tag, the parent table's name and the
// parent's tag. PROPERTY is a run of entries: a 4-byte little-endian length
// (the entry's own 7 header bytes included), 2 bytes, a 1-byte property id and
// the value, here a NUL-terminated text.
#pragma once

#include <optional>
#include <string>
#include <vector>

class DbfTable;

// What a "Field" object's PROPERTY says about the field beyond its name, as
// stored (the container's code page); empty where the container says nothing.
struct ContainerFieldProperties {
  std::string caption;       // id 0x38
  std::string comment;       // id 0x07
  std::string defaultValue;  // id 0x0B: an expression
  std::string rule;          // id 0x09: the field's validation rule, an expression
  std::string ruleText;      // id 0x0A: the rule's message, an expression
  std::string format;        // id 0x37: the field's Format codes
  std::string inputMask;     // id 0x36
};

struct ContainerTable {
  std::string name;        // the container's name for the table
  std::string file;        // the table's file as the container records it ("orders.dbf")
  std::string primaryTag;  // empty when the table has no primary key
  // The names of its "Field" objects in container order: the table's fields'
  // long names, in field order.
  std::vector<std::string> fields;
  // Per entry of `fields`: what the container keeps for it.
  std::vector<ContainerFieldProperties> fieldProperties = {};
  std::string comment = {};  // the table's comment (id 0x07, as for fields)
  // The table's record rule and its message (ids 0x09 and 0x0A, as a field's
  // rule), taken to be stored as a field's are.
  std::string rule = {};
  std::string ruleText = {};
};

struct ContainerRelation {
  std::string childTable;  // container names, as in ContainerTable::name
  std::string childTag;
  std::string parentTable;
  std::string parentTag;
};

struct ContainerKeys {
  std::vector<ContainerTable> tables;
  std::vector<ContainerRelation> relations;

  // The table whose file name (without folders) or container name matches
  // the table file `path`, ignoring case; nothing when none does.
  const ContainerTable* TableForPath(const std::string& path) const;
};

// A container's OBJECTID or PARENTID as its number field holds it: the whole
// number, or -1 (no object) for a value that is not finite or lies outside
// int's range.
int ContainerObjectId(double value);

// Reads the container's tables and relations; nothing when `path` cannot be
// opened as a container (no OBJECTTYPE/OBJECTNAME/PROPERTY fields).
std::optional<ContainerKeys> ReadContainerKeys(const std::string& path);

// The container a Visual FoxPro table names in its header (the 263 bytes after
// its field descriptors), resolved against the table's folder; empty when the
// table names none.
std::string ContainerPathOfTable(const DbfTable& table);
