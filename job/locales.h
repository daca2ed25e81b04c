// The language list with its database locale strings, and the version list
// with the database-type options, shared by the command-line rendering, the
// engine connection and the output page.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct LocaleEntry {
  std::string_view listText;      // entry of the output page's language list
  std::string_view localeString;  // ";LANGID=0x....;CP=....;COUNTRY=0"
};

// languageIndex of the entry that holds a languageName matching no list text.
inline constexpr int32_t kCustomLanguageIndex = 21;

// Rows 0 ("General") to 20 ("Slovenian").
std::span<const LocaleEntry> localeTable();

// The locale string that `languageIndex` selects: its row for 0 to 20, the
// text of `languageName` for 21, the general locale for any other value.
std::string_view localeStringFor(int32_t languageIndex, std::string_view languageName);

// The index the output page gives `languageName`: the first list entry whose
// text begins with it, ignoring case (so "" gives 0); the custom entry when
// none does.
int32_t resolveLanguageIndex(std::string_view languageName);

struct VersionEntry {
  std::string_view listText;  // entry of the output page's version list
  int32_t programOption;      // database-type option the program creates with
  int32_t libraryOption;      // the same for the library, which has no 12.0 format
};

// Rows 0 ("Version 4.0") to 4 ("Version 12.0 (2007)").
std::span<const VersionEntry> versionTable();

// The option for `version`; any value outside the table counts as row 0.
int32_t versionOptionFor(int32_t version, bool library);
