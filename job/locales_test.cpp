/*
 * Checks the locale and version tables through their lookup functions. Each test feeds valid rows
 * and out-of-range or unmatched input, so the fallbacks are pinned as well as the rows.
 */
#include "job/locales.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(Locales, IndexSelectsTheLocaleString) {
  ASSERT_EQ(localeTable().size(), 21u);
  const std::regex shape(";LANGID=0x[0-9A-F]{4};CP=[0-9]+;COUNTRY=0");
  for (const LocaleEntry& row : localeTable())
    EXPECT_TRUE(std::regex_match(std::string(row.localeString), shape)) << row.listText;
  const std::string custom = ";LANGID=0x0419;CP=1251;COUNTRY=0";
  // Row 11 supplies its own string and the name is not used; only index 21 hands the name back.
  EXPECT_EQ(localeStringFor(11, "ignored"), custom);
  // Rows 8 and 13 share one locale string, so a string does not identify its row.
  EXPECT_EQ(localeStringFor(8, ""), localeStringFor(13, ""));
  EXPECT_EQ(localeStringFor(21, custom), custom);
  for (int outside : {-1, 22, 1000})
    EXPECT_EQ(localeStringFor(outside, custom), ";LANGID=0x0409;CP=1252;COUNTRY=0") << outside;
  EXPECT_EQ(localeStringFor(0, custom), ";LANGID=0x0409;CP=1252;COUNTRY=0");
}

// "C" also begins "Cyrillic" (11) and "Chinese" (16), but the earlier row 2 wins, so reordering
// the list changes results.
TEST(Locales, NameResolvesLikeTheLanguageList) {
  struct Case {
    const char* name;
    int32_t index;
  };
  const Case cases[] = {
      {"Cyrillic", 11}, {"cyr", 11},
      {"C", 2},         {"", 0},
      {"general", 0},   {"Chinese", 16},
      {"SwedFin", 13},  {";LANGID=0x0419;CP=1251;COUNTRY=0", kCustomLanguageIndex}};
  for (const Case& c : cases) EXPECT_EQ(resolveLanguageIndex(c.name), c.index) << c.name;
}

TEST(Versions, OptionPerFace) {
  struct Case {
    int32_t version;
    int32_t program;
    int32_t library;
  };
  // Version 4 is where the faces differ; 7 and -1 fall back to row 0's 64.
  const Case cases[] = {{0, 64, 64},  {1, 32, 32}, {2, 16, 16}, {3, 1, 1},
                        {4, 128, 64}, {7, 64, 64}, {-1, 64, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(versionOptionFor(c.version, false), c.program) << c.version;
    EXPECT_EQ(versionOptionFor(c.version, true), c.library) << c.version;
  }
  EXPECT_EQ(versionTable()[4].listText, "Version 12.0 (2007)");
}

}  // namespace
