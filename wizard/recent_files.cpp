/*
 * Keeps short lists of recently used paths in a profile file, one numbered value per entry, with
 * the newest at index 0. Reading and writing both go through recentStorePath(), so they meet in
 * the same file. addRecentFile() rewrites a whole list, and fillRecentList() copies the stored
 * entries into a combo box.
 */
#include "wizard/recent_files.h"

#include <QComboBox>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/profile.h"

namespace wizard {

namespace {

constexpr std::string_view kSection = "Software\\Fernwold\\Wizards";
// Returned by the profile reader for a missing key. A control character that
// no path holds, so that a stored empty string stays distinguishable from a
// missing value.
constexpr std::string_view kMissing = "\x01";

std::string listValueName(std::string_view listName, int index) {
  return std::string(listName) + std::to_string(index);
}

// Folds A to Z alone; other bytes, such as accented letters, have to match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string recentStorePath() {
  std::filesystem::path base;
  // A variable that is set but empty counts as unset, and the next choice is tried.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = ".config";
  }
  return (base / "varnholt" / "recent.ini").string();
}

bool readRecentValue(std::string_view name, std::span<char> buffer) {
  if (buffer.empty()) return false;
  buffer[0] = '\0';
  const std::string value = platform::readProfileString(kSection, name, kMissing, recentStorePath());
  // The terminating zero needs a place too: a buffer of 10 takes at most 9 characters. A longer
  // value is refused rather than cut, and the buffer stays empty.
  if (value == kMissing || value.size() >= kRecentValueLimit || value.size() >= buffer.size()) {
    return false;
  }
  std::memcpy(buffer.data(), value.data(), value.size());
  buffer[value.size()] = '\0';
  return true;
}

void writeRecentValue(std::string_view name, std::string_view text) {
  const std::string file = recentStorePath();
  std::error_code ec;
  // With ec given, a failure to create the directory is not thrown, and the write is still tried.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  platform::writeProfileString(kSection, name, text, file);
}

void fillRecentList(QComboBox& box, std::string_view listName) {
  char value[kRecentBufferSize];
  for (int i = 0; i < kRecentListSize; ++i) {
    // A stored empty string reads successfully, so blank slots are skipped by their first
    // character.
    if (readRecentValue(listValueName(listName, i), value) && value[0] != '\0') {
      box.addItem(QString::fromLocal8Bit(value));
    }
  }
}

void addRecentFile(std::string_view path, std::string_view listName) {
  std::vector<std::string> entries;
  entries.emplace_back(path);
  char value[kRecentBufferSize];
  for (int i = 0; i < kRecentListSize; ++i) {
    readRecentValue(listValueName(listName, i), value);  // unreadable: empty
    // Dropping the old copy moves the path to the front: a, b, c with b added becomes b, a, c. The
    // list is read in full before the first write, which would otherwise overwrite entries still
    // to be read.
    if (!equalIgnoringCase(value, path)) entries.emplace_back(value);
  }
  for (int i = 0; i < kRecentListSize; ++i) {
    // Without a match there is one entry too many and the oldest falls out; after several matches
    // the slots left over are blanked.
    writeRecentValue(listValueName(listName, i),
                     size_t(i) < entries.size() ? std::string_view(entries[size_t(i)]) : "");
  }
}

}  // namespace wizard
