// Public interface of the database engine: create or open an Access file,
// list its tables, execute one SQL statement at a time, close.
//
// Text crossing this interface is UTF-8. Every failure throws jet::EngineError.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/error.h"
#include "jet/sql.h"

namespace jet {

// Database file versions a new database can be created in. Versions 1.0, 2.0
// and 3.0 all use the Jet 3 page format.
enum class Version { V1_0, V2_0, V3_0, V4_0, V12_0 };

// One property as the catalog keeps it for the database, a table or a column
// (Caption, Description, DefaultValue, Required, ...).
struct PropertyInfo {
  std::string column;  // empty: the table's (or the database's) own property
  std::string name;
  ColumnType type = ColumnType::Text;  // the stored type's code
  bool ddl = true;                     // marked as set through DDL
  std::string text;                    // the value, readable (see propertyValueText)
};

// A property to set: `value` as sql::convert would give it for `type`
// (text for Text and Memo, an integer for Boolean, Byte, Integer and Long).
struct PropertySetting {
  std::string column;  // empty: the table's (or the database's) own property
  std::string name;
  ColumnType type = ColumnType::Text;
  Value value;  // NULL removes the property
};

// "1.0", "2.0", "3.0", "4.0", "12.0" (also "3", "4", "12", "3.5"); false when unknown.
bool parseVersion(std::string_view text, Version& out);

class Database {
 public:
  // Creates a new database at `path` (which must not exist) in `version`,
  // with the locale string's collation and code page, e.g.
  // ";LANGID=0x0419;CP=1251;COUNTRY=0" (an empty string means General, 1252).
  static std::unique_ptr<Database> create(const std::string& path, Version version,
                                          std::string_view locale);
  // Opens an existing database for reading and writing.
  static std::unique_ptr<Database> open(const std::string& path);

  virtual ~Database();

  // Names of the user tables, in catalog order.
  virtual std::vector<std::string> tableNames() = 0;
  // True when a user table of that name exists (ignoring case); `actual` gets its stored name.
  virtual bool findTable(std::string_view name, std::string* actual = nullptr) = 0;
  // Executes CREATE TABLE (with PRIMARY KEY and UNIQUE constraints), DROP
  // TABLE, INSERT INTO, CREATE [UNIQUE] INDEX, DROP INDEX and ALTER TABLE ADD
  // or DROP CONSTRAINT. A statement that fails
  // leaves the database as it was before it; the transaction goes on, unless
  // the failure was a write to the file (a full disk): then the whole
  // transaction has been rolled back and inTransaction() is false.
  virtual void execute(std::string_view sql) = 0;
  // An INSERT whose values the caller holds already: `head` is the
  // statement's text up to its first value ("INSERT INTO t (a, b) VALUES ("),
  // `values` the literals its value list reads as (see sql::parseInsertValues).
  // The same table, columns, conversions, row, results and errors as
  // execute() on that statement, when every value is a literal that the
  // statement's text reads without error. The values are spent (their text
  // storage may be swapped with the engine's); the caller may refill them.
  virtual void insert(std::string_view head, std::vector<sql::Literal>& values) = 0;

  // The properties of a user table and its columns, or of the database when
  // `table` is empty, in stored order (the table's own first). Throws 3376
  // for a table that does not exist.
  virtual std::vector<PropertyInfo> properties(std::string_view table) = 0;
  // Sets properties of a user table and its columns (or of the database, with
  // an empty `table`) in one statement: each replaces the property of its name
  // or is added after the others. The properties of every other object keep
  // their stored bytes. Throws 3376 for an unknown table, 3265 for a column the
  // table lacks, type mismatch for a value its type cannot hold.
  virtual void setProperties(std::string_view table,
                             const std::vector<PropertySetting>& settings) = 0;
  // The named columns' definitions, in the order named; with `fn`, calls it
  // with their values for every row of the user table, in stored order.
  // Throws 3376 for an unknown table, 3265 for a column the table lacks.
  virtual std::vector<ColumnDef> scanColumns(
      std::string_view table, const std::vector<std::string>& columns,
      const std::function<void(const std::vector<ColumnDef>& defs, std::vector<Value>& values)>&
          fn) = 0;

  // With `on`, the Text and Memo columns of every table that CREATE TABLE
  // makes on this handle allow Unicode compression, as if each said WITH
  // COMPRESSION (Access's table designer does the same; Jet's CREATE TABLE
  // alone does not). Mostly-Latin text then takes half the room. Jet 3 files
  // store code-page text and are not changed by it. Off when a handle opens.
  virtual void compressNewText(bool on) = 0;

  // Announces a CREATE INDEX statement that will run after the inserts to
  // come into its table, in this transaction: the index's entries are then
  // gathered as the rows go in, and the statement builds the index from them
  // without reading the rows back. It has the same results and errors either
  // way; its entries are read from the rows when anything but inserts changed
  // the table in between. Returns false, changing nothing, for anything else:
  // no transaction, another statement, a table that holds rows, a statement
  // that would fail now.
  virtual bool expectIndex(std::string_view createIndexSql) = 0;

  // Transactions: the statements from begin() to commit() reach the file
  // together or not at all, whatever stops the process. Until the commit the
  // file holds the state before begin() for every reader; memory stays flat
  // however many statements the transaction holds. Outside a transaction,
  // statements are committed in groups (at most a second apart) and at close.
  // begin() commits what statements before it left pending; commit() and
  // rollback() throw when no transaction is open.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual bool inTransaction() = 0;

  // The size the file may not grow past, in bytes: the format's limit (1 GiB
  // for Jet 3, 2 GiB for Jet 4 and ACE), or a smaller one the handle was
  // opened with. A statement that needs more fails with DatabaseFull.
  virtual uint64_t sizeLimit() = 0;

  // The code page a version 1.0 to 3.0 file stores its text in (a character
  // it lacks fails the statement with TypeMismatch); 0 for the formats that
  // store Unicode.
  virtual int textCodePage() = 0;

  // Rolls back an open transaction, commits other pending work and releases
  // the file. Called by the destructor when omitted (errors are then swallowed).
  virtual void close() = 0;

 protected:
  Database() = default;
};

}  // namespace jet
