/*
 * Holds the on-disk layout tables as compile-time constants and hands out the one that matches a
 * format kind. Two tables are written out in full; the four ACE ones are copies of the Jet 4 table
 * with kind, version byte and engine name replaced, so an edit to a Jet 4 offset or limit reaches
 * them too. Callers get at the tables through formatFor, which does no computing and keeps no
 * state.
 */
#include "jet/format.h"

namespace jet {
namespace {

// The ull suffix makes the whole product 64-bit: 2 * kGiB is 2147483648, one more than a signed
// 32-bit int can hold.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Initializers must follow the order of the fields in Format, and a field left out becomes zero
// rather than an error. Some values depend on each other: the row count at 8 gives a 10-byte data
// header, which leaves 2038 of 2048 bytes; less one 2-byte row offset, that is maxRowSize, 2036.
constexpr Format kJet3 = {
    .kind = FormatKind::Jet3,
    .jet3 = true,
    .pageSize = 2048,
    .versionByte = 0x00,
    .engineName = "Standard Jet DB",
    .maskedLength = 126,
    .maxFileSize = 1 * kGiB,
    .dataOwnerOffset = 4,
    .dataRowCountOffset = 8,
    .maxRowsPerPage = 255,
    .tdefLengthOffset = 0x08,
    .tdefRowCountOffset = 0x0C,
    .tdefAutoNumberOffset = 0x10,
    .tdefTableTypeOffset = 0x14,
    .tdefMaxColumnsOffset = 0x15,
    .tdefVarColumnsOffset = 0x17,
    .tdefColumnCountOffset = 0x19,
    .tdefLogicalIndexCountOffset = 0x1B,
    .tdefRealIndexCountOffset = 0x1F,
    .tdefOwnedMapOffset = 0x23,
    .tdefFreeMapOffset = 0x27,
    .tdefHeaderSize = 0x2B,
    .realIndexCounterSize = 8,
    .columnDescSize = 18,
    .realIndexDescSize = 39,
    .logicalIndexDescSize = 20,
    .nameLengthSize = 1,
    .colNumberOffset = 1,
    .colVarIndexOffset = 3,
    .colNumber2Offset = 5,
    .colMiscOffset = 9,
    .colFlagsOffset = 13,
    .colFixedOffsetOffset = 14,
    .colLengthOffset = 16,
    .realIndexColumnsOffset = 0,
    .realIndexMapOffset = 30,
    .realIndexRootOffset = 34,
    .realIndexFlagsOffset = 38,
    .indexFlagsAlways = 0x00,
    .logicalIndexNumberOffset = 0,
    .logicalIndexRealOffset = 4,
    .logicalIndexRelatedOffset = 9,
    .logicalIndexRelatedPageOffset = 13,
    .logicalIndexCascadeOffset = 17,
    .logicalIndexTypeOffset = 19,
    .usageMapRowLength = 133,
    .indexPrevOffset = 8,
    .indexNextOffset = 12,
    .indexTailOffset = 16,
    .indexPrefixOffset = 20,
    .indexBitmapOffset = 22,
    .indexEntriesOffset = 248,
    .textUnitSize = 1,
    .maxTextChars = 255,
    .maxInlineLongValue = 64,
    .maxLongValueRow = 2032,
    .maxRowSize = 2036,
};

// The same sums hold here: 4096 - 14 - 2 = 4080 for maxRowSize. Pages and file limit both double
// against Jet 3, so maxPages() is 524288 for either. An inline usage map shrinks, though: 69 - 5 =
// 64 bitmap bytes, or 512 bits, against 1024 bits in Jet 3.
constexpr Format kJet4 = {
    .kind = FormatKind::Jet4,
    .jet3 = false,
    .pageSize = 4096,
    .versionByte = 0x01,
    .engineName = "Standard Jet DB",
    .maskedLength = 128,
    .maxFileSize = 2 * kGiB,
    .dataOwnerOffset = 4,
    .dataRowCountOffset = 12,
    .maxRowsPerPage = 255,
    .tdefLengthOffset = 0x08,
    .tdefRowCountOffset = 0x10,
    .tdefAutoNumberOffset = 0x14,
    .tdefTableTypeOffset = 0x28,
    .tdefMaxColumnsOffset = 0x29,
    .tdefVarColumnsOffset = 0x2B,
    .tdefColumnCountOffset = 0x2D,
    .tdefLogicalIndexCountOffset = 0x2F,
    .tdefRealIndexCountOffset = 0x33,
    .tdefOwnedMapOffset = 0x37,
    .tdefFreeMapOffset = 0x3B,
    .tdefHeaderSize = 0x3F,
    .realIndexCounterSize = 12,
    .columnDescSize = 25,
    .realIndexDescSize = 52,
    .logicalIndexDescSize = 28,
    .nameLengthSize = 2,
    .colNumberOffset = 5,
    .colVarIndexOffset = 7,
    .colNumber2Offset = 9,
    .colMiscOffset = 11,
    .colFlagsOffset = 15,
    .colFixedOffsetOffset = 21,
    .colLengthOffset = 23,
    .realIndexColumnsOffset = 4,
    .realIndexMapOffset = 34,
    .realIndexRootOffset = 38,
    .realIndexFlagsOffset = 46,
    .indexFlagsAlways = 0x80,
    .logicalIndexNumberOffset = 4,
    .logicalIndexRealOffset = 8,
    .logicalIndexRelatedOffset = 13,
    .logicalIndexRelatedPageOffset = 17,
    .logicalIndexCascadeOffset = 21,
    .logicalIndexTypeOffset = 23,
    .usageMapRowLength = 69,
    .indexPrevOffset = 12,
    .indexNextOffset = 16,
    .indexTailOffset = 20,
    .indexPrefixOffset = 24,
    .indexBitmapOffset = 27,
    .indexEntriesOffset = 480,
    .textUnitSize = 2,
    .maxTextChars = 255,
    .maxInlineLongValue = 64,
    .maxLongValueRow = 4076,
    .maxRowSize = 4080,
};

// Takes base by value, so the changes land in a copy and kJet4 stays as it is. Being constexpr, it
// needs kJet4 defined above its uses.
constexpr Format makeAce(Format base, FormatKind kind, uint8_t version) {
  base.kind = kind;
  base.versionByte = version;
  base.engineName = "Standard ACE DB";
  return base;
}

// The version bytes skip 0x04, so they can't be counted up from the kind; each pair is spelled
// out.
constexpr Format kAce12 = makeAce(kJet4, FormatKind::Ace12, 0x02);
constexpr Format kAce14 = makeAce(kJet4, FormatKind::Ace14, 0x03);
constexpr Format kAce16 = makeAce(kJet4, FormatKind::Ace16, 0x05);
constexpr Format kAce17 = makeAce(kJet4, FormatKind::Ace17, 0x06);

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const Format& formatFor(FormatKind kind) {
  switch (kind) {
    case FormatKind::Jet3:
      return kJet3;
    case FormatKind::Jet4:
      return kJet4;
    case FormatKind::Ace12:
      return kAce12;
    case FormatKind::Ace14:
      return kAce14;
    case FormatKind::Ace16:
      return kAce16;
    case FormatKind::Ace17:
      return kAce17;
  }
  // Reached only by a value that matches no case above, which then gets the Jet 4 layout without
  // an error.
  return kJet4;
}

}  // namespace jet
