// How text is stored: UTF-16LE with the optional compression of Jet 4 and ACE,
// or 8-bit text in the database's code page for Jet 3.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace jet {

// Bytes stored for `utf8` in a Text or Memo column (or a catalog name).
// Jet 4/ACE: UTF-16LE; with `compress`, the compressed form whenever it is
// shorter, as the engine does for columns that allow compression.
// Jet 3: the text converted to `codePage`; a character the code page lacks
// throws EngineError (data type mismatch).
std::vector<uint8_t> encodeText(std::string_view utf8, FormatKind kind, int codePage,
                                bool compress);
// The same into `out` (replaced), whose storage is reused. `knownAscii`: the
// caller has seen that every byte is ASCII, so the text is not tested again.
void encodeText(std::string_view utf8, FormatKind kind, int codePage, bool compress,
                std::vector<uint8_t>& out, bool knownAscii = false);

// Whether encodeText stores `utf8` as its bytes widened to UTF-16LE (Jet 4 and
// later, plain ASCII, too long to compress): such a value can be stored piece
// by piece with widenedAsciiPiece, never whole in a second buffer.
bool storedAsWidenedAscii(std::string_view utf8, FormatKind kind, bool compress,
                          bool knownAscii = false);
// Bytes [offset, offset + out.size()) of that stored form.
void widenedAsciiPiece(std::string_view ascii, size_t offset, std::span<uint8_t> out);

// The inverse of encodeText for stored bytes (compressed or not).
std::string decodeText(std::span<const uint8_t> stored, FormatKind kind, int codePage);

// Length of `utf8` in the units a Text column's size counts (UTF-16 code units
// for Jet 4/ACE, bytes of the code page for Jet 3).
size_t textLength(std::string_view utf8, FormatKind kind, int codePage);

// UTF-8 to UTF-16 and back. Invalid UTF-8 and lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace jet
