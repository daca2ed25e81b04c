// The SQL front end: the statements the engine executes, parsed from
// UTF-8 text, and Jet's conversion of a literal to a column's type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jet/value.h"

namespace jet::sql {

// A number written plainly: an optional '-', then at most 18 bytes of digits
// with at most one point, which has a digit on each side. Its digits make one
// integer (`digits`) that stands over ten to the `decimals`.
struct PlainNumber {
  uint64_t digits = 0;
  uint16_t decimals = 0;
  bool negative = false;
  friend bool operator==(const PlainNumber&, const PlainNumber&) = default;
};
// `text` read as a plain number; empty when it is written otherwise.
std::optional<PlainNumber> readPlainNumber(std::string_view text);

struct Literal {
  enum class Kind { Null, Number, Text, Date, Boolean, Binary };
  Kind kind = Kind::Null;
  std::string text;  // Number: as written (sign included); Text: unquoted UTF-8;
                     // Date: the text between the #s; Boolean: "TRUE"/"FALSE"/"YES"/"NO"/"ON"/"OFF";
                     // Binary: the bytes that its hex digits stand for
  // Date: the value of `text` when the parser has read it already; convert
  // reads the text itself otherwise.
  std::optional<double> date = std::nullopt;
  // Text: true when the reader saw that every byte of `text` is ASCII, so that
  // its length in any storage is its size; false when it did not look.
  bool ascii = false;
  // Number: readPlainNumber(text) when the one who wrote the text has read it
  // so already (convert then reads no text); empty when nobody did. Only a
  // number's is read: whoever makes a Number literal sets or clears it.
  std::optional<PlainNumber> plain = std::nullopt;
};

// One column of an index or key, as the statement names it.
struct KeyColumn {
  std::string name;
  bool descending = false;
};

// A PRIMARY KEY, UNIQUE or FOREIGN KEY constraint, of a column or of a table.
struct Constraint {
  enum class Kind { PrimaryKey, Unique, ForeignKey };
  Kind kind = Kind::PrimaryKey;
  std::string name;  // empty when a column constraint gave none
  std::vector<KeyColumn> columns;
  // Foreign keys: the referenced table and its columns (empty: its primary key).
  std::string referencedTable;
  std::vector<std::string> referencedColumns;
  // Foreign keys: false for NOT ENFORCED, a relationship without referential integrity.
  bool enforced = true;
};

struct CreateTable {
  std::string table;
  std::vector<ColumnDef> columns;
  // Per column: the DEFAULT value's text as the statement writes it ("5",
  // "\"abc\"", "Date()"); empty when the column has none.
  std::vector<std::string> defaults;
  std::vector<Constraint> constraints;  // column constraints first, in column order
};

struct DropTable {
  std::string table;
};

// CREATE [UNIQUE] INDEX name ON table (column [ASC|DESC], ...) [WITH options].
struct CreateIndex {
  std::string index;
  std::string table;
  std::vector<KeyColumn> columns;
  bool unique = false;
  bool primary = false;       // WITH PRIMARY (implies unique and no nulls)
  bool disallowNull = false;  // WITH DISALLOW NULL
  bool ignoreNull = false;    // WITH IGNORE NULL
};

struct DropIndex {
  std::string index;
  std::string table;
};

// ALTER TABLE t ADD CONSTRAINT ... or ALTER TABLE t DROP CONSTRAINT name.
struct AlterTable {
  std::string table;
  std::optional<Constraint> add;
  std::string drop;  // the constraint to drop when `add` is empty
};

struct Insert {
  std::string table;
  std::vector<std::string> columns;  // empty: every column in table order
  std::vector<Literal> values;
  // Byte offset of the value list's first token, just after "VALUES (": the
  // text before it (the head) fixes the table and the columns.
  size_t valuesOffset = 0;
};

using Statement =
    std::variant<CreateTable, DropTable, Insert, CreateIndex, DropIndex, AlterTable>;

// Parses one statement; throws EngineError with the engine's syntax errors.
Statement parse(std::string_view sqlUtf8);

// The value list of an INSERT INTO whose head (the text before `valuesOffset`)
// is byte for byte the head of one that `parse` accepted, read into `values`
// (their storage reused). `namedColumns` is the number of columns the head
// names, 0 when it names none. Same results and errors as `parse` on the
// whole statement: lets a run of inserts into one table skip its head.
void parseInsertValues(std::string_view sqlUtf8, size_t valuesOffset, size_t namedColumns,
                       std::vector<Literal>& values);

// The literal that a value list reads from `text` standing alone as one of
// its values (blanks around it allowed): a number with or without its sign,
// "text", 'text', #date#, NULL, a boolean word or a 0x binary literal, read as
// parseInsertValues reads it. False when the list's reader would not read the
// text as one such literal (anything else, or more than one); `out` may then
// hold a part of what was read.
bool readLiteral(std::string_view text, Literal& out);

// Jet's conversion of a literal to `column`'s type: numbers to any numeric or
// text type, text to numbers and dates where Jet converts it, #dates# (month
// first) to dates, 0x binary literals to Binary and OLE Object columns only. Throws EngineError: type mismatch, field too small (text
// longer than a Text column's length, counted by `textUnits`), numeric overflow.
// `textUnits` gives a text's length in the column's units (see text.h).
using TextUnits = size_t (*)(std::string_view utf8, void* context);
Value convert(const Literal& literal, const ColumnDef& column, TextUnits textUnits = nullptr,
              void* context = nullptr);
// The same conversion into `out`, whose text storage is reused. The literal
// is spent: its text may be swapped with the storage `out` held.
void convert(Literal& literal, const ColumnDef& column, Value& out, TextUnits textUnits,
             void* context);

}  // namespace jet::sql
