#include "jet/key_sort.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "jet/error.h"

namespace jet {
namespace {

// Most bytes read from the scratch file at a time, per run.
constexpr size_t kRunBuffer = 64 * 1024;
// The least read per run when the memory left to the merge is short.
constexpr size_t kLeastRunBuffer = 4 * 1024;
// Per entry in a run: u16 key size, the key, 3-byte page, 1-byte row.
constexpr size_t kEntryFixed = 2 + 4;
constexpr size_t kMostKey = 0xFFFF;
// Item offsets have 28 bits: the memory is at most this large.
constexpr size_t kMostMemory = size_t{1} << 28;
// The least budget that is halved for a thread of the sorter's own: each half
// then holds thousands of entries, and the largest key many times over.
constexpr size_t kLeastHalvedBudget = size_t{1} << 20;
// The memory between the first and the last of these at its ends is asked
// for in huge pages: a sorter that fills tens of mebibytes then takes a few
// page faults, not thousands, while one that holds a small table's keys
// touches ordinary pages at the two ends only.
constexpr size_t kHugePage = size_t{2} << 20;
// The word class of a key that goes on past the word.
constexpr uint32_t kContinues = 9;
constexpr uint32_t kOffsetMask = (uint32_t{1} << 28) - 1;
// Items whose keys are asked for ahead of their turn when sorted items are
// read in order: their keys lie anywhere in the memory.
constexpr size_t kAhead = 16;

int compareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // An empty key may have no storage at all: memcmp must not see its null pointer.
  const size_t common = std::min(a.size(), b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool less(std::span<const uint8_t> ak, RowId ar, std::span<const uint8_t> bk, RowId br) {
  const int c = compareKeys(ak, bk);
  return c != 0 ? c < 0 : ar < br;
}

[[noreturn]] void scratchFailed() {
  throw EngineError(ErrorNumber::DiskFull, {}, kSourceDatabase);
}

RowId rowOf(uint32_t packed) {
  return RowId{packed >> 8, static_cast<uint8_t>(packed)};
}

}  // namespace

void KeySorter::Memory::allocate(size_t bytes) {
  release();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only advice: without it the pages are the system's small ones.
  if (bytes > 3 * kHugePage)
    madvise(static_cast<uint8_t*>(p) + kHugePage, bytes - 2 * kHugePage, MADV_HUGEPAGE);
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
}

void KeySorter::Memory::release() {
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void KeySorter::Memory::discard(size_t from, size_t bytes) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t begin = (from + page - 1) / page * page;
  const size_t end = (from + bytes) / page * page;
  // Only advice: pages not given back stay counted, nothing else changes.
  if (data_ && end > begin) madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

std::span<const uint8_t> KeySorter::Load::keyOf(const Item& item) const {
  const uint8_t* at = base + (item.at & kOffsetMask);
  return {at + 2, static_cast<size_t>(at[0] | (at[1] << 8))};
}

KeySorter::KeySorter(size_t budget, Threads threads)
    : budget_(std::min(budget, kMostMemory)),
      background_(threads == Threads::Background && budget_ >= kLeastHalvedBudget) {}

KeySorter::~KeySorter() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  if (scratch_) std::fclose(scratch_);
}

void KeySorter::add(std::span<const uint8_t> key, RowId row) {
  if (finished_) throw std::logic_error("KeySorter::add after finish");
  if (key.size() > kMostKey) throw std::logic_error("index key too long");
  if (row.page > 0xFFFFFF) throw std::logic_error("row on a page past 24 bits");
  if (prepared_) {
    // Adding after prepare: the load being sorted is the one added to.
    waitIdle();
    prepared_ = false;
  }
  Load* load = &loads_[filling_];
  const size_t entry = 2 + key.size();
  if ((load->count + 1) * sizeof(Item) + entry > load->keysFrom) {
    if (load->count > 0) {
      handOff();
      load = &loads_[filling_];
    }
    if (sizeof(Item) + entry > load->size) {
      // The first entry, or one larger than the whole budget: only then is
      // memory reserved (beyond the budget for that one key alone, which a
      // halved budget always holds).
      const size_t need = sizeof(Item) + entry;
      memory_.allocate(std::min(kMostMemory, std::max(budget_, need)));
      if (need > memory_.size()) throw std::logic_error("index key too long");
      if (background_) {
        const size_t half = memory_.size() / 2 / alignof(Item) * alignof(Item);
        loads_[0].base = memory_.data();
        loads_[0].size = half;
        loads_[1].base = memory_.data() + half;
        loads_[1].size = memory_.size() - half;
        loads_[1].clear();
      } else {
        loads_[0].base = memory_.data();
        loads_[0].size = memory_.size();
      }
      filling_ = 0;
      loads_[0].clear();
      load = &loads_[0];
    }
  }
  load->keysFrom -= entry;
  uint8_t* at = load->base + load->keysFrom;
  at[0] = static_cast<uint8_t>(key.size());
  at[1] = static_cast<uint8_t>(key.size() >> 8);
  if (!key.empty()) std::memcpy(at + 2, key.data(), key.size());
  Item& item = load->items()[load->count++];
  item.at = static_cast<uint32_t>(load->keysFrom);
  item.row = (row.page << 8) | row.row;
  ++count_;
}

// The filling load is full: it is sorted and written as a run, on the
// sorter's thread while add fills the other load, or here.
void KeySorter::handOff() {
  Load& full = loads_[filling_];
  if (background_) waitIdle();
  if (!background_ || !startThread()) {
    sortLoad(full);
    runs_.push_back(writeRun(full));
    ++fileRuns_;
    full.clear();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    spillLoad_ = filling_;
  }
  changed_.notify_all();
  filling_ ^= 1;
  loads_[filling_].clear();
}

// A system that gives no more threads (a process or thread limit) leaves the
// thread's work to the caller: the same runs, written on the caller's thread.
bool KeySorter::startThread() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] { work(); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void KeySorter::waitIdle() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return spillLoad_ < 0 && sortLoad_ < 0; });
  if (error_) std::rethrow_exception(error_);
}

void KeySorter::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return spillLoad_ >= 0 || sortLoad_ >= 0 || stop_; });
    if (stop_) return;
    // A full load goes first: add may be waiting for it.
    const bool spill = spillLoad_ >= 0;
    Load& load = loads_[spill ? spillLoad_ : sortLoad_];
    lock.unlock();
    std::exception_ptr error;
    Run run;
    try {
      sortLoad(load);
      if (spill) run = writeRun(load);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (spill && !error) {
      runs_.push_back(std::move(run));
      ++fileRuns_;
    }
    if (error && !error_) error_ = error;
    (spill ? spillLoad_ : sortLoad_) = -1;
    changed_.notify_all();
  }
}

void KeySorter::prepare() {
  if (!background_ || finished_ || prepared_ || loads_[filling_].count < 2) return;
  if (!startThread()) return;  // finish sorts the load on the caller's thread
  {
    std::lock_guard lock(mutex_);
    sortLoad_ = filling_;
  }
  changed_.notify_all();
  prepared_ = true;
}

namespace {

// The item's word and class for the key bytes from `from` on.
template <typename T>
void wordAt(std::span<const uint8_t> key, size_t from, T& item) {
  const size_t rest = key.size() > from ? key.size() - from : 0;
  uint64_t word = 0;
  if (rest >= 8) {
    std::memcpy(&word, key.data() + from, 8);
    word = __builtin_bswap64(word);
  } else {
    for (size_t i = 0; i < rest; ++i) word = (word << 8) | key[from + i];
    if (rest != 0) word <<= 8 * (8 - rest);
  }
  item.word = word;
  const uint32_t cls = rest > 8 ? kContinues : static_cast<uint32_t>(rest);
  item.at = (item.at & kOffsetMask) | (cls << 28);
}

// Orders items by word, then by class (how much of the word the key has),
// then by row.
template <typename T>
bool byWord(const T& a, const T& b) {
  if (a.word != b.word) return a.word < b.word;
  if ((a.at >> 28) != (b.at >> 28)) return (a.at >> 28) < (b.at >> 28);
  return a.row < b.row;
}

// Sorts items by word, class and row: an in-place radix sort on the word's
// bytes from the highest (the `byte`-th from the lowest) down, which moves
// each item a few times instead of comparing it twenty; short runs and items
// whose words are equal are left to a comparison sort.
template <typename T>
void radixSort(T* items, size_t n, int byte) {
  constexpr size_t kSmall = 64;
  while (true) {
    if (n < kSmall || byte < 0) {
      std::sort(items, items + n, [](const T& a, const T& b) { return byWord(a, b); });
      return;
    }
    const int shift = 8 * byte;
    const auto digit = [shift](const T& item) { return (item.word >> shift) & 0xFF; };
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[digit(items[i])];
    if (count[digit(items[0])] == n) {  // one bucket: on to the next byte
      --byte;
      continue;
    }
    size_t next[256], end[256];
    size_t at = 0;
    for (size_t b = 0; b < 256; ++b) {
      next[b] = at;
      at += count[b];
      end[b] = at;
    }
    for (size_t b = 0; b < 256; ++b) {
      while (next[b] < end[b]) {
        T item = items[next[b]];
        size_t d = digit(item);
        while (d != b) {
          std::swap(item, items[next[d]++]);
          d = digit(item);
        }
        items[next[b]++] = item;
      }
    }
    size_t from = 0;
    for (size_t b = 0; b < 256; ++b) {
      if (count[b] > 1) radixSort(items + from, count[b], byte - 1);
      from += count[b];
    }
    return;
  }
}

}  // namespace

// Sorts the items by their words from byte `from` on; the items that tie on
// a word and go on past it are sorted again by their next word, and so on:
// each comparison is one of two numbers, and the keys are read once per word.
void KeySorter::sortItems(Load& load, size_t from) {
  struct Range {
    size_t begin, end, from;
  };
  Item* const all = load.items();
  for (size_t i = 0; i < load.count; ++i) wordAt(load.keyOf(all[i]), from, all[i]);
  std::vector<Range> work{{0, load.count, from}};
  while (!work.empty()) {
    const Range r = work.back();
    work.pop_back();
    radixSort(all + r.begin, r.end - r.begin, 7);
    for (size_t i = r.begin; i < r.end;) {
      size_t j = i + 1;
      while (j < r.end && all[j].word == all[i].word && (all[j].at >> 28) == (all[i].at >> 28))
        ++j;
      if (j - i > 1 && (all[i].at >> 28) == kContinues) {
        // The group's keys lie anywhere in the memory: they are asked for
        // ahead of their turn, so that the reads overlap.
        for (size_t k = i; k < std::min(j, i + kAhead); ++k)
          __builtin_prefetch(load.base + (all[k].at & kOffsetMask));
        for (size_t k = i; k < j; ++k) {
          if (k + kAhead < j) __builtin_prefetch(load.base + (all[k + kAhead].at & kOffsetMask));
          wordAt(load.keyOf(all[k]), r.from + 8, all[k]);
        }
        work.push_back({i, j, r.from + 8});
      }
      i = j;
    }
  }
}

// Keys often arrive in order (a key on a counter the rows were added by):
// then there is nothing to sort. Keys that all begin alike (a text key's
// leading words) are sorted from the first byte where they can differ.
void KeySorter::sortLoad(Load& load) {
  const size_t n = load.count;
  if (n < 2) return;
  const Item* const all = load.items();
  const auto first = load.keyOf(all[0]);
  size_t shared = first.size();
  bool sorted = true;
  auto before = first;
  for (size_t i = 1; i < n; ++i) {
    const auto key = load.keyOf(all[i]);
    const size_t limit = std::min(shared, key.size());
    shared = static_cast<size_t>(
        std::mismatch(key.begin(), key.begin() + static_cast<ptrdiff_t>(limit), first.begin()).first -
        key.begin());
    if (sorted) {
      const int c = compareKeys(before, key);
      if (c > 0 || (c == 0 && all[i - 1].row > all[i].row)) sorted = false;
      before = key;
    }
  }
  if (!sorted) sortItems(load, shared);
}

KeySorter::Run KeySorter::writeRun(const Load& load) {
  if (!scratch_) {
    scratch_ = std::tmpfile();
    if (!scratch_) scratchFailed();
  }
  Run run;
  run.begin = run.at = scratchSize_;
  std::vector<uint8_t> out(kRunBuffer + kEntryFixed + kMostKey);
  size_t used = 0;
  auto write = [&] {
    if (used != 0 && std::fwrite(out.data(), 1, used, scratch_) != used) scratchFailed();
    scratchSize_ += used;
    used = 0;
  };
  const Item* const all = load.items();
  for (size_t i = 0; i < load.count; ++i) {
    // Sorted items point anywhere in the keys: they are asked for ahead.
    if (i + kAhead < load.count) __builtin_prefetch(load.base + (all[i + kAhead].at & kOffsetMask));
    const auto key = load.keyOf(all[i]);
    std::memcpy(out.data() + used, key.data() - 2, 2 + key.size());  // with its size
    used += 2 + key.size();
    const uint32_t row = all[i].row;
    out[used] = static_cast<uint8_t>(row >> 24);
    out[used + 1] = static_cast<uint8_t>(row >> 16);
    out[used + 2] = static_cast<uint8_t>(row >> 8);
    out[used + 3] = static_cast<uint8_t>(row);
    used += 4;
    if (used >= kRunBuffer) write();
  }
  write();
  run.end = scratchSize_;
  if (load.count > 0) {
    const auto first = load.keyOf(all[0]), last = load.keyOf(all[load.count - 1]);
    run.firstKey.assign(first.begin(), first.end());
    run.lastKey.assign(last.begin(), last.end());
    run.firstRow = rowOf(all[0].row);
    run.lastRow = rowOf(all[load.count - 1].row);
  }
  return run;
}

void KeySorter::finish() {
  if (finished_) throw std::logic_error("KeySorter::finish twice");
  const bool sortedThere = prepared_;
  waitIdle();
  finished_ = true;
  Load& last = loads_[filling_];
  if (!sortedThere) sortLoad(last);
  memoryAt_ = 0;
  if (fileRuns_ == 0) return;  // everything fitted: no scratch file at all
  if (background_) {
    Load& free = loads_[filling_ ^ 1];
    memory_.discard(static_cast<size_t>(free.base - memory_.data()), free.size);
    free.clear();
  }
  if (std::fflush(scratch_) != 0) scratchFailed();
  if (last.count > 0) {
    Run run;
    run.inMemory = true;
    const auto first = last.keyOf(last.items()[0]), end = last.keyOf(last.items()[last.count - 1]);
    run.firstKey.assign(first.begin(), first.end());
    run.lastKey.assign(end.begin(), end.end());
    run.firstRow = rowOf(last.items()[0].row);
    run.lastRow = rowOf(last.items()[last.count - 1].row);
    runs_.push_back(std::move(run));
  }
  chained_ = true;
  for (size_t i = 1; i < runs_.size(); ++i)
    chained_ = chained_ && less(runs_[i - 1].lastKey, runs_[i - 1].lastRow, runs_[i].firstKey,
                                runs_[i].firstRow);
  // The runs' read buffers share what the entries left in memory leave of
  // the budget, within sensible bounds.
  const size_t held = last.count * sizeof(Item) + (last.size - last.keysFrom);
  const size_t left = budget_ > held ? budget_ - held : 0;
  runBuffer_ = std::clamp(left / fileRuns_, kLeastRunBuffer, kRunBuffer);
  startMerge();
}

// Two runs' current entries compared by their first words, and only when
// those tie and both keys go on, by the rest of their keys.
bool KeySorter::runLess(size_t a, size_t b) const {
  const Run& x = runs_[a];
  const Run& y = runs_[b];
  if (x.head != y.head) return x.head < y.head;
  if (x.cls != y.cls) return x.cls < y.cls;
  if (x.cls == kContinues) {
    const int c = compareKeys(x.key.subspan(8), y.key.subspan(8));
    if (c != 0) return c < 0;
  }
  return x.row < y.row;
}

void KeySorter::siftDown(size_t at) {
  const size_t n = heap_.size();
  const size_t moving = heap_[at];
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && runLess(heap_[child + 1], heap_[child])) ++child;
    if (!runLess(heap_[child], moving)) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

void KeySorter::startMerge() {
  heap_.clear();
  advance_ = false;
  chainAt_ = 0;
  if (chained_) return;
  for (size_t i = 0; i < runs_.size(); ++i)
    if (readEntry(runs_[i])) heap_.push_back(i);
  for (size_t i = heap_.size() / 2; i-- > 0;) siftDown(i);
}

void KeySorter::rewind() {
  if (!finished_) throw std::logic_error("KeySorter::rewind before finish");
  memoryAt_ = 0;
  if (fileRuns_ == 0) return;
  for (Run& run : runs_) {
    run.at = run.begin;
    run.buffer.clear();
    run.bufferAt = 0;
    run.item = 0;
  }
  startMerge();
}

bool KeySorter::fill(Run& run, size_t need) {
  if (run.buffer.size() - run.bufferAt >= need) return true;
  run.buffer.erase(run.buffer.begin(), run.buffer.begin() + static_cast<ptrdiff_t>(run.bufferAt));
  run.bufferAt = 0;
  const size_t want = std::max(need, runBuffer_) - run.buffer.size();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(want, run.end - run.at));
  if (take > 0) {
    const size_t had = run.buffer.size();
    run.buffer.resize(had + take);
    if (fseeko(scratch_, static_cast<off_t>(run.at), SEEK_SET) != 0 ||
        std::fread(run.buffer.data() + had, 1, take, scratch_) != take)
      scratchFailed();
    run.at += take;
  }
  return run.buffer.size() >= need;
}

// The run's next entry becomes its current one. The key of the entry before
// is no longer needed: the buffer it lies in may move.
bool KeySorter::readEntry(Run& run) {
  if (run.inMemory) {
    const Load& last = loads_[filling_];
    if (run.item == last.count) return false;
    // Sorted items point anywhere in the keys: they are asked for ahead.
    if (run.item + kAhead < last.count)
      __builtin_prefetch(last.base + (last.items()[run.item + kAhead].at & kOffsetMask));
    const Item& item = last.items()[run.item++];
    run.key = last.keyOf(item);
    run.row = rowOf(item.row);
  } else {
    if (!fill(run, 2)) return false;
    const size_t size = run.buffer[run.bufferAt] | (run.buffer[run.bufferAt + 1] << 8);
    if (!fill(run, kEntryFixed + size)) scratchFailed();
    const uint8_t* p = run.buffer.data() + run.bufferAt + 2;
    run.key = {p, size};
    p += size;
    run.row.page = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
    run.row.row = p[3];
    run.bufferAt += kEntryFixed + size;
  }
  if (!chained_) {
    Item head{};
    wordAt(run.key, 0, head);
    run.head = head.word;
    run.cls = head.at >> 28;
  }
  return true;
}
bool KeySorter::next(std::span<const uint8_t>& key, RowId& row) {
  if (!finished_) throw std::logic_error("KeySorter::next before finish");
  if (fileRuns_ == 0) {
    const Load& last = loads_[filling_];
    if (memoryAt_ == last.count) return false;
    if (memoryAt_ + kAhead < last.count)
      __builtin_prefetch(last.base + (last.items()[memoryAt_ + kAhead].at & kOffsetMask));
    const Item& item = last.items()[memoryAt_++];
    key = last.keyOf(item);
    row = rowOf(item.row);
    return true;
  }
  if (chained_) {
    for (; chainAt_ < runs_.size(); ++chainAt_) {
      Run& run = runs_[chainAt_];
      if (readEntry(run)) {
        key = run.key;
        row = run.row;
        return true;
      }
    }
    return false;
  }
  if (advance_) {
    advance_ = false;
    if (!readEntry(runs_[heap_[0]])) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) siftDown(0);
  }
  if (heap_.empty()) return false;
  const Run& top = runs_[heap_[0]];
  key = top.key;
  row = top.row;
  advance_ = true;
  return true;
}

bool KeySorter::next(std::vector<uint8_t>& key, RowId& row) {
  std::span<const uint8_t> k;
  if (!next(k, row)) return false;
  key.assign(k.begin(), k.end());
  return true;
}

}  // namespace jet
