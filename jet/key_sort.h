// Sorting index entries (key bytes and row id) for building an index in one
// pass: in memory while they fit in the budget, beyond it in sorted runs in a
// scratch file that are merged as they are read back.
#pragma once

#include <cstdint>
#include <cstdio>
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
  // `key` stays valid until the next call.
  bool next(std::span<const uint8_t>& key, RowId& row);
  // The same, with the key copied out.
  bool next(std::vector<uint8_t>& key, RowId& row);
  // After finish: reading starts again at the first entry (a build that
  // stopped part way, on a duplicate key, leaves the entries for another).
  void rewind();

  bool finished() const { return finished_; }
  size_t runs() const { return runs_.size(); }
  // Bytes reserved for entries in memory: the budget once the first entry
  // came (more only for one key larger than the whole budget). The pages of
  // the reservation are committed as they are first written.
  size_t held() const { return memory_.size(); }
  uint64_t entries() const { return count_; }

 private:
  // Anonymous memory whose pages the system commits on first write.
  class Memory {
   public:
    Memory() = default;
    ~Memory() { release(); }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    void allocate(size_t bytes);
    void release();
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

   private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
  };

  // The items grow from the low end of the memory, the keys (each its u16
  // size, then its bytes) from the high end; they meet when it is full.
  // An item's word is 8 key bytes, big-endian and zero-padded, from the byte
  // its sort level starts at; `at` holds the key's offset in its low 28 bits
  // and, in its top 4, how many key bytes the word covers (0 to 8) or 9 when
  // the key goes on past it. Comparing (word, class, row) orders two keys
  // that agree before the level, or tells that both go on past it.
  struct Item {
    uint64_t word;
    uint32_t at;
    uint32_t row;  // page << 8 | row: orders as RowId does (pages have 24 bits)
  };
  static constexpr uint32_t kOffsetMask = (uint32_t{1} << 28) - 1;
  Item* items() const { return reinterpret_cast<Item*>(memory_.data()); }
  std::span<const uint8_t> keyOf(const Item& item) const {
    const uint8_t* at = memory_.data() + (item.at & kOffsetMask);
    return {at + 2, static_cast<size_t>(at[0] | (at[1] << 8))};
  }
  static void wordAt(std::span<const uint8_t> key, size_t from, Item& item);
  bool lessFull(const Item& a, const Item& b) const;
  void sortItems(size_t from);
  void sortMemory();
  struct Run {
    uint64_t begin = 0, end = 0;  // byte range in the scratch file
    uint64_t at = 0;              // next byte to read
    std::vector<uint8_t> buffer;
    size_t bufferAt = 0;
    std::vector<uint8_t> key;  // the run's current entry
    RowId row;
    bool live = false;
  };
  void spill();
  bool readEntry(Run& run);
  bool fill(Run& run, size_t need);
  void startMerge();

  size_t budget_;
  size_t runBuffer_ = 0;  // bytes read from the scratch file at a time, per run
  Memory memory_;
  size_t inMemory_ = 0;  // items at the low end
  size_t keysFrom_ = 0;         // where the keys at the high end begin
  bool sorted_ = true;          // the items in memory came in order: nothing to sort
  // Bytes every key in memory shares with the first one: the sort starts after them.
  std::vector<uint8_t> firstKey_;
  size_t shared_ = 0;
  size_t memoryAt_ = 0;  // next in-memory item to hand out
  std::vector<Run> runs_;
  std::vector<size_t> heap_;  // indexes of live runs, smallest entry on top
  std::vector<uint8_t> current_;  // the entry next() handed out from the runs
  std::FILE* scratch_ = nullptr;
  uint64_t scratchSize_ = 0;
  uint64_t count_ = 0;
  bool finished_ = false;
};

}  // namespace jet
