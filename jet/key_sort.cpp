#include "jet/key_sort.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jet/error.h"

namespace jet {
namespace {

// Most bytes read from the scratch file at a time, per run.
constexpr size_t kRunBuffer = 64 * 1024;
// Per entry in a run: u16 key size, the key, 3-byte page, 1-byte row.
constexpr size_t kEntryFixed = 2 + 4;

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

KeySorter::KeySorter(size_t budget) : budget_(budget) {}

bool KeySorter::lessItem(const Item& a, const Item& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  // Equal prefixes: the keys agree up to prefixFrom_ + 8 bytes, or one ends there.
  const auto ak = keyOf(a), bk = keyOf(b);
  const size_t common = std::min(ak.size(), bk.size());
  const size_t from = std::min(prefixFrom_ + 8, common);
  const int c = from == common ? 0 : std::memcmp(ak.data() + from, bk.data() + from, common - from);
  if (c != 0) return c < 0;
  if (ak.size() != bk.size()) return ak.size() < bk.size();
  return a.row < b.row;
}

KeySorter::~KeySorter() {
  if (scratch_) std::fclose(scratch_);
}

void KeySorter::add(std::span<const uint8_t> key, RowId row) {
  if (key.size() > 0xFFFF) throw std::logic_error("index key too long");
  if (row.page > 0xFFFFFF) throw std::logic_error("row on a page past 24 bits");
  if (arena_.size() + 2 + key.size() > arena_.capacity() || items_.size() == items_.capacity())
    makeRoom(2 + key.size());
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < key.size() ? key[i] : 0);
  items_.push_back({prefix, static_cast<uint32_t>(arena_.size()), (row.page << 8) | row.row});
  arena_.push_back(static_cast<uint8_t>(key.size()));
  arena_.push_back(static_cast<uint8_t>(key.size() >> 8));
  arena_.insert(arena_.end(), key.begin(), key.end());
  if (sorted_ && items_.size() > 1 && lessItem(items_.back(), items_[items_.size() - 2]))
    sorted_ = false;
  ++count_;
}

// The budget bounds what the two buffers hold reserved, not only what they
// use: they grow by doubling while the doubled size fits, and once it does
// not, what they hold goes to a run and their storage is used again.
void KeySorter::makeRoom(size_t keySize) {
  const auto grown = [](size_t capacity, size_t need, size_t least) {
    return capacity >= need ? capacity : std::max({capacity * 2, need, least});
  };
  const size_t arenaNeed = arena_.size() + keySize;
  const size_t arenaWanted =
      grown(arena_.capacity(), arenaNeed, std::min(size_t{64} << 10, budget_ / 2));
  const size_t itemsWanted = grown(items_.capacity(), items_.size() + 1,
                                   std::min(size_t{4} << 10, budget_ / (2 * sizeof(Item))));
  const bool fits = arenaWanted + itemsWanted * sizeof(Item) <= budget_ &&
                    arenaWanted <= size_t{0xFFFFFFFF};
  if (!fits && !items_.empty()) {
    spill();
    if (arena_.capacity() >= keySize && items_.capacity() > 0) return;
  }
  arena_.reserve(fits ? arenaWanted : std::max(arena_.capacity(), keySize));
  items_.reserve(fits ? itemsWanted : std::max<size_t>(items_.capacity(), 1));
}

void KeySorter::sortMemory() {
  // Keys often arrive in order (a key on a counter the rows were added by).
  if (!sorted_) {
    // Keys that all begin alike (a text key's leading words) would tie on their
    // first 8 bytes: the prefixes are taken again after what they all share,
    // in one pass in arena order.
    size_t shared = items_.empty() ? 0 : keyOf(items_.front()).size();
    const auto first = items_.empty() ? std::span<const uint8_t>{} : keyOf(items_.front());
    for (const Item& item : items_) {
      const auto k = keyOf(item);
      shared = std::min(shared, k.size());
      size_t i = 0;
      while (i < shared && k[i] == first[i]) ++i;
      shared = i;
      if (shared == 0) break;
    }
    if (shared > 0) {
      prefixFrom_ = shared;
      for (Item& item : items_) {
        const auto k = keyOf(item);
        uint64_t prefix = 0;
        for (size_t i = shared; i < shared + 8; ++i) prefix = (prefix << 8) | (i < k.size() ? k[i] : 0);
        item.prefix = prefix;
      }
    }
    std::sort(items_.begin(), items_.end(),
              [this](const Item& a, const Item& b) { return lessItem(a, b); });
  }
  sorted_ = true;
}

void KeySorter::spill() {
  if (items_.empty()) return;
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
  for (const Item& item : items_) {
    const auto key = keyOf(item);
    out.insert(out.end(), key.data() - 2, key.data() + key.size());  // with its size
    out.push_back(static_cast<uint8_t>(item.row >> 24));
    out.push_back(static_cast<uint8_t>(item.row >> 16));
    out.push_back(static_cast<uint8_t>(item.row >> 8));
    out.push_back(static_cast<uint8_t>(item.row));
    if (out.size() >= kRunBuffer) write();
  }
  write();
  run.end = scratchSize_;
  runs_.push_back(std::move(run));
  items_.clear();
  arena_.clear();
  prefixFrom_ = 0;
}

void KeySorter::finish() {
  finished_ = true;
  if (runs_.empty()) {
    sortMemory();  // everything fitted: no scratch file at all
    return;
  }
  spill();
  std::vector<uint8_t>().swap(arena_);
  std::vector<Item>().swap(items_);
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

bool KeySorter::next(std::vector<uint8_t>& key, RowId& row) {
  if (!finished_) throw std::logic_error("KeySorter::next before finish");
  if (runs_.empty()) {
    if (memoryAt_ == items_.size()) return false;
    const Item& item = items_[memoryAt_++];
    const auto k = keyOf(item);
    key.assign(k.begin(), k.end());
    row = RowId{item.row >> 8, static_cast<uint8_t>(item.row)};
    return true;
  }
  if (heap_.empty()) return false;
  auto greater = [this](size_t a, size_t b) {
    return less(runs_[b].key, runs_[b].row, runs_[a].key, runs_[a].row);
  };
  std::pop_heap(heap_.begin(), heap_.end(), greater);
  Run& run = runs_[heap_.back()];
  key = run.key;
  row = run.row;
  if (readEntry(run))
    std::push_heap(heap_.begin(), heap_.end(), greater);
  else
    heap_.pop_back();
  return true;
}

}  // namespace jet
