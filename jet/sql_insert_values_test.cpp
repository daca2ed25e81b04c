// A run of inserts that repeats one head reads only the values of each
// statement after the first. Reading the values alone must give exactly what
// parsing the whole statement gives: the same literals, or the same error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "jet/error.h"
#include "jet/sql.h"

namespace jet::sql {
namespace {

struct Outcome {
  std::vector<Literal> values;
  bool failed = false;
  ErrorNumber number{};
  std::string description;
};

Outcome whole(const std::string& text) {
  Outcome out;
  try {
    out.values = std::get<Insert>(parse(text)).values;
  } catch (const EngineError& e) {
    out.failed = true;
    out.number = e.number();
    out.description = e.description();
  }
  return out;
}

// The values of `text` read after the head of `first`, into storage that
// still holds the literals of `first` (as it does in a run).
Outcome valuesOnly(const std::string& first, const std::string& text) {
  Outcome out;
  const Insert head = std::get<Insert>(parse(first));
  out.values = head.values;
  // A number read by whoever made the literal before is not kept: the reader
  // reads none, and a stale one would stand for another text.
  for (Literal& value : out.values) value.plain = PlainNumber{7, 0, false};
  try {
    parseInsertValues(text, head.valuesOffset, head.columns.size(), out.values);
  } catch (const EngineError& e) {
    out.failed = true;
    out.number = e.number();
    out.description = e.description();
    out.values.clear();
  }
  return out;
}

TEST(SqlInsertValues, ValuesAloneReadAsTheWholeStatement) {
  const std::string heads[] = {
      "INSERT INTO [t] ([a], [b]) VALUES (",
      "insert into t values (  ",
  };
  const std::string tails[] = {
      "1, 'x')",
      "-1.5e3, \"say \"\"hi\"\"\");",
      "#12/31/1970 10:05#, NULL)",
      "True, 'it''s long enough to leave the small-string buffer behind')",
      "+2, '')",
      "1)",                 // too few values for the named columns
      "1, 2, 3)",           // too many
      "1 2, 3)",            // missing operator
      "1, 'x'",             // no closing parenthesis
      "1, 'x'); more",      // characters after the end
      "1, 'unterminated)",  // a string without its closing quote
      "#13/45/2000#, 1)",   // not a date
      "#1/2/2003, 1)",      // a date without its closing #
      "[p], q)",            // two names: parameters
      "1, [unclosed)",      // bracket never closed
      "-'x', 1)",           // a sign before text
      ", 1)",               // empty value
      "1, 2) ; ",           // semicolon then blanks
      "- 5, .5e-3)",        // a sign apart from its number; an exponent
      "1e, 2)",             // an exponent without digits: a number and a word
      "'a''b', \"\"\"\")",  // doubled quotes, one making the whole text
      "null, oFF)",         // keywords in any case
      "NULLx, 1)",          // a word that only starts as a keyword
      "'caf\xc3\xa9 au lait', 'twenty-four ASCII bytes!')",
      "1, 2) x",  // a word after the end
      "(1), 2)",  // an expression in parentheses
      "0x00fF, 0xab)",      // binary literals
      "0x, 1)",             // binary literals without digits,
      "0x123, 1)",          // with an odd count,
      "0xzz, 0x0g)",        // with letters that are no hex digits,
      "-0x01, +0x02)",      // with a sign
      "0x12 0x34, 1)",      // two of them without a comma
  };
  for (const auto& head : heads) {
    const std::string first = head + "7, 'seven and more text than fits inline')";
    for (const auto& tail : tails) {
      SCOPED_TRACE(head + tail);
      const Outcome expected = whole(head + tail);
      const Outcome got = valuesOnly(first, head + tail);
      ASSERT_EQ(got.failed, expected.failed);
      if (expected.failed) {
        EXPECT_EQ(got.number, expected.number);
        EXPECT_EQ(got.description, expected.description);
        continue;
      }
      ASSERT_EQ(got.values.size(), expected.values.size());
      for (size_t i = 0; i < got.values.size(); ++i) {
        EXPECT_EQ(got.values[i].kind, expected.values[i].kind) << i;
        EXPECT_EQ(got.values[i].text, expected.values[i].text) << i;
        EXPECT_EQ(got.values[i].date, expected.values[i].date) << i;
        EXPECT_EQ(got.values[i].plain, expected.values[i].plain) << i;
      }
    }
  }
}

// Value lists made at random from literals, near-literals and broken pieces:
// whatever reading the values alone makes of them, the whole statement must
// give the same. Text said to be ASCII must be.
TEST(SqlInsertValues, RandomListsReadAsTheWholeStatement) {
  const std::string pieces[] = {"1",
                                "-2.5",
                                "+ 3",
                                ".5",
                                "1e5",
                                "1e",
                                "12abc",
                                "'a''b'",
                                "\"x\"",
                                "''",
                                "'\xc3\xa9t\xc3\xa9'",
                                "'long text of more than eight bytes'",
                                "#1/2/2003#",
                                "#13/45/2000#",
                                "#2003-01-02 10:00#",
                                "NULL",
                                "null",
                                "True",
                                "off",
                                "[p]",
                                "q",
                                "'open",
                                "#1/2",
                                "(",
                                ")",
                                ",",
                                ";",
                                " ",
                                "- ",
                                "1.2.3",
                                "\t",
                                "\"\"\"\"",
                                "-'x'",
                                "0x41",
                                "0X00ff",
                                "0x4",
                                "0xgg",
                                "-0x01"};
  const std::string head = "INSERT INTO [t] VALUES (";
  const std::string first = head + "7, 'seven and more text than fits inline', NULL)";
  std::mt19937 random(20261216);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 7);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int round = 0; round < 3000; ++round) {
    std::string tail;
    const int n = length(random);
    for (int k = 0; k < n; ++k) {
      if (k > 0) tail += coin(random) == 0 ? " " : ", ";
      tail += pieces[pick(random)];
    }
    if (coin(random) != 0) tail += ")";
    if (coin(random) == 0) tail += ";";
    SCOPED_TRACE(tail);
    const Outcome expected = whole(head + tail);
    const Outcome got = valuesOnly(first, head + tail);
    ASSERT_EQ(got.failed, expected.failed);
    if (expected.failed) {
      ASSERT_EQ(got.number, expected.number);
      ASSERT_EQ(got.description, expected.description);
      continue;
    }
    ASSERT_EQ(got.values.size(), expected.values.size());
    for (size_t i = 0; i < got.values.size(); ++i) {
      ASSERT_EQ(got.values[i].kind, expected.values[i].kind) << i;
      ASSERT_EQ(got.values[i].text, expected.values[i].text) << i;
      ASSERT_EQ(got.values[i].date, expected.values[i].date) << i;
      ASSERT_EQ(got.values[i].plain, expected.values[i].plain) << i;
      if (got.values[i].ascii) {
        for (const char c : got.values[i].text) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
      }
    }
  }
}

}  // namespace
}  // namespace jet::sql
