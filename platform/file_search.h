// File search over a wildcard pattern: the pattern's folder is listed and its
// last component is matched with "*" (any run of characters) and "?" (any one
// character), ignoring ASCII case. Only the last component may hold wildcards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when `text` contains "*" or "?".
bool hasWildcard(std::string_view text);

// True when `name` matches `pattern` (one path component). A pattern ending
// in ".*" also matches a name without any ".", so "*.*" matches every name.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// Names (not paths) of the entries of the pattern's folder (the current folder
// when the pattern has no "/") that match its last component, sorted by name
// so that runs are reproducible; "." and ".." are never listed. A pattern
// without wildcards gives its own name when that entry exists, else the
// entries that match it ignoring case. Empty when nothing matches or the
// folder cannot be read.
std::vector<std::string> findFiles(std::string_view pattern);

}  // namespace platform
