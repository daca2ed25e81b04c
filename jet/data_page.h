// Rows on data pages (table rows, long values, usage-map rows): the row-offset
// table, row extents, free-space accounting.
//
// Invariants of a data page: rows are packed downward from the end of the page
// in row-number order without gaps; the free-space field equals the page size
// minus the header, the offset table and the bytes of all rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "jet/format.h"

namespace jet {

class Pager;

struct RowExtent {
  uint32_t start = 0;
  uint32_t end = 0;    // exclusive
  uint16_t flags = 0;  // 0x4000 / 0x8000 bits of the row-offset entry
  bool deleted() const { return (flags & 0xC000) != 0; }
  uint32_t size() const { return end - start; }
};

// Formats a page as an empty data page owned by `owner` (a TDEF page, 0 for
// usage maps, 1 for the global map); `lval` marks a long-value page.
void initDataPage(std::span<uint8_t> page, const Format& f, uint32_t owner, bool lval = false);
uint16_t dataRowCount(std::span<const uint8_t> page, const Format& f);
uint16_t dataFreeSpace(std::span<const uint8_t> page, const Format& f);
RowExtent dataRow(std::span<const uint8_t> page, const Format& f, uint16_t row);
// True when a row of `size` bytes fits (space and row count).
bool dataRowFits(std::span<const uint8_t> page, const Format& f, size_t size);
// Appends a row; returns its row number. The caller checked dataRowFits.
uint16_t appendDataRow(std::span<uint8_t> page, const Format& f, std::span<const uint8_t> row);
// What appending a row of `size` bytes changes, for a caller that writes the
// page piece by piece: the row's bytes go to `start`, the row number's
// offset entry to `entryOffset`; the page's row count becomes row + 1 and its
// free space `freeAfter`.
struct DataRowAppend {
  uint16_t row;
  uint32_t start;
  uint32_t entryOffset;
  uint16_t freeAfter;
};
DataRowAppend planDataRowAppend(std::span<const uint8_t> page, const Format& f, size_t size);
// appendDataRow on page `page` through the pager, piece by piece, so that a
// statement keeps for its rollback only the bytes the row replaces rather
// than the whole page. The caller checked dataRowFits.
uint16_t appendDataRow(Pager& pager, uint32_t page, const Format& f, std::span<const uint8_t> row);
// Marks a row deleted and reduces it to zero bytes, moving the rows after it
// up so the page stays packed.
void deleteDataRow(std::span<uint8_t> page, const Format& f, uint16_t row);
// Replaces a row's bytes by bytes of another length (same row number),
// moving the following rows; false when the page lacks the room.
bool resizeDataRow(std::span<uint8_t> page, const Format& f, uint16_t row,
                   std::span<const uint8_t> bytes);

}  // namespace jet
