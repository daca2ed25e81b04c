// ConvertTable: one open source table into one table of the target database.
//
// The run starts an engine connection, opens or creates the target database,
// replaces or keeps the target table, creates it from the source's fields and
// inserts the records of the table's record list one statement at a time;
// on two processors a second thread reads the records and builds their
// statements while the run's thread executes them (writer/statement_pipeline.h).
// Failures go to the caller's report sink, or to the activity log when the
// job's logEnabled is set; the program's runs also write status values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "writer/engine_connection.h"
#include "writer/names.h"
#include "writer/statement_pipeline.h"
#include "writer/table_keys.h"

struct ConversionJob;
class DbfTable;

namespace platform {
class ReportSink;
}

namespace writer {

// The window that owns a wizard run and shows its progress. Headless and
// library runs have none.
class RunOwner {
 public:
  virtual ~RunOwner() = default;
  // The run will attempt `total` records.
  virtual void setProgressRange(uint32_t total) = 0;
  // One more record is about to be attempted.
  virtual void stepProgress() = 0;
  // Times in whole seconds.
  virtual void showTimeEstimate(int64_t startTime, int64_t currentTime, uint32_t done,
                                uint32_t total) = 0;
};

// How a record reaches the engine: as the values of its INSERT statement
// (the statement's text is then built only for a report or a log), or as the
// text, which the engine reads again. Both store the same and report the same.
enum class ValuePath {
  Auto,   // values, unless VARNHOLT_TYPED is "0" or "off"
  Text,   // statement text
  Typed,  // values where the engine and the statements' code page allow it
};

// Whether a run sends values (true) or statement text.
bool UseTypedValues(ValuePath path);

// What differs between the faces that run a conversion.
struct RunEnvironment {
  platform::ReportSink* reports = nullptr;  // required
  RunOwner* owner = nullptr;                // the wizard's progress page, or none
  Flavor flavor = Flavor::Program;          // the library writes no status values
  EngineFactory engine;                     // empty: our own engine
  // Called before each record is attempted (headless progress line); may set
  // the job's cancelRequested to stop the run before that record.
  std::function<void(uint32_t done, uint32_t total)> beforeRecord;
  // Whether the records are read and their statements built on a thread of
  // their own while this one executes them (the same statements, reports and
  // calls, in the same order, either way).
  PipelineSettings pipeline;
  ValuePath values = ValuePath::Auto;
  // When the job creates indexes: each converted table's keys are added here,
  // for the relations the run creates after its last table. Null: none kept.
  std::vector<ConvertedKeys>* convertedKeys = nullptr;
  // The table names the run's earlier tables took, when a run converts more
  // than one table; a later table with a taken name gets a suffix. Null: each
  // table keeps the name its file gives it.
  RunTableNames* tableNames = nullptr;
};

enum class RunOutcome {
  Succeeded,  // the table was created or kept and every record attempted went in
  Failed,     // nothing or not everything could be converted
  Cancelled,  // the run was asked to stop
  Skipped,    // a SKIP option left an existing target file or table alone
};

// The target table's name: the file name of `sourcePath` without the text
// from its last ".", at most 259 characters.
std::string TableNameForPath(std::string_view sourcePath);

// Converts job.sourceTable into job.targetPath. The caller keeps the table.
RunOutcome ConvertTable(const RunEnvironment& environment, ConversionJob& job);

// Creates the relationships between the tables in `converted` that their
// container relates, each database in one transaction, and reports what was
// and was not created.
void CreateRelations(const RunEnvironment& environment, const ConversionJob& job,
                     const std::vector<ConvertedKeys>& converted);

// Shows the engine error report in the environment's report sink.
void ShowEngineError(const RunEnvironment& environment, const EngineError& error);

}  // namespace writer
