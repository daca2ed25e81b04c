// From the source table's fields to the target table's columns: which fields
// become columns, their names and type texts, and the statement texts built
// from them. Computed once per run; every statement of the run uses the same
// columns, so a table created by one run and filled by a later one is
// addressed by the same names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/container_names.h"

class DbfTable;

namespace writer {

// The job's options that shape the columns.
struct SchemaOptions {
  bool logicalAsChar = false;
  bool hasNullFlags = false;
  // COLUMNS=: a list ",NAME,CITY," (upper case) or, when `columnList` begins
  // with a digit, the 1-based field range firstColumn..lastColumn. Empty: all.
  std::string columnList;
  int firstColumn = 0;
  int lastColumn = 0;
  // CT:/CHANGETYPE: entries "name=type", in the order given.
  std::vector<std::string> typeChanges;
};

// Where long column names come from in a run: at most one of a field map and
// a container.
struct LongNameSource {
  enum class Kind { None, FieldMap, Container };
  Kind kind = Kind::None;
  std::vector<FieldMapLine> fieldMap;
  int matchCount = kNoFieldSelection;
  std::vector<std::string> containerNames;  // one per field of the table
};

struct Column {
  int field = 0;     // index in the source table
  std::string name;  // column name, 8-bit text as found
  std::string type;  // column type text
  bool binary = false;  // the values go as binary literals (IsBinaryField)
};

// The column type text of field i.
std::string ColumnTypeText(bool logicalAsChar, const DbfTable& table, int i);
// The column name of field i: the field map's long name, else the container's,
// else the stored name.
std::string ColumnName(const DbfTable& table, int i, const LongNameSource& names);
// The included fields in field order, with their names and type texts.
std::vector<Column> SelectColumns(const SchemaOptions& options, const DbfTable& table,
                                  const LongNameSource& names);

// A name that would change a statement's meaning (it contains ']'), or nothing.
std::optional<std::string> UnusableName(std::string_view tableName,
                                        const std::vector<Column>& columns);
// A type text from CT:/CHANGETYPE: that is not a plain type ("memo",
// "varchar(20)", "decimal(10,2)"), or nothing.
std::optional<std::string> UnusableTypeText(const std::vector<Column>& columns);

// "CREATE TABLE [t] ([A] varchar(20), [B] int)".
std::string CreateTableStatement(std::string_view tableName, const std::vector<Column>& columns);
// "DROP TABLE [t] " (with its trailing blank).
std::string DropTableStatement(std::string_view tableName);
// "INSERT INTO [t]  ([A] , [B] ) VALUES (": everything before the values.
std::string InsertPrefix(std::string_view tableName, const std::vector<Column>& columns);

}  // namespace writer
