// Builds small .dbf and memo files byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dbftest {

struct FieldLayout {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
  uint8_t flags = 0;  // Visual FoxPro field flags, descriptor byte 18
};

struct TableLayout {
  uint8_t version = 0x03;
  std::vector<FieldLayout> fields = {};
  std::vector<std::string> records = {};  // each with its deletion byte
  int headerRecordCount = -1;             // -1: the number of records
  int headerRecordLength = -1;            // -1: 1 + the sum of length + 256 * decimals of C fields
  std::string tail = "\x1A";              // bytes after the last record
};

inline void PutLe16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Short-layout table (32-byte header and descriptors).
inline std::string TableBytes(const TableLayout& t) {
  std::string header(32, '\0');
  header[0] = static_cast<char>(t.version);
  header[1] = 124, header[2] = 1, header[3] = 1;
  uint32_t recordLength = 1;
  for (const auto& f : t.fields)
    recordLength += f.type == 'C' ? f.length + 256u * f.decimals : f.length;
  PutLe32(header, 4, t.headerRecordCount >= 0 ? t.headerRecordCount : t.records.size());
  PutLe16(header, 8, static_cast<uint32_t>(32 + 32 * t.fields.size() + 1));
  PutLe16(header, 10, t.headerRecordLength >= 0 ? t.headerRecordLength : recordLength);
  std::string out = header;
  for (const auto& f : t.fields) {
    std::string d(32, '\0');
    d.replace(0, std::min<size_t>(f.name.size(), 11), f.name.substr(0, 11));
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    d[18] = static_cast<char>(f.flags);
    out += d;
  }
  out += '\x0D';
  for (const auto& r : t.records) out += r;
  return out + t.tail;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dbftest
