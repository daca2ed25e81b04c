/*
 * Makes table and column names that the target can hold, as UTF-8. MakeUsableNames is the path for
 * one table: it converts each name, replaces what is refused, cuts it to kMaxNameUnits UTF-16
 * units, makes the columns distinct and returns what changed, which NameChangesText words for the
 * user. RunTableNames::Claim keeps table names distinct within one database across calls. Names
 * are compared without regard to the case of ASCII letters.
 */
#include "writer/names.h"

#include <cstdint>

#include "platform/codepage.h"
#include "writer/schema.h"

namespace writer {

namespace {

constexpr char kReplacement = '_';

// The length of the UTF-8 sequence that starts at `at`, or 0 when the bytes
// there are not a valid one (overlong forms, surrogates and values past
// U+10FFFF are not UTF-8).
size_t sequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t cp = 0;
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences need no range check
  // at the end.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = cp << 6 | (next & 0x3F);
  }
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool refusedInName(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || c == '.' || c == '!' || c == '`' || c == '[';
}

// `name` (valid UTF-8) cut to at most `units` UTF-16 code units, never inside
// a character.
std::string cutToUnits(std::string_view name, size_t units) {
  // A four-byte sequence is a surrogate pair in UTF-16 and counts as two units. An invalid byte
  // would have length 0 and use up units without moving on, which is why the text must be valid.
  size_t used = 0;
  size_t at = 0;
  while (at < name.size()) {
    const size_t length = sequenceLength(name, at);
    const size_t width = length == 4 ? 2 : 1;
    if (used + width > units) break;
    used += width;
    at += length;
  }
  return std::string(name.substr(0, at));
}

std::string foldAscii(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string FileNameToUtf8(std::string_view name, int ansiCodePage) {
  // Text that is already valid UTF-8, plain ASCII included, is kept; a lone 0xE9 at the end of a
  // name is not valid and sends the whole name through the code page.
  if (isValidUtf8(name)) return std::string(name);
  return platform::toUtf8(name, ansiCodePage);
}

std::string UsableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool leading = true;
  for (size_t at = 0; at < name.size();) {
    const size_t length = sequenceLength(name, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
      leading = false;
      continue;
    }
    if (length == 1 && (refusedInName(name[at]) || (leading && name[at] == ' '))) {
      // A replaced space leaves `leading` set, so a run of spaces at the start is replaced one by
      // one: two spaces and "a" become "__a".
      out += kReplacement;
    } else {
      out.append(name.substr(at, length));
      leading = false;
    }
    at += length;
  }
  if (out.empty()) out += kReplacement;
  // Cut last, when the invalid bytes are gone and cutToUnits can rely on valid UTF-8.
  return cutToUnits(out, kMaxNameUnits);
}

// The first holder of a name keeps it and later ones get a number from 2 up. {"A", "a", "A_2"}
// becomes {"A", "a_3", "A_2"}, because "a_2" would collide with the third name.
void MakeNamesUnique(std::vector<std::string>& names) {
  std::vector<std::string> taken;
  taken.reserve(names.size());
  auto isTaken = [&taken](const std::string& name) {
    const std::string folded = foldAscii(name);
    for (const std::string& t : taken) {
      if (t == folded) return true;
    }
    return false;
  };
  for (std::string& name : names) {
    if (isTaken(name)) {
      for (int n = 2;; ++n) {
        const std::string suffix = "_" + std::to_string(n);
        // The name gives way to the suffix, so the result stays within the limit; the suffix is
        // ASCII, so its bytes equal its units.
        std::string candidate = cutToUnits(name, kMaxNameUnits - suffix.size()) + suffix;
        // A later name that already reads like the candidate keeps its own
        // name only if it comes first; the suffix looks past every name.
        bool usedLater = false;
        const std::string folded = foldAscii(candidate);
        for (const std::string& other : names) {
          if (&other != &name && foldAscii(other) == folded) usedLater = true;
        }
        if (!isTaken(candidate) && !usedLater) {
          name = std::move(candidate);
          break;
        }
      }
    }
    taken.push_back(foldAscii(name));
  }
}

// Names to come are unknown here, so the order of calls decides who keeps a name: "Orders" and
// then "ORDERS" in one database gives "ORDERS_2" for the second.
std::string RunTableNames::Claim(const std::string& database, const std::string& name) {
  std::vector<std::string>& taken = taken_[database];
  auto isTaken = [&taken](const std::string& candidate) {
    const std::string folded = foldAscii(candidate);
    for (const std::string& t : taken)
      if (t == folded) return true;
    return false;
  };
  std::string chosen = name;
  for (int n = 2; isTaken(chosen); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // Built from `name` and not from the last try, so suffixes do not pile up as "_2_3".
    chosen = cutToUnits(name, kMaxNameUnits - suffix.size()) + suffix;
  }
  taken.push_back(foldAscii(chosen));
  return chosen;
}

// Column names are converted from the ANSI code page without a UTF-8 test, so call this once per
// table: a second call would convert them again.
std::vector<NameChange> MakeUsableNames(std::string& tableName, std::vector<Column>& columns,
                                        int ansiCodePage) {
  std::vector<NameChange> changes;
  const std::string table = FileNameToUtf8(tableName, ansiCodePage);
  tableName = UsableName(table);
  // Compared with the converted text, so a mere change of encoding is not reported.
  if (tableName != table) changes.push_back({table, tableName});
  std::vector<std::string> found;
  std::vector<std::string> names;
  found.reserve(columns.size());
  names.reserve(columns.size());
  for (const Column& column : columns) {
    found.push_back(platform::toUtf8(column.name, ansiCodePage));
    names.push_back(UsableName(found.back()));
  }
  MakeNamesUnique(names);
  for (size_t k = 0; k < columns.size(); ++k) {
    if (names[k] != found[k]) changes.push_back({found[k], names[k]});
    columns[k].name = std::move(names[k]);
  }
  return changes;
}

std::string NameChangesText(const std::vector<NameChange>& changes) {
  std::string text = "Names changed to names that Access can hold:";
  for (size_t k = 0; k < changes.size(); ++k) {
    text += k ? ", \"" : " \"";
    text += changes[k].from + "\" -> \"" + changes[k].to + "\"";
  }
  text += ".";
  return text;
}

}  // namespace writer
