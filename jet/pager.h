// The page cache and the rollback journal. Every page the engine reads or
// writes goes through here; the pager alone touches the database file.
//
// A batch is a run of statements between two commits: one transaction of the
// database handle, or the statements a handle outside a transaction groups.
// Pages are of three kinds within a batch:
// - committed: pages below the batch's start count that the last committed
//   state may use (every page of the file that was not free at the start);
// - fresh: pages appended during the batch, and pages that were free at its
//   start and were taken for new content ("claimed"). No committed structure
//   refers to them;
// - released: committed pages the batch frees (a dropped table's pages). The
//   committed state still uses them, so they are not handed out again before
//   the commit; they count as committed.
//
// Invariants (the write order):
// - Before the first change of a batch the journal "<file>-journal" is created
//   holding the file's page count at the batch's start, so that a batch cut
//   short anywhere is undone by cutting the file back to that length.
// - Fresh pages may be written to the file at any time (a spill keeps memory
//   flat): a reader that ignores the journal sees them as unused pages.
// - A committed page changed by the batch stays in memory, dirty, and is not
//   written before the commit. The file therefore holds the last committed
//   state until the commit starts, for us and for every other reader.
//   The one exception: when more than maxPinnedPages such pages are dirty
//   (a large insert into a big existing index), they are journaled and
//   written early; only then can a reader that ignores the journal see a
//   state between two commits.
// - A commit writes the remaining fresh pages, appends the original bytes of
//   every changed committed page to the journal (read back from the file,
//   which still holds them), syncs the journal and its directory, writes the
//   changed committed pages (the table definitions, usage maps and catalog
//   pages that make the fresh pages reachable), syncs the file, and deletes
//   the journal. Deleting the journal is the commit point.
// - A write, sync or journal append that fails rolls the batch back in the
//   running process: the journaled originals of the pages already written
//   go back (a torn last record belongs to a page not yet written), the file is cut to the
//   batch's start length and the journal is deleted. The error is then thrown
//   and batchRolledBack() says so. A rollback that fails itself leaves the
//   journal for the next open, and the pager refuses further use.
// - Opening a file with a journal beside it copies the journaled pages back
//   and cuts the file to the recorded length: the file is then exactly as it
//   was after the last committed batch. A record that fails its checksum (a
//   write cut short) is skipped; the records after it are still used.
// - A statement is atomic within its batch: the pages it changed are kept as
//   they were before it, and a failed statement puts them back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jet/file.h"

namespace jet {

class Pager {
 public:
  // Changed committed pages a batch keeps in memory before it journals and
  // writes them early (see the invariants).
  static constexpr size_t kMaxPinnedPages = 2048;

  // Takes the locked file. `maxPages` is the format's size limit in pages.
  Pager(std::unique_ptr<File> file, uint32_t pageSize, uint32_t maxPages,
        size_t maxPinnedPages = kMaxPinnedPages);
  // An open batch is rolled back (errors are swallowed; the journal then stays).
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Rolls back an interrupted batch of the (locked) file, if its journal exists.
  // Returns true when the file was restored.
  static bool recover(File& file);
  static std::string journalPath(const std::string& databasePath);

  uint32_t pageSize() const { return pageSize_; }
  uint32_t pageCount() const { return pageCount_; }
  uint32_t maxPages() const { return maxPages_; }
  const std::string& path() const { return file_->path(); }

  // Page content; valid until the next call that can evict (commit, statement end).
  std::span<const uint8_t> read(uint32_t page);
  std::span<uint8_t> modify(uint32_t page);
  // Writes `bytes` at `offset` of `page`. Within a statement it keeps only the
  // bytes it replaces for a rollback, not the whole page: for counters that
  // every statement changes, and for a row added to a data page.
  void write(uint32_t page, size_t offset, std::span<const uint8_t> bytes);
  // Several such writes to one page, in order, at the cost of one.
  struct Piece {
    size_t offset;
    std::span<const uint8_t> bytes;
  };
  void write(uint32_t page, std::span<const Piece> pieces);
  // Appends a zero-filled page; throws the database-full error at the size limit.
  uint32_t append();

  // The free-page allocator tells the pager what it hands out and frees, so
  // that the committed state's pages keep their bytes until the commit.
  // `page` was free when it was found and is now taken for new content.
  void claim(uint32_t page);
  // `page` is now free; a committed page stays unusable until the commit.
  void released(uint32_t page);
  // Whether a page the global map shows free may be handed out now.
  bool reusable(uint32_t page) const { return !released_.contains(page); }

  // Writes fresh pages and drops clean ones when the cache holds many, as a
  // statement's end does: for a statement that reads or writes a whole table
  // (an index build). Every span read() or modify() returned before is invalid
  // afterwards.
  void trimCache();

  // Writes `page` to the file now and drops it from the cache, when it is a
  // fresh page of the open batch (which may reach the file at any time); any
  // other page is left as it is. For a page its caller has filled and of which
  // no span is held: the pages of a huge long value need not stay in memory
  // until the statement ends.
  void writeOut(uint32_t page);

  void beginStatement();
  void endStatement();       // the statement succeeded
  void rollbackStatement();  // the statement failed: its changes are undone
  // Makes every change of the batch durable and ends it.
  void commit();
  // Undoes every change of the batch and ends it.
  void rollback();
  bool hasPendingChanges() const { return batchOpen_; }
  // True after a failed write, sync or journal append rolled the whole batch
  // back (until the next statement begins).
  bool batchRolledBack() const { return rolledBack_; }
  // How many statements ran since the last commit.
  uint32_t statementsInBatch() const { return statementsInBatch_; }

 private:
  struct Entry {
    std::vector<uint8_t> data;
    bool dirty = false;
  };
  Entry& load(uint32_t page);
  void requireUsable() const;
  void openBatch();
  // A committed page of the open batch whose changes must wait for the commit.
  bool pinned(uint32_t page) const {
    return page < batchStartPages_ && !fresh_.contains(page) && !journalOffsets_.contains(page);
  }
  // Appends the file's bytes of `pages` (committed pages not yet written) to the journal.
  void journalFromFile(const std::vector<uint32_t>& pages);
  void syncJournal();
  // Writes `pages` (sorted, dirty, in the cache) in runs of consecutive pages
  // and marks them clean.
  void writePages(const std::vector<uint32_t>& pages);
  // Writes the dirty pages that may reach the file before the commit; with
  // `journalPinned`, journals the pinned ones and writes them too.
  void spill(bool journalPinned);
  // Puts the file back as it was at the batch's start and ends the batch.
  void abortBatch();
  void endBatch();
  void dropCache();

  std::unique_ptr<File> file_;
  uint32_t pageSize_;
  uint32_t maxPages_;
  size_t maxPinnedPages_;
  uint32_t pageCount_;
  std::unordered_map<uint32_t, Entry> cache_;
  // Pages found last, by page number modulo the size; entries of an unordered_map
  // keep their address until erased, and every erase forgets them all.
  struct Recent {
    uint32_t page = 0;
    Entry* entry = nullptr;
  };
  std::array<Recent, 8> recent_{};
  void forgetRecent() { recent_.fill(Recent{}); }
  // Every dirty page of the cache, once each, in the order they became dirty.
  std::vector<uint32_t> dirtyPages_;
  // How many of them are pinned.
  size_t pinnedDirty_ = 0;
  void markDirty(uint32_t page, Entry& e) {
    if (!e.dirty) {
      e.dirty = true;
      dirtyPages_.push_back(page);
      if (pinned(page)) ++pinnedDirty_;
    }
  }

  bool batchOpen_ = false;
  bool rolledBack_ = false;
  // A rollback failed: the journal beside the file is the only truth left.
  bool broken_ = false;
  uint32_t batchStartPages_ = 0;
  uint32_t journalNonce_ = 0;
  int journalFd_ = -1;
  uint64_t journalSize_ = 0;  // bytes of the header and whole records written
  bool journalSynced_ = true;
  // Committed pages whose batch-start bytes the journal holds, with their
  // record's offset there: they may be written before the commit.
  std::unordered_map<uint32_t, uint64_t> journalOffsets_;
  // Journaled pages whose file bytes a write may have changed: only these go
  // back on a rollback (a failed journal append at the commit leaves
  // journaled pages that were never written, and their records may be torn).
  std::unordered_set<uint32_t> overwritten_;
  std::unordered_set<uint32_t> fresh_;     // claimed pages below batchStartPages_
  std::unordered_set<uint32_t> released_;  // committed pages freed in this batch
  uint32_t statementsInBatch_ = 0;

  bool inStatement_ = false;
  uint32_t statementStartPages_ = 0;
  // Pages as they were before the current statement: page number and its slot
  // in originalBuffers_, whose buffers are reused from statement to statement.
  std::vector<std::pair<uint32_t, size_t>> statementOriginals_;
  std::vector<std::vector<uint8_t>> originalBuffers_;
  bool savedBeforeStatement(uint32_t page) const;
  // Small writes of the current statement to pages it has not saved whole: the
  // bytes they replaced, undone in reverse order after the whole pages are back.
  struct SmallUndo {
    uint32_t page;
    uint32_t offset;
    uint32_t size;
    size_t before;  // where the replaced bytes start in undoBytes_
  };
  std::vector<SmallUndo> smallUndo_;
  std::vector<uint8_t> undoBytes_;
  // A write larger than this saves its whole page instead: past a quarter of
  // the page, keeping the bytes apart saves little and the page is likely
  // changed again.
  size_t maxSmallWrite() const { return pageSize_ / 4; }
  std::vector<uint8_t> takeBuffer();  // a page-sized buffer, contents undefined
  void giveBuffer(std::vector<uint8_t>&& buffer);
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace jet
