#include "jet/text.h"

#include <gtest/gtest.h>

#include "jet/error.h"
#include "tests/support/index_test_reader.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Text, Jet4EncodingAndCompression) {
  struct Case {
    const char* utf8;
    bool compress;
    Bytes stored;
  };
  const Case cases[] = {
      {"", true, {}},
      {"ab", true, {'a', 0, 'b', 0}},              // compressed would not be shorter
      {"abc", true, {0xFF, 0xFE, 'a', 'b', 'c'}},  // shortest compressible value
      {"abc", false, {'a', 0, 'b', 0, 'c', 0}},    // column without compression
      {"\xC3\xA4\xC3\xA4k", true, {0xFF, 0xFE, 0xE4, 0xE4, 'k'}},  // Latin-1 fits a byte
      {"\xD0\x9C\xD0\xB8\xD1\x80", true, {0x1C, 0x04, 0x38, 0x04, 0x40, 0x04}},  // never mixed
      {"a\xD0\x9C"
       "bc",
       true,
       {'a', 0, 0x1C, 0x04, 'b', 0, 'c', 0}},
      {"\xF0\x9F\x98\x80", true, {0x3D, 0xD8, 0x00, 0xDE}},  // surrogate pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(encodeText(c.utf8, FormatKind::Jet4, 1252, c.compress), c.stored);
    EXPECT_EQ(decodeText(c.stored, FormatKind::Ace12, 1252), c.utf8);
  }
  // Longer than the compression limit: stored plain.
  const std::string longText(1025, 'x');
  EXPECT_EQ(encodeText(longText, FormatKind::Jet4, 1252, true).size(), 2050u);
  EXPECT_EQ(encodeText(std::string(1024, 'x'), FormatKind::Jet4, 1252, true).size(), 1026u);
  EXPECT_EQ(textLength("\xD0\x9C\xF0\x9F\x98\x80", FormatKind::Jet4, 1252), 3u);
}

// Plain ASCII takes a shortcut eight bytes at a time; a zero byte or a byte
// past ASCII anywhere sends the whole text the general way. Every length
// around the eight-byte steps, with the odd byte at every position, must give
// the units one by one.
TEST(Text, Jet4AsciiShortcutAgreesUnitByUnit) {
  Bytes reused;
  for (size_t n = 0; n <= 40; ++n) {
    std::string ascii;
    for (size_t i = 0; i < n; ++i) ascii += static_cast<char>(i % 3 == 0 ? 0x7F : 0x21 + i);
    for (size_t odd = 0; odd <= n; ++odd) {
      // odd == n: no odd byte at all.
      for (const std::string& insert : {std::string("\xC3\xA9"), std::string(1, '\0')}) {
        if (odd == n && insert[0] == 0) continue;
        std::string text = ascii;
        Bytes expected;
        for (size_t i = 0; i < n; ++i) {
          if (i == odd) {
            text.replace(i, 1, insert);
            expected.push_back(insert[0] == 0 ? 0x00 : 0xE9);
          } else {
            expected.push_back(static_cast<uint8_t>(ascii[i]));
          }
          expected.push_back(0);
        }
        SCOPED_TRACE(::testing::Message() << n << " " << odd);
        EXPECT_EQ(encodeText(text, FormatKind::Jet4, 1252, false), expected);
        // Into storage that still holds a longer or shorter text before it.
        encodeText(text, FormatKind::Jet4, 1252, false, reused);
        EXPECT_EQ(reused, expected);
      }
    }
  }
}

TEST(Text, DecodesMixedModeAndSurvivesBadInput) {
  // Compressed "ab", switch to plain for U+041C, back to compressed "c".
  const Bytes mixed = {0xFF, 0xFE, 'a', 'b', 0x00, 0x1C, 0x04, 0x00, 'c'};
  EXPECT_EQ(decodeText(mixed, FormatKind::Jet4, 1252),
            "ab\xD0\x9C"
            "c");
  // A dangling half unit and invalid UTF-8 do not crash either way.
  EXPECT_EQ(decodeText(Bytes{'a', 0, 'b'}, FormatKind::Jet4, 1252), "a");
  EXPECT_EQ(encodeText("\xFF", FormatKind::Jet4, 1252, false), (Bytes{0xFD, 0xFF}));
}

TEST(Text, Jet3CodePages) {
  EXPECT_EQ(encodeText("\xD0\x9C\xD0\xB8\xD1\x80", FormatKind::Jet3, 1251, false),
            (Bytes{0xCC, 0xE8, 0xF0}));
  EXPECT_EQ(decodeText(Bytes{0xCC, 0xE8, 0xF0}, FormatKind::Jet3, 1251),
            "\xD0\x9C\xD0\xB8\xD1\x80");
  EXPECT_EQ(encodeText("\xE2\x82\xAC", FormatKind::Jet3, 1252, true), Bytes{0x80});  // euro
  // Bytes 1252 leaves undefined survive a round trip.
  const Bytes undefinedBytes = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  EXPECT_EQ(
      encodeText(decodeText(undefinedBytes, FormatKind::Jet3, 1252), FormatKind::Jet3, 1252, false),
      undefinedBytes);
  EXPECT_EQ(textLength("\xD0\x9C\xD0\xB8", FormatKind::Jet3, 1251), 2u);
  // A character the code page lacks is refused, never stored as '?'.
  try {
    encodeText("\xD0\x9C", FormatKind::Jet3, 1252, false);
    FAIL() << "Cyrillic accepted in code page 1252";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::TypeMismatch);
  }
}

// A memo's stored form made piece by piece is encodeText's, byte for byte: for
// each text, format and code page, cut into pieces of every size from 1 to 40
// (so that pieces start inside a UTF-16 unit and inside a character's bytes),
// taken from the start and, as a memo's chain asks for them, from the end
// back; with chunks so small that characters and surrogate pairs straddle
// their edges, and at the default size. A text encodeText refuses is refused
// before any piece is made.
TEST(Text, StoredPiecesMatchTheWholeEncoding) {
  std::string longCyrillic;
  std::string longLatin;
  for (int i = 0; i < 600; ++i) {
    longCyrillic += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";  // "Привет "
    longLatin += "d\xC3\xA9j\xC3\xA0 ";                                          // "déjà "
  }
  const std::string texts[] = {
      "",
      "The quick brown fox, 0123456789",
      std::string("a\0b", 3),                                               // a zero byte
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x82\xAC 5",            // Latin, euro
      "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5",  // Cyrillic
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE4\xB8\xAD\xE6\x96\x87",  // CJK
      "a\xF0\x9F\x98\x80" "b\xF0\x9F\x8E\x89\xF0\x9F\x8E\x89" "c",     // surrogate pairs
      // Invalid: a stray lead, a cut sequence, stray continuation bytes, an
      // encoded surrogate, an overlong slash, a byte no sequence begins with.
      "ab\xC3(\xE2\x82 \xF0\x9F\x98 \x80\x80\x80\x80\x80z\xED\xA0\x80\xC0\xAF\xFF\xF0",
      longCyrillic,
      longLatin,
  };
  struct Target {
    FormatKind kind;
    int codePage;
  };
  const Target targets[] = {{FormatKind::Jet4, 1252}, {FormatKind::Ace12, 1252},
                            {FormatKind::Jet3, 1252}, {FormatKind::Jet3, 1251},
                            {FormatKind::Jet3, 932}};
  int compared = 0;
  int refused = 0;
  for (const std::string& text : texts) {
    for (const Target& t : targets) {
      SCOPED_TRACE(::testing::Message() << "text of " << text.size() << " bytes, format "
                                        << static_cast<int>(t.kind) << ", code page "
                                        << t.codePage);
      // A text too long to compress is stored as a column without compression stores it.
      const bool compress = storedUncompressed(text, t.kind, true);
      Bytes whole;
      try {
        whole = encodeText(text, t.kind, t.codePage, compress);
      } catch (const EngineError& e) {
        ASSERT_EQ(e.number(), ErrorNumber::TypeMismatch);
        try {
          StoredTextPieces pieces(text, t.kind, t.codePage);
          ADD_FAILURE() << "pieces of a text encodeText refuses";
        } catch (const EngineError& e2) {
          EXPECT_EQ(e2.number(), ErrorNumber::TypeMismatch);
        }
        ++refused;
        continue;
      }
      const bool longText = text.size() > 1000;
      for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{16384}}) {
        if (longText && chunk < 7) continue;  // the short texts cover the small chunks
        StoredTextPieces pieces(text, t.kind, t.codePage, false, chunk);
        ASSERT_EQ(pieces.size(), whole.size()) << "chunk " << chunk;
        for (size_t piece = 1; piece <= 40; ++piece) {
          Bytes forward(whole.size(), 0xAA);
          for (size_t at = 0; at < forward.size(); at += piece)
            pieces.read(at, std::span(forward).subspan(at, std::min(piece, forward.size() - at)));
          Bytes backward(whole.size(), 0xAA);
          for (size_t end = backward.size(); end > 0;) {
            const size_t at = end > piece ? end - piece : 0;
            pieces.read(at, std::span(backward).subspan(at, end - at));
            end = at;
          }
          ASSERT_EQ(forward, whole) << "chunk " << chunk << ", pieces of " << piece;
          ASSERT_EQ(backward, whole) << "chunk " << chunk << ", pieces of " << piece;
        }
      }
      ++compared;
    }
  }
  // Every target stored some texts and refused others (Cyrillic in 1252,
  // emoji in every code page, invalid UTF-8 in the single-byte ones).
  EXPECT_GE(compared, 30);
  EXPECT_GE(refused, 5);
  // Plain ASCII the caller has already seen is widened as it is.
  StoredTextPieces known("abc", FormatKind::Jet4, 1252, true);
  Bytes out(known.size());
  known.read(0, out);
  EXPECT_EQ(out, (Bytes{'a', 0, 'b', 0, 'c', 0}));
  // Whether the whole is stored uncompressed is known from the length alone.
  EXPECT_FALSE(storedUncompressed("d\xC3\xA9j\xC3\xA0", FormatKind::Jet4, true));
  EXPECT_TRUE(storedUncompressed("d\xC3\xA9j\xC3\xA0", FormatKind::Jet4, false));
  EXPECT_TRUE(storedUncompressed("d\xC3\xA9j\xC3\xA0", FormatKind::Jet3, true));
  EXPECT_TRUE(storedUncompressed(longLatin, FormatKind::Jet4, true));
  EXPECT_NE(encodeText(longLatin, FormatKind::Jet4, 1252, true)[0], 0xFF);  // not compressed
}

// Every value of the Unicode test table is stored byte for byte as Access
// stored it (compressed or not).
TEST(Text, MatchesAccessStoredValues) {
  SKIP_WITHOUT_SHARED();
  testing::FixtureFile f(testsupport::sharedDir() /
                         "fixtures/access/V2003/testUnicodeCompV2003.mdb");
  uint32_t tdef = 0;
  for (const auto& [name, page] : f.tables())
    if (name == "Table") tdef = page;
  ASSERT_NE(tdef, 0u);
  const auto t = f.readTable(tdef);
  const testing::FxColumn* col = nullptr;
  for (const auto& c : t.columns)
    if (c.name == "Unicode") col = &c;
  ASSERT_TRUE(col);
  int compared = 0;
  int compressed = 0;
  for (const auto& r : f.rows(tdef)) {
    const auto stored = f.columnBytes(t, *col, r);
    if (!stored) continue;
    const Bytes expected(stored->begin(), stored->end());
    const std::string text = decodeText(expected, f.kind(), f.codePage());
    EXPECT_EQ(encodeText(text, f.kind(), f.codePage(), true), expected) << text;
    ++compared;
    if (expected.size() >= 2 && expected[0] == 0xFF && expected[1] == 0xFE) ++compressed;
  }
  EXPECT_EQ(compared, 8);
  EXPECT_GT(compressed, 0);
  EXPECT_LT(compressed, compared);
}

}  // namespace
}  // namespace jet
