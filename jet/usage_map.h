// Usage maps: sets of page numbers stored as a row on a data page, either
// inline (start page + bitmap) or by reference (pointers to 0x05 bitmap
// pages), and the global map on page 1 that records which pages are free.
//
// Invariants: an inline map's start page is a multiple of 8 and its row keeps
// its length; a page that falls outside an inline map's range converts the
// map to the reference form (same row length). The global map covers every
// page of the file; a set bit there means free.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

class GlobalMap;

// Bytes of an empty inline usage-map row (start page 0, no bits).
std::vector<uint8_t> emptyUsageMapRow(const Format& f);

// A table's (or column's, or index's) usage map, addressed by its row pointer.
class UsageMap {
 public:
  UsageMap(Pager& pager, const Format& f, uint32_t rowPointer, GlobalMap* global);

  std::vector<uint32_t> pages();
  bool contains(uint32_t page);
  void add(uint32_t page);
  void remove(uint32_t page);
  // The map's own 0x05 bitmap pages (reference form), for freeing with the table.
  std::vector<uint32_t> bitmapPages();
  uint32_t rowPointer() const { return ptr_; }

 private:
  std::span<uint8_t> rowBytes(bool forWrite);
  void convertToReference();
  void setBit(uint32_t page, bool value);

  Pager& pager_;
  const Format& f_;
  uint32_t ptr_;
  GlobalMap* global_;
};

class GlobalMap {
 public:
  GlobalMap(Pager& pager, const Format& f);

  // Writes page 1 of a new database: the map (pages below `usedPages` in use)
  // and the empty second row.
  static void initialize(Pager& pager, const Format& f, uint32_t usedPages);

  // A zero-filled page: a free page of the file, else a page appended to it.
  // Throws the database-full error at the format's size limit.
  uint32_t allocate();
  // Marks a page free.
  void release(uint32_t page);
  bool isFree(uint32_t page);
  // The first free page at or after `from` below the end of the file, or 0.
  uint32_t nextFree(uint32_t from);

 private:
  std::span<const uint8_t> rowRead();
  void setFree(uint32_t page, bool isFreeNow);
  void growInline(uint32_t pages);
  void convertToReference();

  Pager& pager_;
  const Format& f_;
  uint32_t searchFrom_ = 0;  // no free page below this one
};

}  // namespace jet
