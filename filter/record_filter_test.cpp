#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "tests/support/filter_test_tables.h"
#include "tests/support/fixtures.h"

namespace filter {
namespace {

using testing::FieldLayout;
using testing::Row;

const std::vector<FieldLayout> kPeopleFields = {
    {"NAME", 'C', 10}, {"CITY", 'C', 12}, {"AMOUNT", 'N', 8, 2},
    {"QTY", 'N', 3},   {"D1", 'D', 8},    {"FLAG", 'L', 1},
};

// Record numbers are the comments; record 5 is marked deleted.
const std::vector<Row> kPeopleRows = {
    {{"SMITH", "HEIDELBERG", "150.00", "5", "20200131", "T"}},   // 0
    {{"SMITHSON", "BERLIN", "99.50", "12", "20191231", "F"}},    // 1
    {{"JONES", "HAMBURG", "", "0", "", "T"}},                    // 2
    {{"smith", "BERGEN", "-20.00", "1", "20200101", "F"}},       // 3
    {{"AB", "ULM", "100.00", "3", "20210615", "T"}},             // 4
    {{"MILLER", "BONN", "500.00", "7", "20200301", "F"}, true},  // 5
};

class RecordFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteTable(dir_ / "people.dbf", kPeopleFields, kPeopleRows);
    table_ = DbfTable::Open((dir_ / "people.dbf").string());
    ASSERT_NE(table_, nullptr);
  }

  // Physical record numbers of the record list, read back through the table.
  std::vector<int> Passing() {
    std::vector<int> numbers;
    for (uint32_t position = 0; position < table_->RecordCount(); ++position) {
      EXPECT_TRUE(table_->ReadRecord(position));
      numbers.push_back(static_cast<int>(table_->LoadedRecordNumber()));
    }
    return numbers;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<DbfTable> table_;
};

struct FilterCase {
  std::string filter;
  std::vector<int> passing;
  int trimMode = 3;
  int dateFormat = 0;
};

TEST_F(RecordFilter, PassingRecords) {
  const std::vector<FilterCase> cases = {
      // Text comparisons: over the shorter side, == on whole texts, bytes.
      {"NAME='SMI'", {0, 1}},
      {"NAME=='SMI'", {}},
      {"NAME=='SMITH'", {0}},
      {"NAME=='SMITH'", {}, 0},  // untrimmed, the value ends in spaces
      {"NAME = 'SMITH'", {}},    // "SMITH " against " SMITH"
      {"name='SMITH'", {0, 1}},  // field names ignore case
      {"'SMITH'==NAME", {0}},
      {"NAME=\"SMITH\"", {0, 1}},
      {"CITY~'BERG'", {0, 3}},
      {"CITY^'BERG'", {1, 2, 4, 5}},
      {"CITY<'C'", {1, 3, 5}},
      {"CITY>='HE'", {0, 4}},
      {"CITY<='BERG'", {3}},
      {"CITY=<'BERG'", {3}},
      {"CITY>>'HAM'", {0, 4}},
      {"CITY<>'B'", {0, 2, 4}},
      {"CITY><'B'", {0, 2, 4}},
      {"CITY~<'A'", {}},
      {"CITY~>'A'", {}},
      {"CITY+'A'", {}},
      {"NAME", {}},  // no operator
      // Numeric comparisons, as soon as one side holds a numeric field.
      {"AMOUNT>100", {0, 5}},
      {"AMOUNT>1E2", {0, 5}},
      {"AMOUNT=0", {2}},  // blank is 0
      {"AMOUNT<0", {3}},
      {"AMOUNT>QTY*20", {0, 4, 5}},
      {"AMOUNT==99.5", {1}},
      {"QTY<>0", {0, 1, 3, 4, 5}},
      {"QTY><0", {0, 1, 3, 4, 5}},
      {"QTY<=3", {2, 3, 4}},
      {"QTY=>7", {1, 5}},
      {"QTY~<3", {2, 3, 4}},
      {"QTY~>7", {1, 5}},
      {"QTY~=5", {}},
      {"QTY~5", {0}},
      {"QTY^5", {0}},
      {"QTY>ZZ", {}},              // the right side cannot be evaluated
      {"QTY-1>2", {}},             // arithmetic on the left is an operator of its own
      {"D1>20200101", {0, 4, 5}},  // dates as YYYYMMDD text
      // And, or, parentheses.
      {"AMOUNT>100&QTY<6|NAME=='AB'", {0, 4}},
      {"NAME=='AB'|AMOUNT>100&QTY<6", {0, 4}},
      {"(AMOUNT>100|QTY<2)&FLAG='T'", {0, 2}},
      {"FLAG='T'&(AMOUNT>100|QTY<2)", {0, 2}},
      {"((QTY>4|QTY<1))&FLAG='T'", {0, 2}},
      {"AMOUNT>1)", {}},
      {"(AMOUNT>1", {}},
      {"AMOUNT>100&", {}},
      {"QTY>0&QTY", {}},
      // Functions and parenthesised groups on the left side.
      {"TRIM(NAME)=='SMITH'", {0}, 0},
      {"ABS(AMOUNT)>50", {0, 1, 4, 5}},
      {"ABS(AMOUNT-100)<10", {1, 4}},
      {"(AMOUNT>100)&QTY<6", {0}},
      {"(AMOUNT>100)", {0, 5}},
      {"((AMOUNT>100))", {0, 5}},
      {"QTY<6&(AMOUNT>100)", {0}},
      // String functions.
      {"NAME=LEFT('SMITHSON',5)", {0, 1}},
      {"NAME==LEFT('SMITHSON',5)", {0}},
      {"NAME==RIGHT('AB',5)", {4}},
      {"NAME==LEFT('AB',5)", {4}},
      {"NAME==RIGHT('XXXAB',2)", {4}},
      {"NAME==LEFT('AB')", {4}},  // without a count: the argument unchanged
      {"UPPER(NAME)=='SMITH'", {0, 3}},
      {"LOWER(CITY)=='ulm'", {4}},
      {"CAP(NAME)=='Smithson'", {1}},
      {"CAP('aB cD')=='Ab Cd'", {0, 1, 2, 3, 4, 5}},
      {"SUBSTR(NAME,1,3)=='MIT'", {0, 1}},
      {"SUBSTR(NAME,5)=='SON'", {1}},
      {"SUBSTR(NAME,20)==''", {0, 1, 2, 3, 4, 5}},
      {"SUBSTR(NAME,0,100)=='JONES'", {2}},
      {"NAME=='AB'SPACE(8)", {4}, 0},
      {"REPLICATE(NAME,2)=='ABAB'", {4}},
      {"UPPER(TRIM(NAME))=='SMITH'", {0, 3}, 0},
      {"LTRIM('  AB')==NAME", {4}},
      {"RTRIM(NAME)=='AB'", {4}, 0},
      {"D1==DTOS('31.01.2020')", {0}, 3, 1},
      {"D1==DTOS('01.31.2020')", {0}, 3, 2},
      {"D1==DTOS('2020.01.31')", {0}, 3, 3},
      {"D1==DTOS('20200131')", {0}, 3, 0},
      {"DTOS(D1)=='20200131'", {0}, 3, 1},  // a date field is already YYYYMMDD
      {"DTOS('31.01.2020 12:34:56')=='20200131123456'", {0, 1, 2, 3, 4, 5}, 3, 1},
  };
  for (const FilterCase& c : cases) {
    table_->ClearFilter();
    table_->trimMode = c.trimMode;
    table_->dateFormat = c.dateFormat;
    table_->ApplyFilter(c.filter);
    EXPECT_EQ(Passing(), c.passing)
        << c.filter << " (trimMode " << c.trimMode << ", dateFormat " << c.dateFormat << ")";
    EXPECT_EQ(table_->dateFormat, c.dateFormat) << c.filter;
  }
}

TEST_F(RecordFilter, SecondFilterNarrowsTheFirst) {
  table_->ApplyFilter("AMOUNT>99");
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 4, 5}));
  table_->ApplyFilter("QTY<10");
  EXPECT_EQ(Passing(), (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(table_->FilterText(), "AMOUNT>99&QTY<10");

  // No text: the stored text again, over the current list.
  table_->ApplyFilter(std::nullopt);
  EXPECT_EQ(Passing(), (std::vector<int>{0, 4, 5}));

  table_->ClearFilter();
  EXPECT_EQ(table_->FilterText(), std::nullopt);
  EXPECT_EQ(table_->RecordCount(), 6u);
  table_->ApplyFilter(std::nullopt);  // nothing stored: nothing happens
  EXPECT_FALSE(table_->HasFilteredList());
  EXPECT_EQ(table_->RecordCount(), 6u);
}

TEST_F(RecordFilter, SkipDeleted) {
  table_->skipDeleted = 1;
  table_->ApplyFilter("AMOUNT>100");
  EXPECT_EQ(Passing(), (std::vector<int>{0}));

  // The deleted-only pass keeps the stored text and filters what is left.
  table_->ClearFilter();
  table_->skipDeleted = 0;
  table_->ApplyFilter("AMOUNT>99");
  table_->skipDeleted = 1;
  table_->ApplyFilter(kDeletedOnly);
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(table_->FilterText(), "AMOUNT>99");

  table_->ClearFilter();
  table_->ApplyFilter(kDeletedOnly);
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 2, 3, 4}));

  table_->skipDeleted = 0;
  table_->ClearFilter();
  table_->ApplyFilter(kDeletedOnly);
  EXPECT_EQ(table_->RecordCount(), 6u);
}

TEST_F(RecordFilter, DropsTheSortOrder) {
  ASSERT_TRUE(table_->SortBy("NAME"));
  ASSERT_TRUE(table_->HasSortOrder());
  table_->ApplyFilter("QTY>2");
  EXPECT_FALSE(table_->HasSortOrder());
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 4, 5}));  // file order
  ASSERT_TRUE(table_->SortBy("NAME"));
  table_->ClearFilter();
  EXPECT_FALSE(table_->HasSortOrder());
  EXPECT_EQ(table_->RecordCount(), 6u);
}

// The boolean form of a filter with several conditions must fit the
// evaluator's 79 characters: 40 conditions take 79 ("1*1*...*1"), 41 take 81.
TEST_F(RecordFilter, BooleanExpressionLimit) {
  const auto conditions = [](int n) {
    std::string text = "QTY>0";
    for (int i = 1; i < n; ++i) text += "&QTY>0";
    return text;
  };
  table_->ApplyFilter(conditions(40));
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 3, 4, 5}));
  table_->ClearFilter();
  table_->ApplyFilter(conditions(41));
  EXPECT_EQ(Passing(), (std::vector<int>{}));
}

// A condition longer than 511 characters once the values are written in is
// false: SMITH (5) and '=' leave 505 characters for the literal.
TEST_F(RecordFilter, SubstitutedConditionLimit) {
  table_->trimMode = 3;
  table_->ApplyFilter("NAME='SMITH" + std::string(500, ' ') + "'");
  EXPECT_EQ(Passing(), (std::vector<int>{0}));  // SMITHSON takes 3 more: too long
  table_->ClearFilter();
  table_->ApplyFilter("NAME='SMITH" + std::string(501, ' ') + "'");
  EXPECT_EQ(Passing(), (std::vector<int>{}));
}

// Wrapping parentheses are stepped into at any depth, as long as the
// condition stays within 511 characters once QTY's value is written in.
TEST_F(RecordFilter, DeeplyWrappedCondition) {
  const auto wrapped = [](int depth) {
    return std::string(depth, '(') + "QTY>2" + std::string(depth, ')');
  };
  table_->ApplyFilter(wrapped(253));  // "  5>2" and 506 parentheses
  EXPECT_EQ(Passing(), (std::vector<int>{0, 1, 4, 5}));
  table_->ClearFilter();
  table_->ApplyFilter(wrapped(254));
  EXPECT_EQ(Passing(), (std::vector<int>{}));
  table_->ClearFilter();
  table_->ApplyFilter(wrapped(5000));
  EXPECT_EQ(Passing(), (std::vector<int>{}));
}

// Words match a field on their first 10 characters; the rest of the word
// follows the value.
TEST(RecordFilterNames, FirstTenCharactersOfAWord) {
  testsupport::TempDir dir;
  testing::WriteTable(dir / "t.dbf", {{"LONGNAME_X", 'C', 4}, {"N", 'N', 2}},
                      {{{"ab", "1"}}, {{"cd", "2"}}});
  auto table = DbfTable::Open((dir / "t.dbf").string());
  ASSERT_NE(table, nullptr);
  table->trimMode = 3;
  table->ApplyFilter("longname_xYZ=='abYZ'");
  EXPECT_EQ(table->RecordCount(), 1u);
  table->ClearFilter();
  table->ApplyFilter("LONGNAME_=='ab'");  // not a field: a text of its own
  EXPECT_EQ(table->RecordCount(), 0u);
  table->ClearFilter();
  table->ApplyFilter("N1=='11'");  // "N1" is a word of its own, not N followed by 1
  EXPECT_EQ(table->RecordCount(), 0u);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// OEM text is compared in the ANSI code page, as the user typed the filter;
// ANSI text as it is stored. Cyrillic: Zhe is 0x86 in 866 and 0xC6 in 1251.
TEST(RecordFilterCodePage, OemTextIsComparedAsAnsi) {
  ScopedEnv oem("VARNHOLT_OEM_CP", "866");
  ScopedEnv ansi("VARNHOLT_ANSI_CP", "1251");
  testsupport::TempDir dir;
  testing::WriteTable(dir / "t.dbf", {{"NAME", 'C', 4}, {"N", 'N', 2}},
                      {{{"\x86", "1"}}, {{"\xC6", "2"}}});
  auto table = DbfTable::Open((dir / "t.dbf").string());
  ASSERT_NE(table, nullptr);
  table->trimMode = 3;
  table->ApplyFilter("NAME=='\xC6'");
  ASSERT_EQ(table->RecordCount(), 1u);
  ASSERT_TRUE(table->ReadRecord(0));
  EXPECT_EQ(table->LoadedRecordNumber(), 0);

  table->ClearFilter();
  table->textIsAnsi = 1;
  table->ApplyFilter("NAME=='\xC6'");
  ASSERT_EQ(table->RecordCount(), 1u);
  ASSERT_TRUE(table->ReadRecord(0));
  EXPECT_EQ(table->LoadedRecordNumber(), 1);
}

// Random filter texts over the filter's own vocabulary never crash a pass and
// always leave a list of records in file order. Run under the sanitizers.
TEST_F(RecordFilter, RandomFiltersNeverCrash) {
  static constexpr std::string_view kPieces[] = {
      "NAME",  "CITY",   "AMOUNT", "QTY",    "D1",    "FLAG",   "=",          "==",
      "<",     ">",      "<>",     "~",      "^",     "~<",     "&",          "|",
      "(",     ")",      "'",      "\"",     " ",     "1",      "0",          ".5",
      "E",     "-",      "+",      "*",      "/",     "TRIM(",  "SUBSTR(",    ",",
      "LEFT(", "RIGHT(", "DTOS(",  "UPPER(", "CAP(",  "SPACE(", "REPLICATE(", "999",
      "ABS(",  "SQRT(",  "\xff",   "\t",     "SMITH", "LTRIM("};
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(rng() % 30);
    for (int p = 0; p < pieces; ++p) text += kPieces[rng() % std::size(kPieces)];
    table_->ClearFilter();
    table_->trimMode = static_cast<int>(rng() % 4);
    table_->dateFormat = static_cast<int>(rng() % 5);
    table_->skipDeleted = static_cast<int>(rng() % 2);
    table_->ApplyFilter(text);
    const auto numbers = table_->FilteredList();
    ASSERT_LE(numbers.size(), kPeopleRows.size()) << text;
    for (size_t n = 1; n < numbers.size(); ++n) ASSERT_LT(numbers[n - 1], numbers[n]) << text;
    if (table_->skipDeleted) {
      for (uint32_t n : numbers) ASSERT_NE(n, 5u) << text;
    }
  }
}

}  // namespace
}  // namespace filter
