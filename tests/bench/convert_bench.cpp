// Benchmark of a headless conversion: generates a deterministic dBase III
// table with a .dbt memo file, converts it into a version 4.0 database with the
// program (on two threads, and on one with VARNHOLT_PIPELINE=0; optionally a
// second program or the text path the same way), turns the same
// table into SQL text with pgdbf in the same run, and prints the medians of
// wall and processor time, records per second, peak memory and the ratios.
//
// Usage: convert_bench <path of varnholtwiz> [records] [work folder] [runs]
//        [text | <path of another varnholtwiz>]
// They take turns, run after run (5 runs by default), each round starting
// with the next one: on a shared machine any single run may be slowed by
// others, so the medians count, and the ratio of each round (runs next to
// each other) shows the spread. pgdbf writes its SQL text to /dev/null.
// Not a test: it asserts nothing and is not run by ctest.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Runs `args` with `env` added to the environment, standard output to
// `stdoutFile` when given.
RunResult run(const std::vector<std::string>& args, const fs::path& stdoutFile,
              const std::vector<std::string>& env = {}) {
  RunResult result;
  std::fflush(stdout);  // the child must not repeat what is buffered
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The runs of one program.
struct Series {
  const char* name;
  std::vector<RunResult> runs;
  bool ok() const {
    return !runs.empty() &&
           std::all_of(runs.begin(), runs.end(), [](const RunResult& r) { return r.status == 0; });
  }
  template <typename F>
  std::vector<double> values(F f) const {
    std::vector<double> out;
    for (const RunResult& r : runs) out.push_back(f(r));
    return out;
  }
  double wall() const { return median(values([](const RunResult& r) { return r.seconds; })); }
  double cpu() const { return median(values([](const RunResult& r) { return r.cpuSeconds; })); }
  double peakMiB() const {
    return median(values([](const RunResult& r) { return r.peakKiB / 1024.0; }));
  }
  double maxPeakMiB() const {
    const auto v = values([](const RunResult& r) { return r.peakKiB / 1024.0; });
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  }
};

// Median wall ratio a/b and its range over the rounds.
void printRatio(const char* what, const Series& a, const Series& b) {
  std::vector<double> rounds;
  for (size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i)
    rounds.push_back(a.runs[i].seconds / b.runs[i].seconds);
  std::printf("%s: wall %.2f (rounds %.2f to %.2f), cpu %.2f\n", what, a.wall() / b.wall(),
              *std::min_element(rounds.begin(), rounds.end()),
              *std::max_element(rounds.begin(), rounds.end()), a.cpu() / b.cpu());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <varnholtwiz> [records] [work folder] [runs] [text | <other "
                 "varnholtwiz>]\n",
                 argv[0]);
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "varnholt-bench";
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  // A second program in the same rounds, on two threads and on one: "text"
  // is this one sending statement text (VARNHOLT_TYPED=0), anything else the
  // path of another build (an earlier one, say).
  const std::string compare = argc > 5 ? argv[5] : "";
  fs::create_directories(work);
  const fs::path table = work / "bench.dbf";
  const fs::path target = work / "bench.mdb";

  std::printf("generating %ld records in %s\n", records, table.string().c_str());
  generate(table, records);

  const std::vector<std::string> ours = {program, "/SILENT", "/VER=0", table.string(),
                                         target.string()};
  std::vector<std::string> other = ours;
  std::string otherEnv = "VARNHOLT_TYPED=1";
  if (compare == "text")
    otherEnv = "VARNHOLT_TYPED=0";
  else if (!compare.empty())
    other[0] = fs::absolute(compare).string();
  Series two{"varnholtwiz", {}}, one{"varnholtwiz, one thread", {}}, pg{"pgdbf", {}};
  Series otherTwo{compare == "text" ? "text path" : "compared", {}};
  Series otherOne{compare == "text" ? "text path, one thread" : "compared, one thread", {}};
  // One turn per program and mode. Each round starts one turn further on, so
  // that no program always runs first in its round (the first one after the
  // last round's file was deleted ran measurably slower) or always next to
  // the same neighbour.
  struct Turn {
    Series* series;
    std::vector<std::string> args;
    std::vector<std::string> env;
    fs::path output;  // standard output, for pgdbf's SQL text
  };
  std::vector<Turn> turns = {{&two, ours, {"VARNHOLT_PIPELINE=on"}, {}},
                             {&one, ours, {"VARNHOLT_PIPELINE=0"}, {}}};
  if (!compare.empty()) {
    turns.push_back({&otherTwo, other, {"VARNHOLT_PIPELINE=on", otherEnv}, {}});
    turns.push_back({&otherOne, other, {"VARNHOLT_PIPELINE=0", otherEnv}, {}});
  }
  // pgdbf's text goes to /dev/null: it is measured turning the table into
  // SQL, not writing (or truncating) a file of it.
  turns.push_back({&pg,
                   {"pgdbf", "-m", fs::path(table).replace_extension(".dbt").string(),
                    table.string()},
                   {},
                   "/dev/null"});
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < turns.size(); ++k) {
      const Turn& t = turns[(k + static_cast<size_t>(r)) % turns.size()];
      fs::remove(target);
      t.series->runs.push_back(run(t.args, t.output, t.env));
    }
    fs::remove(target);
    if (!compare.empty()) {
      std::printf("run %d: %s %.2f s (cpu %.2f s), one thread %.2f s (cpu %.2f s)\n", r + 1,
                  otherTwo.name, otherTwo.runs.back().seconds, otherTwo.runs.back().cpuSeconds,
                  otherOne.runs.back().seconds, otherOne.runs.back().cpuSeconds);
    }
    std::printf("run %d: varnholtwiz %.2f s (cpu %.2f s), one thread %.2f s (cpu %.2f s), "
                "pgdbf %.2f s (cpu %.2f s)\n",
                r + 1, two.runs.back().seconds, two.runs.back().cpuSeconds,
                one.runs.back().seconds, one.runs.back().cpuSeconds, pg.runs.back().seconds,
                pg.runs.back().cpuSeconds);
  }

  std::printf("medians of %d runs:\n", runs);
  std::vector<const Series*> all = {&two, &one, &pg};
  if (!compare.empty()) all = {&two, &one, &otherTwo, &otherOne, &pg};
  for (const Series* s : all) {
    std::printf("%-24s %s, %.2f s, %.0f records/s, cpu %.2f s, peak memory %.1f MiB (at most %.1f)\n",
                s->name, s->ok() ? "exit 0" : "FAILED", s->wall(), records / s->wall(), s->cpu(),
                s->peakMiB(), s->maxPeakMiB());
  }
  if (!two.ok() || !one.ok()) return 1;
  if (pg.ok()) {
    printRatio("ratio varnholtwiz / pgdbf", two, pg);
    printRatio("ratio varnholtwiz on one thread / pgdbf", one, pg);
    if (!compare.empty() && otherTwo.ok() && otherOne.ok()) {
      std::printf("(%s) ", otherTwo.name);
      printRatio("ratio / pgdbf", otherTwo, pg);
      std::printf("(%s) ", otherOne.name);
      printRatio("ratio / pgdbf", otherOne, pg);
    }
    std::printf("wall ratio goal: at most 1.0 -> %s\n",
                two.wall() <= pg.wall() ? "met" : "not met");
  } else {
    std::printf("pgdbf did not run; no ratio\n");
  }
  printRatio("ratio two threads / one", two, one);
  if (!compare.empty() && otherTwo.ok() && otherOne.ok()) {
    printRatio("ratio varnholtwiz / compared, two threads", two, otherTwo);
    printRatio("ratio varnholtwiz / compared, one thread", one, otherOne);
  }
  std::printf("peak memory goal: at most 32 MiB -> %s\n",
              two.maxPeakMiB() <= 32 ? "met" : "not met");
  return 0;
}
