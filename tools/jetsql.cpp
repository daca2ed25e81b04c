// jetsql: create or open an Access database and execute SQL statements on it.
//
//   jetsql [--create 4.0|12.0|3.0|2.0|1.0] [--locale STRING] FILE [STATEMENT...]
//
// Statements come from the arguments, or one per line from standard input
// when there are none (blank lines are skipped). The first statement the
// engine rejects stops the run: its four-line engine error report goes to
// standard error and the exit status is 1. Statements before it stay in the
// database. Usage errors exit with 2.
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
  std::cerr << "usage: jetsql [--create 4.0|12.0|3.0|2.0|1.0] [--locale STRING] FILE "
               "[STATEMENT...]\n"
               "Statements come from the arguments, or one per line from standard input.\n";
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

}  // namespace

int main(int argc, char** argv) {
  std::optional<jet::Version> createVersion;
  std::string locale;
  std::string path;
  std::vector<std::string> statements;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (path.empty() && arg == "--create" && i + 1 < argc) {
      jet::Version version;
      if (!jet::parseVersion(argv[++i], version)) {
        std::cerr << "jetsql: unknown version '" << argv[i] << "'\n";
        return kExitUsage;
      }
      createVersion = version;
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
    const int status = run(*db, path, statements, statements.empty());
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
