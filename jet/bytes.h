// Little- and big-endian field access on page bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace jet {

// On a little-endian host a field is its bytes as they lie, read or written
// with one load or store: the byte loops compile to one store per byte, and
// every row a run inserts goes through these.
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

inline uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t get24(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16;
}
inline uint32_t get32(std::span<const uint8_t> b, size_t at) {
  if constexpr (kLittleEndianHost) {
    uint32_t v;
    std::memcpy(&v, b.subspan(at, 4).data(), 4);
    return v;
  }
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
inline uint64_t get64(std::span<const uint8_t> b, size_t at) {
  if constexpr (kLittleEndianHost) {
    uint64_t v;
    std::memcpy(&v, b.subspan(at, 8).data(), 8);
    return v;
  }
  return uint64_t(get32(b, at)) | uint64_t(get32(b, at + 4)) << 32;
}
inline double getDouble(std::span<const uint8_t> b, size_t at) {
  uint64_t v = get64(b, at);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
inline void put16(std::span<uint8_t> b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put24(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 3; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put32(std::span<uint8_t> b, size_t at, uint32_t v) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(b.subspan(at, 4).data(), &v, 4);
    return;
  }
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(std::span<uint8_t> b, size_t at, uint64_t v) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(b.subspan(at, 8).data(), &v, 8);
    return;
  }
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putDouble(std::span<uint8_t> b, size_t at, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  put64(b, at, v);
}

// A row pointer as table definitions and long values store it: row in the low
// byte, page in the upper 24 bits.
inline uint32_t makeRowPointer(uint32_t page, uint8_t row) {
  return page << 8 | row;
}
inline uint32_t rowPointerPage(uint32_t ptr) {
  return ptr >> 8;
}
inline uint8_t rowPointerRow(uint32_t ptr) {
  return static_cast<uint8_t>(ptr);
}

}  // namespace jet
