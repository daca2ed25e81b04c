#include "jet/key_sort.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "jet/error.h"

namespace jet {
namespace {

// Most bytes read from the scratch file at a time, per run.
constexpr size_t kRunBuffer = 64 * 1024;
// Per entry in a run: u16 key size, the key, 3-byte page, 1-byte row.
constexpr size_t kEntryFixed = 2 + 4;
// Item offsets have 28 bits: the memory is at most this large.
constexpr size_t kMostMemory = size_t{1} << 28;
// The memory between the first and the last of these at its ends is asked
// for in huge pages: a sorter that fills tens of mebibytes then takes a few
// page faults, not thousands, while one that holds a small table's keys
// touches ordinary pages at the two ends only.
constexpr size_t kHugePage = size_t{2} << 20;
// The word class of a key that goes on past the word.
constexpr uint32_t kContinues = 9;

bool less(std::span<const uint8_t> ak, RowId ar, std::span<const uint8_t> bk, RowId br) {
  // An empty key may have no storage at all: memcmp must not see its null pointer.
  const size_t common = std::min(ak.size(), bk.size());
  const int c = common == 0 ? 0 : std::memcmp(ak.data(), bk.data(), common);
  if (c != 0) return c < 0;
  if (ak.size() != bk.size()) return ak.size() < bk.size();
  return ar < br;
}

[[noreturn]] void scratchFailed() {
  throw EngineError(ErrorNumber::DiskFull, {}, kSourceDatabase);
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

KeySorter::KeySorter(size_t budget) : budget_(std::min(budget, kMostMemory)) {}

KeySorter::~KeySorter() {
  if (scratch_) std::fclose(scratch_);
}

void KeySorter::wordAt(std::span<const uint8_t> key, size_t from, Item& item) {
  const size_t rest = key.size() > from ? key.size() - from : 0;
  const size_t n = std::min<size_t>(rest, 8);
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word = (word << 8) | key[from + i];
  item.word = n == 8 ? word : (n == 0 ? 0 : word << (8 * (8 - n)));
  const uint32_t cls = rest > 8 ? kContinues : static_cast<uint32_t>(rest);
  item.at = (item.at & kOffsetMask) | (cls << 28);
}

bool KeySorter::lessFull(const Item& a, const Item& b) const {
  return less(keyOf(a), RowId{a.row >> 8, static_cast<uint8_t>(a.row)}, keyOf(b),
              RowId{b.row >> 8, static_cast<uint8_t>(b.row)});
}

void KeySorter::add(std::span<const uint8_t> key, RowId row) {
  if (key.size() > 0xFFFF) throw std::logic_error("index key too long");
  if (row.page > 0xFFFFFF) throw std::logic_error("row on a page past 24 bits");
  const size_t need = sizeof(Item) + 2 + key.size();
  if ((inMemory_ + 1) * sizeof(Item) + 2 + key.size() > keysFrom_) {
    if (inMemory_ > 0) spill();
    if (need > memory_.size()) {
      // The first entry, or one larger than the whole budget: only then is
      // memory reserved (beyond the budget for that one key alone).
      memory_.allocate(std::min(kMostMemory, std::max(budget_, need)));
      if (need > memory_.size()) throw std::logic_error("index key too long");
    }
    keysFrom_ = memory_.size();
  }
  keysFrom_ -= 2 + key.size();
  uint8_t* at = memory_.data() + keysFrom_;
  at[0] = static_cast<uint8_t>(key.size());
  at[1] = static_cast<uint8_t>(key.size() >> 8);
  if (!key.empty()) std::memcpy(at + 2, key.data(), key.size());
  Item& item = items()[inMemory_];
  item.at = static_cast<uint32_t>(keysFrom_);
  item.row = (row.page << 8) | row.row;
  wordAt(key, 0, item);
  if (inMemory_ == 0) {
    firstKey_.assign(key.begin(), key.end());
    shared_ = key.size();
  } else {
    shared_ = std::min(shared_, key.size());
    size_t i = 0;
    while (i < shared_ && key[i] == firstKey_[i]) ++i;
    shared_ = i;
    if (sorted_) {
      const Item& before = items()[inMemory_ - 1];
      if (item.word != before.word ? item.word < before.word : lessFull(item, before))
        sorted_ = false;
    }
  }
  ++inMemory_;
  ++count_;
}

namespace {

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
void KeySorter::sortItems(size_t from) {
  struct Range {
    size_t begin, end, from;
  };
  Item* const all = items();
  if (from != 0)
    for (size_t i = 0; i < inMemory_; ++i) wordAt(keyOf(all[i]), from, all[i]);
  std::vector<Range> work{{0, inMemory_, from}};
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
        constexpr size_t kAhead = 16;
        for (size_t k = i; k < std::min(j, i + kAhead); ++k)
          __builtin_prefetch(memory_.data() + (all[k].at & kOffsetMask));
        for (size_t k = i; k < j; ++k) {
          if (k + kAhead < j) __builtin_prefetch(memory_.data() + (all[k + kAhead].at & kOffsetMask));
          wordAt(keyOf(all[k]), r.from + 8, all[k]);
        }
        work.push_back({i, j, r.from + 8});
      }
      i = j;
    }
  }
}

void KeySorter::sortMemory() {
  // Keys often arrive in order (a key on a counter the rows were added by).
  // Keys that all begin alike (a text key's leading words) are sorted from
  // the first byte where they can differ.
  if (!sorted_) sortItems(shared_);
  sorted_ = true;
}

void KeySorter::spill() {
  if (inMemory_ == 0) return;
  sortMemory();
  if (!scratch_) {
    scratch_ = std::tmpfile();
    if (!scratch_) scratchFailed();
  }
  Run run;
  run.begin = run.at = scratchSize_;
  std::vector<uint8_t> out;
  out.reserve(kRunBuffer + 0x10000);
  auto write = [&] {
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), scratch_) != out.size())
      scratchFailed();
    scratchSize_ += out.size();
    out.clear();
  };
  const Item* const all = items();
  for (size_t i = 0; i < inMemory_; ++i) {
    const auto key = keyOf(all[i]);
    out.insert(out.end(), key.data() - 2, key.data() + key.size());  // with its size
    const uint32_t row = all[i].row;
    out.push_back(static_cast<uint8_t>(row >> 24));
    out.push_back(static_cast<uint8_t>(row >> 16));
    out.push_back(static_cast<uint8_t>(row >> 8));
    out.push_back(static_cast<uint8_t>(row));
    if (out.size() >= kRunBuffer) write();
  }
  write();
  run.end = scratchSize_;
  runs_.push_back(std::move(run));
  inMemory_ = 0;
  keysFrom_ = memory_.size();
  sorted_ = true;
}

void KeySorter::finish() {
  finished_ = true;
  if (runs_.empty()) {
    sortMemory();  // everything fitted: no scratch file at all
    return;
  }
  spill();
  memory_.release();
  keysFrom_ = 0;
  if (std::fflush(scratch_) != 0) scratchFailed();
  // The runs' read buffers share the budget, within sensible bounds.
  runBuffer_ = std::clamp(budget_ / runs_.size(), size_t{4} << 10, kRunBuffer);
  startMerge();
}

void KeySorter::startMerge() {
  heap_.clear();
  auto greater = [this](size_t a, size_t b) {
    return less(runs_[b].key, runs_[b].row, runs_[a].key, runs_[a].row);
  };
  for (size_t i = 0; i < runs_.size(); ++i)
    if (readEntry(runs_[i])) heap_.push_back(i);
  std::make_heap(heap_.begin(), heap_.end(), greater);
}

void KeySorter::rewind() {
  if (!finished_) throw std::logic_error("KeySorter::rewind before finish");
  memoryAt_ = 0;
  if (runs_.empty()) return;
  for (Run& run : runs_) {
    run.at = run.begin;
    run.buffer.clear();
    run.bufferAt = 0;
    run.live = false;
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

bool KeySorter::readEntry(Run& run) {
  run.live = false;
  if (!fill(run, 2)) return false;
  const size_t size = run.buffer[run.bufferAt] | (run.buffer[run.bufferAt + 1] << 8);
  if (!fill(run, kEntryFixed + size)) scratchFailed();
  const uint8_t* p = run.buffer.data() + run.bufferAt + 2;
  run.key.assign(p, p + size);
  p += size;
  run.row.page = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
  run.row.row = p[3];
  run.bufferAt += kEntryFixed + size;
  run.live = true;
  return true;
}

bool KeySorter::next(std::span<const uint8_t>& key, RowId& row) {
  if (!finished_) throw std::logic_error("KeySorter::next before finish");
  if (runs_.empty()) {
    if (memoryAt_ == inMemory_) return false;
    const Item& item = items()[memoryAt_++];
    key = keyOf(item);
    row = RowId{item.row >> 8, static_cast<uint8_t>(item.row)};
    return true;
  }
  if (heap_.empty()) return false;
  auto greater = [this](size_t a, size_t b) {
    return less(runs_[b].key, runs_[b].row, runs_[a].key, runs_[a].row);
  };
  std::pop_heap(heap_.begin(), heap_.end(), greater);
  Run& run = runs_[heap_.back()];
  current_.swap(run.key);
  row = run.row;
  if (readEntry(run))
    std::push_heap(heap_.begin(), heap_.end(), greater);
  else
    heap_.pop_back();
  key = current_;
  return true;
}

bool KeySorter::next(std::vector<uint8_t>& key, RowId& row) {
  std::span<const uint8_t> k;
  if (!next(k, row)) return false;
  key.assign(k.begin(), k.end());
  return true;
}

}  // namespace jet
