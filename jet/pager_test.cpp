// The rollback journal: a batch cut short at any point, even after some of
// its pages reached the file or with a torn last journal record, is undone by
// the next recovery; a committed batch stays.
#include "jet/pager.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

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

enum class Stop { BeforeSpill, AfterSpill };

// In a child process: change every page and append more, write some of it to the
// file (a spill), then die without committing.
void crashMidBatch(const std::string& path, Stop stop) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Pager pager(std::make_unique<File>(path, File::Mode::OpenExisting), kPageSize, 100000);
    pager.beginStatement();
    for (uint32_t p = 1; p < kPages; ++p) pager.modify(p)[10] = 0xEE;
    for (int i = 0; i < (stop == Stop::AfterSpill ? 5000 : 3); ++i)
      pager.modify(pager.append())[0] = 1;
    pager.endStatement();  // past the dirty limit this writes pages into the file
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

TEST(Pager, RecoveryUndoesAnInterruptedBatch) {
  for (Stop stop : {Stop::BeforeSpill, Stop::AfterSpill}) {
    testsupport::TempDir dir;
    const std::string path = makeFile(dir);
    const auto committed = fileBytes(path);
    crashMidBatch(path, stop);
    ASSERT_TRUE(fileExists(Pager::journalPath(path)));
    if (stop == Stop::AfterSpill) {
      EXPECT_NE(fileBytes(path), committed) << "no page reached the file before the crash";
    }
    File file(path, File::Mode::OpenExisting);
    EXPECT_TRUE(Pager::recover(file));
    EXPECT_FALSE(fileExists(Pager::journalPath(path)));
    EXPECT_EQ(fileBytes(path), committed);
  }
}

TEST(Pager, TornJournalTailAndForeignJournalAreHarmless) {
  testsupport::TempDir dir;
  const std::string path = makeFile(dir);
  const auto committed = fileBytes(path);
  crashMidBatch(path, Stop::BeforeSpill);
  const std::string journal = Pager::journalPath(path);
  // Cut the last record short, as a crash while appending it would.
  std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 100);
  {
    File file(path, File::Mode::OpenExisting);
    Pager::recover(file);
  }
  EXPECT_EQ(fileBytes(path), committed);

  // A journal whose header is not ours (never synced, or garbage) is dropped unused.
  std::ofstream(journal, std::ios::binary) << "not a journal at all, just bytes";
  File file(path, File::Mode::OpenExisting);
  EXPECT_FALSE(Pager::recover(file));
  EXPECT_FALSE(fileExists(journal));
  EXPECT_EQ(fileBytes(path), committed);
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

}  // namespace
}  // namespace jet
