// The numeric evaluator under the record filter: a short arithmetic text to a
// double. Used for both sides of a numeric comparison and for the boolean form
// of a filter with several conditions (1, 0, '*', '+' and parentheses).
#pragma once

#include <cstddef>
#include <string_view>

namespace filter {

// Longest text the evaluator takes; a longer one is an error.
inline constexpr size_t kMaxExpressionLength = 79;
// Entries of the parse stack; a push beyond it is an error (stack overflow).
inline constexpr size_t kExpressionStackSize = 30;

// Evaluates `text`: + - * / ^, a unary minus, parentheses, numbers with an
// optional exponent and the functions ABS ACOS ASIN ATAN COSH COS EXP LOG10 LOG
// POW10 ROUND SINH SIN SQRT SQR TANH TAN TRUNC. Spaces are skipped, case is
// ignored. On an error (syntax, a quotient of +infinity, more than
// kMaxExpressionLength characters, stack overflow) it returns 0 and sets `ok`
// to false; on success `ok` keeps the value the caller gave it.
//
// All state lives in the call, so evaluations may run on several threads at once.
double EvaluateExpression(std::string_view text, bool& ok);

}  // namespace filter
