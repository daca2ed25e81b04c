// Code-page conversion through iconv. The system's ANSI/OEM pair comes from the
// user's locale (overridable by VARNHOLT_ANSI_CP and VARNHOLT_OEM_CP).
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

int ansiCodePage();
int oemCodePage();

// While it lives, ansiCodePage() and oemCodePage() give this pair instead of
// the locale's (an override variable still wins): a table whose header names
// its code page is read and converted in that page's pair. One at a time per
// process; a conversion (the library's call, a run's table) holds it.
class ScopedCodePages {
 public:
  ScopedCodePages(int ansi, int oem);
  ~ScopedCodePages();
  ScopedCodePages(const ScopedCodePages&) = delete;
  ScopedCodePages& operator=(const ScopedCodePages&) = delete;

 private:
  int previousAnsi_;
  int previousOem_;
};
// True when VARNHOLT_ANSI_CP or VARNHOLT_OEM_CP is set.
bool codePagesOverridden();
// The locale's own pair, whatever a ScopedCodePages says.
int localeAnsiCodePage();
int localeOemCodePage();

// In-place conversions of 8-bit text between the OEM and ANSI code pages;
// a character without an equivalent becomes '?'. The length never changes.
void oemToAnsi(char* text, size_t length);
void ansiToOem(char* text, size_t length);

// True when every byte of `text` is below 0x80.
bool isAscii(std::string_view text);
// True when the bytes below 0x80 of `codePage` stand for the ASCII characters,
// so that ASCII text in that code page is already UTF-8 as it stands.
bool asciiIsUtf8(int codePage);

// Text in `codePage` to UTF-8 and back; unconvertible characters become '?'.
std::string toUtf8(std::string_view text, int codePage);
std::string fromUtf8(std::string_view utf8, int codePage);
// The same into `out` (replaced), whose room is reused from call to call.
void toUtf8(std::string_view text, int codePage, std::string& out);
void fromUtf8(std::string_view utf8, int codePage, std::string& out);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read
// without changing the process's own locale (a library must not). Empty for
// UTF-8, and for the plain "C" locale too: its ASCII would turn every letter
// beyond it into "?", and terminals without a locale are UTF-8 nearly
// everywhere.
std::string localeCharset();

// Text the user typed (an argument, in the locale's encoding) as 8-bit text
// in `codePage`, so that it compares with a table's text in that code page;
// characters the code page lacks become '?'. Under a UTF-8 locale, text that
// is not UTF-8 is taken to be in `codePage` already and kept as it is.
std::string localeTextToCodePage(std::string_view text, int codePage);

// Raised by every function above when a code page is not one iconv knows, or
// when an override variable does not hold a code-page number. Converting with
// a wrong table would silently garble every non-ASCII letter, so it is refused.
class CodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ANSI/OEM pair that a locale name such as "ru_RU.UTF-8" gives, as Windows
// pairs them for the language; "C", "POSIX" and empty names count as English.
struct CodePagePair {
  int ansi;
  int oem;
};
CodePagePair codePagesForLocale(std::string_view localeName);

// True when conversions from and to `codePage` can be carried out.
bool isCodePageSupported(int codePage);

// Converts `length` bytes in place from one 8-bit code page to another, with
// the rules of oemToAnsi.
void convertInPlace(char* text, size_t length, int fromCodePage, int toCodePage);

// What convertInPlace does to each byte value: entry b is the byte that b
// becomes. Built at the first call for a pair and kept for the life of the
// process, so callers that convert many short texts look it up once.
using ByteConversion = std::array<unsigned char, 256>;
const ByteConversion& conversionTable(int fromCodePage, int toCodePage);

}  // namespace platform
