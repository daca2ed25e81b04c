// One description per on-disk format: page size, the offsets and sizes of
// every structure the engine reads or writes, and the format's limits. Code
// elsewhere in the engine asks the description instead of spelling a number,
// so a structure is laid out the same way wherever it is touched.
#pragma once

#include <cstdint>
#include <string_view>

#include "jet/value.h"

namespace jet {

struct Format {
  FormatKind kind;
  bool jet3;                    // 8-bit text, one-byte row fields, jump tables
  uint32_t pageSize;            // bytes
  uint8_t versionByte;          // header offset 0x14
  std::string_view engineName;  // header offset 0x04, NUL-terminated on disk
  uint32_t maskedLength;        // bytes of page 0 stored XOR-ed with the header keystream
  uint64_t maxFileSize;         // bytes

  // Data pages (also long-value and usage-map pages).
  uint32_t dataOwnerOffset;     // u32 TDEF page (or "LVAL", 0 for usage maps)
  uint32_t dataRowCountOffset;  // u16; the row-offset table follows it
  uint32_t maxRowsPerPage;

  // Table definition header.
  uint32_t tdefLengthOffset;
  uint32_t tdefRowCountOffset;
  uint32_t tdefAutoNumberOffset;
  uint32_t tdefTableTypeOffset;
  uint32_t tdefMaxColumnsOffset;
  uint32_t tdefVarColumnsOffset;
  uint32_t tdefColumnCountOffset;
  uint32_t tdefLogicalIndexCountOffset;
  uint32_t tdefRealIndexCountOffset;
  uint32_t tdefOwnedMapOffset;
  uint32_t tdefFreeMapOffset;
  uint32_t tdefHeaderSize;

  uint32_t realIndexCounterSize;  // per real index, right after the header
  uint32_t columnDescSize;
  uint32_t realIndexDescSize;
  uint32_t logicalIndexDescSize;
  uint32_t nameLengthSize;  // 1: u8 byte count; 2: u16 byte count (UTF-16LE names)

  // Column descriptor fields.
  uint32_t colNumberOffset;
  uint32_t colVarIndexOffset;
  uint32_t colNumber2Offset;
  uint32_t colMiscOffset;  // collation id (text) or precision/scale (decimal)
  uint32_t colFlagsOffset;
  uint32_t colFixedOffsetOffset;
  uint32_t colLengthOffset;

  // Real-index descriptor fields (the column slots start at realIndexColumnsOffset).
  uint32_t realIndexColumnsOffset;
  uint32_t realIndexMapOffset;
  uint32_t realIndexRootOffset;
  uint32_t realIndexFlagsOffset;
  uint8_t indexFlagsAlways;  // set on every index (0x80 in Jet 4/ACE)

  // Logical-index descriptor fields.
  uint32_t logicalIndexNumberOffset;
  uint32_t logicalIndexRealOffset;
  uint32_t logicalIndexRelatedOffset;
  uint32_t logicalIndexRelatedPageOffset;
  uint32_t logicalIndexCascadeOffset;
  uint32_t logicalIndexTypeOffset;

  // Usage maps.
  uint32_t usageMapRowLength;  // inline map rows: 5 + bitmap bytes

  // Index pages.
  uint32_t indexPrevOffset;
  uint32_t indexNextOffset;
  uint32_t indexTailOffset;
  uint32_t indexPrefixOffset;
  uint32_t indexBitmapOffset;
  uint32_t indexEntriesOffset;

  // Text.
  uint32_t textUnitSize;  // bytes per character of a Text column's length
  uint32_t maxTextChars;  // characters of a Text column

  // Long values.
  uint32_t maxInlineLongValue;  // bytes stored inside the row
  uint32_t maxLongValueRow;     // bytes of one long-value row (single-page form)

  // Row sizes.
  uint32_t maxRowSize;  // bytes of a row that must fit on one data page

  uint32_t dataHeaderSize() const { return dataRowCountOffset + 2; }
  uint32_t emptyDataFree() const { return pageSize - dataHeaderSize(); }
  uint32_t usageMapBitmapBytes() const { return usageMapRowLength - 5; }
  uint32_t pagesPerBitmapPage() const { return (pageSize - 4) * 8; }
  uint32_t maxPages() const { return static_cast<uint32_t>(maxFileSize / pageSize); }
};

const Format& formatFor(FormatKind kind);

// Constants shared by every format.
inline constexpr uint32_t kMagicTableNumber = 1625;
inline constexpr uint32_t kMagicIndexNumber = 1923;
inline constexpr uint16_t kRowDeleted = 0xC000;  // row-offset flags of a deleted row
inline constexpr uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr uint16_t kRowOverflow = 0x4000;  // the slot points to the row's new place
inline constexpr uint8_t kPageHeader = 0x00;
inline constexpr uint8_t kPageData = 0x01;
inline constexpr uint8_t kPageTdef = 0x02;
inline constexpr uint8_t kPageIndexNode = 0x03;
inline constexpr uint8_t kPageIndexLeaf = 0x04;
inline constexpr uint8_t kPageUsageBitmap = 0x05;
inline constexpr uint8_t kPageFreedTdef = 0x08;
inline constexpr uint32_t kMaxColumns = 255;
// Column numbers of a table read from a file stay below this: numbers of
// deleted columns are not reused until the file is compacted, so they may
// pass kMaxColumns, but not by this much.
inline constexpr uint32_t kMaxColumnNumber = kMaxColumns * 4;
inline constexpr uint32_t kMaxNameLength = 64;
inline constexpr uint32_t kCatalogTdefPage = 2;

}  // namespace jet
