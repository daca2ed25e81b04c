// A table-driven shift-reduce (LR) parser over a fixed stack.
//
// Grammar, loosest binding first (r11 and r13 do not exist):
//   r1  E -> E + T      r2  E -> E - T      r3  E -> T
//   r4  T -> T * F      r5  T -> T / F      r6  T -> F
//   r7  F -> U ^ F      r8  F -> U          (right-associative power)
//   r9  U -> - X        r10 U -> X          (one unary minus, binding tightest)
//   r12 X -> P
//   r14 P -> ( E )      r15 P -> number     r16 P -> function ( E )
//
// Invariants: the stack never holds more than kExpressionStackSize entries and
// its bottom entry is always state 0; every state number is below kStateCount.
// Nothing is allocated and nothing outlives the call.
#include "filter/expression.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace filter {
namespace {

enum Token : uint8_t {
  kNumber,
  kFunction,
  kPlus,
  kMinus,
  kTimes,
  kDivide,
  kPower,
  kOpen,
  kClose,
  kEnd,
  kInvalid,
  kTokenCount
};

enum Nonterminal : uint8_t { kE, kT, kF, kU, kX, kP, kNonterminalCount };

constexpr int kStateCount = 31;
constexpr uint8_t kErrorState = 30;

// An action: shift into a state, reduce by a rule, accept, or fail.
struct Action {
  enum Kind : uint8_t { kFail, kShift, kReduce, kAccept } kind = kFail;
  uint8_t target = 0;  // the state to shift into, or the rule to reduce by
};

struct Rule {
  Nonterminal lhs;
  uint8_t length;  // symbols popped
};

// Indexed by rule number; 0, 11 and 13 are unused.
constexpr std::array<Rule, 17> kRules = {{
    {kE, 0},
    {kE, 3},  // r1
    {kE, 3},  // r2
    {kE, 1},  // r3
    {kT, 3},  // r4
    {kT, 3},  // r5
    {kT, 1},  // r6
    {kF, 3},  // r7
    {kF, 1},  // r8
    {kU, 2},  // r9
    {kU, 1},  // r10
    {kE, 0},
    {kX, 1},  // r12
    {kE, 0},
    {kP, 3},  // r14
    {kP, 1},  // r15
    {kP, 4},  // r16
}};

using ActionRow = std::array<Action, kTokenCount>;

constexpr ActionRow Row(Action otherwise) {
  ActionRow row{};
  for (auto& a : row) a = otherwise;
  return row;
}
constexpr Action Shift(int state) {
  return {Action::kShift, static_cast<uint8_t>(state)};
}
constexpr Action Reduce(int rule) {
  return {Action::kReduce, static_cast<uint8_t>(rule)};
}
constexpr Action Fail() {
  return {};
}

constexpr std::array<ActionRow, kStateCount> MakeActions() {
  std::array<ActionRow, kStateCount> t{};
  for (auto& row : t) row = Row(Fail());
  // Where an operand may start.
  for (int s : {0, 9, 12, 13, 14, 15, 16, 20}) {
    t[s][kNumber] = Shift(10);
    t[s][kFunction] = Shift(11);
    t[s][kMinus] = Shift(5);
    t[s][kOpen] = Shift(9);
  }
  // After a unary minus: no second minus.
  t[5][kNumber] = Shift(10);
  t[5][kFunction] = Shift(11);
  t[5][kOpen] = Shift(9);

  t[1][kEnd] = {Action::kAccept, 0};
  t[1][kPlus] = Shift(12);
  t[1][kMinus] = Shift(13);

  const std::pair<int, int> term_states[] = {{2, 3}, {21, 1}, {22, 2}};
  for (auto [state, rule] : term_states) {
    t[state] = Row(Reduce(rule));
    t[state][kTimes] = Shift(14);
    t[state][kDivide] = Shift(15);
  }
  t[3] = Row(Reduce(6));
  t[4] = Row(Reduce(8));
  t[4][kPower] = Shift(16);
  t[6] = Row(Reduce(10));
  t[8] = Row(Reduce(12));
  t[10] = Row(Reduce(15));
  t[11][kOpen] = Shift(20);
  t[17] = Row(Reduce(9));
  for (auto [state, close] : {std::pair{19, 27}, std::pair{28, 29}}) {
    t[state][kPlus] = Shift(12);
    t[state][kMinus] = Shift(13);
    t[state][kClose] = Shift(close);
  }
  t[23] = Row(Reduce(4));
  t[24] = Row(Reduce(5));
  t[25] = Row(Reduce(7));
  t[27] = Row(Reduce(14));
  t[29] = Row(Reduce(16));
  return t;
}

using GotoRow = std::array<uint8_t, kStateCount>;

constexpr std::array<GotoRow, kNonterminalCount> MakeGoto() {
  std::array<GotoRow, kNonterminalCount> g{};
  for (auto& row : g)
    for (auto& s : row) s = kErrorState;
  g[kE][0] = 1;
  g[kE][9] = 19;
  g[kE][20] = 28;
  for (int s : {0, 9, 20}) g[kT][s] = 2;
  g[kT][12] = 21;
  g[kT][13] = 22;
  for (int s : {0, 9, 12, 13, 20}) g[kF][s] = 3;
  g[kF][14] = 23;
  g[kF][15] = 24;
  g[kF][16] = 25;
  for (int s : {0, 9, 12, 13, 14, 15, 16, 20}) {
    g[kU][s] = 4;
    g[kX][s] = 6;
  }
  g[kX][5] = 17;
  for (int s : {0, 5, 9, 12, 13, 14, 15, 16, 20}) g[kP][s] = 8;
  return g;
}

constexpr auto kActions = MakeActions();
constexpr auto kGoto = MakeGoto();

enum Function : uint8_t {
  kAbs,
  kAcos,
  kAsin,
  kAtan,
  kCosh,
  kCos,
  kExp,
  kLog10,
  kLog,
  kPow10,
  kRound,
  kSinh,
  kSin,
  kSqrt,
  kSqr,
  kTanh,
  kTan,
  kTrunc,
};

// Matched as prefixes in this order, so longer names come before their own
// prefixes (COSH before COS, LOG10 before LOG, SQRT before SQR).
constexpr std::array<std::string_view, 18> kFunctionNames = {
    "ABS",   "ACOS",  "ASIN", "ATAN", "COSH", "COS", "EXP",  "LOG10", "LOG",
    "POW10", "ROUND", "SINH", "SIN",  "SQRT", "SQR", "TANH", "TAN",   "TRUNC"};

// Truncation toward zero into a signed 32-bit integer; values outside the
// range (and NaN) give the smallest integer, as the hardware conversion does.
double ToInt32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

double Apply(uint8_t function, double x) {
  switch (function) {
    case kAbs:
      return std::fabs(x);
    case kAcos:
      return std::acos(x);
    case kAsin:
      return std::asin(x);
    case kAtan:
      return std::atan(x);
    case kCosh:
      return std::cosh(x);
    case kCos:
      return std::cos(x);
    case kExp:
      return std::exp(x);
    case kLog10:
      return std::log10(x);
    case kLog:
      return std::log(x);
    case kPow10:
      return std::pow(x, 10.0);
    case kRound:
      return ToInt32(x + 0.5);
    case kSinh:
      return std::sinh(x);
    case kSin:
      return std::sin(x);
    case kSqrt:
      return std::sqrt(x);
    case kSqr:
      return x * x;
    case kTanh:
      return std::tanh(x);
    case kTan:
      return std::tan(x);
    case kTrunc:
      return ToInt32(x);
  }
  return 0;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Token token() const { return token_; }
  double number() const { return number_; }
  uint8_t function() const { return function_; }

  void Next() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ == text_.size()) {
      token_ = kEnd;
      return;
    }
    const char c = text_[pos_];
    if (IsDigit(c) || c == '.') {
      token_ = ScanNumber();
      return;
    }
    for (size_t i = 0; i < kFunctionNames.size(); ++i) {
      if (text_.substr(pos_).starts_with(kFunctionNames[i])) {
        pos_ += kFunctionNames[i].size();
        function_ = static_cast<uint8_t>(i);
        token_ = kFunction;
        return;
      }
    }
    ++pos_;
    switch (c) {
      case '+':
        token_ = kPlus;
        break;
      case '-':
        token_ = kMinus;
        break;
      case '*':
        token_ = kTimes;
        break;
      case '/':
        token_ = kDivide;
        break;
      case '^':
        token_ = kPower;
        break;
      case '(':
        token_ = kOpen;
        break;
      case ')':
        token_ = kClose;
        break;
      default:
        token_ = kInvalid;
        break;
    }
  }

 private:
  // Digits with at most one '.', then optionally E, a sign and up to three
  // exponent digits. The conversion reads the longest valid prefix of that
  // text, so a bare "1E" is 1.
  Token ScanNumber() {
    const size_t start = pos_;
    bool point = false;
    bool digits = false;
    while (pos_ < text_.size() && (IsDigit(text_[pos_]) || (text_[pos_] == '.' && !point))) {
      if (text_[pos_] == '.')
        point = true;
      else
        digits = true;
      ++pos_;
    }
    if (!digits) return kInvalid;
    if (pos_ < text_.size() && text_[pos_] == 'E') {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      for (int n = 0; n < 3 && pos_ < text_.size() && IsDigit(text_[pos_]); ++n) ++pos_;
    }
    // from_chars, unlike strtod, does not depend on the process locale. It
    // leaves the value alone when it is out of range, where strtod gives
    // infinity or 0: within 79 characters only an exponent of hundreds can
    // cause that, and its sign tells which.
    const std::string_view number = text_.substr(start, pos_ - start);
    const auto result = std::from_chars(number.data(), number.data() + number.size(), number_);
    if (result.ec == std::errc::result_out_of_range)
      number_ = number.find("E-") != std::string_view::npos ? 0.0 : HUGE_VAL;
    return kNumber;
  }

  std::string_view text_;
  size_t pos_ = 0;
  Token token_ = kEnd;
  double number_ = 0;
  uint8_t function_ = 0;
};

struct Entry {
  uint8_t state;
  uint8_t function;  // for a function-name entry
  double value;
};

}  // namespace

double EvaluateExpression(std::string_view text, bool& ok) {
  if (text.size() > kMaxExpressionLength) {
    ok = false;
    return 0;
  }
  std::array<char, kMaxExpressionLength> copy;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    copy[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  Scanner scanner(std::string_view(copy.data(), text.size()));

  std::array<Entry, kExpressionStackSize> stack;
  size_t depth = 0;
  stack[depth++] = {0, 0, 0.0};

  const auto fail = [&ok] {
    ok = false;
    return 0.0;
  };

  scanner.Next();
  for (;;) {
    const Entry& top = stack[depth - 1];
    const Action action = kActions[top.state][scanner.token()];
    switch (action.kind) {
      case Action::kFail:
        return fail();
      case Action::kAccept:
        return top.value;
      case Action::kShift:
        if (depth == stack.size()) return fail();
        stack[depth++] = {action.target, scanner.function(), scanner.number()};
        scanner.Next();
        break;
      case Action::kReduce: {
        const Rule rule = kRules[action.target];
        const Entry* rhs = &stack[depth - rule.length];
        double value = rhs[0].value;
        switch (action.target) {
          case 1:
            value = rhs[0].value + rhs[2].value;
            break;
          case 2:
            value = rhs[0].value - rhs[2].value;
            break;
          case 4:
            value = rhs[0].value * rhs[2].value;
            break;
          case 5:
            value = rhs[2].value == 0 ? HUGE_VAL : rhs[0].value / rhs[2].value;
            if (value == HUGE_VAL) return fail();
            break;
          case 7:
            value = std::pow(rhs[0].value, rhs[2].value);
            break;
          case 9:
            value = -rhs[1].value;
            break;
          case 14:
            value = rhs[1].value;
            break;
          case 16:
            value = Apply(rhs[0].function, rhs[2].value);
            break;
          default:
            break;  // a single symbol passes its value on
        }
        depth -= rule.length;
        const uint8_t next = kGoto[rule.lhs][stack[depth - 1].state];
        stack[depth++] = {next, 0, value};
        break;
      }
    }
  }
}

}  // namespace filter
