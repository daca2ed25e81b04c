// The rollback journal and the write order: committed pages a batch changes
// stay out of the file until its commit, a batch cut short at any point (even
// after some committed pages were journaled and written early) is undone by
// the next recovery, a failed write undoes it at once, and a committed batch
// stays.
#include "jet/pager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>

#include "jet/error.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPages = 6;

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A committed file of kPages pages, page p filled with byte p.
std::string makeFile(const testsupport::TempDir& dir) {
  const std::string path = (dir / "p.db").string();
  Pager pager(std::make_unique<File>(path, File::Mode::CreateNew), kPageSize, 1000);
  for (uint32_t p = 0; p < kPages; ++p) {
    auto page = pager.modify(pager.append());
    std::fill(page.begin(), page.end(), static_cast<uint8_t>(p));
  }
  pager.commit();
  return path;
}

// Runs `body` in a child process that ends without destructors or a commit, as
// a crash would; returns its exit code.
int inChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Changes every committed page but the header and appends `appended` pages
// (past the dirty limit these are written to the file), then dies without
// committing. With `maxPinned` below the five changed pages they are journaled
// and written early too.
void crashMidBatch(const std::string& path, int appended, size_t maxPinned) {
  inChild([&] {
    Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 100000,
                maxPinned);
    pager.beginStatement();
    for (uint32_t p = 1; p < kPages; ++p) pager.modify(p)[10] = 0xEE;
    for (int i = 0; i < appended; ++i) pager.modify(pager.append())[0] = 1;
    pager.endStatement();
    _exit(0);  // no destructor: it would roll the batch back
    return 0;
  });
}

TEST(Pager, CommittedPagesWaitForTheCommit) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  crashMidBatch(path, 5000, Pager::kMaxPinnedPages);
  ASSERT_TRUE(fileExists(Pager::journalPath(path)));
  // Fresh pages reached the file; the committed ones are untouched.
  const auto raw = fileBytes(path);
  ASSERT_GT(raw.size(), committed.size());
  EXPECT_TRUE(std::equal(committed.begin(), committed.end(), raw.begin()));
  File file(path, File::Mode::OpenExisting);
  EXPECT_TRUE(Pager::recover(file));
  EXPECT_FALSE(fileExists(Pager::journalPath(path)));
  EXPECT_EQ(fileBytes(path), committed);
}

TEST(Pager, RecoveryUndoesCommittedPagesWrittenEarly) {
  for (int appended : {3, 5000}) {
    testsupport::TempDir dir;
    const std::string path = makeFile(dir);
    const auto committed = fileBytes(path);
    crashMidBatch(path, appended, 2);
    const auto raw = fileBytes(path);
    ASSERT_GE(raw.size(), committed.size());
    EXPECT_EQ(raw[kPageSize + 10], 0xEE) << "the changed pages were not written early";
    File file(path, File::Mode::OpenExisting);
    EXPECT_TRUE(Pager::recover(file));
    EXPECT_FALSE(fileExists(Pager::journalPath(path)));
    EXPECT_EQ(fileBytes(path), committed);
  }
}

TEST(Pager, DamagedJournalRecordIsSkippedAndForeignJournalIsHarmless) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  crashMidBatch(path, 3, 2);
  const std::string journal = Pager::journalPath(path);
  // Five records of pages 1 to 5 after the 24-byte header; damage the second.
  const size_t record = kPageSize + 8;
  ASSERT_EQ(std::filesystem::file_size(journal), 24 + 5 * record);
  {
    std::fstream j(journal, std::ios::binary | std::ios::in | std::ios::out);
    j.seekp(static_cast<std::streamoff>(24 + record + 100));
    j.put('\x5A');
  }
  {
    File file(path, File::Mode::OpenExisting);
    EXPECT_TRUE(Pager::recover(file));
  }
  const auto bytes = fileBytes(path);
  ASSERT_EQ(bytes.size(), committed.size());
  for (uint32_t p = 0; p < kPages; ++p) {
    const bool same = std::equal(bytes.begin() + p * kPageSize, bytes.begin() + (p + 1) * kPageSize,
                                 committed.begin() + p * kPageSize);
    // The damaged record's page is the one left as the crash left it.
    EXPECT_EQ(same, p != 2) << "page " << p;
  }

  // A journal whose header is not ours (never synced, or garbage) is dropped unused.
  const auto before = fileBytes(path);
  std::ofstream(journal, std::ios::binary) << "not a journal at all, just bytes";
  File file(path, File::Mode::OpenExisting);
  EXPECT_FALSE(Pager::recover(file));
  EXPECT_FALSE(fileExists(journal));
  EXPECT_EQ(fileBytes(path), before);
}

// A write that fails (here: past a file-size limit, as a full disk fails it)
// at any point of a batch, its commit included, rolls the batch back in the
// process: the file is as committed, the journal gone, and the pager usable.
TEST(Pager, FailedWriteRollsTheBatchBack) {
  for (const size_t maxPinned : {size_t{2}, Pager::kMaxPinnedPages}) {
    for (uint64_t extraPages : {0, 1, 2, 700, 1500, 3000, 4100}) {
      SCOPED_TRACE("limit " + std::to_string(extraPages) + ", pinned " + std::to_string(maxPinned));
      testsupport::TempDir dir;
      const std::string path = makeFile(dir);
      const auto committed = fileBytes(path);
      const int code = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{(kPages + extraPages) * kPageSize, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 100000,
                    maxPinned);
        try {
          for (int statement = 0; statement < 4; ++statement) {
            pager.beginStatement();
            for (uint32_t p = 1; p < kPages; ++p) pager.modify(p)[10 + statement] = 0xEE;
            for (int i = 0; i < 1000; ++i) pager.modify(pager.append())[0] = 1;
            pager.endStatement();
          }
          pager.commit();
        } catch (const EngineError& e) {
          if (e.number() != ErrorNumber::DiskFull) return 2;
          if (!pager.batchRolledBack() || pager.hasPendingChanges()) return 3;
          if (pager.pageCount() != kPages || pager.read(1)[10] != 1) return 4;
          // Still usable: a small batch commits.
          pager.beginStatement();
          pager.modify(1)[0] = 0x77;
          pager.endStatement();
          pager.commit();
          return 1;
        }
        return 0;
      });
      std::vector<uint8_t> expected = committed;
      if (code == 1) expected[kPageSize] = 0x77;
      EXPECT_TRUE(code == 1 || (code == 0 && extraPages >= 4000)) << "child said " << code;
      EXPECT_FALSE(fileExists(Pager::journalPath(path)));
      if (code == 1) {
        EXPECT_TRUE(fileBytes(path) == expected);
      }
    }
  }
}

// A journal append that fails part-way (a full disk) at the commit, before
// any committed page is written: the batch is undone in the process with the
// journal's whole records, the torn one is ignored, and the file is as
// committed. After a crash, a journal whose last record was cut short restores
// the records before it.
TEST(Pager, TornJournalRecordIsIgnored) {
  {
    testsupport::TempDir dir;
    const std::string path = makeFile(dir);
    const auto committed = fileBytes(path);
    const int code = inChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      // The header and two whole records fit, the third is cut (a record is a
      // page and 8 bytes); the file itself does not grow.
      const rlimit limit{24 + 2 * (kPageSize + 8) + 1000, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 100000);
      try {
        pager.beginStatement();
        for (uint32_t p = 1; p < kPages; ++p) pager.modify(p)[10] = 0xEE;
        pager.endStatement();
        pager.commit();
      } catch (const EngineError& e) {
        if (e.number() != ErrorNumber::DiskFull) return 2;
        if (!pager.batchRolledBack() || pager.read(1)[10] != 1) return 3;
        return 1;
      }
      return 0;
    });
    EXPECT_EQ(code, 1) << "the journal append did not fail, or the batch was not undone";
    EXPECT_FALSE(fileExists(Pager::journalPath(path)));
    EXPECT_TRUE(fileBytes(path) == committed);
  }
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  crashMidBatch(path, 3, 2);
  const std::string journal = Pager::journalPath(path);
  const size_t record = kPageSize + 8;
  ASSERT_EQ(std::filesystem::file_size(journal), 24 + 5 * record);
  std::filesystem::resize_file(journal, 24 + 4 * record + 1000);
  {
    File file(path, File::Mode::OpenExisting);
    EXPECT_TRUE(Pager::recover(file));
  }
  EXPECT_FALSE(fileExists(journal));
  const auto bytes = fileBytes(path);
  ASSERT_EQ(bytes.size(), committed.size());
  for (uint32_t p = 1; p < kPages; ++p)
    EXPECT_EQ(bytes[p * kPageSize + 10], p < 5 ? p : 0xEE) << "page " << p;
}

TEST(Pager, RollbackPutsTheFileBack) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 100000, 2);
  pager.beginStatement();
  for (uint32_t p = 1; p < kPages; ++p) pager.modify(p)[10] = 0xEE;
  for (int i = 0; i < 3000; ++i) pager.modify(pager.append())[0] = 1;
  pager.endStatement();
  ASSERT_NE(fileBytes(path), committed);  // written early: pinned limit 2, dirty limit passed
  pager.rollback();
  EXPECT_FALSE(pager.hasPendingChanges());
  EXPECT_EQ(pager.pageCount(), kPages);
  EXPECT_EQ(pager.read(1)[10], 1);
  EXPECT_EQ(fileBytes(path), committed);
  EXPECT_FALSE(fileExists(Pager::journalPath(path)));
}

TEST(Pager, FailedStatementIsUndoneAndTheLimitHolds) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, kPages + 2);
  pager.beginStatement();
  pager.modify(1)[0] = 0x55;
  pager.endStatement();
  pager.beginStatement();
  pager.modify(1)[0] = 0x66;
  pager.modify(2)[0] = 0x77;
  pager.append();
  pager.append();
  try {
    pager.append();
    ADD_FAILURE() << "grew past the limit";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::DatabaseFull);
  }
  pager.rollbackStatement();
  EXPECT_EQ(pager.pageCount(), kPages);
  EXPECT_EQ(pager.read(1)[0], 0x55);
  EXPECT_EQ(pager.read(2)[0], 2);
  pager.commit();
  const auto bytes = fileBytes(path);
  ASSERT_EQ(bytes.size(), size_t{kPages} * kPageSize);
  EXPECT_EQ(bytes[kPageSize], 0x55);
  EXPECT_EQ(bytes[2 * kPageSize], 2);
}

// Small writes keep only the bytes they replace; mixed with whole-page changes of the
// same page in either order, a failed statement still puts every byte back, and a
// committed one keeps every byte, in memory, in the file and after a crash.
TEST(Pager, SmallWritesAreUndoneWithTheirStatement) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const std::vector<uint8_t> original = fileBytes(path);
  const std::array<uint8_t, 4> a{0xA1, 0xA2, 0xA3, 0xA4};
  const std::array<uint8_t, 4> b{0xB1, 0xB2, 0xB3, 0xB4};
  {
    Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 1000);
    pager.beginStatement();
    pager.write(1, 10, a);  // small, then whole page, then small again
    pager.modify(1)[100] = 0xEE;
    pager.write(1, 12, b);    // overlaps the first small write
    pager.write(2, 4090, b);  // small at the page's end
    const std::vector<uint8_t> row(300, 0xD0);
    const std::vector<uint8_t> large(1500, 0xD1);
    pager.write(2, 1000, row);    // a row's bytes: kept apart too
    pager.write(2, 1100, a);      // inside them
    pager.write(2, 2000, large);  // past a quarter page: the whole page is saved
    pager.modify(3)[0] = 0xCC;    // whole page, then small
    pager.write(3, 0, a);
    pager.rollbackStatement();
    for (uint32_t p = 1; p <= 3; ++p) {
      const auto page = pager.read(p);
      EXPECT_TRUE(std::all_of(page.begin(), page.end(), [p](uint8_t x) { return x == p; }))
          << "page " << p << " not put back";
    }
    pager.beginStatement();
    pager.write(4, 8, a);
    pager.endStatement();
    EXPECT_EQ(pager.read(4)[8], 0xA1);
    pager.commit();
    pager.beginStatement();
    pager.write(5, 0, b);
    pager.endStatement();
    pager.commit();
  }
  std::vector<uint8_t> expected = original;
  std::copy(a.begin(), a.end(), expected.begin() + 4 * kPageSize + 8);
  std::copy(b.begin(), b.end(), expected.begin() + 5 * kPageSize);
  EXPECT_TRUE(fileBytes(path) == expected);
}

// A fresh page written out mid-statement is in the file at once and read back
// from it, while a committed page asked the same waits for the commit; a failed
// statement drops the pages it appended and wrote out, and puts back (in the
// file too) the bytes it changed on a fresh page of an earlier statement before
// writing it out; a rolled-back batch leaves the file as it was.
TEST(Pager, FreshPagesWrittenOutMidStatementStillRollBack) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 1000);
  pager.beginStatement();
  pager.modify(1)[0] = 0x11;
  const uint32_t fresh = pager.append();
  pager.modify(fresh)[5] = 0x22;
  pager.writeOut(fresh);
  pager.writeOut(1);
  auto raw = fileBytes(path);
  ASSERT_EQ(raw.size(), size_t{kPages + 1} * kPageSize);
  EXPECT_EQ(raw[size_t{fresh} * kPageSize + 5], 0x22);
  EXPECT_TRUE(std::equal(committed.begin(), committed.end(), raw.begin()));
  EXPECT_EQ(pager.read(fresh)[5], 0x22);
  EXPECT_EQ(pager.read(1)[0], 0x11);
  pager.endStatement();

  pager.beginStatement();
  const uint32_t gone = pager.append();
  pager.modify(gone)[0] = 0x33;
  pager.writeOut(gone);
  pager.write(fresh, 6, std::array<uint8_t, 2>{0x44, 0x45});  // only these bytes are kept
  pager.writeOut(fresh);
  EXPECT_EQ(fileBytes(path)[size_t{fresh} * kPageSize + 7], 0x45);
  pager.rollbackStatement();
  EXPECT_EQ(pager.pageCount(), kPages + 1);
  EXPECT_EQ(pager.read(fresh)[5], 0x22);
  EXPECT_EQ(pager.read(fresh)[6], 0);
  EXPECT_EQ(pager.read(fresh)[7], 0);
  pager.commit();
  raw = fileBytes(path);
  ASSERT_EQ(raw.size(), size_t{kPages + 1} * kPageSize);
  EXPECT_EQ(raw[kPageSize], 0x11);
  EXPECT_EQ(raw[size_t{fresh} * kPageSize + 5], 0x22);
  EXPECT_EQ(raw[size_t{fresh} * kPageSize + 6], 0);
  EXPECT_EQ(raw[size_t{fresh} * kPageSize + 7], 0);

  pager.beginStatement();
  pager.modify(pager.append())[0] = 0x55;
  pager.writeOut(kPages + 1);
  pager.endStatement();
  EXPECT_GT(fileBytes(path).size(), raw.size());
  pager.rollback();
  EXPECT_EQ(fileBytes(path), raw);
}

}  // namespace
}  // namespace jet
