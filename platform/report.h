// The report sink: where message boxes go. The wizard shows them in dialogs;
// headless runs and the library write them to standard error.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class ReportIcon { None, Information, Warning, Error, Question };
enum class ReportButtons { Ok, OkCancel };
enum class ReportAnswer { Ok, Cancel };

// The caption a box gets when its owner names none.
inline constexpr std::string_view kDefaultCaption = "Error";

struct Report {
  std::string_view caption;
  std::string_view text;
  ReportIcon icon = ReportIcon::None;
  ReportButtons buttons = ReportButtons::Ok;
  // The answer given when nobody can be asked: the choice that lets the run go
  // on. Which button that is depends on the question, so the caller says.
  ReportAnswer unattendedAnswer = ReportAnswer::Ok;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Shows the report and returns the answer; Ok for a box with only an OK button.
  virtual ReportAnswer show(const Report& report) = 0;

  void message(std::string_view caption, std::string_view text, ReportIcon icon) {
    show(Report{caption, text, icon, ReportButtons::Ok, ReportAnswer::Ok});
  }
  ReportAnswer ask(std::string_view caption, std::string_view text, ReportIcon icon,
                   ReportAnswer unattendedAnswer) {
    return show(Report{caption, text, icon, ReportButtons::OkCancel, unattendedAnswer});
  }
};

// Writes caption and text to an error stream. An OK/Cancel question is asked
// on the terminal when the input is one; otherwise, and at the end of the
// input, it takes the report's unattended answer.
class ConsoleReportSink : public ReportSink {
 public:
  // Standard error and standard input; interactive when stdin is a terminal.
  ConsoleReportSink();
  // For other streams (tests): `interactive` says whether to read answers.
  ConsoleReportSink(std::FILE* output, std::FILE* input, bool interactive);

  ReportAnswer show(const Report& report) override;

 private:
  std::FILE* output_;
  std::FILE* input_;
  bool interactive_;
  std::mutex mutex_;  // keeps the reports of two threads from interleaving
};

}  // namespace platform
