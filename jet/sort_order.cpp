#include "jet/sort_order.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "jet/text.h"

namespace jet {

namespace sort_tables {
extern const unsigned char kGeneral97Program[];
extern const size_t kGeneral97ProgramSize;
extern const unsigned char kGeneralLegacyProgram[];
extern const size_t kGeneralLegacyProgramSize;
extern const unsigned char kGeneralProgram[];
extern const size_t kGeneralProgramSize;
}  // namespace sort_tables

namespace {

constexpr uint16_t kCollationGeneral = 1033;
constexpr uint8_t kSortVersionLegacy = 0;
constexpr uint8_t kSortVersionGeneral = 1;

// Text keys cover at most this many UTF-16 units of a value (a Text column's maximum).
constexpr size_t kMaxKeyChars = 255;

constexpr uint8_t kEndText = 0x01;
constexpr uint8_t kEndExtraText = 0x00;
constexpr uint8_t kExtraPlaceholder = 0x02;
constexpr uint16_t kUnprintableStart = 7;
constexpr uint16_t kUnprintableStep = 4;
constexpr uint16_t kUnprintableFlag = 0x8000;
constexpr uint8_t kUnprintableMidfix = 0x06;
constexpr uint8_t kCrazyStart = 0x80;
constexpr uint8_t kCrazyCodeTrailing = 0x03;  // trailing codes of this value are dropped
constexpr std::array<uint8_t, 5> kCrazySuffix = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr uint8_t kCrazyUnprintableSuffix = 0xFF;
constexpr uint8_t kSurrogateExtra = 0x3F;
constexpr uint8_t kNibbleBound = 0x00;
constexpr uint8_t kNibblePlaceholder = 0x02;

enum class CharClass : uint8_t {
  Simple,
  International,
  Unprintable,
  UnprintableExt,
  InternationalExt,
  Significant,
  Ignored
};

// One character's entry: its bytes live in the table's pool at `offset`:
// inline bytes, then extra bytes (International, InternationalExt), or the
// unprintable bytes (Unprintable), or the one modifier byte (UnprintableExt).
struct CharCode {
  CharClass cls = CharClass::Ignored;
  uint8_t inlineLen = 0;
  uint8_t extraLen = 0;
  uint8_t crazy = 0;
  uint32_t offset = 0;
};

// The ASCII characters whose key is their inline bytes alone (Simple, at
// most kAsciiInline bytes), laid out for text that holds nothing else.
constexpr size_t kAsciiInline = 3;
struct AsciiCode {
  uint8_t len = 0;  // 0: not such a character
  uint8_t bytes[kAsciiInline] = {};
};

struct CodeTable {
  std::vector<CharCode> codes;  // indexed by UTF-16 unit
  std::vector<uint8_t> pool;
  std::array<AsciiCode, 0x80> ascii{};

  std::span<const uint8_t> inlineBytes(const CharCode& c) const {
    return {pool.data() + c.offset, c.inlineLen};
  }
  std::span<const uint8_t> extraBytes(const CharCode& c) const {
    return {pool.data() + c.offset + c.inlineLen, c.extraLen};
  }
};

// Expands a program written by jet/gen/sort_order_gen.py (its header documents
// the operations).
std::unique_ptr<CodeTable> expand(const unsigned char* program, size_t size) {
  auto table = std::make_unique<CodeTable>();
  table->codes.reserve(0x10000);
  table->pool.reserve(0x10000 * 3);
  size_t pc = 0;
  auto next = [&]() -> uint8_t {
    if (pc >= size) throw std::logic_error("sort order table truncated");
    return program[pc++];
  };
  auto copy = [&](uint8_t len) {
    for (uint8_t i = 0; i < len; ++i) table->pool.push_back(next());
  };
  std::vector<uint8_t> prevInline;
  while (pc < size) {
    const uint8_t op = next();
    if (op == 0x00) {
      const int count = next() + 1;
      for (int i = 0; i < count; ++i) table->codes.push_back(CharCode{});
      continue;
    }
    if (op == 0x01) {
      const int count = next() + 1;
      for (int i = 0; i < count; ++i) {
        for (size_t k = prevInline.size(); k-- > 0;)
          if (++prevInline[k] != 0) break;
        CharCode c;
        c.cls = CharClass::Simple;
        c.inlineLen = static_cast<uint8_t>(prevInline.size());
        c.offset = static_cast<uint32_t>(table->pool.size());
        table->pool.insert(table->pool.end(), prevInline.begin(), prevInline.end());
        table->codes.push_back(c);
      }
      continue;
    }
    CharCode c;
    c.offset = static_cast<uint32_t>(table->pool.size());
    switch (op & 0x0F) {
      case 0:
      case 5:
        c.cls = (op & 0x0F) == 0 ? CharClass::Simple : CharClass::Significant;
        c.inlineLen = next();
        copy(c.inlineLen);
        break;
      case 1:
        c.cls = CharClass::International;
        c.inlineLen = next();
        copy(c.inlineLen);
        c.extraLen = next();
        copy(c.extraLen);
        break;
      case 2:
        c.cls = CharClass::Unprintable;
        c.extraLen = next();
        copy(c.extraLen);
        break;
      case 3:
        c.cls = CharClass::UnprintableExt;
        c.extraLen = 1;
        copy(1);
        break;
      case 4:
        c.cls = CharClass::InternationalExt;
        c.inlineLen = next();
        copy(c.inlineLen);
        c.extraLen = next();
        copy(c.extraLen);
        c.crazy = next();
        break;
      default:
        throw std::logic_error("bad sort order table operation");
    }
    if (c.inlineLen > 0)
      prevInline.assign(table->pool.begin() + c.offset,
                        table->pool.begin() + c.offset + c.inlineLen);
    table->codes.push_back(c);
  }
  if (table->codes.size() != 0x10000) throw std::logic_error("sort order table has wrong size");
  for (size_t c = 0; c < table->ascii.size(); ++c) {
    const CharCode& code = table->codes[c];
    if (code.cls != CharClass::Simple || code.inlineLen == 0 || code.inlineLen > kAsciiInline)
      continue;
    table->ascii[c].len = code.inlineLen;
    std::copy_n(table->pool.begin() + code.offset, code.inlineLen, table->ascii[c].bytes);
  }
  return table;
}

const CodeTable& tableFor(SortOrder order) {
  using namespace sort_tables;
  switch (order) {
    case SortOrder::General97: {
      static const auto t = expand(kGeneral97Program, kGeneral97ProgramSize);
      return *t;
    }
    case SortOrder::General: {
      static const auto t = expand(kGeneralProgram, kGeneralProgramSize);
      return *t;
    }
    default: {
      static const auto t = expand(kGeneralLegacyProgram, kGeneralLegacyProgramSize);
      return *t;
    }
  }
}

// The UTF-16 units of `utf8` into `units`, whose storage is used again;
// plain ASCII is widened byte by byte.
void toUnits(std::string_view utf8, std::u16string& units) {
  units.resize(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0x80) {
      units = utf8ToUtf16(utf8);
      return;
    }
    units[i] = b;
  }
}

// The units a key covers: the first 255, without trailing spaces.
std::u16string_view keyChars(const std::u16string& units) {
  std::u16string_view s(units);
  if (s.size() > kMaxKeyChars) s = s.substr(0, kMaxKeyChars);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Inline key of a surrogate unit: both halves sort after the BMP by a
// computed two-byte code (the published tables leave the block out).
std::array<uint8_t, 2> surrogateInline(char16_t c) {
  unsigned code = c;
  if (isHighSurrogate(c)) {
    code -= 10238;
  } else {
    const unsigned pos = c - 0xDC00;
    code -= pos < 8 ? 9992 : pos < 262 ? 9990 : pos < 516 ? 9988 : pos < 770 ? 9986 : 9984;
  }
  return {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
}

// General Legacy and General: inline codes, then the side streams.
void appendGeneral(std::u16string_view s, const CodeTable& table, std::vector<uint8_t>& out) {
  // Most text is simple characters alone (plain letters, digits, spaces):
  // its key is their inline bytes and the end mark, with no side stream.
  const size_t start = out.size();
  bool simple = true;
  for (char16_t c : s) {
    const CharCode& code = table.codes[c];
    if (code.cls != CharClass::Simple || isHighSurrogate(c) || isLowSurrogate(c)) {
      simple = false;
      break;
    }
    const uint8_t* bytes = table.pool.data() + code.offset;
    for (size_t k = 0; k < code.inlineLen; ++k) out.push_back(bytes[k]);
  }
  if (simple) {
    out.push_back(kEndText);
    return;
  }
  out.resize(start);
  std::vector<uint8_t> extra;
  size_t extraChars = 0;         // character positions the extra stream covers
  size_t unprintablePrefix = 0;  // modifier bytes that opened the extra stream
  bool haveExtra = false;
  std::vector<uint8_t> unprintable;
  std::vector<uint8_t> crazy;
  size_t charPos = 0;  // counts characters that wrote inline bytes

  auto addExtra = [&](size_t pos, std::span<const uint8_t> bytes, uint8_t modifier) {
    haveExtra = true;
    if (extraChars < pos) {
      extra.insert(extra.end(), pos - extraChars, kExtraPlaceholder);
      extraChars = pos;
    }
    if (!bytes.empty()) {
      extra.insert(extra.end(), bytes.begin(), bytes.end());
      ++extraChars;
    } else if (!extra.empty()) {
      extra.back() = static_cast<uint8_t>(extra.back() + modifier);
    } else {
      extra.push_back(modifier);
      unprintablePrefix = 1;
    }
  };

  for (char16_t c : s) {
    const size_t pos = charPos;
    if (isHighSurrogate(c) || isLowSurrogate(c)) {
      const auto bytes = surrogateInline(c);
      out.insert(out.end(), bytes.begin(), bytes.end());
      ++charPos;
      const uint8_t x = kSurrogateExtra;
      addExtra(pos, std::span<const uint8_t>(&x, 1), 0);
      continue;
    }
    const CharCode& code = table.codes[c];
    if (code.cls == CharClass::Ignored) continue;
    if (code.inlineLen > 0) {
      const auto bytes = table.inlineBytes(code);
      out.insert(out.end(), bytes.begin(), bytes.end());
      ++charPos;
    }
    if (code.cls == CharClass::Simple || code.cls == CharClass::Significant) continue;
    if (code.cls == CharClass::International || code.cls == CharClass::InternationalExt) {
      if (code.extraLen > 0) addExtra(pos, table.extraBytes(code), 0);
    } else if (code.cls == CharClass::UnprintableExt) {
      addExtra(pos, {}, table.extraBytes(code)[0]);
    } else if (code.cls == CharClass::Unprintable) {
      // The record's position counts the extra stream's bytes, as if the
      // placeholders up to this character had been written.
      size_t upos = pos;
      if (haveExtra) upos = extra.size() + (pos - extraChars) - unprintablePrefix;
      const auto v =
          static_cast<uint16_t>((kUnprintableStart + kUnprintableStep * upos) | kUnprintableFlag);
      unprintable.push_back(static_cast<uint8_t>(v >> 8));
      unprintable.push_back(static_cast<uint8_t>(v & 0xFF));
      unprintable.push_back(kUnprintableMidfix);
      const auto bytes = table.extraBytes(code);
      unprintable.insert(unprintable.end(), bytes.begin(), bytes.end());
    }
    if (code.crazy != 0) crazy.push_back(code.crazy);
  }

  out.push_back(kEndText);
  while (!extra.empty() && extra.back() <= kExtraPlaceholder) extra.pop_back();
  const bool haveUnprintable = !unprintable.empty();
  const bool haveCrazy = !crazy.empty();
  if (extra.empty() && !haveUnprintable && !haveCrazy) return;
  out.insert(out.end(), extra.begin(), extra.end());
  if (!haveUnprintable && !haveCrazy) return;
  out.push_back(kEndText);
  out.push_back(kEndText);
  if (haveCrazy) {
    while (!crazy.empty() && crazy.back() == kCrazyCodeTrailing) crazy.pop_back();
    // Three two-bit codes per byte under a common 0x80 prefix, first code highest.
    uint8_t cur = kCrazyStart;
    int n = 0;
    for (uint8_t code : crazy) {
      cur = static_cast<uint8_t>(cur | (code << ((2 - n) * 2)));
      if (++n == 3) {
        out.push_back(cur);
        cur = kCrazyStart;
        n = 0;
      }
    }
    if (n > 0) out.push_back(cur);
    out.insert(out.end(), kCrazySuffix.begin(), kCrazySuffix.end());
    if (haveUnprintable) out.push_back(kCrazyUnprintableSuffix);
  }
  if (haveUnprintable) {
    out.push_back(kEndText);
    out.insert(out.end(), unprintable.begin(), unprintable.end());
  }
}

// General 97: one-byte inline codes, then a nibble stream of the extra codes.
void appendGeneral97(std::u16string_view s, const CodeTable& table, std::vector<uint8_t>& out) {
  std::vector<uint8_t> nibbles;
  size_t significant = 0;
  for (char16_t c : s) {
    const CharCode& code = table.codes[c];
    if (code.cls == CharClass::Ignored) continue;
    const auto bytes = table.inlineBytes(code);
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (code.cls == CharClass::Simple) continue;
    if (code.cls == CharClass::Significant) {
      ++significant;
      continue;
    }
    if (code.extraLen == 0) continue;
    if (nibbles.empty()) nibbles.push_back(kNibbleBound);
    nibbles.insert(nibbles.end(), significant, kNibblePlaceholder);
    significant = 0;
    nibbles.push_back(table.extraBytes(code)[0] & 0x0F);
  }
  if (nibbles.empty()) {
    out.push_back(kEndExtraText);
    return;
  }
  nibbles.push_back(kNibbleBound);
  for (size_t i = 0; i < nibbles.size(); i += 2) {
    const uint8_t lo = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
    out.push_back(static_cast<uint8_t>((nibbles[i] << 4) | lo));
  }
}

}  // namespace

SortOrder sortOrderFor(FormatKind kind, uint16_t collationId, uint8_t collationVersion) {
  if (collationId != kCollationGeneral)
    return kind == FormatKind::Jet3 ? SortOrder::Other97 : SortOrder::Other;
  if (kind == FormatKind::Jet3) return SortOrder::General97;
  if (collationVersion == kSortVersionLegacy) return SortOrder::GeneralLegacy;
  if (collationVersion == kSortVersionGeneral) return SortOrder::General;
  return SortOrder::Other;
}

// Most text keyed is plain ASCII of simple characters (letters, digits,
// spaces): its key is their inline bytes and `end`, as appendGeneral and
// appendGeneral97 write it, read here straight from the UTF-8 bytes. False,
// with `out` unchanged, for any other text.
bool appendSimpleAscii(std::string_view utf8, const CodeTable& table, uint8_t end,
                       std::vector<uint8_t>& out) {
  for (const char ch : utf8)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  // One unit per byte: the key covers the first kMaxKeyChars, without trailing spaces.
  size_t n = std::min(utf8.size(), kMaxKeyChars);
  while (n > 0 && utf8[n - 1] == ' ') --n;
  const size_t start = out.size();
  out.resize(start + n * kAsciiInline + 1);
  uint8_t* at = out.data() + start;
  for (size_t i = 0; i < n; ++i) {
    const AsciiCode& code = table.ascii[static_cast<unsigned char>(utf8[i])];
    if (code.len == 0) {
      out.resize(start);
      return false;
    }
    std::memcpy(at, code.bytes, kAsciiInline);  // the bytes past len are overwritten or cut
    at += code.len;
  }
  *at++ = end;
  out.resize(static_cast<size_t>(at - out.data()));
  return true;
}

bool appendTextKey(std::string_view utf8, SortOrder order, std::vector<uint8_t>& out) {
  switch (order) {
    case SortOrder::General97:
    case SortOrder::Other97:
      if (appendSimpleAscii(utf8, tableFor(SortOrder::General97), kEndExtraText, out)) return true;
      break;
    case SortOrder::General:
    case SortOrder::GeneralLegacy:
    case SortOrder::Other: {
      const CodeTable& table = tableFor(order == SortOrder::General ? order : SortOrder::GeneralLegacy);
      if (appendSimpleAscii(utf8, table, kEndText, out)) {
        out.push_back(kEndExtraText);
        return true;
      }
      break;
    }
  }
  return appendTextKeyByUnits(utf8, order, out);
}

bool appendTextKeyByUnits(std::string_view utf8, SortOrder order, std::vector<uint8_t>& out) {
  // Keys are made for every row of an index: the units' storage stays.
  thread_local std::u16string units;
  toUnits(utf8, units);
  const std::u16string_view s = keyChars(units);
  if (order == SortOrder::Other || order == SortOrder::Other97) {
    // Collations without published tables: only ASCII is known, where their
    // keys match General Legacy (General 97 in Jet 3 files).
    for (char16_t c : s)
      if (c >= 0x80) return false;
    if (order == SortOrder::Other97) {
      appendGeneral97(s, tableFor(SortOrder::General97), out);
    } else {
      appendGeneral(s, tableFor(SortOrder::GeneralLegacy), out);
      out.push_back(kEndExtraText);
    }
    return true;
  }
  if (order == SortOrder::General97) {
    appendGeneral97(s, tableFor(order), out);
    return true;
  }
  appendGeneral(s, tableFor(order), out);
  out.push_back(kEndExtraText);
  return true;
}

}  // namespace jet
