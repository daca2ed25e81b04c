// Sorting index entries (key bytes and row id) for building an index in one
// pass: in memory while they fit in the budget, beyond it in sorted runs in a
// scratch file that are merged, with the entries still in memory, as they are
// read back.
//
// With a thread of its own (Threads::Background), the sorter splits its memory
// in two halves: while add fills one, the thread sorts the other and writes it
// as a run. The entries read back are the same either way: their order (key
// bytes, then row) is total, since a row has one entry per sorter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "jet/index.h"

namespace jet {

class KeySorter {
 public:
  enum class Threads { Caller, Background };
  // `budget`: bytes the sorter holds for entries (keys and their rows); beyond
  // it, entries go to sorted runs in a scratch file. A budget too small to
  // halve for large keys sorts on the caller's thread whatever `threads` says.
  explicit KeySorter(size_t budget, Threads threads = Threads::Caller);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Throws the engine's disk-full error when a run cannot be written (with a
  // thread of its own: the next add or finish after the write failed).
  void add(std::span<const uint8_t> key, RowId row);
  // Begins finish's work (sorting the entries still in memory) on the
  // sorter's thread, when it has one; adding is over.
  void prepare();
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
  // Runs written to the scratch file.
  size_t runs() const { return fileRuns_; }
  // Bytes reserved for entries in memory: the budget once the first entry
  // came (more only for one key larger than the whole budget). The pages of
  // the reservation are committed as they are first written.
  size_t held() const { return memory_.size(); }
  uint64_t entries() const { return count_; }
  bool background() const { return background_; }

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
    // Gives back the pages of [from, from + bytes): they read as zeros again.
    void discard(size_t from, size_t bytes);
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

   private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
  };

  // An item per entry. Its word is 8 key bytes, big-endian and zero-padded,
  // from the byte its sort level starts at; `at` holds the key's offset in
  // its load in the low 28 bits and, in the top 4, how many key bytes the
  // word covers (0 to 8) or 9 when the key goes on past it. Comparing (word,
  // class, row) orders two keys that agree before the level, or tells that
  // both go on past it. Words are computed when the load is sorted.
  struct Item {
    uint64_t word;
    uint32_t at;
    uint32_t row;  // page << 8 | row: orders as RowId does (pages have 24 bits)
  };
  // One area of the memory that entries fill: the items grow from its low
  // end, the keys (each its u16 size, then its bytes) from its high end; it is
  // full when they meet.
  struct Load {
    uint8_t* base = nullptr;
    size_t size = 0;
    size_t count = 0;     // items
    size_t keysFrom = 0;  // where the keys begin
    Item* items() const { return reinterpret_cast<Item*>(base); }
    std::span<const uint8_t> keyOf(const Item& item) const;
    void clear() {
      count = 0;
      keysFrom = size;
    }
  };
  // A sorted source of entries for the merge: a run in the scratch file, or
  // the load that was still in memory at finish.
  struct Run {
    bool inMemory = false;
    uint64_t begin = 0, end = 0;  // byte range in the scratch file
    uint64_t at = 0;              // next byte to read
    std::vector<uint8_t> buffer;
    size_t bufferAt = 0;
    size_t item = 0;  // in memory: the next item
    // The current entry; the key lies in the buffer or the memory. `head`
    // and `cls` are the key's first word and its class, as an item's.
    std::span<const uint8_t> key;
    RowId row;
    uint64_t head = 0;
    uint32_t cls = 0;
    // The run's first and last entries, copied when it was written.
    std::vector<uint8_t> firstKey, lastKey;
    RowId firstRow, lastRow;
  };

  static void sortLoad(Load& load);
  static void sortItems(Load& load, size_t from);
  Run writeRun(const Load& load);
  void handOff();
  bool startThread();
  void waitIdle();
  void work();
  bool readEntry(Run& run);
  bool fill(Run& run, size_t need);
  bool runLess(size_t a, size_t b) const;
  void siftDown(size_t at);
  void startMerge();

  size_t budget_;
  bool background_ = false;
  size_t runBuffer_ = 0;  // bytes read from the scratch file at a time, per run
  Memory memory_;
  Load loads_[2];
  int filling_ = 0;  // the load add fills
  std::vector<Run> runs_;
  size_t fileRuns_ = 0;
  std::vector<size_t> heap_;  // indexes of live runs, smallest entry on top
  bool advance_ = false;      // the top run's entry was handed out: move past it first
  // Each run's entries all come before the next run's (keys added in order):
  // the runs are read one after the other, without comparing.
  bool chained_ = false;
  size_t chainAt_ = 0;
  size_t memoryAt_ = 0;       // next item to hand out when no run was written
  std::FILE* scratch_ = nullptr;
  uint64_t scratchSize_ = 0;
  uint64_t count_ = 0;
  bool finished_ = false;

  // The sorter's thread and its jobs: a full load to sort and write as a
  // run, and the last load to sort (see prepare); a job's load is the
  // thread's alone until the job is done. The jobs, `runs_`, `fileRuns_`, the
  // scratch file and the error pass between the threads under the lock.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int spillLoad_ = -1;  // a load to sort and write, or -1
  int sortLoad_ = -1;   // a load to sort, or -1
  bool stop_ = false;
  bool prepared_ = false;  // add's thread asked for the last load's sort
  std::exception_ptr error_;
};

}  // namespace jet
