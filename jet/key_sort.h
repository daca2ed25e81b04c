// Sorting index entries (key bytes and row id) for building an index in one
// pass: in memory while they fit in the budget, beyond it in sorted runs in a
// scratch file that are merged as they are read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "jet/index.h"

namespace jet {

class KeySorter {
 public:
  // `budget`: bytes the sorter holds for entries (keys and their rows); beyond
  // it, entries go to sorted runs in a scratch file.
  explicit KeySorter(size_t budget);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  void add(std::span<const uint8_t> key, RowId row);
  // Ends the adding; the entries can then be read in order, once.
  void finish();
  // The next entry in ascending order (key bytes, then row); false at the end.
  bool next(std::vector<uint8_t>& key, RowId& row);
  // After finish: reading starts again at the first entry (a build that
  // stopped part way, on a duplicate key, leaves the entries for another).
  void rewind();

  bool finished() const { return finished_; }
  size_t runs() const { return runs_.size(); }
  // Bytes reserved for entries in memory: at most the budget while adding
  // (beyond it only for one key larger than the whole budget).
  size_t held() const { return arena_.capacity() + items_.capacity() * sizeof(Item); }
  uint64_t entries() const { return count_; }

 private:
  // The arena holds each key as its u16 size and its bytes. Most comparisons
  // end at the prefix: 8 key bytes from prefixFrom_ on, big-endian,
  // zero-padded (all keys agree before prefixFrom_).
  struct Item {
    uint64_t prefix;
    uint32_t offset;  // into arena_, at the key's size
    uint32_t row;     // page << 8 | row: orders as RowId does (pages have 24 bits)
  };
  bool lessItem(const Item& a, const Item& b) const;
  std::span<const uint8_t> keyOf(const Item& item) const {
    const uint8_t* at = arena_.data() + item.offset;
    return {at + 2, static_cast<size_t>(at[0] | (at[1] << 8))};
  }
  struct Run {
    uint64_t begin = 0, end = 0;  // byte range in the scratch file
    uint64_t at = 0;              // next byte to read
    std::vector<uint8_t> buffer;
    size_t bufferAt = 0;
    std::vector<uint8_t> key;  // the run's current entry
    RowId row;
    bool live = false;
  };
  void sortMemory();
  void spill();
  void makeRoom(size_t keySize);
  bool readEntry(Run& run);
  bool fill(Run& run, size_t need);
  void startMerge();

  size_t budget_;
  size_t runBuffer_ = 0;  // bytes read from the scratch file at a time, per run
  std::vector<uint8_t> arena_;
  std::vector<Item> items_;
  bool sorted_ = true;   // the items in memory came in order: nothing to sort
  size_t prefixFrom_ = 0;  // the key byte the items' prefixes start at
  size_t memoryAt_ = 0;  // next in-memory item to hand out
  std::vector<Run> runs_;
  std::vector<size_t> heap_;  // indexes of live runs, smallest entry on top
  std::FILE* scratch_ = nullptr;
  uint64_t scratchSize_ = 0;
  uint64_t count_ = 0;
  bool finished_ = false;
};

}  // namespace jet
