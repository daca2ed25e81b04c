/*
 * Decodes an index leaf page into a list of key and row id pairs and encodes such a list back.
 * Both changing calls go the same way: entries() copies the page out, the list is edited in
 * memory, and store() rewrites the whole page. Lookups decode the page afresh too, so no entry is
 * cached between calls. The list must stay sorted, since insertion finds its place by binary
 * search.
 */
#include "jet/leaf_index.h"

#include <algorithm>

#include "jet/bytes.h"
#include "jet/error.h"
#include "jet/format.h"

namespace jet {
namespace {

constexpr uint32_t kRowIdSize = 4;  // 3-byte big-endian page, row byte

[[noreturn]] void corrupt() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

void initLeaf(std::span<uint8_t> p, const Format& f, uint32_t tdefPage) {
  std::fill(p.begin(), p.end(), uint8_t{0});
  p[0] = kPageIndexLeaf;
  p[1] = 0x01;
  // Bytes 2 and 3 count the free bytes, so an empty page records its whole entry area.
  put16(p, 2, f.pageSize - f.indexEntriesOffset);
  put32(p, 4, tdefPage);
}

}  // namespace

void LeafIndex::initEmpty(std::span<uint8_t> page, FormatKind kind, uint32_t tdefPage) {
  initLeaf(page, formatFor(kind), tdefPage);
}

uint32_t LeafIndex::createEmpty(PageIo& io, uint32_t tdefPage) {
  const Format& f = formatFor(io.kind());
  const uint32_t page = io.allocate(tdefPage);
  initLeaf(io.modify(page), f, tdefPage);
  return page;
}

LeafIndex::LeafIndex(PageIo& io, uint32_t rootPage, uint32_t tdefPage)
    : io_(io), root_(rootPage), tdef_(tdefPage) {}

std::vector<std::pair<std::vector<uint8_t>, RowId>> LeafIndex::entries() {
  const Format& f = formatFor(io_.kind());
  auto p = io_.read(root_);
  if (p[0] != kPageIndexLeaf) corrupt();
  const uint32_t prefix = f.jet3 ? p[f.indexPrefixOffset] : get16(p, f.indexPrefixOffset);
  const uint32_t areaSize = f.pageSize - f.indexEntriesOffset;
  // A free count larger than the area wraps this unsigned subtraction to a huge value, which the
  // next check rejects.
  const uint32_t used = f.pageSize - get16(p, 2) - f.indexEntriesOffset;
  if (used > areaSize) corrupt();
  std::vector<std::pair<std::vector<uint8_t>, RowId>> out;
  std::vector<uint8_t> first;
  uint32_t start = 0;
  // A set bit b means an entry ends just before offset b of the area; the next one starts there.
  for (uint32_t b = 1; b <= used; ++b) {
    if (!((p[f.indexBitmapOffset + b / 8] >> (b % 8)) & 1)) continue;
    std::vector<uint8_t> entry;
    // Later entries omit the bytes they share with the first: with prefix 3, first entry 01 02 03
    // 04 and stored 09, the result begins 01 02 03 09.
    if (!out.empty())
      entry.assign(first.begin(), first.begin() + std::min<size_t>(prefix, first.size()));
    entry.insert(entry.end(), p.begin() + f.indexEntriesOffset + start,
                 p.begin() + f.indexEntriesOffset + b);
    // Copied before the row id is cut off, because the prefix counts bytes of the complete entry.
    if (out.empty()) first = entry;
    if (entry.size() < kRowIdSize) corrupt();
    const size_t k = entry.size() - kRowIdSize;
    RowId id{static_cast<uint32_t>(entry[k] << 16 | entry[k + 1] << 8 | entry[k + 2]),
             entry[k + 3]};
    entry.resize(k);
    out.emplace_back(std::move(entry), id);
    start = b;
  }
  return out;
}

void LeafIndex::store(const std::vector<std::pair<std::vector<uint8_t>, RowId>>& list) {
  const Format& f = formatFor(io_.kind());
  std::vector<uint8_t> area;
  std::vector<uint32_t> ends;
  for (const auto& [key, id] : list) {
    area.insert(area.end(), key.begin(), key.end());
    area.push_back(static_cast<uint8_t>(id.page >> 16));
    area.push_back(static_cast<uint8_t>(id.page >> 8));
    area.push_back(static_cast<uint8_t>(id.page));
    area.push_back(id.row);
    ends.push_back(static_cast<uint32_t>(area.size()));
  }
  const uint32_t bitmapBits = (f.indexEntriesOffset - f.indexBitmapOffset) * 8;
  // The last end offset equals the area's size and needs its own bit, hence >=. Checking before
  // modify() leaves the page untouched on failure.
  if (area.size() > f.pageSize - f.indexEntriesOffset || area.size() >= bitmapBits)
    throw EngineError(ErrorNumber::DatabaseFull, {}, kSourceDatabase);
  auto p = io_.modify(root_);
  initLeaf(p, f, tdef_);
  std::copy(area.begin(), area.end(), p.begin() + f.indexEntriesOffset);
  // An entry ending at offset 13 sets bit 5 of bitmap byte 1.
  for (uint32_t e : ends) p[f.indexBitmapOffset + e / 8] |= static_cast<uint8_t>(1u << (e % 8));
  put16(p, 2, static_cast<uint32_t>(f.pageSize - f.indexEntriesOffset - area.size()));
}

void LeafIndex::insert(std::span<const uint8_t> key, RowId row) {
  auto list = entries();
  std::pair<std::vector<uint8_t>, RowId> entry{{key.begin(), key.end()}, row};
  // Orders by key, then row id, so equal keys may coexist.
  auto at = std::lower_bound(list.begin(), list.end(), entry);
  list.insert(at, std::move(entry));
  store(list);
}

bool LeafIndex::remove(std::span<const uint8_t> key, RowId row) {
  auto list = entries();
  std::pair<std::vector<uint8_t>, RowId> entry{{key.begin(), key.end()}, row};
  // Both key and row id must match; otherwise the page is not rewritten.
  auto at = std::find(list.begin(), list.end(), entry);
  if (at == list.end()) return false;
  list.erase(at);
  store(list);
  return true;
}

bool LeafIndex::containsKey(std::span<const uint8_t> key) {
  for (const auto& e : entries())
    if (std::equal(e.first.begin(), e.first.end(), key.begin(), key.end())) return true;
  return false;
}

void LeafIndex::destroy() {
  io_.release(root_);
}

}  // namespace jet
