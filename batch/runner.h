// The batch runner: converts every table that the job's source pattern
// matches, headless. Used by the program's headless mode and by the library.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/arguments.h"
#include "job/conversion_job.h"
#include "writer/convert_table.h"

namespace platform {
class ReportSink;
}

struct BatchOptions {
  writer::Flavor flavor = writer::Flavor::Program;
  platform::ReportSink* reports = nullptr;  // required
  writer::EngineFactory engine;             // empty: our own engine
  // Show a progress line on standard error (the caller checks for a terminal).
  bool progressLine = false;
  // Asked before every record and between tables; true stops the run.
  std::function<bool()> stopRequested;
  // When not empty: these tables, in this order, each as a source named
  // without a wildcard, in place of the matches of job.sourcePath.
  std::vector<std::string> tables;
  // The wizard's progress page, given to every table's conversion.
  writer::RunOwner* owner = nullptr;
  // Told before each table is opened: its path, its place (from 0) and the
  // number of tables the run looks at.
  std::function<void(const std::string& path, int index, int count)> tableStarting;
};

// What became of one table of a run.
struct TableReport {
  std::string path;
  writer::RunOutcome outcome = writer::RunOutcome::Failed;
  int64_t records = 0;  // records of its record list (after the filter)
  int64_t written = 0;  // records that went in
  std::string reason;   // why it was not converted, when it was refused before the conversion
};

struct BatchResult {
  int matched = 0;     // matches that were looked at
  int unreadable = 0;  // matches of a wildcard that could not be opened as a table
  int converted = 0;   // conversions that succeeded
  int failed = 0;      // conversions that failed, or a named source that is no table
  int skipped = 0;     // conversions that a SKIP option left out
  bool cancelled = false;
  // One entry per table that was looked at, in the run's order.
  std::vector<TableReport> tables;
};

// Converts every match of job.sourcePath. Walks the matches in name order;
// a match of a wildcard whose name begins with "." is left out. When
// job.targetPath is empty every table gets a target of its own beside it (or
// in outputFolder); otherwise all go into that one database.
//
// A source named without a wildcard that cannot be opened as a table is a
// failed conversion, reported with the reason. A wildcard that matches
// nothing, and its matches that are no tables, are said on the report sink
// and are no failure.
BatchResult runBatch(ConversionJob& job, const BatchOptions& options);

// The target a table gets when the job names none: its path with the last four
// characters replaced by ".accdb" (version 4) or ".mdb", put in `outputFolder`
// when that is not empty (verbatim in front of the file name).
std::string derivedTargetPath(std::string_view tablePath, int version,
                              std::string_view outputFolder);

// Headless runs pick the locale the output page would: a languageName that
// begins a list text selects that row, any other text is the locale string.
// Returns a note when the text is neither a list name nor a locale string,
// so the General sort order will be used.
std::optional<std::string> resolveHeadlessLanguage(ConversionJob& job);

// Shows each note of the command line on the sink, one line each, with
// `caption` (the program's or the library's name).
void showArgumentNotes(const std::vector<ArgumentNote>& notes, platform::ReportSink& reports,
                       std::string_view caption);

// Why `path` cannot be read as a table, in a few words: "no such file",
// "it is a folder", the system's reason, or "not a dBase or FoxPro table".
std::string unreadableTableReason(const std::string& path);

// Ctrl-C and SIGTERM in a headless run: the conversion stops between records
// and closes the database; a second signal ends the program at once.
void installInterruptHandler();
bool interruptRequested();
