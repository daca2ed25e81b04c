// Index entries and index pages: the key of a row for one index, and the
// B-tree of leaf (0x04) and node (0x03) pages that holds the entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "jet/page_io.h"
#include "jet/sort_order.h"
#include "jet/value.h"

namespace jet {

struct IndexColumn {
  ColumnDef column;
  bool ascending = true;
};

// Builds the full entry key (flag byte and key bytes of every column, in
// index column order) for one row. `values[i]` belongs to `columns[i]`.
// Returns false when a text value cannot be keyed in `order`.
bool encodeIndexKey(std::span<const IndexColumn> columns, std::span<const Value> values,
                    SortOrder order, FormatKind kind, std::vector<uint8_t>& out);
// The same with `values[i]` pointing at the value of `columns[i]`.
bool encodeIndexKey(std::span<const IndexColumn> columns, std::span<const Value* const> values,
                    SortOrder order, FormatKind kind, std::vector<uint8_t>& out);

// Where a row lives: the data page and the row number on it.
struct RowId {
  uint32_t page = 0;
  uint8_t row = 0;
  auto operator<=>(const RowId&) const = default;
};

// One index's B-tree. Entries are ordered by key bytes, then by row id.
class IndexTree {
 public:
  // An empty tree: one empty leaf page owned by the table on `tdefPage`.
  static uint32_t createEmpty(PageIo& io, uint32_t tdefPage);
  // Entries of an ascending run (key bytes, then row id).
  class EntrySource {
   public:
    virtual ~EntrySource() = default;
    // The next entry, whose key stays valid until the next call; false at the end.
    virtual bool next(std::span<const uint8_t>& key, RowId& row) = 0;
  };
  // A tree over every entry `source` gives, in one pass: leaf pages are filled
  // in order and each level of node pages is written as the level below it
  // fills, so memory holds one page per level. Returns the root page.
  static uint32_t build(PageIo& io, uint32_t tdefPage, EntrySource& source);

  IndexTree(PageIo& io, uint32_t rootPage, uint32_t tdefPage);

  // Inserts an entry, splitting pages as needed. The root page number never
  // changes (a full root moves its entries down), so table definitions that
  // point at it stay valid.
  void insert(std::span<const uint8_t> key, RowId row);
  // Removes the entry; false when it is not there. Empty pages are merged away.
  bool remove(std::span<const uint8_t> key, RowId row);
  // True when an entry with exactly this key exists (for unique indexes).
  bool containsKey(std::span<const uint8_t> key);
  // Every entry in order (for checks and for reading).
  std::vector<std::pair<std::vector<uint8_t>, RowId>> entries();
  // Frees every page of the tree (for DROP TABLE).
  void destroy();

  uint32_t rootPage() const { return root_; }

 private:
  PageIo& io_;
  uint32_t root_;
  uint32_t tdef_;
};

}  // namespace jet
