// Table definitions (TDEF pages): the header with the row count and the
// AutoNumber counter, index counters, column descriptors and names, index
// descriptors, the long-value map list; read from and written to a chain of
// TDEF pages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format.h"
#include "jet/pager.h"
#include "jet/value.h"

namespace jet {

class GlobalMap;

// Column flags of a descriptor.
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnUpdatable = 0x02;
inline constexpr uint8_t kColumnAutoNumber = 0x04;
inline constexpr uint8_t kColumnSystem = 0x10;
inline constexpr uint8_t kColumnSid = 0x20;
inline constexpr uint8_t kColumnCompressedUnicode = 0x01;  // extended flags (Jet 4/ACE)

inline constexpr uint8_t kTableUser = 0x4E;
inline constexpr uint8_t kTableSystem = 0x53;

// Bytes a fixed-width column of type `t` takes in a row; 0 for variable types.
uint16_t fixedSize(ColumnType t);

struct ColumnInfo {
  ColumnDef def;          // def.length: characters for Text, bytes for Binary
  uint16_t number = 0;    // null-mask bit
  uint16_t varIndex = 0;  // variable columns only
  uint16_t number2 = 0;   // stored as found (meaning unknown)
  uint8_t flags = 0;
  uint8_t extFlags = 0;
  uint16_t fixedOffset = 0;  // fixed columns only, bytes into the fixed area
  uint16_t byteLength = 0;   // the descriptor's length field
  uint16_t collation = 1033;
  uint8_t collationVersion = 0;
  uint16_t codePage = 0;  // Jet 3 descriptors
  bool fixed() const { return (flags & kColumnFixed) != 0; }
  bool isLong() const { return def.type == ColumnType::Memo || def.type == ColumnType::Ole; }
};

// Real-index flags.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoresNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;  // no NULL in any key column
// Logical-index types.
inline constexpr uint8_t kLogicalPrimaryKey = 0x01;
inline constexpr uint8_t kLogicalForeignKey = 0x02;
inline constexpr uint8_t kIndexColumnAscending = 0x01;

struct IndexColumnRef {
  uint16_t column = 0;   // column number
  uint8_t flags = 0x01;  // 0x01 ascending
};

struct RealIndexDef {
  std::vector<IndexColumnRef> columns;
  uint32_t mapPointer = 0;  // usage map of the index pages
  uint32_t rootPage = 0;
  uint8_t flags = 0;         // 0x01 unique, 0x02 ignore nulls, 0x08 required
  uint32_t counterWord = 0;  // first word of the counter block (kept as found)
  uint32_t counter = 0;      // entries ever inserted (statistic)
};

struct LogicalIndexDef {
  std::string name;
  uint32_t number = 0;
  uint32_t realIndex = 0;
  uint8_t relatedType = 0;
  int32_t relatedIndex = -1;
  uint32_t relatedPage = 0;
  uint8_t cascadeUpdate = 0x04;
  uint8_t cascadeDelete = 0x04;
  uint8_t type = 0;  // 0x01 primary key, 0x02 foreign key
};

struct LongValueMaps {
  uint16_t column = 0;
  uint32_t owned = 0;  // row pointers
  uint32_t free = 0;
};

struct TableDef {
  uint8_t tableType = kTableUser;
  uint32_t rowCount = 0;
  uint32_t autoNumber = 0;
  uint16_t maxColumns = 0;
  uint32_t ownedMap = 0;  // row pointers
  uint32_t freeMap = 0;
  std::vector<ColumnInfo> columns;  // descriptor order
  std::vector<RealIndexDef> realIndexes;
  std::vector<LogicalIndexDef> logicalIndexes;  // descriptor order
  std::vector<LongValueMaps> longValueMaps;

  uint16_t variableColumnCount() const;
  // Columns by column number (the row layout's order).
  std::vector<const ColumnInfo*> byNumber() const;
  const ColumnInfo* find(std::string_view name) const;  // ASCII case-insensitive
  const LongValueMaps* mapsOf(uint16_t column) const;
};

// Lays out columns for a new table: numbers in declaration order, fixed
// offsets, variable indexes, flags and lengths, collation from the database.
void layoutColumns(std::vector<ColumnInfo>& columns, const Format& f, uint16_t collation,
                   uint8_t collationVersion, uint16_t codePage);

std::vector<uint8_t> serializeTableDef(const TableDef& def, const Format& f, int codePage);
TableDef parseTableDef(std::span<const uint8_t> bytes, const Format& f, int codePage);

// The definition bytes of the TDEF chain starting at `page` (continuation
// page headers removed).
std::vector<uint8_t> readTableDefBytes(Pager& pager, const Format& f, uint32_t page);
// Pages of the TDEF chain starting at `page`.
std::vector<uint32_t> tableDefPages(Pager& pager, const Format& f, uint32_t page);
// Writes definition bytes over the chain starting at `page`, allocating or
// releasing continuation pages as the length needs.
void writeTableDefBytes(Pager& pager, const Format& f, GlobalMap& global, uint32_t page,
                        std::span<const uint8_t> bytes);

// Fast updates of the header counters on the first TDEF page.
void storeRowCount(Pager& pager, const Format& f, uint32_t page, uint32_t rows);
void storeAutoNumber(Pager& pager, const Format& f, uint32_t page, uint32_t value);
void storeIndexCounter(Pager& pager, const Format& f, uint32_t page, uint32_t realIndex,
                       uint32_t value);

// Case-insensitive (ASCII) name comparison, as the catalog compares names.
bool sameName(std::string_view a, std::string_view b);
// Names in the engine's order for descriptors: case-insensitive, then binary.
bool nameLess(std::string_view a, std::string_view b);

}  // namespace jet
