// The library's two exports over the batch runner. Each call builds, uses and
// discards a job of its own; no settings file is read and no status file is
// written. No exception leaves the library.
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/arguments.h"
#include "job/conversion_job.h"
#include "batch/runner.h"
#include "library/split_arguments.h"
#include "library/varnholtconv.h"
#include "platform/report.h"

#define VARNHOLT_EXPORT __attribute__((visibility("default")))

namespace {
constexpr std::string_view kLibraryName = "varnholtconv";

// Keeps a file-size limit (RLIMIT_FSIZE) from ending the host process: while
// a call runs, SIGXFSZ is blocked on the calling thread (and so on the threads
// the run starts, which inherit the mask), the write that passes the limit
// fails with EFBIG, handled like a full disk, and the signal it left pending
// is taken before the mask is restored. The host's own disposition and
// handler are never touched, and other threads of the host are unaffected.
class FileSizeSignalBlock {
 public:
  FileSizeSignalBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    sigset_t pending;
    pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &previous_) == 0;
  }
  ~FileSizeSignalBlock() {
    if (!blocked_) return;
    sigset_t pending;
    if (!pendingBefore_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&set_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
  FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

 private:
  sigset_t set_{};
  sigset_t previous_{};
  bool pendingBefore_ = false;
  bool blocked_ = false;
};
}  // namespace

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
    const FileSizeSignalBlock fileSizeSignal;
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
