// Fuzz target: Access files opened by the engine. The input is the whole
// file; it is written to a scratch folder (so every change lands on a copy),
// opened, its tables listed and looked up, an INSERT tried on each of the
// first tables, a new table created and filled, and the file closed and
// opened again.
//
// The engine must refuse what it cannot use with an EngineError: any other
// exception, a crash or a hang is a fault. Checks beyond that: every error has
// the engine's code for its number and a description; every listed table is
// found by name; a file the engine has written and closed opens again and
// still lists every table it listed before, plus the new one when its CREATE
// TABLE succeeded.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Tables whose INSERT is tried, per input; more adds time, not paths.
constexpr size_t kMaxTablesTried = 4;
// An INSERT without a column list needs one value per column; the target does
// not know the count, so it tries up to this many NULLs.
constexpr size_t kMaxValuesTried = 24;
constexpr const char* kNewTable = "fuzz_new";

void CheckError(const jet::EngineError& e) {
  FUZZ_CHECK(e.code() == 0x800A0000u + static_cast<uint32_t>(e.number()),
             "an engine error's code is 0x800A0000 + its number");
  FUZZ_CHECK(!e.description().empty(), "an engine error has a description");
}

// Runs `sql`; true when it succeeded. Engine errors are expected here.
bool TryExecute(jet::Database& db, const std::string& sql, jet::ErrorNumber* error = nullptr) {
  try {
    db.execute(sql);
    return true;
  } catch (const jet::EngineError& e) {
    CheckError(e);
    if (error) *error = e.number();
    return false;
  }
}

std::string Quoted(const std::string& name) {
  return "[" + name + "]";
}

void InsertInto(jet::Database& db, const std::string& table) {
  std::string values = "NULL";
  for (size_t n = 1; n <= kMaxValuesTried; ++n, values += ", NULL") {
    jet::ErrorNumber error{};
    if (TryExecute(db, "INSERT INTO " + Quoted(table) + " VALUES (" + values + ")", &error)) return;
    if (error != jet::ErrorNumber::ValueCountMismatch) return;
  }
}

struct FirstPass {
  std::vector<std::string> names;
  bool created = false;
};

FirstPass OpenAndWrite(const std::string& path) {
  FirstPass pass;
  auto db = jet::Database::open(path);
  pass.names = db->tableNames();
  for (const auto& name : pass.names) {
    std::string actual;
    FUZZ_CHECK(db->findTable(name, &actual), "a listed table is found");
  }
  for (size_t i = 0; i < std::min(pass.names.size(), kMaxTablesTried); ++i)
    InsertInto(*db, pass.names[i]);
  if (!db->findTable(kNewTable)) {
    pass.created = TryExecute(*db, std::string("CREATE TABLE ") + kNewTable +
                                       " (id COUNTER, name TEXT(20), amount CURRENCY, "
                                       "born DATETIME, ok YESNO, notes MEMO)");
    if (pass.created) {
      TryExecute(*db, std::string("INSERT INTO ") + kNewTable +
                          " (name, amount, born, ok, notes) VALUES ('Ж\"x''', 12.5, "
                          "#12/31/1999#, True, 'memo')");
      TryExecute(*db, std::string("INSERT INTO ") + kNewTable + " (name) VALUES ('second')");
    }
  }
  db->close();
  return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ScratchDir::Clear();
  const std::string path = (fuzz::ScratchDir::Path() / "input.mdb").string();
  if (!fuzz::WriteFile(path, fuzz::AsText(data, size))) std::abort();

  FirstPass first;
  try {
    first = OpenAndWrite(path);
  } catch (const jet::EngineError& e) {
    CheckError(e);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", typeid(e).name(), e.what());
    FUZZ_CHECK(false, "the engine fails with EngineError only");
  }

  // The engine has written this file itself and closed it: it must open.
  std::vector<std::string> again;
  try {
    auto db = jet::Database::open(path);
    again = db->tableNames();
    if (first.created)
      FUZZ_CHECK(db->findTable(kNewTable), "a created table is there after reopening");
    db->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reopening failed: %s\n", e.what());
    FUZZ_CHECK(false, "a file the engine wrote and closed opens again");
  }
  for (const auto& name : first.names)
    FUZZ_CHECK(std::find(again.begin(), again.end(), name) != again.end(),
               "every table listed before is listed after reopening");
  return 0;
}

// ---- Seeds ------------------------------------------------------------------

namespace {

// A small database of each page format, made by the engine: a table with
// every column type the SQL knows, a few rows, one long memo.
std::string MadeByEngine(jet::Version version) {
  fuzz::ScratchDir::Clear();
  const auto path = (fuzz::ScratchDir::Path() / "seed.mdb").string();
  {
    auto db = jet::Database::create(path, version, ";LANGID=0x0419;CP=1251;COUNTRY=0");
    db->execute(
        "CREATE TABLE [people] ([id] COUNTER, [name] TEXT(40), [age] SHORT, [n] LONG, "
        "[b] BYTE, [price] CURRENCY, [rate] DOUBLE, [r] SINGLE, [born] DATETIME, [ok] YESNO, "
        "[notes] MEMO, [pic] LONGBINARY)");
    db->execute(
        "INSERT INTO [people] ([name], [age], [n], [b], [price], [rate], [r], [born], [ok], "
        "[notes]) VALUES ('Smith', 42, 100000, 7, 12.34, 1.5, 2.5, #12/31/1970#, True, 'short')");
    db->execute("INSERT INTO [people] ([name], [notes]) VALUES ('Иванов', '" +
                std::string(3000, 'm') + "')");
    db->execute("INSERT INTO [people] ([name]) VALUES (NULL)");
    db->execute("CREATE TABLE [empty] ([x] TEXT(10))");
    db->close();
  }
  std::string bytes = fuzz::ReadFile(path);
  fuzz::ScratchDir::Clear();
  return bytes;
}

// Largest real fixture taken as a seed (bytes).
constexpr uintmax_t kMaxFixtureBytes = 1u << 20;

}  // namespace

std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds;
  for (const auto version : {jet::Version::V3_0, jet::Version::V4_0, jet::Version::V12_0}) {
    try {
      seeds.push_back(MadeByEngine(version));
    } catch (const jet::EngineError& e) {
      // Still a usable run: the real fixtures below and the other versions remain.
      std::fprintf(stderr, "seed database not made: %s\n", e.what());
    }
  }
  const auto shared = fuzz::SharedDir();
  if (shared.empty()) return seeds;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(shared / "fixtures" / "access", ec)) {
    const auto ext = e.path().extension().string();
    if ((ext == ".mdb" || ext == ".accdb") && e.file_size(ec) <= kMaxFixtureBytes)
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) seeds.push_back(fuzz::ReadFile(f));
  return seeds;
}
