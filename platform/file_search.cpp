/*
 * Finds the entries of one folder whose names fit a pattern. findFiles cuts the pattern at its
 * last "/", tries a name without wildcards as an exact path, and otherwise lists the folder and
 * passes its entries to matchesWildcard, which relies on matchGlob for the comparison. No state is
 * kept between calls.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/paths.h"

namespace platform {
namespace {

char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Classic two-pointer matcher: on a mismatch, let the last "*" swallow one
// more character. Linear in practice and without recursion.
bool matchGlob(std::string_view pattern, std::string_view name) {
  // For "*.dbf" on "a.b.dbf" the star first takes "a", "." matches, then "b" fails against "d";
  // the retries grow the star to "a.b" and the rest fits.
  size_t p = 0, n = 0;
  size_t starAt = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, or a "*" inside the name itself would use up the star
    // as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool hasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  if (matchGlob(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return matchGlob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

std::vector<std::string> findFiles(std::string_view pattern) {
  std::string folder(folderPart(pattern));
  std::string_view last = fileNamePart(pattern);
  std::vector<std::string> names;
  if (last.empty()) return names;

  if (!hasWildcard(last)) {
    struct stat info {};
    if (::stat(std::string(pattern).c_str(), &info) == 0) {
      names.emplace_back(last);
      return names;
    }
  }

  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (matchesWildcard(last, name)) names.emplace_back(name);
  }
  // readdir gives no useful order; comparing bytes puts "A.DBF" before "b.dbf".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform
