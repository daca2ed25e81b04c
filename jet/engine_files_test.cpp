// New files laid out as the engines lay out theirs: the order of a table
// definition's descriptors, the header's engine build word per format, and
// a new empty database compared system table by system table with an empty
// (or nearly empty) file the engine or Access made in the same format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/header.h"
#include "jet/inspect.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct LayoutCase {
  const char* name;
  Version version;
  const char* extension;
  FormatKind kind;
  bool columnsByNumber;  // descriptor order: column number (Jet 3) or name
  size_t buildOffset;    // the header's engine build word, unmasked
  uint32_t build;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class NewFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NewFileLayout, DescriptorOrderAndEngineBuild) {
  const LayoutCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("layout") + c.extension)).string();
  {
    auto db = Database::create(path, c.version, "");
    db->execute("CREATE TABLE [t] ([zeta] INTEGER, [alpha] TEXT(10), [Mid] MEMO, [beta] LONG)");
    db->close();
  }
  DatabaseReader reader(path);
  const auto tables = reader.tables();
  ASSERT_EQ(tables.size(), 1u);
  std::vector<std::string> names;
  for (const auto& col : reader.definition(tables[0].id).columns) names.push_back(col.def.name);
  const std::vector<std::string> expected =
      c.columnsByNumber ? std::vector<std::string>{"zeta", "alpha", "Mid", "beta"}
                        : std::vector<std::string>{"alpha", "beta", "Mid", "zeta"};
  EXPECT_EQ(names, expected);

  std::vector<uint8_t> page0 = readFile(path);
  page0.resize(formatFor(c.kind).pageSize);
  applyHeaderMask(page0, formatFor(c.kind));
  EXPECT_EQ(le32(page0, c.buildOffset), c.build);
}

INSTANTIATE_TEST_SUITE_P(Formats, NewFileLayout,
                         ::testing::Values(LayoutCase{"Jet3", Version::V3_0, ".mdb",
                                                      FormatKind::Jet3, true, 0x56, 3602},
                                           LayoutCase{"Jet4", Version::V4_0, ".mdb",
                                                      FormatKind::Jet4, false, 0x6A, 9756},
                                           LayoutCase{"Ace12", Version::V12_0, ".accdb",
                                                      FormatKind::Ace12, false, 0x6A, 4518}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Structure against the engines' own files.

// What a system table is made of, as text per field, so that two files can be
// compared field by field and a difference named.
using Fields = std::map<std::string, std::string>;

std::string hexBytes(const Value& v) {
  if (v.kind == Value::Kind::Null) return "NULL";
  std::string out;
  char b[4];
  for (uint8_t c : v.bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

struct SystemTables {
  std::vector<std::string> names;       // catalog order
  std::map<std::string, Fields> table;  // by name
};

SystemTables readSystemTables(const std::string& path) {
  DatabaseReader reader(path);
  std::set<uint32_t> user;
  for (const auto& t : reader.tables()) user.insert(t.id);
  SystemTables out;
  std::map<uint32_t, std::string> byPage;
  for (const auto& t : reader.tables(true)) {
    if (user.count(t.id)) continue;
    out.names.push_back(t.name);
    byPage[t.id] = t.name;
    Fields& f = out.table[t.name];
    const TableDef& def = reader.definition(t.id);
    char b[64];
    std::snprintf(b, sizeof b, "0x%02X", def.tableType);
    f["definition type"] = b;
    std::string order;
    for (const auto& c : def.columns) order += c.def.name + " ";
    f["column descriptor order"] = order;
    for (const auto& c : def.columns) {
      const std::string k = "column " + c.def.name + " ";
      f[k + "number"] = std::to_string(c.number);
      f[k + "type"] = std::to_string(static_cast<int>(c.def.type));
      std::snprintf(b, sizeof b, "0x%02X/0x%02X", c.flags, c.extFlags);
      f[k + "flags"] = b;
      f[k + "length"] = std::to_string(c.byteLength);
      if (c.def.type == ColumnType::Numeric)
        f[k + "precision"] = std::to_string(c.def.precision) + "," + std::to_string(c.def.scale);
    }
    for (const auto& li : def.logicalIndexes) {
      const std::string k = "index " + li.name + " ";
      f[k + "number"] = std::to_string(li.number);
      f[k + "kind"] = std::to_string(li.type);
      if (li.realIndex >= def.realIndexes.size()) continue;
      const RealIndexDef& ri = def.realIndexes[li.realIndex];
      std::string cols;
      for (const auto& c : ri.columns)
        for (const auto& col : def.columns)
          if (col.number == c.column) cols += col.def.name + (c.flags & 1 ? " asc " : " desc ");
      f[k + "columns"] = cols;
      std::snprintf(b, sizeof b, "0x%02X", ri.flags);
      f[k + "flags"] = b;
    }
    f["real index count"] = std::to_string(def.realIndexes.size());
  }
  // The catalog rows (MSysObjects: Id, ParentId, Name, Type, DateCreate,
  // DateUpdate, Owner, Flags by column number).
  const double created = reader.header().created;
  reader.rows(kCatalogTdefPage, [&](std::vector<Value>& v) {
    auto it = byPage.find(static_cast<uint32_t>(v[0].i) & 0x00FFFFFF);
    if (it == byPage.end() || v[2].text != it->second) return;
    Fields& f = out.table[it->second];
    char b[64];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<uint32_t>(v[1].i));
    f["catalog parent"] = b;
    f["catalog type"] = std::to_string(v[3].i);
    std::snprintf(b, sizeof b, "0x%08X", static_cast<uint32_t>(v[7].i));
    f["catalog flags"] = b;
    f["catalog owner"] = hexBytes(v[6]);
    f["catalog id"] = std::to_string(v[0].i);
    // Made with the file: stamped within a second of the header's creation
    // time (the engine's own rows are some milliseconds later). Jet 3
    // headers hold no such time.
    if (!reader.format().jet3)
      f["catalog created with the file"] = std::abs(v[4].d - created) < 1.0 / 86400 ? "yes" : "no";
    f["catalog date"] = std::to_string(v[4].d) + "/" + std::to_string(v[5].d);
  });
  return out;
}

// A difference that the comparison accepts, with why. `table` and `field`
// match exactly, or as a prefix when they end in '*'.
struct KnownDifference {
  const char* format;  // "3.0", "4.0", "12.0" or "*"
  const char* table;
  const char* field;
  const char* reason;
};

const KnownDifference kKnownDifferences[] = {
    {"*", "*", "catalog id", "a table's id is its definition page, which follows page allocation"},
    {"*", "*", "catalog date", "the moment each file was made"},
    {"*", "*", "catalog owner",
     "the owner SID is derived from the per-file SID key, which each file draws anew"},
    {"3.0", "MSysModules*", "table",
     "made by the Access 97 application for its modules, not by the engine"},
    {"12.0", "MSysAccessStorage", "table", "made by the Access application, not by the engine"},
    {"12.0", "MSysNavPane*", "table",
     "the Access application's navigation pane; the engine never makes it"},
    {"12.0", "MSysResources", "table", "made by the Access application (themes, images)"},
    {"12.0", "MSysNameMap", "table", "made by the Access application"},
    {"12.0", "f_*", "table",
     "the hidden table behind MSysResources' attachment column, made with it by Access"},
};

bool matches(const char* pattern, const std::string& text) {
  std::string p(pattern);
  if (!p.empty() && p.back() == '*') return text.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
  return p == text;
}

struct StructureCase {
  const char* name;
  Version version;
  const char* extension;
  const char* label;      // the format in kKnownDifferences
  const char* reference;  // under the shared fixtures
};

void PrintTo(const StructureCase& c, std::ostream* os) {
  *os << c.name;
}

class StructureAgainstEngineFiles : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureAgainstEngineFiles, SystemTablesMatch) {
  SKIP_WITHOUT_SHARED();
  const StructureCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = (dir / (std::string("empty") + c.extension)).string();
  Database::create(path, c.version, "")->close();
  const SystemTables ours = readSystemTables(path);
  const SystemTables theirs =
      readSystemTables((testsupport::sharedDir() / "fixtures/access" / c.reference).string());

  std::set<const KnownDifference*> used;
  const auto check = [&](const std::string& table, const std::string& field, const std::string& our,
                         const std::string& their) {
    if (our == their) return;
    for (const auto& k : kKnownDifferences)
      if ((matches(k.format, c.label)) && matches(k.table, table) && matches(k.field, field)) {
        used.insert(&k);
        return;
      }
    ADD_FAILURE() << table << ": " << field << " is '" << our << "', the engine's file has '"
                  << their << "'";
  };
  // The same system tables in the same catalog order, the Access
  // application's own left aside.
  std::vector<std::string> theirNames;
  for (const auto& name : theirs.names) {
    if (!ours.table.count(name)) {
      check(name, "table", "missing", "present");
      continue;
    }
    theirNames.push_back(name);
  }
  for (const auto& name : ours.names)
    if (!theirs.table.count(name)) check(name, "table", "present", "missing");
  EXPECT_EQ(ours.names, theirNames);
  for (const auto& [name, fields] : ours.table) {
    auto t = theirs.table.find(name);
    if (t == theirs.table.end()) continue;
    for (const auto& [field, value] : fields) {
      auto v = t->second.find(field);
      check(name, field, value, v == t->second.end() ? "(none)" : v->second);
    }
    for (const auto& [field, value] : t->second)
      if (!fields.count(field)) check(name, field, "(none)", value);
  }
  // Every difference the table names for this format still occurs, so the
  // table stays the list of what differs.
  for (const auto& k : kKnownDifferences)
    if (matches(k.format, c.label) && std::string(k.format) != "*" && !used.count(&k))
      ADD_FAILURE() << "known difference no longer seen: " << k.table << ": " << k.field << " ("
                    << k.reason << ")";
}

// 4.0: a database made by the engine alone. 12.0 and 3.0: no engine-made
// file exists; the nearest are Access-made files with one user table.
INSTANTIATE_TEST_SUITE_P(Formats, StructureAgainstEngineFiles,
                         ::testing::Values(StructureCase{"Jet4", Version::V4_0, ".mdb", "4.0",
                                                         "engine-made/adox_jet4.mdb"},
                                           StructureCase{"Ace12", Version::V12_0, ".accdb", "12.0",
                                                         "V2007/oldDatesV2007.accdb"},
                                           StructureCase{"Jet3", Version::V3_0, ".mdb", "3.0",
                                                         "V1997/compIndexTestV1997.mdb"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jet
