// Indexes and keys of user tables: CREATE INDEX and DROP INDEX, and the
// primary keys and unique constraints that are indexes too. A new index over
// a filled table is built in one pass: every row's key is read, the keys are
// sorted (see key_sort.h), checked for duplicates and NULLs, and the pages
// are written bottom-up (IndexTree::build).
#include <algorithm>
#include <optional>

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
  sortForDefinition(def, f_);
  writeTableDefBytes(pager_, f_, global_, tdefPage, serializeTableDef(def, f_, locale_.codePage));
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) { return t->tdefPage() == tdefPage; }),
                tables_.end());
}

uint32_t Catalog::realIndexFor(const TableEntry& entry, TableDef& def, const RealIndexDef& wanted,
                               std::vector<CollectedKeys>* collected) {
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
  const auto unkeyable = [] {
    return EngineError(ErrorNumber::NameNotValid,
                       "A value of the index's columns holds characters without an index key in "
                       "this database's sort order; the index was not created.",
                       std::string(kSourceDatabase), 0);
  };
  const size_t keyColumnCount = wanted.columns.size();

  // Entries gathered while the rows went in, when they still cover the table.
  CollectedKeys* gathered = nullptr;
  if (collected) {
    for (CollectedKeys& c : *collected) {
      if (c.used || c.table != entry.id || c.rows != def.rowCount ||
          !c.sorter || c.index.columns.size() != wanted.columns.size())
        continue;
      bool same = true;
      for (size_t k = 0; k < c.index.columns.size(); ++k)
        same = same && c.index.columns[k].column == wanted.columns[k].column &&
               c.index.columns[k].flags == wanted.columns[k].flags;
      if (same) gathered = &c;
    }
  }

  std::unique_ptr<KeySorter> own;
  KeySorter* sorter = nullptr;
  if (gathered) {
    // The scan below stops at the first row, in its order, that fails a check:
    // the same row's failure is raised, a missing NULL before a missing key.
    const auto& null = gathered->firstNull;
    const auto& bad = gathered->firstUnkeyable;
    if (required && null && (!bad || *null <= *bad))
      throw EngineError(ErrorNumber::NullInIndex, {}, kSourceDatabase);
    if (bad) throw unkeyable();
    // The table's other gathered sets are sorted on their own threads while
    // this index is built: their indexes come next.
    for (CollectedKeys& c : *collected)
      if (&c != gathered && !c.used && c.table == entry.id && c.sorter && c.rows == def.rowCount)
        c.sorter->prepare();
    sorter = gathered->sorter.get();
    if (sorter->finished())
      sorter->rewind();
    else
      sorter->finish();
  } else {
    // Every row's key, refused on the first NULL an index without nulls meets and
    // on the first text its sort order has no key for.
    own = std::make_unique<KeySorter>(sortMemory_, KeySorter::Threads::Background);
    sorter = own.get();
    std::vector<uint8_t> key;
    // Only the key's columns are read from the rows.
    std::vector<char> keyColumns(t.rowWidth(), 0);
    for (const auto& ref : wanted.columns)
      if (ref.column < keyColumns.size()) keyColumns[ref.column] = 1;
    t.scan(
        [&](RowId id, std::vector<Value>& values) {
          const size_t nulls = t.nullKeyColumns(wanted, values);
          if (nulls > 0 && required)
            throw EngineError(ErrorNumber::NullInIndex, {}, kSourceDatabase);
          if (ignoreNulls && nulls == wanted.columns.size()) return;
          if (!t.indexKey(wanted, values, key)) throw unkeyable();
          sorter->add(key, id);
        },
        true, &keyColumns);
    sorter->finish();
  }

  RealIndexDef ri = wanted;
  ri.mapPointer = MapRowPlacer(pager_, f_, global_).place(emptyUsageMapRow(f_));
  IndexPageIo io(pager_, f_, global_, ri.mapPointer);
  // The sorted entries, checked for duplicates on their way into the tree.
  class Entries final : public IndexTree::EntrySource {
   public:
    Entries(KeySorter& sorter, Pager& pager, bool unique, bool skipAllNull, size_t columns)
        : sorter_(sorter), pager_(pager), unique_(unique), skipAllNull_(skipAllNull),
          columns_(columns) {}
    bool next(std::span<const uint8_t>& k, RowId& row) override {
      bool allNull = false;
      do {
        if (!sorter_.next(k, row)) return false;
        // A key whose columns are all NULL is their flag bytes alone (a
        // non-NULL value's flag is 0x7F or 0x80): a unique index holds any
        // number of them.
        allNull = k.size() == columns_ && std::all_of(k.begin(), k.end(), [](uint8_t b) {
                    return b == 0x00 || b == 0xFF;
                  });
        // Gathered entries include the rows such an index leaves out.
      } while (skipAllNull_ && allNull);
      // Between two entries the build holds no page: the pages it wrote so far may
      // leave memory, so a large index takes no more of it than a small one.
      if (++handed % 4096 == 0) pager_.trimCache();
      const bool same = !first_ && std::equal(k.begin(), k.end(), previous_.begin(), previous_.end());
      if (same && unique_ && !allNull)
        throw EngineError(ErrorNumber::DuplicateKey, {}, kSourceDatabase);
      if (!same) ++distinct;
      previous_.assign(k.begin(), k.end());
      first_ = false;
      return true;
    }
    uint32_t distinct = 0;
    uint64_t handed = 0;

   private:
    KeySorter& sorter_;
    Pager& pager_;
    const bool unique_, skipAllNull_;
    const size_t columns_;
    std::vector<uint8_t> previous_;
    bool first_ = true;
  };
  Entries entries(*sorter, pager_, unique, gathered && ignoreNulls, keyColumnCount);
  ri.rootPage = IndexTree::build(io, entry.id, entries);
  const uint64_t handed = entries.handed;
  const uint32_t distinct = entries.distinct;
  // The counter is a statistic: entries of a unique index, distinct keys otherwise.
  ri.counter = unique ? static_cast<uint32_t>(handed) : distinct;
  ri.counterWord = ri.counter;
  def.realIndexes.push_back(ri);
  if (gathered) gathered->used = true;
  return static_cast<uint32_t>(def.realIndexes.size() - 1);
}

std::pair<uint32_t, std::vector<IndexColumnRef>> Catalog::indexColumns(
    std::string_view tableName, const IndexRequest& request) {
  std::optional<TableEntry> entry = findUserTable(tableName);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  const TableDef& def = table(entry->id).def();
  if (request.columns.empty() || request.columns.size() > kMaxKeyColumns)
    throw refused("An index or key has 1 to 10 columns.", request.name);
  std::vector<IndexColumnRef> out;
  for (const auto& col : request.columns) {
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
    for (const auto& ref : out)
      if (ref.column == c->number) throw EngineError(ErrorNumber::DuplicateField);
    out.push_back({c->number, static_cast<uint8_t>(col.descending ? 0 : kIndexColumnAscending)});
  }
  return {entry->id, std::move(out)};
}

void Catalog::createIndex(std::string_view tableName, const IndexRequest& request,
                          std::vector<CollectedKeys>* collected) {
  std::optional<TableEntry> entry = findUserTable(tableName);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  validateName(request.name);
  TableDef def = table(entry->id).def();
  for (const auto& li : def.logicalIndexes) {
    if (sameObjectName(li.name, request.name, locale_.order))
      throw EngineError(ErrorNumber::IndexExists, {}, kSourceDatabase);
    if (request.primary && li.type == kLogicalPrimaryKey)
      throw EngineError(ErrorNumber::PrimaryKeyExists, {}, kSourceDatabase);
  }
  if (def.logicalIndexes.size() >= kMaxIndexes)
    throw refused("A table has at most 32 indexes.", entry->name);
  if (request.columns.empty() || request.columns.size() > kMaxKeyColumns)
    throw refused("An index or key has 1 to 10 columns.", request.name);
  // The index name must be one its table's names can key, as table names must.
  std::vector<uint8_t> probe;
  if (!appendTextKey(request.name, locale_.order, probe))
    throw EngineError(ErrorNumber::NameNotValid, request.name, kSourceDatabase);

  RealIndexDef wanted;
  wanted.columns = indexColumns(tableName, request).second;
  wanted.flags = f_.indexFlagsAlways;
  if (request.unique || request.primary) wanted.flags |= kIndexUnique;
  if (request.required || request.primary) wanted.flags |= kIndexRequired;
  if (request.ignoreNulls) wanted.flags |= kIndexIgnoresNulls;

  LogicalIndexDef li;
  li.name = request.name;
  for (const auto& other : def.logicalIndexes) li.number = std::max(li.number, other.number + 1);
  li.realIndex = realIndexFor(*entry, def, wanted, collected);
  li.type = request.primary ? kLogicalPrimaryKey : 0;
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
  const bool keyOfRelationship =
      std::any_of(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                  [&](const LogicalIndexDef& li) {
                    return li.type == kLogicalForeignKey && li.realIndex == it->realIndex;
                  });
  if (keyOfRelationship || it->relatedIndex != -1)
    throw EngineError(ErrorNumber::CannotDeleteRelated, {}, kSourceDatabase);
  removeLogicalIndex(entry->id, def, it->number);
  rewriteDefinition(entry->id, std::move(def));
}

void Catalog::removeLogicalIndex(uint32_t tdefPage, TableDef& def, uint32_t number) {
  auto it = std::find_if(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                         [&](const LogicalIndexDef& li) { return li.number == number; });
  if (it == def.logicalIndexes.end()) return;
  const uint32_t real = it->realIndex;
  def.logicalIndexes.erase(it);
  // Logical numbers stay dense: those after the removed one move down, here and
  // in the relationship indexes of other tables that name them.
  for (auto& li : def.logicalIndexes) {
    if (li.number > number) --li.number;
    if (li.relatedPage == tdefPage && li.relatedIndex > static_cast<int32_t>(number))
      --li.relatedIndex;
  }
  for (const auto& t : userTables()) {
    if (t.id == tdefPage) continue;
    TableDef other = table(t.id).def();
    bool changed = false;
    for (auto& li : other.logicalIndexes)
      if (li.relatedPage == tdefPage && li.relatedIndex > static_cast<int32_t>(number)) {
        --li.relatedIndex;
        changed = true;
      }
    if (changed) rewriteDefinition(t.id, std::move(other));
  }
  const bool shared = std::any_of(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                                  [&](const LogicalIndexDef& li) { return li.realIndex == real; });
  if (shared || real >= def.realIndexes.size()) return;
  const RealIndexDef ri = def.realIndexes[real];
  IndexPageIo io(pager_, f_, global_, ri.mapPointer);
  IndexTree(io, ri.rootPage, tdefPage).destroy();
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

void Catalog::createForeignKey(std::string_view tableName, const ForeignKeyRequest& request,
                               double now) {
  std::optional<TableEntry> from = findUserTable(tableName);
  if (!from) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  std::optional<TableEntry> to = findUserTable(request.referencedTable);
  if (!to) throw EngineError(ErrorNumber::TableNotExists, request.referencedTable, kSourceDatabase);
  validateName(request.name);
  if (!relationships())
    throw refused("This database has no MSysRelationships table to hold a relationship.");
  bool taken = false;
  forEachRelationship([&](const Relationship& r) {
    taken = taken || sameObjectName(r.name, request.name, locale_.order);
  });
  TableDef fromDef = table(from->id).def();
  for (const auto& li : fromDef.logicalIndexes)
    taken = taken || sameObjectName(li.name, request.name, locale_.order);
  if (taken) throw EngineError(ErrorNumber::ObjectExists, request.name, kSourceDatabase);
  const bool self = from->id == to->id;
  TableDef toDefOwn = self ? TableDef{} : table(to->id).def();
  TableDef& toDef = self ? fromDef : toDefOwn;
  if (request.enforced && (fromDef.logicalIndexes.size() + (self ? 2 : 1) > kMaxIndexes ||
                           toDef.logicalIndexes.size() >= kMaxIndexes))
    throw refused("A table has at most 32 indexes.", from->name);

  auto column = [&](const TableDef& def, const std::string& name, const std::string& table) {
    for (const auto& c : def.columns)
      if (sameObjectName(c.def.name, name, locale_.order)) return c;
    throw EngineError(ErrorNumber::ItemNotFound,
                      "Column '" + name + "' is not in table '" + table + "'.",
                      std::string(kSourceDatabase), 0, name);
  };
  std::vector<ColumnInfo> fromCols, toCols;
  for (const auto& name : request.columns) fromCols.push_back(column(fromDef, name, from->name));
  // The referenced key: the columns named, or the referenced table's primary key.
  const LogicalIndexDef* key = nullptr;
  if (request.referencedColumns.empty()) {
    for (const auto& li : toDef.logicalIndexes)
      if (li.type == kLogicalPrimaryKey) key = &li;
    if (!key) throw EngineError(ErrorNumber::NoUniqueIndexReferenced, {}, kSourceDatabase);
    for (const auto& ref : toDef.realIndexes.at(key->realIndex).columns)
      for (const auto& c : toDef.columns)
        if (c.number == ref.column) toCols.push_back(c);
  } else {
    for (const auto& name : request.referencedColumns)
      toCols.push_back(column(toDef, name, to->name));
    for (const auto& li : toDef.logicalIndexes) {
      if (!request.enforced) break;
      const RealIndexDef& ri = toDef.realIndexes.at(li.realIndex);
      if ((ri.flags & kIndexUnique) == 0 || ri.columns.size() != toCols.size()) continue;
      bool same = true;
      for (size_t i = 0; i < toCols.size(); ++i) same = same && ri.columns[i].column == toCols[i].number;
      if (same && (!key || li.type == kLogicalPrimaryKey)) key = &li;
    }
    if (!key && request.enforced)
      throw EngineError(ErrorNumber::NoUniqueIndexReferenced, {}, kSourceDatabase);
  }
  if (fromCols.size() != toCols.size())
    throw EngineError(ErrorNumber::RelationshipMismatch, {}, kSourceDatabase);
  for (size_t i = 0; i < fromCols.size(); ++i)
    if (fromCols[i].def.type != toCols[i].def.type)
      throw EngineError(ErrorNumber::RelationshipMismatch, {}, kSourceDatabase);
  // Unique over exactly these columns, in this order.
  auto uniqueOver = [](const TableDef& def, const std::vector<ColumnInfo>& cols) {
    for (const auto& ri : def.realIndexes) {
      if ((ri.flags & kIndexUnique) == 0 || ri.columns.size() != cols.size()) continue;
      bool same = true;
      for (size_t i = 0; i < cols.size(); ++i) same = same && ri.columns[i].column == cols[i].number;
      if (same) return true;
    }
    return false;
  };
  std::vector<RelationshipColumns> pairs;
  for (size_t i = 0; i < fromCols.size(); ++i)
    pairs.push_back({fromCols[i].def.name, toCols[i].def.name});
  Relationship r;
  r.name = request.name;
  r.table = from->name;
  r.referencedTable = to->name;
  if (!request.enforced) {
    // One-to-one only when both sides' columns are unique keys; Access calls
    // the rest one-to-many or indeterminate without a flag for either.
    const bool one = uniqueOver(fromDef, fromCols) && uniqueOver(toDef, toCols);
    writeRelationship(r, pairs, kRelationNotEnforced | (one ? 0x01 : 0x00), now);
    return;
  }
  const uint32_t keyReal = key->realIndex;
  const uint32_t keyNumber = key->number;

  // Every row of the referencing table must find its row (a key with a NULL part
  // refers to nothing).
  {
    Table& target = table(to->id);
    const RealIndexDef keyIndex = toDef.realIndexes[keyReal];
    Table& source = table(from->id);
    std::vector<Value> probe(target.rowWidth());
    std::vector<uint8_t> k;
    source.scan(
        [&](RowId, std::vector<Value>& v) {
          bool anyNull = false;
          for (size_t i = 0; i < fromCols.size(); ++i) {
            const Value& value =
                fromCols[i].number < v.size() ? v[fromCols[i].number] : Value{};
            anyNull = anyNull || value.isNull();
            probe[toCols[i].number] = value;
          }
          if (anyNull) return;
          if (!target.indexKey(keyIndex, probe, k))
            throw EngineError(ErrorNumber::RelatedRecordRequired, to->name, kSourceDatabase);
          IndexPageIo io(pager_, f_, global_, keyIndex.mapPointer);
          if (!IndexTree(io, keyIndex.rootPage, to->id).containsKey(k))
            throw EngineError(ErrorNumber::RelatedRecordRequired, to->name, kSourceDatabase);
        },
        true);
  }

  // The referencing side's index: its columns in key order, duplicates allowed.
  RealIndexDef wanted;
  wanted.flags = f_.indexFlagsAlways;
  for (const auto& c : fromCols) wanted.columns.push_back({c.number, kIndexColumnAscending});
  auto nextNumber = [](const TableDef& def) {
    uint32_t n = 0;
    for (const auto& li : def.logicalIndexes) n = std::max(n, li.number + 1);
    return n;
  };
  // One-to-one when the referencing columns are a unique key of their own.
  const bool oneToOne = uniqueOver(fromDef, fromCols);

  // The referenced side gets a logical index over its key's real index, pointing
  // at the referencing side's one. Access names it ".r" and the letter of its
  // number ('A' + number: ".rC" at number 2, in every Access-made file seen);
  // when that name is taken, the first free letter.
  LogicalIndexDef primarySide;
  primarySide.number = nextNumber(toDef);
  auto free = [&](const std::string& name) {
    return std::none_of(toDef.logicalIndexes.begin(), toDef.logicalIndexes.end(),
                        [&](const LogicalIndexDef& li) { return sameName(li.name, name); });
  };
  if (primarySide.number < 26 &&
      free(std::string(".r") + static_cast<char>('A' + primarySide.number))) {
    primarySide.name = std::string(".r") + static_cast<char>('A' + primarySide.number);
  } else {
    for (char c = 'B';; c = c == 'Z' ? 'a' : static_cast<char>(c + 1)) {
      const std::string name = std::string(".r") + c;
      if (free(name)) {
        primarySide.name = name;
        break;
      }
      if (c == 'z') throw refused("A table has at most 32 indexes.", to->name);
    }
  }
  primarySide.realIndex = keyReal;
  primarySide.relatedType = 1;
  primarySide.relatedPage = from->id;
  primarySide.cascadeUpdate = 0;
  primarySide.cascadeDelete = 0;
  primarySide.type = kLogicalForeignKey;
  toDef.logicalIndexes.push_back(primarySide);

  LogicalIndexDef secondarySide;
  secondarySide.name = request.name;
  secondarySide.number = nextNumber(fromDef);
  secondarySide.realIndex = realIndexFor(*from, fromDef, wanted);
  secondarySide.relatedType = 2;
  secondarySide.relatedIndex = static_cast<int32_t>(primarySide.number);
  secondarySide.relatedPage = to->id;
  secondarySide.cascadeUpdate = 0;
  secondarySide.cascadeDelete = 0;
  secondarySide.type = kLogicalForeignKey;
  fromDef.logicalIndexes.push_back(secondarySide);
  for (auto& li : toDef.logicalIndexes)
    if (li.name == primarySide.name) li.relatedIndex = static_cast<int32_t>(secondarySide.number);
  (void)keyNumber;

  if (!self) rewriteDefinition(to->id, std::move(toDefOwn));
  rewriteDefinition(from->id, std::move(fromDef));
  writeRelationship(r, pairs, oneToOne ? 0x01 : 0x00, now);
}

void Catalog::dropConstraint(std::string_view tableName, std::string_view name) {
  std::optional<TableEntry> entry = findUserTable(tableName);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, tableName, kSourceDatabase);
  std::optional<Relationship> found;
  forEachRelationship([&](const Relationship& r) {
    if (!found && sameObjectName(r.name, name, locale_.order) &&
        sameObjectName(r.table, entry->name, locale_.order))
      found = r;
  });
  if (!found) {
    try {
      dropIndex(tableName, name);
    } catch (const EngineError& e) {
      if (e.number() != ErrorNumber::NotAnIndex) throw;
      throw EngineError(ErrorNumber::ConstraintNotFound, {}, kSourceDatabase);
    }
    return;
  }
  // Both sides' logical indexes go: the referencing side's by the relationship's
  // name, the referenced side's the one that points back at it.
  TableDef def = table(entry->id).def();
  auto own = std::find_if(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                          [&](const LogicalIndexDef& li) {
                            return li.type == kLogicalForeignKey &&
                                   sameObjectName(li.name, found->name, locale_.order);
                          });
  if (own != def.logicalIndexes.end()) {
    const uint32_t otherPage = own->relatedPage;
    const int32_t otherNumber = own->relatedIndex;
    const uint32_t number = own->number;
    if (otherPage == entry->id) {
      // A table that refers to itself: the higher number goes first, so the
      // lower one keeps its number.
      const uint32_t first = std::max<uint32_t>(number, static_cast<uint32_t>(otherNumber));
      const uint32_t second = std::min<uint32_t>(number, static_cast<uint32_t>(otherNumber));
      removeLogicalIndex(entry->id, def, first);
      removeLogicalIndex(entry->id, def, second);
    } else {
      if (otherNumber >= 0 && otherPage != 0) {
        TableDef other = table(otherPage).def();
        removeLogicalIndex(otherPage, other, static_cast<uint32_t>(otherNumber));
        rewriteDefinition(otherPage, std::move(other));
        def = table(entry->id).def();
        own = std::find_if(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                           [&](const LogicalIndexDef& li) {
                             return li.type == kLogicalForeignKey &&
                                    sameObjectName(li.name, found->name, locale_.order);
                           });
      }
      if (own != def.logicalIndexes.end()) removeLogicalIndex(entry->id, def, own->number);
    }
    rewriteDefinition(entry->id, std::move(def));
  }
  eraseRelationship(found->name);
}

}  // namespace jet
