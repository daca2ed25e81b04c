// Public interface of the database engine: create or open an Access file,
// list its tables, execute one SQL statement at a time, close.
//
// Text crossing this interface is UTF-8. Every failure throws jet::EngineError.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/error.h"

namespace jet {

// Database file versions a new database can be created in. Versions 1.0, 2.0
// and 3.0 all use the Jet 3 page format.
enum class Version { V1_0, V2_0, V3_0, V4_0, V12_0 };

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
  // Executes CREATE TABLE, DROP TABLE or INSERT INTO.
  virtual void execute(std::string_view sql) = 0;
  // Commits pending work and releases the file. Called by the destructor when omitted
  // (errors are then swallowed).
  virtual void close() = 0;

 protected:
  Database() = default;
};

}  // namespace jet
