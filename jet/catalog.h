// The system catalog: MSysObjects (every object, with its two indexes),
// MSysACEs (access rights), MSysQueries and MSysRelationships. Creates the
// catalog of a new database as the engine lays it out, and finds, adds and
// drops user tables in an existing one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format.h"
#include "jet/index.h"
#include "jet/key_sort.h"
#include "jet/pager.h"
#include "jet/sort_order.h"
#include "jet/table.h"
#include "jet/usage_map.h"
#include "jet/value.h"

namespace jet {

inline constexpr uint32_t kRootContainerId = 0x0F000000;
inline constexpr uint32_t kTablesContainerId = 0x0F000001;
inline constexpr uint32_t kDatabasesContainerId = 0x0F000002;
inline constexpr uint32_t kRelationshipsContainerId = 0x0F000003;
// MSysRelationships.grbit: the relationship is listed, its integrity not enforced.
inline constexpr int32_t kRelationNotEnforced = 0x2;
inline constexpr uint32_t kMSysDbId = 0x10000000;
inline constexpr uint32_t kSystemObjectFlags = 0x80000002;
inline constexpr int16_t kObjectTypeTable = 1;

struct CatalogLocale {
  int codePage = 1252;
  uint16_t collation = 1033;
  uint8_t collationVersion = 0;
  SortOrder order = SortOrder::GeneralLegacy;
};

// One row of MSysRelationships (single-column relationships; a relationship over
// several columns has one row per column).
struct Relationship {
  std::string name;
  bool enforced = false;  // referential integrity is on
  int32_t position = 0;   // the column's place in a relationship over several columns
  std::string table;      // the referencing (foreign-key) side
  std::string column;
  std::string referencedTable;  // the side whose key must exist
  std::string referencedColumn;
};

// An index as CREATE INDEX or a key constraint asks for it.
struct IndexRequest {
  std::string name;
  struct Column {
    std::string name;
    bool descending = false;
  };
  std::vector<Column> columns;
  bool unique = false;
  bool primary = false;      // the table's primary key: unique, no NULL
  bool required = false;     // no NULL in any key column
  bool ignoreNulls = false;  // rows whose key columns are all NULL get no entry
};

// The entries of an index still to be created, gathered while the rows of its
// table went in, so that creating it reads no row back. They stand for the
// table only while `rows` is its row count and nothing but inserts changed it
// (the database handle drops them on any other change). What a build from the
// rows would refuse is kept as the first row, in scan order, that shows it.
// Where a gathered key takes a column's value from. A value read back from
// the stored row always serves; the value as inserted serves when storing
// keeps it exactly: numbers, dates and Yes/No in a fixed column at least as
// wide as their type, text in Jet 4 and ACE (its UTF-16 units, compressed or
// not), and in Jet 3 text that is plain ASCII where the code page keeps ASCII
// as it is.
enum class KeyValueSource : uint8_t { Stored, Inserted, InsertedWhenAscii };

struct CollectedKeys {
  uint32_t table = 0;                   // the table's definition page
  RealIndexDef index;                   // its key columns and their order (nothing else)
  std::vector<char> keyColumns;         // flags by column number: the columns to decode
  std::vector<IndexColumn> encoding;    // the key columns' definitions, in key order
  std::vector<char> boolean;            // per key column: Yes/No, which is never NULL
  std::vector<KeyValueSource> source;   // per key column
  std::unique_ptr<KeySorter> sorter;    // every row's entry, all-NULL keys included
  uint32_t rows = 0;
  std::optional<RowId> firstNull;       // a row with a NULL in some key column
  std::optional<RowId> firstUnkeyable;  // a row whose text has no key in the sort order
  bool used = false;                    // an index was built from them
};

struct TableEntry {
  std::string name;
  uint32_t id = 0;  // TDEF page
  RowId row;        // its MSysObjects row
};

class Catalog {
 public:
  Catalog(Pager& pager, const Format& f, GlobalMap& global, CatalogLocale locale);

  // Lays out the system tables and their rows in a database that holds only
  // its header and global map (pages 0 and 1). `created` is an OLE date.
  static void createSystemTables(Pager& pager, const Format& f, GlobalMap& global,
                                 const CatalogLocale& locale, double created);

  // User tables (type 1 under Tables, not system objects), in catalog order.
  std::vector<TableEntry> userTables();
  // Every local table under Tables, system tables included.
  std::vector<TableEntry> allTables();
  std::optional<TableEntry> findUserTable(std::string_view name);
  // Any object of that name in the Tables container (system tables included).
  bool nameTaken(std::string_view name);

  // Creates a user table; returns its TDEF page. Throws the engine's errors
  // for bad names, duplicate columns, too many columns, an existing table.
  uint32_t createTable(std::string_view name, std::vector<ColumnDef> columns, double now);
  void dropTable(std::string_view name);

  // Adds an index to a user table and fills it from the table's rows. Throws
  // before anything is written when a name or column is wrong, when the rows
  // hold a duplicate key for a unique index (3022) or a NULL where the index
  // takes none (3058), or a text its sort order cannot key.
  // With `collected`, a new real index whose columns and table match one of
  // them that still covers every row is built from its entries (with the same
  // result and errors), and that one is marked used.
  void createIndex(std::string_view table, const IndexRequest& request,
                   std::vector<CollectedKeys>* collected = nullptr);
  // The table's definition page and the key columns CREATE INDEX would give
  // the request, with its errors; nothing is written.
  std::pair<uint32_t, std::vector<IndexColumnRef>> indexColumns(std::string_view table,
                                                                const IndexRequest& request);
  size_t sortMemory() const { return sortMemory_; }
  // Removes an index (3015 when the table has none of that name); refused for
  // an index a relationship uses.
  void dropIndex(std::string_view table, std::string_view index);
  // Adds an enforced relationship: the referencing table's columns must name a
  // row of the referenced table's unique key (its primary key when `referenced
  // columns` is empty). Writes its MSysRelationships rows and catalog object,
  // and the logical indexes of both sides (the referencing side's index is
  // built from its rows, which must all find their row: 3201 otherwise).
  // A relationship that is not enforced is its rows and catalog object alone,
  // as Access keeps one: no indexes, no check of the rows, and the referenced
  // columns need no unique key.
  struct ForeignKeyRequest {
    std::string name;
    std::vector<std::string> columns;
    std::string referencedTable;
    std::vector<std::string> referencedColumns;
    bool enforced = true;
  };
  void createForeignKey(std::string_view table, const ForeignKeyRequest& request, double now);
  // ALTER TABLE DROP CONSTRAINT: a relationship the table refers through, or an
  // index (3371 when there is neither).
  void dropConstraint(std::string_view table, std::string_view name);
  // Bytes of index entries sorted in memory before they go to a scratch file.
  void setSortMemory(size_t bytes) { sortMemory_ = bytes; }

  Table& table(uint32_t tdefPage);

  // The stored property blob (MSysObjects.LvProp) of a user table, or of the
  // database (its MSysDb row) when `table` is empty; empty when it has none.
  // Throws 3376 for a table that does not exist.
  std::vector<uint8_t> propertyBlob(std::string_view table);
  // Replaces that blob (an empty one stores NULL). Only that catalog row
  // changes; every other object's blob keeps its bytes.
  void setPropertyBlob(std::string_view table, const std::vector<uint8_t>& blob);
  // Throws the engine's "related record is required" error unless every enforced
  // relationship in which the table refers to another finds its row there: the values
  // of the referencing columns (`values` by column number, as Table::insert takes them)
  // match a row of the referenced table, or one of them is NULL.
  void requireRelatedRows(const TableEntry& entry, std::span<const Value> values);
  // Calls `fn` for every relationship the database stores (none when it has no
  // MSysRelationships).
  void forEachRelationship(const std::function<void(const Relationship&)>& fn);

 private:
  Table& objects();
  // The MSysObjects row that holds a user table's (or the database's) properties.
  RowId propertyRow(std::string_view table);
  uint16_t propertyColumn();
  // The system tables other than MSysObjects, found through their catalog rows (their
  // pages differ between files); nullptr when the file has none.
  Table* aces();
  Table* relationships();
  Table* systemTable(std::string_view name, std::optional<uint32_t>& page);

  // What a new table gets: its owner and its access rows (SID, mask).
  struct NewTableRights {
    Value owner;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> grants;
  };
  const NewTableRights& newTableRights();
  // What an object under `container` gets: the container's inheritable grants.
  NewTableRights rightsUnder(uint32_t container);
  struct RelationshipColumns {
    std::string column, referencedColumn;
  };
  void writeRelationship(const Relationship& r, const std::vector<RelationshipColumns>& columns,
                         int32_t flags, double now);
  // Removes a relationship's rows, catalog object and access rows.
  void eraseRelationship(std::string_view name);
  // Removes logical index `number` of the table on `tdefPage` from `def`, keeping
  // the numbers dense and the other tables' references to them right; drops its
  // real index when no other logical index uses it.
  void removeLogicalIndex(uint32_t tdefPage, TableDef& def, uint32_t number);
  // Writes a changed definition of a user table and forgets the cached table.
  void rewriteDefinition(uint32_t tdefPage, TableDef def);
  // The real index number of a new index: an existing one with the same
  // columns, order and flags, or a new real index filled from the rows.
  uint32_t realIndexFor(const TableEntry& entry, TableDef& def, const RealIndexDef& wanted,
                        std::vector<CollectedKeys>* collected = nullptr);

  Pager& pager_;
  const Format& f_;
  GlobalMap& global_;
  CatalogLocale locale_;
  std::vector<std::unique_ptr<Table>> tables_;
  // User tables as last read; dropped by every change to the catalog.
  std::optional<std::vector<TableEntry>> userTables_;
  std::optional<NewTableRights> rights_;
  std::optional<uint32_t> acesPage_;           // 0: the file has none
  std::optional<uint32_t> relationshipsPage_;  // 0: the file has none
  std::optional<std::vector<Relationship>> relationshipRows_;
  size_t sortMemory_ = size_t{16} << 20;
};

// Checks a table or column name as the engine does; throws "not a valid name".
void validateName(std::string_view name);

// True when two names are the same name to the engine: equal index keys in
// `order` (which ignore case in every script the order knows), else equal
// ignoring ASCII case.
bool sameObjectName(std::string_view a, std::string_view b, SortOrder order);

}  // namespace jet
