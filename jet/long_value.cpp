#include "jet/long_value.h"

#include <cstring>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

constexpr uint32_t kInlineForm = 0x80000000u;
constexpr uint32_t kSinglePageForm = 0x40000000u;
constexpr uint32_t kLengthMask = 0x3FFFFFFFu;
constexpr uint32_t kChainLinkSize = 4;
// The header's length takes the 30 bits below the two form bits. Readers
// that take only its low three bytes (some independent ones do) read values
// up to 16 MB; longer ones are the format's all the same and this engine reads them.
constexpr uint32_t kMaxLongValueBytes = kLengthMask;

[[noreturn]] void corrupt() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

}  // namespace

LongValueStore::LongValueStore(Pager& pager, const Format& f, GlobalMap& global)
    : pager_(pager), f_(f), global_(global) {}

uint32_t LongValueStore::writeRow(const LongValueMaps& maps, std::span<const uint8_t> row) {
  rowOnNewPage_ = false;
  // The page this store filled last for these maps is tried before the free map is read.
  uint32_t* last = nullptr;
  for (auto& [map, page] : lastPages_)
    if (map == maps.owned) last = &page;
  if (!last) last = &lastPages_.emplace_back(maps.owned, 0).second;
  if (*last != 0 && *last < pager_.pageCount()) {
    auto page = pager_.read(*last);
    if (page[0] == kPageData && std::memcmp(page.data() + f_.dataOwnerOffset, "LVAL", 4) == 0 &&
        dataRowFits(page, f_, row.size())) {
      const uint16_t r = appendDataRow(pager_, *last, f_, row);
      return makeRowPointer(*last, static_cast<uint8_t>(r));
    }
  }
  UsageMap owned(pager_, f_, maps.owned, &global_);
  UsageMap free(pager_, f_, maps.free, &global_);
  // The last page with room is filled first, as the engine fills them.
  std::vector<uint32_t> candidates = free.pages();
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    auto page = pager_.read(*it);
    if (dataRowFits(page, f_, row.size())) {
      const uint16_t r = appendDataRow(pager_, *it, f_, row);
      *last = *it;
      return makeRowPointer(*it, static_cast<uint8_t>(r));
    }
    free.remove(*it);
    break;  // older pages were already full when they left the tail
  }
  const uint32_t pageNo = global_.allocate();
  auto page = pager_.modify(pageNo);
  initDataPage(page, f_, 0, true);
  const uint16_t r = appendDataRow(page, f_, row);
  owned.add(pageNo);
  free.add(pageNo);
  *last = pageNo;
  rowOnNewPage_ = true;
  return makeRowPointer(pageNo, static_cast<uint8_t>(r));
}

void LongValueStore::write(const LongValueMaps& maps, std::span<const uint8_t> data,
                           bool allowInline, std::vector<uint8_t>& cell) {
  if (allowInline && data.size() <= f_.maxInlineLongValue) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    cell.resize(kLongValueHeaderSize + length);
    std::fill_n(cell.begin(), kLongValueHeaderSize, 0);
    put32(cell, 0, length | kInlineForm);
    std::copy(data.begin(), data.end(), cell.begin() + kLongValueHeaderSize);
    return;
  }
  if (data.size() <= f_.maxLongValueRow) {
    const uint32_t first = writeRow(maps, data);
    cell.assign(kLongValueHeaderSize, 0);
    put32(cell, 0, static_cast<uint32_t>(data.size()) | kSinglePageForm);
    put32(cell, 4, first);
    return;
  }
  write(
      maps, data.size(),
      [data](size_t offset, std::span<uint8_t> out) {
        std::memcpy(out.data(), data.data() + offset, out.size());
      },
      allowInline, cell);
}

void LongValueStore::write(const LongValueMaps& maps, size_t size, const Fill& fill,
                           bool allowInline, std::vector<uint8_t>& cell) {
  if (size > kMaxLongValueBytes)
    throw EngineError(ErrorNumber::FieldTooSmall, {}, kSourceDatabase);
  const uint32_t length = static_cast<uint32_t>(size);
  std::vector<uint8_t> row;
  if (length <= f_.maxLongValueRow) {
    row.resize(length);
    fill(0, row);
    write(maps, row, allowInline, cell);
    return;
  }
  // A chain: written from its last chunk back so each row can point at its successor.
  const uint32_t chunk = f_.maxLongValueRow - kChainLinkSize;
  const uint32_t chunks = (length + chunk - 1) / chunk;
  // A page this chain allocated goes to the file as soon as the chain moves
  // on to another: nobody else has seen it, so a huge value is not held in
  // memory until the statement ends. The page filled last stays for the next value.
  uint32_t next = 0;
  uint32_t filling = 0;
  for (uint32_t k = chunks; k-- > 0;) {
    const uint32_t start = k * chunk;
    const uint32_t piece = std::min(chunk, length - start);
    row.resize(kChainLinkSize + piece);
    put32(row, 0, next);
    fill(start, std::span(row).subspan(kChainLinkSize));
    next = writeRow(maps, row);
    const uint32_t page = rowPointerPage(next);
    if (page != filling) {
      if (filling != 0) pager_.writeOut(filling);
      filling = rowOnNewPage_ ? page : 0;
    }
  }
  cell.assign(kLongValueHeaderSize, 0);
  put32(cell, 0, length);
  put32(cell, 4, next);
}

std::vector<uint8_t> LongValueStore::read(std::span<const uint8_t> cell) {
  if (cell.size() < kLongValueHeaderSize) corrupt();
  const uint32_t word = get32(cell, 0);
  const uint32_t length = word & kLengthMask;
  if (word & kInlineForm) {
    if (cell.size() < kLongValueHeaderSize + length) corrupt();
    return {cell.begin() + kLongValueHeaderSize, cell.begin() + kLongValueHeaderSize + length};
  }
  std::vector<uint8_t> out;
  uint32_t ptr = get32(cell, 4);
  const bool single = (word & kSinglePageForm) != 0;
  for (uint32_t guard = 0; out.size() < length; ++guard) {
    const uint32_t pageNo = rowPointerPage(ptr);
    if (ptr == 0 || pageNo >= pager_.pageCount() || guard > (length / 8 + 2)) corrupt();
    auto page = pager_.read(pageNo);
    const uint8_t r = rowPointerRow(ptr);
    if (r >= dataRowCount(page, f_)) corrupt();
    const RowExtent e = dataRow(page, f_, r);
    auto row = page.subspan(e.start, e.size());
    if (single) {
      if (row.size() < length) corrupt();
      out.assign(row.begin(), row.begin() + length);
      break;
    }
    if (row.size() < kChainLinkSize) corrupt();
    ptr = get32(row, 0);
    const size_t take = std::min<size_t>(row.size() - kChainLinkSize, length - out.size());
    out.insert(out.end(), row.begin() + kChainLinkSize, row.begin() + kChainLinkSize + take);
  }
  return out;
}

}  // namespace jet
