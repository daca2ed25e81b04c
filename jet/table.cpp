#include "jet/table.h"

#include <algorithm>
#include <random>
#include <string>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/row.h"
#include "jet/text.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

using Tree = IndexTree;

[[noreturn]] void corrupt() {
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

// Extended column flags of a calculated column (the value is an expression the engine
// cannot evaluate) and the column flag of a replication ID (a GUID generated when a
// row leaves it out).
constexpr uint8_t kColumnCalculated = 0xC0;
constexpr uint8_t kColumnGeneratedGuid = 0x40;
constexpr size_t kGuidBytes = 16;

bool writableType(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean:
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::Money:
    case ColumnType::Single:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::Binary:
    case ColumnType::Text:
    case ColumnType::Ole:
    case ColumnType::Memo:
    case ColumnType::Guid:
    case ColumnType::Numeric:
    case ColumnType::BigInt:
      return true;
    case ColumnType::Complex:
      return false;
  }
  return false;  // a type code this engine does not know (extended dates and newer)
}

// Why rows cannot be added to a table, or empty: multi-valued and attachment columns
// keep their values in hidden tables, calculated columns hold an expression's result.
// Refused before anything is written, so the file stays as it was.
std::string unwritableColumn(const TableDef& def) {
  for (const auto& c : def.columns) {
    if (!writableType(c.def.type))
      return "Rows cannot be added to this table: column '" + c.def.name +
             "' is a multi-valued, attachment or other column kind this engine cannot write.";
    if ((c.extFlags & kColumnCalculated) != 0)
      return "Rows cannot be added to this table: column '" + c.def.name +
             "' is a calculated column.";
  }
  return {};
}

// True when the definition's row layout cannot hold each column's value apart
// from the others: two variable columns with one slot, or fixed columns whose
// bytes overlap (a repeated column number is refused when the definition is
// read). Access never writes
// such a definition; a damaged one would store a row whose values read back
// as other columns' values (a catalog row's name lost, say), so no row is
// added to it. Reading stays allowed: each column reads what its slot holds.
bool layoutClashes(const TableDef& def) {
  std::vector<const ColumnInfo*> fixed;
  std::vector<uint16_t> slots;
  for (const auto& c : def.columns) {
    if (!c.fixed())
      slots.push_back(c.varIndex);
    else if (c.def.type != ColumnType::Boolean)
      fixed.push_back(&c);
  }
  auto repeats = [](std::vector<uint16_t>& v) {
    std::sort(v.begin(), v.end());
    return std::adjacent_find(v.begin(), v.end()) != v.end();
  };
  if (repeats(slots)) return true;
  std::sort(fixed.begin(), fixed.end(), [](const ColumnInfo* a, const ColumnInfo* b) {
    return a->fixedOffset < b->fixedOffset;
  });
  for (size_t i = 1; i < fixed.size(); ++i)
    if (uint32_t{fixed[i - 1]->fixedOffset} + fixed[i - 1]->byteLength > fixed[i]->fixedOffset)
      return true;
  return false;
}

// A random (version 4) GUID in stored byte order: the first three fields are
// little-endian, so the version sits in the high nibble of byte 7.
std::vector<uint8_t> newGuid() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::vector<uint8_t> guid(kGuidBytes);
  for (size_t i = 0; i < guid.size(); i += 8) {
    const uint64_t bits = random();
    for (size_t k = 0; k < 8; ++k) guid[i + k] = static_cast<uint8_t>(bits >> (8 * k));
  }
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
  return guid;
}

}  // namespace

IndexPageIo::IndexPageIo(Pager& pager, const Format& f, GlobalMap& global, uint32_t mapPointer)
    : pager_(pager), f_(f), global_(global), map_(mapPointer) {}

std::span<const uint8_t> IndexPageIo::read(uint32_t page) {
  return pager_.read(page);
}
std::span<uint8_t> IndexPageIo::modify(uint32_t page) {
  return pager_.modify(page);
}

uint32_t IndexPageIo::allocate(uint32_t) {
  const uint32_t page = global_.allocate();
  if (map_ != 0) UsageMap(pager_, f_, map_, &global_).add(page);
  return page;
}

void IndexPageIo::release(uint32_t page) {
  if (map_ != 0) UsageMap(pager_, f_, map_, &global_).remove(page);
  global_.release(page);
}

Table::Table(Pager& pager, const Format& f, GlobalMap& global, uint32_t tdefPage, int codePage,
             SortOrder order)
    : pager_(pager),
      f_(f),
      global_(global),
      tdef_(tdefPage),
      codePage_(codePage),
      order_(order),
      longValues_(pager, f, global) {
  loadDef();
}

void Table::loadDef() {
  def_ = parseTableDef(readTableDefBytes(pager_, f_, tdef_), f_, codePage_);
  unwritable_ = unwritableColumn(def_);
  layout_ = rowLayout(def_);
  // A Jet 3 row counts its columns in one byte: a damaged maximum column
  // count past 255 would be stored cut to its low byte, and every column
  // past that count would read back NULL.
  clashes_ = layoutClashes(def_) || (f_.jet3 && layout_.columnCount > 0xFF);
  width_ = def_.maxColumns;
  generated_.clear();
  for (const auto& c : def_.columns) {
    width_ = std::max<uint16_t>(width_, c.number + 1);
    if (c.def.autoNumber ||
        (c.def.type == ColumnType::Guid && (c.flags & kColumnGeneratedGuid) != 0))
      generated_.push_back(&c);
  }
}

void Table::toCell(const ColumnInfo& c, const Value& v, Cell& cell) {
  cell.present = false;
  if (c.def.type == ColumnType::Boolean) {
    cell.present = !v.isNull() && (v.i != 0 || v.d != 0);
    return;
  }
  if (v.isNull()) return;
  cell.present = true;
  const bool compress = (c.extFlags & kColumnCompressedUnicode) != 0;
  switch (c.def.type) {
    case ColumnType::Text:
      encodeText(v.text, f_.kind, codePage_, compress, cell.bytes, v.asciiText);
      if (cell.bytes.size() > c.byteLength)
        throw EngineError(ErrorNumber::FieldTooSmall, {}, kSourceDatabase);
      break;
    case ColumnType::Binary:
      cell.bytes = v.bytes;
      if (cell.bytes.size() > c.byteLength)
        throw EngineError(ErrorNumber::FieldTooSmall, {}, kSourceDatabase);
      break;
    case ColumnType::Memo:
    case ColumnType::Ole: {
      const LongValueMaps* maps = def_.mapsOf(c.number);
      if (!maps) corrupt();
      if (c.def.type == ColumnType::Memo) {
        // A memo longer than a long-value row is stored a page at a time, so
        // that a huge one is not held twice over; a shorter one is encoded
        // whole into storage reused from row to row.
        if (v.text.size() > f_.maxLongValueRow && storedUncompressed(v.text, f_.kind, compress)) {
          StoredTextPieces stored(v.text, f_.kind, codePage_, v.asciiText);
          longValues_.write(
              *maps, stored.size(),
              [&stored](size_t offset, std::span<uint8_t> out) { stored.read(offset, out); },
              true, cell.bytes);
        } else {
          encodeText(v.text, f_.kind, codePage_, compress, scratch_, v.asciiText);
          longValues_.write(*maps, scratch_, true, cell.bytes);
        }
      } else {
        longValues_.write(*maps, v.bytes, true, cell.bytes);
      }
      break;
    }
    default:
      // A fixed-area value is encoded by encodeRow straight into the row.
      if (!c.fixed()) encodeFixedValue(c, v, cell.bytes);
      break;
  }
}

uint32_t Table::findPageFor(size_t rowSize) {
  if (currentPage_ != 0) {
    auto page = pager_.read(currentPage_);
    if (dataRowFits(page, f_, rowSize)) return currentPage_;
  }
  UsageMap owned(pager_, f_, def_.ownedMap, &global_);
  UsageMap free(pager_, f_, def_.freeMap, &global_);
  if (currentPage_ == 0) {
    std::vector<uint32_t> candidates = free.pages();
    if (!candidates.empty()) {
      const uint32_t last = candidates.back();
      // A page the table does not own is never scanned: a damaged free map that
      // lists one must not take rows that would then be lost to every reader.
      const bool ours = owned.contains(last);
      auto page = pager_.read(last);
      if (ours && page[0] == kPageData && get32(page, f_.dataOwnerOffset) == tdef_ &&
          dataRowFits(page, f_, rowSize)) {
        currentPage_ = last;
        return last;
      }
      free.remove(last);
    }
  } else {
    free.remove(currentPage_);
  }
  const uint32_t pageNo = global_.allocate();
  initDataPage(pager_.modify(pageNo), f_, tdef_);
  owned.add(pageNo);
  free.add(pageNo);
  currentPage_ = pageNo;
  return pageNo;
}

bool Table::indexKey(size_t realIndex, std::span<const Value> values,
                     std::vector<uint8_t>& key) const {
  return indexKey(def_.realIndexes[realIndex], values, key);
}

size_t Table::nullKeyColumns(const RealIndexDef& ri, std::span<const Value> values) const {
  size_t nulls = 0;
  for (const auto& ref : ri.columns) {
    bool boolean = false;
    for (const auto& col : def_.columns)
      if (col.number == ref.column) boolean = col.def.type == ColumnType::Boolean;
    if (!boolean && (ref.column >= values.size() || values[ref.column].isNull())) ++nulls;
  }
  return nulls;
}

bool Table::indexKey(const RealIndexDef& ri, std::span<const Value> values,
                     std::vector<uint8_t>& key) const {
  std::vector<IndexColumn> columns;
  std::vector<Value> keyValues;
  for (const auto& ref : ri.columns) {
    const ColumnInfo* c = nullptr;
    for (const auto& col : def_.columns)
      if (col.number == ref.column) c = &col;
    if (!c) corrupt();
    IndexColumn ic;
    ic.column = c->def;
    ic.ascending = (ref.flags & 0x01) != 0;
    columns.push_back(ic);
    keyValues.push_back(ref.column < values.size() ? values[ref.column] : Value::null());
  }
  key.clear();
  return encodeIndexKey(columns, keyValues, order_, f_.kind, key);
}

bool Table::hasIndexEntry(size_t realIndex, std::span<const Value> values) const {
  const RealIndexDef& ri = def_.realIndexes[realIndex];
  if ((ri.flags & kIndexIgnoresNulls) == 0) return true;
  for (const auto& ref : ri.columns)
    if (ref.column < values.size() && !values[ref.column].isNull()) return true;
  return false;
}

RowId Table::insert(std::vector<Value>& values) {
  if (!unwritable_.empty())
    throw EngineError(ErrorNumber::InvalidArgument, unwritable_, std::string(kSourceDatabase), 0);
  if (clashes_) corrupt();
  const uint16_t width = width_;
  values.resize(width);
  uint32_t autoNumber = def_.autoNumber;
  for (const ColumnInfo* generated : generated_) {
    const ColumnInfo& c = *generated;
    // A replication ID left out gets a new random GUID, as the engine generates them.
    if (c.def.type == ColumnType::Guid && (c.flags & kColumnGeneratedGuid) != 0 &&
        values[c.number].isNull())
      values[c.number] = Value::ofBytes(newGuid());
    if (!c.def.autoNumber) continue;
    if (values[c.number].isNull()) {
      values[c.number] = Value::ofInt(++autoNumber);
    } else if (values[c.number].i > 0) {
      autoNumber = std::max<uint32_t>(autoNumber, static_cast<uint32_t>(values[c.number].i));
    }
  }
  // Keys first: a name the sort order cannot key is refused before anything is written.
  std::vector<std::vector<uint8_t>> keys(def_.realIndexes.size());
  for (size_t i = 0; i < keys.size(); ++i)
    if (!indexKey(i, values, keys[i]))
      throw EngineError(ErrorNumber::NameNotValid,
                        "A value for an indexed column holds characters without an index key in "
                        "this database's sort order; the row was not written.",
                        std::string(kSourceDatabase), 0);
  // A duplicate in any unique index is found before the row or its long values are written.
  std::vector<char> known(keys.size(), 0);
  std::vector<char> entry(keys.size(), 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!(entry[i] = hasIndexEntry(i, values) ? 1 : 0)) continue;
    RealIndexDef& ri = def_.realIndexes[i];
    // A primary key or an index that disallows nulls takes no NULL in any key column;
    // a unique index holds any number of rows whose key columns are all NULL.
    const size_t nulls = nullKeyColumns(ri, values);
    if (nulls > 0 && (ri.flags & kIndexRequired) != 0)
      throw EngineError(ErrorNumber::NullInIndex, {}, kSourceDatabase);
    IndexPageIo io(pager_, f_, global_, ri.mapPointer);
    known[i] = Tree(io, ri.rootPage, tdef_).containsKey(keys[i]) ? 1 : 0;
    if (known[i] && (ri.flags & kIndexUnique) != 0 && nulls < ri.columns.size())
      throw EngineError(ErrorNumber::DuplicateKey, {}, kSourceDatabase);
  }
  // Cells and row bytes reuse the storage of the row before.
  cells_.resize(width);
  for (auto& cell : cells_) cell.present = false;
  for (const auto& c : def_.columns) {
    // A value of the fixed area that toCell would only mark present (encodeRow
    // writes it straight into the row) is marked here, without the call.
    if (c.fixed()) {
      switch (c.def.type) {
        case ColumnType::Boolean:
        case ColumnType::Text:
        case ColumnType::Binary:
        case ColumnType::Memo:
        case ColumnType::Ole:
          break;
        default:
          cells_[c.number].present = !values[c.number].isNull();
          continue;
      }
    }
    toCell(c, values[c.number], cells_[c.number]);
  }
  encodeRow(layout_, f_, cells_, row_, values);
  const uint32_t pageNo = findPageFor(row_.size());
  const RowId id{pageNo, static_cast<uint8_t>(appendDataRow(pager_, pageNo, f_, row_))};

  for (size_t i = 0; i < keys.size(); ++i) {
    if (!entry[i]) continue;
    RealIndexDef& ri = def_.realIndexes[i];
    IndexPageIo io(pager_, f_, global_, ri.mapPointer);
    Tree tree(io, ri.rootPage, tdef_);
    const bool unique = (ri.flags & kIndexUnique) != 0;
    tree.insert(keys[i], id);
    // The counter is a cardinality statistic: it grows with each new key value.
    if (unique || !known[i])
      storeIndexCounter(pager_, f_, tdef_, static_cast<uint32_t>(i), ++ri.counter);
  }
  storeRowCount(pager_, f_, tdef_, ++def_.rowCount);
  if (autoNumber != def_.autoNumber)
    storeAutoNumber(pager_, f_, tdef_, def_.autoNumber = autoNumber);
  return id;
}

std::vector<Value> Table::decode(std::span<const uint8_t> row, const std::vector<char>* columns) {
  std::vector<Cell> cells;
  std::vector<Value> values;
  decode(row, columns, cells, values);
  return values;
}

void Table::decode(std::span<const uint8_t> row, const std::vector<char>* columns,
                   std::vector<Cell>& cells, std::vector<Value>& values) {
  decodeRow(def_, f_, row, cells, columns);
  values.resize(cells.size());
  for (const auto& c : def_.columns) {
    Value& v = values[c.number];
    // The vector may hold the row before's values: every column is set.
    if (columns && (c.number >= columns->size() || !(*columns)[c.number])) {
      if (!v.isNull()) v = Value{};
      continue;
    }
    const Cell& cell = cells[c.number];
    if (c.def.type == ColumnType::Boolean) {
      v = Value::ofInt(cell.present ? 1 : 0);
      continue;
    }
    if (!cell.present) {
      if (!v.isNull()) v = Value{};
      continue;
    }
    switch (c.def.type) {
      case ColumnType::Text:
        v = Value::ofText(decodeText(cell.bytes, f_.kind, codePage_));
        break;
      case ColumnType::Binary:
        v = Value::ofBytes(cell.bytes);
        break;
      case ColumnType::Memo:
        v = Value::ofText(decodeText(longValues_.read(cell.bytes), f_.kind, codePage_));
        break;
      case ColumnType::Ole:
        v = Value::ofBytes(longValues_.read(cell.bytes));
        break;
      default:
        // Fixed-size types may also be stored in the variable area (Access does so in some
        // of its tables); types this engine does not write (extended dates) read as bytes.
        if (cell.bytes.size() < c.byteLength) {
          v = Value::ofBytes(cell.bytes);
        } else {
          v = decodeFixedValue(c, cell.bytes);
        }
        break;
    }
  }
}

void Table::scan(const std::function<void(RowId, std::vector<Value>&)>& fn, bool trimCache,
                 const std::vector<char>* columns) {
  std::vector<uint32_t> pages = UsageMap(pager_, f_, def_.ownedMap, &global_).pages();
  // One page copy, one set of cells and one of values for the whole scan.
  std::vector<uint8_t> page;
  std::vector<Cell> cells;
  std::vector<Value> values;
  for (uint32_t pageNo : pages) {
    if (trimCache) pager_.trimCache();
    if (pageNo >= pager_.pageCount()) corrupt();
    {
      auto p = pager_.read(pageNo);
      if (p[0] != kPageData || get32(p, f_.dataOwnerOffset) != tdef_) continue;
      page.assign(p.begin(), p.end());
    }
    const uint16_t rows = dataRowCount(page, f_);
    for (uint16_t r = 0; r < rows; ++r) {
      const RowExtent e = dataRow(page, f_, r);
      if (e.flags == kRowOverflow) {
        // A row moved elsewhere: the slot holds a pointer, the index entries point at the slot.
        if (e.size() < 4) corrupt();
        decode(overflowTarget(get32(page, e.start)), columns, cells, values);
      } else if (e.deleted()) {
        continue;
      } else {
        decode(std::span(page).subspan(e.start, e.size()), columns, cells, values);
      }
      fn(RowId{pageNo, static_cast<uint8_t>(r)}, values);
    }
  }
}

std::vector<uint8_t> Table::overflowTarget(uint32_t pointer) {
  const uint32_t pageNo = rowPointerPage(pointer);
  if (pageNo >= pager_.pageCount()) corrupt();
  auto p = pager_.read(pageNo);
  if (p[0] != kPageData || rowPointerRow(pointer) >= dataRowCount(p, f_)) corrupt();
  const RowExtent e = dataRow(p, f_, rowPointerRow(pointer));
  return {p.begin() + e.start, p.begin() + e.end};
}

void Table::remove(RowId id) {
  std::vector<Value> values;
  uint32_t target = 0;
  {
    auto p = pager_.read(id.page);
    if (p[0] != kPageData || id.row >= dataRowCount(p, f_)) corrupt();
    const RowExtent e = dataRow(p, f_, id.row);
    if (e.flags == kRowOverflow) {
      if (e.size() < 4) corrupt();
      target = get32(p, e.start);
      values = decode(overflowTarget(target));
    } else if (e.deleted()) {
      return;
    } else {
      std::vector<uint8_t> row(p.begin() + e.start, p.begin() + e.end);
      values = decode(row);
    }
  }
  if (target != 0) deleteDataRow(pager_.modify(rowPointerPage(target)), f_, rowPointerRow(target));
  for (size_t i = 0; i < def_.realIndexes.size(); ++i) {
    std::vector<uint8_t> key;
    if (!hasIndexEntry(i, values) || !indexKey(i, values, key)) continue;
    RealIndexDef& ri = def_.realIndexes[i];
    IndexPageIo io(pager_, f_, global_, ri.mapPointer);
    Tree(io, ri.rootPage, tdef_).remove(key, id);
  }
  deleteDataRow(pager_.modify(id.page), f_, id.row);
  // A page with room again goes back to the free-space map.
  UsageMap(pager_, f_, def_.freeMap, &global_).add(id.page);
  storeRowCount(pager_, f_, tdef_, --def_.rowCount);
}

RowId Table::replaceColumn(RowId id, uint16_t column, const Value& value) {
  if (!unwritable_.empty())
    throw EngineError(ErrorNumber::InvalidArgument, unwritable_, std::string(kSourceDatabase), 0);
  if (clashes_) corrupt();
  const ColumnInfo* info = nullptr;
  for (const auto& c : def_.columns)
    if (c.number == column) info = &c;
  if (!info) corrupt();
  std::vector<uint8_t> stored;
  bool overflow = false;
  {
    auto p = pager_.read(id.page);
    if (p[0] != kPageData || id.row >= dataRowCount(p, f_)) corrupt();
    const RowExtent e = dataRow(p, f_, id.row);
    if (e.deleted()) corrupt();
    overflow = e.flags == kRowOverflow;
    if (overflow) {
      if (e.size() < 4) corrupt();
      stored = overflowTarget(get32(p, e.start));
    } else {
      stored.assign(p.begin() + e.start, p.begin() + e.end);
    }
  }
  // A row that overflowed to another page is moved whole rather than chased.
  if (!overflow) {
    std::vector<Cell> cells = decodeRow(def_, f_, stored);
    cells.resize(std::max<size_t>(cells.size(), width_));
    toCell(*info, value, cells[column]);
    const std::vector<uint8_t> bytes = encodeRow(def_, f_, cells);
    if (resizeDataRow(pager_.modify(id.page), f_, id.row, bytes)) return id;
  }
  std::vector<Value> values = decode(stored);
  values.resize(width_);
  values[column] = value;
  remove(id);
  return insert(values);
}

std::vector<uint32_t> Table::pagesToFree() {
  std::vector<uint32_t> out = tableDefPages(pager_, f_, tdef_);
  auto addMap = [&](uint32_t ptr, bool withPages) {
    if (ptr == 0) return;
    UsageMap m(pager_, f_, ptr, &global_);
    if (withPages)
      for (uint32_t p : m.pages()) out.push_back(p);
    for (uint32_t p : m.bitmapPages()) out.push_back(p);
  };
  addMap(def_.ownedMap, true);
  addMap(def_.freeMap, false);
  for (const auto& lv : def_.longValueMaps) {
    addMap(lv.owned, true);
    addMap(lv.free, false);
  }
  for (const auto& ri : def_.realIndexes) addMap(ri.mapPointer, true);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace jet
