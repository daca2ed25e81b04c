// Splitting the library's one-string command line into its elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace library {

// Most elements a command line may have; further elements are ignored.
inline constexpr size_t kMaxArguments = 2048;

// The elements of `text` separated by '#'. A run of separators counts as one,
// and separators at the start or the end give no empty element.
std::vector<std::string> splitArguments(std::string_view text);

}  // namespace library
