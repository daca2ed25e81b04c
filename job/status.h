// The status file: one "Result" value in the section "Varnholt" of the INI
// file that the job's statusPath names, recording how far the program got.
#pragma once

#include <string_view>

#include "job/conversion_job.h"

// Values, in the order a complete wizard run writes them.
inline constexpr std::string_view kResultWelcome = "Welcome dialog";
inline constexpr std::string_view kResultSource = "Source file selection";
inline constexpr std::string_view kResultOutput = "Output file selection";
inline constexpr std::string_view kResultInProgress = "Conversion In Progress";
inline constexpr std::string_view kResultFailed = "Failed";
inline constexpr std::string_view kResultCancelled = "Cancelled";
inline constexpr std::string_view kResultSuccessful = "Successful";

// Writes "Result" = value when statusPath is not empty; a file that cannot be
// written is left as it was, without a message.
void writeResult(std::string_view value, const ConversionJob& job);
