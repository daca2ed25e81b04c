// Long values of Memo and OLE columns: the 12-byte header in the row and the
// data inline, in one row of a long-value page, or in a chain of such rows.
// A column's long-value pages are listed in its owned and free usage maps.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "jet/format.h"
#include "jet/pager.h"
#include "jet/table_def.h"

namespace jet {

class GlobalMap;

inline constexpr uint32_t kLongValueHeaderSize = 12;

class LongValueStore {
 public:
  LongValueStore(Pager& pager, const Format& f, GlobalMap& global);

  // Stores `data` for a column whose maps are `maps`; `cell` receives the
  // bytes that go into the row (header, plus the data itself when
  // `allowInline`), reusing its storage.
  void write(const LongValueMaps& maps, std::span<const uint8_t> data, bool allowInline,
             std::vector<uint8_t>& cell);
  // The same for a value of `length` bytes that `fill` writes piece by piece
  // (the bytes from an offset into a span), so that a huge value need not be
  // held whole in its stored form; each piece is at most a page.
  using Fill = std::function<void(size_t offset, std::span<uint8_t> out)>;
  void write(const LongValueMaps& maps, size_t length, const Fill& fill, bool allowInline,
             std::vector<uint8_t>& cell);
  // The value a header (and inline data) in a row refers to.
  std::vector<uint8_t> read(std::span<const uint8_t> cell);

 private:
  uint32_t writeRow(const LongValueMaps& maps, std::span<const uint8_t> row);

  Pager& pager_;
  const Format& f_;
  GlobalMap& global_;
  // Whether the last writeRow put its row on a page it allocated.
  bool rowOnNewPage_ = false;
  // Per column (its owned map's pointer): the long-value page written last.
  std::vector<std::pair<uint32_t, uint32_t>> lastPages_;
};

}  // namespace jet
