/*
 * Holds the fixed tables of languages and database versions and translates between a job's numbers
 * and their texts or option values. A row's position is the number a job stores, so reordering
 * either table changes what existing numbers mean. Numbers outside a table fall back to its first
 * row, except the custom language index, which stands for a text supplied by the caller.
 */
#include "job/locales.h"

#include <array>

namespace {

constexpr std::array<LocaleEntry, 21> kLocales{{
    {"General", ";LANGID=0x0409;CP=1252;COUNTRY=0"},
    {"Arabic", ";LANGID=0x0401;CP=1256;COUNTRY=0"},
    {"Czech", ";LANGID=0x0405;CP=1250;COUNTRY=0"},
    {"Dutch", ";LANGID=0x0413;CP=1252;COUNTRY=0"},
    {"Greek", ";LANGID=0x0408;CP=1253;COUNTRY=0"},
    {"Hebrew", ";LANGID=0x040D;CP=1255;COUNTRY=0"},
    {"Hungarian", ";LANGID=0x040E;CP=1250;COUNTRY=0"},
    {"Icelandic", ";LANGID=0x040F;CP=1252;COUNTRY=0"},
    {"Nordic", ";LANGID=0x041D;CP=1252;COUNTRY=0"},
    {"NorwDan", ";LANGID=0x0406;CP=1252;COUNTRY=0"},
    {"Polish", ";LANGID=0x0415;CP=1250;COUNTRY=0"},
    {"Cyrillic", ";LANGID=0x0419;CP=1251;COUNTRY=0"},
    {"Spanish", ";LANGID=0x040A;CP=1252;COUNTRY=0"},
    {"SwedFin", ";LANGID=0x041D;CP=1252;COUNTRY=0"},
    {"Turkish", ";LANGID=0x041F;CP=1254;COUNTRY=0"},
    {"Japanese", ";LANGID=0x0411;CP=932;COUNTRY=0"},
    {"ChineseSimplified", ";LANGID=0x0804;CP=936;COUNTRY=0"},
    {"ChineseTraditional", ";LANGID=0x0404;CP=950;COUNTRY=0"},
    {"Korean", ";LANGID=0x0412;CP=949;COUNTRY=0"},
    {"Thai", ";LANGID=0x041E;CP=874;COUNTRY=0"},
    {"Slovenian", ";LANGID=0x0424;CP=1250;COUNTRY=0"},
}};

// Rows follow the kVersion constants, from kVersion40 at 0 to kVersion120 at 4. Only the last row
// has two different option values.
constexpr std::array<VersionEntry, 5> kVersions{{
    {"Version 4.0", 64, 64},
    {"Version 3.0", 32, 32},
    {"Version 2.0", 16, 16},
    {"Version 1.0", 1, 1},
    {"Version 12.0 (2007)", 128, 64},
}};

// Folds ASCII letters only, so the result does not depend on the process's locale.
char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // Keeps text[i] within range in the loop below. An empty prefix matches every text.
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (foldCase(text[i]) != foldCase(prefix[i])) return false;
  return true;
}

}  // namespace

std::span<const LocaleEntry> localeTable() {
  return kLocales;
}

std::string_view localeStringFor(int32_t languageIndex, std::string_view languageName) {
  // This view points into the caller's text and lasts only as long as that does; the other results
  // point into the constant table.
  if (languageIndex == kCustomLanguageIndex) return languageName;
  if (languageIndex >= 0 && static_cast<size_t>(languageIndex) < kLocales.size())
    return kLocales[static_cast<size_t>(languageIndex)].localeString;
  return kLocales[0].localeString;
}

// The name may be the start of a list entry in any case, and the first match wins: "nor" gives 8
// for "Nordic", not 9 for "NorwDan". An empty name gives 0. A locale string starts with ";",
// matches no entry and so gets the custom index.
int32_t resolveLanguageIndex(std::string_view languageName) {
  for (size_t i = 0; i < kLocales.size(); ++i)
    if (startsWithIgnoringCase(kLocales[i].listText, languageName)) return static_cast<int32_t>(i);
  return kCustomLanguageIndex;
}

std::span<const VersionEntry> versionTable() {
  return kVersions;
}

int32_t versionOptionFor(int32_t version, bool library) {
  // A version outside the table, such as -1 or 7, uses row 0 and gives 64 for the library and the
  // program alike.
  const VersionEntry& row = version >= 0 && static_cast<size_t>(version) < kVersions.size()
                                ? kVersions[static_cast<size_t>(version)]
                                : kVersions[0];
  return library ? row.libraryOption : row.programOption;
}
