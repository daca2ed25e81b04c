// Fuzz target: index files (.cdx, .mdx, .idx, .ndx, .ntx) read for their tag
// definitions. Input layout: one byte choosing the format, then the file.
//
// Checks, beyond "no crash" and "no endless walk": a file that reads gives
// tags that each have a name and a key expression, and never more tags than
// the file has bytes to hold them; a file that does not read says why.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/index_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr IndexFormat kFormats[] = {IndexFormat::Cdx, IndexFormat::Mdx, IndexFormat::Idx,
                                    IndexFormat::Ndx, IndexFormat::Ntx};
constexpr const char* kNames[] = {"t.cdx", "t.mdx", "t.idx", "t.ndx", "t.ntx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t kind = data[0] % std::size(kFormats);
  const std::string_view file = fuzz::AsText(data + 1, size - 1);
  fuzz::ScratchDir::Clear();
  const auto path = fuzz::ScratchDir::Path() / kNames[kind];
  if (!fuzz::WriteFile(path, file)) std::abort();
  std::string reason;
  const auto read = ReadIndexFile(path.string(), kFormats[kind], reason);
  if (!read) {
    FUZZ_CHECK(!reason.empty(), "a file that is not read says why");
    return 0;
  }
  // Each tag needs a header of its own (512 bytes at least) in the file.
  FUZZ_CHECK(read->tags.size() <= file.size() / 512 + 1, "no more tags than the file holds");
  for (const IndexTag& tag : read->tags) {
    FUZZ_CHECK(!tag.name.empty(), "a tag has a name");
    FUZZ_CHECK(!tag.keyExpression.empty(), "a tag has a key expression");
  }
  return 0;
}

std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds;
  // The real index files of tests/fixtures/keys, each as its own format.
  const std::filesystem::path keys = std::filesystem::path(VARNHOLT_SOURCE_DIR) / "tests/fixtures/keys";
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(keys, ec)) {
    const auto format = IndexFormatForPath(entry.path().string());
    if (!format) continue;
    for (size_t k = 0; k < std::size(kFormats); ++k)
      if (kFormats[k] == *format)
        seeds.push_back(std::string(1, static_cast<char>(k)) + ReadFile(entry.path()));
  }
  // Small headers of the single-index formats.
  std::string ndx(512, '\0');
  ndx[0] = 1, ndx[4] = 2, ndx[12] = 10;
  std::memcpy(&ndx[24], "UPPER(NAME)", 11);
  seeds.push_back(std::string(1, 3) + ndx);
  std::string ntx(1024, '\0');
  ntx[0] = 6, ntx[14] = 10;
  std::memcpy(&ntx[22], "NAME", 4);
  seeds.push_back(std::string(1, 4) + ntx);
  return seeds;
}
