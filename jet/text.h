// How text is stored: UTF-16LE with the optional compression of Jet 4 and ACE,
// or 8-bit text in the database's code page for Jet 3.
#pragma once

#include <cstddef>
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

// Whether encodeText stores `utf8` uncompressed, decided without reading it:
// Jet 3, a column without compression, or a text too long to be compressed
// (each UTF-16 unit takes at most three bytes of UTF-8). StoredTextPieces then
// gives the same bytes.
bool storedUncompressed(std::string_view utf8, FormatKind kind, bool compress);

// The uncompressed stored form of a text (what encodeText gives when it does
// not compress), produced piece by piece so that a huge memo is never held
// whole in a second, encoded buffer. The text is cut into chunks of about
// `chunkBytes` bytes of UTF-8 at character boundaries; the constructor encodes
// each once to learn the stored length and where each chunk's bytes begin, so
// that a text the code page cannot hold throws (as encodeText does) before
// anything is stored. A piece encodes the chunks it overlaps again, keeping the
// last one: pieces may come in any order, and a memo's chain asks for them from
// the end back. `utf8` must outlive this.
class StoredTextPieces {
 public:
  StoredTextPieces(std::string_view utf8, FormatKind kind, int codePage, bool knownAscii = false,
                   size_t chunkBytes = 16384);
  // The stored length in bytes.
  size_t size() const { return size_; }
  // Bytes [offset, offset + out.size()) of the stored form.
  void read(size_t offset, std::span<uint8_t> out);

 private:
  void encodeChunk(size_t k);

  std::string_view utf8_;
  FormatKind kind_;
  int codePage_;
  bool widenedAscii_ = false;  // Jet 4/ACE and plain ASCII: widened in place, no chunks
  bool plainBytes_ = false;    // Jet 3 in a single-byte code page and plain ASCII: the text
  size_t size_ = 0;
  // Per chunk: where it starts in the text and in the stored form; one more
  // entry marks both ends.
  std::vector<size_t> textStart_;
  std::vector<size_t> storedStart_;
  size_t cached_ = SIZE_MAX;  // the chunk whose stored bytes `chunk_` holds
  std::vector<uint8_t> chunk_;
};

// The inverse of encodeText for stored bytes (compressed or not).
std::string decodeText(std::span<const uint8_t> stored, FormatKind kind, int codePage);

// Length of `utf8` in the units a Text column's size counts (UTF-16 code units
// for Jet 4/ACE, bytes of the code page for Jet 3).
size_t textLength(std::string_view utf8, FormatKind kind, int codePage);

// UTF-8 to UTF-16 and back. Invalid UTF-8 and lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace jet
