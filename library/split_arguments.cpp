/*
 * Cuts a command line at '#' by jumping from one separator run to the next.
 */
#include "library/split_arguments.h"

namespace library {

std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> elements;
  size_t at = 0;
  while (at < text.size() && elements.size() < kMaxArguments) {
    const size_t start = text.find_first_not_of('#', at);
    // For "p##/a#" this ends the loop after "p" and "/a".
    if (start == std::string_view::npos) break;
    size_t end = text.find('#', start);
    if (end == std::string_view::npos) end = text.size();
    elements.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return elements;
}

}  // namespace library
