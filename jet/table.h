// A table on disk: its definition, its rows on data pages, its long values
// and its indexes. Rows are added at the end of the table's last data page
// with room, or on a new page; the row count and counters in the definition
// are kept exact with every change.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/format.h"
#include "jet/index.h"
#include "jet/long_value.h"
#include "jet/pager.h"
#include "jet/row.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class GlobalMap;

// Page access for one index's tree: pages it allocates join the index's usage map.
class IndexPageIo : public PageIo {
 public:
  IndexPageIo(Pager& pager, const Format& f, GlobalMap& global, uint32_t mapPointer);
  FormatKind kind() const override { return f_.kind; }
  uint32_t pageSize() const override { return f_.pageSize; }
  std::span<const uint8_t> read(uint32_t page) override;
  std::span<uint8_t> modify(uint32_t page) override;
  uint32_t allocate(uint32_t tdefPage) override;
  void release(uint32_t page) override;

 private:
  Pager& pager_;
  const Format& f_;
  GlobalMap& global_;
  uint32_t map_;
};

class Table {
 public:
  Table(Pager& pager, const Format& f, GlobalMap& global, uint32_t tdefPage, int codePage,
        SortOrder order);
  // The row layout points into the definition: a copy would point into the original.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const TableDef& def() const { return def_; }
  // Whether the column at `index` in the definition refuses NULL: Access keeps
  // that as the column's Required property, not in the definition, so the
  // owner of the properties sets it here.
  void setRequired(size_t index, bool on) { def_.columns[index].def.notNull = on; }
  uint32_t tdefPage() const { return tdef_; }
  // Slots a row's values need: one per column number, at least the definition's count.
  uint16_t rowWidth() const { return width_; }

  // Adds a row; `values` are indexed by column number and already converted to
  // each column's type (NULL where absent). AutoNumber columns get the next number.
  // `values` is widened to the table's column count and gets the new numbers.
  RowId insert(std::vector<Value>& values);
  RowId insert(std::vector<Value>&& values) { return insert(values); }
  // The stored bytes of the row the last insert wrote (until the next insert).
  std::span<const uint8_t> lastRow() const { return row_; }
  // Marks a row deleted, removing its index entries.
  void remove(RowId row);
  // Gives one column of a row a new value; the column must be in no index.
  // The other columns keep their stored bytes (long values included). The row
  // keeps its place when its page has room for the new bytes; otherwise it
  // moves (remove and insert). Returns where the row is now.
  RowId replaceColumn(RowId row, uint16_t column, const Value& value);
  // Calls `fn` for every live row, in page and row order. With `trimCache` the
  // pages read are let go as the scan moves on (for reading a whole large
  // table in one statement): `fn` must then hold no page span across calls.
  // With `columns` (flags by column number), only those columns are decoded; the
  // others read as NULL.
  void scan(const std::function<void(RowId, std::vector<Value>&)>& fn, bool trimCache = false,
            const std::vector<char>* columns = nullptr);
  // Every page the table holds (definition, maps' pages excluded), for dropping it.
  std::vector<uint32_t> pagesToFree();

  // Index key of one real index for a row.
  bool indexKey(size_t realIndex, std::span<const Value> values, std::vector<uint8_t>& key) const;
  // The same for an index described by `ri` (one not yet in the definition).
  bool indexKey(const RealIndexDef& ri, std::span<const Value> values,
                std::vector<uint8_t>& key) const;
  // False when the index leaves the row out: an index that ignores nulls has no entry
  // for a row whose key columns are all null.
  bool hasIndexEntry(size_t realIndex, std::span<const Value> values) const;
  // How many of the index's key columns are NULL in the row (a Yes/No column never is).
  size_t nullKeyColumns(const RealIndexDef& ri, std::span<const Value> values) const;
  std::vector<Value> decode(std::span<const uint8_t> row,
                            const std::vector<char>* columns = nullptr);
  // The same into `values`, using the storage of `cells` and `values` again.
  void decode(std::span<const uint8_t> row, const std::vector<char>* columns,
              std::vector<Cell>& cells, std::vector<Value>& values);

 private:
  void loadDef();
  uint32_t findPageFor(size_t rowSize);
  // The bytes of the row an overflow slot points to.
  std::vector<uint8_t> overflowTarget(uint32_t pointer);
  void toCell(const ColumnInfo& c, const Value& v, Cell& cell);

  Pager& pager_;
  const Format& f_;
  GlobalMap& global_;
  uint32_t tdef_;
  int codePage_;
  SortOrder order_;
  TableDef def_;
  uint32_t currentPage_ = 0;  // last data page with room (0: not known yet)
  LongValueStore longValues_;
  std::string unwritable_;  // why rows cannot be added; empty when they can
  bool clashes_ = false;     // damaged layout: columns share storage, rows cannot be added
  RowLayout layout_;        // of def_'s columns; rebuilt whenever def_ is
  uint16_t width_ = 0;      // rowWidth(), rebuilt with def_
  // Columns that give a row a value of their own (AutoNumber counters and
  // replication IDs), rebuilt with def_: most tables have none.
  std::vector<const ColumnInfo*> generated_;
  // Working storage of insert, kept from row to row.
  std::vector<Cell> cells_;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> scratch_;
};

}  // namespace jet
