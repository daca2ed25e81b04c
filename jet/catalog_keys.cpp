// Indexes and keys of user tables: CREATE INDEX and DROP INDEX, and the
// primary keys and unique constraints that are indexes too. A new index over
// a filled table is built in one pass: every row's key is read, the keys are
// sorted (see key_sort.h), checked for duplicates and NULLs, and the pages
// are written bottom-up (IndexTree::build).
#include <algorithm>

#include "jet/catalog.h"
#include "jet/catalog_layout.h"
#include "jet/error.h"
#include "jet/key_sort.h"
#include "jet/table_def.h"

namespace jet {
namespace {

constexpr size_t kMaxIndexes = 32;  // logical indexes of one table
constexpr size_t kMaxKeyColumns = 10;

bool indexable(ColumnType t) {
  return t != ColumnType::Memo && t != ColumnType::Ole && t != ColumnType::Complex;
}

EngineError refused(const std::string& description, const std::string& name = {}) {
  return EngineError(ErrorNumber::InvalidArgument, description, std::string(kSourceDatabase), 0,
                     name);
}

}  // namespace

void Catalog::rewriteDefinition(uint32_t tdefPage, TableDef def) {
  sortForDefinition(def);
  writeTableDefBytes(pager_, f_, global_, tdefPage, serializeTableDef(def, f_, locale_.codePage));
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) { return t->tdefPage() == tdefPage; }),
                tables_.end());
}

uint32_t Catalog::realIndexFor(const TableEntry& entry, TableDef& def, const RealIndexDef& wanted) {
  for (size_t i = 0; i < def.realIndexes.size(); ++i) {
    const RealIndexDef& ri = def.realIndexes[i];
    if (ri.flags != wanted.flags || ri.columns.size() != wanted.columns.size()) continue;
    bool same = true;
    for (size_t k = 0; k < ri.columns.size(); ++k)
      same = same && ri.columns[k].column == wanted.columns[k].column &&
             ri.columns[k].flags == wanted.columns[k].flags;
    if (same) return static_cast<uint32_t>(i);
  }

  Table& t = table(entry.id);
  const bool unique = (wanted.flags & kIndexUnique) != 0;
  const bool required = (wanted.flags & kIndexRequired) != 0;
  const bool ignoreNulls = (wanted.flags & kIndexIgnoresNulls) != 0;
  // Every row's key, refused on the first NULL an index without nulls meets and
  // on the first text its sort order has no key for.
  KeySorter sorter(sortMemory_);
  std::vector<uint8_t> key;
  std::string unkeyable;
  t.scan(
      [&](RowId id, std::vector<Value>& values) {
        const size_t nulls = t.nullKeyColumns(wanted, values);
        if (nulls > 0 && required) throw EngineError(ErrorNumber::NullInIndex, {}, kSourceDatabase);
        if (ignoreNulls && nulls == wanted.columns.size()) return;
        if (!t.indexKey(wanted, values, key))
          throw EngineError(
              ErrorNumber::NameNotValid,
              "A value of the index's columns holds characters without an index key in this "
              "database's sort order; the index was not created.",
              std::string(kSourceDatabase), 0);
        sorter.add(key, id);
      },
      true);
  sorter.finish();

  RealIndexDef ri = wanted;
  ri.mapPointer = MapRowPlacer(pager_, f_, global_).place(emptyUsageMapRow(f_));
  IndexPageIo io(pager_, f_, global_, ri.mapPointer);
  std::vector<uint8_t> previous;
  bool first = true;
  uint32_t distinct = 0;
  const size_t keyColumns = wanted.columns.size();
  ri.rootPage = IndexTree::build(io, entry.id, [&](std::vector<uint8_t>& k, RowId& row) {
    if (!sorter.next(k, row)) return false;
    // A key whose columns are all NULL is their flag bytes alone (a non-NULL
    // value's flag is 0x7F or 0x80): a unique index holds any number of them.
    const bool allNull = k.size() == keyColumns &&
                         std::all_of(k.begin(), k.end(),
                                     [](uint8_t b) { return b == 0x00 || b == 0xFF; });
    const bool same = !first && k == previous;
    if (same && unique && !allNull)
      throw EngineError(ErrorNumber::DuplicateKey, {}, kSourceDatabase);
    if (!same) ++distinct;
    previous = k;
    first = false;
    return true;
  });
  // The counter is a statistic: entries of a unique index, distinct keys otherwise.
  ri.counter = unique ? static_cast<uint32_t>(sorter.entries()) : distinct;
  ri.counterWord = ri.counter;
  def.realIndexes.push_back(ri);
  return static_cast<uint32_t>(def.realIndexes.size() - 1);
}

void Catalog::createIndex(std::string_view tableName, const IndexSpec& spec) {
  std::optional<TableEntry> entry = findUserTable(tableName);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  validateName(spec.name);
  TableDef def = table(entry->id).def();
  for (const auto& li : def.logicalIndexes) {
    if (sameObjectName(li.name, spec.name, locale_.order))
      throw EngineError(ErrorNumber::IndexExists, {}, kSourceDatabase);
    if (spec.primary && li.type == kLogicalPrimaryKey)
      throw EngineError(ErrorNumber::PrimaryKeyExists, {}, kSourceDatabase);
  }
  if (def.logicalIndexes.size() >= kMaxIndexes)
    throw refused("A table has at most 32 indexes.", entry->name);
  if (spec.columns.empty() || spec.columns.size() > kMaxKeyColumns)
    throw refused("An index or key has 1 to 10 columns.", spec.name);
  // The index name must be one its table's names can key, as table names must.
  std::vector<uint8_t> probe;
  if (!appendTextKey(spec.name, locale_.order, probe))
    throw EngineError(ErrorNumber::NameNotValid, spec.name, kSourceDatabase);

  RealIndexDef wanted;
  for (const auto& col : spec.columns) {
    const ColumnInfo* c = nullptr;
    for (const auto& candidate : def.columns)
      if (sameObjectName(candidate.def.name, col.name, locale_.order)) c = &candidate;
    if (!c)
      throw EngineError(ErrorNumber::ItemNotFound,
                        "Column '" + col.name + "' is not in table '" + entry->name + "'.",
                        std::string(kSourceDatabase), 0, col.name);
    if (!indexable(c->def.type))
      throw refused("Column '" + c->def.name +
                        "' cannot be indexed: Memo, OLE Object and multi-valued columns have no "
                        "index key this engine writes.",
                    c->def.name);
    for (const auto& ref : wanted.columns)
      if (ref.column == c->number) throw EngineError(ErrorNumber::DuplicateField);
    wanted.columns.push_back(
        {c->number, static_cast<uint8_t>(col.descending ? 0 : kIndexColumnAscending)});
  }
  wanted.flags = f_.indexFlagsAlways;
  if (spec.unique || spec.primary) wanted.flags |= kIndexUnique;
  if (spec.required || spec.primary) wanted.flags |= kIndexRequired;
  if (spec.ignoreNulls) wanted.flags |= kIndexIgnoresNulls;

  LogicalIndexDef li;
  li.name = spec.name;
  for (const auto& other : def.logicalIndexes) li.number = std::max(li.number, other.number + 1);
  li.realIndex = realIndexFor(*entry, def, wanted);
  li.type = spec.primary ? kLogicalPrimaryKey : 0;
  def.logicalIndexes.push_back(li);
  rewriteDefinition(entry->id, std::move(def));
}

void Catalog::dropIndex(std::string_view tableName, std::string_view indexName) {
  std::optional<TableEntry> entry = findUserTable(tableName);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  Table& t = table(entry->id);
  TableDef def = t.def();
  auto it = std::find_if(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                         [&](const LogicalIndexDef& li) {
                           return sameObjectName(li.name, indexName, locale_.order);
                         });
  if (it == def.logicalIndexes.end())
    throw EngineError(ErrorNumber::NotAnIndex, indexName, kSourceDatabase);
  // A relationship's index goes with the relationship, and the key it refers to stays.
  if (it->type == kLogicalForeignKey || it->relatedIndex != -1)
    throw EngineError(ErrorNumber::CannotDeleteRelated, {}, kSourceDatabase);
  const uint32_t number = it->number;
  const uint32_t real = it->realIndex;
  def.logicalIndexes.erase(it);
  // Logical numbers stay dense: those after the dropped one move down.
  for (auto& li : def.logicalIndexes)
    if (li.number > number) --li.number;
  const bool shared = std::any_of(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                                  [&](const LogicalIndexDef& li) { return li.realIndex == real; });
  if (!shared && real < def.realIndexes.size()) {
    const RealIndexDef ri = def.realIndexes[real];
    IndexPageIo io(pager_, f_, global_, ri.mapPointer);
    IndexTree(io, ri.rootPage, entry->id).destroy();
    // The index map's row goes, and its page when no live row is left on it.
    if (ri.mapPointer != 0) {
      UsageMap map(pager_, f_, ri.mapPointer, &global_);
      for (uint32_t page : map.bitmapPages()) global_.release(page);
      const uint32_t page = rowPointerPage(ri.mapPointer);
      auto p = pager_.modify(page);
      if (p[0] == kPageData && rowPointerRow(ri.mapPointer) < dataRowCount(p, f_)) {
        deleteDataRow(p, f_, rowPointerRow(ri.mapPointer));
        bool live = false;
        for (uint16_t r = 0; r < dataRowCount(p, f_); ++r)
          if (!dataRow(p, f_, r).deleted()) live = true;
        if (!live) global_.release(page);
      }
    }
    def.realIndexes.erase(def.realIndexes.begin() + real);
    for (auto& li : def.logicalIndexes)
      if (li.realIndex > real) --li.realIndex;
  }
  rewriteDefinition(entry->id, std::move(def));
}

}  // namespace jet
