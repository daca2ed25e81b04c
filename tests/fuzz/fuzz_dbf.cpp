// Fuzz target: the DBF reader (header, field descriptors, records, values,
// memo files, sort, a level 7 table's field properties).
//
// Input layout: one settings byte, then the table file, then optionally
// kMemoSeparator and the memo file.
//   settings bits 0-2  dateFormat (mod 5)
//            bits 3-4  trimMode
//            bit 5     the table is named "T.DBC" (memo ".DCT" for FoxPro
//                      versions, upper-case memo extensions) instead of "t.dbf"
//            bit 6     textIsAnsi
//            bit 7     date separator '-' instead of the default
// The memo file is written under the name the table derives for it, after
// the table is opened, so every memo kind gets the memo bytes.
//
// Checks, beyond "no crash": field metadata is consistent (count within the
// limit, each field inside the record, nothing beyond the field count);
// positions outside the record list do not load; every value is a
// NUL-terminated text shorter than the value buffer; every memo is
// NUL-terminated at its length; a sort keeps the same records (a permutation);
// a level 7 table's field property names one of its fields and holds a value
// of that field's width (none for "required"); Close leaves no fields and no
// records.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/level7_properties.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_tables.h"

namespace {

// Records read per input: enough to reach the second memo block and the tail
// of the file without spending the run on huge record counts.
constexpr uint32_t kMaxRecordsRead = 64;
// Tables up to this many records are sorted and the order checked.
constexpr uint32_t kMaxRecordsSorted = 2000;

void WalkRecords(DbfTable& t) {
  const uint32_t count = t.RecordCount();
  FUZZ_CHECK(!t.ReadRecord(count), "no record past the end of the list");
  for (uint32_t p = 0; p < std::min(count, kMaxRecordsRead); ++p) {
    if (!t.ReadRecord(p)) continue;
    FUZZ_CHECK(t.LoadedRecordNumber() == static_cast<int64_t>(p),
               "without filter or sort, position p is record p");
    for (int i = 0; i < t.FieldCount(); ++i) {
      const char* text = t.FieldText(i);
      FUZZ_CHECK(text != nullptr, "every field has a text");
      FUZZ_CHECK(std::strlen(text) < kValueBufferSize, "a value fits the value buffer");
      if (t.trimMode) t.TrimValue(t.trimMode);
      t.FieldNumber(i);
      if (t.IsMemoField(i)) {
        size_t length = 0;
        if (const char* memo = t.ReadMemo(i, length))
          FUZZ_CHECK(memo[length] == '\0', "a memo is NUL-terminated at its length");
      }
    }
    t.ReleaseMemo();
  }
}

void CheckSort(DbfTable& t) {
  if (t.FieldCount() == 0 || t.RecordCount() > kMaxRecordsSorted) return;
  std::string names = t.FieldName(0);
  if (t.FieldCount() > 1) names += std::string(",") + t.FieldName(t.FieldCount() - 1);
  const uint32_t count = t.RecordCount();
  if (!t.SortBy(names)) return;
  FUZZ_CHECK(t.RecordCount() == count, "a sort keeps the record count");
  std::vector<int64_t> order;
  for (uint32_t p = 0; p < count; ++p) order.push_back(t.PhysicalRecordNumber(p));
  std::sort(order.begin(), order.end());
  for (uint32_t p = 0; p < count; ++p)
    FUZZ_CHECK(order[p] == static_cast<int64_t>(p), "a sort is a permutation of the records");
  t.ResetRecordList();
  FUZZ_CHECK(t.RecordCount() == t.TableRecordCount(), "a reset list is the table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  auto t = fuzz::OpenInputTable(fuzz::AsText(data + 1, size - 1),
                                (settings & 0x20) ? "T.DBC" : "t.dbf");
  if (!t) return 0;

  t->dateFormat = (settings & 0x07) % 5;
  t->trimMode = (settings >> 3) & 0x03;
  t->textIsAnsi = (settings >> 6) & 0x01;
  if (settings & 0x80) t->SetDateSeparator('-');

  const int fields = t->FieldCount();
  FUZZ_CHECK(fields >= 0 && fields <= kMaxFields, "field count within the limit");
  FUZZ_CHECK(t->RecordLength() <= kRecordBufferSize, "a record fits the record buffer");
  for (int i = 0; i < fields; ++i) {
    const DbfField* f = t->Field(i);
    FUZZ_CHECK(f != nullptr, "every field has a descriptor");
    FUZZ_CHECK(f->offset >= 1 && f->offset + f->fullLength <= t->RecordLength(),
               "a field lies inside the record");
    FUZZ_CHECK(std::strlen(t->FieldName(i)) <= kMaxFieldNameLength, "a field name fits");
    FUZZ_CHECK(t->FieldTypeName(i) != nullptr, "every field has a type name");
  }
  FUZZ_CHECK(t->Field(fields) == nullptr, "no descriptor past the field count");
  FUZZ_CHECK(t->FieldType(fields) == '#', "no type past the field count");

  for (const Level7Property& p : ReadLevel7Properties(*t).properties) {
    FUZZ_CHECK(p.field >= 0 && p.field < fields, "a field property names a field of the table");
    FUZZ_CHECK(p.kind == Level7Property::Kind::Required ? p.data.empty()
                                                        : p.data.size() == t->Field(p.field)->fullLength,
               "a field property's value has its field's width");
  }

  WalkRecords(*t);
  FUZZ_CHECK(t->FieldText(fields) == nullptr, "no value past the field count");
  CheckSort(*t);

  t->Close();
  FUZZ_CHECK(t->FieldCount() == 0 && t->RecordCount() == 0, "a closed table is empty");
  return 0;
}

// ---- Seeds ------------------------------------------------------------------

namespace {

using fuzz::Field;
using fuzz::Input;
using fuzz::PutBe;
using fuzz::PutLe;
using fuzz::Table;

std::vector<std::string> BuiltSeeds() {
  std::vector<std::string> seeds;

  // dBase III with a .dbt: text ends at two 0x1A bytes; the block number is ASCII.
  {
    std::string memo(512, '\0');
    PutLe(memo, 0, 3, 4);
    memo += "first memo\x1A\x1A" + std::string(500, '\0');
    memo += "second\r\nmemo\x1A\x1A";
    const auto table = Table(
        0x83,
        {{"NAME", 'C', 12},
         {"AMOUNT", 'N', 8, 2},
         {"BORN", 'D', 8},
         {"OK", 'L', 1},
         {"NOTES", 'M', 10}},
        {" Smith          12.50 19700131T         1", "*Jones          -3.00 20041231F         2",
         " Ivanov              00000000?          "});
    seeds.push_back(Input(0x00, table, &memo));
    seeds.push_back(Input(0x0B, table, &memo));
  }
  // dBase IV: block header FF FF 08 00 and a length that counts the header.
  {
    std::string memo(512, '\0');
    PutLe(memo, 0, 2, 4);
    PutLe(memo, 20, 512, 2);
    memo += std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + "dBase IV memo";
    PutLe(memo, 516, 8 + 13, 4);
    const auto table = Table(0x8B, {{"F", 'F', 12, 4}, {"M", 'M', 10}, {"C", 'C', 4}},
                             {"      3.1416         1abcd", "     -2.0000          ef  "});
    seeds.push_back(Input(0x12, table, &memo));
  }
  // Visual FoxPro: binary integer, currency, date-time, double, 4-byte memo
  // references into a big-endian .fpt, and the 263-byte backlink.
  {
    std::string memo(512, '\0');
    PutBe(memo, 0, 10, 4);
    PutBe(memo, 6, 64, 2);
    std::string block(64, '\0');
    PutBe(block, 0, 1, 4);
    PutBe(block, 4, 9, 4);
    block.replace(8, 9, "fox memo!");
    memo += block + block;
    std::string r1(1, ' ');
    r1 += std::string("\x2A\x00\x00\x00", 4);                  // I = 42
    r1 += std::string("\x10\x27\x00\x00\x00\x00\x00\x00", 8);  // Y = 1.0000
    r1 += std::string("\x8C\x7F\x25\x00\x80\xEE\x36\x00", 8);  // T
    r1 += std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8);  // B = 1.0
    r1 += std::string("\x08\x00\x00\x00", 4);                  // M -> block 8
    r1 += "name      ";
    std::string r2 = "*" + std::string(32, '\xFF') + "          ";
    const auto table = Table(0x30,
                             {{"ID", 'I', 4},
                              {"PRICE", 'Y', 8, 4},
                              {"WHEN", 'T', 8},
                              {"RATE", 'B', 8, 2},
                              {"NOTES", 'M', 4},
                              {"NAME", 'C', 10}},
                             {r1, r2}, false, 263);
    seeds.push_back(Input(0x21, table, &memo));
    seeds.push_back(Input(0x44, table, &memo));
  }
  // FoxPro 2 (0xF5) with ASCII block numbers and a general field.
  {
    std::string memo(512, '\0');
    PutBe(memo, 6, 32, 2);
    std::string block(32, '\0');
    PutBe(block, 0, 1, 4);
    PutBe(block, 4, 5, 4);
    block.replace(8, 5, "hello");
    memo += block;
    const auto table = Table(0xF5, {{"TXT", 'C', 5}, {"MEMO", 'M', 10}, {"PIC", 'G', 10}},
                             {" abcde        16        16", " fghij                    "});
    seeds.push_back(Input(0x8C, table, &memo));
  }
  // Level 7: 68-byte header, 48-byte descriptors, long names, timestamps,
  // autoincrement and binary integers.
  {
    std::string memo(512, '\0');
    PutLe(memo, 0, 2, 4);
    PutLe(memo, 20, 512, 2);
    memo += std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + "level seven";
    PutLe(memo, 516, 8 + 11, 4);
    std::string r(1, ' ');
    r += std::string("\x80\x00\x00\x01", 4);                  // + (autoincrement)
    r += std::string("\x80\x00\x00\x05", 4);                  // I
    r += std::string("\x42\xCC\xE8\x2B\x6E\x1A\x00\x00", 8);  // @ timestamp
    r += "A long named value  ";
    r += "         1";
    const auto table = Table(0x8C,
                             {{"Item ID", '+', 4},
                              {"Quantity", 'I', 4},
                              {"Stamp", '@', 8},
                              {"A rather long field name", 'C', 20},
                              {"Blob", 'B', 10}},
                             {r}, true);
    seeds.push_back(Input(0x03, table, &memo));
  }
  // Level 7 with field properties after the descriptors' terminator: a 16-byte
  // head (count and start of the standard descriptors, start of their data,
  // size), 15-byte descriptors (generation, field from 1, property, type code,
  // data start and width), then the values as a record stores them.
  {
    const struct {
      unsigned generation, field, property, typeCode;
      std::string data;
    } props[] = {{1, 1, 2, 2, "    1"}, {0, 1, 3, 2, "  100"}, {1, 1, 3, 2, "   10"},
                 {1, 1, 1, 2, ""},       {1, 2, 4, 1, "abc "},  {1, 7, 4, 2, "    1"}};
    const size_t dataStart = 16 + 15 * std::size(props);
    std::string structure(dataStart, '\0');
    for (size_t k = 0; k < std::size(props); ++k) {
      const size_t d = 16 + 15 * k;
      PutLe(structure, d, props[k].generation, 2);
      PutLe(structure, d + 2, props[k].field, 2);
      structure[d + 4] = static_cast<char>(props[k].property);
      structure[d + 5] = static_cast<char>(props[k].typeCode);
      PutLe(structure, d + 11, static_cast<uint32_t>(structure.size()), 2);
      PutLe(structure, d + 13, static_cast<uint32_t>(props[k].data.size()), 2);
      structure += props[k].data;
    }
    PutLe(structure, 0, static_cast<uint32_t>(std::size(props)), 2);
    PutLe(structure, 2, 16, 2);
    PutLe(structure, 12, static_cast<uint32_t>(dataStart), 2);
    PutLe(structure, 14, static_cast<uint32_t>(structure.size()), 2);
    auto table = Table(0x04, {{"QTY", 'N', 5}, {"NAME", 'C', 4}}, {"     3abc "}, true,
                       structure.size());
    table.replace(68 + 48 * 2 + 1, structure.size(), structure);
    seeds.push_back(Input(0x00, table));
  }
  // 0xE5: 10-byte references (length and block) into a .smt.
  {
    std::string memo(64, '\0');
    PutLe(memo, 4, 32, 2);
    memo += "smt memo text";
    std::string r = " ab";
    std::string ref(10, '\0');
    PutLe(ref, 2, 13, 4);
    PutLe(ref, 6, 2, 4);
    r += ref;
    const auto table =
        Table(0xE5, {{"C", 'C', 2}, {"M", 'M', 10}}, {r, " cd" + std::string(10, '\0')});
    seeds.push_back(Input(0x01, table, &memo));
  }
  // A character field longer than 255 bytes (length + 256 * decimals) and no memo.
  {
    const auto table =
        Table(0x03, {{"LONG", 'C', 4, 1}, {"N", 'N', 3}}, {" " + std::string(260, 'x') + "  7"});
    seeds.push_back(Input(0x02, table));
  }
  return seeds;
}

// Real tables with their memo files, named as they are in the fixtures.
const char* const kFixtureTables[] = {
    "dbffile/vfp9_30_memo.dbf",
    "dbfread/memotest.dbf",
    "infused-dbf/dbase_8b.dbf",
    "ndbfreaderex/BDE_TEST_7_64.dbf",
    "ndbfreaderex/BDE_TEST_4_64.dbf",
    "go-dbase/TEST.DBF",
    "dbase-rs/cp936.dbf",
    "vulpo/basicmemo.dbf",
    "ndbfreaderex/TEST4D.DBF",
};
// Longest fixture file taken whole; longer ones are cut (the parsers meet
// truncated files anyway).
constexpr size_t kMaxFixtureBytes = 64 * 1024;

// The memo file beside `table`: same stem, a memo extension, any case.
std::filesystem::path MemoBeside(const std::filesystem::path& table) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(table.parent_path(), ec)) {
    std::string stem = e.path().stem().string(), ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (stem == table.stem().string() && (ext == ".dbt" || ext == ".fpt" || ext == ".smt"))
      return e.path();
  }
  return {};
}

}  // namespace

std::vector<std::string> fuzz::SeedInputs() {
  std::vector<std::string> seeds = BuiltSeeds();
  const auto shared = fuzz::SharedDir();
  if (shared.empty()) return seeds;
  for (const char* name : kFixtureTables) {
    const auto path = shared / "fixtures" / "dbf" / name;
    std::string table = fuzz::ReadFile(path);
    if (table.empty()) continue;
    table.resize(std::min(table.size(), kMaxFixtureBytes));
    const auto memoPath = MemoBeside(path);
    std::string memo = memoPath.empty() ? std::string() : fuzz::ReadFile(memoPath);
    memo.resize(std::min(memo.size(), kMaxFixtureBytes));
    seeds.push_back(Input(0x00, table, memoPath.empty() ? nullptr : &memo));
  }
  return seeds;
}
