// Fuzz target: the record filter (conditions, connectors, parentheses, string
// functions, field substitution) over a small fixed table that the target
// writes once.
//
// Input layout: one settings byte, then up to three parts separated by '\n':
// a filter text, a second filter text that narrows the first, and field names
// to sort by.
//   settings bit 0     skipDeleted
//            bits 1-3  dateFormat (mod 5)
//            bit 4     textIsAnsi
//            bits 5-6  trimMode
//
// Checks, beyond "no crash": a problem CheckFilter finds is placed within the
// text; a filtered list is ascending and holds records of
// the table only; with skipDeleted, no deleted record; a second filter keeps a
// subset of the first's records; applying the stored text again keeps the same
// list; a sort keeps the same records.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "filter/filter_check.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Column {
  const char* name;
  char type;
  int length;
  int decimals;
};

// Names of 10 characters and prefixes of each other, numbers with blanks and
// signs, dates with a blank one, logicals, 8-bit text (cp866 and cp1251 bytes),
// a memo field and a deleted record.
constexpr Column kColumns[] = {
    {"NAME", 'C', 12, 0}, {"NAME_LONG1", 'C', 6, 0}, {"AMOUNT", 'N', 9, 2}, {"QTY", 'N', 3, 0},
    {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0},         {"RATE", 'F', 10, 4},  {"NOTES", 'M', 10, 0}};
const char* const kRecords[] = {
    " SMITH       abc      150.00  5 20200131T    0.5000          ",
    " smithson    ABC       99.50 12 19991231F   -1.2500          ",
    "*JONES       xyz     -20.00   0         ?                    ",
    " \x8F\xA5\xE2\xE0\xAE\xA2     \xC6\xC6      1E3 -1 20000229Y          1",
    " AB                     0.00999 00000000N 1234.5678          ",
    "*MILLER      q         500.00  7 20210615T                   ",
    "             ''\"\"()                                          ",
};

std::string TableBytes() {
  const size_t fields = std::size(kColumns);
  size_t recordLength = 1;
  for (const auto& c : kColumns) recordLength += static_cast<size_t>(c.length);
  const size_t headerLength = 32 + 32 * fields + 1;
  std::string out(32, '\0');
  out[0] = '\x83';
  out[1] = 124, out[2] = 1, out[3] = 1;
  out[4] = static_cast<char>(std::size(kRecords));
  out[8] = static_cast<char>(headerLength & 0xFF), out[9] = static_cast<char>(headerLength >> 8);
  out[10] = static_cast<char>(recordLength & 0xFF), out[11] = static_cast<char>(recordLength >> 8);
  for (const auto& c : kColumns) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(c.name), c.name);
    d[11] = c.type;
    d[16] = static_cast<char>(c.length);
    d[17] = static_cast<char>(c.decimals);
    out += d;
  }
  out += '\x0D';
  for (const char* r : kRecords) {
    std::string record = r;
    record.resize(recordLength, ' ');
    out += record;
  }
  return out + '\x1A';
}

// The table file (and its memo file), written once per process.
const std::string& TablePath() {
  static const std::string path = [] {
    const auto dir = fuzz::ScratchDir::Path();
    std::string memo(512, '\0');
    memo[0] = 2;
    memo += "memo text\x1A\x1A";
    if (!fuzz::WriteFile(dir / "people.dbf", TableBytes()) ||
        !fuzz::WriteFile(dir / "people.dbt", memo))
      std::abort();
    return (dir / "people.dbf").string();
  }();
  return path;
}

std::vector<uint32_t> CheckList(DbfTable& t) {
  FUZZ_CHECK(t.HasFilteredList(), "a filter leaves a list");
  const std::vector<uint32_t> list = t.FilteredList();
  FUZZ_CHECK(list.size() == t.RecordCount(), "the list is the record list");
  for (size_t k = 0; k < list.size(); ++k) {
    FUZZ_CHECK(list[k] < t.TableRecordCount(), "a listed record is in the table");
    if (k > 0) FUZZ_CHECK(list[k - 1] < list[k], "the list is in record order");
  }
  if (t.skipDeleted) {
    for (uint32_t p = 0; p < t.RecordCount(); ++p) {
      FUZZ_CHECK(t.ReadRecord(p), "a listed record reads");
      FUZZ_CHECK(!t.RecordIsDeleted(), "skipDeleted lists no deleted record");
    }
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  std::string_view rest = fuzz::AsText(data + 1, size - 1);
  std::string_view second, sortNames;
  bool hasSecond = false, hasSort = false;
  const std::string_view first = fuzz::SplitAt(rest, "\n", rest, hasSecond);
  if (hasSecond) second = fuzz::SplitAt(rest, "\n", sortNames, hasSort);

  auto t = DbfTable::Open(TablePath());
  FUZZ_CHECK(t != nullptr, "the fixed table opens");
  t->skipDeleted = settings & 0x01;
  t->dateFormat = ((settings >> 1) & 0x07) % 5;
  t->textIsAnsi = (settings >> 4) & 0x01;
  t->trimMode = (settings >> 5) & 0x03;

  // Reading the filter ahead names a place inside it (or just past its end).
  if (const auto problem = filter::CheckFilter(*t, first)) {
    FUZZ_CHECK(problem->position >= 1 && problem->position <= first.size() + 1,
               "a filter's problem is placed within its text");
    FUZZ_CHECK(!problem->what.empty(), "a filter's problem is named");
  }
  t->ApplyFilter(first);
  std::vector<uint32_t> list = CheckList(*t);

  if (hasSecond) {
    t->ApplyFilter(second);
    const std::vector<uint32_t> narrowed = CheckList(*t);
    FUZZ_CHECK(std::includes(list.begin(), list.end(), narrowed.begin(), narrowed.end()),
               "a second filter narrows the first");
    list = narrowed;
  }

  t->ApplyFilter(std::nullopt);
  FUZZ_CHECK(CheckList(*t) == list, "the stored text gives the same list again");

  if (hasSort && t->SortBy(sortNames)) {
    std::vector<uint32_t> sorted;
    for (uint32_t p = 0; p < t->RecordCount(); ++p) {
      const int64_t n = t->PhysicalRecordNumber(p);
      FUZZ_CHECK(n >= 0, "every sorted position has a record");
      sorted.push_back(static_cast<uint32_t>(n));
    }
    std::sort(sorted.begin(), sorted.end());
    FUZZ_CHECK(sorted == list, "a sort keeps the filtered records");
  }

  t->ClearFilter();
  FUZZ_CHECK(!t->FilterText() && t->RecordCount() == t->TableRecordCount(),
             "a cleared filter lists the table");
  return 0;
}

std::vector<std::string> fuzz::SeedInputs() {
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {0x00, "AMOUNT>100"},
      {0x01, "NAME='SMITH'"},
      {0x20, "NAME=='SMITH'|NAME=\"AB\""},
      {0x00, "CITY~'BERG'\nQTY<10"},
      {0x03, "BORN>20000101&OK='T'\nAMOUNT<>0\nNAME,QTY"},
      {0x05, "DTOS(BORN)>'20000101'"},
      {0x07, "(AMOUNT>100|QTY<2)&OK='T'"},
      {0x60, "((QTY>4|QTY<1))&OK='T'\n\nAMOUNT"},
      {0x00, "TRIM(NAME)=='SMITH'&UPPER(NAME_LONG1)='ABC'"},
      {0x10, "SUBSTR(NAME,2,3)='MIT'|LEFT(NAME,2)=='AB'|RIGHT(NAME,1)<>'H'"},
      {0x40, "LOWER(NAME)^CAP(NAME)&LTRIM(RTRIM(NAME))>SPACE(3)"},
      {0x00, "REPLICATE('A',3)<NAME&ABS(AMOUNT-100)<10"},
      {0x00, "AMOUNT>QTY*20^2-SQRT(RATE)"},
      {0x00, "NAME_LONG1==NAME"},
      {0x00, "NOTES='memo'"},
      {0x01, "RATE~<0|RATE~>1000\nAMOUNT=>0\nRATE"},
      {0x00, "AMOUNT>1)"},
      {0x00, "QTY>0&"},
      {0x00, "NAME='\x8F\xA5'|NAME_LONG1=='\xC6\xC6'"},
      {0x00, std::string("NAME='SMITH") + std::string(600, ' ') + "'"},
  };
  std::vector<std::string> seeds;
  for (const auto& [settings, text] : cases) seeds.push_back(static_cast<char>(settings) + text);
  return seeds;
}
