// Code pages are converted by iconv only. The in-place 8-bit conversions use a
// 256-entry table per (from, to) pair that is itself built by iconv, one byte
// at a time, so the length of the text never changes; the UTF-8 conversions
// stream through iconv with one cached descriptor per thread and direction.
//
// Single-byte code pages convert to and from UTF-8 through a table of each
// byte's UTF-8 form, again built by iconv, byte by byte, and checked against
// iconv converting all bytes at once. Characters the table does not know, and
// anything that is not valid UTF-8, go through iconv as before.
#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr char kReplacement = '?';
constexpr size_t kByteValues = 256;
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// The name iconv uses for a Windows code-page number.
std::string iconvName(int codePage) {
  switch (codePage) {
    case 65001:
      return "UTF-8";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 10000:
      return "MACINTOSH";
    case 54936:
      return "GB18030";
    default:
      break;
  }
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  if (codePage == 28603) return "ISO-8859-13";
  if (codePage == 28605) return "ISO-8859-15";
  return "CP" + std::to_string(codePage);
}

std::string unsupportedMessage(int codePage) {
  return "code page " + std::to_string(codePage) + " is not supported by this system's iconv";
}

// One iconv descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Descriptor() {
    if (valid()) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool valid() const { return cd_ != kNoDescriptor; }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Descriptors are not safe to share between threads, so each thread keeps
// its own, keyed by code page and direction (true: to UTF-8).
Descriptor& threadDescriptor(int codePage, bool toUtf8Direction) {
  thread_local std::map<std::pair<int, bool>, Descriptor> cache;
  auto key = std::make_pair(codePage, toUtf8Direction);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (codePage <= 0) throw CodePageError(unsupportedMessage(codePage));
    std::string name = iconvName(codePage);
    it = cache
             .emplace(std::piecewise_construct, std::forward_as_tuple(key),
                      std::forward_as_tuple(toUtf8Direction ? "UTF-8" : name,
                                            toUtf8Direction ? name : "UTF-8"))
             .first;
  }
  if (!it->second.valid()) throw CodePageError(unsupportedMessage(codePage));
  // A previous call may have stopped in the middle of a shift sequence.
  iconv(it->second.get(), nullptr, nullptr, nullptr, nullptr);
  return it->second;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for a byte that
// cannot start one, so that skipping always makes progress.
size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// Streams `input` through `cd`. An input sequence iconv cannot convert is
// replaced by one '?' and skipped: one byte on the code-page side, one
// character on the UTF-8 side.
std::string convertStream(iconv_t cd, std::string_view input, bool inputIsUtf8) {
  std::string out;
  out.resize(input.size() * 4 + 16);
  char* in = const_cast<char*>(input.data());  // iconv's signature is not const-correct
  size_t inLeft = input.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    // EILSEQ (not convertible) or EINVAL (cut short at the end of the input).
    size_t skip = inputIsUtf8 ? utf8SequenceLength(static_cast<unsigned char>(*in)) : 1;
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    if (used == out.size()) out.resize(out.size() * 2 + 16);
    out[used++] = kReplacement;
  }
  // Flush any shift state the target encoding keeps.
  for (;;) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2 + 16);
  }
  out.resize(used);
  return out;
}

using ByteTable = ByteConversion;
static_assert(std::tuple_size_v<ByteTable> == kByteValues);

ByteTable buildTable(int fromCodePage, int toCodePage) {
  ByteTable table{};
  for (size_t b = 0; b < kByteValues; ++b) {
    char byte = static_cast<char>(b);
    Descriptor& decode = threadDescriptor(fromCodePage, true);
    std::string unicode = convertStream(decode.get(), std::string_view(&byte, 1), false);
    std::string mapped;
    if (unicode != std::string(1, kReplacement) || byte == kReplacement) {
      Descriptor& encode = threadDescriptor(toCodePage, false);
      mapped = convertStream(encode.get(), unicode, true);
    }
    table[b] = mapped.size() == 1 ? static_cast<unsigned char>(mapped[0])
                                  : static_cast<unsigned char>(kReplacement);
  }
  return table;
}

// Tables are built once per pair and kept for the life of the process; the
// map's nodes never move, so a reference stays valid after the lock is left.
// The last pair used is remembered per thread, so the lock is taken only when
// the pair changes.
const ByteTable& tableFor(int fromCodePage, int toCodePage) {
  thread_local std::pair<int, int> lastPair{0, 0};
  thread_local const ByteTable* last = nullptr;
  if (last && lastPair == std::make_pair(fromCodePage, toCodePage)) return *last;
  static std::mutex mutex;
  static std::map<std::pair<int, int>, ByteTable> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(fromCodePage, toCodePage);
  auto it = tables.find(key);
  if (it == tables.end()) it = tables.emplace(key, buildTable(fromCodePage, toCodePage)).first;
  lastPair = key;
  last = &it->second;
  return it->second;
}

// Code pages whose every character is one byte and that iconv converts
// without state. 1255 and 1258 are left out: iconv composes their base letters
// with the combining marks that follow, so a byte's form depends on the next.
bool isStatelessSingleByte(int codePage) {
  switch (codePage) {
    case 437:
    case 720:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
    case 874:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1256:
    case 1257:
    case 10000:
    case 20866:
    case 21866:
    case 28603:
    case 28605:
      return true;
    default:
      return codePage >= 28591 && codePage <= 28599;
  }
}

// The UTF-8 form of each byte of a single-byte code page ('?' for bytes
// without a character), and the way back for the characters of the upper half.
struct Utf8Table {
  std::array<std::array<char, 4>, kByteValues> forms{};
  std::array<uint8_t, kByteValues> lengths{};
  // (code point, byte) for bytes 0x80-0xFF that have a character, by code point.
  std::vector<std::pair<uint32_t, unsigned char>> upper;
  bool asciiIsItself = true;  // bytes 0x00-0x7F are the same characters
};

uint32_t decodeUtf8(std::string_view form) {
  const auto lead = static_cast<unsigned char>(form[0]);
  if (form.size() == 1) return lead;
  uint32_t cp = lead & (form.size() == 2 ? 0x1F : form.size() == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < form.size(); ++k)
    cp = cp << 6 | (static_cast<unsigned char>(form[k]) & 0x3F);
  return cp;
}

// Nothing when the code page is not a stateless single-byte one, or when the
// bytes converted one by one differ from iconv's conversion of the whole run.
std::unique_ptr<Utf8Table> buildUtf8Table(int codePage) {
  if (!isStatelessSingleByte(codePage)) return nullptr;
  auto table = std::make_unique<Utf8Table>();
  Descriptor& decode = threadDescriptor(codePage, true);
  std::string all;
  std::string joined;
  for (size_t b = 0; b < kByteValues; ++b) {
    const char byte = static_cast<char>(b);
    const std::string form = convertStream(decode.get(), std::string_view(&byte, 1), false);
    if (form.empty() || form.size() > 4) return nullptr;
    std::copy(form.begin(), form.end(), table->forms[b].begin());
    table->lengths[b] = static_cast<uint8_t>(form.size());
    all += byte;
    joined += form;
    if (b < 0x80) {
      if (form.size() != 1 || form[0] != byte) table->asciiIsItself = false;
    } else if (form != std::string(1, kReplacement)) {
      table->upper.emplace_back(decodeUtf8(form), static_cast<unsigned char>(b));
    }
  }
  std::string reversed(all.rbegin(), all.rend());
  std::string joinedReversed;
  for (const char byte : reversed) {
    const auto b = static_cast<unsigned char>(byte);
    joinedReversed.append(table->forms[b].data(), table->lengths[b]);
  }
  if (convertStream(decode.get(), all, false) != joined ||
      convertStream(decode.get(), reversed, false) != joinedReversed)
    return nullptr;
  // The way back: only characters that iconv turns into the byte they came
  // from, and that no other byte stands for, are taken from the table.
  Descriptor& encode = threadDescriptor(codePage, false);
  if (table->asciiIsItself &&
      convertStream(encode.get(), all.substr(0, 0x80), true) != all.substr(0, 0x80))
    table->asciiIsItself = false;
  std::erase_if(table->upper, [&](const std::pair<uint32_t, unsigned char>& entry) {
    const auto& form = table->forms[entry.second];
    const std::string back = convertStream(
        encode.get(), std::string_view(form.data(), table->lengths[entry.second]), true);
    return back.size() != 1 || static_cast<unsigned char>(back[0]) != entry.second;
  });
  std::sort(table->upper.begin(), table->upper.end());
  for (size_t k = 1; k < table->upper.size(); ++k) {
    if (table->upper[k].first == table->upper[k - 1].first) {
      const uint32_t twice = table->upper[k].first;
      std::erase_if(table->upper, [twice](const auto& entry) { return entry.first == twice; });
      k = 0;
    }
  }
  return table;
}

// The table of a code page, built once and kept for the life of the process;
// nullptr when the code page has none. The last one used is remembered per
// thread, so the lock is taken only when the code page changes.
const Utf8Table* utf8TableFor(int codePage) {
  thread_local int lastCodePage = 0;
  thread_local const Utf8Table* last = nullptr;
  if (codePage == lastCodePage) return last;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<Utf8Table>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(codePage);
  if (it == tables.end()) it = tables.emplace(codePage, buildUtf8Table(codePage)).first;
  lastCodePage = codePage;
  last = it->second.get();
  return last;
}

// Length of the ASCII run at the start of `text`, eight bytes at a time.
size_t asciiPrefix(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const char* p = text.data();
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

void tableToUtf8(const Utf8Table& table, std::string_view text, std::string& out) {
  if (table.asciiIsItself && asciiPrefix(text) == text.size()) {
    out.assign(text);
    return;
  }
  out.clear();
  out.reserve(text.size() + text.size() / 2);
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII goes over as it is.
    size_t run = i;
    if (table.asciiIsItself) run += asciiPrefix(text.substr(i));
    out.append(text.data() + i, run - i);
    i = run;
    if (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i++]);
      out.append(table.forms[b].data(), table.lengths[b]);
    }
  }
}

// Converts what the table knows; the rest, from the first character it does
// not know or the first byte that is not valid UTF-8, goes through iconv.
void tableFromUtf8(const Utf8Table& table, std::string_view utf8, int codePage, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    size_t run = i;
    if (table.asciiIsItself) run += asciiPrefix(utf8.substr(i));
    out.append(utf8.data() + i, run - i);
    i = run;
    if (i == utf8.size()) break;
    const size_t length = utf8SequenceLength(static_cast<unsigned char>(utf8[i]));
    bool known = length > 1 && i + length <= utf8.size();
    for (size_t k = 1; known && k < length; ++k)
      known = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (known) {
      const uint32_t cp = decodeUtf8(utf8.substr(i, length));
      const auto found = std::lower_bound(table.upper.begin(), table.upper.end(),
                                          std::make_pair(cp, static_cast<unsigned char>(0)));
      known = found != table.upper.end() && found->first == cp &&
              std::string_view(table.forms[found->second].data(), table.lengths[found->second]) ==
                  utf8.substr(i, length);
      if (known) {
        out += static_cast<char>(found->second);
        i += length;
        continue;
      }
    }
    Descriptor& cd = threadDescriptor(codePage, false);
    out += convertStream(cd.get(), utf8.substr(i), true);
    return;
  }
}

// A code-page number from an override variable; 0 when the variable is unset
// or empty.
int overrideFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || number <= 0 || number > 65535)
    throw CodePageError(std::string(variable) + "=\"" + value + "\" is not a code-page number");
  return static_cast<int>(number);
}

// The locale name that decides the character set, with POSIX precedence.
std::string_view userLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

CodePagePair userPair() {
  return codePagesForLocale(userLocaleName());
}

bool languageIn(std::string_view language, std::initializer_list<std::string_view> list) {
  for (std::string_view entry : list)
    if (language == entry) return true;
  return false;
}

}  // namespace

CodePagePair codePagesForLocale(std::string_view localeName) {
  // "ll_TT.charset@modifier": the language decides, the territory only for Chinese.
  std::string_view language = localeName.substr(0, localeName.find_first_of("_.@"));
  std::string_view territory;
  if (size_t underscore = localeName.find('_');
      underscore != std::string_view::npos && underscore == language.size()) {
    territory = localeName.substr(underscore + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
  }
  if (language.empty() || language == "C" || language == "POSIX" || language == "en")
    return {1252, 437};
  if (languageIn(language, {"ru", "uk", "be", "bg", "sr"})) return {1251, 866};
  if (languageIn(language, {"pl", "cs", "sk", "hu", "sl", "hr", "ro"})) return {1250, 852};
  if (language == "el") return {1253, 737};
  if (language == "tr") return {1254, 857};
  if (language == "he") return {1255, 862};
  if (language == "ar") return {1256, 720};
  if (languageIn(language, {"lt", "lv", "et"})) return {1257, 775};
  if (language == "th") return {874, 874};
  if (language == "ja") return {932, 932};
  if (language == "ko") return {949, 949};
  if (language == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return {950, 950};
    return {936, 936};
  }
  return {1252, 850};
}

namespace {
// The pair a ScopedCodePages sets; 0 when none is alive.
std::atomic<int> scopedAnsi{0};
std::atomic<int> scopedOem{0};
}  // namespace

ScopedCodePages::ScopedCodePages(int ansi, int oem)
    : previousAnsi_(scopedAnsi.exchange(ansi)), previousOem_(scopedOem.exchange(oem)) {}

ScopedCodePages::~ScopedCodePages() {
  scopedAnsi = previousAnsi_;
  scopedOem = previousOem_;
}

bool codePagesOverridden() {
  const char* ansi = std::getenv("VARNHOLT_ANSI_CP");
  const char* oem = std::getenv("VARNHOLT_OEM_CP");
  return (ansi && *ansi) || (oem && *oem);
}

int localeAnsiCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_ANSI_CP");
  return cp != 0 ? cp : userPair().ansi;
}

int localeOemCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_OEM_CP");
  return cp != 0 ? cp : userPair().oem;
}

int ansiCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_ANSI_CP");
  if (cp == 0) cp = scopedAnsi.load();
  return cp != 0 ? cp : userPair().ansi;
}

int oemCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_OEM_CP");
  if (cp == 0) cp = scopedOem.load();
  return cp != 0 ? cp : userPair().oem;
}

bool isCodePageSupported(int codePage) {
  if (codePage <= 0) return false;
  Descriptor probe("UTF-8", iconvName(codePage));
  return probe.valid();
}

void convertInPlace(char* text, size_t length, int fromCodePage, int toCodePage) {
  if (fromCodePage == toCodePage) return;
  const ByteTable& table = tableFor(fromCodePage, toCodePage);
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}

const ByteConversion& conversionTable(int fromCodePage, int toCodePage) {
  return tableFor(fromCodePage, toCodePage);
}

void oemToAnsi(char* text, size_t length) {
  convertInPlace(text, length, oemCodePage(), ansiCodePage());
}

void ansiToOem(char* text, size_t length) {
  convertInPlace(text, length, ansiCodePage(), oemCodePage());
}

bool isAscii(std::string_view text) {
  // Statements are checked whole before they go to the engine: four words are
  // tested at once, so that the loop costs one branch per 32 bytes.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  constexpr size_t kBlock = 4 * sizeof(uint64_t);
  const char* p = text.data();
  size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & kHighBits) return false;
  }
  return asciiPrefix(text.substr(i)) == text.size() - i;
}

bool asciiIsUtf8(int codePage) {
  if (codePage == 65001) return true;
  const Utf8Table* table = utf8TableFor(codePage);
  return table != nullptr && table->asciiIsItself;
}

void toUtf8(std::string_view text, int codePage, std::string& out) {
  if (const Utf8Table* table = utf8TableFor(codePage)) {
    tableToUtf8(*table, text, out);
    return;
  }
  // UTF-8 input still goes through iconv: a broken sequence must not reach a
  // UTF-8 consumer.
  Descriptor& cd = threadDescriptor(codePage, true);
  out = convertStream(cd.get(), text, codePage == 65001);
}

void fromUtf8(std::string_view utf8, int codePage, std::string& out) {
  if (const Utf8Table* table = utf8TableFor(codePage)) {
    tableFromUtf8(*table, utf8, codePage, out);
    return;
  }
  Descriptor& cd = threadDescriptor(codePage, false);
  out = convertStream(cd.get(), utf8, true);
}

std::string toUtf8(std::string_view text, int codePage) {
  std::string out;
  toUtf8(text, codePage, out);
  return out;
}

std::string fromUtf8(std::string_view utf8, int codePage) {
  std::string out;
  fromUtf8(utf8, codePage, out);
  return out;
}

namespace {

bool isUtf8Name(std::string_view name) {
  std::string folded;
  for (char c : name)
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return folded == "utf8";
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : utf8SequenceLength(lead);
    if (lead >= 0x80 && (length == 1 || lead < 0xC2)) return false;
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string localeCharset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return {};
  std::string name = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  if (isUtf8Name(name) || name == "ANSI_X3.4-1968" || name == "ASCII") return {};
  return name;
}

std::string localeTextToCodePage(std::string_view text, int codePage) {
  if (isAscii(text)) return std::string(text);
  const std::string charset = localeCharset();
  if (charset.empty()) {
    if (!isValidUtf8(text)) return std::string(text);
    return fromUtf8(text, codePage);
  }
  Descriptor cd("UTF-8", charset);
  if (!cd.valid()) return std::string(text);
  return fromUtf8(convertStream(cd.get(), text, false), codePage);
}

}  // namespace platform
