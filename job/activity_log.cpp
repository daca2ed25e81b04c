/*
 * Appends formatted records to a log file that is opened and closed again for every record, so no
 * handle or state lasts between calls. The four-argument writeLogLine finds the path, makes its
 * folder and hands localNow to the six-argument one, which does the writing. An empty path or a
 * file that does not open ends the call silently.
 */
#include "job/activity_log.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/paths.h"

namespace {

constexpr std::string_view kLogFileName = "wizards.log";

// unique_ptr calls its deleter for a non-null pointer only, so a failed fopen does not reach
// fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

std::string activityLogPath() {
  std::string folder = platform::userDataFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + std::string(kLogFileName);
}

std::string logMessage(const ConversionJob& job, int kind, std::string_view text) {
  switch (kind) {
    case kLogStart:
      return "Start. " + std::string(textField(job.sourcePath)) + " -> " +
             std::string(textField(job.targetPath));
    case kLogStop:
      return "Stop. " + std::to_string(job.importedCount) + " records have been imported.";
    case kLogCannotOverwrite:
      return "Cannot overwrite an existing table.";
    case kLogCannotCreate:
      return "Cannot create a table. Try delete it.";
    default:
      return std::string(text);
  }
}

void writeLogLine(std::string_view sourceName, const ConversionJob& job, int kind,
                  std::string_view text) {
  std::string file = activityLogPath();
  if (file.empty()) return;
  // A fresh account may not have its data folder yet.
  std::error_code ignored;
  // A failure here is left to the open that follows, which then drops the record.
  std::filesystem::create_directories(platform::folderPart(file), ignored);
  writeLogLine(sourceName, job, kind, text, file, localNow);
}

void writeLogLine(std::string_view sourceName, const ConversionJob& job, int kind,
                  std::string_view text, const std::string& logFile, const LogClock& clock) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(logFile.c_str(), "ab"));
  if (!file) return;
  std::tm time = clock();
  // The source name is printed with an explicit length because a string_view need not end in a
  // null. The 10 is a minimum width: a longer name is written whole and shifts the message.
  std::string message = logMessage(job, kind, text);
  // The record starts with its line break, in the file's CR LF convention,
  // so the file begins with an empty line and ends without a line break.
  std::fprintf(file.get(), "\r\n%04d.%02d.%02d %02d:%02d:%02d %-10.*s %s", time.tm_year + 1900,
               time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
               static_cast<int>(sourceName.size()), sourceName.data(), message.c_str());
}
