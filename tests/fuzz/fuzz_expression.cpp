// Fuzz target: the numeric evaluator under the record filter. The input is
// the expression text.
//
// Checks, beyond "no crash": an error returns 0; a text over the length limit
// is an error; the result does not depend on anything but the text (a second
// call, with `ok` already false, gives the same bits); and wrapping a text that
// evaluates in parentheses changes nothing when the wrapped text evaluates too.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "filter/expression.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool SameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0 || a == b;  // +0 and -0 compare equal
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  bool ok = true;
  const double value = filter::EvaluateExpression(text, ok);
  if (!ok) FUZZ_CHECK(value == 0.0, "an error returns 0");
  if (text.size() > filter::kMaxExpressionLength) FUZZ_CHECK(!ok, "over-long text is an error");

  bool okAgain = false;
  const double again = filter::EvaluateExpression(text, okAgain);
  FUZZ_CHECK(!okAgain, "success leaves ok as the caller gave it");
  FUZZ_CHECK(SameValue(value, again), "same text, same value");

  if (ok && text.size() + 2 <= filter::kMaxExpressionLength) {
    const std::string wrapped = "(" + std::string(text) + ")";
    bool okWrapped = true;
    const double inParentheses = filter::EvaluateExpression(wrapped, okWrapped);
    // The wrapped text may overflow the parse stack where the bare one did not.
    if (okWrapped) FUZZ_CHECK(SameValue(value, inParentheses), "(x) evaluates as x");
  }
  return 0;
}

std::vector<std::string> fuzz::SeedInputs() {
  // Texts at the length limit and one past it, which mutations of the short
  // seeds seldom reach.
  std::string atLimit = "1";
  while (atLimit.size() + 2 <= filter::kMaxExpressionLength) atLimit += "+1";
  atLimit.resize(filter::kMaxExpressionLength, ' ');
  const std::string pastLimit = atLimit + "1";
  return {
      atLimit,
      pastLimit,
      "1+2*3",
      "2^3^2",
      "-2^2",
      "(1+0)*0+1",
      "1*0+1*1",
      " 12.5 / -0.25 ",
      ".5E+3-1E-2",
      "1/0",
      "0/0",
      "ABS(-3)+SQRT(16)*SQR(2)",
      "ROUND(2.5)+TRUNC(-2.5)+POW10(2)",
      "LOG10(1000)-LOG(EXP(1))",
      "sin(1)^2+cos(1)^2",
      "ASIN(0.5)+ACOS(0.5)+ATAN(1)",
      "SINH(1)-COSH(1)+TANH(0.5)+TAN(0.1)",
      "((((((((((7))))))))))",
      "1+(2*(3-(4/(5^(6)))))",
      "--2",
      "1E999*1E999",
      "(1",
      "2)",
      "ABS",
      "1e",
  };
}
