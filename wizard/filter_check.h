// Reads a filter as the user types it and names the first thing in it that the
// record filter would silently take as "no record matches". The text is read
// in the command line's spelling (".AND.", "{", ";" and friends) and checked by
// filter::CheckFilter, as a headless run checks it; the position is mapped back
// to the text as typed. A few checks of this page's own follow (a condition
// that names no field at all, a number that cannot be read).
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

class DbfTable;

namespace wizard {

struct FilterProblem {
  // 0-based character position in the text as typed.
  int position = 0;
  // One sentence in plain words, without the position.
  QString message;
};

// The filter as the table will store it: `typed` after the command line's
// rewriting ("{" "}" ";" ".AND." ".OR." to "<" ">" "|" "&" "|").
std::string filterTextFor(std::string_view typed);

// The first problem of `typed` for `table`'s fields; nothing for an empty or
// readable filter.
std::optional<FilterProblem> checkFilter(const DbfTable& table, std::string_view typed);

}  // namespace wizard
