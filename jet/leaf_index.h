// A one-page index tree: the root leaf page holds every entry. Used for the
// catalog indexes until the multi-level tree is wired in; fails with the
// database-full error when the entries no longer fit on the page.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "jet/index.h"
#include "jet/page_io.h"

namespace jet {

class LeafIndex {
 public:
  static uint32_t createEmpty(PageIo& io, uint32_t tdefPage);
  // Formats `page` as an empty root leaf of the table on `tdefPage`.
  static void initEmpty(std::span<uint8_t> page, FormatKind kind, uint32_t tdefPage);
  LeafIndex(PageIo& io, uint32_t rootPage, uint32_t tdefPage);

  void insert(std::span<const uint8_t> key, RowId row);
  bool remove(std::span<const uint8_t> key, RowId row);
  bool containsKey(std::span<const uint8_t> key);
  std::vector<std::pair<std::vector<uint8_t>, RowId>> entries();
  void destroy();
  uint32_t rootPage() const { return root_; }

 private:
  void store(const std::vector<std::pair<std::vector<uint8_t>, RowId>>& entries);

  PageIo& io_;
  uint32_t root_;
  uint32_t tdef_;
};

}  // namespace jet
