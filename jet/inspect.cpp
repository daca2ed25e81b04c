#include "jet/inspect.h"

#include "jet/error.h"
#include "jet/file.h"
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
  if (file->size() < 2048 || !detectFormat(probe, kind))
    throw EngineError(ErrorNumber::UnrecognizedFormat, path, kSourceEngine);
  f_ = &formatFor(kind);
  header_ = parseHeader(probe, kind);
  if (header_.databaseKey != 0)
    throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
  pager_ = std::make_unique<Pager>(std::move(file), f_->pageSize, f_->maxPages());
  global_ = std::make_unique<GlobalMap>(*pager_, *f_);
  CatalogLocale locale;
  locale.codePage = header_.codePage;
  locale.collation = header_.collation;
  locale.collationVersion = header_.collationVersion;
  locale.order = sortOrderFor(kind, header_.collation, header_.collationVersion);
  catalog_ = std::make_unique<Catalog>(*pager_, *f_, *global_, locale);
}

DatabaseReader::~DatabaseReader() = default;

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
