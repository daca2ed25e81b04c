// What the targets that take a table and its memo file share: the input
// layout (a settings byte, the table, then optionally the separator and the
// memo file), opening such an input, and a small builder of seed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

// Between the table file and the memo file in an input.
inline constexpr std::string_view kMemoSeparator = "\n--memo--\n";

struct Field {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
  uint8_t flags = 0;  // Visual FoxPro field flags (short layout only)
};

inline void PutLe(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

inline void PutBe(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k)
    s[at + k] = static_cast<char>((v >> (8 * (bytes - 1 - k))) & 0xFF);
}

// A table in the short (32-byte) or the level-7 (68/48-byte) layout; `extra`
// bytes sit between the descriptors' terminator and the first record (the
// FoxPro backlink). Records shorter than the record length are padded with
// blanks.
inline std::string Table(uint8_t version, const std::vector<Field>& fields,
                         const std::vector<std::string>& records, bool level7 = false,
                         size_t extra = 0) {
  const size_t headerSize = level7 ? 68 : 32;
  const size_t descriptorSize = level7 ? 48 : 32;
  std::string out(headerSize, '\0');
  out[0] = static_cast<char>(version);
  out[1] = 124, out[2] = 5, out[3] = 17;
  uint32_t recordLength = 1;
  for (const auto& f : fields)
    recordLength += f.type == 'C' ? f.length + 256u * f.decimals : f.length;
  PutLe(out, 4, static_cast<uint32_t>(records.size()), 4);
  PutLe(out, 8, static_cast<uint32_t>(headerSize + descriptorSize * fields.size() + 1 + extra), 2);
  PutLe(out, 10, recordLength, 2);
  for (const auto& f : fields) {
    std::string d(descriptorSize, '\0');
    d.replace(0, f.name.size(), f.name);
    d[level7 ? 32 : 11] = f.type;
    d[level7 ? 33 : 16] = static_cast<char>(f.length);
    d[level7 ? 34 : 17] = static_cast<char>(f.decimals);
    if (!level7) d[18] = static_cast<char>(f.flags);
    out += d;
  }
  out += '\x0D';
  out += std::string(extra, '\0');
  for (const auto& r : records) {
    std::string record = r;
    record.resize(recordLength, ' ');
    out += record;
  }
  return out + '\x1A';
}

// The table of an input (what follows its settings byte) written to the
// scratch folder as `name` and opened, and its memo file, if the input has
// one, written under the name the opened table derives for it; null when the
// table does not open.
inline std::unique_ptr<DbfTable> OpenInputTable(std::string_view tableAndMemo,
                                                const char* name) {
  std::string_view memo;
  bool hasMemo = false;
  const std::string_view table = SplitAt(tableAndMemo, kMemoSeparator, memo, hasMemo);
  ScratchDir::Clear();
  const auto path = ScratchDir::Path() / name;
  if (!WriteFile(path, table)) std::abort();
  auto t = DbfTable::Open(path.string());
  if (t && hasMemo && !t->MemoPath().empty() && !WriteFile(t->MemoPath(), memo)) std::abort();
  return t;
}

inline std::string Input(uint8_t settings, const std::string& table,
                         const std::string* memo = nullptr) {
  std::string in(1, static_cast<char>(settings));
  in += table;
  if (memo) {
    in += kMemoSeparator;
    in += *memo;
  }
  return in;
}

}  // namespace fuzz
