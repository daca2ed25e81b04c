// The command line: parseArguments turns an argument vector into settings of
// a job. Keywords ignore case; whatever matches no rule is ignored without a
// message, and later elements override earlier ones.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "job/conversion_job.h"

// argv[0] stands for the program and is not read.
void parseArguments(ConversionJob& job, int argc, const char* const* argv);
void parseArguments(ConversionJob& job, std::span<const std::string> arguments);

// The FILTER= value as the job stores it: "{" "}" ";" become "<" ">" "|",
// then ".AND." becomes "&" and ".OR." becomes "|" (upper case only) until
// none is left.
std::string rewriteFilterArgument(std::string_view value);

// A number as options read it: optional sign, decimal digits up to the first
// other character; no digits gives 0. Saturates at the 32-bit limits.
int32_t readLeadingInteger(std::string_view text);
