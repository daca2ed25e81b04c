/*
 * Runs CheckFilter on a small table and tests both of its answers: nothing for a usable filter, or
 * the first problem with its 1-based position. The fixture writes and opens the table anew for
 * each test. One test feeds it readable filters; the other feeds unreadable ones, then tries the
 * longest chain of conditions that still fits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "filter/filter_check.h"
#include "tests/support/filter_test_tables.h"
#include "tests/support/fixtures.h"

namespace filter {
namespace {

using testing::FieldLayout;
using testing::Row;

class CheckFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<FieldLayout> fields = {
        {"NAME", 'C', 10}, {"CITY", 'C', 12}, {"AMOUNT", 'N', 8, 2},
        {"QTY", 'N', 3},   {"D1", 'D', 8}};
    // CheckFilter looks only at the field names, so one record is enough and its values do not
    // affect the results.
    testing::WriteTable(dir_ / "people.dbf", fields,
                        {Row{{"SMITH", "HEIDELBERG", "150.00", "5", "20200131"}}});
    table_ = DbfTable::Open((dir_ / "people.dbf").string());
    // A fatal failure here skips the test body, which dereferences table_.
    ASSERT_NE(table_, nullptr);
  }
  // Declared before table_, so the table is destroyed first and the directory object last.
  testsupport::TempDir dir_;
  std::unique_ptr<DbfTable> table_;
};

// Filters the language reads, each a kind of its own: nothing to refuse.
TEST_F(CheckFilterTest, ReadableFiltersPass) {
  for (const char* text : {
           "NAME='SMI'", "name=='SMITH'", "'SMITH'==NAME", "NAME = 'SMITH'", "CITY~\"BERG\"",
           "AMOUNT>1E2", "AMOUNT>QTY*20", "AMOUNT>-1", "D1>20200101",
           "(AMOUNT>100|QTY<2)&CITY^'B'", "((QTY>4|QTY<1))&NAME='A'", "TRIM(NAME)=='SMITH'",
           "ABS(AMOUNT-100)<10", "NAME==LEFT('SMITHSON',5)", "QTY<6&(AMOUNT>100)",
           "NAME='\xC4'",  // 8-bit text in quotes
       }) {
    SCOPED_TRACE(text);
    const auto problem = CheckFilter(*table_, text);
    // The message is built only on failure, so an empty problem is never dereferenced.
    EXPECT_FALSE(problem) << DescribeFilterProblem(*problem);
  }
}

// What the filter would read as false for every record, with where it is.
TEST_F(CheckFilterTest, UnreadableFiltersAreNamedWithTheirPosition) {
  struct Case {
    std::string text;
    std::string what;  // the start of the problem's words
    size_t position;
  };
  // Becomes 41 conditions. Each takes one digit and each connector one character, so 40 need 79,
  // the evaluator's limit, and the 40th connector makes 80. The reported position is where
  // condition 41 starts: 40 * 6 + 1 = 241.
  std::string many = "QTY>0";
  for (int i = 0; i < 40; ++i) many += "&QTY>0";
  const Case cases[] = {
      {"NAEM='SMITH'", "unknown field \"NAEM\"", 1},
      {"NAME=SMITH", "unknown field \"SMITH\"", 6},
      {"QTY>1.and.NAME='A'", "\".and.\" is not read as a connector", 6},
      {"QTY>1 .or. QTY<0", "\".or.\" is not read as a connector", 7},
      {"NAME=FOO('A')", "unknown function \"FOO\"", 6},
      {"QTY>1X", "not a number: \"1X\"", 5},
      {"(QTY>1|QTY<0", "\"(\" is never closed", 1},
      {"QTY>1)", "\")\" closes no \"(\"", 6},
      {"NAME='SMITH", "a quote that is never closed", 6},
      {"NAME='A&B'", "\"&\" inside quotes", 8},
      {"QTY>1&", "a condition is missing", 7},
      {"QTY>1||QTY<0", "a condition is missing", 7},
      {"NAME", "no comparison operator in \"NAME\"", 1},
      {"QTY-1>2", "\"-\" is not a comparison operator", 4},
      {"QTY~=5", "\"~=\" is not a comparison operator", 4},
      {many, "too many conditions", 6 * 40 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto problem = CheckFilter(*table_, c.text);
    ASSERT_TRUE(problem);
    // Only the start is compared, because some messages go on with a hint or the quoted condition.
    EXPECT_EQ(problem->what.substr(0, c.what.size()), c.what) << problem->what;
    EXPECT_EQ(problem->position, c.position);
  }
  // The combined form's limit is the evaluator's: 40 conditions fit, 41 do not.
  EXPECT_FALSE(CheckFilter(*table_, many.substr(0, many.size() - 6)));
}

}  // namespace
}  // namespace filter
