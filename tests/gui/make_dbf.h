// Writes small dBase III tables for the wizard's tests: character and numeric
// fields, any number of records, some of them marked deleted, with or without
// a code-page mark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

struct DbfColumn {
  std::string name;  // at most 10 characters
  char type;         // 'C' or 'N'
  uint8_t length;
};

// Record i's value of column c, and whether record i is deleted.
using CellFn = std::function<std::string(uint32_t record, size_t column)>;
using DeletedFn = std::function<bool(uint32_t record)>;

inline void writeDbf(const std::filesystem::path& path, const std::vector<DbfColumn>& columns,
                     uint32_t records, const CellFn& cell,
                     const DeletedFn& deleted = [](uint32_t) { return false; },
                     uint8_t codePageMark = 0) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  uint16_t recordLength = 1;
  for (const auto& c : columns) recordLength = uint16_t(recordLength + c.length);
  const uint16_t headerLength = uint16_t(32 + 32 * columns.size() + 1);
  uint8_t header[32] = {};
  header[0] = 0x03;
  header[1] = 124;  // last update: 2024-01-01
  header[2] = 1;
  header[3] = 1;
  std::memcpy(header + 4, &records, 4);
  std::memcpy(header + 8, &headerLength, 2);
  std::memcpy(header + 10, &recordLength, 2);
  header[29] = codePageMark;  // 0: the writer named no code page
  std::fwrite(header, 1, 32, f);
  for (const auto& c : columns) {
    uint8_t d[32] = {};
    std::memcpy(d, c.name.data(), std::min<size_t>(c.name.size(), 10));
    d[11] = uint8_t(c.type);
    d[16] = c.length;
    std::fwrite(d, 1, 32, f);
  }
  std::fputc(0x0D, f);
  std::string row;
  for (uint32_t r = 0; r < records; ++r) {
    row.assign(1, deleted(r) ? '*' : ' ');
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string v = cell(r, c).substr(0, columns[c].length);
      const size_t pad = columns[c].length - v.size();
      row += columns[c].type == 'N' ? std::string(pad, ' ') + v : v + std::string(pad, ' ');
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
}

}  // namespace guitest
