// Fuzz target: the sources of long column names, a field map (".ini" lines
// "FIELD=Long name") and a FoxPro database container (".dbc" with its ".dct"
// memo file), applied to a table; and the keys such a container records
// (primary key tags and relations, read from its PROPERTY memos).
//
// Input layout: one settings byte, then the table file, kSeparator, and then
// either the field map (settings bit 0 clear) or the container, kSeparator
// and the container's memo file (bit 0 set). Bits 1-2 pick the table's name
// from kTableNames (containers name their tables).
//
// Checks, beyond "no crash": a field map's line count bounds its matches, and
// a map that names no field says so; every long name fits its slot; a
// container gives one name per field of the table, and the same names when
// asked again (reading it leaves nothing behind that changes the answer); its
// keys read the same twice.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/container_keys.h"
#include "dbf/dbf_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "writer/container_names.h"

namespace {

constexpr std::string_view kSeparator = "\n--next--\n";
constexpr const char* kTableNames[] = {"t", "employees", "calls", "contacts"};

void FieldMap(DbfTable& table, std::string_view map) {
  const auto path = fuzz::ScratchDir::Path() / "names.ini";
  if (!fuzz::WriteFile(path, map)) std::abort();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) std::abort();
  const std::vector<writer::FieldMapLine> lines = writer::ReadFieldMap(file);
  std::fclose(file);
  table.hasLongNames = true;
  const int matches = writer::LoadFieldMap(lines, table);
  FUZZ_CHECK(matches == writer::kNoFieldSelection ||
                 (matches > 0 && static_cast<size_t>(matches) <= lines.size()),
             "a map matches at most one field per line");
  for (int i = 0; i < table.FieldCount(); ++i) {
    FUZZ_CHECK(std::strlen(table.FieldLongName(i)) <= kMaxFieldNameLength,
               "a long name fits its slot");
    writer::FieldMapIncludes(lines, table.FieldName(i));
  }
}

void Container(DbfTable& table, std::string_view name, std::string_view input) {
  std::string_view memo;
  bool hasMemo = false;
  const std::string_view dbc = fuzz::SplitAt(input, kSeparator, memo, hasMemo);
  const auto path = fuzz::ScratchDir::Path() / "names.dbc";
  if (!fuzz::WriteFile(path, dbc)) std::abort();
  auto container = DbfTable::Open(path.string());
  if (!container) return;
  if (hasMemo && !container->MemoPath().empty() && !fuzz::WriteFile(container->MemoPath(), memo))
    std::abort();
  const auto names = writer::ContainerLongNames(table, *container, name);
  FUZZ_CHECK(names.size() == static_cast<size_t>(table.FieldCount()),
             "a container gives one name per field");
  FUZZ_CHECK(writer::ContainerLongNames(table, *container, name) == names,
             "a container gives the same names when asked again");
  if (!names.empty())
    FUZZ_CHECK(writer::ContainerLongName(table, 0, *container, name) == names[0],
               "one field's name is the one in the list");

  ContainerPathOfTable(table);
  const auto keys = ReadContainerKeys(path.string());
  const auto again = ReadContainerKeys(path.string());
  FUZZ_CHECK(keys.has_value() == again.has_value(), "a container's keys read the same twice");
  if (!keys) return;
  FUZZ_CHECK(keys->tables.size() == again->tables.size() &&
                 keys->relations.size() == again->relations.size(),
             "a container's keys read the same twice");
  keys->TableForPath((fuzz::ScratchDir::Path() / (std::string(name) + ".dbf")).string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  std::string_view rest;
  bool found = false;
  const std::string_view tableBytes =
      fuzz::SplitAt(fuzz::AsText(data + 1, size - 1), kSeparator, rest, found);
  if (!found) return 0;

  fuzz::ScratchDir::Clear();
  const char* name = kTableNames[(settings >> 1) & 0x03];
  const auto path = fuzz::ScratchDir::Path() / (std::string(name) + ".dbf");
  if (!fuzz::WriteFile(path, tableBytes)) std::abort();
  auto table = DbfTable::Open(path.string());
  if (!table) return 0;
  if (settings & 0x01)
    Container(*table, name, rest);
  else
    FieldMap(*table, rest);
  return 0;
}

// ---- Seeds ------------------------------------------------------------------

namespace {

void PutLe(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// A dBase III table with character fields `names`, each `width` wide, and no records.
std::string Table(const std::vector<std::string>& names, uint8_t width = 8) {
  std::string out(32, '\0');
  out[0] = 0x03;
  PutLe(out, 8, static_cast<uint32_t>(32 + 32 * names.size() + 1), 2);
  PutLe(out, 10, static_cast<uint32_t>(1 + width * names.size()), 2);
  for (const auto& n : names) {
    std::string d(32, '\0');
    d.replace(0, n.size(), n);
    d[11] = 'C';
    d[16] = static_cast<char>(width);
    out += d;
  }
  return out + "\x0D\x1A";
}

std::string Join(uint8_t settings, std::initializer_list<std::string> parts) {
  std::string out(1, static_cast<char>(settings));
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += kSeparator;
    out += p;
    first = false;
  }
  return out;
}

}  // namespace

std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds;
  const std::string table = Table({"CUSTNO", "NAME", "AMOUNT"});
  seeds.push_back(Join(0x00, {table, "; long names\nCUSTNO=Customer number\nname=Full name\n"
                                     "AMOUNT=An amount with a name longer than thirty-one\r\n"
                                     "NOPE=Not a field\n=empty key\nno equals sign\n"}));
  seeds.push_back(Join(0x00, {table, std::string(300, 'X') + "=long line\nNAME=" +
                                         std::string(270, 'n')}));
  // A container table: OBJECTID, PARENTID, OBJECTTYPE, OBJECTNAME; the table
  // "t" (object 5) and its fields as its children.
  {
    std::string dbc(32, '\0');
    dbc[0] = 0x30;
    const struct {
      const char* name;
      char type;
      uint8_t length;
    } fields[] = {{"OBJECTID", 'I', 4}, {"PARENTID", 'I', 4}, {"OBJECTTYPE", 'C', 10},
                  {"OBJECTNAME", 'C', 128}};
    std::string records;
    const struct {
      uint32_t id, parent;
      const char* type;
      const char* name;
    } rows[] = {{5, 1, "Table", "t"},
                {6, 5, "Field", "customer_number"},
                {7, 5, "Field", "full_name"},
                {8, 9, "Field", "elsewhere"},
                {9, 5, "Field", "amount_paid"}};
    for (const auto& r : rows) {
      std::string rec(1 + 4 + 4 + 10 + 128, ' ');
      PutLe(rec, 1, r.id, 4);
      PutLe(rec, 5, r.parent, 4);
      rec.replace(9, std::strlen(r.type), r.type);
      rec.replace(19, std::strlen(r.name), r.name);
      records += rec;
    }
    PutLe(dbc, 4, static_cast<uint32_t>(std::size(rows)), 4);
    PutLe(dbc, 8, static_cast<uint32_t>(32 + 32 * std::size(fields) + 1 + 263), 2);
    PutLe(dbc, 10, 1 + 4 + 4 + 10 + 128, 2);
    for (const auto& f : fields) {
      std::string d(32, '\0');
      d.replace(0, std::strlen(f.name), f.name);
      d[11] = f.type;
      d[16] = static_cast<char>(f.length);
      dbc += d;
    }
    dbc += '\x0D';
    dbc += std::string(263, '\0');
    dbc += records + '\x1A';
    seeds.push_back(Join(0x01, {table, dbc}));
  }
  const auto shared = fuzz::SharedDir();
  if (shared.empty()) return seeds;
  const auto dbf = shared / "fixtures" / "dbf";
  const struct {
    const char* table;
    const char* container;
    const char* memo;
    uint8_t settings;
  } real[] = {
      {"go-dbase/database/employees.dbf", "go-dbase/database/EXPENSES.DBC",
       "go-dbase/database/EXPENSES.DCT", 0x03},
      {"infused-dbf/foxprodb/calls.dbf", "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC",
       "infused-dbf/foxprodb/FOXPRO-DB-TEST.DCT", 0x05},
  };
  for (const auto& r : real) {
    const std::string t = fuzz::ReadFile(dbf / r.table);
    const std::string c = fuzz::ReadFile(dbf / r.container);
    if (t.empty() || c.empty()) continue;
    seeds.push_back(Join(r.settings, {t, c, fuzz::ReadFile(dbf / r.memo)}));
  }
  return seeds;
}
