#include "writer/schema.h"

#include <algorithm>
#include <cctype>

#include "dbf/dbf_table.h"
#include "writer/record_insert.h"

namespace writer {

namespace {

// Character fields up to this length become varchar columns, longer ones memo.
constexpr int kLongestVarchar = 254;
// Whole numbers with at least this many digits do not fit an int column.
constexpr int kDigitsForFloat = 10;
// An OLE Object column: bytes of any length.
constexpr const char* kLongBinary = "longbinary";

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool startsWithDigit(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

bool selectedByColumns(const SchemaOptions& options, const DbfTable& table, int i) {
  if (options.columnList.empty()) return true;
  if (startsWithDigit(options.columnList)) {
    const int position = i + 1;
    // "3-" or a range written backwards runs to the last field.
    const int last = options.lastColumn >= options.firstColumn ? options.lastColumn
                                                               : table.FieldCount();
    return position >= options.firstColumn && position <= last;
  }
  const std::string needle = "," + upperAscii(table.FieldName(i)) + ",";
  return upperAscii(options.columnList).find(needle) != std::string::npos;
}

// The type a CT:/CHANGETYPE: entry gives field i, or nothing; the last entry
// naming the field wins.
std::optional<std::string> changedType(const SchemaOptions& options, const DbfTable& table,
                                       int i) {
  std::optional<std::string> type;
  const std::string name = upperAscii(table.FieldName(i));
  for (const std::string& entry : options.typeChanges) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (upperAscii(entry.substr(0, eq)) == name) type = entry.substr(eq + 1);
  }
  return type;
}

bool isPlainTypeText(std::string_view type) {
  // A type name, optionally followed by "(digits[,digits])".
  size_t i = 0;
  while (i < type.size() && (std::isalnum(static_cast<unsigned char>(type[i])) ||
                             type[i] == '_' || type[i] == ' ')) {
    ++i;
  }
  if (i == 0 || !std::isalpha(static_cast<unsigned char>(type[0]))) return false;
  if (i == type.size()) return true;
  if (type[i] != '(' || type.back() != ')') return false;
  for (size_t j = i + 1; j + 1 < type.size(); ++j) {
    const char c = type[j];
    if (!(c >= '0' && c <= '9') && c != ',' && c != ' ') return false;
  }
  return true;
}

}  // namespace

std::string ColumnTypeText(bool logicalAsChar, const DbfTable& table, int i) {
  const bool binary = (table.FieldFlags(i) & kFieldBinary) != 0;
  switch (table.FieldType(i)) {
    case 'V':
    case 'C': {
      // A field of width 0 (some shapefile writers leave empty attributes so)
      // holds nothing, but Access has no column of size 0: it gets size 1.
      const int length = std::max(table.FieldLength(i), 1);
      // Bytes in the record, at most 254 of them: a Binary column holds them.
      if (binary && table.FieldType(i) == 'V') return "varbinary(" + std::to_string(length) + ")";
      if (length <= kLongestVarchar) return "varchar(" + std::to_string(length) + ")";
      return "memo";
    }
    case 'N':
    case 'F':
      if (table.FieldDecimals(i) > 0 || table.FieldLengthByte(i) >= kDigitsForFloat)
        return "float";
      return "int";
    case 'I': return "int";
    case 'Y': return "float";
    case 'B': return table.FieldLengthByte(i) == 8 ? "float" : "memo";
    case 'D':
    case 'T': return "DateTime";
    case 'L': return logicalAsChar ? "varchar(1)" : "logical";
    case 'M':
    case 'G': return binary ? kLongBinary : "memo";
    case '0': return "varchar(1)";
    // Types whose display name the engine does not know as a type: the
    // nearest Access type that holds the value.
    case 'W':
    case 'P': return kLongBinary;
    case '=': return "DateTime";
    case '^': return "float";  // a 64-bit counter: exact in a double up to 2^53
    default: {
      if (!IsKnownType(table.FieldType(i))) {
        // The stored text of a type nobody here knows.
        const int length = std::max(table.FieldLength(i), 1);
        if (length <= kLongestVarchar) return "varchar(" + std::to_string(length) + ")";
        return "memo";
      }
      const char* name = table.FieldTypeName(i);
      return name ? name : "";
    }
  }
}

std::string ColumnName(const DbfTable& table, int i, const LongNameSource& names) {
  switch (names.kind) {
    case LongNameSource::Kind::FieldMap: {
      const char* name = table.FieldLongName(i);
      return name ? name : "";
    }
    case LongNameSource::Kind::Container:
      if (i >= 0 && static_cast<size_t>(i) < names.containerNames.size())
        return names.containerNames[static_cast<size_t>(i)];
      break;
    case LongNameSource::Kind::None: break;
  }
  const char* name = table.FieldName(i);
  return name ? name : "";
}

std::vector<Column> SelectColumns(const SchemaOptions& options, const DbfTable& table,
                                  const LongNameSource& names) {
  const bool mapSelects = names.kind == LongNameSource::Kind::FieldMap &&
                          names.matchCount < kNoFieldSelection;
  std::vector<Column> columns;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const std::string_view stored = table.FieldName(i);
    if (options.hasNullFlags && upperAscii(stored) == "_NULLFLAGS") continue;
    if (mapSelects && !FieldMapIncludes(names.fieldMap, stored)) continue;
    if (!selectedByColumns(options, table, i)) continue;
    Column column;
    column.field = i;
    column.name = ColumnName(table, i, names);
    const std::optional<std::string> changed = changedType(options, table, i);
    column.type = changed.value_or(ColumnTypeText(options.logicalAsChar, table, i));
    // A type given on the command line takes the values as text, as before.
    column.binary = !changed && IsBinaryField(table, i);
    columns.push_back(std::move(column));
  }
  return columns;
}

std::optional<std::string> UnusableName(std::string_view tableName,
                                        const std::vector<Column>& columns) {
  if (tableName.find(']') != std::string_view::npos) return std::string(tableName);
  for (const Column& column : columns) {
    if (column.name.find(']') != std::string::npos) return column.name;
  }
  return std::nullopt;
}

std::optional<std::string> UnusableTypeText(const std::vector<Column>& columns) {
  for (const Column& column : columns) {
    if (!isPlainTypeText(column.type)) return column.type;
  }
  return std::nullopt;
}

std::string CreateTableStatement(std::string_view tableName, const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE [";
  sql += tableName;
  sql += "] (";
  for (size_t k = 0; k < columns.size(); ++k) {
    if (k) sql += ", ";
    sql += "[" + columns[k].name + "] " + columns[k].type;
  }
  sql += ")";
  return sql;
}

std::string DropTableStatement(std::string_view tableName) {
  std::string sql = "DROP TABLE [";
  sql += tableName;
  sql += "] ";
  return sql;
}

std::string InsertPrefix(std::string_view tableName, const std::vector<Column>& columns) {
  std::string sql = "INSERT INTO [";
  sql += tableName;
  sql += "]  (";
  for (size_t k = 0; k < columns.size(); ++k) {
    if (k) sql += ", ";
    sql += "[" + columns[k].name + "] ";
  }
  sql += ") VALUES (";
  return sql;
}

}  // namespace writer
