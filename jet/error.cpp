/*
 * Maps engine error numbers to message texts, builds the exceptions that carry them and prints
 * reports about them. A constant table pairs each listed number with a text, and a name passed by
 * the caller replaces the placeholder in that text. The exception keeps the number, the finished
 * description, the source and the name side by side, so a later caller can still add a name that
 * was not known at the throw. In the other direction, a 32-bit result code is split back into an
 * engine number, or looked up among system codes, to find its meaning. The only shared state is
 * the constant tables.
 */
#include "jet/error.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace jet {

namespace {

// Added to an error number to form its 32-bit code, and subtracted again in codeMeaning. Number
// 3000 (0xBB8) gives 0x800A0BB8. A number must fit in the low 16 bits, or the mask test in
// codeMeaning no longer recognizes the code.
constexpr uint32_t kEngineFacility = 0x800A0000;
// Spelled as UTF-8 bytes, eight in all: two for each quotation mark and four for the word. The
// texts below contain the marks as plain characters, so the search in fillName finds them only
// when string literals are compiled as UTF-8.
constexpr std::string_view kNamePlaceholder =
    "\xC2\xAB"
    "name"
    "\xC2\xBB";  // «name»

struct MessageEntry {
  ErrorNumber number;
  // Views a string literal, which lives as long as the program, so entries can be handed out by
  // pointer without copying the text.
  std::string_view text;
};

// The engine's wording. «name» stands for the name or value the engine quotes.
constexpr std::array kMessages{
    MessageEntry{ErrorNumber::InvalidArgument, "Invalid argument."},
    MessageEntry{ErrorNumber::TableExists, "Table '«name»' already exists."},
    MessageEntry{ErrorNumber::RelatedRecordRequired,
                 "You cannot add or change a record because a related record is required in "
                 "table '«name»'."},
    MessageEntry{ErrorNumber::ObjectNotFound,
                 "The Microsoft Jet database engine could not find the object '«name»'. Make "
                 "sure the object exists and that you spell its name and the path name "
                 "correctly."},
    MessageEntry{ErrorNumber::DuplicateKey,
                 "The changes you requested to the table were not successful because they "
                 "would create duplicate values in the index, primary key, or relationship. "
                 "Change the data in the field or fields that contain duplicate data, remove "
                 "the index, or redefine the index to permit duplicate entries and try again."},
    MessageEntry{ErrorNumber::FileNotFound, "Could not find file '«name»'."},
    MessageEntry{ErrorNumber::DiskFull, "Not enough space on disk."},
    MessageEntry{ErrorNumber::ReadOnly, "Cannot update. '«name»' is read-only."},
    MessageEntry{ErrorNumber::DatabaseFull, "Database has reached maximum size."},
    MessageEntry{ErrorNumber::InvalidPath,
                 "'«name»' is not a valid path. Make sure that the path name is spelled "
                 "correctly and that you are connected to the server on which the file "
                 "resides."},
    MessageEntry{ErrorNumber::FileInUse, "Could not use '«name»'; file already in use."},
    MessageEntry{ErrorNumber::RecordTooLarge, "Record is too large."},
    MessageEntry{ErrorNumber::CannotOpenDatabase,
                 "Cannot open database '«name»'. It may not be a database that your "
                 "application recognizes, or the file may be corrupt."},
    MessageEntry{ErrorNumber::FileLocked,
                 "The Microsoft Jet database engine cannot open the file '«name»'. It is "
                 "already opened exclusively by another user, or you need permission to view "
                 "its data."},
    MessageEntry{ErrorNumber::TooFewParameters, "Too few parameters. Expected «name»."},
    MessageEntry{ErrorNumber::QueryExpressionSyntax,
                 "Syntax error (missing operator) in query expression '«name»'."},
    MessageEntry{ErrorNumber::InputTableNotFound,
                 "The Microsoft Jet database engine cannot find the input table or query "
                 "'«name»'. Make sure it exists and that its name is spelled correctly."},
    MessageEntry{ErrorNumber::NameNotValid,
                 "'«name»' is not a valid name. Make sure that it does not include invalid "
                 "characters or punctuation and that it is not too long."},
    MessageEntry{ErrorNumber::InvalidBracketing, "Invalid bracketing of name '«name»'."},
    MessageEntry{ErrorNumber::UnknownInsertField,
                 "The INSERT INTO statement contains the following unknown field name: "
                 "'«name»'. Make sure you have typed the name correctly, and try the "
                 "operation again."},
    MessageEntry{ErrorNumber::InvalidSqlStatement,
                 "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', "
                 "or 'UPDATE'."},
    MessageEntry{ErrorNumber::InsertSyntax, "Syntax error in INSERT INTO statement."},
    MessageEntry{ErrorNumber::CharactersAfterEnd, "Characters found after end of SQL statement."},
    MessageEntry{ErrorNumber::FieldTooSmall,
                 "The field is too small to accept the amount of data you attempted to add. "
                 "Try inserting or pasting less data."},
    MessageEntry{ErrorNumber::NullInRequiredField,
                 "The field '«name»' cannot contain a Null value because the Required "
                 "property for this field is set to True. Enter a value in this field."},
    MessageEntry{ErrorNumber::IsamNotFound, "Could not find installable ISAM."},
    MessageEntry{ErrorNumber::TooManyFields, "Too many fields defined."},
    MessageEntry{ErrorNumber::DuplicateField, "Cannot define field more than once."},
    MessageEntry{ErrorNumber::DatabaseExists, "Database already exists."},
    MessageEntry{ErrorNumber::CannotDeleteRelated,
                 "Cannot delete this index or table. It is either the current index or is "
                 "used in a relationship."},
    MessageEntry{ErrorNumber::CreateTableSyntax, "Syntax error in CREATE TABLE statement."},
    MessageEntry{ErrorNumber::FieldDefinitionSyntax, "Syntax error in field definition."},
    MessageEntry{ErrorNumber::DropSyntax, "Syntax error in DROP TABLE or DROP INDEX."},
    MessageEntry{ErrorNumber::UnrecognizedFormat, "Unrecognized database format '«name»'."},
    MessageEntry{ErrorNumber::ValueCountMismatch,
                 "Number of query values and destination fields are not the same."},
    MessageEntry{ErrorNumber::NumericOverflow, "Numeric field overflow."},
    MessageEntry{ErrorNumber::TableNotExists, "Table '«name»' does not exist."},
    MessageEntry{ErrorNumber::FieldSizeTooLong, "Size of field '«name»' is too long."},
    MessageEntry{ErrorNumber::TypeMismatch, "Data type mismatch in criteria expression."},
    MessageEntry{ErrorNumber::ObjectExists, "Object '«name»' already exists."},
    MessageEntry{ErrorNumber::NotAnIndex, "'«name»' isn't an index in this table."},
    MessageEntry{ErrorNumber::NullInIndex, "Index or primary key cannot contain a Null value."},
    MessageEntry{ErrorNumber::ItemNotFound, "Item not found in this collection."},
    MessageEntry{ErrorNumber::PrimaryKeyExists, "Primary key already exists."},
    MessageEntry{ErrorNumber::IndexExists, "Index already exists."},
    MessageEntry{ErrorNumber::ConstraintSyntax, "Syntax error in CONSTRAINT clause."},
    MessageEntry{ErrorNumber::CreateIndexSyntax, "Syntax error in CREATE INDEX statement."},
    MessageEntry{ErrorNumber::AlterTableSyntax, "Syntax error in ALTER TABLE statement."},
    MessageEntry{ErrorNumber::RelationshipMismatch,
                 "Relationship must be on the same number of fields with the same data types."},
    MessageEntry{ErrorNumber::ConstraintNotFound, "Cannot find table or constraint."},
    MessageEntry{ErrorNumber::NoUniqueIndexReferenced,
                 "No unique index found for the referenced field of the primary table."},
};

// Linear search in which the first match wins, so a second entry with the same number would never
// be reached. It takes a plain integer because codeMeaning asks about numbers cut out of arbitrary
// codes. The result points into the constant table, or is null when the number is not listed.
const MessageEntry* findMessage(uint32_t number) {
  for (const auto& entry : kMessages)
    if (static_cast<uint32_t>(entry.number) == number) return &entry;
  return nullptr;
}

// Replaces the first placeholder only, so a text should hold no more than one. A text without a
// placeholder comes back unchanged and the name is dropped. An empty name leaves empty quotes, as
// in "Table '' already exists."
std::string fillName(std::string_view text, std::string_view name) {
  std::string out(text);
  const size_t at = out.find(kNamePlaceholder);
  if (at != std::string::npos) out.replace(at, kNamePlaceholder.size(), name);
  return out;
}

// Messages of the system for the generic result codes that engine calls can
// fail with outside the engine's own numbering.
struct SystemMessage {
  // Compared as a whole 32-bit value, unlike engine codes, which are split into a base and a
  // number.
  uint32_t code;
  std::string_view text;
};
constexpr std::array kSystemMessages{
    SystemMessage{0x80004001, "Not implemented"},
    SystemMessage{0x80004002, "No such interface supported"},
    SystemMessage{0x80004003, "Invalid pointer"},
    SystemMessage{0x80004005, "Unspecified error"},
    SystemMessage{0x8000FFFF, "Catastrophic failure"},
    SystemMessage{0x80070005, "Access is denied."},
    SystemMessage{0x8007000E,
                  "Not enough memory resources are available to complete this "
                  "operation."},
    SystemMessage{0x80070057, "The parameter is incorrect."},
};

}  // namespace

// A number missing from the table still yields a text, with the number in decimal; the name does
// not appear in it.
std::string errorMessage(ErrorNumber number, std::string_view name) {
  const MessageEntry* entry = findMessage(static_cast<uint32_t>(number));
  if (!entry) return "Unknown error " + std::to_string(static_cast<uint32_t>(number)) + ".";
  return fillName(entry->text, name);
}

// False both for a text without a placeholder and for a number that has no entry.
bool messageHasName(ErrorNumber number) {
  const MessageEntry* entry = findMessage(static_cast<uint32_t>(number));
  return entry && entry->text.find(kNamePlaceholder) != std::string_view::npos;
}

// The numbers come back in table order, not sorted.
std::vector<ErrorNumber> errorNumbers() {
  std::vector<ErrorNumber> numbers;
  for (const auto& entry : kMessages) numbers.push_back(entry.number);
  return numbers;
}

// Takes the wording from the table and delegates to the full constructor. The name is stored as
// well as being put into the text, because about() uses it to tell whether the error has already
// been given one.
EngineError::EngineError(ErrorNumber number, std::string_view name, std::string_view source)
    : EngineError(number, errorMessage(number, name), std::string(source), 0, std::string(name)) {}

// The base class is initialized before the members, so it copies the description before that
// string is moved into its own member. An empty source is replaced by kSourceDatabase.
EngineError::EngineError(ErrorNumber number, std::string description, std::string source, int,
                         std::string name)
    : std::runtime_error(description),
      number_(number),
      code_(kEngineFacility + static_cast<uint32_t>(number)),
      source_(source.empty() ? std::string(kSourceDatabase) : std::move(source)),
      description_(std::move(description)),
      name_(std::move(name)) {}

// Returns a copy, and the error it is called on does not change. For a TableExists error still
// waiting for its name, about("Orders") gives the description "Table 'Orders' already exists."
EngineError EngineError::about(std::string_view name) const {
  // Only a message built from the table with nothing in its place is refilled;
  // an explicit description stays as it was raised.
  if (!name_.empty() || !messageHasName(number_) || description_ != errorMessage(number_))
    return *this;
  // The source is carried over. The new error now holds the name, so once a non-empty name is set,
  // further calls to about() on the way up leave it alone.
  return EngineError(number_, name, source_);
}

// The three faults share one error number and differ only in wording. A missing operator uses the
// table's text; the other two bring their own, which about() leaves untouched because it differs
// from the table's.
EngineError expressionError(ExpressionFault fault, std::string_view expression) {
  std::string_view text;
  switch (fault) {
    case ExpressionFault::MissingOperator:
      return EngineError(ErrorNumber::QueryExpressionSyntax, expression);
    case ExpressionFault::Date:
      text = "Syntax error in date in query expression '«name»'.";
      break;
    case ExpressionFault::String:
      text = "Syntax error in string in query expression '«name»'.";
      break;
  }
  // The empty source makes the constructor fall back to kSourceDatabase, the same as in the
  // missing operator case unless the header's default source differs.
  return EngineError(ErrorNumber::QueryExpressionSyntax, fillName(text, expression), {}, 0,
                     std::string(expression));
}

// The count travels as the name: 2 gives "Too few parameters. Expected 2." and the error's name is
// "2".
EngineError tooFewParameters(size_t count) {
  return EngineError(ErrorNumber::TooFewParameters, std::to_string(count));
}

// Shares its number with UnrecognizedFormat but has its own wording, and names kSourceEngine as
// the source instead of the fallback.
EngineError notADatabase(std::string_view path) {
  return EngineError(ErrorNumber::UnrecognizedFormat,
                     fillName("'«name»' is not an Access database.", path),
                     std::string(kSourceEngine), 0, std::string(path));
}

// The table's text for NumericOverflow has no placeholder, so the field name can only appear
// through a text written here.
EngineError fieldOverflow(std::string_view field) {
  return EngineError(ErrorNumber::NumericOverflow,
                     fillName("Numeric field overflow. The value of field '«name»' is not a "
                              "finite number.",
                              field),
                     std::string(kSourceDatabase), 0, std::string(field));
}

// Tries engine codes first, then system codes, then a generic text. An engine code whose number is
// not listed falls through to the last step. The name matters only for engine texts with a
// placeholder.
std::string codeMeaning(uint32_t code, std::string_view name) {
  // Comparing the upper 16 bits first guarantees that the subtraction leaves a number from 0 to
  // 0xFFFF.
  if ((code & 0xFFFF0000u) == kEngineFacility) {
    if (const MessageEntry* entry = findMessage(code - kEngineFacility))
      return fillName(entry->text, name);
  }
  for (const auto& message : kSystemMessages)
    if (message.code == code) return std::string(message.text);
  char buffer[48];
  // Codes in this range are numbered from 0x80040200, so 0x80040201 prints as #1 and 0x8004FFFF as
  // #65023. The base itself is outside the range and prints as an unknown error. Hex digits there
  // are not padded: code 5 gives "Unknown error 0x5".
  if (code >= 0x80040201u && code <= 0x8004FFFFu)
    std::snprintf(buffer, sizeof buffer, "IDispatch error #%d",
                  static_cast<int>(code - 0x80040200u));
  else
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0" PRIX32, code);
  return buffer;
}

// An absent source or description prints as "(null)", while one that is present but empty prints
// nothing after the equals sign. The name goes only into the meaning line.
std::string formatErrorReport(uint32_t code, const std::optional<std::string>& source,
                              const std::optional<std::string>& description,
                              std::string_view name) {
  char line[32];
  // Padded to eight lowercase digits, so the line takes 17 bytes with its newline and terminator
  // and fits the buffer.
  std::snprintf(line, sizeof line, "Code = %08" PRIx32 "\n", code);
  std::string report = line;
  report += "Code meaning = " + codeMeaning(code, name) + "\n";
  report += "Source = " + source.value_or("(null)") + "\n";
  report += "Description = " + description.value_or("(null)") + "\n";
  return report;
}

// Empty strings are passed on as absent, so they print as "(null)". Meaning and description can
// differ: for an error from notADatabase, the first shows the table's text and the second the
// wording it was raised with.
std::string formatErrorReport(const EngineError& error) {
  std::optional<std::string> source;
  std::optional<std::string> description;
  if (!error.source().empty()) source = error.source();
  if (!error.description().empty()) description = error.description();
  return formatErrorReport(error.code(), source, description, error.name());
}

}  // namespace jet
