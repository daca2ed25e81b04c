// A new Jet 4 database compared page by page with one the engine itself made
// (engine-made/adox_jet4.mdb): page roles, definitions, usage maps, index
// entries and catalog rows must agree; creation dates are masked, and bytes
// the engine leaves uninitialised (junk in unused descriptor fields) are not
// compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/database.h"
#include "jet/header.h"
#include "jet/index.h"
#include "jet/inspect.h"
#include "jet/pager.h"
#include "jet/row.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::string hex(std::span<const uint8_t> b) {
  std::ostringstream o;
  for (uint8_t x : b) o << "0123456789abcdef"[x >> 4] << "0123456789abcdef"[x & 15];
  return o.str();
}

class LeafReader : public PageIo {
 public:
  explicit LeafReader(Pager& p) : pager_(p) {}
  FormatKind kind() const override { return FormatKind::Jet4; }
  uint32_t pageSize() const override { return pager_.pageSize(); }
  std::span<const uint8_t> read(uint32_t page) override { return pager_.read(page); }
  std::span<uint8_t> modify(uint32_t) override { throw std::logic_error("read only"); }
  uint32_t allocate(uint32_t) override { throw std::logic_error("read only"); }
  void release(uint32_t) override {}

 private:
  Pager& pager_;
};

// One line per page describing what the readers and the engine rely on.
std::vector<std::string> describe(const std::filesystem::path& path) {
  auto file = std::make_unique<File>(path.string(), File::Mode::OpenExisting);
  const Format& f = formatFor(FormatKind::Jet4);
  Pager pager(std::move(file), f.pageSize, f.maxPages());
  std::vector<std::string> out;
  std::map<uint32_t, TableDef> defs;
  for (uint32_t p = 2; p < pager.pageCount(); ++p)
    if (pager.read(p)[0] == kPageTdef && get32(pager.read(p), 8) != 0)
      defs[p] = parseTableDef(readTableDefBytes(pager, f, p), f, 1252);
  for (uint32_t p = 0; p < pager.pageCount(); ++p) {
    std::ostringstream d;
    auto page = pager.read(p);
    d << "page " << p << " type " << int(page[0]);
    if (p == 0) {
      const HeaderInfo h = parseHeader(page, FormatKind::Jet4);
      d << " cp " << h.codePage << " collation " << h.collation << "/" << int(h.collationVersion)
        << " key " << h.databaseKey;
    } else if (page[0] == kPageData) {
      const uint32_t owner = get32(page, f.dataOwnerOffset);
      d << " owner " << owner << " free " << dataFreeSpace(page, f) << " rows";
      for (uint16_t r = 0; r < dataRowCount(page, f); ++r) {
        const RowExtent e = dataRow(page, f, r);
        d << " [" << std::hex << e.flags << std::dec << ":";
        if (owner <= 1) {
          // Usage maps: the pages they hold.
          for (uint32_t q :
               UsageMap(pager, f, makeRowPointer(p, static_cast<uint8_t>(r)), nullptr).pages())
            d << q << ",";
        } else {
          const TableDef& def = defs.at(owner);
          std::vector<Cell> cells = decodeRow(def, f, page.subspan(e.start, e.size()));
          for (const auto& c : def.byNumber()) {
            const Cell& cell = cells[c->number];
            d << (cell.present ? "+" : "-");
            if (cell.present && c->def.type != ColumnType::DateTime) d << hex(cell.bytes);
            d << ",";
          }
        }
        d << "]";
      }
    } else if (page[0] == kPageTdef) {
      const TableDef& def = defs.at(p);
      d << " len " << get32(page, 8) << " type " << int(def.tableType) << " rows " << def.rowCount
        << " auto " << def.autoNumber << " maps " << def.ownedMap << "/" << def.freeMap << " cols";
      for (const auto* c : def.byNumber()) {
        d << " " << c->def.name << ":" << int(c->def.type) << ":" << c->number << ":"
          << (c->fixed() ? c->fixedOffset : c->varIndex) << ":" << int(c->flags) << ":"
          << int(c->extFlags) << ":" << c->byteLength << ":" << c->collation << "/"
          << int(c->collationVersion) << ":" << c->number2 << ":" << int(c->def.precision);
      }
      for (const auto& ri : def.realIndexes) {
        d << " real";
        for (const auto& ic : ri.columns) d << " " << ic.column << "/" << int(ic.flags);
        d << " map " << ri.mapPointer << " root " << ri.rootPage << " flags " << int(ri.flags)
          << " counter " << ri.counterWord << "/" << ri.counter;
      }
      for (const auto& li : def.logicalIndexes)
        d << " logical " << li.name << " " << li.number << " " << li.realIndex << " "
          << int(li.type) << " " << li.relatedIndex << " " << int(li.cascadeUpdate) << "/"
          << int(li.cascadeDelete);
      for (const auto& lv : def.longValueMaps)
        d << " lv " << lv.column << " " << lv.owned << "/" << lv.free;
    } else if (page[0] == kPageIndexLeaf) {
      LeafReader io(pager);
      // Free space is not compared: the index tree stores entries prefix-compressed,
      // the engine-made file does not; the entries themselves must be equal.
      d << " owner " << get32(page, 4) << " entries";
      for (const auto& [key, id] : IndexTree(io, p, get32(page, 4)).entries())
        d << " " << hex(key) << "@" << id.page << "." << int(id.row);
    }
    out.push_back(d.str());
  }
  return out;
}

TEST(NewDatabase, Jet4MatchesTheEngineMadeFilePageByPage) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const auto reference = dir / "reference.mdb";
  std::filesystem::copy_file(testsupport::sharedDir() / "fixtures/access/engine-made/adox_jet4.mdb",
                             reference);
  const auto ours = dir / "ours.mdb";
  Database::create(ours.string(), Version::V4_0, "")->close();

  EXPECT_EQ(std::filesystem::file_size(ours), std::filesystem::file_size(reference));
  const auto expected = describe(reference);
  const auto actual = describe(ours);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t p = 0; p < expected.size(); ++p) EXPECT_EQ(actual[p], expected[p]) << "page " << p;
}

// Every user table's rows as text, to compare a file before and after a change.
std::string snapshot(const std::string& path) {
  DatabaseReader reader(path);
  std::ostringstream o;
  for (const auto& t : reader.tables()) {
    o << t.name << ":";
    reader.rows(t.id, [&](std::vector<Value>& v) {
      for (const auto& x : v)
        o << int(x.kind) << x.i << "/" << x.d << "/" << x.text << "/" << hex(x.bytes) << "|";
      o << "\n";
    });
  }
  return o.str();
}

// Files Access made, in every format: a table is added, filled and another
// dropped; the existing tables read as before and every index stays sound.
TEST(AccessMadeFiles, AddAndDropTablesKeepsTheCatalogSound) {
  SKIP_WITHOUT_SHARED();
  for (const char* fixture :
       {"V1997/testV1997.mdb", "V1997/testIndexCodesV1997.mdb", "V2000/test2V2000.mdb",
        "V2000/indexTestV2000.mdb", "V2003/testUnicodeCompV2003.mdb",
        "V2007/complexDataTestV2007.accdb", "V2010/testEmoticonsV2010.accdb",
        "V2016/empty2016.accdb", "V2019/extDateTestV2019.accdb", "engine-made/rddado-test.mdb"}) {
    SCOPED_TRACE(fixture);
    testsupport::TempDir dir;
    const auto path = (dir / "copy.db").string();
    std::filesystem::copy_file(testsupport::sharedDir() / "fixtures/access" / fixture, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const std::string before = snapshot(path);
    {
      auto db = Database::open(path);
      db->execute("CREATE TABLE [gone] ([a] INTEGER)");
      db->execute("CREATE TABLE [Added] ([a] INTEGER, [b] VARCHAR(20), [m] MEMO)");
      db->execute("INSERT INTO [Added] VALUES (1, 'caf\xc3\xa9', 'memo')");
      db->execute("DROP TABLE [GONE]");
    }
    std::string after = snapshot(path);
    const size_t added = after.find("Added:");
    ASSERT_NE(added, std::string::npos);
    EXPECT_NE(after.find("caf\xc3\xa9", added), std::string::npos);
    after.erase(added, after.find('\n', added) + 1 - added);
    EXPECT_EQ(after, before);
    // Every index of every table, Access's own included, agrees with the rows as we read
    // them; extended dates (2019 format) are read as raw bytes, so only the catalog's
    // indexes are checked in that file.
    const bool extendedTypes = std::string_view(fixture).starts_with("V2019");
    DatabaseReader reader(path);
    for (const auto& t : reader.tables(true))
      if (!extendedTypes || t.name.starts_with("MSys"))
        for (const auto& problem : reader.checkIndexes(t.id))
          ADD_FAILURE() << t.name << ": " << problem;
  }
}

// A database whose collation has no published key tables takes ASCII names
// (keyed as General Legacy) and refuses others before writing anything.
TEST(AccessMadeFiles, OtherCollationTakesOnlyAsciiNames) {
  SKIP_WITHOUT_SHARED();
  testsupport::TempDir dir;
  const auto path = (dir / "es.mdb").string();
  std::filesystem::copy_file(
      testsupport::sharedDir() / "fixtures/access/engine-made/spanish-collation-bd1.mdb", path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  auto db = Database::open(path);
  db->execute("CREATE TABLE [plain name] ([a] INTEGER)");
  try {
    db->execute("CREATE TABLE [a\xc3\xb1o] ([a] INTEGER)");
    ADD_FAILURE() << "a name without known keys was accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::NameNotValid);
    EXPECT_NE(e.description().find("ASCII"), std::string::npos) << e.description();
  }
  EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"sucursal", "plain name"}));
}

}  // namespace
}  // namespace jet
