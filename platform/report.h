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

// A report's texts are UTF-8 unless the report names the 8-bit code page
// they are in (the job's statement text, in the system's ANSI code page). The
// sink converts them once, for whatever it shows them on.
inline constexpr int kUtf8Text = 0;

struct Report {
  std::string_view caption;
  std::string_view text;
  ReportIcon icon = ReportIcon::None;
  ReportButtons buttons = ReportButtons::Ok;
  // The answer given when nobody can be asked: the choice that lets the run go
  // on. Which button that is depends on the question, so the caller says.
  ReportAnswer unattendedAnswer = ReportAnswer::Ok;
  int textCodePage = kUtf8Text;  // of `text`; the caption is always UTF-8
};

// `text` as UTF-8: converted from `codePage` unless that is kUtf8Text. A code
// page the system cannot convert leaves the bytes as they are.
std::string reportTextAsUtf8(std::string_view text, int codePage);

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Shows the report and returns the answer; Ok for a box with only an OK button.
  virtual ReportAnswer show(const Report& report) = 0;

  void message(std::string_view caption, std::string_view text, ReportIcon icon,
               int textCodePage = kUtf8Text) {
    show(Report{caption, text, icon, ReportButtons::Ok, ReportAnswer::Ok, textCodePage});
  }
  ReportAnswer ask(std::string_view caption, std::string_view text, ReportIcon icon,
                   ReportAnswer unattendedAnswer, int textCodePage = kUtf8Text) {
    return show(
        Report{caption, text, icon, ReportButtons::OkCancel, unattendedAnswer, textCodePage});
  }
};

// Writes caption and text to an error stream, in the encoding of the user's
// locale (LC_ALL, LC_CTYPE, LANG), whatever encoding the report's text is in.
// An OK/Cancel question is asked on the terminal when the input is one;
// otherwise, and at the end of the input, it takes the report's unattended
// answer.
class ConsoleReportSink : public ReportSink {
 public:
  // Standard error and standard input; interactive when stdin is a terminal.
  ConsoleReportSink();
  // For other streams (tests): `interactive` says whether to read answers;
  // `outputCharset` is an iconv name, empty for the locale's.
  ConsoleReportSink(std::FILE* output, std::FILE* input, bool interactive,
                    std::string outputCharset = {});

  ReportAnswer show(const Report& report) override;

 private:
  std::string forOutput(std::string_view text, int codePage) const;

  std::FILE* output_;
  std::FILE* input_;
  bool interactive_;
  std::string charset_;  // iconv name of the output's encoding; empty: UTF-8
  std::mutex mutex_;  // keeps the reports of two threads from interleaving
};

}  // namespace platform
