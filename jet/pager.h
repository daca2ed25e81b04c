// The page cache and the rollback journal. Every page the engine reads or
// writes goes through here; the pager alone touches the database file.
//
// Invariants:
// - A batch is a run of statements between two commits. Before the first
//   change of a batch the journal "<file>-journal" is created holding the
//   file's page count at the start of the batch; before a page that existed
//   at that start is changed for the first time, its original bytes are
//   appended to the journal. The journal is synced before any page of the
//   batch reaches the database file.
// - A batch commits by writing the changed pages, syncing the file and
//   deleting the journal. Deleting the journal is the commit point.
// - Opening a file with a journal beside it copies the journaled pages back
//   and cuts the file to the recorded length: the file is then exactly as it
//   was after the last committed batch.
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
  // Takes the locked file. `maxPages` is the format's size limit in pages.
  Pager(std::unique_ptr<File> file, uint32_t pageSize, uint32_t maxPages);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Rolls back an interrupted batch of the (locked) file, if its journal exists.
  // Returns true when the file was restored.
  static bool recover(File& file);
  static std::string journalPath(const std::string& databasePath);

  uint32_t pageSize() const { return pageSize_; }
  uint32_t pageCount() const { return pageCount_; }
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

  void beginStatement();
  void endStatement();       // the statement succeeded
  void rollbackStatement();  // the statement failed: its changes are undone
  // Makes every change so far durable and ends the batch.
  void commit();
  bool hasPendingChanges() const { return batchOpen_; }
  // How many statements ran since the last commit.
  uint32_t statementsInBatch() const { return statementsInBatch_; }

 private:
  struct Entry {
    std::vector<uint8_t> data;
    bool dirty = false;
  };
  Entry& load(uint32_t page);
  void openBatch();
  void journalPage(uint32_t page, const std::vector<uint8_t>& original);
  // Journals the page's batch-start bytes unless done already in this batch.
  void journalOnce(uint32_t page, const Entry& e);
  void syncJournal();
  void spill();  // writes dirty pages mid-batch (after syncing the journal)

  std::unique_ptr<File> file_;
  uint32_t pageSize_;
  uint32_t maxPages_;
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
  void markDirty(uint32_t page, Entry& e) {
    if (!e.dirty) {
      e.dirty = true;
      dirtyPages_.push_back(page);
    }
  }

  bool batchOpen_ = false;
  uint32_t batchStartPages_ = 0;
  uint32_t journalNonce_ = 0;
  int journalFd_ = -1;
  bool journalSynced_ = true;
  std::unordered_set<uint32_t> journaled_;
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
