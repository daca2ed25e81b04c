#include "writer/convert_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "dbf/container_keys.h"
#include "dbf/dbf_table.h"
#include "job/activity_log.h"
#include "job/conversion_job.h"
#include "job/status.h"
#include "jet/sql_date.h"
#include "platform/codepage.h"
#include "platform/report.h"
#include "writer/container_properties.h"
#include "writer/names.h"
#include "writer/record_insert.h"
#include "writer/schema.h"
#include "writer/table_keys.h"

namespace writer {

namespace {

// Longest table name kept (a 260-byte text with its terminator).
constexpr size_t kMaxTableName = 259;
// The first limit a retried record gets when the job sets none.
constexpr int kFirstRetryLimit = 254;
// Statement room kept between records, in bytes.
constexpr size_t kKeptStatementCapacity = size_t{1} << 20;


// Captions of the statement boxes: the CREATE TABLE statement and a record's
// INSERT statement that the engine rejected.
constexpr std::string_view kCreateStatementCaption = "1";
constexpr std::string_view kInsertStatementCaption = "2";

// Caption of the report that names the names Access could not hold as they were.
constexpr std::string_view kNamesChangedCaption = "Names changed";
// Caption of the report on the index tags, keys and relations not converted as they were.
constexpr std::string_view kKeysCaption = "Indexes";
constexpr std::string_view kMemoCaption = "Memo file";
constexpr std::string_view kNoteCaption = "Note";

constexpr std::string_view kCannotOverwrite = "Cannot overwrite an existing table.";
// The engine's "not enough space on disk" (0x800A0000 + 3026).
constexpr uint32_t kDiskFullCode = 0x800A0BD2;
// The engine's "Database has reached maximum size" (0x800A0000 + 3036): the
// file's format allows no more; no later record of the table could go in.
constexpr uint32_t kDatabaseFullCode = 0x800A0BDC;
// The engine's "Data type mismatch" (0x800A0000 + 3464), which a version 3.0
// file also gives for a character its code page lacks.
constexpr uint32_t kTypeMismatchCode = 0x800A0D88;
constexpr std::string_view kCannotCreate = "Cannot create a table. Try delete it.";

bool endsWithIni(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot);
  if (ext.size() != 4) return false;
  const char* ini = ".INI";
  for (size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != ini[i]) return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

SchemaOptions SchemaOptionsForJob(const ConversionJob& job) {
  SchemaOptions options;
  options.logicalAsChar = job.logicalAsChar == 1;
  options.hasNullFlags = job.hasNullFlags == 1;
  options.columnList = job.columnList;
  options.firstColumn = job.firstColumn;
  options.lastColumn = job.lastColumn;
  options.typeChanges = job.typeChanges;
  return options;
}

EncodeOptions EncodeOptionsForJob(const ConversionJob& job) {
  EncodeOptions options;
  options.logicalAsChar = job.logicalAsChar == 1;
  options.codePage = job.codePage;
  options.removeCrLf = job.removeCrLf == 1;
  return options;
}

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// 5242020 as "5,242,020": counts in messages a person reads.
std::string withThousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "1 GB" for a limit in bytes (the formats' limits are whole GiB).
std::string sizeText(uint64_t bytes) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GB";
  return std::to_string(bytes / kMiB) + " MB";
}

// The version a database of `limit` bytes is, named as the user names it:
// the job's own version when it is of that kind (the three Jet 3 versions
// share the 1 GB limit, 4.0 and 12.0 the 2 GB one).
std::string versionForLimit(uint64_t limit, int jobVersion) {
  constexpr uint64_t kJet3Limit = uint64_t{1} << 30;
  if (limit <= kJet3Limit) {
    if (jobVersion == kVersion10) return "1.0";
    if (jobVersion == kVersion20) return "2.0";
    return "3.0";
  }
  return jobVersion == kVersion120 ? "12.0" : "4.0";
}

// One run's state: the job, the table, the connection and the statements'
// fixed parts, computed once.
class Run {
 public:
  Run(const RunEnvironment& environment, ConversionJob& job)
      : env_(environment),
        job_(job),
        table_(*job.sourceTable),
        connection_(environment.engine, environment.flavor) {}

  RunOutcome Convert();
  // Convert, but a code page that cannot be used (an override variable that
  // is not a code-page number, a page iconv does not know) fails the run with
  // a report and closes the database instead of leaving it to the caller.
  RunOutcome ConvertOrRefuse();

 private:
  bool program() const { return env_.flavor == Flavor::Program; }
  void status(std::string_view value) {
    if (program()) writeResult(value, job_);
  }
  void log(int kind, std::string_view text = {}) {
    writeLogLine(kLogSourceName, job_, kind, text);
  }
  platform::ReportSink& reports() { return *env_.reports; }
  // Statements and the names in them are the job's 8-bit text, in the ANSI
  // code page; the sink converts them for whatever shows them.
  static int statementCodePage() { return platform::ansiCodePage(); }
  EngineErrorSink engineErrorSink() {
    return [this](const EngineError& e) { ShowEngineError(env_, e); };
  }

  void PrepareLongNames(const std::string& tableName);
  bool RefuseUnusableNames(const std::string& tableName);
  // A table without columns cannot be created: a field map or /COLUMNS= that
  // keeps none of the table's fields refuses the table, naming what did it.
  bool RefuseNoColumns(const std::string& tableName);
  // The refusal of a table before anything is written, to the log or the sink.
  void RefuseTable(const std::string& message, int codePage);
  // An INSERT statement as UTF-8 text for a report: its head (the names) is
  // UTF-8 already, its values are text in the statements' code page.
  std::string StatementAsUtf8(std::string_view statement) {
    const size_t head = std::min(insertPrefix_.size(), statement.size());
    return std::string(statement.substr(0, head)) +
           platform::reportTextAsUtf8(statement.substr(head), statementCodePage());
  }
  // Makes the table and column names UTF-8 names Access can hold, says which
  // changed, and returns the table name.
  std::string UsableNames(std::string tableName);
  enum class TableStep { Create, Keep, Skip, End };
  TableStep DecideTable(const std::string& tableName);
  bool CreateTable(const std::string& tableName);
  // The values of the loaded record and the closing parenthesis, appended to
  // a statement that holds the prefix.
  void AppendValues(int lengthLimit, StatementText& statement);
  // The loaded record's values as literals (see MakeValue); false when one
  // of them must go as text, or when making them threw: the record then goes
  // as text, which meets the same failure.
  // `scratch` belongs to the calling thread.
  bool MakeValues(int lengthLimit, std::vector<jet::sql::Literal>& values,
                  StatementText& scratch);
  // Inserts the record at position r: the loaded record, or the statement
  // the reading thread built (`built`); false when the run must stop.
  bool InsertRecord(uint32_t r, BuiltStatement* built);
  // On the reading thread: loads the record at `position` and builds its
  // statement with the job's length limit; false after a failure that ends
  // the run.
  bool BuildStatement(uint32_t position, int lengthLimit, BuiltStatement& out);
  // Holds the reading thread and puts the record `built` was made from back
  // into the table, so that a retry builds from the same bytes; GiveTableBack
  // puts the reading thread's record back and lets it go on.
  void BorrowTable(const BuiltStatement& built);
  void GiveTableBack();
  void ReportRejectedRecord(uint32_t r, std::string_view statement, const EngineError& error);
  // For a record refused because the database's code page lacks one of its
  // characters: the plain words that say so, naming the character, field and
  // record; empty for any other refusal.
  std::string CodePageFailure(uint32_t r, const EngineError& error);
  // True when the engine lost the table's transaction with `error` (a failed
  // write, not the statement's fault); the run then stops with one report.
  bool TransactionLost(const EngineError& error);
  void ReportLostTransaction(const std::string& tableName);
  // "5,000 of 10,000 records": how far the table's records had come.
  std::string RecordsDone() const {
    const int done = std::max(0, job_.importedCount - importedBefore_);
    return withThousands(static_cast<uint64_t>(done)) + " of " + withThousands(total_) + " records";
  }
  // Says that a cancel left the table that the run was replacing as it was.
  void ReportCancelledReplacement(const std::string& tableName);
  // Creates the table's indexes from its index files, after its records.
  void CreateKeys(const std::string& tableName);
  bool SetContainerProperties(const std::string& tableName, std::vector<std::string>& problems);
  void ReportUnreadMemos(uint64_t count);
  // A SKIP option left the database or the table alone: no failure, but a
  // scheduled run must not look as if it had refreshed anything. Said on the
  // sink and, with /LOG, in the log too.
  void SaySkipped(const std::string& text) {
    reports().message(kNoteCaption, text, platform::ReportIcon::Information, platform::kUtf8Text);
    if (job_.logEnabled != 0) log(kLogText, text);
  }

  const RunEnvironment& env_;
  ConversionJob& job_;
  DbfTable& table_;
  EngineConnection connection_;

  std::unique_ptr<std::FILE, FileCloser> fieldMapFile_;
  std::unique_ptr<DbfTable> container_;
  LongNameSource longNames_;
  std::vector<Column> columns_;
  std::string insertPrefix_;
  // The statement being built, reused for every record; between records it
  // holds at least insertPrefix_.
  StatementText statement_;
  EncodeOptions encode_;
  // Whether records go to the engine as values; fixed before the first.
  bool typed_ = false;
  // The values of a record on the run's thread, and the room MakeValue
  // writes a short value's text into, one for each thread.
  std::vector<jet::sql::Literal> values_;
  StatementText valueText_;
  StatementText readerValueText_;
  // The values the reading thread makes, before they are packed.
  std::vector<jet::sql::Literal> readerValues_;
  bool recordsFailed_ = false;
  bool userCancelled_ = false;
  bool tableExisted_ = false;
  // The run dropped the table it replaces, in its transaction.
  bool replacing_ = false;
  // The job's imported count before this table, and the records it attempts.
  int importedBefore_ = 0;
  uint32_t total_ = 0;
  // The failure that rolled the table's transaction back.
  std::optional<EngineError> lost_;
  // The reading thread while the records are inserted, or none.
  StatementPipeline* pipeline_ = nullptr;
  // While a retry borrows the table: the reading thread's record.
  std::unique_ptr<uint8_t[]> readerRecord_;
  int64_t readerRecordNumber_ = -1;
  bool tableBorrowed_ = false;
};

bool Run::TransactionLost(const EngineError& error) {
  if (connection_.InTransaction()) {
    if (error.code() != kDatabaseFullCode) return false;
    // The file is as large as its format allows: the table cannot be had
    // whole, so none of it is kept.
    try {
      connection_.Rollback();
    } catch (const EngineError&) {
      // A rollback that fails leaves the journal, which the next open applies.
    }
  }
  lost_ = error;
  return true;
}

void Run::ReportLostTransaction(const std::string& tableName) {
  status(kResultFailed);
  const std::string target(textField(job_.targetPath));
  const std::string done = " after " + RecordsDone();
  const std::string unchanged =
      "the table \"" + tableName + (tableExisted_ ? "\" was not changed" : "\" was not created");
  std::string message;
  if (lost_->code() == kDatabaseFullCode) {
    const uint64_t limit = connection_.SizeLimit();
    const std::string version = versionForLimit(limit, job_.version);
    message = "\"" + target + "\" reached the " + (limit ? sizeText(limit) + " " : "") +
              "limit of a version " + version + " database" + done + ": " + unchanged;
    if (limit != 0 && limit <= (uint64_t{1} << 30))
      message += "; version 4.0 or 12.0 holds up to 2 GB";
    message += ".";
  } else {
    message = (lost_->code() == kDiskFullCode ? "Disk full while writing \""
                                              : "Cannot write \"") +
              target + "\"" + done + ": " + unchanged + ".";
  }
  if ((job_.logEnabled != 0)) {
    log(kLogText, message);
  } else {
    // The table's name is UTF-8 by now (UsableNames), as is the path.
    reports().message(platform::kDefaultCaption, message, platform::ReportIcon::Error,
                      platform::kUtf8Text);
  }
}

void Run::ReportCancelledReplacement(const std::string& tableName) {
  const std::string message =
      "Cancelled after " + RecordsDone() + ": the table \"" + tableName +
      "\" in \"" + std::string(textField(job_.targetPath)) +
      "\" was not replaced and holds what it held before.";
  if (job_.logEnabled != 0) {
    log(kLogText, message);
  } else {
    reports().message(platform::kDefaultCaption, message, platform::ReportIcon::Warning,
                      platform::kUtf8Text);
  }
}

void Run::CreateKeys(const std::string& tableName) {
  KeysOutcome keys = CreateTableKeys(
      job_, table_, columns_, tableName,
      [this](const std::string& statement) {
        connection_.Execute(statement, false, statement.size());
      },
      [this](const EngineError& e) { return TransactionLost(e); });
  if (keys.lost) return;  // reported with the lost transaction
  if (!SetContainerProperties(tableName, keys.problems)) return;
  if (job_.logEnabled != 0) {
    for (const std::string& line : keys.created) log(kLogText, line);
    for (const std::string& line : keys.problems) log(kLogText, line);
  }
  if (!keys.problems.empty()) {
    std::string text;
    for (const std::string& line : keys.problems) text += (text.empty() ? "" : "\n") + line;
    reports().message(kKeysCaption, text, platform::ReportIcon::Warning, platform::kUtf8Text);
  }
  if (env_.convertedKeys) env_.convertedKeys->push_back(std::move(keys.keys));
}

// The container's captions, comments, default values and rules, and a dBase
// level 7 table's own field properties, as the table's and its columns'
// properties; what is left out joins `problems`. False when the
// engine lost the transaction (already reported).
bool Run::SetContainerProperties(const std::string& tableName, std::vector<std::string>& problems) {
  // DATE() and DATETIME() in a rule: the local day and time of the run, as
  // Access's Date() and Now() count them (days since 1899-12-30).
  const std::time_t clock = std::time(nullptr);
  std::tm local{};
  localtime_r(&clock, &local);
  const double today =
      static_cast<double>(jet::sql::daysFromEpoch(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
  const double now =
      today + (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
  const ConvertedColumns read = [this, &tableName](const std::vector<std::string>& names,
                                                   const auto& row) {
    return connection_.ScanColumns(tableName, names, row);
  };
  ContainerPropertiesOutcome outcome;
  if (table_.IsLevel7()) outcome = Level7FieldProperties(table_, columns_, read, today, now);
  const std::string containerPath = ContainerPathForTable(job_, table_);
  const auto container =
      containerPath.empty() ? std::nullopt : ReadContainerKeys(containerPath);  // unread: said with the keys
  if (const ContainerTable* entry = container ? container->TableForPath(table_.Path()) : nullptr) {
    ContainerPropertiesOutcome more = ContainerProperties(*entry, table_, columns_, read, today, now);
    for (auto& s : more.settings) outcome.settings.push_back(std::move(s));
    for (auto& l : more.leftOut) outcome.leftOut.push_back(std::move(l));
  }
  for (std::string& line : outcome.leftOut) problems.push_back(std::move(line));
  if (outcome.settings.empty()) return true;
  try {
    connection_.SetProperties(tableName, std::move(outcome.settings));
  } catch (const EngineError& e) {
    if (TransactionLost(e)) return false;
    problems.push_back("The table's captions, comments, default values and rules were not written: " +
                       e.description().value_or("the engine refused them") + ".");
  }
  return true;
}

// Memo values whose memo file could not be opened went in empty: the records
// arrived, so the run is no failure, but the user is told what is missing.
// (A reading thread may have read a few records past a cancel, so the count
// only says whether there were any.)
void Run::ReportUnreadMemos(uint64_t count) {
  if (count == 0) return;
  const std::string message = "The memo file \"" + table_.MemoPath() +
                              "\" cannot be opened: the table's memo values were converted empty.";
  if (job_.logEnabled != 0) log(kLogText, message);
  reports().message(kMemoCaption, message, platform::ReportIcon::Warning, platform::kUtf8Text);
}

void Run::PrepareLongNames(const std::string& tableName) {
  const std::string dbcPath = std::string(textField(job_.dbcPath));
  if (dbcPath.empty()) return;
  if (endsWithIni(dbcPath)) {
    fieldMapFile_.reset(std::fopen(dbcPath.c_str(), "r"));
    table_.hasLongNames = true;
    longNames_.kind = LongNameSource::Kind::FieldMap;
    if (fieldMapFile_) {
      longNames_.fieldMap = ReadFieldMap(fieldMapFile_.get());
      longNames_.matchCount = LoadFieldMap(longNames_.fieldMap, table_);
    }
    return;
  }
  container_ = DbfTable::Open(dbcPath);
  if (!container_) return;
  container_->trimMode = 1;
  longNames_.kind = LongNameSource::Kind::Container;
  longNames_.containerNames = ContainerLongNames(table_, *container_, tableName);
}

std::string Run::UsableNames(std::string tableName) {
  const std::string fileName = FileNameToUtf8(tableName, platform::ansiCodePage());
  std::vector<NameChange> changes =
      MakeUsableNames(tableName, columns_, platform::ansiCodePage());
  if (env_.tableNames) {
    std::string claimed = env_.tableNames->Claim(std::string(textField(job_.targetPath)), tableName);
    if (claimed != tableName) {
      // One change per name: a file name that was changed and then taken
      // reads as its file's name and the name it got. The table's change,
      // when there is one, comes first.
      if (tableName != fileName) {
        changes.front().to = claimed;
      } else {
        changes.insert(changes.begin(), NameChange{tableName, claimed});
      }
      tableName = std::move(claimed);
    }
  }
  if (!changes.empty()) {
    // Said once per table: on standard error in headless and library runs,
    // in a box in the wizard, and in the log when there is one.
    const std::string text = NameChangesText(changes);
    reports().message(kNamesChangedCaption, text, platform::ReportIcon::Information,
                      platform::kUtf8Text);
    if (job_.logEnabled != 0) log(kLogText, text);
  }
  return tableName;
}

bool Run::RefuseUnusableNames(const std::string& tableName) {
  std::string message;
  if (auto name = UnusableName(tableName, columns_)) {
    message = "The name \"" + *name +
              "\" cannot be used in a statement: it contains \"]\". Nothing was converted.";
  } else if (auto type = UnusableTypeText(columns_)) {
    message = "The column type \"" + *type + "\" cannot be used. Nothing was converted.";
  } else {
    return false;
  }
  RefuseTable(message, statementCodePage());
  return true;
}

bool Run::RefuseNoColumns(const std::string& tableName) {
  if (!columns_.empty()) return false;
  std::string chosen = job_.columnList;
  while (!chosen.empty() && chosen.front() == ',') chosen.erase(0, 1);
  while (!chosen.empty() && chosen.back() == ',') chosen.pop_back();
  const bool mapSelects = longNames_.kind == LongNameSource::Kind::FieldMap &&
                          longNames_.matchCount < kNoFieldSelection;
  std::string by;
  if (mapSelects) by = "the field map " + std::string(textField(job_.dbcPath));
  if (!chosen.empty()) by += (by.empty() ? "/COLUMNS=" : " and /COLUMNS=") + chosen;
  if (by.empty()) by = "the fields selected";
  RefuseTable(by + " leave" + (mapSelects != !chosen.empty() ? "s" : "") + " the table " +
              tableName + " without columns: none of its fields is kept. Nothing was converted.",
              platform::kUtf8Text);
  return true;
}

void Run::RefuseTable(const std::string& message, int codePage) {
  status(kResultFailed);
  if ((job_.logEnabled != 0)) {
    log(kLogText, message);
  } else {
    reports().message(platform::kDefaultCaption, message, platform::ReportIcon::Error, codePage);
  }
}

Run::TableStep Run::DecideTable(const std::string& tableName) {
  bool found = false;
  try {
    found = connection_.FindTable(tableName);
  } catch (const EngineError& e) {
    ShowEngineError(env_, e);
    return TableStep::End;
  }
  if (!found) return TableStep::Create;
  tableExisted_ = true;
  const int overwriteTable = job_.overwriteTable;
  if (overwriteTable == 0) return TableStep::Keep;
  if (overwriteTable == kOverwriteSkip) {
    SaySkipped("skipped: the table " + tableName + " exists in " +
               std::string(textField(job_.targetPath)) +
               " (/OVERWRITETABLE=SKIP); no record was inserted into it.");
    return TableStep::Skip;
  }
  try {
    const std::string drop = DropTableStatement(tableName);
    connection_.Execute(drop, false, drop.size());
    replacing_ = true;
  } catch (const EngineError& e) {
    if (TransactionLost(e)) return TableStep::End;
    ShowEngineError(env_, e);
  } catch (const std::exception&) {
    status(kResultFailed);
    if ((job_.logEnabled != 0)) {
      log(kLogCannotOverwrite);
    } else {
      reports().message(platform::kDefaultCaption, kCannotOverwrite, platform::ReportIcon::Error);
    }
    return TableStep::End;
  }
  return TableStep::Create;
}

bool Run::CreateTable(const std::string& tableName) {
  const std::string statement = CreateTableStatement(tableName, columns_);
  try {
    connection_.Execute(statement, false, statement.size());
    return true;
  } catch (const EngineError& e) {
    if (TransactionLost(e)) return false;
    // A table that could not be created cannot take records: report it once.
    status(kResultFailed);
    reports().message(kCreateStatementCaption, statement, platform::ReportIcon::None,
                      platform::kUtf8Text);
    ShowEngineError(env_, e);
  } catch (const std::exception&) {
    status(kResultFailed);
    if ((job_.logEnabled != 0)) {
      log(kLogCannotCreate);
      log(kLogText, statement);
    } else {
      reports().message(platform::kDefaultCaption, statement, platform::ReportIcon::Error,
                        platform::kUtf8Text);
      reports().message(platform::kDefaultCaption, kCannotCreate, platform::ReportIcon::Error);
    }
  }
  return false;
}

std::string Run::CodePageFailure(uint32_t r, const EngineError& error) {
  if (error.code() != kTypeMismatchCode) return {};
  const int stored = connection_.TextCodePage();
  if (stored == 0) return {};
  try {
    for (const Column& column : columns_) {
      if (column.binary) continue;
      const std::string utf8 = platform::toUtf8(
          EncodeValue(encode_, table_, column.field, job_.maxLength), statementCodePage());
      // The first character that does not come back from the database's code page.
      for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string character = utf8.substr(i, length);
        i += length;
        if (lead < 0x80) continue;
        if (platform::toUtf8(platform::fromUtf8(character, stored), stored) == character) continue;
        return "The character \"" + character + "\" cannot be stored in a version " +
               versionForLimit(connection_.SizeLimit(), job_.version) +
               " database with code page " + std::to_string(stored) + " (field " + column.name +
               ", record #" + std::to_string(r) + ").";
      }
    }
  } catch (const std::exception&) {
    // Without a usable code page the engine's own words stand.
  }
  return {};
}

void Run::ReportRejectedRecord(uint32_t r, std::string_view statement, const EngineError& error) {
  recordsFailed_ = true;
  const std::string plain = CodePageFailure(r, error);
  if ((job_.logEnabled != 0)) {
    char line[64];
    std::snprintf(line, sizeof line, "Unable to insert a record #%u.", r);
    log(kLogText, line);
    log(kLogText, StatementExcerpt(statement));
    if (!plain.empty()) log(kLogText, plain);
  } else if (!plain.empty()) {
    reports().message(platform::kDefaultCaption, plain, platform::ReportIcon::Error,
                      platform::kUtf8Text);
  } else {
    ShowEngineError(env_, error);
  }
}

void Run::AppendValues(int lengthLimit, StatementText& statement) {
  for (size_t k = 0; k < columns_.size(); ++k) {
    if (k) statement.append(", ");
    if (columns_[k].binary) {
      AppendBinaryValue(table_, columns_[k].field, statement);
    } else {
      AppendValue(encode_, table_, columns_[k].field, lengthLimit, statement);
    }
  }
  statement.append(')');
}

bool Run::MakeValues(int lengthLimit, std::vector<jet::sql::Literal>& values,
                     StatementText& scratch) {
  // A statement beyond what the engine reads is refused by its reader with
  // its own error: records anywhere near that size go as text.
  constexpr size_t kMostValueBytes = size_t{1} << 30;
  values.resize(columns_.size());
  size_t bytes = 0;
  try {
    for (size_t k = 0; k < columns_.size(); ++k) {
      if (columns_[k].binary) {
        MakeBinaryValue(table_, columns_[k].field, values[k]);
        // Two hex digits a byte in the statement.
        bytes += 2 * values[k].text.size();
      } else {
        if (!MakeValue(encode_, table_, columns_[k].field, lengthLimit, values[k], scratch))
          return false;
        bytes += values[k].text.size();
      }
    }
  } catch (...) {
    return false;
  }
  return bytes < kMostValueBytes;
}

bool Run::BuildStatement(uint32_t position, int lengthLimit, BuiltStatement& out) {
  // An unreadable record goes in as the buffer holds it, as on one thread.
  table_.ReadRecord(position);
  if (out.record) {
    std::memcpy(out.record, table_.RecordBuffer(), table_.RecordLength());
    out.recordNumber = table_.LoadedRecordNumber();
  }
  out.typed = typed_ && MakeValues(lengthLimit, readerValues_, readerValueText_);
  if (out.typed) {
    const size_t at = out.arena ? out.arena->size() : 0;
    out.packed = out.arena && PackValues(readerValues_, *out.arena);
    if (out.packed) {
      out.packedAt = at;
      out.packedSize = out.arena->size() - at;
    }
    // A huge value's storage moves to the statement, which the run's thread frees.
    if (!out.packed) out.values.swap(readerValues_);
    return true;
  }
  // Nor does the reading thread keep a huge value of a record that goes as text.
  for (auto& value : readerValues_)
    if (value.text.capacity() > kKeptStatementCapacity) std::string().swap(value.text);
  StatementText& statement = out.text;
  // A statement's room is kept, and it starts with the prefix, unless the
  // room was given back after a huge memo.
  if (statement.size() < insertPrefix_.size()) {
    statement.assign(insertPrefix_);
  } else {
    statement.truncate(insertPrefix_.size());
  }
  try {
    AppendValues(lengthLimit, statement);
  } catch (const platform::CodePageError&) {
    // No later record can be built either: the run fails at this one.
    out.failure = std::current_exception();
    return false;
  }
  return true;
}

void Run::BorrowTable(const BuiltStatement& built) {
  pipeline_->Pause();
  tableBorrowed_ = true;
  // The reader's next record may be unreadable and go in as the buffer holds
  // it: the buffer gets back what the reader left in it.
  const size_t length = table_.RecordLength();
  if (!readerRecord_) readerRecord_ = std::make_unique_for_overwrite<uint8_t[]>(length);
  std::memcpy(readerRecord_.get(), table_.RecordBuffer(), length);
  readerRecordNumber_ = table_.LoadedRecordNumber();
  table_.RestoreRecord(built.record, built.recordNumber);
}

void Run::GiveTableBack() {
  tableBorrowed_ = false;
  table_.RestoreRecord(readerRecord_.get(), readerRecordNumber_);
  pipeline_->Resume();
}

bool Run::InsertRecord(uint32_t r, BuiltStatement* built) {
  int lengthLimit = job_.maxLength;
  const int autoLimit = job_.autoLimit;
  bool firstAttempt = true;
  for (;;) {
    // The first attempt of a pipelined run executes what the reading thread
    // built (or meets what building it threw); every other attempt builds in
    // one buffer kept for the run: its room stays from record to record, and
    // so does the prefix, which it always starts with. The first attempt may
    // go as values; its text is then built only when a report needs it.
    StatementText* statement = built ? &built->text : &statement_;
    bool asValues = false;
    // The text of an attempt that went as values, built from the record the
    // values were made from, with the same limit: the statement that the text
    // path would have executed.
    auto needText = [&] {
      if (!asValues) return;
      asValues = false;
      if (built) {
        BorrowTable(*built);
        built = nullptr;
      }
      statement = &statement_;
      statement->truncate(insertPrefix_.size());
      AppendValues(lengthLimit, *statement);
    };
    try {
      if (built) {
        if (built->failure) std::rethrow_exception(built->failure);
        asValues = built->typed;
      } else {
        asValues = firstAttempt && typed_ && MakeValues(lengthLimit, values_, valueText_);
        if (!asValues) {
          statement->truncate(insertPrefix_.size());
          // A value the engine cannot take (a number that is not finite) fails
          // the record here, like the engine's own refusals.
          AppendValues(lengthLimit, *statement);
        }
      }
      firstAttempt = false;
      if (asValues) {
        if (built && built->packed) UnpackValues(built->Packed(), values_);
        connection_.ExecuteValues(insertPrefix_,
                                  built && !built->packed ? built->values : values_);
      } else {
        connection_.Execute(statement->view(), statement->isAscii(), insertPrefix_.size());
      }
      ++job_.importedCount;
      return true;
    } catch (const EngineError& e) {
      firstAttempt = false;
      if (TransactionLost(e)) return false;
      needText();
      reports().message(kInsertStatementCaption,
                        StatementAsUtf8(StatementExcerpt(statement->view())),
                        platform::ReportIcon::None, platform::kUtf8Text);
      if (autoLimit > 0) {
        lengthLimit = lengthLimit == 0 ? kFirstRetryLimit : lengthLimit - autoLimit;
        if (lengthLimit > 0) {
          // The retries happen here, from the record the statement was built from.
          if (built) {
            BorrowTable(*built);
            built = nullptr;
          }
          continue;
        }
      }
      // Given up, with or without retries: reported like any rejected record.
      ReportRejectedRecord(r, statement->view(), e);
      return true;
    } catch (const platform::CodePageError&) {
      throw;  // no record can be converted: the run fails as a whole
    } catch (const std::exception&) {
      recordsFailed_ = true;
      needText();
      char head[80];
      std::snprintf(head, sizeof head, "Unable to insert a record #%u.", r);
      if ((job_.logEnabled != 0)) {
        log(kLogText, head);
        log(kLogText, StatementExcerpt(statement->view()));
        return true;
      }
      std::string question = "Fernwold Wizard was unable to insert a record #" + std::to_string(r) +
                             ".\n" + StatementAsUtf8(StatementExcerpt(statement->view())) +
                             "\nDo you want to cancel operation?\n";
      // Unattended, the run goes on with the next record.
      const auto answer =
          reports().ask(platform::kDefaultCaption, question, platform::ReportIcon::Error,
                        platform::ReportAnswer::Cancel, platform::kUtf8Text);
      if (answer == platform::ReportAnswer::Ok) {
        status(kResultCancelled);
        userCancelled_ = true;
        return false;
      }
      return true;
    }
  }
}

RunOutcome Run::Convert() {
  if (!connection_.Start(engineErrorSink())) {
    // Without an engine, opening fails and reports the missing engine.
    connection_.OpenOrCreate(job_, engineErrorSink());
    status(kResultFailed);
    return RunOutcome::Failed;
  }
  status(kResultInProgress);
  const uint32_t total = table_.RecordCount();
  total_ = total;
  table_.SetDateSeparator('/');

  std::string tableName = TableNameForPath(table_.Path());
  PrepareLongNames(tableName);

  job_.hasNullFlags = 0;
  for (int i = 0; i < table_.FieldCount(); ++i) {
    std::string name = table_.FieldName(i);
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (name == "_NULLFLAGS") job_.hasNullFlags = 1;
  }

  columns_ = SelectColumns(SchemaOptionsForJob(job_), table_, longNames_);
  if (RefuseNoColumns(tableName) || RefuseUnusableNames(tableName)) return RunOutcome::Failed;
  // From here on the names are UTF-8, and ones Access can hold.
  tableName = UsableNames(tableName);
  insertPrefix_ = InsertPrefix(tableName, columns_);
  statement_.assign(insertPrefix_);
  encode_ = EncodeOptionsForJob(job_);

  const std::string target = std::string(textField(job_.targetPath));
  const int overwriteFile = job_.overwriteFile;
  if (overwriteFile == kOverwriteSkip) {
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) {
      SaySkipped("skipped: the database " + target +
                 " exists (/OVERWRITE=SKIP); nothing was converted into it.");
      return RunOutcome::Skipped;
    }
  } else if (overwriteFile != 0) {
    std::error_code ec;
    std::filesystem::remove(target, ec);  // a missing file or one in use is no matter
  }

  if (!connection_.OpenOrCreate(job_, engineErrorSink())) {
    status(kResultFailed);
    if ((job_.logEnabled != 0)) log(kLogText, "Cannot create output file.");
    return RunOutcome::Failed;
  }

  // The table's conversion, the DROP of a table it replaces included, is one
  // transaction: a failed write or a crash leaves the table as it was.
  try {
    connection_.Begin();
  } catch (const EngineError& e) {
    ShowEngineError(env_, e);
    status(kResultFailed);
    connection_.Finish(engineErrorSink());
    return RunOutcome::Failed;
  }

  importedBefore_ = job_.importedCount;
  RunOutcome outcome = RunOutcome::Succeeded;
  // A table that could not be replaced or created stays as it was.
  bool keep = true;
  switch (DecideTable(tableName)) {
    case TableStep::End:
      outcome = RunOutcome::Failed;
      keep = false;
      break;
    case TableStep::Skip: outcome = RunOutcome::Skipped; break;
    case TableStep::Create:
      if (!CreateTable(tableName)) {
        outcome = RunOutcome::Failed;
        keep = false;
      }
      break;
    case TableStep::Keep: break;
  }

  if (outcome == RunOutcome::Succeeded) {
    if (job_.removeTrailingSpaces == 1) table_.trimMode = 1;
    int64_t start = 0;
    if (env_.owner) {
      env_.owner->setProgressRange(total);
      start = nowSeconds();
    }
    if (job_.importRecords == 1) {
      const uint64_t unreadMemosBefore = table_.UnreadMemoValues();
      // With a reading thread, the records are read and their statements
      // built ahead; everything else happens here, in the order of a run on
      // one thread. Leaving this block ends the reading thread.
      // The indexes made after the records are announced now: the engine
      // gathers their keys as the rows are stored, instead of reading every
      // row back for each index.
      if (job_.createIndexes != 0 && GatherKeysWhileInserting())
        for (const std::string& statement :
             PlannedKeyStatements(job_, table_, columns_, tableName))
          connection_.ExpectIndex(statement);
      typed_ = UseTypedValues(env_.values) && connection_.TakesValues();
      std::unique_ptr<StatementPipeline> pipeline;
      if (UsePipeline(env_.pipeline, total)) {
        // Each statement keeps its record's bytes when a rejected record is
        // retried, or when it goes as values: the retry renders them again,
        // and a report of a rejected one renders its text.
        const size_t recordBytes =
            job_.autoLimit > 0 || typed_ ? table_.RecordLength() : 0;
        pipeline = std::make_unique<StatementPipeline>(
            0, total, recordBytes,
            // The job's limit is read here: the job's counters beside it
            // change at every record.
            [this, lengthLimit = int{job_.maxLength}](uint32_t position, BuiltStatement& out) {
              return BuildStatement(position, lengthLimit, out);
            },
            env_.pipeline);
        if (!pipeline->Start()) pipeline.reset();
      }
      struct Forget {
        StatementPipeline*& pipeline;
        ~Forget() { pipeline = nullptr; }
      } forget{pipeline_};
      pipeline_ = pipeline.get();
      for (uint32_t r = 0; r < total; ++r) {
        if (env_.beforeRecord) env_.beforeRecord(r, total);
        if ((job_.cancelRequested.load() != 0)) break;
        if (env_.owner) {
          env_.owner->stepProgress();
          env_.owner->showTimeEstimate(start, nowSeconds(), r, total);
        }
        BuiltStatement* built = nullptr;
        if (pipeline) {
          built = pipeline->Next();
          if (!built) break;  // the reader stopped at a failure met before
        } else {
          table_.ReadRecord(r);  // an unreadable record goes in as the buffer holds it
        }
        const bool goOn = InsertRecord(r, built);
        if (tableBorrowed_) GiveTableBack();
        // A huge memo's statement does not keep its room for the rest of the run.
        if (statement_.capacity() > kKeptStatementCapacity) {
          statement_.release();
          statement_.assign(insertPrefix_);
        }
        if (built && built->text.capacity() > kKeptStatementCapacity) built->text.release();
        // Nor does a huge memo's value.
        for (auto& value : built && !built->packed ? built->values : values_)
          if (value.text.capacity() > kKeptStatementCapacity) std::string().swap(value.text);
        if (!goOn) break;
      }
      if (pipeline) pipeline->Stop();  // the table is this thread's again
      ReportUnreadMemos(table_.UnreadMemoValues() - unreadMemosBefore);
    }
    // The indexes are built after the records, each in one pass over the
    // table; a cancelled run keeps its records and gets none.
    if (job_.createIndexes != 0 && !lost_ && !userCancelled_ &&
        job_.cancelRequested.load() == 0)
      CreateKeys(tableName);
    if (lost_) {
      // Reported below.
    } else if (userCancelled_ || (job_.cancelRequested.load() != 0)) {
      // A cancel keeps the records converted so far; but a table that
      // replaces another would leave the old one lost for part of the new,
      // so the old one stays as it was.
      outcome = RunOutcome::Cancelled;
      if (replacing_) {
        keep = false;
        ReportCancelledReplacement(tableName);
      }
    } else if (recordsFailed_) {
      status(kResultFailed);
      outcome = RunOutcome::Failed;
    }
  }
  if (!lost_) {
    try {
      if (keep) {
        connection_.Commit();
      } else {
        connection_.Rollback();
        job_.importedCount = importedBefore_;  // none of them is in the database
      }
    } catch (const EngineError& e) {
      // A commit that fails is rolled back by the engine; a rollback that
      // fails leaves the journal, which the next open applies.
      lost_ = e;
    }
  }
  if (lost_) {
    ReportLostTransaction(tableName);
    job_.importedCount = importedBefore_;  // none of them is in the database
    outcome = RunOutcome::Failed;
  }
  connection_.Finish(engineErrorSink());
  return outcome;
}

RunOutcome Run::ConvertOrRefuse() {
  try {
    return Convert();
  } catch (const platform::CodePageError& e) {
    status(kResultFailed);
    if ((job_.logEnabled != 0)) {
      log(kLogText, e.what());
    } else {
      reports().message(platform::kDefaultCaption, e.what(), platform::ReportIcon::Error);
    }
    connection_.Finish(engineErrorSink());
    return RunOutcome::Failed;
  }
}

}  // namespace

std::string TableNameForPath(std::string_view sourcePath) {
  const size_t slash = sourcePath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? sourcePath
                                                          : sourcePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name.substr(0, kMaxTableName));
}

bool UseTypedValues(ValuePath path) {
  switch (path) {
    case ValuePath::Text: return false;
    case ValuePath::Typed: return true;
    case ValuePath::Auto: break;
  }
  const char* setting = std::getenv("VARNHOLT_TYPED");
  if (!setting) return true;
  const std::string_view value(setting);
  return value != "0" && value != "off";
}

void ShowEngineError(const RunEnvironment& environment, const EngineError& error) {
  if (environment.reports)
    environment.reports->message(kEngineErrorCaption, EngineErrorText(error),
                                 platform::ReportIcon::Error);
}

RunOutcome ConvertTable(const RunEnvironment& environment, ConversionJob& job) {
  if (!environment.reports || !job.sourceTable) return RunOutcome::Failed;
  Run run(environment, job);
  const RunOutcome outcome = run.ConvertOrRefuse();
  // The run kept the memo file open across its records; a later run on the
  // same table reads the file as it is then.
  job.sourceTable->CloseMemoFile();
  return outcome;
}

}  // namespace writer
