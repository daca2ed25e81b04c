#include "platform/report.h"

#include <unistd.h>

#include <cctype>
#include <string>

namespace platform {
namespace {

std::string_view iconWord(ReportIcon icon) {
  switch (icon) {
    case ReportIcon::Information:
      return "information";
    case ReportIcon::Warning:
      return "warning";
    case ReportIcon::Error:
      return "error";
    case ReportIcon::Question:
      return "question";
    case ReportIcon::None:
      break;
  }
  return {};
}

// One line of input without its line break; false at the end of the input.
bool readLine(std::FILE* input, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(input)) != EOF && c != '\n') line += static_cast<char>(c);
  return c != EOF || !line.empty();
}

}  // namespace

ConsoleReportSink::ConsoleReportSink()
    : ConsoleReportSink(stderr, stdin, ::isatty(STDIN_FILENO) == 1) {}

ConsoleReportSink::ConsoleReportSink(std::FILE* output, std::FILE* input, bool interactive)
    : output_(output), input_(input), interactive_(interactive) {}

ReportAnswer ConsoleReportSink::show(const Report& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string_view text = report.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string_view icon = iconWord(report.icon);
  std::fprintf(output_, "%.*s%s%.*s%s: %.*s\n", static_cast<int>(report.caption.size()),
               report.caption.data(), icon.empty() ? "" : " (", static_cast<int>(icon.size()),
               icon.data(), icon.empty() ? "" : ")", static_cast<int>(text.size()), text.data());
  if (report.buttons == ReportButtons::Ok) {
    std::fflush(output_);
    return ReportAnswer::Ok;
  }
  const char* unattended = report.unattendedAnswer == ReportAnswer::Ok ? "OK" : "Cancel";
  if (!interactive_) {
    std::fprintf(output_, "Answered %s (no terminal to ask).\n", unattended);
    std::fflush(output_);
    return report.unattendedAnswer;
  }
  std::string line;
  for (;;) {
    std::fprintf(output_, "[O]K or [C]ancel? ");
    std::fflush(output_);
    if (!readLine(input_, line)) {
      std::fprintf(output_, "\nAnswered %s (end of input).\n", unattended);
      return report.unattendedAnswer;
    }
    std::string word;
    for (char c : line)
      if (!std::isspace(static_cast<unsigned char>(c)))
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "o" || word == "ok") return ReportAnswer::Ok;
    if (word == "c" || word == "cancel") return ReportAnswer::Cancel;
  }
}

}  // namespace platform
