// From the source's index tags to Access indexes.
//
// Access indexes columns, not expressions. A tag is converted when its key is
// one field, or fields joined by "+", each either bare or wrapped in functions
// that do not change which records share a key once the data are in Access:
// UPPER, LOWER (Access's text keys ignore case), ALLTRIM, LTRIM, RTRIM, TRIM
// (the converted text is compared without trailing blanks), DTOS and STR
// (dates and numbers are indexed as themselves). Function names may be
// abbreviated to their first four letters, as xBase allows. A field may be
// written ALIAS->FIELD when the alias is the table's own (its file name without
// the extension, ignoring case), as Clipper and Harbour programs index; a field
// of another alias is another table's and refuses the tag. Every other key,
// and every tag with a FOR filter, is refused with the reason.
//
// A candidate tag and the table's primary key become unique indexes (the
// primary key WITH PRIMARY); an xBase UNIQUE tag, which indexes only the
// first record of each key, becomes an ordinary index: Access's unique index
// would refuse the duplicates the table holds.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct IndexTag;

namespace writer {

// Most columns in one Access index, and most indexes on one table.
inline constexpr size_t kMaxIndexColumns = 10;
inline constexpr size_t kMaxTableIndexes = 32;

// One source field as the key mapping sees it.
struct KeyField {
  std::string sourceName;  // the stored field name
  std::string longName;    // the container's name for it (keys use it); may be empty
  std::string columnName;  // the target column; empty when the field is not converted
  bool indexable = true;   // false for memo, general and binary columns
};

struct KeyIndex {
  std::string name;                  // the tag's name
  std::vector<std::string> columns;  // target column names, in key order
  bool descending = false;
  bool unique = false;
  bool primary = false;
};

struct KeyRefusal {
  std::string tag;
  std::string reason;  // completes "The index tag X is not converted: "
};

// Maps one tag over the table's fields. `primary` says the container names
// this tag as the table's primary key; `alias` is the table's own alias (the
// source file's name without its extension).
std::variant<KeyIndex, KeyRefusal> MapIndexTag(const IndexTag& tag,
                                               const std::vector<KeyField>& fields,
                                               bool primary, std::string_view alias);

// "CREATE UNIQUE INDEX [name] ON [table] ([A], [B] DESC) WITH PRIMARY", with
// UNIQUE and WITH PRIMARY only when the index asks for them. Names are UTF-8.
std::string CreateIndexStatement(std::string_view tableName, const KeyIndex& index);

}  // namespace writer
