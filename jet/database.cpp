// The public database handle over the pager, the global map and the catalog.
// Each statement runs inside a pager statement: a failure puts back every page
// it changed and the cached objects are rebuilt from the pages. Inside a
// transaction the statements form one pager batch, committed or rolled back
// as one; outside one they are committed in batches (by age and count) and at
// close. A failed write rolls the whole batch back (see jet/pager.h), which
// ends the transaction.
#include "jet/database.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "jet/catalog.h"
#include "jet/database_open.h"
#include "jet/error.h"
#include "jet/file.h"
#include "jet/format.h"
#include "jet/header.h"
#include "jet/pager.h"
#include "jet/properties.h"
#include "jet/sql.h"
#include "jet/text.h"
#include "jet/usage_map.h"
#include "platform/codepage.h"

namespace jet {
namespace {

// A batch commits once it is this old or this long; a crash loses at most one batch.
// The time decides in practice: every commit waits for the disk, so a fast run
// of inserts should not commit more often than once a second.
constexpr auto kBatchDuration = std::chrono::milliseconds(1000);
constexpr uint32_t kStatementsPerBatch = 1000000;
constexpr uint32_t kStatementsPerClockRead = 16;
constexpr uint16_t kGeneralCollation = 1033;
// The sort memory of the indexes announced on one table, in index builds'
// budgets, and the least one of them gets when many share it.
constexpr size_t kAnnouncedSortBuilds = 3;
constexpr size_t kLeastSortMemory = size_t{1} << 20;
constexpr uint16_t kDefaultCodePage = 1252;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kUnixEpochOleDate = 25569.0;  // 1970-01-01 as days since 1899-12-30

// The time a new database and a new table are stamped with: now, or the
// reproducible-builds convention's SOURCE_DATE_EPOCH (seconds since 1970 UTC)
// when it is set, so that the same run writes the same bytes.
double nowOleDate() {
  std::time_t t = std::time(nullptr);
  if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH"); fixed && *fixed) {
    char* end = nullptr;
    const long long seconds = std::strtoll(fixed, &end, 10);
    if (*end == '\0' && seconds >= 0) t = static_cast<std::time_t>(seconds);
  }
  std::tm local{};
  localtime_r(&t, &local);
  // Local wall-clock time, as the engine stores dates.
  const double seconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff);
  return kUnixEpochOleDate + seconds / kSecondsPerDay;
}

FormatKind kindFor(Version v) {
  switch (v) {
    case Version::V1_0:
    case Version::V2_0:
    case Version::V3_0:
      return FormatKind::Jet3;
    case Version::V4_0:
      return FormatKind::Jet4;
    case Version::V12_0:
      return FormatKind::Ace12;
  }
  return FormatKind::Jet4;
}

// Reads ";LANGID=0x0419;CP=1251;COUNTRY=0" (keys in any case and order).
void parseLocale(std::string_view locale, uint16_t& collation, uint16_t& codePage) {
  collation = kGeneralCollation;
  codePage = kDefaultCodePage;
  size_t at = 0;
  while (at <= locale.size()) {
    size_t end = locale.find(';', at);
    if (end == std::string_view::npos) end = locale.size();
    std::string_view part = locale.substr(at, end - at);
    at = end + 1;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(part.substr(0, eq));
    for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string value(part.substr(eq + 1));
    try {
      if (key == "LANGID")
        collation = static_cast<uint16_t>(std::stoul(value, nullptr, 0));
      else if (key == "CP")
        codePage = static_cast<uint16_t>(std::stoul(value, nullptr, 0));
    } catch (const std::exception&) {
      throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceEngine);
    }
  }
}

bool plainAscii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

class DatabaseImpl final : public Database {
 public:
  DatabaseImpl(std::unique_ptr<Pager> pager, const Format& f, const HeaderInfo& header,
               size_t sortMemory = 0)
      : pager_(std::move(pager)), f_(f), sortMemory_(sortMemory) {
    locale_.codePage = header.codePage;
    locale_.collation = header.collation;
    locale_.collationVersion = header.collationVersion;
    locale_.order = sortOrderFor(f.kind, header.collation, header.collationVersion);
    rebuild();
    // The catalog's own definition is read now, so that a file damaged there
    // fails to open rather than at its first statement.
    const Table catalogDefinition(*pager_, f_, *global_, kCatalogTdefPage, locale_.codePage,
                                  locale_.order);
  }
  ~DatabaseImpl() override {
    try {
      close();
    } catch (...) {
      // The destructor cannot report; an uncommitted batch is rolled back at the next open.
    }
  }

  std::vector<std::string> tableNames() override {
    requireOpen();
    requireCatalog();
    std::vector<std::string> out;
    for (auto& t : catalog_->userTables()) out.push_back(t.name);
    return out;
  }

  bool findTable(std::string_view name, std::string* actual) override {
    requireOpen();
    requireCatalog();
    auto t = catalog_->findUserTable(name);
    if (t && actual) *actual = t->name;
    return t.has_value();
  }

  void execute(std::string_view text) override {
    requireOpen();
    // A run of inserts into one table repeats the same head ("INSERT INTO t (a, b)
    // VALUES ("): when this one does, only its values are read, into reused storage.
    const bool sameHead = head_.page != 0 && text.size() > head_.text.size() &&
                          text.compare(0, head_.text.size(), head_.text) == 0;
    std::optional<sql::Statement> statement;
    if (sameHead) {
      sql::parseInsertValues(text, head_.text.size(), head_.named, literals_);
    } else {
      statement = sql::parse(text);
      head_.page = 0;
    }
    runStatement([&] {
      if (sameHead) {
        insertValues(literals_);
      } else if (auto* c = std::get_if<sql::CreateTable>(&*statement)) {
        tablesChanged_ = true;
        if (compressNewText_)
          for (auto& column : c->columns) column.compressedUnicode = true;
        catalog_->createTable(c->table, c->columns, nowOleDate());
        for (const auto& constraint : c->constraints) addConstraint(c->table, constraint);
        createTableProperties(*c);
      } else if (auto* d = std::get_if<sql::DropTable>(&*statement)) {
        tablesChanged_ = true;
        catalog_->dropTable(d->table);
      } else if (auto* ci = std::get_if<sql::CreateIndex>(&*statement)) {
        IndexRequest request;
        request.name = ci->index;
        for (const auto& k : ci->columns) request.columns.push_back({k.name, k.descending});
        request.unique = ci->unique;
        request.primary = ci->primary;
        request.required = ci->disallowNull;
        request.ignoreNulls = ci->ignoreNull;
        catalog_->createIndex(ci->table, request, &collected_);
      } else if (auto* di = std::get_if<sql::DropIndex>(&*statement)) {
        tablesChanged_ = true;
        catalog_->dropIndex(di->table, di->index);
      } else if (auto* a = std::get_if<sql::AlterTable>(&*statement)) {
        tablesChanged_ = true;
        alterTable(*a);
      } else {
        auto& ins = std::get<sql::Insert>(*statement);
        resolveHead(ins, text);
        insertValues(ins.values);
        literals_ = std::move(ins.values);
      }
    });
  }

  void compressNewText(bool on) override { compressNewText_ = on; }

  std::vector<PropertyInfo> properties(std::string_view table) override {
    requireOpen();
    requireCatalog();
    const PropertyText codec{f_.kind, locale_.codePage};
    const PropertyBlob blob = parsePropertyBlob(catalog_->propertyBlob(table), codec);
    std::vector<PropertyInfo> out;
    for (const auto& m : blob.maps)
      for (const auto& p : m.properties)
        out.push_back({m.column ? m.name : std::string(), p.name, p.type, (p.flags & 1) != 0,
                       propertyValueText(p, codec)});
    return out;
  }

  void setProperties(std::string_view table,
                     const std::vector<PropertySetting>& settings) override {
    requireOpen();
    runStatement([&] { applyProperties(table, settings); });
  }

  std::vector<ColumnDef> scanColumns(std::string_view table, const std::vector<std::string>& columns,
                   const std::function<void(const std::vector<ColumnDef>&, std::vector<Value>&)>&
                       fn) override {
    requireOpen();
    requireCatalog();
    auto entry = catalog_->findUserTable(table);
    if (!entry) throw EngineError(ErrorNumber::TableNotExists, table, kSourceDatabase);
    Table& t = catalog_->table(entry->id);
    std::vector<ColumnDef> defs;
    std::vector<uint16_t> numbers;
    std::vector<char> wanted(t.rowWidth(), 0);
    for (const std::string& name : columns) {
      const ColumnInfo* c = t.def().find(name);
      for (size_t k = 0; !c && k < t.def().columns.size(); ++k)
        if (sameObjectName(t.def().columns[k].def.name, name, locale_.order))
          c = &t.def().columns[k];
      if (!c) throw EngineError(ErrorNumber::ItemNotFound, name, kSourceDatabase);
      defs.push_back(c->def);
      numbers.push_back(c->number);
      if (c->number < wanted.size()) wanted[c->number] = 1;
    }
    if (!fn) return defs;
    std::vector<Value> picked(columns.size());
    t.scan(
        [&](RowId, std::vector<Value>& values) {
          for (size_t k = 0; k < numbers.size(); ++k)
            picked[k] = numbers[k] < values.size() ? std::move(values[numbers[k]]) : Value::null();
          fn(defs, picked);
        },
        true, &wanted);
    return defs;
  }

 private:
  void applyProperties(std::string_view table, const std::vector<PropertySetting>& settings) {
    {
      const PropertyText codec{f_.kind, locale_.codePage};
      const TableDef* def = nullptr;
      if (!table.empty()) {
        auto entry = catalog_->findUserTable(table);
        if (!entry) throw EngineError(ErrorNumber::TableNotExists, table, kSourceDatabase);
        def = &catalog_->table(entry->id).def();
      }
      PropertyBlob blob = parsePropertyBlob(catalog_->propertyBlob(table), codec);
      for (const auto& s : settings) {
        if (s.name.empty()) throw EngineError(ErrorNumber::NameNotValid, s.name, kSourceDatabase);
        PropertyMap* map = &blob.object();
        if (!s.column.empty()) {
          // A column's map carries the column's name as the table stores it.
          const ColumnInfo* c = def ? def->find(s.column) : nullptr;
          for (size_t k = 0; def && !c && k < def->columns.size(); ++k)
            if (sameObjectName(def->columns[k].def.name, s.column, locale_.order))
              c = &def->columns[k];
          if (!c) throw EngineError(ErrorNumber::ItemNotFound, s.column, kSourceDatabase);
          map = &blob.columnOrNew(c->def.name);
        }
        if (s.value.isNull()) {
          map->erase(s.name);
          // A column left without properties loses its map, as if it never had one.
          if (map->column && map->properties.empty())
            std::erase_if(blob.maps, [map](const PropertyMap& m) { return &m == map; });
        } else
          map->set(makeProperty(s.name, s.type, s.value, codec));
      }
      catalog_->setPropertyBlob(table, blob.empty() && blob.names.empty()
                                           ? std::vector<uint8_t>()
                                           : serializePropertyBlob(blob, codec));
    }
    if (!table.empty()) {
      // A changed Required takes effect at the next row; the kept head is read again.
      if (auto entry = catalog_->findUserTable(table)) applyRequired(*entry);
      head_.page = 0;
    }
  }

  // The table's columns refuse NULL as their Required properties say (the
  // definition does not keep it). Returns the names of the columns that have
  // a DefaultValue.
  std::vector<std::string> applyRequired(const TableEntry& entry) {
    Table& t = catalog_->table(entry.id);
    const PropertyText codec{f_.kind, locale_.codePage};
    const PropertyBlob blob = parsePropertyBlob(catalog_->propertyBlob(entry.name), codec);
    std::vector<std::string> defaulted;
    for (size_t k = 0; k < t.def().columns.size(); ++k) {
      const PropertyMap* m = blob.column(t.def().columns[k].def.name);
      const Property* required = m ? m->find("Required") : nullptr;
      const bool on = required && propertyValueText(*required, codec) == "true";
      // CREATE TABLE's NOT NULL is kept as this property too.
      t.setRequired(k, on);
      if (m && m->find("DefaultValue")) defaulted.push_back(t.def().columns[k].def.name);
    }
    return defaulted;
  }

  // What CREATE TABLE says beyond the definition: NOT NULL is the column's
  // Required property and DEFAULT its DefaultValue, as Access keeps them.
  void createTableProperties(const sql::CreateTable& c) {
    std::vector<PropertySetting> settings;
    for (size_t i = 0; i < c.columns.size(); ++i) {
      if (i < c.defaults.size() && !c.defaults[i].empty())
        settings.push_back(
            {c.columns[i].name, "DefaultValue", ColumnType::Memo, Value::ofText(c.defaults[i])});
      if (c.columns[i].notNull)
        settings.push_back({c.columns[i].name, "Required", ColumnType::Boolean, Value::ofInt(1)});
    }
    if (!settings.empty()) applyProperties(c.table, settings);
  }

 public:
  void insert(std::string_view head, std::vector<sql::Literal>& values) override {
    requireOpen();
    const bool sameHead = head_.page != 0 && head == head_.text;
    std::optional<sql::Statement> statement;
    sql::Insert* ins = nullptr;
    if (sameHead) {
      // The check the value list's reader makes, with its error, before the statement starts.
      if (head_.named != 0 && head_.named != values.size())
        throw EngineError(ErrorNumber::ValueCountMismatch);
    } else {
      // The head is read as the statement it begins, with a NULL for each
      // value: its errors, and a value count its columns do not take, are
      // then those of the statement itself, whose values read without error.
      std::string text(head);
      for (size_t i = 0; i < values.size(); ++i) text += i == 0 ? "NULL" : ", NULL";
      text += ')';
      statement = sql::parse(text);
      head_.page = 0;
      ins = std::get_if<sql::Insert>(&*statement);
      if (!ins || ins->valuesOffset != head.size())
        throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceDatabase);
    }
    runStatement([&] {
      if (ins) resolveHead(*ins, head);
      insertValues(values);
    });
  }

  bool expectIndex(std::string_view text) override {
    requireOpen();
    if (!transaction_) return false;
    try {
      sql::Statement statement = sql::parse(text);
      const auto* ci = std::get_if<sql::CreateIndex>(&statement);
      if (!ci) return false;
      requireCatalog();
      IndexRequest request;
      request.name = ci->index;
      for (const auto& k : ci->columns) request.columns.push_back({k.name, k.descending});
      auto [page, columns] = catalog_->indexColumns(ci->table, request);
      Table& table = catalog_->table(page);
      if (table.def().rowCount != 0) return false;
      for (const CollectedKeys& c : collected_) {
        if (c.table != page || c.index.columns.size() != columns.size()) continue;
        bool same = true;
        for (size_t k = 0; k < columns.size(); ++k)
          same = same && c.index.columns[k].column == columns[k].column &&
                 c.index.columns[k].flags == columns[k].flags;
        if (same) return true;  // one set of entries serves both
      }
      CollectedKeys keys;
      keys.table = page;
      keys.index.columns = std::move(columns);
      keys.keyColumns.assign(table.rowWidth(), 0);
      for (const auto& ref : keys.index.columns) {
        if (ref.column < keys.keyColumns.size()) keys.keyColumns[ref.column] = 1;
        const ColumnInfo* column = nullptr;
        for (const auto& c : table.def().columns)
          if (c.number == ref.column) column = &c;
        if (!column) return false;
        keys.encoding.push_back({column->def, (ref.flags & kIndexColumnAscending) != 0});
        keys.boolean.push_back(column->def.type == ColumnType::Boolean ? 1 : 0);
        keys.source.push_back(keyValueSource(*column));
      }
      collected_.push_back(std::move(keys));
      ++setsVersion_;
      // Each announced index of a table sorts in the memory of one index
      // build, and all of them together in kAnnouncedSortBuilds builds'
      // memory: the program's memory stays bounded however many it plans.
      // The table holds no row yet, so no sorter holds an entry to lose.
      size_t sharing = 0;
      for (const CollectedKeys& c : collected_) sharing += c.table == page ? 1 : 0;
      const size_t budget = catalog_->sortMemory();
      for (CollectedKeys& c : collected_)
        if (c.table == page)
          c.sorter = std::make_unique<KeySorter>(
              std::max(std::min(budget, budget * kAnnouncedSortBuilds / sharing),
                       kLeastSortMemory),
              KeySorter::Threads::Background);
      return true;
    } catch (const EngineError&) {
      // The statement itself will say what is wrong with it, when it runs.
      return false;
    }
  }

  void begin() override {
    requireOpen();
    if (transaction_) throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceDatabase);
    collected_.clear();
    commitBatch();  // statements before the transaction are not part of it
    transaction_ = true;
  }

  void commit() override {
    requireOpen();
    if (!transaction_) throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceDatabase);
    transaction_ = false;
    collected_.clear();
    commitBatch();
  }

  void rollback() override {
    requireOpen();
    if (!transaction_) throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceDatabase);
    transaction_ = false;
    collected_.clear();
    try {
      pager_->rollback();
    } catch (...) {
      rebuildAfterFailure();
      throw;
    }
    rebuildAfterFailure();
  }

  bool inTransaction() override { return transaction_; }
  int textCodePage() override { return f_.jet3 ? locale_.codePage : 0; }
  uint64_t sizeLimit() override { return uint64_t{pager_->maxPages()} * pager_->pageSize(); }

  void close() override {
    if (!pager_) return;
    // The handle is closed whatever happens below; a failure is still reported.
    collected_.clear();
    catalog_.reset();
    global_.reset();
    const std::unique_ptr<Pager> pager = std::move(pager_);
    // An open transaction was not asked to commit: it is undone.
    if (transaction_) {
      transaction_ = false;
      pager->rollback();
    }
    pager->commit();
  }

 private:
  // Runs one statement's changes inside a pager statement, undoing them on a
  // failure, and commits the batch when it is due.
  template <typename Body>
  void runStatement(Body&& body) {
    requireCatalog();
    pending_ = 0;
    tablesChanged_ = false;
    pager_->beginStatement();
    try {
      body();
      pager_->endStatement();
    } catch (...) {
      if (pager_->batchRolledBack())
        transaction_ = false;
      else
        pager_->rollbackStatement();
      rebuildAfterFailure();
      // A failed statement leaves no entry behind; one that ended the
      // transaction took every row the entries stood for.
      for (CollectedKeys& c : collected_) c.used = false;
      if (!transaction_) collected_.clear();
      throw;
    }
    if (!collected_.empty()) afterStatement();
    if (transaction_) return;
    const uint32_t done = pager_->statementsInBatch();
    if (done == 1) batchStart_ = std::chrono::steady_clock::now();
    // The clock is read every few statements only: a batch may run a few
    // statements past its time, and a run of quick inserts saves a clock read each.
    if (done >= kStatementsPerBatch ||
        (done % kStatementsPerClockRead == 0 &&
         std::chrono::steady_clock::now() - batchStart_ >= kBatchDuration))
      commitBatch();
  }

  void requireOpen() {
    if (!pager_) throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceDatabase);
  }

  void commitBatch() {
    try {
      pager_->commit();
    } catch (...) {
      // The pager rolled the batch back: the cached objects may show its changes.
      rebuildAfterFailure();
      throw;
    }
  }

  void rebuild() {
    head_.page = 0;
    catalog_.reset();
    global_ = std::make_unique<GlobalMap>(*pager_, f_);
    catalog_ = std::make_unique<Catalog>(*pager_, f_, *global_, locale_);
    if (sortMemory_ != 0) catalog_->setSortMemory(sortMemory_);
  }
  // After a failure, while its error is on its way: a rebuild that fails too
  // (the file cannot be read) is left to the next statement.
  void rebuildAfterFailure() {
    try {
      rebuild();
    } catch (...) {
      catalog_.reset();
      global_.reset();
    }
  }
  void requireCatalog() {
    if (!catalog_) rebuild();
  }

  void alterTable(const sql::AlterTable& a) {
    if (!catalog_->findUserTable(a.table))
      throw EngineError(ErrorNumber::TableNotExists, a.table, kSourceDatabase);
    if (a.add) {
      addConstraint(a.table, *a.add);
      return;
    }
    catalog_->dropConstraint(a.table, a.drop);
  }

  // A PRIMARY KEY or UNIQUE constraint is an index of the constraint's name; a
  // FOREIGN KEY a relationship with the index of its referencing side.
  void addConstraint(const std::string& table, const sql::Constraint& c) {
    IndexRequest request;
    request.name = c.name;
    for (const auto& k : c.columns) request.columns.push_back({k.name, k.descending});
    switch (c.kind) {
      case sql::Constraint::Kind::PrimaryKey:
        request.primary = true;
        // Access's name for a primary key it names itself.
        if (request.name.empty()) request.name = "PrimaryKey";
        break;
      case sql::Constraint::Kind::Unique:
        request.unique = true;
        if (request.name.empty()) request.name = c.columns.front().name;
        break;
      case sql::Constraint::Kind::ForeignKey: {
        Catalog::ForeignKeyRequest fk;
        fk.name = c.name;
        for (const auto& k : c.columns) fk.columns.push_back(k.name);
        fk.referencedTable = c.referencedTable;
        fk.referencedColumns = c.referencedColumns;
        fk.enforced = c.enforced;
        // Access's name for a relationship it names itself: the two tables' names.
        if (fk.name.empty()) fk.name = c.referencedTable + table;
        catalog_->createForeignKey(table, fk, nowOleDate());
        return;
      }
    }
    catalog_->createIndex(table, request);
  }

  static size_t textUnits(std::string_view utf8, void* context) {
    const auto* self = static_cast<const DatabaseImpl*>(context);
    return textLength(utf8, self->f_.kind, self->locale_.codePage);
  }

  // Finds the insert's table and columns and keeps them with its head for the
  // statements that repeat it. The head is kept only once everything resolved.
  void resolveHead(const sql::Insert& ins, std::string_view text) {
    auto entry = catalog_->findUserTable(ins.table);
    if (!entry) throw EngineError(ErrorNumber::InputTableNotFound, ins.table, kSourceDatabase);
    const TableDef& def = catalog_->table(entry->id).def();
    const std::vector<std::string> defaulted = applyRequired(*entry);
    head_.targets.clear();
    if (ins.columns.empty()) {
      for (const ColumnInfo* c : def.byNumber())
        head_.targets.push_back(static_cast<size_t>(c - def.columns.data()));
    } else {
      for (const auto& name : ins.columns) {
        const ColumnInfo* c = def.find(name);
        for (size_t k = 0; !c && k < def.columns.size(); ++k)
          if (sameObjectName(def.columns[k].def.name, name, locale_.order)) c = &def.columns[k];
        if (!c) throw EngineError(ErrorNumber::UnknownInsertField, name, kSourceDatabase);
        head_.targets.push_back(static_cast<size_t>(c - def.columns.data()));
      }
    }
    // Rows of a table that refers to others through enforced relationships must find
    // the rows they name; most tables refer to none and skip the look.
    head_.refersToOthers = false;
    catalog_->forEachRelationship([&](const Relationship& r) {
      if (r.enforced && sameObjectName(r.table, entry->name, locale_.order))
        head_.refersToOthers = true;
    });
    // Required columns the statement leaves out, and that no DefaultValue
    // fills in Access: each row of this head would leave them NULL.
    head_.requiredLeftOut.clear();
    for (size_t k = 0; k < def.columns.size(); ++k) {
      const ColumnDef& c = def.columns[k].def;
      if (!c.notNull || c.autoNumber || c.type == ColumnType::Boolean) continue;
      if (std::find(head_.targets.begin(), head_.targets.end(), k) != head_.targets.end()) continue;
      bool hasDefault = false;
      for (const auto& d : defaulted) hasDefault = hasDefault || sameObjectName(d, c.name, locale_.order);
      if (!hasDefault) head_.requiredLeftOut.push_back(k);
    }
    head_.entry = *entry;
    head_.text.assign(text.substr(0, ins.valuesOffset));
    head_.named = ins.columns.size();
    head_.page = entry->id;
  }

  // The statement succeeded: the entries of its row join their sets; a
  // change to the tables other than rows added leaves no set standing.
  void afterStatement() {
    if (tablesChanged_) {
      collected_.clear();
      return;
    }
    for (size_t i = 0; i < pending_; ++i) {
      const PendingKey& p = pendingKeys_[i];
      CollectedKeys& c = collected_[p.set];
      ++c.rows;
      if (p.null && (!c.firstNull || p.row < *c.firstNull)) c.firstNull = p.row;
      if (p.unkeyable) {
        if (!c.firstUnkeyable || p.row < *c.firstUnkeyable) c.firstUnkeyable = p.row;
        continue;
      }
      try {
        c.sorter->add(p.key, p.row);
      } catch (...) {
        // No room for the entries (a full scratch disk): the index will read
        // them from the rows, as without the set.
        c.sorter.reset();
      }
    }
    pending_ = 0;
    // Sets that are spent (built from, or that cannot take a row any more) go.
    std::erase_if(collected_, [](const CollectedKeys& c) {
      return c.used || !c.sorter;
    });
  }

  // Where the gathered keys of a column take its values from (see KeyValueSource).
  KeyValueSource keyValueSource(const ColumnInfo& c) {
    switch (c.def.type) {
      case ColumnType::Boolean:
        return KeyValueSource::Inserted;  // stored as a bit: see gatherKeys
      case ColumnType::Byte:
      case ColumnType::Integer:
      case ColumnType::Long:
      case ColumnType::Money:
      case ColumnType::BigInt:
      case ColumnType::Single:
      case ColumnType::Double:
      case ColumnType::DateTime:
        return c.fixed() && c.byteLength >= fixedSize(c.def.type) ? KeyValueSource::Inserted
                                                                  : KeyValueSource::Stored;
      case ColumnType::Text:
        if (!f_.jet3) return KeyValueSource::Inserted;
        return codePageKeepsAscii() ? KeyValueSource::InsertedWhenAscii : KeyValueSource::Stored;
      default:
        return KeyValueSource::Stored;
    }
  }

  // Jet 3: whether the database's code page stores every ASCII character as
  // its own byte and reads it back so; asked once.
  bool codePageKeepsAscii() {
    if (!keepsAscii_) {
      std::string ascii(0x80, '\0');
      for (size_t b = 0; b < ascii.size(); ++b) ascii[b] = static_cast<char>(b);
      try {
        const std::vector<uint8_t> stored = encodeText(ascii, f_.kind, locale_.codePage, false);
        keepsAscii_ = std::equal(stored.begin(), stored.end(), ascii.begin(), ascii.end()) &&
                      decodeText(stored, f_.kind, locale_.codePage) == ascii;
      } catch (const EngineError&) {
        keepsAscii_ = false;
      }
    }
    return *keepsAscii_;
  }

  // The entries of the row just inserted, for the sets that wait for them;
  // they join only when the statement succeeds. A key column's value is the
  // one inserted where that is the value stored (see KeyValueSource), else it
  // is read back from the row's stored bytes, as a build over the rows reads it.
  void gatherKeys(Table& table, RowId row) {
    static const Value kNull;
    bool decoded = false;
    for (size_t i = 0; i < collected_.size(); ++i) {
      CollectedKeys& c = collected_[i];
      if (c.table != head_.page || !c.sorter) continue;
      if (c.sorter->finished()) {
        // Read from once already: rows added after cannot join it.
        c.sorter.reset();
        continue;
      }
      if (pendingKeys_.size() <= pending_) pendingKeys_.resize(pending_ + 1);
      PendingKey& p = pendingKeys_[pending_++];
      p.set = i;
      p.row = row;
      // The key as Table::indexKey makes it, from definitions looked up once.
      const size_t width = c.index.columns.size();
      keyValues_.resize(width);
      if (keyBooleans_.size() < width) keyBooleans_.resize(width);
      p.null = false;
      for (size_t k = 0; k < width; ++k) {
        const uint16_t column = c.index.columns[k].column;
        const Value* v = &kNull;
        if (column < values_.size()) {
          const Value& inserted = values_[column];
          const KeyValueSource source = c.source[k];
          if (source == KeyValueSource::Inserted ||
              (source == KeyValueSource::InsertedWhenAscii &&
               (inserted.isNull() || inserted.asciiText || plainAscii(inserted.text)))) {
            v = &inserted;
          } else {
            if (!decoded) {
              table.decode(table.lastRow(), &gatherColumns(table), gatherCells_, gatherValues_);
              decoded = true;
            }
            if (column < gatherValues_.size()) v = &gatherValues_[column];
          }
        }
        if (c.boolean[k]) {
          // A Yes/No column stores a bit, set when the value is not zero; it
          // reads back as 1 or 0.
          Value& bit = keyBooleans_[k];
          bit.kind = Value::Kind::Int;
          bit.i = !v->isNull() && (v->i != 0 || v->d != 0) ? 1 : 0;
          v = &bit;
        } else if (v->isNull()) {
          p.null = true;
        }
        keyValues_[k] = v;
      }
      p.key.clear();
      p.unkeyable = !encodeIndexKey(c.encoding, std::span<const Value* const>(keyValues_),
                                    locale_.order, f_.kind, p.key);
    }
  }

  // The columns of every set on the insert's table.
  const std::vector<char>& gatherColumns(const Table& table) {
    if (gatherColumnsTable_ != head_.page || gatherColumnsSets_ != setsVersion_) {
      gatherColumns_.assign(table.rowWidth(), 0);
      for (const CollectedKeys& c : collected_)
        if (c.table == head_.page)
          for (size_t k = 0; k < c.keyColumns.size() && k < gatherColumns_.size(); ++k)
            gatherColumns_[k] = static_cast<char>(gatherColumns_[k] | c.keyColumns[k]);
      gatherColumnsTable_ = head_.page;
      gatherColumnsSets_ = setsVersion_;
    }
    return gatherColumns_;
  }

  void insertValues(std::vector<sql::Literal>& literals) {
    Table& table = catalog_->table(head_.page);
    const TableDef& def = table.def();
    if (head_.targets.size() != literals.size())
      throw EngineError(ErrorNumber::ValueCountMismatch, {}, kSourceDatabase);
    // Every slot back to NULL, keeping the storage of the row before.
    values_.resize(table.rowWidth());
    for (auto& v : values_) v.kind = Value::Kind::Null;
    for (size_t i = 0; i < literals.size(); ++i) {
      const ColumnInfo& c = def.columns[head_.targets[i]];
      sql::convert(literals[i], c.def, values_[c.number], &textUnits, this);
    }
    for (size_t k : head_.requiredLeftOut)
      throw EngineError(ErrorNumber::NullInRequiredField, def.columns[k].def.name);
    if (head_.refersToOthers) catalog_->requireRelatedRows(head_.entry, values_);
    const RowId row = table.insert(values_);
    if (!collected_.empty()) gatherKeys(table, row);
    // The slots keep their storage for the next row, but not that of a huge memo.
    constexpr size_t kKeptValueBytes = size_t{1} << 20;
    for (auto& v : values_)
      if (v.text.capacity() > kKeptValueBytes) std::string().swap(v.text);
  }

  // The table and columns of the last INSERT's head; page 0: none kept.
  struct InsertHead {
    std::string text;             // the statement up to its first value
    uint32_t page = 0;            // the table's definition page
    size_t named = 0;             // columns the head names (0: all, in order)
    std::vector<size_t> targets;  // per value: its column's index in the definition
    TableEntry entry;             // the table's catalog entry
    bool refersToOthers = false;  // it is the referencing side of an enforced relationship
    std::vector<size_t> requiredLeftOut;  // Required columns the head names not, by definition index
  };

  std::unique_ptr<Pager> pager_;
  bool transaction_ = false;
  const Format& f_;
  size_t sortMemory_ = 0;  // 0: the catalog's default
  bool compressNewText_ = false;
  CatalogLocale locale_;
  std::unique_ptr<GlobalMap> global_;
  std::unique_ptr<Catalog> catalog_;
  std::chrono::steady_clock::time_point batchStart_;
  InsertHead head_;
  std::vector<sql::Literal> literals_;
  std::vector<Value> values_;
  // Entries of the indexes announced by expectIndex, gathered as rows go in.
  std::vector<CollectedKeys> collected_;
  struct PendingKey {
    size_t set = 0;  // into collected_
    RowId row;
    std::vector<uint8_t> key;
    bool null = false;       // a key column is NULL
    bool unkeyable = false;  // no key: a text its sort order cannot key
  };
  std::vector<PendingKey> pendingKeys_;  // the statement's, storage kept
  size_t pending_ = 0;
  bool tablesChanged_ = false;  // the statement changes tables other than by adding rows
  std::vector<char> gatherColumns_;
  uint32_t gatherColumnsTable_ = 0;
  uint64_t gatherColumnsSets_ = 0;
  uint64_t setsVersion_ = 0;  // counts the sets announced, for gatherColumns_
  std::vector<Cell> gatherCells_;
  std::vector<Value> gatherValues_;
  std::vector<const Value*> keyValues_;  // per key column, its value for the key
  std::vector<Value> keyBooleans_;       // per key column, a Yes/No value as stored
  std::optional<bool> keepsAscii_;       // see codePageKeepsAscii
};

}  // namespace

bool parseVersion(std::string_view text, Version& out) {
  if (text == "1.0" || text == "1")
    out = Version::V1_0;
  else if (text == "2.0" || text == "2")
    out = Version::V2_0;
  else if (text == "3.0" || text == "3" || text == "3.5")
    out = Version::V3_0;
  else if (text == "4.0" || text == "4")
    out = Version::V4_0;
  else if (text == "12.0" || text == "12")
    out = Version::V12_0;
  else
    return false;
  return true;
}

Database::~Database() = default;

std::unique_ptr<Database> Database::create(const std::string& path, Version version,
                                           std::string_view locale) {
  const FormatKind kind = kindFor(version);
  const Format& f = formatFor(kind);
  HeaderInfo info;
  info.kind = kind;
  parseLocale(locale, info.collation, info.codePage);
  info.created = nowOleDate();
  // Jet 3 stores all text in this code page; one that iconv lacks would garble every name.
  if (formatFor(kind).jet3 && !platform::isCodePageSupported(info.codePage))
    throw EngineError(ErrorNumber::InvalidArgument, {}, kSourceEngine);
  auto file = std::make_unique<File>(path, File::Mode::CreateNew);
  try {
    auto pager = std::make_unique<Pager>(std::move(file), f.pageSize, f.maxPages());
    const uint32_t header = pager->append();
    const std::vector<uint8_t> page0 = buildHeader(info);
    auto p = pager->modify(header);
    std::copy(page0.begin(), page0.end(), p.begin());
    pager->append();
    GlobalMap::initialize(*pager, f, 2);
    GlobalMap global(*pager, f);
    CatalogLocale cl;
    cl.codePage = info.codePage;
    cl.collation = info.collation;
    cl.collationVersion = info.collationVersion;
    cl.order = sortOrderFor(kind, info.collation, info.collationVersion);
    Catalog::createSystemTables(*pager, f, global, cl, info.created);
    pager->commit();
    return std::make_unique<DatabaseImpl>(std::move(pager), f, info);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(Pager::journalPath(path), ec);
    throw;
  }
}

std::unique_ptr<Database> Database::open(const std::string& path) {
  return openDatabase(path, OpenOptions{});
}

std::unique_ptr<Database> openDatabase(const std::string& path, const OpenOptions& options) {
  auto file = std::make_unique<File>(path, File::Mode::OpenExisting);
  Pager::recover(*file);
  std::vector<uint8_t> probe(4096);
  file->readAt(0, probe);
  FormatKind kind;
  if (file->size() < 2048 || !hasEngineSignature(probe)) throw notADatabase(path);
  if (!detectFormat(probe, kind))
    throw EngineError(ErrorNumber::UnrecognizedFormat, path, kSourceEngine);
  const Format& f = formatFor(kind);
  const HeaderInfo info = parseHeader(probe, kind);
  if (info.databaseKey != 0 || info.hasPassword || file->size() % f.pageSize != 0)
    throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
  // Jet 3 keeps every name and text in the header's code page: one iconv
  // cannot convert (a damaged header) leaves nothing readable.
  if (f.jet3 && !platform::isCodePageSupported(info.codePage))
    throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
  uint32_t maxPages = f.maxPages();
  if (options.maxFileSize != 0)
    maxPages = std::min<uint64_t>(maxPages, options.maxFileSize / f.pageSize);
  auto pager = std::make_unique<Pager>(std::move(file), f.pageSize, maxPages);
  try {
    return std::make_unique<DatabaseImpl>(std::move(pager), f, info, options.sortMemory);
  } catch (const EngineError& e) {
    // The catalog's readers say the file is damaged without knowing its name.
    if (e.number() == ErrorNumber::CannotOpenDatabase)
      throw EngineError(ErrorNumber::CannotOpenDatabase, path, kSourceEngine);
    throw;
  }
}

}  // namespace jet
