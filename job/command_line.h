// The job as an argument text that parseArguments reads back to the same
// settings, so that a conversion set up in the wizard can be repeated headless.
#pragma once

#include <string>
#include <string_view>

#include "job/conversion_job.h"
#include "platform/report.h"

// Caption of the box that shows the rendered text.
inline constexpr std::string_view kCommandLineCaption =
    "Press Ctrl-C to copy command line parameters to the clipboard";

// The argument text. Pieces are separated by one space; a piece that a POSIX
// shell would split, expand or unquote is put in single quotes, and "/SILENT"
// goes on a continuation line, so the text can be pasted after the program's
// name in a shell as it stands.
std::string renderCommandLine(const ConversionJob& job);

// The program's name as a shell finds it once installed.
inline constexpr std::string_view kProgramName = "varnholtwiz";

// The program's name, a space and renderCommandLine's text: a whole command.
std::string renderProgramCommandLine(const ConversionJob& job);

// Shows renderProgramCommandLine's text with the information icon.
void showCommandLine(platform::ReportSink& sink, const ConversionJob& job);

// `word` as one shell word: unchanged when it holds only characters no shell
// treats specially, else in single quotes.
std::string shellWord(std::string_view word);
