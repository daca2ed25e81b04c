// Benchmark of the engine's insert path: 1,000,000 rows of 12 columns through
// Database::execute into a new version 4.0 database. In the same run, the same
// statements go through the SQL front end alone (parse and convert, nothing
// stored) as the baseline; prints rows per second of both, their ratio, and
// the peak resident memory after the first tenth and at the end (equal when
// memory stays flat). The time spent making the statements' text is measured
// on its own too, so that the engine's own rate can be told apart from it.
// Then indexes are created over the filled table, each timed against the
// insert as a ratio, each in a child process of its own so that its peak
// memory is the build's alone.
//
// Usage: jet_insert_bench [rows] [work folder] [insert|keep]
// With "insert", only the full insert runs (for profiling it alone); with
// "keep", the filled database stays in the work folder (to profile an index
// build with jetsql).
// Not a test: it asserts nothing and is not run by ctest.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_open.h"
#include "jet/sql.h"

namespace {

constexpr const char* kCreate =
    "CREATE TABLE [bench] ([id] INTEGER, [name] VARCHAR(30), [city] VARCHAR(20), "
    "[amount] FLOAT, [qty] INTEGER, [born] DATETIME, [active] LOGICAL, [code] VARCHAR(5), "
    "[rate] DOUBLE, [notes] MEMO, [updated] DATETIME, [remark] VARCHAR(60))";

// The statement of row i, written into a buffer of its own with plain
// copies, as a program that makes many statements would: the client's share
// of the time stays small next to the engine's.
class Statement {
 public:
  std::string_view build(long i) {
    end_ = buffer_;
    put("INSERT INTO [bench] ([id], [name], [city], [amount], [qty], [born], [active], "
        "[code], [rate], [notes], [updated], [remark]) VALUES (");
    number(i);
    put(", \"Name ");
    number(i);
    put("\", \"City ");
    number(i % 977);
    put("\", ");
    number(i);
    put(".25, ");
    number(i % 1000);
    put(", #");
    number(1 + i % 12);
    put("/");
    number(1 + i % 28);
    put("/19");
    number(i % 100, 2);
    if (i % 2)
      put("#, True, \"C");
    else
      put("#, False, \"C");
    number(i % 10000);
    put("\", 0.");
    number(i % 10000, 4);
    put(", \"memo of row ");
    number(i);
    put("\", #1/2/2003 10:");
    number(i % 60, 2);
    put(":00#, \"remark text for row ");
    number(i);
    put("\")");
    return {buffer_, static_cast<size_t>(end_ - buffer_)};
  }

 private:
  template <size_t N>
  void put(const char (&text)[N]) {
    std::memcpy(end_, text, N - 1);
    end_ += N - 1;
  }
  // Zero-padded to `width` digits; values here are never negative. The digits
  // go straight into the buffer and move right when padding is needed.
  void number(long value, int width = 0) {
    char* const start = end_;
    end_ = std::to_chars(start, start + 24, value).ptr;
    const long length = end_ - start;
    if (length < width) {
      std::memmove(start + (width - length), start, static_cast<size_t>(length));
      std::memset(start, '0', static_cast<size_t>(width - length));
      end_ = start + width;
    }
  }

  // Room for the longest statement: 256 bytes of fixed text and 12 numbers.
  char buffer_[512];
  char* end_ = buffer_;
};

// The same text with snprintf, kept to check the builder above.
std::string printedStatement(long i) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "INSERT INTO [bench] ([id], [name], [city], [amount], [qty], [born], [active], "
                "[code], [rate], [notes], [updated], [remark]) VALUES (%ld, \"Name %ld\", "
                "\"City %ld\", %ld.25, %ld, #%ld/%ld/19%02ld#, %s, \"C%ld\", 0.%04ld, "
                "\"memo of row %ld\", #1/2/2003 10:%02ld:00#, \"remark text for row %ld\")",
                i, i, i % 977, i, i % 1000, 1 + i % 12, 1 + i % 28, i % 100,
                i % 2 ? "True" : "False", i % 10000, i % 10000, i, i % 60, i);
  return buf;
}

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of this process, in seconds: unlike wall time, it does not
// count waiting for the disk or for other processes on a shared machine.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const std::string path = (folder / "jet_insert_bench.mdb").string();
  std::filesystem::remove(path);
  if (argc > 3 && std::string(argv[3]) == "insert") {
    auto db = jet::Database::create(path, jet::Version::V4_0, "");
    db->execute(kCreate);
    Statement text;
    for (long i = 0; i < rows; ++i) db->execute(text.build(i));
    db->close();
    std::filesystem::remove(path);
    return 0;
  }

  // The builder must make what snprintf makes (checked on a sample of rows).
  Statement text;
  for (long i = 0; i < rows; i += 997) {
    const std::string built(text.build(i));
    if (built != printedStatement(i)) {
      std::fprintf(stderr, "statement %ld differs:\n%s\n%s\n", i, built.c_str(),
                   printedStatement(i).c_str());
      return 1;
    }
  }

  // The statements' text alone: the caller's share of every phase below.
  auto start = std::chrono::steady_clock::now();
  double cpuStart = cpuSeconds();
  long checksum = 0;
  for (long i = 0; i < rows; ++i) checksum += static_cast<long>(text.build(i).size());
  const double textCpu = cpuSeconds() - cpuStart;

  // Baseline: the front end alone, as the engine runs it - the first statement
  // parsed whole, the values of the rest read after its head, and each value
  // converted to its column's type into reused storage; nothing stored.
  const auto table = std::get<jet::sql::CreateTable>(jet::sql::parse(kCreate));
  start = std::chrono::steady_clock::now();
  cpuStart = cpuSeconds();
  const auto head = std::get<jet::sql::Insert>(jet::sql::parse(text.build(0)));
  std::vector<jet::sql::Literal> literals;
  std::vector<jet::Value> values(table.columns.size());
  for (long i = 0; i < rows; ++i) {
    jet::sql::parseInsertValues(text.build(i), head.valuesOffset, head.columns.size(), literals);
    for (size_t v = 0; v < literals.size(); ++v) {
      jet::sql::convert(literals[v], table.columns[v], values[v], nullptr, nullptr);
      checksum += values[v].i;
    }
  }
  const double frontEnd = seconds(start);
  const double frontEndCpu = cpuSeconds() - cpuStart;

  start = std::chrono::steady_clock::now();
  cpuStart = cpuSeconds();
  long tenthKb = 0;
  {
    auto db = jet::Database::create(path, jet::Version::V4_0, "");
    db->execute(kCreate);
    for (long i = 0; i < rows; ++i) {
      db->execute(text.build(i));
      if (i == rows / 10) tenthKb = peakKb();
    }
    db->close();
  }
  const double full = seconds(start);
  const double fullCpu = cpuSeconds() - cpuStart;
  std::printf("rows: %ld (checksum %ld)\n", rows, checksum);
  std::printf("front end only: %.0f rows/s wall, %.0f rows/s of processor time\n", rows / frontEnd,
              rows / frontEndCpu);
  std::printf("full insert:    %.0f rows/s wall, %.0f rows/s of processor time\n", rows / full,
              rows / fullCpu);
  std::printf("statement text alone: %.0f rows/s of processor time\n", rows / textCpu);
  std::printf("engine alone (full insert less the text): %.0f rows/s of processor time\n",
              rows / (fullCpu - textCpu));
  std::printf("storage share of the engine's processor time: %.0f%%\n",
              100.0 * (fullCpu - frontEndCpu) / (fullCpu - textCpu));
  std::printf("peak memory: %ld KB after %ld rows, %ld KB at the end\n", tenthKb, rows / 10,
              peakKb());
  std::printf("file: %.1f MB\n", std::filesystem::file_size(path) / 1048576.0);

  // Indexes over the filled table, each built in one statement, against the
  // insert of the same rows: a primary key over numbers, an index over text,
  // and a descending text index with a sort budget of 4 MB, so that its keys
  // go through runs on disk.
  const long insertPeakKb = peakKb();
  struct IndexRun {
    const char* what;
    const char* sql;
    size_t sortMemory;  // 0: the engine's default
  };
  const IndexRun builds[] = {
      {"primary key (id)", "CREATE UNIQUE INDEX pk ON [bench] ([id]) WITH PRIMARY", 0},
      {"index (name)", "CREATE INDEX byName ON [bench] ([name])", 0},
      {"index (name DESC), 4 MB sort", "CREATE INDEX byNameRuns ON [bench] ([name] DESC)",
       size_t{4} << 20},
  };
  for (const IndexRun& b : builds) {
    start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      int code = 0;
      try {
        jet::OpenOptions options;
        options.sortMemory = b.sortMemory;
        auto db = jet::openDatabase(path, options);
        db->execute(b.sql);
        db->close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", b.what, e.what());
        code = 1;
      }
      std::fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return 1;
    const double built = seconds(start);
    const double builtCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-30s %.1f s wall (%.2f of the insert's), %.1f s processor (%.2f); "
                "peak memory %ld KB\n",
                b.what, built, built / full, builtCpu, builtCpu / fullCpu, usage.ru_maxrss);
  }
  std::printf("peak memory of the insert: %ld KB\n", insertPeakKb);
  if (argc > 3 && std::string(argv[3]) == "keep") return 0;
  std::filesystem::remove(path);
  return 0;
}
