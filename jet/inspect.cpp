/*
 * Opens a database file for reading and hands out its tables, rows, relationships and index
 * contents through one catalog. The constructor goes from raw header bytes to format, pager,
 * global map and catalog, and throws on a file it cannot accept, so the other methods rely on
 * those members being set. Row access goes through the catalog's table scan, while index entries
 * are read by walking the tree from its root page. The index check brings both paths together and
 * compares what the tree holds with keys computed from the rows.
 */
#include "jet/inspect.h"

#include <map>

#include "jet/error.h"
#include "jet/file.h"
#include "jet/index.h"
#include "jet/pager.h"

namespace jet {

DatabaseReader::DatabaseReader(const std::string& path) {
  auto file = std::make_unique<File>(path, File::Mode::ReadOnly);
  // An interrupted batch must be rolled back by a writer before anyone reads.
  if (fileExists(Pager::journalPath(path)))
    throw EngineError(ErrorNumber::FileLocked, path, kSourceEngine);
  std::vector<uint8_t> probe(4096);
  file->readAt(0, probe);
  FormatKind kind;
  if (file->size() < 2048 || !hasEngineSignature(probe)) throw notADatabase(path);
  if (!detectFormat(probe, kind))
    throw EngineError(ErrorNumber::UnrecognizedFormat, path, kSourceEngine);
  f_ = &formatFor(kind);
  header_ = parseHeader(probe, kind);
  // The file must be a whole number of pages: with 4096-byte pages, 10000 bytes leave 1808 over
  // and the open fails. A nonzero database key is refused with the same error.
  if (header_.databaseKey != 0 || file->size() % f_->pageSize != 0)
    throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
  // Ownership of the file passes to the pager here, so its size has to be checked before this
  // line.
  pager_ = std::make_unique<Pager>(std::move(file), f_->pageSize, f_->maxPages());
  global_ = std::make_unique<GlobalMap>(*pager_, *f_);
  CatalogLocale locale;
  locale.codePage = header_.codePage;
  locale.collation = header_.collation;
  locale.collationVersion = header_.collationVersion;
  locale.order = sortOrderFor(kind, header_.collation, header_.collationVersion);
  catalog_ = std::make_unique<Catalog>(*pager_, *f_, *global_, locale);
  // As a writer does: a catalog whose own definition is damaged fails here,
  // with the file's name.
  try {
    // Built only for the errors its construction can raise; the object itself is not used.
    const Table catalogDefinition(*pager_, *f_, *global_, kCatalogTdefPage, locale.codePage,
                                  locale.order);
  } catch (const EngineError& e) {
    // Only this error is raised again with the path; other errors pass through unchanged.
    if (e.number() == ErrorNumber::CannotOpenDatabase)
      throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
    throw;
  }
}

DatabaseReader::~DatabaseReader() = default;

std::vector<std::vector<Value>> DatabaseReader::rowsOf(const std::string& table) {
  std::vector<std::vector<Value>> out;
  for (const auto& t : tables())
    if (t.name == table) rows(t.id, [&](std::vector<Value>& v) { out.push_back(v); });
  return out;
}

std::vector<std::pair<std::vector<uint8_t>, RowId>> DatabaseReader::indexEntries(
    uint32_t tdefPage, const std::string& name) {
  const TableDef& def = catalog_->table(tdefPage).def();
  for (const auto& li : def.logicalIndexes) {
    // A logical index whose real index number is out of range is passed over like one with another
    // name, which also keeps the subscript below in bounds.
    if (li.name != name || li.realIndex >= def.realIndexes.size()) continue;
    const RealIndexDef& ri = def.realIndexes[li.realIndex];
    IndexPageIo io(*pager_, *f_, *global_, ri.mapPointer);
    return IndexTree(io, ri.rootPage, tdefPage).entries();
  }
  return {};
}

std::vector<std::pair<std::vector<uint8_t>, RowId>> DatabaseReader::rowKeys(uint32_t tdefPage,
                                                                            size_t realIndex) {
  std::vector<std::pair<std::vector<uint8_t>, RowId>> out;
  Table& table = catalog_->table(tdefPage);
  if (realIndex >= table.def().realIndexes.size()) return out;
  table.scan([&](RowId id, std::vector<Value>& v) {
    std::vector<uint8_t> key;
    // A row is left out when the index holds no entry for it or when no key can be made from its
    // values.
    if (table.hasIndexEntry(realIndex, v) && table.indexKey(realIndex, v, key))
      out.emplace_back(std::move(key), id);
  });
  return out;
}

std::vector<uint8_t> DatabaseReader::propertyBlob(const std::string& table) {
  return catalog_->propertyBlob(table);
}

std::vector<Relationship> DatabaseReader::relationships() {
  std::vector<Relationship> out;
  catalog_->forEachRelationship([&](const Relationship& r) { out.push_back(r); });
  return out;
}

std::vector<TableEntry> DatabaseReader::tables(bool withSystem) {
  return withSystem ? catalog_->allTables() : catalog_->userTables();
}

const TableDef& DatabaseReader::definition(uint32_t tdefPage) {
  return catalog_->table(tdefPage).def();
}

void DatabaseReader::rows(uint32_t tdefPage, const std::function<void(std::vector<Value>&)>& fn) {
  catalog_->table(tdefPage).scan([&](RowId, std::vector<Value>& v) { fn(v); });
}

}  // namespace jet

namespace jet {

std::vector<std::string> DatabaseReader::checkIndexes(uint32_t tdefPage) {
  std::vector<std::string> problems;
  Table& table = catalog_->table(tdefPage);
  // One scan serves all the indexes, at the cost of holding every row of the table in memory.
  std::map<RowId, std::vector<Value>> live;
  table.scan([&](RowId id, std::vector<Value>& v) { live.emplace(id, v); });
  for (size_t i = 0; i < table.def().realIndexes.size(); ++i) {
    const RealIndexDef& ri = table.def().realIndexes[i];
    IndexPageIo io(*pager_, *f_, *global_, ri.mapPointer);
    const auto entries = IndexTree(io, ri.rootPage, tdefPage).entries();
    const std::string name = "index " + std::to_string(i) + ": ";
    size_t expected = 0;
    for (const auto& [id, values] : live) expected += table.hasIndexEntry(i, values) ? 1 : 0;
    if (entries.size() != expected)
      problems.push_back(name + std::to_string(entries.size()) + " entries for " +
                         std::to_string(expected) + " rows");
    for (size_t e = 0; e < entries.size(); ++e) {
      // Pairs compare by key, then by row, so equal keys are in order while their row ids rise;
      // the same key and row twice is reported.
      if (e > 0 && !(entries[e - 1] < entries[e]))
        problems.push_back(name + "entries out of order");
      auto row = live.find(entries[e].second);
      std::vector<uint8_t> key;
      if (row == live.end()) {
        problems.push_back(name + "entry for a row that does not exist");
      } else if (!table.indexKey(i, row->second, key) || key != entries[e].first) {
        problems.push_back(name + "entry key differs from its row's key");
      }
    }
  }
  return problems;
}

}  // namespace jet
