// What the index layer needs from the storage layer: page access through the
// pager (so every change is journaled) and page allocation for one table.
#pragma once

#include <cstdint>
#include <span>

#include "jet/value.h"

namespace jet {

class PageIo {
 public:
  virtual ~PageIo() = default;
  virtual FormatKind kind() const = 0;
  virtual uint32_t pageSize() const = 0;
  // Current content of a page (valid until the next call on this object).
  virtual std::span<const uint8_t> read(uint32_t page) = 0;
  // Writable content of a page; the pager journals the page before the first change.
  virtual std::span<uint8_t> modify(uint32_t page) = 0;
  // A new zero-filled page owned by the table whose definition is on `tdefPage`.
  virtual uint32_t allocate(uint32_t tdefPage) = 0;
  // Returns a page to the free pool.
  virtual void release(uint32_t page) = 0;
};

}  // namespace jet
