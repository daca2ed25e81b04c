// The program varnholtwiz: the wizard, or a headless conversion with /SILENT
// (or /BATCH with a wildcard in the source).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "job/arguments.h"
#include "job/conversion_job.h"
#include "batch/runner.h"
#include "job/settings.h"
#include "job/status.h"
#include "platform/file_search.h"
#include "platform/report.h"

#ifdef VARNHOLT_HAS_WIZARD
#include "wizard/wizard.h"
#endif

#ifndef VARNHOLT_VERSION_TEXT
#define VARNHOLT_VERSION_TEXT "unknown"
#endif

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

constexpr const char* kUsage =
    "Usage: varnholtwiz [options] [source.dbf] [target.mdb|target.accdb] [output folder/]\n"
    "\n"
    "Without /SILENT the wizard opens. Headless:\n"
    "  varnholtwiz /SILENT data/orders.dbf                convert into data/orders.mdb\n"
    "  varnholtwiz /SILENT \"data/*.dbf\" out/              every table into out/<name>.mdb\n"
    "  varnholtwiz /SILENT \"data/*.dbf\" all.accdb /VER=4  every table into one database\n"
    "\n"
    "Options (keywords ignore case; \"-\" may stand for \"/\"; an option stays an option\n"
    "whatever its value ends with, so /STATUS=run.ini is a status file):\n"
    "  /SILENT  /BATCH  /WAIT  /LOG  /STATUS  /STATUS=file\n"
    "  /VER=n (0 version 4.0, 1 3.0, 2 2.0, 3 1.0, 4 12.0 .accdb; a target named .accdb\n"
    "           is 12.0 without /VER)  /LANG=name or locale\n"
    "  /OVERWRITE=0|1|SKIP  /OVERWRITETABLE=0|1|SKIP  /RECORDS=0\n"
    "  /ASIS  /ANSI  /OEM  /SOURCE=ANSI|OEM  /REMTRAIL=0|1  /REMCRLF=0|1  /BOOLASCHAR=0|1\n"
    "  /DD.MM.YYYY  /MM.DD.YYYY  /YYYY.MM.DD  /SKIPDEL[=0|1]  /FILTER=expression\n"
    "  /COLUMNS=names or n-m  /CT:name=type or /CHANGETYPE:name=type  /ORDER=fields\n"
    "  /MAXLEN=n  /AUTOLIMIT=n  /OPEN=0|1  a .dbc or .ini path names the long-name source\n"
    "  /INDEXES[=0|1]  index tags (.cdx .mdx .idx .ndx .ntx) become indexes, a .dbc's\n"
    "           primary keys, relations, captions, comments, default values and the\n"
    "           validation rules every converted record keeps come along (a dBase 7\n"
    "           table's own defaults, limits and required fields too); keys of other\n"
    "           expressions, tags with a FOR filter, formats, input masks and rules\n"
    "           Access cannot read the same are named and left out\n"
    "\n"
    "Exit status: 0 when every conversion succeeded (or a wildcard matched nothing),\n"
    "1 when any failed, a named source could not be read or an argument was refused.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Looks only at the environment: one of the variables must be set and not empty, so "DISPLAY="
// counts as no display. No connection is tried, and QT_QPA_PLATFORM passes with any value.
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

constexpr std::string_view kProgramName = "varnholtwiz";

// Shows the notes, settles the language, then lets runBatch convert with the same job. Each way
// out calls writeResult before it returns, so a new early return needs its own call.
int runHeadless(ConversionJob& job, const std::vector<ArgumentNote>& notes) {
  platform::ConsoleReportSink reports;
  showArgumentNotes(notes, reports, kProgramName);
  if (anyRefused(notes)) {
    // A run without the refused value would convert something else than asked.
    reports.message(kProgramName, "nothing converted: an argument was refused",
                    platform::ReportIcon::Error);
    writeResult(kResultFailed, job);
    return kExitFailure;
  }
  // Needed even when no note comes back: the call also turns languageName into job.languageIndex,
  // before runBatch hands the job to a conversion. A warning does not stop the run.
  if (auto language = resolveHeadlessLanguage(job))
    reports.message(kProgramName, *language, platform::ReportIcon::Warning);

  BatchOptions options;
  options.flavor = writer::Flavor::Program;
  options.reports = &reports;
  options.progressLine = isatty(STDERR_FILENO) != 0;
  options.stopRequested = interruptRequested;
  // The handler only sets a flag, which runBatch reads through stopRequested between tables and
  // before each record. Until this call Ctrl-C has its default effect and ends the process at
  // once.
  installInterruptHandler();

  const BatchResult result = runBatch(job, options);
  // The status a run leaves is its worst: a later table's start must not
  // hide an earlier failure.
  if (result.failed > 0) {
    writeResult(kResultFailed, job);
    return kExitFailure;
  }
  // Tested after the failures: one failed table followed by Ctrl-C leaves kResultFailed, not
  // kResultCancelled. The exit status is 1 here too, so a script does not take a partial run for a
  // whole one.
  if (result.cancelled) {
    writeResult(kResultCancelled, job);
    return kExitFailure;
  }
  // Tables left out by SKIP and wildcard matches that are no tables do not count as failed: five
  // matches, one unreadable and four converted, end here with 0.
  writeResult(kResultSuccessful, job);
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which the
  // engine handles as a full disk, instead of ending the process mid-table.
  std::signal(SIGXFSZ, SIG_IGN);
  // Looked for before any setting is loaded or argument parsed, so --help and --version win at any
  // place in the line, even after /SILENT; the first one found decides.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (arg == "--version") {
      std::printf("varnholtwiz %s\n", VARNHOLT_VERSION_TEXT);
      return kExitSuccess;
    }
  }

  ConversionJob job;
  // The order gives the precedence: defaults, then saved settings, then the command line, each
  // applied to the same job.
  resetToDefaults(job);
  loadSettings(job);
  const std::vector<ArgumentNote> notes = parseArguments(job, argc, argv);

  const bool headless =
      job.silent || (job.batch && platform::hasWildcard(textField(job.sourcePath)));
  if (headless) return runHeadless(job, notes);
  {
    // The wizard shows the fields as they are; a refused value is left out of
    // them, so say which.
    platform::ConsoleReportSink reports;
    // Unlike in a headless run, a refused value does not end the program here, and notes of other
    // kinds are not shown.
    for (const ArgumentNote& n : notes)
      if (n.kind == ArgumentNote::Kind::Refused)
        reports.message(kProgramName, describeNote(n), platform::ReportIcon::Error);
  }

#ifdef VARNHOLT_HAS_WIZARD
  if (hasDisplay()) return runWizard(job, argc, argv);
#else
  (void)hasDisplay;
#endif
  std::fputs(
      "varnholtwiz: the wizard needs a display"
#ifndef VARNHOLT_HAS_WIZARD
      " and this build has no wizard"
#endif
      ".\nTo convert without it, add /SILENT, for example:\n"
      "  varnholtwiz /SILENT data/orders.dbf data/orders.mdb\n"
      "See varnholtwiz --help for every option.\n",
      stderr);
  return kExitFailure;
}
