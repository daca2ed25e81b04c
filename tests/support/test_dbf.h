// Test helper: writes small .dbf tables (and dBase III .dbt memo files) byte by
// byte, so that tests show exactly what the converter is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testdbf {

struct FieldLayout {
  std::string name;
  char type;
  int length;  // the stored length byte
  int decimals = 0;
  int flags = 0;  // Visual FoxPro field flags, descriptor byte 18
  // Bytes the field takes in a record: a character field's decimal count is
  // the high byte of its length.
  int width() const { return type == 'C' ? length + 256 * decimals : length; }
};

struct TableLayout {
  uint8_t version = 0x03;
  std::vector<FieldLayout> fields;
  // One entry per record: the stored text of each field, padded with blanks
  // to the field's length (numbers right-aligned).
  std::vector<std::vector<std::string>> records;
  std::vector<bool> deleted;       // optional, per record
  std::vector<std::string> memos;  // dBase III memo texts; block n+1 holds memos[n]
};

inline void write(const std::filesystem::path& path, const TableLayout& layout) {
  int recordLength = 1;
  for (const auto& f : layout.fields) recordLength += f.width();
  const int headerLength = 32 + 32 * static_cast<int>(layout.fields.size()) + 1;
  std::vector<char> header(static_cast<size_t>(headerLength), 0);
  header[0] = static_cast<char>(layout.version);
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  const uint32_t count = static_cast<uint32_t>(layout.records.size());
  std::memcpy(&header[4], &count, 4);  // little-endian machines only
  header[8] = static_cast<char>(headerLength & 0xFF);
  header[9] = static_cast<char>(headerLength >> 8);
  header[10] = static_cast<char>(recordLength & 0xFF);
  header[11] = static_cast<char>(recordLength >> 8);
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    char* d = &header[32 + 32 * i];
    std::strncpy(d, layout.fields[i].name.c_str(), 10);
    d[11] = layout.fields[i].type;
    d[16] = static_cast<char>(layout.fields[i].length & 0xFF);
    d[17] = static_cast<char>(layout.fields[i].decimals);
    d[18] = static_cast<char>(layout.fields[i].flags);
  }
  header.back() = 0x0D;
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), headerLength);
  for (size_t r = 0; r < layout.records.size(); ++r) {
    std::string record(static_cast<size_t>(recordLength), ' ');
    if (r < layout.deleted.size() && layout.deleted[r]) record[0] = '*';
    size_t at = 1;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
      const auto& f = layout.fields[i];
      std::string value = i < layout.records[r].size() ? layout.records[r][i] : "";
      const size_t width = static_cast<size_t>(f.width());
      value.resize(std::min(value.size(), width));
      const bool right = f.type == 'N' || f.type == 'F' || f.type == 'M';
      const size_t pad = width - value.size();
      record.replace(at + (right ? pad : 0), value.size(), value);
      at += width;
    }
    out.write(record.data(), recordLength);
  }
  out.put(0x1A);
  if (!layout.memos.empty()) {
    std::filesystem::path memoPath = path;
    memoPath.replace_extension(".dbt");
    std::ofstream memo(memoPath, std::ios::binary);
    std::vector<char> block(512, 0);
    const uint32_t next = static_cast<uint32_t>(layout.memos.size() + 1);
    std::memcpy(block.data(), &next, 4);
    memo.write(block.data(), 512);
    for (const auto& text : layout.memos) {
      std::vector<char> b(512, 0);
      std::string body = text + "\x1a\x1a";
      std::memcpy(b.data(), body.data(), std::min<size_t>(body.size(), 512));
      memo.write(b.data(), 512);
    }
  }
}

}  // namespace testdbf
