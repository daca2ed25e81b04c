// The connection between a conversion run and the database engine: one object
// per run that creates or opens the target database, finds tables, executes the
// statements that the run composes and releases everything at the end.
//
// Statement and locale texts arrive as 8-bit text in the system's ANSI code
// page, as the job holds them; the connection converts them to UTF-8 for the
// engine, except a statement's head that the caller says is UTF-8 already.
// Paths are passed to the engine unchanged (file names are bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/sql.h"

struct ConversionJob;

namespace writer {

// Result codes the connection itself raises (the engine's own codes are
// 0x800A0000 + its error number).
inline constexpr uint32_t kNoInterface = 0x80004002;  // the engine cannot be created
inline constexpr uint32_t kInvalidPointer = 0x80004003;  // no engine to open or create with

// Who runs the conversion: the program and the library pass different version
// options for the same job (the library never creates version 12.0 files).
enum class Flavor { Program, Library };

// A failure raised by the engine: its 32-bit code, and its source and
// description, either of which may be absent; `name` is the name or path the
// engine's message quotes (empty when it quotes none).
class EngineError : public std::runtime_error {
 public:
  EngineError(uint32_t code, std::optional<std::string> source,
              std::optional<std::string> description, std::string name = {});
  uint32_t code() const { return code_; }
  const std::optional<std::string>& source() const { return source_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::string& name() const { return name_; }

 private:
  uint32_t code_;
  std::optional<std::string> source_;
  std::optional<std::string> description_;
  std::string name_;
};

// What the connection needs from an engine. The real one runs over our own
// engine (jet::Database); tests record statements with a fake. Texts are UTF-8.
// Every failure is thrown as EngineError.
class EngineBackend {
 public:
  virtual ~EngineBackend() = default;
  virtual void OpenDatabase(const std::string& path) = 0;
  // `versionOption` is the database-type constant of VersionOptionForJob.
  virtual void CreateDatabase(const std::string& path, std::string_view locale,
                              int versionOption) = 0;
  virtual std::vector<std::string> TableNames() = 0;
  virtual void Execute(std::string_view sql) = 0;
  // An INSERT as its head (its text up to the first value) and the literals
  // its values read as, with the results and errors of Execute on the
  // statement (see jet::Database::insert). Only when TakesValues says so.
  virtual bool TakesValues() const { return false; }
  virtual void Insert(std::string_view head, std::vector<jet::sql::Literal>& values);
  // Announces a CREATE INDEX that will run after the inserts to come (see
  // jet::Database::expectIndex); true when the engine gathers its keys.
  virtual bool ExpectIndex(std::string_view sql) {
    (void)sql;
    return false;
  }
  // Sets properties of a table and its columns (see jet::Database::setProperties).
  // An engine without properties throws EngineError.
  virtual void SetProperties(std::string_view table,
                             const std::vector<jet::PropertySetting>& settings);
  // The named columns' values of every row (see jet::Database::scanColumns).
  // An engine that cannot read rows back throws EngineError.
  virtual std::vector<jet::ColumnDef> ScanColumns(
      std::string_view table, const std::vector<std::string>& columns,
      const std::function<void(const std::vector<jet::ColumnDef>&, std::vector<jet::Value>&)>& fn);
  // One transaction at a time: Commit and Rollback end it. A statement that
  // fails with a write to the file (a full disk) rolls it back in the engine,
  // and InTransaction turns false.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() = 0;
  // The size in bytes the open database may not grow past; 0 when unknown.
  virtual uint64_t SizeLimit() { return 0; }
  // The code page the open database stores text in; 0 for Unicode or unknown.
  virtual int TextCodePage() { return 0; }
  virtual void Close() = 0;
};

// Creates a backend; returning nothing means that no engine could be created.
using EngineFactory = std::function<std::unique_ptr<EngineBackend>()>;

// The backend over our own engine.
std::unique_ptr<EngineBackend> MakeJetBackend();

// Receives the engine error reports of a run (the run shows or logs them).
using EngineErrorSink = std::function<void(const EngineError&)>;

class EngineConnection {
 public:
  // An empty factory means the real engine.
  explicit EngineConnection(EngineFactory factory = {}, Flavor flavor = Flavor::Program);
  ~EngineConnection();
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  // Creates the engine. A factory failure other than "no interface" is
  // reported; in every failure case the connection is left without an engine.
  // Returns whether an engine exists.
  bool Start(const EngineErrorSink& report);
  // Opens the job's targetPath, or creates it with the job's locale and version
  // when it cannot be opened. A failed creation is reported; returns false then.
  bool OpenOrCreate(const ConversionJob& job, const EngineErrorSink& report);
  // True when the open database has a table of that name, given in UTF-8
  // (ASCII letters compared without regard to case). Throws EngineError.
  bool FindTable(std::string_view utf8Name);
  // Runs one statement. Throws EngineError when the engine rejects it; any
  // other failure (for example std::bad_alloc) propagates as it is.
  // `knownAscii`: the caller knows that every byte is below 0x80, so the
  // statement is not looked through again to find out.
  // `utf8Head`: the statement's first bytes that are UTF-8 already (the
  // names, which the run made UTF-8), and are not converted again; the rest
  // is 8-bit ANSI text.
  void Execute(std::string_view statement, bool knownAscii = false, size_t utf8Head = 0);
  // Sets properties of the table `utf8Table` and its columns: names UTF-8,
  // text values 8-bit ANSI text (converted here). Throws EngineError.
  void SetProperties(std::string_view utf8Table, std::vector<jet::PropertySetting> settings);
  // Calls `fn` with the columns' values of every row of `utf8Table`: column
  // names 8-bit ANSI text (converted here), values as the engine holds them.
  std::vector<jet::ColumnDef> ScanColumns(
      std::string_view utf8Table, const std::vector<std::string>& columns,
      const std::function<void(const std::vector<jet::ColumnDef>&, std::vector<jet::Value>&)>& fn);
  // True when the engine takes an INSERT's values as literals (ExecuteValues)
  // with the results that their statement text would have: the engine can,
  // and the statements' code page converts to UTF-8 byte by byte, so that
  // converting each text on its own gives what converting the statement does.
  // Throws platform::CodePageError when the code page cannot be used.
  bool TakesValues();
  // Runs the INSERT whose head, UTF-8 already, is `utf8Head`, and whose
  // values are `values`: text literals in the statements' 8-bit code page
  // (converted here, in place), the others as the engine reads them. The same
  // results and errors as Execute on the statement text. The values are spent.
  void ExecuteValues(std::string_view utf8Head, std::vector<jet::sql::Literal>& values);
  // Announces the CREATE INDEX statement `utf8Statement` (all UTF-8), which
  // the run will execute after the table's records, so that the engine
  // gathers the index's keys as the records go in. A hint: the statement,
  // when it runs, has the same results and errors either way. Never throws;
  // false when the engine does not take it.
  bool ExpectIndex(std::string_view utf8Statement);
  // The table's transaction: everything between Begin and Commit reaches the
  // database whole or not at all. Each throws EngineError.
  void Begin();
  void Commit();
  void Rollback();
  // False once the engine rolled the transaction back itself after a failed
  // write: the statement that failed was not the record's fault.
  bool InTransaction();
  // The size in bytes the open database may not grow past; 0 when unknown.
  uint64_t SizeLimit();
  // The code page the open database stores text in; 0 for Unicode or unknown.
  int TextCodePage();
  // Closes the database and releases the engine; a failed close is reported.
  // Safe to call more than once; the destructor calls it without reporting.
  void Finish(const EngineErrorSink& report);

 private:
  EngineFactory factory_;
  Flavor flavor_;
  std::unique_ptr<EngineBackend> engine_;
  bool open_ = false;
  std::string utf8_;  // the statement in UTF-8, reused for every statement
  std::string tail_;  // the converted part of a statement with a UTF-8 head
  int statementCodePage_ = 0;  // the statements' code page; 0 until the first
  // Whether ASCII statements in that code page go to the engine unchanged.
  bool asciiIsUtf8_ = false;
  void LookUpCodePage();
};

// The locale string for the job's languageIndex (21: the job's languageName).
std::string LocaleForJob(const ConversionJob& job);
// The database-type option for the job's version, in the flavor's column.
int VersionOptionForJob(const ConversionJob& job, Flavor flavor);

// The engine error report: four lines "Code = ...", "Code meaning = ...",
// "Source = ..." and "Description = ...", each ending in a line feed.
std::string EngineErrorText(const EngineError& error);
// The caption of the engine error report.
inline constexpr std::string_view kEngineErrorCaption = "COM Error";

}  // namespace writer
