#include "batch/runner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "dbf/dbf_table.h"
#include "dbf/text_reading.h"
#include "filter/filter_check.h"
#include "job/activity_log.h"
#include "job/locales.h"
#include "platform/codepage.h"
#include "platform/file_search.h"
#include "platform/paths.h"
#include "platform/report.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
  interrupted = 1;
}

// The date order the library gives every table: month, day, year.
constexpr int kLibraryDateFormat = 2;
// Tables are opened trimming both ends; the run may narrow it to trailing.
constexpr int kTrimBoth = 3;

// A progress line on standard error for long runs on a terminal: records done,
// total and rate, redrawn at most a few times a second.
class ProgressLine {
 public:
  explicit ProgressLine(std::string name) : name_(std::move(name)) {}
  ~ProgressLine() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void update(uint32_t done, uint32_t total) {
    // Reading the clock costs more than a short record takes to convert; a
    // few hundred records pass in well under a redraw's interval.
    if (done % kRecordsPerClockRead != 0) return;
    const auto now = Clock::now();
    if (now - start_ < kQuietStart || now - last_ < kRedraw) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r\033[K%s: %u of %u records, %.0f records/s", name_.c_str(), done, total,
                 seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuietStart = std::chrono::seconds(1);  // short runs show nothing
  static constexpr auto kRedraw = std::chrono::milliseconds(250);
  static constexpr uint32_t kRecordsPerClockRead = 256;
  std::string name_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second signal ends the program
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() {
  return interrupted != 0;
}

namespace {

constexpr std::string_view kNoteCaption = "Note";

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && fold(text[at + i]) == fold(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// A failure of the run that no conversion reports: to the log with /LOG, else
// to the sink, like the conversion's own failures.
void reportFailure(const ConversionJob& job, const BatchOptions& options, const std::string& text) {
  if (job.logEnabled != 0) {
    writeLogLine(kLogSourceName, job, kLogText, text);
  } else {
    options.reports->message(platform::kDefaultCaption, text, platform::ReportIcon::Error);
  }
}

void note(const BatchOptions& options, const std::string& text) {
  options.reports->message(kNoteCaption, text, platform::ReportIcon::Information);
}

std::string tooLong(std::string_view path) {
  return "The path " + std::string(path.substr(0, 80)) + "... has " + std::to_string(path.size()) +
         " bytes; a path may have at most " + std::to_string(kPathFieldSize - 1) +
         ". Nothing was converted from it.";
}

}  // namespace

std::optional<std::string> resolveHeadlessLanguage(ConversionJob& job) {
  if (job.languageName.empty()) return std::nullopt;
  job.languageIndex = resolveLanguageIndex(job.languageName);
  if (job.languageIndex != kCustomLanguageIndex) return std::nullopt;
  // The engine reads the LANGID and CP keys of a locale string; a text with
  // neither gives the General sort order.
  if (containsIgnoringCase(job.languageName, "LANGID=") ||
      containsIgnoringCase(job.languageName, "CP="))
    return std::nullopt;
  return "unknown language: " + job.languageName +
         " (neither a name of the language list nor a locale string such as "
         "';LANGID=0x0419;CP=1251;COUNTRY=0'; the General sort order is used)";
}

void showArgumentNotes(const std::vector<ArgumentNote>& notes, platform::ReportSink& reports,
                       std::string_view caption) {
  for (const ArgumentNote& n : notes)
    reports.message(caption, describeNote(n),
                    n.kind == ArgumentNote::Kind::Refused ? platform::ReportIcon::Error
                                                          : platform::ReportIcon::Warning);
}

std::string derivedTargetPath(std::string_view tablePath, int version,
                              std::string_view outputFolder) {
  std::string derived(tablePath.substr(0, tablePath.size() >= 4 ? tablePath.size() - 4 : 0));
  derived += version == kVersion120 ? ".accdb" : ".mdb";
  if (outputFolder.empty()) return derived;
  return std::string(outputFolder) + std::string(platform::fileNamePart(derived));
}

BatchResult runBatch(ConversionJob& job, const BatchOptions& options) {
  BatchResult result;
  const bool listed = !options.tables.empty();
  const std::string pattern(textField(job.sourcePath));
  const bool deriveTargets = textField(job.targetPath).empty();
  const std::vector<std::string> matches = listed ? options.tables : platform::findFiles(pattern);
  const std::string folder(listed ? std::string() : std::string(platform::folderPart(pattern)));
  // A source named without a wildcard is one the user means: it is converted
  // or the run fails, never passed over.
  const bool named = listed || !platform::hasWildcard(pattern);
  if (pattern.empty() && !listed) {
    note(options, "no source table named; nothing to convert.");
    return result;
  }
  if (matches.empty()) {
    if (named) {
      ++result.failed;
      reportFailure(job, options,
                    "Cannot convert " + pattern + ": " + DbfTable::WhyNotOpened(pattern) + ".");
    } else {
      note(options, "no file matches " + pattern + "; nothing to convert.");
    }
    return result;
  }

  // One database for every table: an overwrite replaces it once, before the
  // first table, and SKIP leaves a database that existed before the run alone.
  const int overwriteFile = job.overwriteFile;
  bool sharedTargetPrepared = deriveTargets;
  bool sharedTargetSkipSaid = false;

  writer::RunEnvironment environment;
  environment.reports = options.reports;
  environment.flavor = options.flavor;
  environment.engine = options.engine;
  environment.owner = options.owner;
  std::vector<writer::ConvertedKeys> convertedKeys;
  if (job.createIndexes != 0) environment.convertedKeys = &convertedKeys;
  writer::RunTableNames tableNames;
  environment.tableNames = &tableNames;

  const int count = int(matches.size());
  for (int index = 0; index < count; ++index) {
    const std::string& name = matches[size_t(index)];
    if (options.stopRequested && options.stopRequested()) {
      result.cancelled = true;
      break;
    }
    if (name.empty() || (!named && name[0] == '.')) continue;
    ++result.matched;
    const std::string path = folder + name;
    if (options.tableStarting) options.tableStarting(path, index, count);
    // What becomes of this table; filled in as the run goes.
    TableReport& report = result.tables.emplace_back();
    report.path = path;
    if (!fitsTextField(job.sourcePath, path)) {
      ++result.failed;
      report.reason = tooLong(path);
      reportFailure(job, options, report.reason);
      continue;
    }
    setTextField(job.sourcePath, path);
    std::unique_ptr<DbfTable> table = DbfTable::Open(textField(job.sourcePath));
    if (!table) {
      report.reason = DbfTable::WhyNotOpened(path);
      if (named) {
        ++result.failed;
        reportFailure(job, options, "Cannot convert " + path + ": " + report.reason + ".");
      } else {
        ++result.unreadable;
        report.outcome = writer::RunOutcome::Skipped;
        note(options, "skipped " + path + ": " + report.reason + ".");
      }
      continue;
    }
    job.sourceTable = table.get();
    // The table's text is read in the code page its header names, unless the
    // user said otherwise (/SOURCE=, or the override variables); a table
    // without a mark is read as the locale's OEM text, as before. The pair
    // holds for this table's filter and conversion.
    std::optional<platform::ScopedCodePages> markedCodePages;
    const TextChoice choice = job.sourceCharset == kSourceCharsetAnsi  ? TextChoice::Ansi
                              : job.sourceCharset == kSourceCharsetOem ? TextChoice::Oem
                                                                       : TextChoice::None;
    job.sourceCharset = 0;
    const TextReading reading = DecideTextReading(*table, choice);
    table->textIsAnsi = reading.textIsAnsi ? 1 : 0;
    if (const auto& marked = reading.marked) {
      markedCodePages.emplace(marked->ansi, marked->oem);
      const int localeCodePage =
          marked->textIsAnsi ? platform::localeAnsiCodePage() : platform::localeOemCodePage();
      if (marked->codePage != localeCodePage) {
        const std::string text = path + ": its text is read in code page " +
                                 std::to_string(marked->codePage) +
                                 ", as its header says (the locale's is " +
                                 std::to_string(localeCodePage) + ").";
        note(options, text);
        if (job.logEnabled != 0) writeLogLine(kLogSourceName, job, kLogText, text);
      }
    }
    table->dateFormat =
        options.flavor == writer::Flavor::Library ? kLibraryDateFormat : job.dateOrder;
    table->trimMode = kTrimBoth;
    table->skipDeleted = job.skipDeleted;
    if (!textField(job.filter).empty()) {
      // The filter was typed in the locale's encoding; the table's text is
      // compared in the ANSI code page (OEM text is converted to it first).
      std::string filterText;
      std::optional<filter::FilterProblem> problem;
      try {
        filterText =
            platform::localeTextToCodePage(textField(job.filter), platform::ansiCodePage());
        problem = filter::CheckFilter(*table, filterText);
      } catch (const platform::CodePageError& e) {
        problem = filter::FilterProblem{e.what(), 1};
      }
      if (problem) {
        // Refused before anything is written: a filter that cannot be read
        // would convert an empty table and look like success.
        ++result.failed;
        report.reason = filter::DescribeFilterProblem(*problem);
        reportFailure(job, options, "Nothing converted from " + path + ": " + report.reason + ".");
        job.sourceTable = nullptr;
        table->Close();
        // A problem with the text itself is the same for every table.
        if (problem->what.rfind("unknown field", 0) != 0) break;
        continue;
      }
      table->ApplyFilter(filterText);
    } else if (job.skipDeleted) {
      table->ApplyFilter(kDeletedOnly);
    }
    // The library has no record sort.
    if (options.flavor == writer::Flavor::Program && !textField(job.orderText).empty()) {
      table->SortBy(textField(job.orderText));
    }
    if (deriveTargets) {
      const std::string target =
          derivedTargetPath(table->Path(), job.version, textField(job.outputFolder));
      if (!fitsTextField(job.targetPath, target)) {
        ++result.failed;
        report.reason = tooLong(target);
        reportFailure(job, options, report.reason);
        job.sourceTable = nullptr;
        table->Close();
        continue;
      }
      setTextField(job.targetPath, target);
    }

    bool skipTable = false;
    if (!sharedTargetPrepared) {
      sharedTargetPrepared = true;
      std::error_code ec;
      const std::filesystem::path target(std::string(textField(job.targetPath)));
      if (overwriteFile == kOverwriteSkip && std::filesystem::exists(target, ec)) {
        skipTable = true;
        sharedTargetPrepared = false;  // every table of the run is left out
        if (!sharedTargetSkipSaid) {
          // Said once for the database, not once per table left out of it.
          sharedTargetSkipSaid = true;
          const std::string text = "skipped: the database " + target.string() +
                                   " exists (/OVERWRITE=SKIP); nothing was converted into it.";
          note(options, text);
          if (job.logEnabled != 0) writeLogLine(kLogSourceName, job, kLogText, text);
        }
      } else if (overwriteFile != 0) {
        std::filesystem::remove(target, ec);
      }
    }

    std::unique_ptr<ProgressLine> progress;
    if (options.progressLine) {
      progress = std::make_unique<ProgressLine>(std::string(platform::fileNamePart(table->Path())));
    }
    environment.beforeRecord = [&](uint32_t done, uint32_t total) {
      if (options.stopRequested && options.stopRequested()) job.cancelRequested = 1;
      if (progress) progress->update(done, total);
    };

    writer::RunOutcome outcome = writer::RunOutcome::Skipped;
    report.records = table->RecordCount();
    const int64_t importedBefore = job.importedCount;
    if (!skipTable) {
      if (!deriveTargets) job.overwriteFile = 0;  // the shared target is prepared above
      outcome = writer::ConvertTable(environment, job);
      job.overwriteFile = overwriteFile;
    }
    report.outcome = outcome;
    report.written = int64_t(job.importedCount) - importedBefore;
    progress.reset();
    job.sourceTable = nullptr;
    table->Close();

    switch (outcome) {
      case writer::RunOutcome::Succeeded:
        ++result.converted;
        break;
      case writer::RunOutcome::Failed:
        ++result.failed;
        break;
      case writer::RunOutcome::Skipped:
        ++result.skipped;
        break;
      case writer::RunOutcome::Cancelled:
        result.cancelled = true;
        break;
    }
    if (result.cancelled) break;
  }
  // Relations join tables: they wait for the run's last table.
  if (!result.cancelled && !convertedKeys.empty())
    writer::CreateRelations(environment, job, convertedKeys);
  return result;
}
