// A table's conversion stopped at many points, by a full disk or by a kill,
// into a file of our own and into a copy of an Access-made database, as a new
// table and replacing one: mdbtools and mdb-reader read the file as it was
// before the run or as a whole run leaves it, never between, both before our
// engine opens it again and after; a run that ends by itself leaves no journal.
// A cancel at any point keeps exactly the records before it. Each on one
// thread and on two.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "jet/database.h"
#include "jet/file.h"
#include "jet/pager.h"
#include "job/conversion_job.h"
#include "platform/report.h"
#include "tests/support/commands.h"
#include "tests/support/fixtures.h"
#include "writer/convert_table.h"
#include "tests/support/test_dbf.h"

namespace writer {
namespace {

namespace fs = std::filesystem;

// A table of `records` records whose text and memos (one dBase III block each)
// make the database grow by a few megabytes; `letter` tells two versions apart.
testdbf::TableLayout sourceTable(int records, char letter) {
  testdbf::TableLayout layout;
  layout.fields = {{"NAME", 'C', 20}, {"N", 'N', 8}, {"NOTE", 'C', 200}, {"MEMO", 'M', 10}};
  layout.version = 0x83;
  for (int m = 0; m < 40; ++m)
    layout.memos.push_back(std::string(300 + 4 * m, static_cast<char>(letter + m % 3)));
  for (int r = 0; r < records; ++r)
    layout.records.push_back({std::string(1, letter) + std::to_string(r), std::to_string(r),
                              std::string(50 + r % 150, letter),
                              r % 4 == 3 ? "" : std::to_string(1 + r % 40)});
  return layout;
}

// What both outside readers read: every table's rows. Empty parts mean that
// a reader is not installed (the comparison then rests on the other one).
struct Dump {
  std::string mdbtools;
  std::string mdbReader;
  bool operator==(const Dump&) const = default;
};

Dump dump(const std::string& path) {
  Dump d;
  const std::string file = testsupport::shellQuote(path);
  if (testsupport::haveMdbTools()) {
    const std::string tables = testsupport::runCommand("mdb-tables -1 " + file + " 2>&1");
    d.mdbtools = tables;
    size_t at = 0;
    for (size_t end; (end = tables.find('\n', at)) != std::string::npos; at = end + 1)
      d.mdbtools += testsupport::runCommand("mdb-export " + file + " " +
                                            testsupport::shellQuote(tables.substr(at, end - at)) +
                                            " 2>&1");
  }
  if (testsupport::haveMdbReader()) d.mdbReader = testsupport::mdbReaderRows(path);
  return d;
}

class RecordingSink : public platform::ReportSink {
 public:
  platform::ReportAnswer show(const platform::Report& r) override {
    boxes.push_back(std::string(r.text));
    return platform::ReportAnswer::Cancel;
  }
  std::vector<std::string> boxes;
};

struct Scenario {
  std::string name;
  std::string base;       // the database before the run
  std::string source;     // the table converted
  bool replaces = false;  // it replaces a table of the same name
};

class ConvertFaultsTest : public ::testing::TestWithParam<PipelineMode> {
 protected:
  // Converts `source` into `target` in this process; writes the reports to
  // `boxesPath`. `beforeRecord` is called before each record, with the job.
  RunOutcome convert(const std::string& source, const std::string& target,
                     const std::string& boxesPath = {},
                     const std::function<void(uint32_t, ConversionJob&)>& beforeRecord = {},
                     int* imported = nullptr, PipelineMode mode = PipelineMode::Auto) {
    auto table = DbfTable::Open(source);
    if (!table) return RunOutcome::Failed;
    ConversionJob job;
    resetToDefaults(job);
    job.sourceTable = table.get();
    setTextField(job.targetPath, target);
    job.overwriteTable = 1;
    RecordingSink sink;
    RunEnvironment env;
    env.reports = &sink;
    env.flavor = Flavor::Library;
    env.pipeline.mode = mode == PipelineMode::Auto ? GetParam() : mode;
    if (beforeRecord) env.beforeRecord = [&](uint32_t done, uint32_t) { beforeRecord(done, job); };
    const RunOutcome outcome = ConvertTable(env, job);
    if (imported) *imported = job.importedCount;
    if (!boxesPath.empty()) {
      std::ofstream out(boxesPath, std::ios::binary);
      for (const auto& box : sink.boxes) out << box << '\0';
    }
    return outcome;
  }

  struct ChildRun {
    int outcome = -1;  // RunOutcome, or -1 when the child did not exit normally
    std::vector<std::string> boxes;
  };
  // The conversion in a child process whose files may not grow past `limit` bytes.
  ChildRun convertWithLimit(const Scenario& s, const std::string& target, uint64_t limit) {
    const std::string boxesPath = (dir_ / "boxes").string();
    fs::remove(boxesPath);
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      const rlimit fsize{limit, limit};
      setrlimit(RLIMIT_FSIZE, &fsize);
      _exit(static_cast<int>(convert(s.source, target, boxesPath)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ChildRun run;
    if (WIFEXITED(status)) run.outcome = WEXITSTATUS(status);
    std::ifstream in(boxesPath, std::ios::binary);
    for (std::string box; std::getline(in, box, '\0');) run.boxes.push_back(box);
    return run;
  }

  std::string copyOf(const std::string& path, const std::string& name) {
    const std::string copy = (dir_ / name).string();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    return copy;
  }

  std::string writeSource(const std::string& name, int records, char letter) {
    const std::string path = (dir_ / (name + ".dbf")).string();
    testdbf::write(path, sourceTable(records, letter));
    return path;
  }

  // A file of our own holding "first", one holding "first" and an older
  // "second", and a copy of an Access-made database (when the fixtures are
  // there); each run converts "second" into it.
  std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    const std::string first = writeSource("first", 300, 'f');
    const std::string second = writeSource("second", 2000, 's');
    const std::string own = (dir_ / "own.mdb").string();
    EXPECT_EQ(convert(first, own), RunOutcome::Succeeded);
    out.push_back({"new table", own, second});

    const std::string olderDir = (dir_ / "older").string();
    fs::create_directory(olderDir);
    const std::string older = olderDir + "/second.dbf";
    testdbf::write(older, sourceTable(500, 'o'));
    const std::string replaced = copyOf(own, "replaced.mdb");
    EXPECT_EQ(convert(older, replaced), RunOutcome::Succeeded);
    out.push_back({"replaced table", replaced, second, true});

    if (!testsupport::sharedDir().empty()) {
      const fs::path fixture = testsupport::sharedDir() / "fixtures/access/V2000/test2V2000.mdb";
      out.push_back({"Access-made file", copyOf(fixture.string(), "access.mdb"), second});
    } else {
      std::fprintf(stderr, "shared fixtures not found: the Access-made file is left out\n");
    }
    return out;
  }

  // The state a whole run leaves, with how long the run took.
  std::string convertWhole(const Scenario& s, std::chrono::milliseconds* took = nullptr) {
    const std::string whole = copyOf(s.base, s.name + " whole.mdb");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(convert(s.source, whole), RunOutcome::Succeeded) << s.name;
    if (took)
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    return whole;
  }

  testsupport::TempDir dir_;
};

TEST_P(ConvertFaultsTest, FullDiskLeavesTheTableAsItWasWithOneReport) {
  if (!testsupport::haveMdbTools() && !testsupport::haveMdbReader())
    GTEST_SKIP() << "neither mdbtools nor mdb-reader is installed";
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const Dump before = dump(s.base);
    const std::string whole = convertWhole(s);
    const Dump after = dump(whole);
    ASSERT_NE(before, after);
    const uint64_t from = fs::file_size(s.base), to = fs::file_size(whole);
    ASSERT_GT(to, from);
    constexpr int kPoints = 10;
    int stopped = 0;
    for (int k = 0; k <= kPoints; ++k) {
      // From no room at all to the whole run's size, and then past it: the
      // commit's journal needs its own room.
      const uint64_t limit = from + (to - from) * static_cast<uint64_t>(k) / (kPoints - 2);
      SCOPED_TRACE("file size limit " + std::to_string(limit));
      const std::string target = copyOf(s.base, "target.mdb");
      const ChildRun run = convertWithLimit(s, target, limit);
      EXPECT_FALSE(jet::fileExists(jet::Pager::journalPath(target)));
      const Dump now = dump(target);
      EXPECT_EQ(testsupport::jetCheckFailures(target), "");
      if (run.outcome == static_cast<int>(RunOutcome::Failed)) {
        ++stopped;
        ASSERT_EQ(run.boxes.size(), 1u) << testing::PrintToString(run.boxes);
        // "… after 1,234 of 2,000 records: …": how far the table had come.
        const std::string expected = "Disk full while writing \"" + target +
                                     "\" after [0-9,]+ of 2,000 records: the table \"second\" " +
                                     (s.replaces ? "was not changed\\." : "was not created\\.");
        EXPECT_TRUE(std::regex_match(run.boxes[0], std::regex(expected))) << run.boxes[0];
        EXPECT_TRUE(now == before) << "the table changed: " << now.mdbtools.substr(0, 300);
      } else {
        EXPECT_EQ(run.outcome, static_cast<int>(RunOutcome::Succeeded));
        EXPECT_TRUE(run.boxes.empty()) << testing::PrintToString(run.boxes);
        EXPECT_TRUE(now == after);
      }
    }
    EXPECT_GE(stopped, kPoints - 3) << "too few runs reached the limit";
  }
}

TEST_P(ConvertFaultsTest, KilledRunLeavesAFileEveryReaderReadsAsBeforeOrWhole) {
  if (!testsupport::haveMdbTools() && !testsupport::haveMdbReader())
    GTEST_SKIP() << "neither mdbtools nor mdb-reader is installed";
  std::mt19937 random(std::random_device{}());
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const Dump before = dump(s.base);
    std::chrono::milliseconds took{};
    const Dump after = dump(convertWhole(s, &took));
    // Points spread over the run (its length varies with the machine's load).
    std::uniform_int_distribution<int> delay(1, static_cast<int>(took.count() * 9 / 10) + 2);
    int killed = 0;
    for (int k = 0; k < 6; ++k) {
      const int ms = delay(random);
      SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
      const std::string target = copyOf(s.base, "target.mdb");
      killed += testsupport::killedWhileWriting(ms, [&] { convert(s.source, target); });
      // The raw file, as a reader that ignores our journal sees it.
      const std::string rawCopy = copyOf(target, "raw.mdb");
      const Dump raw = dump(rawCopy);
      EXPECT_TRUE(raw == before || raw == after) << raw.mdbtools.substr(0, 300);
      EXPECT_EQ(testsupport::jetCheckFailures(rawCopy), "");
      jet::Database::open(target)->close();  // recovery
      EXPECT_FALSE(jet::fileExists(jet::Pager::journalPath(target)));
      const Dump recovered = dump(target);
      EXPECT_EQ(testsupport::jetCheckFailures(target), "");
      EXPECT_TRUE(recovered == before || recovered == after) << recovered.mdbtools.substr(0, 300);
    }
    // A run that ended before its kill is still a sample (of the end state).
    EXPECT_GE(killed, 1) << "no run was killed while it ran";
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A cancel before a record chosen at random, or from another thread after a
// random time (as the wizard's button and Ctrl-C come), ends the run with the
// records before it committed: the file is byte for byte the one a run on one
// thread leaves when it is cancelled after as many records.
TEST_P(ConvertFaultsTest, CancelKeepsExactlyTheRecordsBeforeIt) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const std::string source = writeSource("second", 2000, 's');
  const std::string target = (dir_ / "cancelled.mdb").string();
  const std::string reference = (dir_ / "reference.mdb").string();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(convert(source, target), RunOutcome::Succeeded);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<uint32_t> record(0, 1999);
  std::uniform_int_distribution<int> delay(0, static_cast<int>(took.count()));
  int midway = 0;
  for (int k = 0; k < 8; ++k) {
    fs::remove(target);
    int imported = -1;
    RunOutcome outcome;
    if (k % 2 == 0) {
      const uint32_t at = record(random);
      SCOPED_TRACE("cancelled before record " + std::to_string(at));
      outcome = convert(source, target, {}, [at](uint32_t done, ConversionJob& job) {
        if (done == at) job.cancelRequested = 1;
      }, &imported);
      EXPECT_EQ(imported, static_cast<int>(at));
    } else {
      const int ms = delay(random);
      SCOPED_TRACE("cancelled after " + std::to_string(ms) + " ms");
      // The job while the run lasts; the canceller may come after it.
      std::mutex mutex;
      ConversionJob* running = nullptr;
      bool ended = false;
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        for (;;) {
          std::lock_guard<std::mutex> lock(mutex);
          if (ended) return;
          if (running) {
            running->cancelRequested = 1;
            return;
          }
        }
      });
      outcome = convert(source, target, {}, [&](uint32_t, ConversionJob& job) {
        std::lock_guard<std::mutex> lock(mutex);
        running = &job;
      }, &imported);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
      }
      canceller.join();
    }
    SCOPED_TRACE("imported " + std::to_string(imported));
    if (imported < 2000) {
      ++midway;
      EXPECT_EQ(outcome, RunOutcome::Cancelled);
    }
    fs::remove(reference);
    const int before = imported;
    convert(source, reference, {}, [before](uint32_t done, ConversionJob& job) {
      if (done == static_cast<uint32_t>(before)) job.cancelRequested = 1;
    }, &imported, PipelineMode::Off);
    ASSERT_EQ(imported, before);
    EXPECT_TRUE(contents(target) == contents(reference)) << "the files differ";
    EXPECT_FALSE(jet::fileExists(jet::Pager::journalPath(target)));
  }
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_GE(midway, 4);
}

INSTANTIATE_TEST_SUITE_P(Threads, ConvertFaultsTest,
                         ::testing::Values(PipelineMode::Off, PipelineMode::On),
                         [](const ::testing::TestParamInfo<PipelineMode>& param) {
                           return param.param == PipelineMode::Off ? "OneThread" : "TwoThreads";
                         });

}  // namespace
}  // namespace writer
