// Test support: locating the shared fixtures and making scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

// Folder holding the shared, read-only fixtures; empty path when absent.
inline std::filesystem::path sharedDir() {
  const char* env = std::getenv("VARNHOLT_SHARED_DIR");
  std::filesystem::path p = env && *env ? env : VARNHOLT_SHARED_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(p / "fixtures", ec)) return p;
  return {};
}

// Skips the current test when the shared fixtures are not present.
#define SKIP_WITHOUT_SHARED()                                                          \
  do {                                                                                 \
    if (testsupport::sharedDir().empty())                                              \
      GTEST_SKIP() << "shared fixtures not found (set VARNHOLT_SHARED_DIR); skipping"; \
  } while (0)

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() /
                       ("varnholt-test-" + std::to_string(rd()) + std::to_string(attempt));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
