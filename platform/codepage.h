// Code-page conversion through iconv. The system's ANSI/OEM pair comes from the
// user's locale (overridable by VARNHOLT_ANSI_CP and VARNHOLT_OEM_CP).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

int ansiCodePage();
int oemCodePage();

// In-place conversions of 8-bit text between the OEM and ANSI code pages;
// a character without an equivalent becomes '?'. The length never changes.
void oemToAnsi(char* text, size_t length);
void ansiToOem(char* text, size_t length);

// Text in `codePage` to UTF-8 and back; unconvertible characters become '?'.
std::string toUtf8(std::string_view text, int codePage);
std::string fromUtf8(std::string_view utf8, int codePage);

}  // namespace platform
