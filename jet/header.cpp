#include "jet/header.h"

#include <array>
#include <cmath>
#include <string_view>

#include "jet/bytes.h"

namespace jet {
namespace {

constexpr size_t kEngineNameOffset = 0x04;
constexpr size_t kVersionOffset = 0x14;
constexpr size_t kMaskStart = 0x18;
constexpr size_t kJet3CollationOffset = 0x3A;
constexpr size_t kCodePageOffset = 0x3C;
constexpr size_t kDatabaseKeyOffset = 0x3E;
constexpr size_t kPasswordOffset = 0x42;
constexpr size_t kJet4PasswordLength = 40;
constexpr size_t kJet3PasswordLength = 20;
constexpr size_t kEngineBuildOffset = 0x6A;
// Jet 3 keeps its engine's build number right after its shorter password area.
constexpr size_t kJet3EngineBuildOffset = 0x56;
constexpr size_t kJet4SortOrderOffset = 0x6E;
constexpr size_t kCreationDateOffset = 0x72;
constexpr size_t kTailRegionSize = 0x200;
// Build numbers of the engines whose files we lay out like (Jet 3.x, Jet 4.0,
// ACE 12). Access 97 writes its own there (9502, 3428); 3602 is the engine's
// when it creates a file alone.
constexpr uint32_t kJet3EngineBuild = 3602;
constexpr uint32_t kJet4EngineBuild = 9756;
constexpr uint32_t kAceEngineBuild = 4518;
// Constant bytes that every engine-written header carries at the start of the masked region.
constexpr std::array<uint8_t, 24> kMaskedPrologue = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0,
                                                     3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
constexpr std::array<uint8_t, 4> kHeaderKey = {0xC7, 0xDA, 0x39, 0x6B};

std::array<uint8_t, 128> keystream() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + kHeaderKey[i % 4]);
    std::swap(s[i], s[j]);
  }
  std::array<uint8_t, 128> out{};
  uint8_t a = 0, b = 0;
  for (auto& o : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    o = s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

}  // namespace

void applyHeaderMask(std::span<uint8_t> page0, const Format& format) {
  static const auto ks = keystream();
  for (uint32_t i = 0; i < format.maskedLength; ++i) page0[kMaskStart + i] ^= ks[i];
}

bool detectFormat(std::span<const uint8_t> page0, FormatKind& kind) {
  if (page0.size() < 0x80 || page0[0] != kPageHeader) return false;
  std::string_view name(reinterpret_cast<const char*>(page0.data() + kEngineNameOffset), 15);
  const uint8_t version = page0[kVersionOffset];
  for (FormatKind k : {FormatKind::Jet3, FormatKind::Jet4, FormatKind::Ace12, FormatKind::Ace14,
                       FormatKind::Ace16, FormatKind::Ace17}) {
    const Format& f = formatFor(k);
    if (f.versionByte == version && f.engineName == name) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool hasEngineSignature(std::span<const uint8_t> page0) {
  if (page0.size() < 0x80 || page0[0] != kPageHeader) return false;
  std::string_view name(reinterpret_cast<const char*>(page0.data() + kEngineNameOffset), 15);
  return name == formatFor(FormatKind::Jet3).engineName ||
         name == formatFor(FormatKind::Ace12).engineName;
}

std::vector<uint8_t> buildHeader(const HeaderInfo& info) {
  const Format& f = formatFor(info.kind);
  std::vector<uint8_t> page(f.pageSize, 0);
  std::span<uint8_t> p(page);
  p[0] = kPageHeader;
  p[1] = 0x01;
  for (size_t i = 0; i < f.engineName.size(); ++i) p[kEngineNameOffset + i] = f.engineName[i];
  p[kVersionOffset] = f.versionByte;
  for (size_t i = 0; i < kMaskedPrologue.size(); ++i) p[kMaskStart + i] = kMaskedPrologue[i];
  put16(p, kCodePageOffset, info.codePage);
  put32(p, kDatabaseKeyOffset, 0);
  if (f.jet3) {
    put16(p, kJet3CollationOffset, info.collation);
    put32(p, kJet3EngineBuildOffset, kJet3EngineBuild);
  } else {
    put32(p, kEngineBuildOffset,
          info.kind == FormatKind::Jet4 ? kJet4EngineBuild : kAceEngineBuild);
    put16(p, kJet4SortOrderOffset, info.collation);
    p[kJet4SortOrderOffset + 3] = info.collationVersion;
    putDouble(p, kCreationDateOffset, info.created);
    // Without a password the password area holds the date mask itself.
    const auto mask = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(info.created)));
    for (size_t i = 0; i < kJet4PasswordLength; ++i)
      p[kPasswordOffset + i] = static_cast<uint8_t>(mask >> (8 * (i % 4)));
    p[0x98] = 0x54;
    p[0x99] = 0x06;
    p[0x9C] = '4';
    p[0x9D] = '.';
    p[0x9E] = '0';
  }
  // The tail region: 256 words, the first 0x0101, the rest 0x0100.
  const size_t tail = f.pageSize - kTailRegionSize;
  put16(p, tail, 0x0101);
  for (size_t i = 2; i < kTailRegionSize; i += 2) put16(p, tail + i, 0x0100);
  applyHeaderMask(p, f);
  return page;
}

HeaderInfo parseHeader(std::span<const uint8_t> page0, FormatKind kind) {
  const Format& f = formatFor(kind);
  std::vector<uint8_t> clear(page0.begin(), page0.begin() + f.pageSize);
  applyHeaderMask(clear, f);
  std::span<const uint8_t> p(clear);
  HeaderInfo info;
  info.kind = kind;
  info.codePage = get16(p, kCodePageOffset);
  info.databaseKey = get32(p, kDatabaseKeyOffset);
  if (f.jet3) {
    info.collation = get16(p, kJet3CollationOffset);
  } else {
    info.collation = get16(p, kJet4SortOrderOffset);
    info.collationVersion = p[kJet4SortOrderOffset + 3];
    info.created = getDouble(p, kCreationDateOffset);
  }
  // Without a password the area is zero (Jet 3) or the creation-date mask (Jet 4/ACE).
  uint32_t mask = 0;
  // A creation date outside the 32-bit range (a damaged header) has no mask; the
  // conversion would be undefined.
  if (!f.jet3 && std::isfinite(info.created) && info.created > -2147483649.0 &&
      info.created < 2147483648.0)
    mask = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(info.created)));
  const size_t length = f.jet3 ? kJet3PasswordLength : kJet4PasswordLength;
  for (size_t i = 0; i < length; ++i)
    if (p[kPasswordOffset + i] != static_cast<uint8_t>(mask >> (8 * (i % 4))))
      info.hasPassword = true;
  return info;
}

}  // namespace jet
