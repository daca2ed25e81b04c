// Test support: index file headers (.ndx, .mdx) laid out byte by byte as their
// formats document, so that tests show what the index reader is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace testindex {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putText(Bytes& b, size_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

inline Bytes readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void writeBytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A dBase III .ndx: root block 1 of 2, a 10-byte key, the expression at byte 24.
inline Bytes ndxHeader(std::string_view key, bool unique = false) {
  Bytes b(1024, 0);
  put32(b, 0, 1);
  put32(b, 4, 2);
  put16(b, 12, 10);
  b[23] = unique ? 1 : 0;
  putText(b, 24, key);
  return b;
}

// A dBase IV .mdx: the file header, a tag table at byte 544, and one tag
// header page per tag from page 4 on, two pages apart.
struct MdxTag {
  std::string name, key, forExpression;
  bool unique = false, descending = false;
};
inline Bytes mdxFile(const std::vector<MdxTag>& tags) {
  Bytes b(512 * (4 + 2 * tags.size()), 0);
  b[0] = 2;
  putText(b, 4, "TABLE");
  put16(b, 20, 2);
  put16(b, 22, 1024);
  b[24] = 1;
  b[25] = 48;
  b[26] = 32;
  put16(b, 28, static_cast<uint16_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    const size_t entry = 544 + 32 * i;
    const uint32_t page = static_cast<uint32_t>(4 + 2 * i);
    put32(b, entry, page);
    putText(b, entry + 4, tags[i].name);
    const size_t h = page * 512;
    b[h + 8] = static_cast<uint8_t>(0x10 | (tags[i].descending ? 0x08 : 0) |
                                    (tags[i].unique ? 0x40 : 0));
    put16(b, h + 12, 10);
    b[h + 23] = tags[i].unique ? 1 : 0;
    putText(b, h + 24, tags[i].key);
    if (!tags[i].forExpression.empty()) {
      b[h + 245] = 1;
      putText(b, h + 762, tags[i].forExpression);
    }
  }
  return b;
}

}  // namespace testindex
