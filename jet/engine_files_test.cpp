// New files laid out as the engines lay out theirs: the order of a table
// definition's descriptors and the header's engine build word per format.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/header.h"
#include "jet/inspect.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct LayoutCase {
  const char* name;
  Version version;
  const char* extension;
  FormatKind kind;
  bool columnsByNumber;  // descriptor order: column number (Jet 3) or name
  size_t buildOffset;    // the header's engine build word, unmasked
  uint32_t build;
};

class NewFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NewFileLayout, DescriptorOrderAndEngineBuild) {
  const LayoutCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("layout") + c.extension)).string();
  {
    auto db = Database::create(path, c.version, "");
    db->execute("CREATE TABLE [t] ([zeta] INTEGER, [alpha] TEXT(10), [Mid] MEMO, [beta] LONG)");
    db->close();
  }
  DatabaseReader reader(path);
  const auto tables = reader.tables();
  ASSERT_EQ(tables.size(), 1u);
  std::vector<std::string> names;
  for (const auto& col : reader.definition(tables[0].id).columns) names.push_back(col.def.name);
  const std::vector<std::string> expected =
      c.columnsByNumber ? std::vector<std::string>{"zeta", "alpha", "Mid", "beta"}
                        : std::vector<std::string>{"alpha", "beta", "Mid", "zeta"};
  EXPECT_EQ(names, expected);

  std::vector<uint8_t> page0 = readFile(path);
  page0.resize(formatFor(c.kind).pageSize);
  applyHeaderMask(page0, formatFor(c.kind));
  EXPECT_EQ(le32(page0, c.buildOffset), c.build);
}

INSTANTIATE_TEST_SUITE_P(Formats, NewFileLayout,
                         ::testing::Values(LayoutCase{"Jet3", Version::V3_0, ".mdb",
                                                      FormatKind::Jet3, true, 0x56, 3602},
                                           LayoutCase{"Jet4", Version::V4_0, ".mdb",
                                                      FormatKind::Jet4, false, 0x6A, 9756},
                                           LayoutCase{"Ace12", Version::V12_0, ".accdb",
                                                      FormatKind::Ace12, false, 0x6A, 4518}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jet
