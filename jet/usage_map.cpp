/*
 * Stores sets of page numbers as bit arrays inside database pages and, through the global set,
 * hands out file pages and takes them back. A UsageMap keeps only its row pointer and looks the
 * row up again for each operation; its changes go through setBit, which asks GlobalMap::allocate
 * when it needs a bitmap page. GlobalMap::allocate searches with nextFree and records the result
 * with setFree, which may enlarge the map through growInline or convertToReference. A missing
 * bitmap page means "no pages" in a UsageMap but "all free" in the global map, so the two fill new
 * bitmap pages with opposite values.
 */
#include "jet/usage_map.h"

#include <algorithm>
#include <cstring>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"

namespace jet {
namespace {

constexpr uint8_t kInlineMap = 0x00;
constexpr uint8_t kReferenceMap = 0x01;
// Inline bitmaps begin after these five bytes. A reference row uses only the type byte and starts
// its 4-byte pointers at offset 1, so pointer j lies at 1 + 4 * j.
constexpr uint32_t kMapHeader = 5;  // type byte + start page
constexpr uint32_t kBitmapPageHeader = 4;
constexpr uint16_t kGlobalMapRow = 0;
constexpr uint32_t kGlobalMapOwner = 1;
constexpr uint32_t kGlobalMapPage = 1;

[[noreturn]] void corrupt(const Pager& pager) {
  throw EngineError(ErrorNumber::CannotOpenDatabase, pager.path(), kSourceDatabase);
}

// The fill decides what an untouched bit means: 0 leaves a table's map without pages, 0xFF makes
// every page free in the global map. The header is written last because the fill covers the whole
// page.
void initBitmapPage(std::span<uint8_t> page, uint8_t fill) {
  std::fill(page.begin(), page.end(), fill);
  page[0] = kPageUsageBitmap;
  page[1] = 0x01;
  page[2] = 0;
  page[3] = 0;
}

// Bits count from the low end of each byte: k = 10 is bit 2 of byte 1. There is no range check, so
// callers must bound k first.
bool testBit(std::span<const uint8_t> bits, uint32_t k) {
  return bits[k / 8] >> (k % 8) & 1;
}
void assignBit(std::span<uint8_t> bits, uint32_t k, bool v) {
  if (v)
    bits[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
  else
    bits[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
}

}  // namespace

// All zeros already form a valid inline map, since the inline type is 0x00 and the start page is
// 0.
std::vector<uint8_t> emptyUsageMapRow(const Format& f) {
  return std::vector<uint8_t>(f.usageMapRowLength, 0);
}

// ---- UsageMap ----

UsageMap::UsageMap(Pager& pager, const Format& f, uint32_t rowPointer, GlobalMap* global)
    : pager_(pager), f_(f), ptr_(rowPointer), global_(global) {}

// Finds the map's row and checks page type, row number and minimum length before asking for a
// writable page, so a bad pointer throws without modifying anything. With forWrite false the span
// is writable in type only; callers must not write through it.
std::span<uint8_t> UsageMap::rowBytes(bool forWrite) {
  const uint32_t page = rowPointerPage(ptr_);
  const uint8_t row = rowPointerRow(ptr_);
  std::span<const uint8_t> rp = pager_.read(page);
  if (rp[0] != kPageData || row >= dataRowCount(rp, f_)) corrupt(pager_);
  const RowExtent e = dataRow(rp, f_, row);
  if (e.size() < kMapHeader) corrupt(pager_);
  std::span<uint8_t> p = forWrite ? pager_.modify(page)
                                  : std::span<uint8_t>(const_cast<uint8_t*>(rp.data()), rp.size());
  return p.subspan(e.start, e.size());
}

// Returns the pages in ascending order. The row is copied first because the reference branch reads
// other pages while it still needs the pointers.
std::vector<uint32_t> UsageMap::pages() {
  std::vector<uint32_t> out;
  std::vector<uint8_t> row;
  {
    auto r = rowBytes(false);
    row.assign(r.begin(), r.end());
  }
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    for (uint32_t k = 0; k < bits; ++k)
      if (testBit(std::span(row).subspan(kMapHeader), k)) out.push_back(start + k);
  } else {
    const uint32_t per = f_.pagesPerBitmapPage();
    for (uint32_t j = 0; 1 + 4 * j + 4 <= row.size(); ++j) {
      const uint32_t bp = get32(row, 1 + 4 * j);
      // A zero pointer stands for a range of `per` pages with no member, so the range is skipped
      // but j still counts it.
      if (bp == 0) continue;
      auto page = pager_.read(bp);
      std::vector<uint8_t> bits(page.begin() + kBitmapPageHeader, page.end());
      for (uint32_t k = 0; k < per; ++k)
        if (testBit(bits, k)) out.push_back(j * per + k);
    }
  }
  return out;
}

bool UsageMap::contains(uint32_t page) {
  auto row = rowBytes(false);
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    // The comparison with start must come first: page - start is unsigned and would wrap for a
    // smaller page.
    return page >= start && page - start < bits && testBit(row.subspan(kMapHeader), page - start);
  }
  const uint32_t per = f_.pagesPerBitmapPage();
  const uint32_t j = page / per;
  if (1 + 4 * j + 4 > row.size()) return false;
  const uint32_t bp = get32(row, 1 + 4 * j);
  if (bp == 0) return false;
  auto bits = pager_.read(bp).subspan(kBitmapPageHeader);
  return testBit(bits, page % per);
}

void UsageMap::setBit(uint32_t page, bool value) {
  auto row = rowBytes(false);
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    if (page >= start && page - start < bits) {
      // A bit that already has the wanted value leaves the page unmodified.
      if (testBit(row.subspan(kMapHeader), page - start) == value) return;
      auto w = rowBytes(true);
      assignBit(w.subspan(kMapHeader), page - start, value);
      return;
    }
    // A page outside the window cannot be in the set, so removing it is already done.
    if (!value) return;
    // Outside the range: move the window when every page still fits, else convert.
    std::vector<uint32_t> all = pages();
    all.push_back(page);
    // Rounding down to a multiple of 8 keeps the start page on a byte boundary. With 512 bits and
    // members 1003 and 1400, lo is 1000 and the span of 400 fits; adding 1600 instead gives 600
    // and forces the reference form.
    const uint32_t lo = *std::min_element(all.begin(), all.end()) & ~7u;
    const uint32_t hi = *std::max_element(all.begin(), all.end());
    if (hi - lo < bits) {
      auto w = rowBytes(true);
      // Clears the old start page and bits but keeps the type byte; every member is then set again
      // relative to the new start.
      std::fill(w.begin() + 1, w.end(), uint8_t{0});
      put32(w, 1, lo);
      for (uint32_t p : all) assignBit(w.subspan(kMapHeader), p - lo, true);
      return;
    }
    convertToReference();
    setBit(page, value);
    return;
  }
  const uint32_t per = f_.pagesPerBitmapPage();
  const uint32_t j = page / per;
  if (1 + 4 * j + 4 > row.size()) corrupt(pager_);
  uint32_t bp = get32(row, 1 + 4 * j);
  if (bp == 0) {
    if (!value) return;
    if (!global_) corrupt(pager_);
    // The bitmap page comes from the global map, so it counts as used there. It is initialized
    // before the row points to it, and the row is looked up again for writing after the
    // allocation.
    bp = global_->allocate();
    initBitmapPage(pager_.modify(bp), 0);
    put32(rowBytes(true), 1 + 4 * j, bp);
  }
  auto bits = pager_.modify(bp).subspan(kBitmapPageHeader);
  assignBit(bits, page % per, value);
}

void UsageMap::add(uint32_t page) {
  setBit(page, true);
}
void UsageMap::remove(uint32_t page) {
  setBit(page, false);
}

// The members must be collected before the row is wiped, as the inline bitmap is their only
// record. Once the type byte has changed, setBit takes the reference path and allocates bitmap
// pages as they are needed.
void UsageMap::convertToReference() {
  const std::vector<uint32_t> all = pages();
  {
    auto w = rowBytes(true);
    std::fill(w.begin(), w.end(), uint8_t{0});
    w[0] = kReferenceMap;
  }
  for (uint32_t p : all) setBit(p, true);
}

std::vector<uint32_t> UsageMap::bitmapPages() {
  std::vector<uint32_t> out;
  auto row = rowBytes(false);
  if (row[0] != kReferenceMap) return out;
  for (uint32_t j = 0; 1 + 4 * j + 4 <= row.size(); ++j)
    if (uint32_t bp = get32(row, 1 + 4 * j)) out.push_back(bp);
  return out;
}

// ---- GlobalMap ----

GlobalMap::GlobalMap(Pager& pager, const Format& f) : pager_(pager), f_(f) {}

void GlobalMap::initialize(Pager& pager, const Format& f, uint32_t usedPages) {
  auto page = pager.modify(kGlobalMapPage);
  initDataPage(page, f, kGlobalMapOwner);
  std::vector<uint8_t> row = emptyUsageMapRow(f);
  // Type and start page stay zero, so bit k is page k; pages from usedPages up to the end of the
  // bitmap are marked free.
  for (uint32_t k = usedPages; k < f.usageMapBitmapBytes() * 8; ++k)
    assignBit(std::span(row).subspan(kMapHeader), k, true);
  appendDataRow(page, f, row);
  appendDataRow(page, f, emptyUsageMapRow(f));
}

std::span<const uint8_t> GlobalMap::rowRead() {
  auto page = pager_.read(kGlobalMapPage);
  if (page[0] != kPageData || dataRowCount(page, f_) < 1) corrupt(pager_);
  const RowExtent e = dataRow(page, f_, kGlobalMapRow);
  if (e.size() < kMapHeader) corrupt(pager_);
  return page.subspan(e.start, e.size());
}

bool GlobalMap::isFree(uint32_t page) {
  auto row = rowRead();
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    if (page < start) return false;
    if (page - start >= bits) return true;  // beyond the map: never allocated
    return testBit(row.subspan(kMapHeader), page - start);
  }
  const uint32_t per = f_.pagesPerBitmapPage();
  const uint32_t j = page / per;
  if (1 + 4 * j + 4 > row.size()) return true;
  const uint32_t bp = get32(row, 1 + 4 * j);
  // No bitmap page yet means nothing in this range was ever marked used.
  if (bp == 0) return true;
  return testBit(pager_.read(bp).subspan(kBitmapPageHeader), page % per);
}

uint32_t GlobalMap::nextFree(uint32_t from) {
  const uint32_t count = pager_.pageCount();
  from = std::max(from, 2u);  // the header and the map itself are never free
  auto row = rowRead();
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    auto bitmap = row.subspan(kMapHeader);
    for (uint32_t p = std::max(from, start); p < count && p - start < bits;) {
      const uint32_t k = p - start;
      // At a byte boundary a zero byte rules out eight pages at once. The step may pass the end of
      // the file, which the loop condition catches before the next access.
      if (k % 8 == 0 && bitmap[k / 8] == 0) {
        p += 8;
        continue;
      }
      if (testBit(bitmap, k)) return p;
      ++p;
    }
    return 0;
  }
  const uint32_t per = f_.pagesPerBitmapPage();
  std::vector<uint32_t> pointers;
  for (uint32_t j = 0; 1 + 4 * j + 4 <= row.size(); ++j) pointers.push_back(get32(row, 1 + 4 * j));
  for (uint32_t j = from / per; j < pointers.size() && j * per < count; ++j) {
    if (pointers[j] == 0) continue;
    auto bitmap = pager_.read(pointers[j]).subspan(kBitmapPageHeader);
    for (uint32_t p = std::max(from, j * per); p < count && p < (j + 1) * per;) {
      const uint32_t k = p - j * per;
      if (k % 8 == 0 && bitmap[k / 8] == 0) {
        p += 8;
        continue;
      }
      if (testBit(bitmap, k)) return p;
      ++p;
    }
  }
  return 0;
}

// Makes the inline bitmap cover page numbers below `pages`; the added bytes are 0xFF, so the new
// pages start out free. For 1025 pages, 129 bytes are needed and 132 are used. If the row no
// longer fits on page 1 the map is converted, which still reads the old inline row and so relies
// on a failed resize leaving it intact.
void GlobalMap::growInline(uint32_t pages) {
  auto row = rowRead();
  const uint32_t oldBytes = static_cast<uint32_t>(row.size() - kMapHeader);
  // The bitmap grows to whole 4-byte groups covering the file, as the engine grows it.
  uint32_t bytes = std::max(oldBytes, ((pages + 7) / 8 + 3) / 4 * 4);
  std::vector<uint8_t> grown(row.begin(), row.end());
  grown.resize(kMapHeader + bytes, 0xFF);
  auto page1 = pager_.modify(kGlobalMapPage);
  if (!resizeDataRow(page1, f_, kGlobalMapRow, grown)) convertToReference();
}

// Appends bitmap pages directly instead of calling allocate, which would come back into the map
// being rebuilt. All bits start as free, so the pages used before and the new bitmap pages are
// marked at the end, once the row holds the pointers.
void GlobalMap::convertToReference() {
  const uint32_t per = f_.pagesPerBitmapPage();
  std::vector<uint8_t> row(f_.usageMapRowLength, 0);
  row[0] = kReferenceMap;
  const uint32_t maxPointers = (f_.usageMapRowLength - 1) / 4;
  // Pages in use now, read from the inline map before it is replaced.
  const uint32_t before = pager_.pageCount();
  std::vector<bool> used(before);
  for (uint32_t p = 0; p < before; ++p) used[p] = !isFree(p);
  std::vector<uint32_t> bitmapPages;
  // Bitmap pages are appended; each may extend the range that needs covering.
  while (static_cast<uint64_t>(bitmapPages.size()) * per < uint64_t(pager_.pageCount()) + 1) {
    if (bitmapPages.size() >= maxPointers) corrupt(pager_);
    const uint32_t bp = pager_.append();
    initBitmapPage(pager_.modify(bp), 0xFF);
    bitmapPages.push_back(bp);
  }
  for (size_t j = 0; j < bitmapPages.size(); ++j) put32(row, 1 + 4 * j, bitmapPages[j]);
  auto page1 = pager_.modify(kGlobalMapPage);
  if (!resizeDataRow(page1, f_, kGlobalMapRow, row)) corrupt(pager_);
  for (uint32_t p = 0; p < before; ++p)
    if (used[p]) setFree(p, false);
  for (uint32_t bp : bitmapPages) setFree(bp, false);
}

void GlobalMap::setFree(uint32_t page, bool isFreeNow) {
  auto row = rowRead();
  if (row[0] == kInlineMap) {
    const uint32_t start = get32(row, 1);
    const uint32_t bits = static_cast<uint32_t>(row.size() - kMapHeader) * 8;
    if (page < start) corrupt(pager_);
    if (page - start >= bits) {
      if (isFreeNow) return;
      growInline(page + 1);
      // The second call finds the page covered, either by the longer bitmap or by the reference
      // form.
      setFree(page, isFreeNow);
      return;
    }
    auto page1 = pager_.modify(kGlobalMapPage);
    const RowExtent e = dataRow(page1, f_, kGlobalMapRow);
    assignBit(page1.subspan(e.start + kMapHeader), page - start, isFreeNow);
    return;
  }
  const uint32_t per = f_.pagesPerBitmapPage();
  const uint32_t j = page / per;
  if (1 + 4 * j + 4 > row.size()) throw EngineError(ErrorNumber::DatabaseFull, {}, kSourceDatabase);
  uint32_t bp = get32(row, 1 + 4 * j);
  if (bp == 0) {
    if (isFreeNow) return;
    bp = pager_.append();
    initBitmapPage(pager_.modify(bp), 0xFF);
    auto page1 = pager_.modify(kGlobalMapPage);
    const RowExtent e = dataRow(page1, f_, kGlobalMapRow);
    // The pointer must be stored before the new bitmap page is marked used: if that page lies in
    // the range it describes, the nested call would otherwise find no bitmap and append another.
    put32(page1, e.start + 1 + 4 * j, bp);
    setFree(bp, false);
  }
  // Each bitmap page covers `per` pages: if per were 32736, page 40000 would be bit 7264 behind
  // pointer 1.
  assignBit(pager_.modify(bp).subspan(kBitmapPageHeader), page % per, isFreeNow);
}

uint32_t GlobalMap::allocate() {
  uint32_t reuse = nextFree(searchFrom_);
  // Pages the open batch freed still belong to the committed state.
  while (reuse != 0 && !pager_.reusable(reuse)) reuse = nextFree(reuse + 1);
  if (reuse != 0) {
    pager_.claim(reuse);
    setFree(reuse, false);
    auto page = pager_.modify(reuse);
    // A reused page still holds its former contents, and callers are promised zeros.
    std::fill(page.begin(), page.end(), uint8_t{0});
    searchFrom_ = reuse + 1;
    return reuse;
  }
  // Taken before the append, so it points past the page about to be added: with pages 0 to 9 in
  // the file, page 10 is appended and the next search starts at 11.
  searchFrom_ = pager_.pageCount() + 1;
  const uint32_t page = pager_.append();
  setFree(page, false);
  return page;
}

void GlobalMap::release(uint32_t page) {
  setFree(page, true);
  pager_.released(page);
  // Lowers the starting point so that the next allocate considers this page again.
  searchFrom_ = std::min(searchFrom_, page);
}

}  // namespace jet
