// The command line: parseArguments turns an argument vector into settings of
// a job. Keywords ignore case and later elements override earlier ones.
// Whatever matches no rule is ignored, and a value longer than its field is
// refused (never cut); each such element comes back as a note for the caller
// to show.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job/conversion_job.h"

struct ArgumentNote {
  enum class Kind {
    Ignored,  // matched no rule; the job is as if it had not been given
    Refused,  // its value does not fit its field or is none the option knows;
              // a run with it must not go on
    Noted,    // taken as given, but it contradicts another argument
  };
  Kind kind = Kind::Ignored;
  std::string argument;
  std::string reason;  // why, and what to write instead when there is a way
};

// Who reads the arguments: the library makes no version 12.0 databases, its
// version 4 is 4.0.
enum class ArgumentsFor { Program, Library };

// An argument that starts with "/" or "-" and names an option is that option,
// whatever its value ends with. In the program, without /VER= a target whose
// name ends in ".accdb" is version 12.0 and one ending in ".mdb" is never 12.0
// (a version from the settings file gives way to the name). A format that
// contradicts the target's name (a /VER= given, or the library's .accdb) is
// kept, with a note.
// argv[0] stands for the program and is not read.
std::vector<ArgumentNote> parseArguments(ConversionJob& job, int argc, const char* const* argv,
                                         ArgumentsFor face = ArgumentsFor::Program);
std::vector<ArgumentNote> parseArguments(ConversionJob& job,
                                         std::span<const std::string> arguments,
                                         ArgumentsFor face = ArgumentsFor::Program);

// One line for a note: "ignored argument: db/ (too short to classify; write
// ./db/)". A very long argument is shown by its start and end.
std::string describeNote(const ArgumentNote& note);

// True when some note refuses an argument.
bool anyRefused(const std::vector<ArgumentNote>& notes);

// The FILTER= value as the job stores it: "{" "}" ";" become "<" ">" "|",
// then ".AND." becomes "&" and ".OR." becomes "|" (upper case only) until
// none is left.
std::string rewriteFilterArgument(std::string_view value);

// A number as options read it: optional sign, decimal digits up to the first
// other character; no digits gives 0. Saturates at the 32-bit limits.
int32_t readLeadingInteger(std::string_view text);
