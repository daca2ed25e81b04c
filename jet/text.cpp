#include "jet/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "jet/error.h"
#include "platform/codepage.h"

namespace jet {

namespace {

// Marker that opens a value stored with Unicode compression.
constexpr uint8_t kCompressedMark0 = 0xFF;
constexpr uint8_t kCompressedMark1 = 0xFE;
// Longest value (in UTF-16 units) the engine stores compressed; longer memo
// values are written as plain UTF-16LE.
constexpr size_t kMaxCompressedChars = 1024;
constexpr char32_t kReplacement = 0xFFFD;

bool isJet3(FormatKind kind) {
  return kind == FormatKind::Jet3;
}

void appendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code pages with more than one byte per character; everything else Jet 3
// stores is a single-byte code page.
bool isMultiByte(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         codePage == 1361;
}

// A single-byte code page as a table. Bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D in 1252) stand for U+0080..U+009F, as the
// Windows conversion maps them, so that every stored byte survives a round trip.
struct ByteTable {
  std::array<char32_t, 256> toUnicode{};
  std::unordered_map<char32_t, uint8_t> fromUnicode;
};

const ByteTable& byteTable(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ByteTable>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[codePage];
  if (!slot) {
    auto t = std::make_unique<ByteTable>();
    for (int b = 0; b < 256; ++b) {
      char32_t cp = static_cast<char32_t>(b);
      if (b >= 0x80) {
        const std::u16string u =
            utf8ToUtf16(platform::toUtf8(std::string(1, static_cast<char>(b)), codePage));
        if (u.size() == 1 && u[0] != u'?') cp = u[0];
      }
      t->toUnicode[b] = cp;
      t->fromUnicode.emplace(cp, static_cast<uint8_t>(b));
    }
    slot = std::move(t);
  }
  return *slot;
}

// Calls `emit` with each UTF-16 unit of `utf8`; invalid sequences give U+FFFD.
template <typename Emit>
void forEachUtf16Unit(std::string_view utf8, Emit&& emit) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<uint8_t>(utf8[i]);
    char32_t cp = kReplacement;
    size_t need = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      need = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      need = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      need = 3;
    }
    size_t used = 1;
    if (need > 0) {
      bool ok = i + need < utf8.size();
      for (size_t k = 1; ok && k <= need; ++k) {
        const auto b = static_cast<uint8_t>(utf8[i + k]);
        if ((b & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (b & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not characters.
      static constexpr char32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
      if (ok && (cp < kMinForLength[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
        ok = false;
      if (ok)
        used = need + 1;
      else
        cp = kReplacement;
    }
    i += used;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(cp));
    }
  }
}

// True when every byte is ASCII and none is zero: such text is its own UTF-16
// units, its own Jet 3 bytes in every code page the engine writes, and
// compressible as it is.
bool isPlainAscii(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: a high bit set, or a zero byte, ends the plain run.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    if (_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero))) != 0) return false;
  }
#endif
  // Then eight: (x - 1) & ~x sets the high bit of a byte that was zero.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (((word | ((word - kOnes) & ~word)) & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == 0 || b >= 0x80) return false;
  }
  return true;
}

// ASCII bytes to UTF-16LE units: each byte becomes the low byte of a two-byte
// unit. `out` holds 2 * ascii.size() bytes.
void widenAscii(std::string_view ascii, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Interleaving with zero bytes widens sixteen, then eight, bytes at a time.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= ascii.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ascii.data() + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(bytes, zero));
  }
  if (i + 8 <= ascii.size()) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ascii.data() + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(bytes, zero));
    i += 8;
  }
#endif
  for (; i < ascii.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(ascii[i]);
    out[2 * i + 1] = 0;
  }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  forEachUtf16Unit(utf8, [&](char16_t u) { out.push_back(u); });
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone surrogate has no UTF-8 form
    }
    appendUtf8(cp, out);
  }
  return out;
}

bool storedUncompressed(std::string_view utf8, FormatKind kind, bool compress) {
  return isJet3(kind) || !compress || utf8.size() > 3 * kMaxCompressedChars;
}

namespace {

// Bytes [offset, offset + out.size()) of the UTF-16LE form of plain ASCII text.
void widenedAsciiPiece(std::string_view ascii, size_t offset, std::span<uint8_t> out) {
  size_t at = 0;
  if (offset % 2 == 1 && at < out.size()) out[at++] = 0;  // the high byte of a unit
  const size_t first = (offset + at) / 2;
  const size_t units = (out.size() - at) / 2;
  widenAscii(ascii.substr(first, units), out.data() + at);
  at += 2 * units;
  if (at < out.size()) out[at] = static_cast<uint8_t>(ascii[first + units]);  // a low byte
}

// The first position at or after `p` where forEachUtf16Unit starts a character.
// A byte that is not a continuation byte always starts one; so does a
// continuation byte with no lead byte among the three before it, since no
// sequence is longer than four bytes and a stray continuation byte is read alone.
size_t characterStart(std::string_view utf8, size_t p) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  const auto leadWithin = [&](size_t i) {
    for (size_t k = i > 3 ? i - 3 : 0; k < i; ++k)
      if ((byte(k) & 0xC0) == 0xC0) return true;
    return false;
  };
  while (p < utf8.size() && (byte(p) & 0xC0) == 0x80 && leadWithin(p)) ++p;
  return p;
}

}  // namespace

StoredTextPieces::StoredTextPieces(std::string_view utf8, FormatKind kind, int codePage,
                                   bool knownAscii, size_t chunkBytes)
    : utf8_(utf8), kind_(kind), codePage_(codePage) {
  const bool ascii = knownAscii || isPlainAscii(utf8);
  if (ascii && !isJet3(kind)) {
    widenedAscii_ = true;
    size_ = 2 * utf8.size();
    return;
  }
  if (ascii && !isMultiByte(codePage)) {
    plainBytes_ = true;
    size_ = utf8.size();
    return;
  }
  // Each chunk is encoded as encodeText encodes the whole: per character for
  // UTF-16 and single-byte code pages, and for the multi-byte code pages
  // (stateless) a conversion whose every character stands on its own.
  chunkBytes = std::max<size_t>(chunkBytes, 1);
  size_t at = 0;
  do {
    const size_t end = characterStart(utf8, std::min(utf8.size(), at + chunkBytes));
    textStart_.push_back(at);
    storedStart_.push_back(size_);
    encodeText(utf8.substr(at, end - at), kind, codePage, false, chunk_);
    cached_ = textStart_.size() - 1;
    size_ += chunk_.size();
    at = end;
  } while (at < utf8.size());
  textStart_.push_back(at);
  storedStart_.push_back(size_);
}

void StoredTextPieces::encodeChunk(size_t k) {
  if (cached_ == k) return;
  cached_ = SIZE_MAX;  // a conversion that throws leaves nothing half-cached
  encodeText(utf8_.substr(textStart_[k], textStart_[k + 1] - textStart_[k]), kind_, codePage_,
             false, chunk_);
  // The constructor encoded the same bytes; a different length would mean the
  // conversion is not a function of its input.
  if (chunk_.size() != storedStart_[k + 1] - storedStart_[k])
    throw EngineError(ErrorNumber::TypeMismatch);
  cached_ = k;
}

void StoredTextPieces::read(size_t offset, std::span<uint8_t> out) {
  if (offset > size_ || out.size() > size_ - offset)
    throw EngineError(ErrorNumber::InvalidArgument);
  if (widenedAscii_) {
    widenedAsciiPiece(utf8_, offset, out);
    return;
  }
  if (plainBytes_) {
    if (!out.empty()) std::memcpy(out.data(), utf8_.data() + offset, out.size());
    return;
  }
  size_t done = 0;
  while (done < out.size()) {
    const size_t at = offset + done;
    // The chunk holding stored byte `at`: the last one that starts at or before it.
    size_t k = cached_;
    if (k == SIZE_MAX || at < storedStart_[k] || at >= storedStart_[k + 1])
      k = static_cast<size_t>(std::upper_bound(storedStart_.begin(), storedStart_.end(), at) -
                              storedStart_.begin()) -
          1;
    encodeChunk(k);
    const size_t from = at - storedStart_[k];
    const size_t take = std::min(out.size() - done, chunk_.size() - from);
    std::memcpy(out.data() + done, chunk_.data() + from, take);
    done += take;
  }
}

std::vector<uint8_t> encodeText(std::string_view utf8, FormatKind kind, int codePage,
                                bool compress) {
  std::vector<uint8_t> out;
  encodeText(utf8, kind, codePage, compress, out);
  return out;
}

void encodeText(std::string_view utf8, FormatKind kind, int codePage, bool compress,
                std::vector<uint8_t>& out, bool knownAscii) {
  const bool ascii = knownAscii || isPlainAscii(utf8);
  // Plain ASCII for Jet 4/ACE is written over `out` as it stands (resizing
  // zero-fills only the part it adds); every other case starts it empty.
  if (!ascii || isJet3(kind)) out.clear();
  if (isJet3(kind) && ascii && !isMultiByte(codePage)) {
    out.assign(utf8.begin(), utf8.end());
    return;
  }
  if (isJet3(kind) && !isMultiByte(codePage)) {
    const ByteTable& table = byteTable(codePage);
    out.reserve(utf8.size());
    forEachUtf16Unit(utf8, [&](char16_t u) {
      const auto it = table.fromUnicode.find(u);
      if (it == table.fromUnicode.end()) throw EngineError(ErrorNumber::TypeMismatch);
      out.push_back(it->second);
    });
    return;
  }
  if (isJet3(kind)) {
    const std::string bytes = platform::fromUtf8(utf8, codePage);
    // The conversion turns a character the code page lacks into '?'; storing
    // that would change the text silently, so it is refused instead.
    if (platform::toUtf8(bytes, codePage) != utf8) throw EngineError(ErrorNumber::TypeMismatch);
    out.assign(bytes.begin(), bytes.end());
    return;
  }
  // Whole-value compression only: every unit must fit one byte and be non-zero
  // (a zero byte would switch modes), and the result must be shorter than the
  // plain form (2 + n < 2n, so at least three characters).
  if (ascii) {
    if (compress && utf8.size() > 2 && utf8.size() <= kMaxCompressedChars) {
      out.resize(utf8.size() + 2);
      out[0] = kCompressedMark0;
      out[1] = kCompressedMark1;
      std::memcpy(out.data() + 2, utf8.data(), utf8.size());
    } else {
      out.resize(utf8.size() * 2);
      widenAscii(utf8, out.data());
    }
    return;
  }
  const std::u16string units = utf8ToUtf16(utf8);
  bool compressible = compress && units.size() > 2 && units.size() <= kMaxCompressedChars;
  for (size_t i = 0; compressible && i < units.size(); ++i)
    compressible = units[i] >= 0x01 && units[i] <= 0xFF;
  if (compressible) {
    out.reserve(units.size() + 2);
    out.push_back(kCompressedMark0);
    out.push_back(kCompressedMark1);
    for (char16_t u : units) out.push_back(static_cast<uint8_t>(u));
    return;
  }
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

std::string decodeText(std::span<const uint8_t> stored, FormatKind kind, int codePage) {
  if (isJet3(kind) && !isMultiByte(codePage)) {
    const ByteTable& table = byteTable(codePage);
    std::string out;
    out.reserve(stored.size());
    for (uint8_t b : stored) appendUtf8(table.toUnicode[b], out);
    return out;
  }
  if (isJet3(kind)) {
    return platform::toUtf8(
        std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()), codePage);
  }
  std::u16string units;
  if (stored.size() >= 2 && stored[0] == kCompressedMark0 && stored[1] == kCompressedMark1) {
    // Compressed mode: one byte per character; a zero byte toggles to plain
    // two-byte units and back.
    bool compressed = true;
    size_t i = 2;
    while (i < stored.size()) {
      if (stored[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units.push_back(stored[i]);
        ++i;
      } else if (i + 1 < stored.size()) {
        units.push_back(static_cast<char16_t>(stored[i] | (stored[i + 1] << 8)));
        i += 2;
      } else {
        break;  // a dangling half unit carries no character
      }
    }
  } else {
    units.reserve(stored.size() / 2);
    for (size_t i = 0; i + 1 < stored.size(); i += 2)
      units.push_back(static_cast<char16_t>(stored[i] | (stored[i + 1] << 8)));
  }
  return utf16ToUtf8(units);
}

size_t textLength(std::string_view utf8, FormatKind kind, int codePage) {
  if (isPlainAscii(utf8)) return utf8.size();
  if (isJet3(kind) && isMultiByte(codePage)) return platform::fromUtf8(utf8, codePage).size();
  size_t units = 0;
  forEachUtf16Unit(utf8, [&](char16_t) { ++units; });
  return units;
}

}  // namespace jet
