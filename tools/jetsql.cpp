// jetsql: create or open an Access database and execute SQL statements on it.
//
//   jetsql [--create 4.0|12.0|3.0|2.0|1.0] [--locale STRING]
//          [--property TABLE COLUMN NAME TYPE VALUE]... FILE [STATEMENT...]
//
// --property sets one property after the statements have run: of the database
// when TABLE is empty, of the table when COLUMN is empty, else of the column.
// TYPE is Text, Memo, Boolean, Byte, Integer or Long; "-" removes the property.
//
// Statements come from the arguments, or one per line from standard input
// when there are none and no --property (blank lines are skipped). The first statement the
// engine rejects stops the run: its four-line engine error report goes to
// standard error and the exit status is 1. Statements before it stay in the
// database. Usage errors exit with 2.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"

namespace {

constexpr int kExitEngineError = 1;
constexpr int kExitUsage = 2;

void usage() {
  std::cerr << "usage: jetsql [--create 4.0|12.0|3.0|2.0|1.0] [--locale STRING]\n"
               "              [--property TABLE COLUMN NAME TYPE VALUE]... FILE [STATEMENT...]\n"
               "Statements come from the arguments, or one per line from standard input.\n"
               "--property sets a property after them (TYPE: Text, Memo, Boolean, Byte, "
               "Integer, Long; - removes it).\n";
}

// Runs every statement; returns the exit status.
int run(jet::Database& db, const std::string& path, const std::vector<std::string>& statements,
        bool fromInput) {
  auto execute = [&db, &path](std::string_view sql) -> bool {
    try {
      db.execute(sql);
      return true;
    } catch (const jet::EngineError& e) {
      // A damaged page met deep in a statement is raised without the path.
      std::cerr << jet::formatErrorReport(e.about(path));
      return false;
    }
  };
  if (!fromInput) {
    for (const auto& sql : statements)
      if (!execute(sql)) return kExitEngineError;
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (!execute(line)) return kExitEngineError;
  }
  return 0;
}

struct PropertyOption {
  std::string table;
  jet::PropertySetting setting;
};

// TYPE and VALUE of --property as a setting; false for an unknown type or a number that is not one.
bool readPropertyValue(std::string_view type, const std::string& value, jet::PropertySetting& out) {
  static const std::pair<std::string_view, jet::ColumnType> kTypes[] = {
      {"Text", jet::ColumnType::Text},       {"Memo", jet::ColumnType::Memo},
      {"Boolean", jet::ColumnType::Boolean}, {"Byte", jet::ColumnType::Byte},
      {"Integer", jet::ColumnType::Integer}, {"Long", jet::ColumnType::Long}};
  if (type == "-") {
    out.value = jet::Value::null();
    return true;
  }
  for (const auto& [name, t] : kTypes) {
    if (name != type) continue;
    out.type = t;
    if (t == jet::ColumnType::Text || t == jet::ColumnType::Memo) {
      out.value = jet::Value::ofText(value);
      return true;
    }
    if (t == jet::ColumnType::Boolean && (value == "true" || value == "false")) {
      out.value = jet::Value::ofInt(value == "true" ? 1 : 0);
      return true;
    }
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') return false;
    out.value = jet::Value::ofInt(n);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<jet::Version> createVersion;
  std::string locale;
  std::string path;
  std::vector<std::string> statements;
  std::vector<PropertyOption> properties;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (path.empty() && arg == "--create" && i + 1 < argc) {
      jet::Version version;
      if (!jet::parseVersion(argv[++i], version)) {
        std::cerr << "jetsql: unknown version '" << argv[i] << "'\n";
        return kExitUsage;
      }
      createVersion = version;
    } else if (path.empty() && arg == "--property" && i + 5 < argc) {
      PropertyOption p;
      p.table = argv[i + 1];
      p.setting.column = argv[i + 2];
      p.setting.name = argv[i + 3];
      if (!readPropertyValue(argv[i + 4], argv[i + 5], p.setting)) {
        std::cerr << "jetsql: cannot read property value '" << argv[i + 5] << "' as " << argv[i + 4]
                  << "\n";
        return kExitUsage;
      }
      properties.push_back(std::move(p));
      i += 5;
    } else if (path.empty() && arg == "--locale" && i + 1 < argc) {
      locale = argv[++i];
    } else if (path.empty() && (arg == "--help" || arg == "-h")) {
      usage();
      return 0;
    } else if (path.empty() && arg.size() > 1 && arg.front() == '-') {
      std::cerr << "jetsql: unknown option '" << arg << "'\n";
      usage();
      return kExitUsage;
    } else if (path.empty()) {
      path = arg;
    } else {
      statements.emplace_back(arg);
    }
  }
  if (path.empty()) {
    usage();
    return kExitUsage;
  }
  try {
    std::unique_ptr<jet::Database> db = createVersion
                                            ? jet::Database::create(path, *createVersion, locale)
                                            : jet::Database::open(path);
    int status = run(*db, path, statements, statements.empty() && properties.empty());
    for (size_t i = 0; status == 0 && i < properties.size(); ++i)
      db->setProperties(properties[i].table, {properties[i].setting});
    db->close();
    return status;
  } catch (const jet::EngineError& e) {
    std::cerr << jet::formatErrorReport(e.about(path));
    return kExitEngineError;
  } catch (const std::exception& e) {
    std::cerr << "jetsql: " << e.what() << "\n";
    return kExitEngineError;
  }
}
