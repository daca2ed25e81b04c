/*
 * Works out folders from the environment, the password database and /proc, and splits paths at
 * their last "/". The two user folders share xdgFolder, which turns to homeFolder only when its
 * variable is unusable. An empty string means "unknown" throughout, so callers must test for it
 * before appending a name.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found null, so both are tested. pw_dir points into buffer
  // and is copied into the result before buffer goes away.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// XDG base folders: the variable counts only when it holds an absolute path.
std::string xdgFolder(const char* variable, std::string_view fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value == '/') return value;
  std::string home = homeFolder();
  if (home.empty()) return {};
  // A home of "/" gives "/.config", not "//.config".
  if (home.back() != '/') home += '/';
  return home + std::string(fallbackUnderHome);
}

}  // namespace

std::string programPath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path silently, so a completely filled buffer counts as cut and is
    // doubled.
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string programFolder() {
  return std::string(folderPart(programPath()));
}

std::string userConfigFolder() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string userDataFolder() {
  return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string_view folderPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view fileNamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
