// Profile (INI) files with the semantics of the Windows profile functions:
// sections in square brackets and key=value lines; section and key names
// compare ignoring ASCII case; the first matching section and key count.
// Reads never fail (an unreadable file is an empty one); a write rewrites only
// the one line it changes and keeps every other line as it stands.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The value of `key`, or `defaultValue` when the section, the key or the file
// is missing. Blanks around the value are dropped, and a value wholly inside
// matching quotes (" or ') loses them.
std::string readProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& file);

// The same, copied into a fixed buffer: at most buffer.size() - 1 characters
// and a terminator. Returns the number of characters copied. `defaultValue`
// may point into `buffer` itself.
size_t readProfileString(std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::span<char> buffer,
                         const std::string& file);

// The value read as a leading decimal integer (optional sign, digits up to the
// first other character; no digits gives 0); `defaultValue` when the key is
// missing or its value is empty.
int readProfileInt(std::string_view section, std::string_view key, int defaultValue,
                   const std::string& file);

// Sets `key` in `section` to `value`, adding the section (at the end of the
// file) and the key (after the section's last entry) when missing, and
// creating the file when needed. Returns false, leaving the file as it was,
// when it cannot be written.
bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& file);

}  // namespace platform
