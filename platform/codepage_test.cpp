/*
 * Checks the conversions in two ways: against texts whose bytes are written out by hand, and
 * against iconv called directly for each single byte and Basic Multilingual Plane character. The
 * code-page pair is read from the environment, so tests that depend on it first set the variables
 * through ScopedEnv, which puts the old values back at the end of the scope. The exhaustive test
 * builds its input with utf8Of, takes its expected output from iconvOne, then joins the single
 * results to check long runs.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace {

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  // A null value removes the variable, which is not the same as setting it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Nested scopes on one variable unwind in reverse order, so each puts back what the one before
  // it had set.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly after other code had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty when the variable was not set at all, so the destructor unsets it instead of leaving an
  // empty value.
  std::optional<std::string> old_;
};

// "Привет, мир" and Western letters, as UTF-8 and in the code pages that hold them.
const std::string kRussianUtf8 = "Привет, мир Ёё";
const std::string kRussian866 = "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0 \xf0\xf1";
const std::string kRussian1251 = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0 \xa8\xb8";
// The texts below break off after \xe7 or \x87 because a hex escape swallows all hex digits that
// follow: the "ade" of "façade" would become part of the number.
const std::string kWesternUtf8 = "Müller Ærø façade ß";
const std::string kWestern1252 =
    "M\xfcller \xc6r\xf8 fa\xe7"
    "ade \xdf";
const std::string kWestern437 =
    "M\x81ller \x92r? fa\x87"
    "ade \xe1";  // 437 has no ø
// Leaves out Æ and ø, so that the text survives the trip through 437 and back without a '?'.
const std::string kPound437Utf8 = "Müller façade ß £";
const std::string kPound437 =
    "M\x81ller fa\x87"
    "ade \xe1 \x9c";
const std::string kPound1252 =
    "M\xfcller fa\xe7"
    "ade \xdf \xa3";
const std::string kWestern850 =
    "M\x81ller \x92r\x9b fa\x87"
    "ade \xe1";

// One text in three encodings. Each character must exist in both pages, since the test converts in
// both directions and expects no loss.
struct RoundTrip {
  int oem;
  int ansi;
  std::string oemText;
  std::string ansiText;
  std::string utf8;
};

TEST(CodePage, RealLettersConvertBetweenOemAnsiAndUtf8) {
  const RoundTrip cases[] = {
      {866, 1251, kRussian866, kRussian1251, kRussianUtf8},
      {850, 1252, kWestern850, kWestern1252, kWesternUtf8},
      {437, 1252, kPound437, kPound1252, kPound437Utf8},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.oem);
    ScopedEnv ansi("VARNHOLT_ANSI_CP", std::to_string(c.ansi).c_str());
    ScopedEnv oem("VARNHOLT_OEM_CP", std::to_string(c.oem).c_str());
    std::string text = c.oemText;
    platform::oemToAnsi(text.data(), text.size());
    EXPECT_EQ(text, c.ansiText);
    // Starts from the bytes just converted, so this checks the way back as well.
    platform::ansiToOem(text.data(), text.size());
    EXPECT_EQ(text, c.oemText);
    // These four calls name their page, so the variables set above play no part in them.
    EXPECT_EQ(platform::toUtf8(c.oemText, c.oem), c.utf8);
    EXPECT_EQ(platform::toUtf8(c.ansiText, c.ansi), c.utf8);
    EXPECT_EQ(platform::fromUtf8(c.utf8, c.oem), c.oemText);
    EXPECT_EQ(platform::fromUtf8(c.utf8, c.ansi), c.ansiText);
  }
}

TEST(CodePage, LetterWithoutEquivalentBecomesQuestionMarkKeepingLength) {
  ScopedEnv ansi("VARNHOLT_ANSI_CP", "1252");
  ScopedEnv oem("VARNHOLT_OEM_CP", "437");
  std::string text = kWestern1252;
  platform::ansiToOem(text.data(), text.size());
  EXPECT_EQ(text, kWestern437);
  // Box drawing (437: 0xC4) has no place in 1252.
  std::string box = "a\xc4z";
  platform::oemToAnsi(box.data(), box.size());
  EXPECT_EQ(box, "a?z");
  // One '?' per character, not per byte: the two characters take five bytes in UTF-8 and give two
  // marks.
  EXPECT_EQ(platform::fromUtf8("Я€", 437), "??");
  EXPECT_EQ(platform::fromUtf8("x\xff"
                               "y",
                               1252),
            "x?y");  // not UTF-8 at all
}

TEST(CodePage, UnknownCodePageIsAClearError) {
  EXPECT_FALSE(platform::isCodePageSupported(4242));
  EXPECT_TRUE(platform::isCodePageSupported(1251));
  // Pure ASCII input must fail too, so a shortcut for ASCII text may not skip the check of the
  // page.
  EXPECT_THROW(platform::toUtf8("abc", 4242), platform::CodePageError);
  EXPECT_THROW(platform::fromUtf8("abc", 0), platform::CodePageError);
  try {
    // The check above already fails if nothing is thrown; this second call is for the message,
    // which has to name the page.
    platform::toUtf8("abc", 4242);
  } catch (const platform::CodePageError& e) {
    EXPECT_NE(std::string(e.what()).find("4242"), std::string::npos) << e.what();
  }
  ScopedEnv ansi("VARNHOLT_ANSI_CP", "4242");
  // A valid OEM page, so that the error can come only from the ANSI side.
  ScopedEnv oem("VARNHOLT_OEM_CP", "866");
  std::string text = "abc";
  EXPECT_THROW(platform::oemToAnsi(text.data(), text.size()), platform::CodePageError);
  ScopedEnv bad("VARNHOLT_OEM_CP", "cyrillic");
  EXPECT_THROW(platform::oemCodePage(), platform::CodePageError);
}

TEST(CodePage, PairComesFromLocaleUnlessOverridden) {
  struct Case {
    const char* locale;
    int ansi;
    int oem;
  };
  const Case cases[] = {
      {"ru_RU.UTF-8", 1251, 866},
      {"uk_UA", 1251, 866},
      {"pl_PL.UTF-8", 1250, 852},
      {"en_US.UTF-8", 1252, 437},
      {"C", 1252, 437},
      {"C.UTF-8", 1252, 437},
      {"", 1252, 437},
      {"de_DE@euro", 1252, 850},
      {"el_GR", 1253, 737},
      {"tr_TR", 1254, 857},
      {"lt_LT", 1257, 775},
      {"ja_JP.eucJP", 932, 932},
      {"zh_CN.GB18030", 936, 936},
      {"zh_TW.Big5", 950, 950},
  };
  for (const Case& c : cases) {
    platform::CodePagePair pair = platform::codePagesForLocale(c.locale);
    EXPECT_EQ(pair.ansi, c.ansi) << c.locale;
    EXPECT_EQ(pair.oem, c.oem) << c.locale;
  }
  // LC_ALL outranks LC_CTYPE and LANG, so setting it alone fixes the locale whatever the machine
  // uses.
  ScopedEnv all("LC_ALL", "ru_RU.UTF-8");
  // Both overrides are removed first, since either would win over the locale.
  ScopedEnv ansi("VARNHOLT_ANSI_CP", nullptr);
  ScopedEnv oem("VARNHOLT_OEM_CP", nullptr);
  EXPECT_EQ(platform::ansiCodePage(), 1251);
  EXPECT_EQ(platform::oemCodePage(), 866);
  // Overriding one half leaves the other to the locale: 855 now pairs with 1251.
  ScopedEnv over("VARNHOLT_OEM_CP", "855");
  EXPECT_EQ(platform::oemCodePage(), 855);
  EXPECT_EQ(platform::ansiCodePage(), 1251);
}

// One character through iconv directly, as the reference: its conversion, or
// "?" when iconv cannot convert it.
std::string iconvOne(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  // No character converts to this text, so a missing converter shows up as a mismatch.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  char buffer[16];
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // A result other than -1 is success, even when it is not zero: it counts the characters
  // converted irreversibly.
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // A letter held back for a combining mark that never came is written here.
  if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return "?";
  // The length is the room used, not a search for a terminator, so byte 0 gives a string of one
  // zero byte.
  return std::string(buffer, sizeof buffer - outLeft);
}

// Valid up to 0xFFFF, as three bytes are the longest form written. For example 0x42F gives D0 AF,
// and 0x20AC gives E2 82 AC.
std::string utf8Of(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every byte and every character of the Basic Multilingual Plane, one at a
// time and in long mixed runs, as iconv converts them: single-byte pages
// (converted through tables), 1255 (whose letters iconv composes with the
// marks after them) and a multi-byte page.
TEST(CodePage, ConversionsAgreeWithIconvForEveryByteAndCharacter) {
  const struct {
    int codePage;
    const char* iconvName;
  } pages[] = {{866, "CP866"},         {1252, "CP1252"}, {437, "CP437"},
               {28605, "ISO-8859-15"}, {1255, "CP1255"}, {936, "CP936"}};
  // The fixed seed picks the same characters on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const auto& page : pages) {
    SCOPED_TRACE(page.codePage);
    std::string bytes;
    std::string bytesUtf8;
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const std::string expected = iconvOne("UTF-8", page.iconvName, one);
      ASSERT_EQ(platform::toUtf8(one, page.codePage), expected) << b;
      // Bytes that need a neighbour (lead bytes, composition) are left out of the run.
      if (page.codePage == 936 || page.codePage == 1255) continue;
      // The ASCII letters after each byte make the run switch between ASCII and other bytes all
      // the way through.
      bytes += one + "ab";
      bytesUtf8 += expected + "ab";
    }
    EXPECT_EQ(platform::toUtf8(bytes, page.codePage), bytesUtf8);

    std::string text;
    std::string textInPage;
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
      // Surrogates are not characters and have no valid UTF-8 form.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string utf8 = utf8Of(cp);
      const std::string expected = iconvOne(page.iconvName, "UTF-8", utf8);
      ASSERT_EQ(platform::fromUtf8(utf8, page.codePage), expected) << cp;
      // Takes all characters below 0x300 and about one in 64 of the rest, which keeps the run long
      // but manageable.
      if (random() % 64 == 0 || cp < 0x300) {
        text += utf8;
        textInPage += expected;
      }
    }
    // Broken UTF-8 in the middle: one '?' for the stray byte, the rest as before.
    text += "\x80x";
    textInPage += "?x";
    EXPECT_EQ(platform::fromUtf8(text, page.codePage), textInPage);
  }
}

// The ASCII test looks at every byte, whatever its place in the eight-byte
// words and the 32-byte blocks it reads.
TEST(CodePage, AsciiTestFindsAHighByteAnywhere) {
  // Up to 80 bytes covers two 32-byte blocks plus two words, and the shorter lengths leave tails
  // of each size.
  for (size_t length = 0; length <= 80; ++length) {
    std::string text(length, 'a');
    EXPECT_TRUE(platform::isAscii(text)) << length;
    for (size_t at = 0; at < length; ++at) {
      // 0x80 has the top bit alone and 0xff has all bits set, the two ends of the non-ASCII range.
      for (const char high : {'\x80', '\xff'}) {
        std::string marked = text;
        marked[at] = high;
        EXPECT_FALSE(platform::isAscii(marked)) << length << " " << at;
        // Cutting the front off puts the high byte first and shifts the start address, so
        // unaligned starts are tried too.
        EXPECT_FALSE(platform::isAscii(std::string_view(marked).substr(at))) << length << " " << at;
      }
    }
  }
  EXPECT_TRUE(platform::asciiIsUtf8(1252));
  EXPECT_TRUE(platform::asciiIsUtf8(866));
  EXPECT_TRUE(platform::asciiIsUtf8(65001));
}

}  // namespace
