#include "filter/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace filter {
namespace {

std::optional<double> Eval(std::string_view text) {
  bool ok = true;
  const double value = EvaluateExpression(text, ok);
  if (!ok) {
    EXPECT_EQ(value, 0.0) << "an error must return 0 for '" << text << "'";
    return std::nullopt;
  }
  return value;
}

struct Case {
  std::string text;
  std::optional<double> expected;  // nullopt: an error
};

std::string Nested(int pairs) {
  return std::string(pairs, '(') + "7" + std::string(pairs, ')');
}

TEST(EvaluateExpression, ValuesAndErrors) {
  const std::vector<Case> cases = {
      // Precedence and associativity.
      {"1+2*3", 7},
      {"8/2/2", 2},
      {"2-3-4", -5},
      {"2^3^2", 512},
      {"-2^2", 4},
      {"2^-1", 0.5},
      {"2*-3", -6},
      {"-(-2)", 2},
      {"(1+2)*3", 9},
      {"1*0+1", 1},
      {"(1+0)*0", 0},
      {" 1 + 2 ", 3},
      // Numbers.
      {".5", 0.5},
      {"5.", 5},
      {"1e2", 100},
      {"1E+2", 100},
      {"25E-1", 2.5},
      {"1E", 1},
      {"007", 7},
      {"1/1E999", 0},
      {"1E-999", 0},
      // Syntax errors.
      {"--2", std::nullopt},
      {"+2", std::nullopt},
      {"2(3)", std::nullopt},
      {"1 2", std::nullopt},
      {".", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1E1234", std::nullopt},  // at most three exponent digits, then a second number
      {"", std::nullopt},
      {"()", std::nullopt},
      {"(1", std::nullopt},
      {"1)", std::nullopt},
      {"1+", std::nullopt},
      {"2^", std::nullopt},
      {"1,5", std::nullopt},
      {"'1'", std::nullopt},
      {"1\t+2", std::nullopt},
      {"X", std::nullopt},
      {"ABSX(1)", std::nullopt},
      {"ABS 1", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      // Division.
      {"1/0", std::nullopt},
      {"0/0", std::nullopt},
      {"1/-0", std::nullopt},
      {"-1/0", std::nullopt},
      {"1E300/1E-300", std::nullopt},  // a quotient that overflows to +infinity
      {"7/2", 3.5},
      // Functions, names in any case.
      {"ROUND(2.5)", 3},
      {"ROUND(-2.7)", -2},
      {"TRUNC(-2.7)", -2},
      {"TRUNC(2.9)", 2},
      {"TRUNC(3E9)", -2147483648.0},
      {"ROUND(-3E9)", -2147483648.0},
      {"TRUNC(2147483647.5)", 2147483647},
      {"POW10(2)", 1024},
      {"SQR(3)", 9},
      {"SQRT(16)", 4},
      {"sin(0)", 0},
      {"Cos(0)", 1},
      {"COSH(0)", 1},
      {"SINH(0)", 0},
      {"TANH(0)", 0},
      {"TAN(0)", 0},
      {"ATAN(0)", 0},
      {"ASIN(1)*2", M_PI},
      {"ACOS(-1)", M_PI},
      {"ABS(-3)", 3},
      {"-ABS(3)", -3},
      {"EXP(0)", 1},
      {"LOG(EXP(2))", 2},
      {"LOG10(1000)", 3},
      {"2*ABS(1-4)^2", 18},
      // Limits.
      {Nested(27), 7},
      {Nested(28), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = Eval(c.text);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << "'" << c.text << "' gave " << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << "'" << c.text << "' failed";
      EXPECT_NEAR(*got, *c.expected, 1e-12) << "'" << c.text << "'";
    }
  }
}

TEST(EvaluateExpression, NonFiniteFunctionResultsAreNotErrors) {
  EXPECT_TRUE(std::isnan(Eval("SQRT(-1)").value()));
  EXPECT_EQ(Eval("LOG(0)").value(), -HUGE_VAL);
  EXPECT_EQ(Eval("1E999").value(), HUGE_VAL);           // only a quotient is checked
  EXPECT_EQ(Eval("-1E300/1E-300").value(), -HUGE_VAL);  // and only for +infinity
}

TEST(EvaluateExpression, LengthLimitIs79Characters) {
  const std::string at_limit = std::string(78, ' ') + "1";
  const std::string over_limit = std::string(79, ' ') + "1";
  ASSERT_EQ(at_limit.size(), kMaxExpressionLength);
  EXPECT_EQ(Eval(at_limit), 1.0);
  EXPECT_EQ(Eval(over_limit), std::nullopt);
}

TEST(EvaluateExpression, SuccessLeavesTheCallersFlag) {
  bool ok = false;
  EXPECT_EQ(EvaluateExpression("2+2", ok), 4.0);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(EvaluateExpression("2+", ok), 0.0);
  EXPECT_FALSE(ok);
}

// The evaluator keeps no state between calls: evaluations on several threads
// at once give the same results as one after another.
TEST(EvaluateExpression, Reentrant) {
  const std::vector<std::pair<std::string, double>> work = {
      {"((1+2)*(3+4))^2", 441}, {"SQR(SQR(SQR(2)))", 256}, {"-(((((5)))))", -5}};
  std::vector<int> wrong(work.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < work.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        bool ok = true;
        if (EvaluateExpression(work[t].first, ok) != work[t].second || !ok) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < work.size(); ++t) EXPECT_EQ(wrong[t], 0) << work[t].first;
}

// Random texts over the evaluator's alphabet (and a few bytes outside it) must
// never crash it; an error always comes back as 0. Run under the sanitizers.
TEST(EvaluateExpression, RandomTextNeverCrashes) {
  using namespace std::literals;
  static constexpr std::string_view kPieces[] = {
      "0",   "1",      "9",  ".",    "E",    "e",     "+",     "-",    "*",
      "/",   "^",      "(",  ")",    " ",    "ABS(",  "LOG10", "SQRT", "ROUND(",
      "SQR", "TRUNC(", "\t", "\xff", "\0"sv, "1E999", "'",     "X",    "9999999999"};
  std::mt19937 rng(20240611);
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 40);
    for (int p = 0; p < pieces; ++p) text += kPieces[rng() % std::size(kPieces)];
    if (Eval(text)) ++accepted;
  }
  // The alphabet is rich enough that some texts are valid; a parser that
  // rejected everything would not be exercised past its first token.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace filter
