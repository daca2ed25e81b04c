// The replay driver: runs a fuzz target without libFuzzer, for compilers
// that have none (g++) and for CTest.
//
//   fuzz_x [options] [file-or-folder...]
//
// Without files it runs the target's seed inputs and then a fixed number of
// mutations of them (bit flips, byte changes, truncations, insertions, cut
// ranges, copied ranges, splices of two seeds), drawn from a generator with a
// fixed seed, so every run tries the same inputs in the same order. With files
// (or folders of files) it runs exactly those, e.g. crash inputs that
// libFuzzer saved or the reproducers kept beside the targets (raw files, or
// ".sparse" text files, see ReadSparse).
//
// Options:
//   --mutations=N      mutated inputs after the seeds (default 2000)
//   --seed=S           generator seed (default 1)
//   --max-seconds=T    stop the mutations after T seconds and say so (default 0: no cap)
//   --timeout=T        an input running longer than T seconds is a hang (default 20)
//   --write-corpus=DIR write the seed inputs to DIR as files and exit
//   --dump=K           write mutation K (counted from 0) to stdout and exit
//
// When an input crashes, hangs or breaks an invariant, the driver writes it to
// "crash-<target>-<n>" in the working folder before the process dies, and
// names the mutation number so that --dump can regenerate it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNHOLT_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNHOLT_FUZZ_ASAN 1
#endif
#endif
#ifdef VARNHOLT_FUZZ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultMutations = 2000;
constexpr unsigned kDefaultTimeoutSeconds = 20;
// Inputs never grow past this while mutating (bytes).
constexpr size_t kMaxMutatedSize = 4u << 20;

// ---- What the crash handlers need: kept in plain globals, written before
// each input, read only from signal context.
const char* gTargetName = "fuzz";
const std::string* gCurrent = nullptr;
long gCurrentIndex = -1;  // mutation number, or -1 for a seed or a file
char gCrashPath[512] = {};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteMessage(const char* text) {
  WriteAll(2, text, std::strlen(text));
}

void WriteNumber(long n) {
  char digits[24];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && i > 0);
  WriteAll(2, digits + i, sizeof digits - i);
}

// Async-signal-safe: open, write and close only.
void SaveCurrentInput() {
  if (!gCurrent || gCrashPath[0] == 0) return;
  const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  WriteAll(fd, gCurrent->data(), gCurrent->size());
  ::close(fd);
  if (gCurrentIndex >= 0) {
    WriteMessage("replay: the failing input is mutation ");
    WriteNumber(gCurrentIndex);
    WriteMessage(" (--dump=");
    WriteNumber(gCurrentIndex);
    WriteMessage(" regenerates it with the same --seed)\n");
  }
  WriteMessage("replay: the failing input was written to ");
  WriteMessage(gCrashPath);
  WriteMessage("\n");
}

void OnFatalSignal(int signal) {
  if (signal == SIGALRM) WriteMessage("replay: input timed out (a hang)\n");
  SaveCurrentInput();
  ::signal(signal == SIGALRM ? SIGABRT : signal, SIG_DFL);
  ::raise(signal == SIGALRM ? SIGABRT : signal);
}

#ifdef VARNHOLT_FUZZ_ASAN
void OnSanitizerDeath() {
  SaveCurrentInput();
}
#endif

void InstallHandlers() {
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) ::signal(s, OnFatalSignal);
#ifdef VARNHOLT_FUZZ_ASAN
  __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
}

struct Options {
  long mutations = kDefaultMutations;
  uint32_t seed = 1;
  double maxSeconds = 0;
  unsigned timeout = kDefaultTimeoutSeconds;
  std::string writeCorpus;
  long dump = -1;
  std::vector<std::string> paths;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view name, std::string& out) {
      if (a.substr(0, name.size()) != name) return false;
      out = std::string(a.substr(name.size()));
      return true;
    };
    std::string v;
    if (value("--mutations=", v)) {
      o.mutations = std::strtol(v.c_str(), nullptr, 10);
    } else if (value("--seed=", v)) {
      o.seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (value("--max-seconds=", v)) {
      o.maxSeconds = std::strtod(v.c_str(), nullptr);
    } else if (value("--timeout=", v)) {
      o.timeout = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (value("--write-corpus=", v)) {
      o.writeCorpus = v;
    } else if (value("--dump=", v)) {
      o.dump = std::strtol(v.c_str(), nullptr, 10);
    } else if (a.substr(0, 2) == "--") {
      std::fprintf(stderr, "replay: unknown option %s\n", argv[i]);
      return false;
    } else {
      o.paths.emplace_back(a);
    }
  }
  return true;
}

// ---- Mutations ------------------------------------------------------------

constexpr uint8_t kInterestingBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '0', '9',
                                         ' ',  '.',  '-',  '*',  0x1A, 0x0D, '#', '"'};

class Mutator {
 public:
  Mutator(uint32_t seed, const std::vector<std::string>& seeds) : rng_(seed), seeds_(seeds) {}

  std::string Next(size_t n) {
    std::string input = seeds_.empty() ? std::string() : seeds_[n % seeds_.size()];
    const int steps = 1 + static_cast<int>(Below(4));
    for (int s = 0; s < steps; ++s) Step(input);
    if (input.size() > kMaxMutatedSize) input.resize(kMaxMutatedSize);
    return input;
  }

 private:
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

  // Most steps touch a few bytes, so structured inputs stay mostly intact
  // and the parsers get past their first checks.
  void Step(std::string& in) {
    const size_t at = Below(in.size() + 1);
    switch (Below(9)) {
      case 0:  // flip a bit
        if (at < in.size()) in[at] = static_cast<char>(in[at] ^ (1 << Below(8)));
        break;
      case 1:  // a random byte
        if (at < in.size()) in[at] = static_cast<char>(rng_() & 0xFF);
        break;
      case 2:  // a byte that parsers treat specially
        if (at < in.size())
          in[at] = static_cast<char>(kInterestingBytes[Below(std::size(kInterestingBytes))]);
        break;
      case 3:  // a 16- or 32-bit little-endian extreme (lengths, counts, offsets)
        if (at + 4 <= in.size()) {
          const uint32_t values[] = {0, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x8000, 1};
          const uint32_t v = values[Below(std::size(values))];
          const size_t width = Below(2) ? 2 : 4;
          for (size_t k = 0; k < width; ++k) in[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        }
        break;
      case 4:  // truncate
        in.resize(at);
        break;
      case 5:  // insert random bytes
        for (size_t k = 1 + Below(8); k > 0; --k)
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng_() & 0xFF));
        break;
      case 6:  // cut a range
        if (at < in.size()) in.erase(at, 1 + Below(64));
        break;
      case 7:  // copy a range of the input to elsewhere in it
        if (!in.empty()) {
          const size_t from = Below(in.size());
          const std::string piece = in.substr(from, 1 + Below(32));
          in.insert(std::min(at, in.size()), piece);
        }
        break;
      default:  // splice: a range of another seed over this position
        if (!seeds_.empty()) {
          const std::string& other = seeds_[Below(seeds_.size())];
          if (!other.empty()) {
            const size_t from = Below(other.size());
            const std::string piece = other.substr(from, 1 + Below(64));
            in.replace(std::min(at, in.size()), piece.size(), piece);
          }
        }
        break;
    }
  }

  std::mt19937 rng_;
  const std::vector<std::string>& seeds_;
};

void RunOne(const std::string& input, long index, unsigned timeout) {
  gCurrent = &input;
  gCurrentIndex = index;
  ::alarm(timeout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  ::alarm(0);
  gCurrent = nullptr;
}

// A reproducer kept as text: "size N" and lines "0xOFFSET hexbytes" over a
// zero-filled input of N bytes ('#' starts a comment). Large inputs that are
// mostly zeros (a damaged database file) stay a few readable lines in the tree.
std::string ReadSparse(const fs::path& path) {
  std::string out;
  std::istringstream lines(fuzz::ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first, hex;
    words >> first >> hex;
    if (first == "size") {
      out.assign(std::stoul(hex), '\0');
      continue;
    }
    size_t at = std::stoul(first, nullptr, 16);
    for (size_t k = 0; k + 1 < hex.size(); k += 2, ++at) {
      if (at >= out.size()) {
        std::fprintf(stderr, "replay: %s writes past its size\n", path.c_str());
        std::exit(2);
      }
      out[at] = static_cast<char>(std::stoul(hex.substr(k, 2), nullptr, 16));
    }
  }
  return out;
}

std::string ReadInput(const fs::path& path) {
  return path.extension() == ".sparse" ? ReadSparse(path) : fuzz::ReadFile(path);
}

std::vector<fs::path> ExpandPaths(const std::vector<std::string>& paths) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> inside;
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file(ec)) inside.push_back(e.path());
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else {
      files.emplace_back(p);
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  gTargetName = argc > 0 ? argv[0] : "fuzz";
  if (const char* slash = std::strrchr(gTargetName, '/')) gTargetName = slash + 1;
  std::snprintf(gCrashPath, sizeof gCrashPath, "crash-%s-%ld", gTargetName,
                static_cast<long>(::getpid()));

  const std::vector<std::string> seeds = fuzz::SeedInputs();

  if (!options.writeCorpus.empty()) {
    fs::create_directories(options.writeCorpus);
    for (size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%03zu", i);
      if (!fuzz::WriteFile(fs::path(options.writeCorpus) / name, seeds[i])) {
        std::fprintf(stderr, "replay: cannot write %s\n", options.writeCorpus.c_str());
        return 1;
      }
    }
    std::printf("%s: wrote %zu seed inputs\n", gTargetName, seeds.size());
    return 0;
  }

  if (options.dump >= 0) {
    Mutator mutator(options.seed, seeds);
    std::string input;
    for (long k = 0; k <= options.dump; ++k) input = mutator.Next(static_cast<size_t>(k));
    std::fwrite(input.data(), 1, input.size(), stdout);
    return 0;
  }

  InstallHandlers();

  if (!options.paths.empty()) {
    const auto files = ExpandPaths(options.paths);
    if (files.empty()) {
      std::fprintf(stderr, "replay: no input files found\n");
      return 1;
    }
    for (const auto& f : files) {
      std::printf("%s: running %s\n", gTargetName, f.filename().c_str());
      std::fflush(stdout);
      RunOne(ReadInput(f), -1, options.timeout);
    }
    std::printf("%s: %zu inputs ran without a fault\n", gTargetName, files.size());
    return 0;
  }

  if (seeds.empty()) {
    std::fprintf(stderr, "replay: the target has no seed inputs\n");
    return 1;
  }
  for (const auto& s : seeds) RunOne(s, -1, options.timeout);

  const auto start = std::chrono::steady_clock::now();
  Mutator mutator(options.seed, seeds);
  long ran = 0;
  for (long k = 0; k < options.mutations; ++k) {
    if (options.maxSeconds > 0 && (k & 15) == 0) {
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      if (spent.count() > options.maxSeconds) break;
    }
    const std::string input = mutator.Next(static_cast<size_t>(k));
    RunOne(input, k, options.timeout);
    ++ran;
  }
  std::printf("%s: %zu seeds and %ld of %ld mutations (seed %u) ran without a fault%s\n",
              gTargetName, seeds.size(), ran, options.mutations, options.seed,
              ran < options.mutations ? " (stopped at the time cap)" : "");
  return 0;
}
