// Code pages are converted by iconv only. The in-place 8-bit conversions use a
// 256-entry table per (from, to) pair that is itself built by iconv, one byte
// at a time, so the length of the text never changes; the UTF-8 conversions
// stream through iconv with one cached descriptor per thread and direction.
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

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

using ByteTable = std::array<unsigned char, kByteValues>;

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
const ByteTable& tableFor(int fromCodePage, int toCodePage) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, ByteTable> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto key = std::make_pair(fromCodePage, toCodePage);
  auto it = tables.find(key);
  if (it == tables.end()) it = tables.emplace(key, buildTable(fromCodePage, toCodePage)).first;
  return it->second;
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

int ansiCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_ANSI_CP");
  return cp != 0 ? cp : userPair().ansi;
}

int oemCodePage() {
  int cp = overrideFromEnvironment("VARNHOLT_OEM_CP");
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

void oemToAnsi(char* text, size_t length) {
  convertInPlace(text, length, oemCodePage(), ansiCodePage());
}

void ansiToOem(char* text, size_t length) {
  convertInPlace(text, length, ansiCodePage(), oemCodePage());
}

std::string toUtf8(std::string_view text, int codePage) {
  // UTF-8 input still goes through iconv: a broken sequence must not reach a
  // UTF-8 consumer.
  Descriptor& cd = threadDescriptor(codePage, true);
  return convertStream(cd.get(), text, codePage == 65001);
}

std::string fromUtf8(std::string_view utf8, int codePage) {
  Descriptor& cd = threadDescriptor(codePage, false);
  return convertStream(cd.get(), utf8, true);
}

}  // namespace platform
