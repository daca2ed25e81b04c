// Long column names from a field map (".ini": lines "FIELD=Long name") or from
// a FoxPro database container (".dbc"), read once per run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DbfTable;

namespace writer {

// A field map's match count when no line named a field: the map then does not
// select fields.
inline constexpr int kNoFieldSelection = 2048;

// The parsed lines of a field map, in file order.
struct FieldMapLine {
  std::string key;       // a DBF field name as the user wrote it
  std::string longName;  // the column name for it
};

// Reads the map's lines: empty lines and lines starting with ';' are ignored;
// the line break (LF or CR LF; none after an unterminated last line) is
// dropped and the rest is split at the first '='. Lines are read in pieces of
// at most 259 characters, so a longer line continues as further lines.
std::vector<FieldMapLine> ReadFieldMap(std::FILE* file);

// Stores the long names of the fields the map names in `table` (the last line
// for a field wins) and returns the number of lines that named a field, or
// kNoFieldSelection when none did.
int LoadFieldMap(const std::vector<FieldMapLine>& map, DbfTable& table);
// True when a line's key equals `fieldName`, ASCII letters compared without
// regard to case (as LoadFieldMap finds fields).
bool FieldMapIncludes(const std::vector<FieldMapLine>& map, std::string_view fieldName);

// The long names that `container` gives the fields of `table`, whose target
// table is `tableName`: one entry per field of the table, the field's stored
// name where the container has no name for it.
std::vector<std::string> ContainerLongNames(const DbfTable& table, DbfTable& container,
                                            std::string_view tableName);
// The long name of field n of `table` (counted over all of its fields).
std::string ContainerLongName(const DbfTable& table, int n, DbfTable& container,
                              std::string_view tableName);

}  // namespace writer
