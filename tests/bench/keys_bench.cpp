// Benchmark of /INDEXES: generates a deterministic dBase III table with two
// single-index files beside it (only their headers: the conversion reads the
// tag definitions, never the key pages), converts it into a version 4.0
// database with and without /INDEXES in the same run, and prints the time
// ratio. The keys are ID (one number per record) and UPPER(NAME)+DTOS(BORN).
//
// Usage: keys_bench <path of varnholtwiz> [records] [work folder] [runs]
// With more than one run the two conversions take turns and the best time of
// each counts. Not a test: it asserts nothing and is not run by ctest.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Field {
  const char* name;
  char type;
  int length;
};
constexpr Field kFields[] = {
    {"ID", 'N', 9}, {"NAME", 'C', 30}, {"CITY", 'C', 20}, {"BORN", 'D', 8}, {"AMOUNT", 'N', 12},
};

void put16(std::vector<char>& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::vector<char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void generate(const fs::path& dbf, long records) {
  const char* names[] = {"Anna", "Boris", "Chloe", "Dmitri", "Elena", "Farid", "Greta", "Hugo"};
  const char* cities[] = {"Lisbon", "Graz", "Brno", "Tartu", "Lyon", "Turku", "Cork", "Bari"};
  int recordLength = 1;
  for (const Field& f : kFields) recordLength += f.length;
  const int fieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);
  const int headerLength = 32 + 32 * fieldCount + 1;
  std::vector<char> header(static_cast<size_t>(headerLength), 0);
  header[0] = 0x03;
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  put32(header, 4, static_cast<uint32_t>(records));
  put16(header, 8, static_cast<uint32_t>(headerLength));
  put16(header, 10, static_cast<uint32_t>(recordLength));
  for (int i = 0; i < fieldCount; ++i) {
    char* d = &header[32 + 32 * static_cast<size_t>(i)];
    std::strncpy(d, kFields[i].name, 10);
    d[11] = kFields[i].type;
    d[16] = static_cast<char>(kFields[i].length);
  }
  header.back() = 0x0D;
  std::ofstream table(dbf, std::ios::binary);
  table.write(header.data(), headerLength);
  uint64_t state = 42;
  std::vector<char> record(static_cast<size_t>(recordLength));
  for (long r = 0; r < records; ++r) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t v = static_cast<uint32_t>(state >> 33);
    char text[96];
    std::snprintf(text, sizeof text, " %9ld%-30s%-20s%04u%02u%02u%12.2f", r + 1,
                  (std::string(names[v % 8]) + " " + std::to_string(v % 9973)).c_str(),
                  cities[(v >> 3) % 8], 1950 + v % 70, 1 + (v >> 8) % 12, 1 + (v >> 12) % 28,
                  static_cast<double>(v % 1000000) / 100.0);
    std::memcpy(record.data(), text, static_cast<size_t>(recordLength));
    table.write(record.data(), recordLength);
  }
  table.put(0x1A);
}

// A dBase III .ndx header: root block, block count, key length, the key.
void writeNdx(const fs::path& path, const char* key, int keyLength) {
  std::vector<char> b(512, 0);
  put32(b, 0, 1);
  put32(b, 4, 2);
  put16(b, 12, static_cast<uint32_t>(keyLength));
  std::memcpy(&b[24], key, std::strlen(key));
  std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

struct RunResult {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

RunResult run(const std::vector<std::string>& args) {
  RunResult result;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void keepBest(RunResult& best, const RunResult& now, bool first) {
  if (first || now.status != 0 || (best.status == 0 && now.seconds < best.seconds)) best = now;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <varnholtwiz> [records] [work folder] [runs]\n", argv[0]);
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  const fs::path work =
      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "varnholt-keys-bench";
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  fs::create_directories(work);
  const fs::path table = work / "bench.dbf";
  std::printf("generating %ld records and two .ndx headers in %s\n", records,
              work.string().c_str());
  generate(table, records);
  writeNdx(work / "bench_id.ndx", "ID", 8);
  writeNdx(work / "bench_name.ndx", "UPPER(NAME)+DTOS(BORN)", 38);

  RunResult plain, keyed;
  for (int r = 0; r < runs; ++r) {
    const fs::path a = work / "plain.mdb", b = work / "keyed.mdb";
    fs::remove(a);
    fs::remove(b);
    // Every other round runs the keyed conversion first: the first run of a
    // round is measurably slower, and neither side should always take that.
    const auto plainRun = [&] {
      return run({program, "/SILENT", "/VER=0", table.string(), a.string()});
    };
    const auto keyedRun = [&] {
      return run({program, "/SILENT", "/VER=0", "/INDEXES", table.string(), b.string()});
    };
    RunResult p, k;
    if (r % 2 == 0) {
      p = plainRun();
      k = keyedRun();
    } else {
      k = keyedRun();
      p = plainRun();
    }
    if (runs > 1)
      std::printf("run %d: without %.2f s, with /INDEXES %.2f s\n", r + 1, p.seconds, k.seconds);
    keepBest(plain, p, r == 0);
    keepBest(keyed, k, r == 0);
  }
  std::printf("without /INDEXES: exit %d, %.2f s, peak memory %.1f MiB\n", plain.status,
              plain.seconds, plain.peakKiB / 1024.0);
  std::printf("with /INDEXES:    exit %d, %.2f s, peak memory %.1f MiB\n", keyed.status,
              keyed.seconds, keyed.peakKiB / 1024.0);
  if (plain.status == 0 && keyed.status == 0)
    std::printf("time ratio with / without: %.2f\n", keyed.seconds / plain.seconds);
  return plain.status == 0 && keyed.status == 0 ? 0 : 1;
}
