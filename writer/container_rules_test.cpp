/*
 * Checks ContainerRule from two sides: the Access text or refusal reason its constructor leaves
 * behind, and the three-valued outcome that Evaluate and EvaluateBlank compute from the parsed
 * rule. Each rule is built straight from source text, field names and kinds, so no database file
 * is involved. Where a test is a table of cases, one loop runs it and streams the source text into
 * each failure, since the failing line alone would not tell which case broke. The last test covers
 * TranslateRuleText, which works on the message expression and needs no rule object.
 */
#include "writer/container_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace writer {
namespace {

// A field's rule in Access's form, or the start of the reason it has none.
TEST(ContainerRules, FieldRulesInAccessForm) {
  // Exactly one of `access` and `reason` is filled in for each case; the last check in the loop
  // relies on this.
  struct Case {
    const char* source;
    RuleKind kind;
    const char* access;  // empty: refused
    const char* reason;  // the start of the reason when refused
  };
  // A constant on the left is mirrored, so "0 < QUANTITY" becomes ">0", and the field's name
  // matches in either case. NOT is pushed down to the comparisons: !BETWEEN(quantity, 1, 10)
  // becomes "<1 Or >10", with And turned into Or. EMPTY depends on the kind: a number is tested
  // for Null and 0, a text for Null alone, a logical for False. {^2001-02-29} is refused because
  // 2001 is no leap year.
  const Case cases[] = {
      {"quantity>0", RuleKind::Number, ">0", ""},
      {"quantity=>0.AND.quantity<1", RuleKind::Number, ">=0 And <1", ""},
      {"0 < QUANTITY", RuleKind::Number, ">0", ""},
      {"quantity # 0 or quantity = -1.5", RuleKind::Number, "<>0 Or =-1.5", ""},
      {"quantity > .5", RuleKind::Number, ">0.5", ""},
      {"quantity<DATE()", RuleKind::Date, "<Date()", ""},
      {"quantity <= datetime()", RuleKind::Date, "<=Now()", ""},
      {"BETWEEN(quantity, 1, 10)", RuleKind::Number, ">=1 And <=10", ""},
      {"!BETWEEN(quantity, 1, 10)", RuleKind::Number, "<1 Or >10", ""},
      {"INLIST(quantity, 1, 2, 3)", RuleKind::Number, "In (1, 2, 3)", ""},
      {"NOT INLIST(quantity, 1, 2)", RuleKind::Number, "Not In (1, 2)", ""},
      {"!EMPTY(quantity)", RuleKind::Number, "Is Not Null And <>0", ""},
      {"EMPTY(quantity) .OR. quantity > 5", RuleKind::Number, "Is Null Or =0 Or >5", ""},
      {"!EMPTY(quantity) AND quantity < 5", RuleKind::Number, "Is Not Null And <>0 And <5", ""},
      {"(quantity > 1 .OR. quantity < -1) .AND. quantity <> 7", RuleKind::Number,
       "(>1 Or <-1) And <>7", ""},
      {".NOT.(quantity > 1 .AND. quantity < 5)", RuleKind::Number, "<=1 Or >=5", ""},
      {"!EMPTY(quantity)", RuleKind::Text, "Is Not Null", ""},
      {"quantity", RuleKind::Logical, "=True", ""},
      {"!quantity", RuleKind::Logical, "<>True", ""},
      {"quantity = .T. OR EMPTY(quantity)", RuleKind::Logical, "=True Or =False", ""},
      {"quantity > 0 AND myproc()", RuleKind::Number, "", "it calls MYPROC()"},
      {"price > 0", RuleKind::Number, "", "it names PRICE, not the field itself"},
      {"quantity = \"a\"", RuleKind::Text, "", "it compares text"},
      {"quantity = 1", RuleKind::Text, "", "it compares a text with a number"},
      {"quantity > DATE()", RuleKind::Number, "", "it compares a number with a date"},
      {"quantity > .T.", RuleKind::Logical, "", "it orders logical values"},
      {"quantity > 1 + 1", RuleKind::Number, "", "it uses the operator +"},
      {"quantity > {^2001-01-01}", RuleKind::Date, ">#2001-01-01#", ""},
      {"BETWEEN(quantity, {^2001-01-01}, {^2001-12-31})", RuleKind::Date,
       ">=#2001-01-01# And <=#2001-12-31#", ""},
      {"quantity > {01/02/2001}", RuleKind::Date, "", "it holds a date constant other than"},
      {"quantity > {^2001-02-29}", RuleKind::Date, "", "it holds a date constant other than"},
      {"quantity = quantity", RuleKind::Number, "", "it compares the field with itself"},
      {"1 < 2", RuleKind::Number, "", "it compares no field"},
      {".T.", RuleKind::Number, "", "it is a value"},
      {"quantity > 0 quantity", RuleKind::Number, "", "it does not read"},
      {"quantity > (", RuleKind::Number, "", "it does not read"},
  };
  for (const Case& c : cases) {
    const ContainerRule rule(c.source, {"quantity"}, {c.kind}, false);
    EXPECT_EQ(rule.access(), c.access) << c.source;
    // rfind from position 0 can match only at the start, so this is a prefix test. An empty
    // `c.reason` matches anything; for accepted rules it is the next check that demands an empty
    // reason.
    EXPECT_EQ(rule.reason().rfind(c.reason, 0), 0u) << c.source << ": " << rule.reason();
    EXPECT_EQ(rule.reason().empty(), std::string(c.access).size() > 0) << c.source;
  }
}

TEST(ContainerRules, ManyNegativeNumbersAndDeepNesting) {
  // Each minus sign is read once: 60 negative numbers in a row once took
  // work that doubled with every one of them.
  std::string many = "quantity > -1";
  std::string access = ">-1";
  for (int k = 2; k <= 60; ++k) {
    many += " OR quantity = -" + std::to_string(k);
    // Grows in step with the source text. The chain of 59 ORs has to come out flat, without
    // parentheses, and must not count as deep nesting.
    access += " Or =-" + std::to_string(k);
  }
  const ContainerRule negatives(many, {"quantity"}, {RuleKind::Number}, false);
  EXPECT_EQ(negatives.access(), access) << negatives.reason();

  // Nesting is bounded, so that a hostile container cannot exhaust the stack
  // of the parser or of what walks its tree; hand-written depths read.
  const auto nested = [](int depth, const std::string& opener) {
    std::string text;
    for (int k = 0; k < depth; ++k) text += opener;
    text += "quantity > 0";
    // Only "(" needs closing; a NOT prefix stands alone.
    if (opener == "(") text += std::string(depth, ')');
    return text;
  };
  for (const std::string opener : {"(", "NOT "}) {
    const ContainerRule shallow(nested(40, opener), {"quantity"}, {RuleKind::Number}, false);
    // The depth of 40 is even, so the NOTs cancel out and both openers give ">0"; an odd depth
    // would turn the NOT case into "<=0".
    EXPECT_EQ(shallow.access(), ">0") << opener << shallow.reason();
    // At 100000 levels the constructor must still return normally, with the refusal as its reason.
    const ContainerRule deep(nested(100000, opener), {"quantity"}, {RuleKind::Number}, false);
    EXPECT_EQ(deep.reason(), "it nests too deeply") << opener;
  }
}

TEST(ContainerRules, RecordRulesNameTheFields) {
  const ContainerRule rule("shipped >= ordered .AND. !EMPTY(qty)", {"ordered", "shipped", "qty"},
                           {RuleKind::Date, RuleKind::Date, RuleKind::Number}, true);
  // Leaving out the name is possible only in a field's rule. Here both halves of the translated
  // !EMPTY(qty) have to repeat [qty].
  EXPECT_EQ(rule.access(), "[shipped]>=[ordered] And [qty] Is Not Null And [qty]<>0");
  // The indexes follow the order in which the rule first names the fields, not the order of the
  // list: shipped is 1, ordered 0, qty 2. A field that the Access text repeats is listed once.
  EXPECT_EQ(rule.usedFields(), (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(ContainerRule("other > 0", {"qty"}, {RuleKind::Number}, true).reason(),
            "it names OTHER, which is not a field of the table");
}

// The rule's outcome on stored values is the outcome of its Access text.
TEST(ContainerRules, EvaluatesAsAccessReadsTheTranslation) {
  // The definitions give the stored integers their scale: with a decimal scale of 2, 99 reads as
  // 0.99, and a Money value counts ten-thousandths, so 15000 reads as 1.5.
  jet::ColumnDef money{"m", jet::ColumnType::Money};
  jet::ColumnDef decimal{"d", jet::ColumnType::Numeric, 0, 10, 2};
  jet::ColumnDef date{"t", jet::ColumnType::DateTime};
  jet::ColumnDef logical{"l", jet::ColumnType::Boolean};
  struct Case {
    const char* source;
    jet::ColumnDef def;
    jet::Value value;
    RuleResult expected;
  };
  // NULL makes a comparison Null, and NOT or OR over such results stays Null, but EMPTY(x) is True
  // because its translation tests Is Null first.
  const Case cases[] = {
      {"x >= 0 AND x < 1", decimal, jet::Value::ofDecimal(99), RuleResult::True},     // 0.99
      {"x >= 0 AND x < 1", decimal, jet::Value::ofDecimal(100), RuleResult::False},    // 1.00
      {"x >= 0 AND x < 1", decimal, jet::Value::null(), RuleResult::Null},
      {"x > 0 OR x < 0", money, jet::Value::null(), RuleResult::Null},
      {"x = 1.5", money, jet::Value::ofInt(15000), RuleResult::True},
      {"EMPTY(x)", money, jet::Value::null(), RuleResult::True},  // Is Null Or =0
      {"EMPTY(x)", money, jet::Value::ofInt(0), RuleResult::True},
      {"!EMPTY(x)", money, jet::Value::ofInt(0), RuleResult::False},
      {"INLIST(x, 1, 2)", money, jet::Value::ofInt(30000), RuleResult::False},
      {"INLIST(x, 1, 2)", money, jet::Value::ofInt(20000), RuleResult::True},
      {"x < DATE()", date, jet::Value::ofDouble(45000.5), RuleResult::True},
      {"x < DATE()", date, jet::Value::ofDouble(46000), RuleResult::False},
      {"x >= {^2025-12-09}", date, jet::Value::ofDouble(46000), RuleResult::True},  // day 46000
      {"x >= {^2025-12-10}", date, jet::Value::ofDouble(46000), RuleResult::False},
      {"x", logical, jet::Value::ofInt(1), RuleResult::True},
      {"!x", logical, jet::Value::ofInt(1), RuleResult::False},
      {"EMPTY(x) OR x > 5", money, jet::Value::ofInt(10000), RuleResult::False},
      {"NOT (x > 5)", money, jet::Value::null(), RuleResult::Null},
      {"x > 5 OR x < 10", money, jet::Value::null(), RuleResult::Null},
      {"x > 5 AND x > 10", money, jet::Value::ofInt(0), RuleResult::False},
  };
  for (const Case& c : cases) {
    const ContainerRule rule(c.source, {"x"}, {RuleKindOf(c.def.type)}, false);
    // A refused rule has no outcome to compare, so the test stops here instead of evaluating it.
    ASSERT_TRUE(rule.reason().empty()) << c.source << ": " << rule.reason();
    // Fixed days keep the outcomes independent of the clock: `today` is the whole day 46000 and
    // `now` is noon of that day.
    EXPECT_EQ(rule.Evaluate({c.value}, {c.def}, 46000, 46000.5), c.expected) << c.source;
  }
}

// A blank field in the source: 0, .F., an empty date before every day.
TEST(ContainerRules, BlankValues) {
  // A blank is a definite value, not NULL, so "x > 0" gives False here where a NULL would give
  // Null.
  const std::tuple<const char*, RuleKind, RuleResult> cases[] = {
      {"x > 0", RuleKind::Number, RuleResult::False},
      {"x => 0", RuleKind::Number, RuleResult::True},
      {"!EMPTY(x)", RuleKind::Text, RuleResult::False},
      {"x < DATE()", RuleKind::Date, RuleResult::True},
      {"x", RuleKind::Logical, RuleResult::False},
  };
  // No values are passed: the kind given to the constructor decides which blank stands in for the
  // field.
  for (const auto& [source, kind, expected] : cases)
    EXPECT_EQ(ContainerRule(source, {"x"}, {kind}, false).EvaluateBlank(), expected) << source;
}

TEST(ContainerRules, RuleTextIsAPlainString) {
  // Spaces around the literal are dropped, and a double quote inside single quotes is ordinary
  // text. The "Too " + "long" case starts and ends with a quote, so looking at the two ends alone
  // would not be enough to refuse it.
  const std::pair<const char*, const char*> cases[] = {
      {"\"Quantity must be greater than 0.\"", "Quantity must be greater than 0."},
      {" 'Birth date can\"t be in the future.' ", "Birth date can\"t be in the future."},
      {"[a]", "a"},
      {"\"Too \" + \"long\"", ""},
      {"MESSAGE()", ""},
      {"\"\"", ""},
  };
  for (const auto& [source, access] : cases) EXPECT_EQ(TranslateRuleText(source), access) << source;
  // The limit counts the text without its quotes, and a longer message is dropped whole, not cut
  // to 255.
  EXPECT_EQ(TranslateRuleText("\"" + std::string(256, 'x') + "\""), "");
  EXPECT_EQ(TranslateRuleText("\"" + std::string(255, 'x') + "\""), std::string(255, 'x'));
}

}  // namespace
}  // namespace writer
