#include "writer/container_names.h"

#include <cstring>

#include "dbf/container_keys.h"
#include "dbf/dbf_table.h"
#include "platform/ascii.h"

namespace writer {

namespace {

// Pieces of a map line that one read takes (259 characters and a terminator).
constexpr int kLinePieceSize = 260;

}  // namespace

std::vector<FieldMapLine> ReadFieldMap(std::FILE* file) {
  std::vector<FieldMapLine> lines;
  if (!file) return lines;
  std::rewind(file);
  char piece[kLinePieceSize];
  while (std::fgets(piece, sizeof piece, file)) {
    std::string line(piece);
    // The line break, when there is one: a last line without one is read
    // whole. Maps are written on Windows too: CR LF is one line break (and a
    // CR that ends a piece is the first half of one).
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      lines.push_back({line, line});
    } else {
      lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
  }
  return lines;
}

int LoadFieldMap(const std::vector<FieldMapLine>& map, DbfTable& table) {
  int matches = 0;
  for (const FieldMapLine& line : map) {
    const int field = table.FindField(line.key);
    if (field < 0) continue;
    table.SetFieldLongName(field, line.longName);
    ++matches;
  }
  return matches == 0 ? kNoFieldSelection : matches;
}

bool FieldMapIncludes(const std::vector<FieldMapLine>& map, std::string_view fieldName) {
  // As LoadFieldMap finds the fields: a key written in lower case selects the
  // field it named there.
  for (const FieldMapLine& line : map) {
    if (platform::equalsIgnoringAsciiCase(line.key, fieldName)) return true;
  }
  return false;
}

std::vector<std::string> ContainerLongNames(const DbfTable& table, DbfTable& container,
                                            std::string_view tableName) {
  const int count = table.FieldCount();
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.emplace_back(table.FieldName(i));

  const int objectName = container.FindField("OBJECTNAME");
  const int objectId = container.FindField("OBJECTID");
  const int parentId = container.FindField("PARENTID");
  if (objectName < 0 || objectId < 0 || parentId < 0) return names;
  // Real containers list a table's indexes (and relations) among its
  // children, the indexes before the fields: with the object types at hand
  // only Table and Field records count, or the columns would take index names.
  const int objectType = container.FindField("OBJECTTYPE");
  const auto typeIs = [&](const char* type) {
    if (objectType < 0) return true;
    const char* text = container.FieldText(objectType);
    if (!text) return false;
    std::string_view value(text);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return platform::equalsIgnoringAsciiCase(value, type);
  };

  // The table's object: the first Table record named like the table.
  const uint32_t records = container.RecordCount();
  int id = -1;
  bool found = false;
  for (uint32_t r = 0; r < records && !found; ++r) {
    container.ReadRecord(r);
    const char* name = container.FieldText(objectName);
    if (name && platform::equalsIgnoringAsciiCase(name, tableName) && typeIs("Table")) {
      found = true;
      id = ContainerObjectId(container.FieldNumber(objectId));
    }
  }
  if (!found || id == -1) return names;

  // Its children in container order are the table's fields in field order.
  int child = 0;
  for (uint32_t r = 0; r < records && child < count; ++r) {
    container.ReadRecord(r);
    if (ContainerObjectId(container.FieldNumber(parentId)) != id || !typeIs("Field")) continue;
    const char* name = container.FieldText(objectName);
    names[static_cast<size_t>(child)] = name ? name : "";
    ++child;
  }
  return names;
}

std::string ContainerLongName(const DbfTable& table, int n, DbfTable& container,
                              std::string_view tableName) {
  if (n < 0 || n >= table.FieldCount()) return {};
  return ContainerLongNames(table, container, tableName)[static_cast<size_t>(n)];
}

}  // namespace writer
