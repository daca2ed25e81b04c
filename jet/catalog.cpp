/*
 * Creates and maintains the system tables that describe a database file: it writes them into a new
 * file, then lists, creates and drops user tables through them, stores property blobs and checks
 * relationships. MSysObjects is opened at its fixed page and leads to the other tables, whose low
 * 24 id bits are their definition page. Tables are opened once per definition page and shared from
 * then on. The user-table list and the relationship rows are cached in the Catalog, so code that
 * changes the underlying rows has to reset them. Allocation comes before definitions, and
 * definitions before rows, because each step stores numbers the previous one produced.
 */
#include "jet/catalog.h"
#include "jet/catalog_layout.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/table_def.h"

namespace jet {
namespace {

// MSysObjects is the one table at a fixed place; the catalog names every other one.
constexpr uint32_t kMSysObjectsPage = 2;
// Just the top bit. Cast to int32_t for the Flags column it is stored as -2147483648, so readers
// cast back to uint32_t before testing bits.
constexpr uint32_t kObjectsFlagsEngine = 0x80000000;
constexpr uint8_t kAscending = 0x01;
// Counted in characters, not bytes. Binary system columns multiply it by the format's
// textUnitSize, so a two-byte unit gives 510 bytes.
constexpr uint32_t kSystemNameChars = 255;
constexpr int16_t kObjectTypeDatabase = 2;
constexpr int16_t kObjectTypeContainer = 3;
constexpr int16_t kObjectTypeRelationship = 8;
// Access masks of the engine's rows (full access and the engine's own grants).
constexpr uint32_t kFullAccess = 1048575;

// MSysObjects column numbers.
enum ObjectsColumn : uint16_t {
  // The values double as positions in the Value vectors that scan hands out and insert takes. They
  // have to follow the column order systemTables gives MSysObjects; objects() checks the types of
  // these eight.
  kObjId,
  kObjParentId,
  kObjName,
  kObjType,
  kObjDateCreate,
  kObjDateUpdate,
  kObjOwner,
  kObjFlags,
};
// MSysACEs column numbers.
enum AcesColumn : uint16_t { kAceObjectId, kAceSid, kAceAcm, kAceInheritable };

// Template for one column of a system table. It holds no column number: the position in
// SysTable::columns decides it, and createSystemTables pairs template and finished column by that
// position.
struct SysColumn {
  const char* name;
  ColumnType type;
  bool sid = false;  // the Owner/SID binary columns carry one more flag
  bool autoNumber = false;
  // Non-zero: a column of a fixed-size type that the table keeps among its
  // variable columns, with this many bytes in its descriptor.
  uint16_t variableBytes = 0;
};

// Template for one index. The columns are column numbers of the same table, and the format's
// indexFlagsAlways bits are added to flags when the definition is built.
struct SysIndex {
  const char* name;
  std::vector<uint16_t> columns;
  uint8_t flags;
  uint8_t logicalType;
};

// Template for a whole system table, which createSystemTables turns into a TableDef and a catalog
// row. The defaults suit the four tables that every format has.
struct SysTable {
  const char* name;
  std::vector<SysColumn> columns;  // column number order
  std::vector<SysIndex> indexes;   // real index order = logical number order
  // What sets ACE's own tables apart from the four of every format: they are
  // user-type tables whose catalog row marks them as system objects, have no
  // owner, and carry no system flag on their columns.
  uint8_t tableType = kTableSystem;
  // This field and owned are read for tables from position 4 on; the catalog rows of the first
  // four are spelled out in createSystemTables.
  uint32_t objectFlags = 0x80000000;
  bool owned = true;
  bool systemColumns = true;
  // OR-ed into the extFlags of every column of the table.
  uint8_t columnExtFlags = 0;
};

// The tables ACE creates with every new file for its multi-valued and
// attachment columns (docs/ace-system-tables.md has the facts and where they
// were read). Empty until a table has such a column.
constexpr uint32_t kAceTypeTableFlags = 0x80030000;

// Adds nine type tables after MSysComplexColumns. That first one keeps the default object flags
// and the system flag on its columns, while the type tables override both. Callers may not insert
// anything before the four common tables, so these go at the end of the list.
void appendAceTables(std::vector<SysTable>& t) {
  // Index columns are given by number: 4 is ComplexID, 3 is ConceptualTableID and 2 is
  // FlatTableID.
  SysTable complexColumns{
      "MSysComplexColumns",
      {{"ColumnName", ColumnType::Text},
       {"ComplexTypeObjectID", ColumnType::Long},
       {"FlatTableID", ColumnType::Long},
       {"ConceptualTableID", ColumnType::Long},
       {"ComplexID", ColumnType::Long, false, true}},
      {{"IdxID", {4}, kIndexUnique | kIndexIgnoresNulls | kIndexRequired, kLogicalPrimaryKey},
       {"IdxConceptualTableID", {3}, kIndexIgnoresNulls | kIndexRequired, 0},
       {"IdxFlatTableID", {2}, kIndexIgnoresNulls | kIndexRequired, 0}}};
  complexColumns.tableType = kTableUser;
  complexColumns.owned = false;
  t.push_back(complexColumns);
  // The empty index list means such a table gets no index map rows and no root page, just its
  // column maps and definition.
  const auto typeTable = [](const char* name, std::vector<SysColumn> columns) {
    SysTable s{name, std::move(columns), {}};
    s.tableType = kTableUser;
    s.objectFlags = kAceTypeTableFlags;
    s.owned = false;
    s.systemColumns = false;
    return s;
  };
  t.push_back(typeTable("MSysComplexType_UnsignedByte", {{"Value", ColumnType::Byte}}));
  t.push_back(typeTable("MSysComplexType_Short", {{"Value", ColumnType::Integer}}));
  t.push_back(typeTable("MSysComplexType_Long", {{"Value", ColumnType::Long}}));
  t.push_back(typeTable("MSysComplexType_IEEESingle", {{"Value", ColumnType::Single}}));
  t.push_back(typeTable("MSysComplexType_IEEEDouble", {{"Value", ColumnType::Double}}));
  t.push_back(typeTable("MSysComplexType_GUID", {{"Value", ColumnType::Guid}}));
  // The trailing 9 is variableBytes: createSystemTables then clears the column's fixed flag,
  // zeroes its fixed offset and records 9 as its byte length.
  t.push_back(
      typeTable("MSysComplexType_Decimal", {{"Value", ColumnType::Numeric, false, false, 9}}));
  t.push_back(typeTable("MSysComplexType_Text", {{"Value", ColumnType::Text}}));
  SysTable attachment =
      typeTable("MSysComplexType_Attachment", {{"FileURL", ColumnType::Memo},
                                               {"FileName", ColumnType::Text},
                                               {"FileType", ColumnType::Text},
                                               {"FileData", ColumnType::Ole},
                                               {"FileTimeStamp", ColumnType::DateTime},
                                               {"FileFlags", ColumnType::Long}});
  attachment.columnExtFlags = 0x10;
  t.push_back(attachment);
}

// The order of the result is a contract. createSystemTables addresses positions 0 to 3 as
// MSysObjects, MSysACEs, MSysQueries and MSysRelationships, gives the first two a data page, and
// treats what follows from position 4 as the extra tables.
std::vector<SysTable> systemTables(const Format& f) {
  std::vector<SysTable> t;
  // Seventeen columns, the size of the row vectors built in createSystemTables and createTable.
  // nameTaken looks for the index over (ParentId, Name), and propertyColumn finds LvProp by name
  // and type.
  t.push_back({"MSysObjects",
               {{"Id", ColumnType::Long},
                {"ParentId", ColumnType::Long},
                {"Name", ColumnType::Text},
                {"Type", ColumnType::Integer},
                {"DateCreate", ColumnType::DateTime},
                {"DateUpdate", ColumnType::DateTime},
                {"Owner", ColumnType::Binary, true},
                {"Flags", ColumnType::Long},
                {"Database", ColumnType::Memo},
                {"Connect", ColumnType::Memo},
                {"ForeignName", ColumnType::Text},
                {"RmtInfoShort", ColumnType::Binary},
                {"RmtInfoLong", ColumnType::Ole},
                {"Lv", ColumnType::Ole},
                {"LvProp", ColumnType::Ole},
                {"LvModule", ColumnType::Ole},
                {"LvExtra", ColumnType::Ole}},
               {{"ParentIdName", {kObjParentId, kObjName}, kIndexUnique, 0},
                {"Id", {kObjId}, kIndexUnique, kLogicalPrimaryKey}}});
  // The index is not unique, because one object may have several grants, one row per SID.
  t.push_back({"MSysACEs",
               {{"ObjectId", ColumnType::Long},
                {"SID", ColumnType::Binary, true},
                {"ACM", ColumnType::Long},
                {"FInheritable", ColumnType::Boolean}},
               {{"ObjectId", {kAceObjectId}, kIndexRequired, 0}}});
  SysTable queries{"MSysQueries",
                   {{"ObjectId", ColumnType::Long},
                    {"Attribute", ColumnType::Byte},
                    {"Order", ColumnType::Binary},
                    {"Name1", ColumnType::Text},
                    {"Name2", ColumnType::Text},
                    {"Expression", ColumnType::Memo},
                    {"Flag", ColumnType::Integer}},
                   {{"ObjectIdAttribute", {0, 1, 2}, kIndexUnique, kLogicalPrimaryKey}}};
  if (!f.jet3) queries.columns.push_back({"LvExtra", ColumnType::Long});
  t.push_back(queries);
  // The positions are repeated as constants in forEachRelationship. A relationship has one row per
  // key column, so its name and tables recur and none of the three indexes can be unique.
  t.push_back({"MSysRelationships",
               {{"szRelationship", ColumnType::Text},
                {"grbit", ColumnType::Long},
                {"ccolumn", ColumnType::Long},
                {"icolumn", ColumnType::Long},
                {"szObject", ColumnType::Text},
                {"szColumn", ColumnType::Text},
                {"szReferencedObject", ColumnType::Text},
                {"szReferencedColumn", ColumnType::Text}},
               {{"szRelationship", {0}, kIndexIgnoresNulls, 0},
                {"szObject", {4}, kIndexIgnoresNulls, 0},
                {"szReferencedObject", {6}, kIndexIgnoresNulls, 0}}});
  if (f.kind != FormatKind::Jet3 && f.kind != FormatKind::Jet4) appendAceTables(t);
  return t;
}

// Derives a two-byte SID by XOR-ing the file's key with a fixed pair. For example 65 89 with 01 02
// gives 64 8B.
Value sid(std::array<uint8_t, 2> base, uint8_t x0, uint8_t x1) {
  return Value::ofBytes({static_cast<uint8_t>(base[0] ^ x0), static_cast<uint8_t>(base[1] ^ x1)});
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison with 0x80. Empty text counts as ASCII.
bool isAsciiOnly(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Throws NameNotValid for an empty name, a leading space, a control character, one of . ! ` [ ] or
// too many characters. It serves table and column names alike and does not look for duplicates.
void validateName(std::string_view name) {
  bool ok = !name.empty() && name.front() != ' ';
  size_t chars = 0;
  for (unsigned char c : name) {
    // Counts characters of UTF-8 text by skipping continuation bytes (10xxxxxx). The two bytes C3
    // A9 form one character, so the limit does not shrink for accented names.
    if ((c & 0xC0) != 0x80) ++chars;
    if (c < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') ok = false;
  }
  if (!ok || chars > kMaxNameLength)
    throw EngineError(ErrorNumber::NameNotValid, name, kSourceDatabase);
}

// Two names are the same when their index keys in the file's sort order are equal, which is how
// the name index would see them. The cheap comparison runs first. A name for which no key can be
// built matches nothing beyond that first test.
bool sameObjectName(std::string_view a, std::string_view b, SortOrder order) {
  if (sameName(a, b)) return true;
  std::vector<uint8_t> ka, kb;
  return appendTextKey(a, order, ka) && appendTextKey(b, order, kb) && ka == kb;
}

Catalog::Catalog(Pager& pager, const Format& f, GlobalMap& global, CatalogLocale locale)
    : pager_(pager), f_(f), global_(global), locale_(locale) {}

// Returns the one Table object for a definition page, opening it on first use. The objects are
// held by pointer, so a returned reference survives growth of the list; it dies when dropTable
// removes that table.
Table& Catalog::table(uint32_t tdefPage) {
  for (auto& t : tables_)
    if (t->tdefPage() == tdefPage) return *t;
  tables_.push_back(
      std::make_unique<Table>(pager_, f_, global_, tdefPage, locale_.codePage, locale_.order));
  return *tables_.back();
}

// The engine reads and writes MSysObjects and MSysACEs by column number. A
// damaged file whose table lacks one of those columns, or holds it with
// another type, would have every scan read past its row, or new rows land in
// the wrong columns; such a file is refused as damaged when the table is
// first used.
static Table& requireColumns(Table& t, std::initializer_list<ColumnType> types) {
  // Columns are placed by their number, since the definition may list them in another order. Extra
  // columns beyond the expected types are ignored, and a gap leaves a null that the loop below
  // refuses.
  std::vector<const ColumnInfo*> byNumber(types.size(), nullptr);
  for (const auto& c : t.def().columns)
    if (c.number < byNumber.size()) byNumber[c.number] = &c;
  size_t n = 0;
  for (ColumnType type : types) {
    const ColumnInfo* c = byNumber[n++];
    if (!c || c->def.type != type)
      throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
  }
  return t;
}

// The check is repeated on each call, but it looks at the loaded definition and reads no rows.
// Columns from number 8 on are not checked here.
Table& Catalog::objects() {
  using T = ColumnType;
  return requireColumns(table(kMSysObjectsPage), {T::Long, T::Long, T::Text, T::Integer,
                                                  T::DateTime, T::DateTime, T::Binary, T::Long});
}
// Finds a system table by name and remembers its page in the caller's optional. Empty means not
// looked up yet, and 0 means looked up and absent, so a missing table does not cause a new scan on
// every call. The first matching row wins.
Table* Catalog::systemTable(std::string_view name, std::optional<uint32_t>& page) {
  if (!page) {
    page = 0;
    objects().scan([&](RowId, std::vector<Value>& v) {
      if (*page != 0 || v[kObjType].i != kObjectTypeTable) return;
      if (static_cast<uint32_t>(v[kObjParentId].i) != kTablesContainerId) return;
      if ((static_cast<uint32_t>(v[kObjFlags].i) & kSystemObjectFlags) == 0) return;
      if (sameName(v[kObjName].text, name)) page = static_cast<uint32_t>(v[kObjId].i) & 0x00FFFFFF;
    });
  }
  return *page != 0 ? &table(*page) : nullptr;
}
// Null when the file has no MSysACEs, so callers either test the pointer or must know that the
// table exists.
Table* Catalog::aces() {
  Table* t = systemTable("MSysACEs", acesPage_);
  using T = ColumnType;
  return t ? &requireColumns(*t, {T::Long, T::Binary, T::Long, T::Boolean}) : nullptr;
}
// No column types are checked here. Readers test the row width, and writeRelationship looks its
// columns up by name.
Table* Catalog::relationships() {
  return systemTable("MSysRelationships", relationshipsPage_);
}

// Builds the system tables in passes over the same list: definition pages, usage-map rows with the
// definitions in memory, index roots, first data pages, written definitions, and at last the rows.
// Each pass needs numbers from the earlier ones, for instance a definition holds map pointers and
// root pages, and a catalog row holds the definition page as its id.
void Catalog::createSystemTables(Pager& pager, const Format& f, GlobalMap& global,
                                 const CatalogLocale& locale, double created) {
  const std::vector<SysTable> layouts = systemTables(f);
  std::vector<uint32_t> tdefs;
  // Definition pages are taken before any other page, MSysObjects first. It must receive page 2,
  // because objects() opens it there without a lookup.
  for (size_t i = 0; i < layouts.size(); ++i) {
    const uint32_t page = global.allocate();
    pager.modify(page)[0] = kPageFreedTdef;  // not yet a definition
    tdefs.push_back(page);
  }
  // Usage-map rows, all empty for now: owned, free, the long-value maps, the index maps.
  MapRowPlacer placer(pager, f, global);
  const std::vector<uint8_t> empty = emptyUsageMapRow(f);
  std::vector<TableDef> defs(layouts.size());
  for (size_t t = 0; t < layouts.size(); ++t) {
    TableDef& def = defs[t];
    const SysTable& layout = layouts[t];
    def.tableType = layout.tableType;
    for (const auto& sc : layout.columns) {
      ColumnInfo c;
      c.def.name = sc.name;
      c.def.type = sc.type;
      c.def.autoNumber = sc.autoNumber;
      if (sc.type == ColumnType::Text) c.def.length = kSystemNameChars;
      // System binary columns hold as many bytes as a name column.
      if (sc.type == ColumnType::Binary)
        c.def.length = static_cast<uint16_t>(kSystemNameChars * f.textUnitSize);
      def.columns.push_back(c);
    }
    layoutColumns(def.columns, f, locale.collation, locale.collationVersion,
                  static_cast<uint16_t>(locale.codePage));
    uint16_t varIndex = 0;
    // Corrects the general layout for system tables. The index i pairs each column with its
    // template, so this has to run before sortForDefinition, which may reorder the columns.
    for (size_t i = 0; i < def.columns.size(); ++i) {
      ColumnInfo& c = def.columns[i];
      const SysColumn& sc = layout.columns[i];
      c.number2 = 0;
      if (layout.systemColumns) c.flags |= kColumnSystem;
      if (sc.sid) c.flags |= kColumnSid;
      c.extFlags |= layout.columnExtFlags;
      // Moves a fixed-size type to the variable part of the row. This must happen before the
      // fixed() test below, or the column would get no variable index.
      if (sc.variableBytes != 0) {
        c.flags &= static_cast<uint8_t>(~kColumnFixed);
        c.fixedOffset = 0;
        c.byteLength = sc.variableBytes;
      }
      // Variable columns are numbered afresh from 0 in column order, because a column moved out of
      // the fixed part shifts the ones after it.
      if (!c.fixed()) c.varIndex = varIndex++;
    }
    def.ownedMap = placer.place(empty);
    def.freeMap = placer.place(empty);
    // Each long-value column gets two map rows of its own. Braces evaluate left to right, so they
    // are placed in member order.
    for (const auto& c : def.columns)
      if (c.isLong())
        def.longValueMaps.push_back({c.number, placer.place(empty), placer.place(empty)});
    for (size_t i = 0; i < layouts[t].indexes.size(); ++i) {
      const SysIndex& si = layouts[t].indexes[i];
      RealIndexDef ri;
      for (uint16_t col : si.columns) ri.columns.push_back({col, kAscending});
      ri.flags = static_cast<uint8_t>(si.flags | f.indexFlagsAlways);
      ri.mapPointer = placer.place(empty);
      def.realIndexes.push_back(ri);
      // Logical and real indexes correspond one to one here: index i has number i and points at
      // real index i.
      LogicalIndexDef li;
      li.name = si.name;
      li.number = static_cast<uint32_t>(i);
      li.realIndex = static_cast<uint32_t>(i);
      li.type = si.logicalType;
      def.logicalIndexes.push_back(li);
    }
  }
  for (size_t t = 0; t < layouts.size(); ++t)
    for (auto& ri : defs[t].realIndexes) {
      // The root page is allocated through the index's own map row, so the map pointers must have
      // been placed already. The loop takes ri by reference, and the root number lands in the
      // definition before it is serialized.
      IndexPageIo io(pager, f, global, ri.mapPointer);
      ri.rootPage = IndexTree::createEmpty(io, tdefs[t]);
    }
  // The two tables that start with rows get their first data page now.
  for (size_t t = 0; t < 2; ++t) {
    // The page is entered in both the owned and the free map of its table, so that the inserts
    // below can find it as a page with room. The other tables stay without a data page.
    const uint32_t page = global.allocate();
    initDataPage(pager.modify(page), f, tdefs[t]);
    UsageMap(pager, f, defs[t].ownedMap, &global).add(page);
    UsageMap(pager, f, defs[t].freeMap, &global).add(page);
  }
  // Written this late because a definition holds the map pointers and root pages gathered above.
  // Until then the page carries the freed-definition mark.
  for (size_t t = 0; t < layouts.size(); ++t) {
    sortForDefinition(defs[t], f);
    writeTableDefBytes(pager, f, global, tdefs[t], serializeTableDef(defs[t], f, locale.codePage));
  }

  // A Catalog can open the tables from here on, since their definitions are now on their pages.
  Catalog catalog(pager, f, global, locale);
  // The per-file SID key: the value of the engine-created files of each format.
  const std::array<uint8_t, 2> k =
      f.jet3 ? std::array<uint8_t, 2>{0x02, 0x03} : std::array<uint8_t, 2>{0x65, 0x89};
  // With the key 65 89, K is 65 89, A is 64 8B, K7 is 65 8E and K2 is 65 8B. A owns MSysDb and so
  // counts as the creator in rightsUnder. K7 is the placeholder that rightsUnder recognises by its
  // XOR with 07 and replaces by the creator.
  const Value K = sid(k, 0, 0), A = sid(k, 0x01, 0x02), K7 = sid(k, 0x00, 0x07),
              K2 = sid(k, 0x00, 0x02);
  // The owner points at one of the local SID values above, which outlive the loop that uses it.
  struct ObjectRow {
    uint32_t id, parent;
    const char* name;
    int16_t type;
    const Value* owner;  // nullptr: none
    uint32_t flags = kObjectsFlagsEngine;
  };
  std::vector<ObjectRow> rows = {
      {kTablesContainerId, kRootContainerId, "Tables", kObjectTypeContainer, &K},
      {kDatabasesContainerId, kRootContainerId, "Databases", kObjectTypeContainer, &K},
      {kRelationshipsContainerId, kRootContainerId, "Relationships", kObjectTypeContainer, &K},
      {kMSysDbId, kDatabasesContainerId, "MSysDb", kObjectTypeDatabase, &A},
      {tdefs[0], kTablesContainerId, "MSysObjects", kObjectTypeTable, &K},
      {tdefs[1], kTablesContainerId, "MSysACEs", kObjectTypeTable, &K},
      {tdefs[2], kTablesContainerId, "MSysQueries", kObjectTypeTable, &K},
      {tdefs[3], kTablesContainerId, "MSysRelationships", kObjectTypeTable, &K},
  };
  // A table that is not owned passes a null pointer, and its Owner column is then left unset.
  for (size_t t = 4; t < layouts.size(); ++t)
    rows.push_back({tdefs[t], kTablesContainerId, layouts[t].name, kObjectTypeTable,
                    layouts[t].owned ? &K : nullptr, layouts[t].objectFlags});
  for (const ObjectRow& r : rows) {
    // One value per MSysObjects column. The columns from number 8 on keep their default Value.
    std::vector<Value> v(17);
    v[kObjId] = Value::ofInt(static_cast<int32_t>(r.id));
    v[kObjParentId] = Value::ofInt(static_cast<int32_t>(r.parent));
    v[kObjName] = Value::ofText(r.name);
    v[kObjType] = Value::ofInt(r.type);
    v[kObjDateCreate] = Value::ofDouble(created);
    v[kObjDateUpdate] = Value::ofDouble(created);
    if (r.owner) v[kObjOwner] = *r.owner;
    v[kObjFlags] = Value::ofInt(static_cast<int32_t>(r.flags));
    catalog.objects().insert(std::move(v));
  }
  struct AceRow {
    uint32_t object;
    const Value* sid;
    uint32_t acm;
    bool inheritable;
  };
  // The two masks differ in one bit: 1048575 is 0xFFFFF and 1048319 is 0xFFEFF, so 0x100 is
  // missing outside Jet 3 files.
  const uint32_t tablesK2 = f.jet3 ? kFullAccess : 1048319;
  // The rows marked true sit on containers and are the ones rightsUnder copies to new objects.
  // With the key 65 89, a table created later therefore gets 983294 for 64 8B (the creator, in
  // place of K7) and 1048319 for 65 8B.
  std::vector<AceRow> aceRows = {
      {tdefs[0], &A, 393216, false},
      {tdefs[1], &A, 393216, false},
      {tdefs[2], &A, 393216, false},
      {tdefs[3], &A, 917504, false},
      {kTablesContainerId, &K7, 983294, true},
      {kTablesContainerId, &A, 393217, false},
      {kRelationshipsContainerId, &K7, 983294, true},
      {kRelationshipsContainerId, &A, 393217, false},
      {kDatabasesContainerId, &A, 393216, false},
      {kMSysDbId, &A, 393230, false},
      {kMSysDbId, &K2, 14, false},
      {tdefs[2], &K2, 20, false},
      {tdefs[3], &K2, 20, false},
      {tdefs[0], &K2, 20, false},
      {kTablesContainerId, &K2, tablesK2, true},
      {kRelationshipsContainerId, &K2, kFullAccess, true},
  };
  // ACE's own tables: the rights the engine gives MSysObjects.
  for (size_t t = 4; t < layouts.size(); ++t) {
    aceRows.push_back({tdefs[t], &A, 393216, false});
    aceRows.push_back({tdefs[t], &K2, 20, false});
  }
  // Has to follow the object rows. aces() finds MSysACEs through its MSysObjects row; called
  // earlier it would return null, which is dereferenced here, and the miss would stay cached.
  for (const AceRow& r : aceRows) {
    std::vector<Value> v(4);
    v[kAceObjectId] = Value::ofInt(static_cast<int32_t>(r.object));
    v[kAceSid] = *r.sid;
    v[kAceAcm] = Value::ofInt(static_cast<int32_t>(r.acm));
    v[kAceInheritable] = Value::ofInt(r.inheritable ? 1 : 0);
    catalog.aces()->insert(std::move(v));
  }
}

// Lists the tables in the Tables container without a system flag. The result is cached with each
// row's position, so createTable, dropTable and setPropertyBlob reset it. Callers get a copy and
// may keep it across such changes, though its row positions can go stale.
std::vector<TableEntry> Catalog::userTables() {
  if (userTables_) return *userTables_;
  std::vector<TableEntry> out;
  objects().scan([&](RowId id, std::vector<Value>& v) {
    if (v[kObjType].i != kObjectTypeTable) return;
    if (static_cast<uint32_t>(v[kObjParentId].i) != kTablesContainerId) return;
    if (static_cast<uint32_t>(v[kObjFlags].i) & kSystemObjectFlags) return;
    out.push_back({v[kObjName].text, static_cast<uint32_t>(v[kObjId].i) & 0x00FFFFFF, id});
  });
  userTables_ = out;
  return out;
}

// Includes the system tables, as the flags are not tested, and scans afresh on each call.
std::vector<TableEntry> Catalog::allTables() {
  std::vector<TableEntry> out;
  objects().scan([&](RowId id, std::vector<Value>& v) {
    if (v[kObjType].i != kObjectTypeTable) return;
    if (static_cast<uint32_t>(v[kObjParentId].i) != kTablesContainerId) return;
    out.push_back({v[kObjName].text, static_cast<uint32_t>(v[kObjId].i) & 0x00FFFFFF, id});
  });
  return out;
}

// Returns a copy of the entry, which dropTable relies on when it resets the cache right after the
// lookup. System tables are not in the list, so their names give nullopt here.
std::optional<TableEntry> Catalog::findUserTable(std::string_view name) {
  if (!userTables_) userTables();
  for (const auto& t : *userTables_)
    if (sameObjectName(t.name, name, locale_.order)) return t;
  return std::nullopt;
}

// Looks at every object in the Tables container, not just user tables, so the name of a system
// table counts as taken too.
bool Catalog::nameTaken(std::string_view name) {
  // The unique (ParentId, Name) index answers without a scan: its text keys ignore case.
  Table& objs = objects();
  const TableDef& def = objs.def();
  // The index is recognised by its two columns in order, not by name or position. If no such index
  // exists, or no key can be built for the name, the code falls through to the scan.
  for (size_t i = 0; i < def.realIndexes.size(); ++i) {
    const auto& cols = def.realIndexes[i].columns;
    if (cols.size() != 2 || cols[0].column != kObjParentId || cols[1].column != kObjName) continue;
    std::vector<Value> probe(def.columns.size());
    probe[kObjParentId] = Value::ofInt(static_cast<int32_t>(kTablesContainerId));
    probe[kObjName] = Value::ofText(std::string(name));
    std::vector<uint8_t> key;
    if (!objs.indexKey(i, probe, key)) break;
    IndexPageIo io(pager_, f_, global_, def.realIndexes[i].mapPointer);
    return IndexTree(io, def.realIndexes[i].rootPage, kMSysObjectsPage).containsKey(key);
  }
  // Fallback without the index: compares the names row by row under the same sort order.
  bool taken = false;
  objs.scan([&](RowId, std::vector<Value>& v) {
    if (static_cast<uint32_t>(v[kObjParentId].i) == kTablesContainerId &&
        sameObjectName(v[kObjName].text, name, locale_.order))
      taken = true;
  });
  return taken;
}

// Computed on first use and kept, so creating many tables does not scan MSysObjects and MSysACEs
// each time.
const Catalog::NewTableRights& Catalog::newTableRights() {
  if (!rights_) rights_ = rightsUnder(kTablesContainerId);
  return *rights_;
}

// Collects the owner and the grants that a new object in the container receives. The owner is that
// of the MSysDb row. Rows that are not inheritable, or belong to other objects, are left out.
Catalog::NewTableRights Catalog::rightsUnder(uint32_t container) {
  NewTableRights r;
  Value containerOwner;
  objects().scan([&](RowId, std::vector<Value>& v) {
    const uint32_t id = static_cast<uint32_t>(v[kObjId].i);
    if (id == kMSysDbId) r.owner = v[kObjOwner];
    if (id == container) containerOwner = v[kObjOwner];
  });
  // The container's inheritable grants, the creator placeholder
  // (container owner XOR 00 07) replaced by the creator, equal SIDs merged by
  // OR-ing their masks.
  // A file without MSysACEs keeps no rights: new tables get no rows there either.
  Table* acl = aces();
  if (acl)
    acl->scan([&](RowId, std::vector<Value>& v) {
      if (static_cast<uint32_t>(v[kAceObjectId].i) != container || v[kAceInheritable].i == 0)
        return;
      std::vector<uint8_t> s = v[kAceSid].bytes;
      const auto& k = containerOwner.bytes;
      // Both SIDs must be two bytes long before their bytes are compared. If MSysDb has no owner
      // there is no creator to put in, and the placeholder is kept as it is.
      if (k.size() == 2 && s.size() == 2 && s[0] == k[0] && s[1] == (k[1] ^ 0x07) &&
          !r.owner.bytes.empty())
        s = r.owner.bytes;
      const uint32_t acm = static_cast<uint32_t>(v[kAceAcm].i);
      // Replacing the placeholder can produce a SID that is already in the list. Its masks are
      // then combined into one grant: 20 and 14 become 30.
      for (auto& g : r.grants)
        if (g.first == s) {
          g.second |= acm;
          return;
        }
      r.grants.emplace_back(s, acm);
    });
  return r;
}

// Creates a table without indexes and returns its definition page, which is also its object id.
// The checks of name and columns come before the first allocation, so a refused definition leaves
// no page behind. After that come the map rows, the definition, the catalog row and the grants.
uint32_t Catalog::createTable(std::string_view name, std::vector<ColumnDef> columns, double now) {
  validateName(name);
  // Reset before the work starts, so a failure further down cannot leave an outdated list.
  userTables_.reset();
  if (locale_.order == SortOrder::Other || locale_.order == SortOrder::Other97) {
    if (!isAsciiOnly(name))
      throw EngineError(ErrorNumber::NameNotValid,
                        "'" + std::string(name) +
                            "' cannot be used as a table name in this database: its sort order "
                            "has index keys only for ASCII characters.",
                        std::string(kSourceDatabase), 0);
  }
  // The key itself is thrown away; what counts is that one can be built, because the name has to
  // go into the (ParentId, Name) index.
  std::vector<uint8_t> probe;
  if (!appendTextKey(name, locale_.order, probe))
    throw EngineError(ErrorNumber::NameNotValid,
                      "'" + std::string(name) +
                          "' cannot be used as a table name: it holds characters without an "
                          "index key in this database's sort order.",
                      std::string(kSourceDatabase), 0);
  if (columns.empty()) throw EngineError(ErrorNumber::CreateTableSyntax, {}, kSourceDatabase);
  if (columns.size() > kMaxColumns)
    throw EngineError(ErrorNumber::TooManyFields, {}, kSourceDatabase);
  for (size_t i = 0; i < columns.size(); ++i) {
    validateName(columns[i].name);
    // Compares with the earlier columns only, which covers each pair once. Names that differ just
    // in ways the sort order ignores are duplicates too.
    for (size_t j = 0; j < i; ++j)
      if (sameObjectName(columns[i].name, columns[j].name, locale_.order))
        throw EngineError(ErrorNumber::DuplicateField, columns[i].name, kSourceDatabase);
    if (columns[i].type == ColumnType::Text && columns[i].length > f_.maxTextChars)
      throw EngineError(ErrorNumber::FieldSizeTooLong, columns[i].name, kSourceDatabase);
    if (f_.jet3 &&
        (columns[i].type == ColumnType::Numeric || columns[i].type == ColumnType::BigInt ||
         columns[i].type == ColumnType::Complex))
      throw EngineError(ErrorNumber::FieldDefinitionSyntax, {}, kSourceDatabase);
  }
  if (nameTaken(name)) throw EngineError(ErrorNumber::TableExists, name, kSourceDatabase);

  // Allocated first because the page number becomes the table's id in MSysObjects and MSysACEs.
  const uint32_t tdef = global_.allocate();
  pager_.modify(tdef)[0] = kPageFreedTdef;  // not yet a definition
  TableDef def;
  def.tableType = kTableUser;
  for (auto& cd : columns) {
    ColumnInfo c;
    c.def = cd;
    def.columns.push_back(c);
  }
  layoutColumns(def.columns, f_, locale_.collation, locale_.collationVersion,
                static_cast<uint16_t>(locale_.codePage));
  MapRowPlacer placer(pager_, f_, global_);
  const std::vector<uint8_t> empty = emptyUsageMapRow(f_);
  def.ownedMap = placer.place(empty);
  def.freeMap = placer.place(empty);
  for (const auto& c : def.columns)
    if (c.isLong())
      def.longValueMaps.push_back({c.number, placer.place(empty), placer.place(empty)});
  // Sorting comes after the long-value maps are built; those refer to columns by number, so the
  // new order does not disturb them.
  sortForDefinition(def, f_);
  writeTableDefBytes(pager_, f_, global_, tdef, serializeTableDef(def, f_, locale_.codePage));

  // The catalog row: owned by the creator, who owns MSysDb.
  const NewTableRights& rights = newTableRights();
  // The row goes in after the definition is written, so the catalog does not name a page that
  // holds no definition.
  std::vector<Value> row(17);
  row[kObjId] = Value::ofInt(static_cast<int32_t>(tdef));
  row[kObjParentId] = Value::ofInt(static_cast<int32_t>(kTablesContainerId));
  row[kObjName] = Value::ofText(std::string(name));
  row[kObjType] = Value::ofInt(kObjectTypeTable);
  row[kObjDateCreate] = Value::ofDouble(now);
  row[kObjDateUpdate] = Value::ofDouble(now);
  row[kObjOwner] = rights.owner;
  // No system flag, which is what makes userTables list the table.
  row[kObjFlags] = Value::ofInt(0);
  objects().insert(std::move(row));

  for (const auto& [s, acm] : rights.grants) {
    std::vector<Value> v(4);
    v[kAceObjectId] = Value::ofInt(static_cast<int32_t>(tdef));
    v[kAceSid] = Value::ofBytes(s);
    v[kAceAcm] = Value::ofInt(static_cast<int32_t>(acm));
    v[kAceInheritable] = Value::ofInt(0);
    aces()->insert(std::move(v));  // grants exist only when MSysACEs does
  }
  return tdef;
}

// Finds the MSysObjects row that carries the properties. An empty name stands for the database
// itself, that is the MSysDb row; any other name has to be a user table.
RowId Catalog::propertyRow(std::string_view table) {
  if (!table.empty()) {
    std::optional<TableEntry> entry = findUserTable(table);
    if (!entry) throw EngineError(ErrorNumber::TableNotExists, table, kSourceDatabase);
    return entry->row;
  }
  std::optional<RowId> row;
  objects().scan([&](RowId id, std::vector<Value>& v) {
    if (static_cast<uint32_t>(v[kObjId].i) == kMSysDbId) row = id;
  });
  if (!row) throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
  return *row;
}

uint16_t Catalog::propertyColumn() {
  for (const auto& c : objects().def().columns)
    if (c.def.name == "LvProp" && c.def.type == ColumnType::Ole) return c.number;
  // Every engine's MSysObjects has the column; a file without it is not one we can keep right.
  throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
}

// Returns the LvProp bytes of one row by scanning MSysObjects and picking the row by its page and
// row number. The result is empty if the scan does not meet that row.
std::vector<uint8_t> Catalog::propertyBlob(std::string_view table) {
  const RowId row = propertyRow(table);
  const uint16_t column = propertyColumn();
  std::vector<uint8_t> out;
  // One mark per column number. With just LvProp marked, scan is asked for that column alone and
  // need not deliver the other long values.
  std::vector<char> wanted(objects().rowWidth(), 0);
  wanted[column] = 1;
  objects().scan(
      [&](RowId id, std::vector<Value>& v) {
        if (id.page == row.page && id.row == row.row) out = std::move(v[column].bytes);
      },
      false, &wanted);
  return out;
}

// An empty blob is stored as NULL rather than as a value of length zero.
void Catalog::setPropertyBlob(std::string_view table, const std::vector<uint8_t>& blob) {
  const RowId row = propertyRow(table);
  const uint16_t column = propertyColumn();
  objects().replaceColumn(row, column, blob.empty() ? Value::null() : Value::ofBytes(blob));
  userTables_.reset();  // the row may have moved
}

// Calls fn once per row of MSysRelationships, so a relationship over two columns arrives twice,
// with positions 0 and 1. The rows are cached, and writeRelationship and eraseRelationship reset
// that cache; fn must not call either, as the list it is being fed from would vanish.
void Catalog::forEachRelationship(const std::function<void(const Relationship&)>& fn) {
  // MSysRelationships columns: the relationship's name, grbit, then the referencing
  // table (szObject) and column, the referenced table and column.
  constexpr size_t kRelName = 0;
  constexpr size_t kRelGrbit = 1;
  constexpr size_t kRelPosition = 3;
  constexpr size_t kRelObject = 4;
  constexpr size_t kRelColumn = 5;
  constexpr size_t kRelReferencedObject = 6;
  constexpr size_t kRelReferencedColumn = 7;
  // Read once: the engine never changes MSysRelationships.
  if (!relationshipRows_) {
    // Filled before the table is looked up, so a file without MSysRelationships caches an empty
    // list instead of being searched again.
    relationshipRows_.emplace();
    if (Table* rel = relationships()) {
      rel->scan([&](RowId, std::vector<Value>& v) {
        // Position 7 is the highest one read, so a row needs at least eight values; narrower ones
        // are skipped.
        if (v.size() <= kRelReferencedColumn) return;
        Relationship r;
        r.name = v[kRelName].text;
        r.enforced = (v[kRelGrbit].i & kRelationNotEnforced) == 0;
        r.position = static_cast<int32_t>(v[kRelPosition].i);
        r.table = v[kRelObject].text;
        r.column = v[kRelColumn].text;
        r.referencedTable = v[kRelReferencedObject].text;
        r.referencedColumn = v[kRelReferencedColumn].text;
        relationshipRows_->push_back(std::move(r));
      });
    }
  }
  for (const Relationship& r : *relationshipRows_) fn(r);
}

// Throws unless every enforced relationship in which this table is the referencing side finds its
// row in the referenced table. The values are those of the row to be stored, indexed by column
// number. Relationship rows are grouped by name, turned into a probe row for the referenced table,
// and looked up through an index or, failing that, by a scan.
void Catalog::requireRelatedRows(const TableEntry& entry, std::span<const Value> values) {
  // Each relationship, its rows in column order (one per column of the key).
  std::vector<std::vector<Relationship>> wanted;
  forEachRelationship([&](const Relationship& r) {
    if (!r.enforced || !sameObjectName(r.table, entry.name, locale_.order)) return;
    for (auto& group : wanted)
      if (group.front().name == r.name) {
        group.push_back(r);
        return;
      }
    wanted.push_back({r});
  });
  const TableDef& def = table(entry.id).def();
  auto columnOf = [&](const TableDef& d, const std::string& name) -> const ColumnInfo* {
    for (const auto& c : d.columns)
      if (sameObjectName(c.def.name, name, locale_.order)) return &c;
    return nullptr;
  };
  for (auto& group : wanted) {
    // The rows may come in any order. Sorting by position puts keyColumns in key order, which the
    // comparison with the index columns below depends on.
    std::sort(group.begin(), group.end(),
              [](const Relationship& a, const Relationship& b) { return a.position < b.position; });
    const std::string& referencedName = group.front().referencedTable;
    // Builds the error for a relationship that cannot be evaluated. Such a relationship blocks the
    // insert instead of being passed over.
    auto unchecked = [&] {
      return EngineError(ErrorNumber::InvalidArgument,
                         "Rows cannot be added to '" + entry.name + "': relationship '" +
                             group.front().name + "' names a table or column that does not exist.",
                         std::string(kSourceDatabase), 0);
    };
    std::optional<TableEntry> referenced = findUserTable(referencedName);
    if (!referenced) throw unchecked();
    Table& target = table(referenced->id);
    const TableDef& targetDef = target.def();
    // The key: the referencing values, placed in the referenced table's columns.
    uint16_t width = targetDef.maxColumns;
    // The probe is indexed by column number, and numbers can have gaps: columns 0, 1 and 5 need
    // six slots although there are three of them.
    for (const auto& c : targetDef.columns) width = std::max<uint16_t>(width, c.number + 1);
    std::vector<Value> probe(width);
    std::vector<uint16_t> keyColumns;
    bool anyNull = false;
    for (const auto& r : group) {
      const ColumnInfo* from = columnOf(def, r.column);
      const ColumnInfo* to = columnOf(targetDef, r.referencedColumn);
      if (!from || !to || from->number >= values.size() || to->number >= probe.size())
        throw unchecked();
      // The loop goes on after a NULL, so a missing column in a later part of the key is still
      // reported.
      if (values[from->number].isNull()) anyNull = true;
      probe[to->number] = values[from->number];
      keyColumns.push_back(to->number);
    }
    // A key with a NULL part refers to nothing and is not checked.
    if (anyNull) continue;

    bool found = false;
    bool looked = false;
    // The referenced side of an enforced relationship has a unique index on its key;
    // its tree answers without reading the rows.
    for (size_t i = 0; i < targetDef.realIndexes.size() && !looked; ++i) {
      // The index must cover exactly the key columns in the same order; one over (b, a) does not
      // serve a key (a, b). When no key can be built for the values, the next index is tried.
      const RealIndexDef& ri = targetDef.realIndexes[i];
      if (ri.columns.size() != keyColumns.size()) continue;
      bool same = true;
      for (size_t k = 0; k < keyColumns.size(); ++k)
        same = same && ri.columns[k].column == keyColumns[k];
      std::vector<uint8_t> key;
      if (!same || !target.indexKey(i, probe, key)) continue;
      IndexPageIo io(pager_, f_, global_, ri.mapPointer);
      found = IndexTree(io, ri.rootPage, referenced->id).containsKey(key);
      // Kept apart from found, because a miss in the index is a final answer and must not start
      // the scan.
      looked = true;
    }
    if (!looked) {
      // No index over the key (Access always makes one): the rows, values compared as
      // stored.
      target.scan([&](RowId, std::vector<Value>& v) {
        bool match = true;
        for (uint16_t col : keyColumns) {
          const Value& a = v[col];
          const Value& b = probe[col];
          match = match && a.kind == b.kind && a.i == b.i && a.d == b.d && a.text == b.text &&
                  a.bytes == b.bytes && a.decimal == b.decimal;
        }
        found = found || match;
      });
    }
    if (!found)
      throw EngineError(ErrorNumber::RelatedRecordRequired, referenced->name, kSourceDatabase);
  }
}

// Removes the table's catalog row, grants, usage-map rows and pages. It refuses before changing
// anything when the table is on either side of a relationship, enforced or not.
void Catalog::dropTable(std::string_view name) {
  std::optional<TableEntry> entry = findUserTable(name);
  if (!entry) throw EngineError(ErrorNumber::TableNotExists, name, kSourceDatabase);
  userTables_.reset();
  bool related = false;
  forEachRelationship([&](const Relationship& r) {
    if (sameObjectName(r.table, entry->name, locale_.order) ||
        sameObjectName(r.referencedTable, entry->name, locale_.order))
      related = true;
  });
  if (related) throw EngineError(ErrorNumber::CannotDeleteRelated, {}, kSourceDatabase);

  Table& doomed = table(entry->id);
  const TableDef def = doomed.def();
  // The page list is taken while the definition and its maps are intact; the map rows it depends
  // on are deleted further down.
  std::vector<uint32_t> pages = doomed.pagesToFree();
  // The table's usage-map rows go; a map page left without live rows is freed too.
  std::vector<uint32_t> mapRows = {def.ownedMap, def.freeMap};
  for (const auto& lv : def.longValueMaps) {
    mapRows.push_back(lv.owned);
    mapRows.push_back(lv.free);
  }
  for (const auto& ri : def.realIndexes) mapRows.push_back(ri.mapPointer);

  objects().remove(entry->row);
  // Positions are collected first and removed after the scan, so the scan does not run over rows
  // that are changing.
  std::vector<RowId> aceRows;
  if (Table* acl = aces()) {
    acl->scan([&](RowId id, std::vector<Value>& v) {
      if ((static_cast<uint32_t>(v[kAceObjectId].i) & 0x00FFFFFF) == entry->id)
        aceRows.push_back(id);
    });
    for (RowId id : aceRows) acl->remove(id);
  }

  for (uint32_t ptr : mapRows) {
    // A zero pointer means there is no map. The test further down likewise skips pointers that do
    // not lead to an existing row on a data page.
    if (ptr == 0) continue;
    const uint32_t page = rowPointerPage(ptr);
    auto p = pager_.modify(page);
    if (p[0] != kPageData || rowPointerRow(ptr) >= dataRowCount(p, f_)) continue;
    deleteDataRow(p, f_, rowPointerRow(ptr));
    // A map page can hold rows of several tables. It is given up only when no live row is left on
    // it, or other tables would lose their maps.
    bool live = false;
    for (uint16_t r = 0; r < dataRowCount(p, f_); ++r)
      if (!dataRow(p, f_, r).deleted()) live = true;
    if (!live) pages.push_back(page);
  }
  // Sorted and made unique so that no page is released twice, for example a map page collected
  // more than once.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // A freed definition page is marked as the engine marks it; readers skip free pages.
  // Only the definition's own pages are looked at: reading every freed page of a
  // large table would hold them all in memory until the statement ends.
  for (uint32_t page : tableDefPages(pager_, f_, entry->id))
    if (pager_.read(page)[0] == kPageTdef) pager_.modify(page)[0] = kPageFreedTdef;
  for (uint32_t page : pages) global_.release(page);
  // The cached Table has to go, because a later table may be given the same definition page and
  // would otherwise be served by the old object.
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) { return t->tdefPage() == entry->id; }),
                tables_.end());
}

// Stores a relationship as one MSysRelationships row per key column, plus one catalog row and its
// grants. The column names come from columns; the column and position fields of r are not read.
void Catalog::writeRelationship(const Relationship& r,
                                const std::vector<RelationshipColumns>& columns, int32_t flags,
                                double now) {
  Table* rel = relationships();
  if (!rel) throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
  const TableDef& def = rel->def();
  // Columns are found by name, so the order in the file does not matter here. A missing one is
  // reported as a damaged file.
  auto number = [&](const char* name) {
    const ColumnInfo* c = def.find(name);
    if (!c) throw EngineError(ErrorNumber::CannotOpenDatabase, {}, kSourceDatabase);
    return c->number;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    std::vector<Value> v(rel->rowWidth());
    v[number("szRelationship")] = Value::ofText(r.name);
    v[number("grbit")] = Value::ofInt(flags);
    // ccolumn is the size of the whole key and icolumn the place within it. A key of two columns
    // gives the pairs (2, 0) and (2, 1), and forEachRelationship reads icolumn back as the
    // position.
    v[number("ccolumn")] = Value::ofInt(static_cast<int64_t>(columns.size()));
    v[number("icolumn")] = Value::ofInt(static_cast<int64_t>(i));
    v[number("szObject")] = Value::ofText(r.table);
    v[number("szColumn")] = Value::ofText(columns[i].column);
    v[number("szReferencedObject")] = Value::ofText(r.referencedTable);
    v[number("szReferencedColumn")] = Value::ofText(columns[i].referencedColumn);
    rel->insert(std::move(v));
  }
  relationshipRows_.reset();

  // The relationship's catalog row: objects other than tables take ids counting up
  // from the smallest 32-bit number.
  int64_t id = INT32_MIN;
  objects().scan([&](RowId, std::vector<Value>& v) {
    if (v[kObjId].i < 0) id = std::max<int64_t>(id, v[kObjId].i + 1);
  });
  // Read for the Relationships container, whose grants differ from the cached ones in
  // newTableRights, which belong to the Tables container.
  const NewTableRights rights = rightsUnder(kRelationshipsContainerId);
  std::vector<Value> row(objects().rowWidth());
  row[kObjId] = Value::ofInt(id);
  row[kObjParentId] = Value::ofInt(static_cast<int32_t>(kRelationshipsContainerId));
  row[kObjName] = Value::ofText(r.name);
  row[kObjType] = Value::ofInt(kObjectTypeRelationship);
  row[kObjDateCreate] = Value::ofDouble(now);
  row[kObjDateUpdate] = Value::ofDouble(now);
  row[kObjOwner] = rights.owner;
  row[kObjFlags] = Value::ofInt(0);
  objects().insert(std::move(row));
  for (const auto& [sid, acm] : rights.grants) {
    std::vector<Value> v(4);
    v[kAceObjectId] = Value::ofInt(id);
    v[kAceSid] = Value::ofBytes(sid);
    v[kAceAcm] = Value::ofInt(static_cast<int32_t>(acm));
    v[kAceInheritable] = Value::ofInt(0);
    // No null test is needed: grants come from MSysACEs, so having one means the table exists.
    aces()->insert(std::move(v));
  }
}

// Undoes writeRelationship: the column rows, the catalog row and the grants. An unknown name is
// not an error, and each part is removed if present, so a half-recorded relationship can be
// cleared as well.
void Catalog::eraseRelationship(std::string_view name) {
  if (Table* rel = relationships()) {
    const ColumnInfo* c = rel->def().find("szRelationship");
    std::vector<RowId> rows;
    if (c)
      rel->scan([&](RowId id, std::vector<Value>& v) {
        if (sameObjectName(v[c->number].text, name, locale_.order)) rows.push_back(id);
      });
    for (RowId id : rows) rel->remove(id);
  }
  relationshipRows_.reset();
  std::optional<RowId> object;
  int64_t id = 0;
  objects().scan([&](RowId at, std::vector<Value>& v) {
    // Type and container are both tested because an object of another kind may have the same name.
    if (v[kObjType].i == kObjectTypeRelationship &&
        static_cast<uint32_t>(v[kObjParentId].i) == kRelationshipsContainerId &&
        sameObjectName(v[kObjName].text, name, locale_.order)) {
      object = at;
      id = v[kObjId].i;
    }
  });
  // Without a catalog row there is no id by which grants could be found.
  if (!object) return;
  objects().remove(*object);
  if (Table* acl = aces()) {
    std::vector<RowId> rows;
    acl->scan([&](RowId at, std::vector<Value>& v) {
      // Compares the whole id, unlike dropTable, which masks it to 24 bits. Relationship ids are
      // negative: 0x80000005 masked would become 5 and match the grants of a table whose
      // definition is on page 5.
      if (v[kAceObjectId].i == id) rows.push_back(at);
    });
    for (RowId at : rows) acl->remove(at);
  }
}

}  // namespace jet
