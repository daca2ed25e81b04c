/*
 * Shows reports on a pair of C streams and returns the user's answer. show trims the text, has
 * forOutput turn caption and text into the output's encoding, prints them on one line, and then
 * either returns at once, gives the unattended answer, or asks until it understands the reply.
 * Text goes through UTF-8 on the way: first from its own code page, then into charset_ if one is
 * set.
 */
#include "platform/report.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/codepage.h"

namespace platform {
namespace {

// Case, "-" and "_" are ignored, so "UTF-8", "utf8" and "Utf_8" are all recognised.
bool isUtf8Name(std::string_view name) {
  std::string folded;
  for (char c : name)
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded == "utf8";
}

// UTF-8 text into `charset`; characters it lacks are approximated or become "?".
std::string fromUtf8To(const std::string& charset, std::string_view utf8) {
  iconv_t cd = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
  // A charset that iconv does not know leaves the text in UTF-8 instead of dropping it.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  char* in = const_cast<char*>(utf8.data());  // iconv's signature is not const-correct
  size_t inLeft = utf8.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    // E2BIG only means that the 256-byte buffer is full; what was converted is already appended,
    // and the next round goes on from in. Other errors skip one byte per "?", so a refused
    // two-byte character yields two.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += '?';  // a byte that is not UTF-8, or a character without any form
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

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
  // A last line without a line break still counts as a line; only the call after it reports the
  // end.
  return c != EOF || !line.empty();
}

}  // namespace

std::string reportTextAsUtf8(std::string_view text, int codePage) {
  if (codePage == kUtf8Text || isAscii(text)) return std::string(text);
  try {
    return toUtf8(text, codePage);
  } catch (const CodePageError&) {
    return std::string(text);  // a report is never lost over its encoding
  }
}

ConsoleReportSink::ConsoleReportSink()
    : ConsoleReportSink(stderr, stdin, ::isatty(STDIN_FILENO) == 1) {}

// An empty charset_ means that UTF-8 goes out unconverted, so a name for UTF-8 is stored as empty,
// while an empty argument asks for the locale's charset.
ConsoleReportSink::ConsoleReportSink(std::FILE* output, std::FILE* input, bool interactive,
                                     std::string outputCharset)
    : output_(output),
      input_(input),
      interactive_(interactive),
      charset_(outputCharset.empty()       ? localeCharset()
               : isUtf8Name(outputCharset) ? std::string()
                                           : outputCharset) {}

std::string ConsoleReportSink::forOutput(std::string_view text, int codePage) const {
  std::string utf8 = reportTextAsUtf8(text, codePage);
  if (charset_.empty() || isAscii(utf8)) return utf8;
  return fromUtf8To(charset_, utf8);
}

ReportAnswer ConsoleReportSink::show(const Report& report) {
  // Held until the answer is in, so reports from other threads neither mix with this one nor take
  // its input; they wait.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string_view text = report.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::string caption = forOutput(report.caption, kUtf8Text);
  const std::string shown = forOutput(text, report.textCodePage);
  std::string_view icon = iconWord(report.icon);
  // The icon word is a view with no promised terminator, so its length is passed along.
  std::fprintf(output_, "%s%s%.*s%s: ", caption.c_str(), icon.empty() ? "" : " (",
               static_cast<int>(icon.size()), icon.data(), icon.empty() ? "" : ")");
  std::fwrite(shown.data(), 1, shown.size(), output_);
  std::fputc('\n', output_);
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
  // Leaves only on a recognised word or at the end of the input; anything else, an empty line
  // included, asks again.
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
