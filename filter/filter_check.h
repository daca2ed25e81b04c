// Reading a filter before it is used: the record filter itself never reports
// (whatever it cannot read is false, so a typing error converts an empty
// table); CheckFilter finds what would make it so, with the position of the
// first problem, so that a run can refuse the filter before it writes anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class DbfTable;

namespace filter {

struct FilterProblem {
  std::string what;     // "unknown field \"NAEM\"", in the filter's own words
  size_t position = 0;  // 1-based character of the filter text where it is
};

// The first thing in `text` that the filter could not read for `table`:
// unbalanced parentheses, a quote never closed, a '&' or '|' inside quotes
// (which the filter splits at), an empty condition, a condition without a
// comparison operator or with one that is never true (arithmetic before the
// operator, "~="), a word that is neither a field of the table, a number nor
// a function (text must be quoted; ".and." in lower case is such a word), a
// condition longer than the filter reads, or more conditions than its
// combined form holds. Nothing when the filter can be used.
std::optional<FilterProblem> CheckFilter(const DbfTable& table, std::string_view text);

// "the filter cannot be read: <what> at character <position>".
std::string DescribeFilterProblem(const FilterProblem& problem);

}  // namespace filter
