// The batch runner: converts every table that the job's source pattern
// matches, headless. Used by the program's headless mode and by the library.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
};

struct BatchResult {
  int matched = 0;     // matches that were looked at
  int unreadable = 0;  // matches that could not be opened as a table
  int converted = 0;   // conversions that succeeded
  int failed = 0;      // conversions that failed
  int skipped = 0;     // conversions that a SKIP option left out
  bool cancelled = false;
};

// Converts every match of job.sourcePath. Walks the matches in name order;
// a match whose name begins with "." is left out. When job.targetPath is empty
// every table gets a target of its own beside it (or in outputFolder);
// otherwise all go into that one database.
BatchResult runBatch(ConversionJob& job, const BatchOptions& options);

// The target a table gets when the job names none: its path with the last four
// characters replaced by ".accdb" (version 4) or ".mdb", put in `outputFolder`
// when that is not empty (verbatim in front of the file name).
std::string derivedTargetPath(std::string_view tablePath, int version,
                              std::string_view outputFolder);

// Headless runs pick the locale the output page would: a languageName that
// begins a list text selects that row, any other text is the locale string.
void resolveHeadlessLanguage(ConversionJob& job);

// Ctrl-C and SIGTERM in a headless run: the conversion stops between records
// and closes the database; a second signal ends the program at once.
void installInterruptHandler();
bool interruptRequested();
