// Damaged inputs: truncated and mutated copies of real tables and memo files
// must open or be refused cleanly, and every record, value and memo of what
// opens must read without touching memory outside the table's buffers (the
// sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "dbf/dbf_table.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr uint32_t kRecordsPerVariant = 40;

// Walks what opened; returns the number of values read.
int Exercise(DbfTable& t) {
  int values = 0;
  const uint32_t count = std::min(t.RecordCount(), kRecordsPerVariant);
  for (uint32_t p = 0; p < count; ++p) {
    if (!t.ReadRecord(p)) continue;
    t.dateFormat = static_cast<int>(p % 5);
    t.trimMode = static_cast<int>(p % 4);
    for (int i = 0; i < t.FieldCount(); ++i) {
      const char* text = t.FieldText(i);
      EXPECT_NE(text, nullptr);
      if (text) {
        EXPECT_LT(std::strlen(text), kValueBufferSize);
      }
      t.FieldNumber(i);
      if (t.IsMemoField(i)) {
        size_t length = 0;
        const char* memo = t.ReadMemo(i, length);
        if (memo) {
          EXPECT_EQ(memo[length], '\0');
        }
      }
      ++values;
    }
  }
  if (t.FieldCount() > 0) t.SortBy(t.FieldName(0));
  return values;
}

struct Source {
  const char* table;
  const char* memo;  // nullptr: none
};

TEST(RobustnessTest, TruncatedAndMutatedTablesAndMemosNeverCrash) {
  SKIP_WITHOUT_SHARED();
  const Source sources[] = {
      {"dbfread/memotest.dbf", "dbfread/memotest.FPT"},
      {"go-dbase/TEST.DBF", "go-dbase/TEST.FPT"},
      {"infused-dbf/dbase_83.dbf", "infused-dbf/dbase_83.dbt"},
      {"infused-dbf/dbase_8b.dbf", "infused-dbf/dbase_8b.dbt"},
      {"php-xbase/dBaseVII.dbf", "php-xbase/dBaseVII.dbt"},
      {"php-xbase/dBaseIII.dbf", "php-xbase/dBaseIII.dbt"},
      {"dbase-rs/stations_with_deleted.dbf", nullptr},
  };
  const fs::path root = testsupport::sharedDir() / "fixtures" / "dbf";
  testsupport::TempDir dir;
  std::mt19937 random(20240611);  // fixed seed: the same variants every run
  int opened = 0, refused = 0, values = 0;

  for (const auto& s : sources) {
    SCOPED_TRACE(s.table);
    const std::string table = ReadAll(root / s.table);
    const std::string memo = s.memo ? ReadAll(root / s.memo) : std::string();
    ASSERT_FALSE(table.empty());
    const std::string ext = fs::path(s.table).extension().string();
    const std::string memoExt = s.memo ? fs::path(s.memo).extension().string() : ".none";

    std::string written;  // memo file content on disk, rewritten only when it changes
    bool first = true;
    auto run = [&](const std::string& t, const std::string& m) {
      WriteAll(dir / ("v" + ext), t);
      if (s.memo && (first || m != written)) {
        WriteAll(dir / ("v" + memoExt), m);
        written = m;
        first = false;
      }
      auto opened_table = DbfTable::Open((dir / ("v" + ext)).string());
      if (!opened_table) {
        ++refused;
        return;
      }
      ++opened;
      values += Exercise(*opened_table);
    };

    // Truncations of the table: every length through the header, then steps.
    const size_t headerEnd = std::min<size_t>(table.size(), 700);
    for (size_t n = 0; n < headerEnd; n += n < 140 ? 1 : 7) run(table.substr(0, n), memo);
    for (size_t n = headerEnd; n < table.size(); n += table.size() / 16 + 1)
      run(table.substr(0, n), memo);

    // Mutated header and descriptor bytes: lengths, counts, types, decimals.
    for (int v = 0; v < 150; ++v) {
      std::string t = table;
      int edits = 1 + v % 4;
      for (int e = 0; e < edits; ++e) {
        size_t at = random() % std::min<size_t>(t.size(), 400);
        t[at] = static_cast<char>(v % 3 == 0 ? 0xFF : v % 3 == 1 ? 0 : random() & 0xFF);
      }
      run(t, memo);
    }

    // Mutated records (memo references, binary values) and memo files
    // (block sizes, block headers, lengths), and truncated memo files.
    if (s.memo) {
      for (int v = 0; v < 100; ++v) {
        std::string t = table;
        std::string m = memo;
        for (int e = 0; e < 6; ++e) {
          size_t at = random() % t.size();
          t[at] = static_cast<char>(random() & 0xFF);
          if (!m.empty())
            m[random() % std::min<size_t>(m.size(), 2048)] = static_cast<char>(random());
        }
        run(t, m);
      }
      for (size_t n = 0; n < memo.size(); n += memo.size() / 24 + 1) run(table, memo.substr(0, n));
    }
  }
  std::printf("variants: %d opened, %d refused; %d values read\n", opened, refused, values);
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
