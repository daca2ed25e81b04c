// The activity log: "wizards.log" in the user's data folder, to which each
// call appends one record (a line break, then local date and time, the
// source name padded to 10 characters and the message). Callers check the
// job's logEnabled; the writer does not.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "job/conversion_job.h"

// The source name every record carries.
inline constexpr std::string_view kLogSourceName = "Varnholt";

// Message kinds; any other value (callers pass kLogText) takes the caller's text.
inline constexpr int kLogStart = 0;            // "Start. <source> -> <target>"
inline constexpr int kLogStop = 1;             // "Stop. <n> records have been imported."
inline constexpr int kLogCannotOverwrite = 3;  // the target table cannot be replaced
inline constexpr int kLogCannotCreate = 4;     // the target table cannot be created
inline constexpr int kLogText = 50;

// The local time at the moment of the call.
using LogClock = std::function<std::tm()>;

// The log file's path; empty when the system names no data folder.
std::string activityLogPath();

// The message of one record: for kLogStart the job's sourcePath (the open
// table's path) and targetPath, for kLogStop its importedCount; `text` only
// for the free-text kinds.
std::string logMessage(const ConversionJob& job, int kind, std::string_view text);

// Appends one record to the activity log. Nothing is reported: a log that
// cannot be written loses the record.
void writeLogLine(std::string_view sourceName, const ConversionJob& job, int kind,
                  std::string_view text);
// The same with the file and the clock given.
void writeLogLine(std::string_view sourceName, const ConversionJob& job, int kind,
                  std::string_view text, const std::string& logFile, const LogClock& clock);
