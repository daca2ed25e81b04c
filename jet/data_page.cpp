/*
 * Reads and edits the rows of one data page held in memory. The offset table grows upward after
 * the header while row bytes grow downward from the page end, so a row's extent comes from its own
 * entry and the one before it. Appending is planned first, then applied either to a span or as
 * pieces through the pager. Deleting is a resize to zero bytes plus a flag.
 */
#include "jet/data_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "jet/bytes.h"
#include "jet/pager.h"

namespace jet {

void initDataPage(std::span<uint8_t> page, const Format& f, uint32_t owner, bool lval) {
  std::fill(page.begin(), page.end(), uint8_t{0});
  page[0] = kPageData;
  page[1] = 0x01;
  put16(page, 2, f.emptyDataFree());
  if (lval) {
    std::memcpy(page.data() + f.dataOwnerOffset, "LVAL", 4);
  } else {
    put32(page, f.dataOwnerOffset, owner);
  }
}

uint16_t dataRowCount(std::span<const uint8_t> page, const Format& f) {
  return get16(page, f.dataRowCountOffset);
}

uint16_t dataFreeSpace(std::span<const uint8_t> page, const Format&) {
  return get16(page, 2);
}

RowExtent dataRow(std::span<const uint8_t> page, const Format& f, uint16_t row) {
  const size_t table = f.dataHeaderSize();
  RowExtent e;
  // A damaged page (a row count or offsets that point outside the page) gives
  // empty rows: the extent always lies within the page.
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(page.size(), f.pageSize));
  // Tests that the whole two-byte entry lies inside the page before it is read.
  if (table + 2u * row + 2u > size) {
    e.start = e.end = size;
    return e;
  }
  const uint16_t entry = get16(page, table + 2u * row);
  e.flags = entry & 0xE000;
  e.start = std::min<uint32_t>(entry & kRowOffsetMask, size);
  // A row ends where the row before it starts, and row 0 ends at the page end. With entries 4000
  // and 3900, row 1 is [3900, 4000).
  e.end = row == 0 ? size
                   : std::min<uint32_t>(get16(page, table + 2u * (row - 1)) & kRowOffsetMask, size);
  if (e.end < e.start) e.end = e.start;
  return e;
}

bool dataRowFits(std::span<const uint8_t> page, const Format& f, size_t size) {
  // The extra 2 bytes pay for the row's entry in the offset table.
  return dataRowCount(page, f) < f.maxRowsPerPage && size + 2 <= dataFreeSpace(page, f);
}

namespace {
uint32_t lowestRowStart(std::span<const uint8_t> page, const Format& f) {
  const uint16_t n = dataRowCount(page, f);
  // The last row has the lowest start because rows are packed downward in number order.
  return n == 0 ? f.pageSize : (get16(page, f.dataHeaderSize() + 2u * (n - 1)) & kRowOffsetMask);
}
}  // namespace

DataRowAppend planDataRowAppend(std::span<const uint8_t> page, const Format& f, size_t size) {
  const uint16_t n = dataRowCount(page, f);
  // Nothing is checked here, and a size that does not fit would wrap these unsigned results. With
  // the lowest start at 4000, a 100-byte row starts at 3900 and free space drops by 102.
  return DataRowAppend{n, lowestRowStart(page, f) - static_cast<uint32_t>(size),
                       static_cast<uint32_t>(f.dataHeaderSize() + 2u * n),
                       static_cast<uint16_t>(dataFreeSpace(page, f) - size - 2)};
}

uint16_t appendDataRow(std::span<uint8_t> page, const Format& f, std::span<const uint8_t> row) {
  const DataRowAppend a = planDataRowAppend(page, f, row.size());
  if (!row.empty()) std::memcpy(page.data() + a.start, row.data(), row.size());
  put16(page, a.entryOffset, a.start);
  put16(page, f.dataRowCountOffset, a.row + 1u);
  put16(page, 2, a.freeAfter);
  return a.row;
}

uint16_t appendDataRow(Pager& pager, uint32_t page, const Format& f, std::span<const uint8_t> row) {
  const DataRowAppend a = planDataRowAppend(pager.read(page), f, row.size());
  const auto le16 = [](uint32_t v) {
    return std::array<uint8_t, 2>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  };
  const auto rowEntry = le16(a.start);
  const auto rowCount = le16(a.row + 1u);
  const auto freeSpace = le16(a.freeAfter);
  const Pager::Piece pieces[] = {
      {a.start, row}, {a.entryOffset, rowEntry}, {f.dataRowCountOffset, rowCount}, {2, freeSpace}};
  pager.write(page, pieces);
  return a.row;
}

// The row's end stays fixed and its start moves. Growing [3900, 4000) to 130 bytes gives delta 30:
// the row becomes [3870, 4000), each later row starts 30 lower, and free space drops by 30.
bool resizeDataRow(std::span<uint8_t> page, const Format& f, uint16_t row,
                   std::span<const uint8_t> bytes) {
  const RowExtent e = dataRow(page, f, row);
  const long delta = static_cast<long>(bytes.size()) - static_cast<long>(e.size());
  if (delta > static_cast<long>(dataFreeSpace(page, f))) return false;
  const uint32_t low = lowestRowStart(page, f);
  // Rows after `row` live in [low, e.start); shift them by -delta.
  std::memmove(page.data() + low - delta, page.data() + low, e.start - low);
  const uint32_t newStart = static_cast<uint32_t>(static_cast<long>(e.start) - delta);
  // Copied only after the later rows have moved, since a grown row overwrites bytes they occupied.
  if (!bytes.empty()) std::memcpy(page.data() + newStart, bytes.data(), bytes.size());
  const uint16_t n = dataRowCount(page, f);
  // Begins at the row itself, whose start shifts too. The flag bits are carried over, so deleted
  // rows stay marked.
  for (uint16_t i = row; i < n; ++i) {
    const size_t at = f.dataHeaderSize() + 2u * i;
    const uint16_t entry = get16(page, at);
    put16(page, at, static_cast<uint32_t>(((entry & kRowOffsetMask) - delta)) | (entry & 0xE000));
  }
  put16(page, 2, static_cast<uint32_t>(dataFreeSpace(page, f) - delta));
  return true;
}

void deleteDataRow(std::span<uint8_t> page, const Format& f, uint16_t row) {
  // Cannot fail for lack of room, as delta is never positive here.
  resizeDataRow(page, f, row, {});
  const size_t at = f.dataHeaderSize() + 2u * row;
  // The entry and the row count stay, so later rows keep their numbers.
  put16(page, at, get16(page, at) | kRowDeleted);
}

}  // namespace jet
