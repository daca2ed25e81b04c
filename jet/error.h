// Engine errors: a 32-bit code, a source and a description, numbered and
// worded as the Windows database engine reports them (code = 0x800A0000 + n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

// Error numbers the engine raises. The wording of each lives in error.cpp.
enum class ErrorNumber : uint32_t {
  InvalidArgument = 3001,
  TableExists = 3010,
  ObjectNotFound = 3011,
  FileNotFound = 3024,
  ReadOnly = 3027,
  DiskFull = 3026,
  DatabaseFull = 3036,
  InvalidPath = 3044,
  FileInUse = 3045,
  RecordTooLarge = 3047,
  CannotOpenDatabase = 3049,
  FileLocked = 3051,
  QueryExpressionSyntax = 3075,
  InputTableNotFound = 3078,
  NameNotValid = 3125,
  UnknownInsertField = 3127,
  InsertSyntax = 3134,
  FieldTooSmall = 3163,
  IsamNotFound = 3170,
  TooManyFields = 3190,
  DuplicateField = 3191,
  RelatedRecordRequired = 3201,
  DatabaseExists = 3204,
  CannotDeleteRelated = 3281,
  CreateTableSyntax = 3290,
  FieldDefinitionSyntax = 3292,
  DropSyntax = 3295,
  UnrecognizedFormat = 3343,
  ValueCountMismatch = 3346,
  NumericOverflow = 3349,
  TableNotExists = 3376,
  FieldSizeTooLong = 3382,
  TypeMismatch = 3464,
  DuplicateKey = 3022,
  TooFewParameters = 3061,
  InvalidBracketing = 3126,
  InvalidSqlStatement = 3129,
  CharactersAfterEnd = 3142,
  NullInRequiredField = 3314,
  ObjectExists = 3012,
  NotAnIndex = 3015,
  NullInIndex = 3058,
  ItemNotFound = 3265,
  PrimaryKeyExists = 3283,
  IndexExists = 3284,
  ConstraintSyntax = 3289,
  CreateIndexSyntax = 3291,
  AlterTableSyntax = 3293,
  RelationshipMismatch = 3368,
  ConstraintNotFound = 3371,
  NoUniqueIndexReferenced = 3372,
};

// The three wordings of error 3075 (a value of INSERT ... VALUES that cannot be read).
enum class ExpressionFault { MissingOperator, Date, String };

class EngineError : public std::runtime_error {
 public:
  // Builds the error with the engine's own wording for `number`; `name` fills
  // the quoted name or value of messages that carry one. An empty source means
  // kSourceDatabase (the source of every failing Execute).
  EngineError(ErrorNumber number, std::string_view name = {}, std::string_view source = {});
  // An error with an explicit description (for conditions the table lacks);
  // `name` is what it is about, for the report's "Code meaning" line.
  EngineError(ErrorNumber number, std::string description, std::string source, int,
              std::string name = {});

  uint32_t code() const { return code_; }
  ErrorNumber number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }
  // The name, path or value the message quotes; empty when it quotes none.
  const std::string& name() const { return name_; }

  // The same error about `name`, when its message has a place for one that
  // was left empty where it was raised (deep code that does not know the
  // file's path); otherwise an unchanged copy.
  EngineError about(std::string_view name) const;

 private:
  ErrorNumber number_;
  uint32_t code_;
  std::string source_;
  std::string description_;
  std::string name_;
};

// The engine's message for `number`, with "«name»" replaced by `name`.
std::string errorMessage(ErrorNumber number, std::string_view name = {});

// True when the message of `number` quotes a name, path or value.
bool messageHasName(ErrorNumber number);

// Every error number that has a message of its own, in the table's order.
std::vector<ErrorNumber> errorNumbers();

// Error 3075 for `expression`, worded for the kind of fault.
EngineError expressionError(ExpressionFault fault, std::string_view expression);

// Error 3061 when `count` names in VALUES are neither literals nor columns.
EngineError tooFewParameters(size_t count);

// Error 3343 for a file that is no Access database at all (text, an empty
// file, a folder), as opposed to one of a version the engine does not know.
EngineError notADatabase(std::string_view path);

// Error 3349 for a value of `field` that is no finite number.
EngineError fieldOverflow(std::string_view field);

// Meaning of a 32-bit code for the "Code meaning" line of an error report:
// the engine's message for its own codes, with `name` in its place, and a
// generic text otherwise.
std::string codeMeaning(uint32_t code, std::string_view name = {});

// The four-line engine error report, each line ending in a line feed:
//   Code = 800a0cdc
//   Code meaning = <codeMeaning(code)>
//   Source = <source, or "(null)" when absent>
//   Description = <description, or "(null)" when absent>
// Texts are included in full, however long.
std::string formatErrorReport(uint32_t code, const std::optional<std::string>& source,
                              const std::optional<std::string>& description,
                              std::string_view name = {});
// The report of an engine error; an empty source or description counts as absent.
std::string formatErrorReport(const EngineError& error);

inline constexpr std::string_view kSourceDatabase = "DAO.Database";
inline constexpr std::string_view kSourceEngine = "DAO.DBEngine";

}  // namespace jet
