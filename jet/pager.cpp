#include "jet/pager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>

#include "jet/error.h"

namespace jet {
namespace {

constexpr char kJournalMagic[8] = {'J', 'E', 'T', 'R', 'B', 'J', '0', '1'};
constexpr size_t kJournalHeaderSize = 24;  // magic, page size, page count, nonce, checksum
// Dirty pages kept in memory before a batch writes them early (bytes = pages × page size).
// Pinned pages (committed pages the batch changed) are not counted: they wait for the commit.
// Kept to half a megabyte of Jet 4 pages: the write then copies pages that a
// run of inserts filled lately and the processor's cache still holds. Four
// megabytes at a time made the kernel's copy into the file cache read them all
// back from memory: about ten times its processor time in a long run of inserts.
constexpr size_t kSpillDirtyPages = 128;

// Clean pages kept after a statement; beyond this the cache is emptied of clean pages.
// Kept small (1 MB of Jet 4 pages): the buffers of the pages a run of inserts
// has filled then come back while the processor still caches them, and a page
// needed again is read back from the system's file cache cheaply.
constexpr size_t kCachePages = 256;
// Page buffers of evicted pages kept for new ones, so that a long run of inserts
// does not hand memory back and forth with the allocator (and the kernel).
// Kept up to what a batch normally holds at once, and then some: giving a buffer
// back to the allocator can shrink the heap, and the next page grows it again.
constexpr size_t kSparePages = 2 * (kSpillDirtyPages + kCachePages);
constexpr size_t kJournalRecordExtra = 8;  // page number before the bytes, checksum after

uint32_t checksum(uint32_t seed, const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

[[noreturn]] void journalFailure(const std::string& path, int err) {
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    throw EngineError(ErrorNumber::DiskFull, path, kSourceDatabase);
  throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceDatabase);
}

// Writes all of `data` at `offset`; a failure throws with nothing known about
// how much of it arrived.
void writeAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset,
                const std::string& path) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      journalFailure(path, errno);
    }
    data += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
}

bool readAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string Pager::journalPath(const std::string& databasePath) {
  return databasePath + "-journal";
}

bool Pager::recover(File& file) {
  const std::string jpath = journalPath(file.path());
  int fd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t header[kJournalHeaderSize];
  bool restored = false;
  if (readAll(fd, header, sizeof header) && std::memcmp(header, kJournalMagic, 8) == 0 &&
      checksum(0, header, 20) == get32(header + 20)) {
    const uint32_t pageSize = get32(header + 8);
    const uint32_t pages = get32(header + 12);
    const uint32_t nonce = get32(header + 16);
    if (pageSize >= 512 && pageSize <= 65536) {
      std::vector<uint8_t> record(8 + pageSize);
      // A record that fails its checksum was cut short by a failed write or a
      // crash; its page was not written (the journal is synced before any page
      // it protects), and the records after it are still good.
      while (readAll(fd, record.data(), record.size())) {
        const uint32_t page = get32(record.data());
        const uint32_t sum = get32(record.data() + 4 + pageSize);
        if (sum != checksum(nonce ^ page, record.data() + 4, pageSize)) continue;
        if (page < pages)
          file.writeAt(uint64_t(page) * pageSize, std::span(record.data() + 4, pageSize));
      }
      file.truncate(uint64_t(pages) * pageSize);
      file.sync();
      restored = true;
    }
  }
  // An invalid header means the batch never wrote to the database.
  ::close(fd);
  ::unlink(jpath.c_str());
  syncParentDirectory(jpath);
  return restored;
}

// kMaxPinnedPages: a table's conversion changes a handful of committed pages
// (catalog, usage maps, the definition, a last data page); only in-place
// changes to a large existing index come near it.
Pager::Pager(std::unique_ptr<File> file, uint32_t pageSize, uint32_t maxPages,
             size_t maxPinnedPages)
    : file_(std::move(file)),
      pageSize_(pageSize),
      maxPages_(maxPages),
      maxPinnedPages_(maxPinnedPages) {
  pageCount_ = static_cast<uint32_t>(file_->size() / pageSize_);
}

Pager::~Pager() {
  if (batchOpen_) abortBatch();  // never throws; a failure keeps the journal
  if (journalFd_ >= 0) ::close(journalFd_);
}

void Pager::requireUsable() const {
  if (broken_) throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
}

Pager::Entry& Pager::load(uint32_t page) {
  // A statement touches the same few pages again and again (the data page, the
  // table definition, a usage map): they are found without hashing.
  Recent& slot = recent_[page % recent_.size()];
  if (slot.entry && slot.page == page) return *slot.entry;
  auto it = cache_.find(page);
  if (it != cache_.end()) {
    slot = Recent{page, &it->second};
    return it->second;
  }
  requireUsable();
  if (page >= pageCount_)
    throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
  Entry e;
  e.data = takeBuffer();
  file_->readAt(uint64_t(page) * pageSize_, e.data);
  Entry& loaded = cache_.emplace(page, std::move(e)).first->second;
  slot = Recent{page, &loaded};
  return loaded;
}

std::span<const uint8_t> Pager::read(uint32_t page) {
  return load(page).data;
}

void Pager::openBatch() {
  if (batchOpen_) return;
  requireUsable();
  const std::string jpath = journalPath(file_->path());
  journalFd_ = ::open(jpath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (journalFd_ < 0) {
    // Nothing changed yet, but the change that needed the batch cannot happen.
    rolledBack_ = true;
    journalFailure(file_->path(), errno);
  }
  batchOpen_ = true;
  batchStartPages_ = pageCount_;
  journalSize_ = 0;
  std::random_device rd;
  journalNonce_ = rd();
  uint8_t header[kJournalHeaderSize];
  std::memcpy(header, kJournalMagic, 8);
  put32(header + 8, pageSize_);
  put32(header + 12, pageCount_);
  put32(header + 16, journalNonce_);
  put32(header + 20, checksum(0, header, 20));
  try {
    writeAllAt(journalFd_, header, sizeof header, 0, file_->path());
  } catch (...) {
    abortBatch();
    throw;
  }
  // Not synced yet: until a committed page is written, a lost journal loses
  // nothing but the chance to cut unused pages off the file's end.
  journalSize_ = sizeof header;
  journalSynced_ = false;
}

void Pager::journalFromFile(const std::vector<uint32_t>& pages) {
  std::vector<uint8_t> record(kJournalRecordExtra + pageSize_);
  for (uint32_t page : pages) {
    if (journalOffsets_.contains(page)) continue;
    const std::span<uint8_t> bytes(record.data() + 4, pageSize_);
    file_->readAt(uint64_t(page) * pageSize_, bytes);
    put32(record.data(), page);
    put32(record.data() + 4 + pageSize_, checksum(journalNonce_ ^ page, bytes.data(), pageSize_));
    try {
      writeAllAt(journalFd_, record.data(), record.size(), journalSize_, file_->path());
    } catch (...) {
      // Cut the torn record off, so that the journal never holds one this
      // process knows of; recovery would skip it anyway.
      if (::ftruncate(journalFd_, static_cast<off_t>(journalSize_)) != 0) {
        // The checksum still marks the torn record.
      }
      throw;
    }
    // The page's record exists; the page itself still waits for the sync.
    const bool wasPinned = cache_.contains(page) && cache_.at(page).dirty && pinned(page);
    journalOffsets_.emplace(page, journalSize_);
    if (wasPinned) --pinnedDirty_;
    journalSize_ += record.size();
    journalSynced_ = false;
  }
}

void Pager::syncJournal() {
  if (journalSynced_ || journalFd_ < 0) return;
  if (::fdatasync(journalFd_) != 0) journalFailure(file_->path(), errno);
  // The journal's directory entry must be durable before the database changes.
  syncParentDirectory(journalPath(file_->path()));
  journalSynced_ = true;
}

std::span<uint8_t> Pager::modify(uint32_t page) {
  openBatch();
  Entry& e = load(page);
  if (inStatement_ && page < statementStartPages_ && !savedBeforeStatement(page)) {
    const size_t slot = statementOriginals_.size();
    if (originalBuffers_.size() <= slot) originalBuffers_.emplace_back();
    originalBuffers_[slot].assign(e.data.begin(), e.data.end());
    statementOriginals_.emplace_back(page, slot);
  }
  markDirty(page, e);
  return e.data;
}

void Pager::write(uint32_t page, size_t offset, std::span<const uint8_t> bytes) {
  const Piece piece{offset, bytes};
  write(page, std::span(&piece, 1));
}

void Pager::write(uint32_t page, std::span<const Piece> pieces) {
  size_t largest = 0;
  for (const Piece& piece : pieces) largest = std::max(largest, piece.bytes.size());
  if (!inStatement_ || page >= statementStartPages_ || largest > maxSmallWrite() ||
      savedBeforeStatement(page)) {
    auto data = modify(page);
    for (const Piece& piece : pieces) {
      if (piece.offset + piece.bytes.size() > data.size())
        throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
      std::copy(piece.bytes.begin(), piece.bytes.end(),
                data.begin() + static_cast<std::ptrdiff_t>(piece.offset));
    }
    return;
  }
  openBatch();
  Entry& e = load(page);
  for (const Piece& piece : pieces)
    if (piece.offset + piece.bytes.size() > e.data.size())
      throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
  uint8_t* const data = e.data.data();
  for (const Piece& piece : pieces) {
    const size_t size = piece.bytes.size();
    if (size == 0) continue;
    const size_t before = undoBytes_.size();
    smallUndo_.push_back(
        SmallUndo{page, static_cast<uint32_t>(piece.offset), static_cast<uint32_t>(size), before});
    undoBytes_.insert(undoBytes_.end(), data + piece.offset, data + piece.offset + size);
    std::memcpy(data + piece.offset, piece.bytes.data(), size);
  }
  markDirty(page, e);
}

uint32_t Pager::append() {
  if (pageCount_ + 1 > maxPages_) throw EngineError(ErrorNumber::DatabaseFull, {}, kSourceDatabase);
  openBatch();
  const uint32_t page = pageCount_++;
  Entry e;
  e.data = takeBuffer();
  std::fill(e.data.begin(), e.data.end(), 0);
  e.dirty = true;
  dirtyPages_.push_back(page);
  cache_[page] = std::move(e);
  return page;
}

void Pager::claim(uint32_t page) {
  openBatch();
  if (page >= batchStartPages_ || released_.contains(page) || fresh_.contains(page)) return;
  // A free page is nobody's: whatever the batch did to it so far (nothing, as
  // a rule) need not wait for the commit.
  const auto it = cache_.find(page);
  const bool wasPinned = it != cache_.end() && it->second.dirty && pinned(page);
  fresh_.insert(page);
  if (wasPinned) --pinnedDirty_;
}

void Pager::released(uint32_t page) {
  if (batchOpen_ && page < batchStartPages_ && !fresh_.contains(page)) released_.insert(page);
}

void Pager::writePages(const std::vector<uint32_t>& pages) {
  // Runs of consecutive pages (a growing file is mostly one run) go out in one call each.
  std::vector<std::span<const uint8_t>> run;
  std::vector<Entry*> entries;
  for (size_t i = 0; i < pages.size();) {
    size_t end = i;
    run.clear();
    entries.clear();
    while (end < pages.size() && pages[end] == pages[i] + (end - i)) {
      Entry& e = cache_.at(pages[end]);
      run.emplace_back(e.data);
      entries.push_back(&e);
      ++end;
    }
    // Marked before the write: a write that fails may have changed part of its run.
    for (size_t k = i; k < end; ++k)
      if (journalOffsets_.contains(pages[k])) overwritten_.insert(pages[k]);
    file_->writeAt(uint64_t(pages[i]) * pageSize_, run);
    for (Entry* e : entries) e->dirty = false;
    i = end;
  }
  // The file starts the disk's writeback of every few megabytes written
  // (File::writeAt), so a long batch's commit does not wait for all of it.
}

void Pager::spill(bool journalPinned) {
  try {
    std::vector<uint32_t>& pages = dirtyPages_;
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::erase_if(pages, [&](uint32_t page) {
      const auto it = cache_.find(page);
      return it == cache_.end() || !it->second.dirty;
    });
    std::vector<uint32_t> held;
    std::vector<uint32_t> out;
    for (uint32_t page : pages) (pinned(page) ? held : out).push_back(page);
    if (journalPinned && !held.empty()) {
      journalFromFile(held);
      held.clear();
      out = pages;
    }
    // A page journaled earlier in the batch may have been written already and
    // changed again: its record must be durable before it is written again.
    bool needsSync = false;
    for (uint32_t page : out) needsSync = needsSync || journalOffsets_.contains(page);
    if (needsSync) syncJournal();
    writePages(out);
    pages = std::move(held);
  } catch (...) {
    abortBatch();
    throw;
  }
}

std::vector<uint8_t> Pager::takeBuffer() {
  if (spare_.empty()) return std::vector<uint8_t>(pageSize_);
  std::vector<uint8_t> buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void Pager::giveBuffer(std::vector<uint8_t>&& buffer) {
  if (spare_.size() < kSparePages && buffer.size() == pageSize_)
    spare_.push_back(std::move(buffer));
}

bool Pager::savedBeforeStatement(uint32_t page) const {
  // A statement changes few existing pages; a linear look is the fastest here.
  for (const auto& saved : statementOriginals_)
    if (saved.first == page) return true;
  return false;
}

void Pager::beginStatement() {
  requireUsable();
  rolledBack_ = false;
  inStatement_ = true;
  statementStartPages_ = pageCount_;
  statementOriginals_.clear();
  smallUndo_.clear();
  undoBytes_.clear();
}

void Pager::endStatement() {
  inStatement_ = false;
  statementOriginals_.clear();
  smallUndo_.clear();
  undoBytes_.clear();
  if (batchOpen_) ++statementsInBatch_;
  if (pinnedDirty_ > maxPinnedPages_)
    spill(true);
  else if (dirtyPages_.size() - pinnedDirty_ > kSpillDirtyPages)
    spill(false);
  trimCache();
}

void Pager::trimCache() {
  // A long statement writes its fresh pages early as a statement's end would: a
  // rollback of the statement drops them from the cache and the count, and the
  // commit cuts the file back to the count.
  if (inStatement_ && dirtyPages_.size() - pinnedDirty_ > kSpillDirtyPages) spill(false);
  // Only clean pages can go; counting them first keeps this cheap while a batch is large.
  if (cache_.size() - dirtyPages_.size() > kCachePages) {
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (!it->second.dirty) {
        giveBuffer(std::move(it->second.data));
        it = cache_.erase(it);
        forgetRecent();
      } else {
        ++it;
      }
    }
  }
}

void Pager::writeOut(uint32_t page) {
  const auto it = cache_.find(page);
  if (!batchOpen_ || it == cache_.end() || (page < batchStartPages_ && !fresh_.contains(page)))
    return;
  if (it->second.dirty) {
    try {
      writePages({page});
    } catch (...) {
      abortBatch();
      throw;
    }
    // The page became dirty lately: it is found from the end.
    const auto d = std::find(dirtyPages_.rbegin(), dirtyPages_.rend(), page);
    if (d != dirtyPages_.rend()) dirtyPages_.erase(std::next(d).base());
  }
  giveBuffer(std::move(it->second.data));
  cache_.erase(it);
  forgetRecent();
}

void Pager::rollbackStatement() {
  // A failure that rolled the whole batch back left nothing to undo here.
  if (!inStatement_) return;
  for (auto& [page, slot] : statementOriginals_) {
    Entry& e = cache_[page];
    e.data = originalBuffers_[slot];
    markDirty(page, e);
  }
  statementOriginals_.clear();
  // Small writes came before any whole-page save of their page (else they would not be
  // kept apart), so they are undone after the whole pages are back, newest first.
  // A page written out since (writeOut) is read back and must be written again.
  for (auto it = smallUndo_.rbegin(); it != smallUndo_.rend(); ++it) {
    Entry& e = load(it->page);
    std::copy_n(undoBytes_.begin() + static_cast<std::ptrdiff_t>(it->before), it->size,
                e.data.begin() + static_cast<std::ptrdiff_t>(it->offset));
    markDirty(it->page, e);
  }
  smallUndo_.clear();
  undoBytes_.clear();
  // Pages appended by the statement are never pinned. A long statement may have
  // written some of them (trimCache): they lie past the count now, and the
  // commit cuts the file back to it.
  std::erase_if(dirtyPages_, [&](uint32_t page) { return page >= statementStartPages_; });
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (it->first >= statementStartPages_) {
      it = cache_.erase(it);
      forgetRecent();
    } else {
      ++it;
    }
  }
  pageCount_ = statementStartPages_;
  inStatement_ = false;
}

void Pager::commit() {
  if (!batchOpen_) return;
  try {
    // Fresh pages first: they must be in the file before anything refers to them.
    spill(false);
    std::vector<uint32_t> held = dirtyPages_;  // sorted by the spill: the pinned pages
    journalFromFile(held);
    syncJournal();
    writePages(held);
    dirtyPages_.clear();
    pinnedDirty_ = 0;
    const uint64_t length = uint64_t(pageCount_) * pageSize_;
    if (file_->size() != length) file_->truncate(length);
    file_->sync();
  } catch (...) {
    if (batchOpen_) abortBatch();
    throw;
  }
  ::close(journalFd_);
  journalFd_ = -1;
  const std::string jpath = journalPath(file_->path());
  if (::unlink(jpath.c_str()) != 0) {
    const int err = errno;
    // The batch is in the file, but a journal left beside it would undo it at
    // the next open: the pager must not go on as if committed.
    broken_ = true;
    journalFailure(file_->path(), err);
  }
  syncParentDirectory(jpath);
  endBatch();
  if (cache_.size() > kCachePages) dropCache();
}

void Pager::rollback() {
  if (batchOpen_) abortBatch();
  if (broken_) throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
}

void Pager::abortBatch() {
  rolledBack_ = true;
  try {
    // Committed pages written early go back from their journal records.
    std::vector<uint8_t> record(kJournalRecordExtra + pageSize_);
    for (const auto& [page, offset] : journalOffsets_) {
      if (!overwritten_.contains(page)) continue;
      if (::pread(journalFd_, record.data(), record.size(), static_cast<off_t>(offset)) !=
              static_cast<ssize_t>(record.size()) ||
          get32(record.data()) != page)
        throw EngineError(ErrorNumber::CannotOpenDatabase, file_->path(), kSourceDatabase);
      file_->writeAt(uint64_t(page) * pageSize_, std::span(record.data() + 4, pageSize_));
    }
    const uint64_t length = uint64_t(batchStartPages_) * pageSize_;
    if (file_->size() > length) file_->truncate(length);
    if (!overwritten_.empty()) file_->sync();
    ::close(journalFd_);
    journalFd_ = -1;
    const std::string jpath = journalPath(file_->path());
    ::unlink(jpath.c_str());
    syncParentDirectory(jpath);
  } catch (...) {
    // The journal stays: the next open finishes the rollback.
    broken_ = true;
    if (journalFd_ >= 0) ::close(journalFd_);
    journalFd_ = -1;
  }
  pageCount_ = batchStartPages_;
  endBatch();
  dropCache();
  inStatement_ = false;
  statementOriginals_.clear();
  smallUndo_.clear();
  undoBytes_.clear();
}

void Pager::endBatch() {
  batchOpen_ = false;
  journalOffsets_.clear();
  overwritten_.clear();
  fresh_.clear();
  released_.clear();
  statementsInBatch_ = 0;
  journalSynced_ = true;
  journalSize_ = 0;
}

void Pager::dropCache() {
  for (auto& [page, e] : cache_) giveBuffer(std::move(e.data));
  cache_.clear();
  dirtyPages_.clear();
  pinnedDirty_ = 0;
  forgetRecent();
}

}  // namespace jet
