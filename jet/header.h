// Page 0: the database header with its masked region, the locale's code page
// and collation, and (Jet 4/ACE) the creation date with the password mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/format.h"

namespace jet {

struct HeaderInfo {
  FormatKind kind = FormatKind::Jet4;
  uint16_t codePage = 1252;
  uint16_t collation = 1033;
  uint8_t collationVersion = 0;  // Jet 4/ACE: 0 General Legacy, 1 General
  double created = 0;            // OLE date (Jet 4/ACE)
  uint32_t databaseKey = 0;      // non-zero: encrypted pages
  bool hasPassword = false;      // a database password is set
};

// The format whose version byte and engine name page 0 carries; false when
// the bytes are not a database header this engine knows.
bool detectFormat(std::span<const uint8_t> page0, FormatKind& kind);
// Whether page 0 starts as every Access database does (page type and engine
// name), whatever its version byte says.
bool hasEngineSignature(std::span<const uint8_t> page0);

// Page 0 of a new database (the masked region already masked).
std::vector<uint8_t> buildHeader(const HeaderInfo& info);
HeaderInfo parseHeader(std::span<const uint8_t> page0, FormatKind kind);

// Applies (or removes: XOR is its own inverse) the keystream of the masked region.
void applyHeaderMask(std::span<uint8_t> page0, const Format& format);

}  // namespace jet
