// Filtering allocates per pass, never per record: the allocations of a pass
// over 1,000,000 records are counted and compared with a pass over 1,000.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "dbf/dbf_table.h"
#include "tests/support/filter_test_tables.h"
#include "tests/support/fixtures.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Every allocation of this test program goes through here. (g++ cannot see
// that operator new below pairs with free.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace filter {
namespace {

const std::vector<testing::FieldLayout> kFields = {
    {"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"D1", 'D', 8}};

// Writes `count` records whose AMOUNT runs 0..999 and whose NAME alternates.
void WriteNumbers(const std::filesystem::path& path, uint32_t count) {
  testing::WriteTable(path, kFields, count, [](uint32_t n, std::string& bytes) {
    char amount[16];
    std::snprintf(amount, sizeof amount, "%8.2f", static_cast<double>(n % 1000));
    bytes = testing::FormatRecord(kFields,
                                  {{n % 2 ? "SMITH" : "JONES", amount, "20200131"}, n % 7 == 0});
  });
}

struct Pass {
  long allocations;
  uint32_t passed;
};

Pass FilterPass(const std::filesystem::path& path) {
  auto table = DbfTable::Open(path.string());
  EXPECT_NE(table, nullptr);
  if (!table) return {};
  table->trimMode = 3;
  table->skipDeleted = 1;
  // Text with OEM conversion, numbers, a string function, a date, and/or.
  const std::string text = "NAME='SMI'&AMOUNT>=500|UPPER(NAME)=='JONES'&D1>='2020'&AMOUNT<10";
  const long before = allocations.load();
  table->ApplyFilter(text);
  return {allocations.load() - before, table->RecordCount()};
}

TEST(FilterAllocation, OneWorkAreaPerPassNotPerRecord) {
  testsupport::TempDir dir;
  WriteNumbers(dir / "small.dbf", 1000);
  WriteNumbers(dir / "large.dbf", 1000000);

  // The first pass of the process builds the code-page tables, once.
  FilterPass(dir / "small.dbf");
  const Pass small = FilterPass(dir / "small.dbf");
  const Pass large = FilterPass(dir / "large.dbf");

  // Records that pass: odd n (SMITH) with n % 1000 >= 500, or even n (JONES)
  // with n % 1000 < 10, and never n % 7 == 0.
  const auto expected = [](uint32_t count) {
    uint32_t passed = 0;
    for (uint32_t n = 0; n < count; ++n) {
      if (n % 7 == 0) continue;
      if (n % 2 ? n % 1000 >= 500 : n % 1000 < 10) ++passed;
    }
    return passed;
  };
  EXPECT_EQ(small.passed, expected(1000));
  EXPECT_EQ(large.passed, expected(1000000));

  EXPECT_GT(small.allocations, 0);  // the counter does see the pass
  EXPECT_EQ(large.allocations, small.allocations);
}

}  // namespace
}  // namespace filter
