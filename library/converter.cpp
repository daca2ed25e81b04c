// The library's two exports over the batch runner. Each call builds, uses and
// discards a job of its own; no settings file is read and no status file is
// written. No exception leaves the library.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/arguments.h"
#include "job/conversion_job.h"
#include "app/runner.h"
#include "library/split_arguments.h"
#include "library/varnholtconv.h"
#include "platform/report.h"

#define VARNHOLT_EXPORT __attribute__((visibility("default")))

namespace {
constexpr std::string_view kLibraryName = "varnholtconv";
}

extern "C" VARNHOLT_EXPORT int32_t Varnholt_Converter(intptr_t /*reserved*/, int argc,
                                                      char** argv) {
  try {
    // The job is large (its path fields hold the longest Linux path): not on
    // the caller's stack.
    auto owned = std::make_unique<ConversionJob>();
    ConversionJob& job = *owned;
    resetToDefaults(job);
    platform::ConsoleReportSink reports;
    std::vector<ArgumentNote> notes;
    if (argc > 0 && argv) notes = parseArguments(job, argc, argv, ArgumentsFor::Library);
    showArgumentNotes(notes, reports, kLibraryName);
    if (anyRefused(notes)) return VARNHOLT_RESULT_FAILED;
    if (textField(job.sourcePath).empty()) return VARNHOLT_RESULT_NO_SOURCE;
    if (textField(job.targetPath).empty()) return VARNHOLT_RESULT_NO_TARGET;
    if (auto language = resolveHeadlessLanguage(job))
      reports.message(kLibraryName, *language, platform::ReportIcon::Warning);

    BatchOptions options;
    options.flavor = writer::Flavor::Library;
    options.reports = &reports;
    const BatchResult result = runBatch(job, options);
    if (result.failed > 0) return VARNHOLT_RESULT_FAILED;
    if (result.unreadable > 0) return VARNHOLT_RESULT_UNREADABLE_MATCH;
    return VARNHOLT_RESULT_OK;
  } catch (...) {
    return VARNHOLT_RESULT_FAILED;
  }
}

extern "C" VARNHOLT_EXPORT int32_t Varnholt_ConverterStr(intptr_t reserved, const char* text) {
  try {
    std::vector<std::string> elements = library::splitArguments(text ? text : "");
    std::vector<char*> argv;
    argv.reserve(elements.size() + 1);
    for (std::string& element : elements) argv.push_back(element.data());
    argv.push_back(nullptr);
    return Varnholt_Converter(reserved, static_cast<int>(elements.size()), argv.data());
  } catch (...) {
    return VARNHOLT_RESULT_FAILED;
  }
}
