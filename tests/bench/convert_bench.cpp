// Benchmark of a headless conversion: generates a deterministic dBase III
// table with a .dbt memo file, converts it into a version 4.0 database with the
// program, turns the same table into SQL text with pgdbf in the same run, and
// prints records per second, the program's peak memory and the time ratio.
//
// Usage: convert_bench <path of varnholtwiz> [records] [work folder] [runs]
// With more than one run, the two programs take turns and the best time of
// each counts: on a shared machine a single run may be slowed by others.
// Not a test: it asserts nothing and is not run by ctest.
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
  int decimals;
};

// A dozen fields of the usual dBase III types.
constexpr Field kFields[] = {
    {"ID", 'N', 9, 0},       {"NAME", 'C', 30, 0},   {"CITY", 'C', 20, 0},
    {"AMOUNT", 'N', 12, 2},  {"QTY", 'N', 6, 0},     {"BORN", 'D', 8, 0},
    {"ACTIVE", 'L', 1, 0},   {"CODE", 'C', 5, 0},    {"RATE", 'N', 10, 4},
    {"NOTES", 'M', 10, 0},   {"UPDATED", 'D', 8, 0}, {"REMARK", 'C', 60, 0},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
constexpr int kMemoBlock = 512;

// A small linear congruential generator: the same table on every machine.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

void put16(std::vector<char>& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::vector<char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void padCopy(char* out, int width, const std::string& text, bool right) {
  std::string t = text.substr(0, static_cast<size_t>(width));
  std::memset(out, ' ', static_cast<size_t>(width));
  std::memcpy(out + (right ? width - static_cast<int>(t.size()) : 0), t.data(), t.size());
}

void generate(const fs::path& dbf, long records) {
  const char* names[] = {"Anna", "Boris", "Chloe", "Dmitri", "Elena", "Farid", "Greta", "Hugo"};
  const char* cities[] = {"Lisbon", "Graz", "Brno", "Tartu", "Lyon", "Turku", "Cork", "Bari"};
  int recordLength = 1;
  for (const Field& f : kFields) recordLength += f.length;
  const int headerLength = 32 + 32 * static_cast<int>(kFieldCount) + 1;

  std::vector<char> header(static_cast<size_t>(headerLength), 0);
  header[0] = static_cast<char>(0x83);  // dBase III with memo
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  put32(header, 4, static_cast<uint32_t>(records));
  put16(header, 8, static_cast<uint32_t>(headerLength));
  put16(header, 10, static_cast<uint32_t>(recordLength));
  for (size_t i = 0; i < kFieldCount; ++i) {
    char* d = header.data() + 32 + 32 * i;
    std::strncpy(d, kFields[i].name, 10);
    d[11] = kFields[i].type;
    d[16] = static_cast<char>(kFields[i].length);
    d[17] = static_cast<char>(kFields[i].decimals);
  }
  header[static_cast<size_t>(headerLength) - 1] = 0x0D;

  std::ofstream table(dbf, std::ios::binary);
  std::ofstream memo(fs::path(dbf).replace_extension(".dbt"), std::ios::binary);
  std::vector<char> memoHeader(kMemoBlock, 0);
  uint32_t nextBlock = 1;
  memo.write(memoHeader.data(), kMemoBlock);
  table.write(header.data(), headerLength);

  Lcg rng{20240611};
  std::vector<char> record(static_cast<size_t>(recordLength));
  char number[64];
  for (long r = 0; r < records; ++r) {
    std::memset(record.data(), ' ', record.size());
    char* p = record.data() + 1;
    for (const Field& f : kFields) {
      std::string text;
      const uint32_t v = rng.next();
      switch (f.name[0] == 'I' ? 'i' : f.type) {
        case 'i': text = std::to_string(r + 1); break;
        case 'C':
          text = std::string(names[v % 8]) + " " + cities[(v >> 3) % 8] + " " +
                 std::to_string(v % 100000);
          break;
        case 'N':
          if (f.decimals) {
            std::snprintf(number, sizeof number, "%.*f", f.decimals,
                          static_cast<double>(v % 10000000) / 100.0);
          } else {
            std::snprintf(number, sizeof number, "%u", v % 100000);
          }
          text = number;
          break;
        case 'D':
          std::snprintf(number, sizeof number, "%04u%02u%02u", 1950 + v % 70, 1 + (v >> 8) % 12,
                        1 + (v >> 12) % 28);
          text = number;
          break;
        case 'L': text = (v & 1) ? "T" : "F"; break;
        case 'M':
          if (r % 5 == 0) {  // short memos on a fifth of the records
            std::string body = "Memo of record " + std::to_string(r + 1) + ": " +
                               std::string(static_cast<size_t>(v % 80), 'x') + "\x1a\x1a";
            std::vector<char> block(kMemoBlock, 0);
            std::memcpy(block.data(), body.data(), body.size());
            memo.write(block.data(), kMemoBlock);
            text = std::to_string(nextBlock++);
          }
          break;
      }
      padCopy(p, f.length, text, f.type == 'N' || f.type == 'M');
      p += f.length;
    }
    table.write(record.data(), recordLength);
  }
  table.put(0x1A);
  memo.seekp(0);
  std::vector<char> next(4);
  put32(next, 0, nextBlock);
  memo.write(next.data(), 4);
}

struct RunResult {
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;
  int status = -1;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

RunResult run(const std::vector<std::string>& args, const fs::path& stdoutFile) {
  RunResult result;
  std::fflush(stdout);  // the child must not repeat what is buffered
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!stdoutFile.empty() && !std::freopen(stdoutFile.c_str(), "w", stdout)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.peakKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Keeps the run with the shortest time; a failed run counts over any other.
void keepBest(RunResult& best, const RunResult& run, bool first) {
  if (first || run.status != 0 || (best.status == 0 && run.seconds < best.seconds)) best = run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <varnholtwiz> [records] [work folder] [runs]\n", argv[0]);
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "varnholt-bench";
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  fs::create_directories(work);
  const fs::path table = work / "bench.dbf";
  const fs::path target = work / "bench.mdb";

  std::printf("generating %ld records in %s\n", records, table.string().c_str());
  generate(table, records);

  RunResult ours, pg;
  for (int r = 0; r < runs; ++r) {
    fs::remove(target);
    const RunResult oursNow =
        run({program, "/SILENT", "/VER=0", table.string(), target.string()}, {});
    const RunResult pgNow =
        run({"pgdbf", "-m", fs::path(table).replace_extension(".dbt").string(), table.string()},
            work / "bench.sql");
    if (runs > 1) {
      std::printf("run %d: varnholtwiz %.2f s (cpu %.2f s), pgdbf %.2f s (cpu %.2f s)\n", r + 1,
                  oursNow.seconds, oursNow.cpuSeconds, pgNow.seconds, pgNow.cpuSeconds);
    }
    keepBest(ours, oursNow, r == 0);
    keepBest(pg, pgNow, r == 0);
  }

  std::printf("varnholtwiz: exit %d, %.2f s, %.0f records/s, cpu %.2f s, peak memory %.1f MiB\n",
              ours.status, ours.seconds, records / ours.seconds, ours.cpuSeconds,
              ours.peakKiB / 1024.0);
  if (pg.status == 0) {
    std::printf("pgdbf:       exit %d, %.2f s, cpu %.2f s, peak memory %.1f MiB\n", pg.status,
                pg.seconds, pg.cpuSeconds, pg.peakKiB / 1024.0);
    std::printf("time ratio varnholtwiz / pgdbf: %.2f (goal: at most 2)\n",
                ours.seconds / pg.seconds);
    // Processor time is steadier than wall time on a shared machine; the runs
    // compared are the best by wall time, as above.
    if (pg.cpuSeconds > 0)
      std::printf("cpu ratio varnholtwiz / pgdbf: %.2f\n", ours.cpuSeconds / pg.cpuSeconds);
  } else {
    std::printf("pgdbf did not run (exit %d); no ratio\n", pg.status);
  }
  std::printf("peak memory goal: at most 64 MiB -> %s\n",
              ours.peakKiB <= 64 * 1024 ? "met" : "not met");
  return ours.status == 0 ? 0 : 1;
}
