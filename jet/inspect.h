// Read-only access to a database for tools and checks: its format and locale,
// its tables (system tables on request) with their definitions and rows.
// Takes a shared lock, so it never reads a file a writer has open.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jet/catalog.h"
#include "jet/header.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class DatabaseReader {
 public:
  explicit DatabaseReader(const std::string& path);
  ~DatabaseReader();

  const Format& format() const { return *f_; }
  const HeaderInfo& header() const { return header_; }
  std::vector<TableEntry> tables(bool withSystem = false);
  const TableDef& definition(uint32_t tdefPage);
  void rows(uint32_t tdefPage, const std::function<void(std::vector<Value>&)>& fn);
  // Every row of the user table named exactly `table`, in storage order; none when
  // there is no such table.
  std::vector<std::vector<Value>> rowsOf(const std::string& table);
  // Checks every index of a table against its rows: one entry per live row,
  // in key order, each entry's key that of the row it points to. Returns the
  // problems found (empty when the indexes are sound).
  std::vector<std::string> checkIndexes(uint32_t tdefPage);
  // The entries of the real index behind the table's logical index `name`, in
  // tree order; empty when there is no such index.
  std::vector<std::pair<std::vector<uint8_t>, RowId>> indexEntries(uint32_t tdefPage,
                                                                   const std::string& name);
  // The key and row of every live row that real index `realIndex` holds an
  // entry for, in scan order, with the keys computed from the rows: what a
  // walk over the index's pages must find.
  std::vector<std::pair<std::vector<uint8_t>, RowId>> rowKeys(uint32_t tdefPage, size_t realIndex);
  // The stored property blob of a user table, or of the database when `table`
  // is empty (see properties.h); empty when there is none.
  std::vector<uint8_t> propertyBlob(const std::string& table);
  // Every row of MSysRelationships (none when the file has no such table).
  std::vector<Relationship> relationships();

 private:
  std::unique_ptr<Pager> pager_;
  const Format* f_ = nullptr;
  HeaderInfo header_;
  std::unique_ptr<GlobalMap> global_;
  std::unique_ptr<Catalog> catalog_;
};

}  // namespace jet
