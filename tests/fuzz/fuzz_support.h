// What every fuzz target shares: the entry points the drivers call, a scratch
// folder for targets whose parser reads files, fixture lookup for seeds, and a
// check that stops the process so that the driver (libFuzzer or the replay
// driver) records the input that broke an invariant.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Called by libFuzzer and by the replay driver, once per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The seed inputs of this target: small inputs built in code, plus real
// fixtures when the shared folder is present. Each target defines it.
std::vector<std::string> SeedInputs();

// A violated invariant: says which and aborts, so the input is kept as a crash.
#define FUZZ_CHECK(condition, what)                                                     \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, \
                   #condition, what);                                                   \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The shared fixtures folder (with its "fixtures" subfolder), or an empty path.
inline std::filesystem::path SharedDir() {
  const char* env = std::getenv("VARNHOLT_SHARED_DIR");
  std::filesystem::path p = env && *env ? env : VARNHOLT_SHARED_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(p / "fixtures", ec)) return p;
  return {};
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A folder of this process under the temporary folder, made on first use and
// removed at exit. libFuzzer's workers are processes, so each has its own.
class ScratchDir {
 public:
  static const std::filesystem::path& Path() {
    static ScratchDir dir;
    return dir.path_;
  }

  // Removes everything in the folder, so that no file of an earlier input
  // (a memo file, a journal, a lock) changes how the next one is read.
  static void Clear() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Path(), ec))
      std::filesystem::remove_all(entry.path(), ec);
  }

  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varnholt-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  std::filesystem::path path_;
};

// Splits `input` at the first `separator`: the part before it and the part
// after it (empty when the separator is absent; `found` tells which).
inline std::string_view SplitAt(std::string_view input, std::string_view separator,
                                std::string_view& rest, bool& found) {
  const size_t at = input.find(separator);
  found = at != std::string_view::npos;
  rest = found ? input.substr(at + separator.size()) : std::string_view();
  return found ? input.substr(0, at) : input;
}

}  // namespace fuzz
