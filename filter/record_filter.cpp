// The record filter: DbfTable::ApplyFilter and DbfTable::ClearFilter.
//
// A filter is conditions joined by '&' (and, binding tighter) and '|' (or),
// grouped with parentheses. Nothing is compiled: the text is cut at its
// connectors once per pass and every condition is read again for each record,
// with field values written in place of field names. A record passes when the
// and/or combination, evaluated by EvaluateExpression as 1s and 0s joined by
// '*' and '+', is not 0. Malformed filters are not reported; whatever cannot be
// read is false.
//
// A pass allocates its work area and the new record list once; testing a
// record allocates nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "filter/expression.h"
#include "filter/filter_check.h"
#include "filter/fixed_text.h"
#include "filter/string_functions.h"
#include "platform/codepage.h"

namespace filter {
namespace {

// A condition with its field values written in is at most this long; a longer
// one is false.
constexpr size_t kMaxSubstitutedLength = 511;
// A condition is read up to this length; a longer one is false.
constexpr size_t kConditionCapacity = 1023;
// Connectors in one filter text; a text with more matches no record.
constexpr size_t kMaxSplits = 1024;
constexpr size_t kExpressionCapacity = 1023;
// Field names are matched on the first characters of a word only.
constexpr size_t kFieldNameMatchLength = 10;
// The date layout in which date and date-time fields are written into a condition.
constexpr int kSortableDateFormat = 4;

constexpr std::string_view kOperatorCharacters = "><=~^+-/*()";
constexpr std::string_view kComparisonCharacters = "><=~^+-/*";

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsWordCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || IsDigit(c) || c == '_' || u >= 0x80;
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position just past the literal that opens at `pos`: its closing quote, or
// the end of the text.
size_t SkipLiteral(std::string_view text, size_t pos) {
  const size_t close = text.find(text[pos], pos + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// The operator of a condition: the first operator character outside literals.
// A parenthesised group that an operator follows (a function call such as
// TRIM(NAME) or ABS(X), or a bracketed operand) is passed over, so that
// functions work on the left side too; a '(' that has no match or that wraps
// the rest of the condition, as in (A>1), is stepped into. A stray ')' is an
// operator, and so are + - / *: such a condition is false.
//
// The parentheses are paired in one pass first, so that finding the operator
// takes time linear in the condition's length whatever its nesting.
class OperatorFinder {
 public:
  // `condition` has at most kConditionCapacity characters.
  size_t Find(std::string_view condition) {
    const size_t n = condition.size();
    size_t depth = 0;
    for (size_t i = 0; i < n;) {
      const char c = condition[i];
      if (IsQuote(c)) {
        const size_t end = SkipLiteral(condition, i);
        std::fill(comparisonFrom_.begin() + i, comparisonFrom_.begin() + end, false);
        i = end;
        continue;
      }
      close_[i] = kNone;
      comparisonFrom_[i] = kComparisonCharacters.find(c) != std::string_view::npos;
      if (c == '(') open_[depth++] = static_cast<uint16_t>(i);
      if (c == ')' && depth > 0) close_[open_[--depth]] = static_cast<uint16_t>(i);
      ++i;
    }
    // From here on: is there a comparison character at or after position i?
    comparisonFrom_[n] = false;
    for (size_t i = n; i-- > 0;) comparisonFrom_[i] = comparisonFrom_[i] || comparisonFrom_[i + 1];

    for (size_t i = 0; i < n;) {
      const char c = condition[i];
      if (IsQuote(c)) {
        i = SkipLiteral(condition, i);
        continue;
      }
      if (c == '(') {
        const uint16_t close = close_[i];
        i = close != kNone && comparisonFrom_[close + 1u] ? close + 1u : i + 1;
        continue;
      }
      if (kOperatorCharacters.find(c) != std::string_view::npos) return i;
      ++i;
    }
    return std::string_view::npos;
  }

 private:
  static constexpr uint16_t kNone = UINT16_MAX;
  std::array<uint16_t, kConditionCapacity> close_;  // for each '(': its ')', or kNone
  std::array<uint16_t, kConditionCapacity> open_;   // the '(' not yet closed
  std::array<bool, kConditionCapacity + 1> comparisonFrom_;
};

enum class Op {
  kEqual,           // =
  kExactlyEqual,    // ==
  kNotEqual,        // <> ><
  kLess,            // < <<
  kGreater,         // > >>
  kLessOrEqual,     // <= =<
  kGreaterOrEqual,  // >= =>
  kContains,        // ~
  kNotContains,     // ^
  kTildeLess,       // ~<
  kTildeGreater,    // ~>
  kNever,           // ~= and the arithmetic characters and parentheses
};

// The operator at `pos` and its length (1 or 2).
Op ReadOperator(std::string_view text, size_t pos, size_t& length) {
  const char first = text[pos];
  const char second = pos + 1 < text.size() ? text[pos + 1] : '\0';
  length = 1;
  if (std::string_view("=~<>").find(first) != std::string_view::npos && second != '\0' &&
      std::string_view("<=>").find(second) != std::string_view::npos) {
    length = 2;
    switch (first) {
      case '=':
        return second == '='   ? Op::kExactlyEqual
               : second == '<' ? Op::kLessOrEqual
                               : Op::kGreaterOrEqual;
      case '~':
        return second == '<' ? Op::kTildeLess : second == '>' ? Op::kTildeGreater : Op::kNever;
      case '<':
        return second == '<' ? Op::kLess : second == '=' ? Op::kLessOrEqual : Op::kNotEqual;
      default:  // '>'
        return second == '>' ? Op::kGreater : second == '=' ? Op::kGreaterOrEqual : Op::kNotEqual;
    }
  }
  switch (first) {
    case '=':
      return Op::kEqual;
    case '<':
      return Op::kLess;
    case '>':
      return Op::kGreater;
    case '~':
      return Op::kContains;
    case '^':
      return Op::kNotContains;
    default:
      return Op::kNever;
  }
}

bool CompareNumbers(Op op, double left, double right) {
  switch (op) {
    case Op::kEqual:
    case Op::kExactlyEqual:
    case Op::kContains:
    case Op::kNotContains:
      return left == right;
    case Op::kNotEqual:
      return left != right;
    case Op::kLess:
      return left < right;
    case Op::kGreater:
      return left > right;
    case Op::kLessOrEqual:
    case Op::kTildeLess:
      return left <= right;
    case Op::kGreaterOrEqual:
    case Op::kTildeGreater:
      return left >= right;
    case Op::kNever:
      return false;
  }
  return false;
}

// Byte values, case-sensitive; all but == and the containment tests look only
// at as many bytes as the shorter side has.
bool CompareTexts(Op op, std::string_view left, std::string_view right) {
  const size_t n = std::min(left.size(), right.size());
  const int order = n == 0 ? 0 : std::memcmp(left.data(), right.data(), n);
  switch (op) {
    case Op::kEqual:
      return order == 0;
    case Op::kExactlyEqual:
      return left == right;
    case Op::kNotEqual:
      return order != 0;
    case Op::kLess:
      return order < 0;
    case Op::kGreater:
      return order > 0;
    case Op::kLessOrEqual:
      return order <= 0;
    case Op::kGreaterOrEqual:
      return order >= 0;
    case Op::kContains:
      return left.find(right) != std::string_view::npos;
    case Op::kNotContains:
      return left.find(right) == std::string_view::npos;
    case Op::kTildeLess:
    case Op::kTildeGreater:
    case Op::kNever:
      return false;
  }
  return false;
}

// Removes the unmatched parentheses at the edges of a side, as they come from
// grouping: "(A" and "1)" of "(A>1)".
void TrimEdgeParentheses(SideText& side) {
  const std::string_view text = side.View();
  long opens = std::count(text.begin(), text.end(), '(');
  long closes = std::count(text.begin(), text.end(), ')');
  size_t front = 0;
  size_t back = text.size();
  while (opens > closes && front < back && text[front] == '(') ++front, --opens;
  while (closes > opens && back > front && text[back - 1] == ')') --back, --closes;
  side.Truncate(back);
  side.EraseFront(front);
}

struct Piece {
  size_t begin;
  size_t end;
  char connector;  // '*' for '&', '+' for '|', 0 after the last condition
};

// Everything one pass needs, allocated once for the pass.
struct FilterWorkArea {
  std::array<Piece, kMaxSplits + 1> pieces;
  size_t pieceCount = 0;
  bool balanced = false;
  bool tooManySplits = false;
  FixedText<kExpressionCapacity> expression;
  FixedText<kMaxSubstitutedLength> substituted;
  SideText left;
  SideText right;
  SideText scratch;
  OperatorFinder operatorFinder;
  std::array<char, 256> oemToAnsi;  // byte map, used when the table's text is OEM
  bool convertText = false;
};

class RecordTester {
 public:
  RecordTester(DbfTable& table, FilterWorkArea& area) : table_(table), area_(area) {}

  // Cuts the filter text at every '&' and '|' (quoted ones too) and checks
  // the balance of its parentheses.
  void Prepare(std::string_view filter) {
    filter_ = filter;
    area_.pieceCount = 0;
    area_.tooManySplits = false;
    size_t begin = 0;
    for (size_t i = 0; i <= filter.size(); ++i) {
      if (i < filter.size() && filter[i] != '&' && filter[i] != '|') continue;
      if (area_.pieceCount == area_.pieces.size()) {
        area_.tooManySplits = true;
        break;
      }
      const char connector = i == filter.size() ? '\0' : filter[i] == '&' ? '*' : '+';
      area_.pieces[area_.pieceCount++] = {begin, i, connector};
      begin = i + 1;
    }
    area_.balanced = std::count(filter.begin(), filter.end(), '(') ==
                     std::count(filter.begin(), filter.end(), ')');

    area_.convertText = false;
    if (table_.textIsAnsi == 0) {
      // The byte map is built once per pass; without a usable code-page pair
      // the text is compared as stored.
      try {
        for (size_t b = 0; b < area_.oemToAnsi.size(); ++b)
          area_.oemToAnsi[b] = static_cast<char>(b);
        platform::convertInPlace(area_.oemToAnsi.data(), area_.oemToAnsi.size(),
                                 platform::oemCodePage(), platform::ansiCodePage());
        area_.convertText = true;
      } catch (const platform::CodePageError&) {
      }
    }
  }

  bool Passes() {
    if (!area_.balanced || area_.tooManySplits) return false;
    if (area_.pieceCount == 1) return Condition(filter_);

    auto& expression = area_.expression;
    expression.Clear();
    for (size_t p = 0; p < area_.pieceCount; ++p) {
      const Piece& piece = area_.pieces[p];
      const std::string_view condition = filter_.substr(piece.begin, piece.end - piece.begin);
      const long opens = std::count(condition.begin(), condition.end(), '(');
      const long closes = std::count(condition.begin(), condition.end(), ')');
      bool fits = true;
      if (opens == closes) {
        fits = expression.Append(Condition(condition) ? '1' : '0');
      } else if (opens > closes) {
        // The group opens here: keep up to its last unmatched '('.
        const size_t open = LastUnmatchedOpen(condition);
        fits = expression.Append(condition.substr(0, open + 1)) &&
               expression.Append(Condition(condition.substr(open + 1)) ? '1' : '0');
      } else {
        // The group closes here: keep from its first unmatched ')' on.
        const size_t close = FirstUnmatchedClose(condition);
        fits = expression.Append(Condition(condition.substr(0, close)) ? '1' : '0') &&
               expression.Append(condition.substr(close));
      }
      if (piece.connector != '\0') fits = fits && expression.Append(piece.connector);
      // Past the evaluator's limit the record fails whatever the rest holds.
      if (!fits || expression.size() > kMaxExpressionLength) return false;
    }
    bool ok = true;
    const double value = EvaluateExpression(expression.View(), ok);
    return ok && std::trunc(value) != 0;
  }

 private:
  static size_t LastUnmatchedOpen(std::string_view text) {
    long pendingCloses = 0;
    for (size_t i = text.size(); i-- > 0;) {
      if (text[i] == ')') ++pendingCloses;
      if (text[i] == '(' && pendingCloses-- == 0) return i;
    }
    return 0;  // not reached: the caller has seen more '(' than ')'
  }

  static size_t FirstUnmatchedClose(std::string_view text) {
    long depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && depth-- == 0) return i;
    }
    return text.size();  // not reached: the caller has seen more ')' than '('
  }

  // The field whose stored name equals `key` ignoring case; -1 when none does.
  int FindFieldByWord(std::string_view key) const {
    for (int f = 0; f < table_.FieldCount(); ++f) {
      const char* name = table_.FieldName(f);
      size_t i = 0;
      while (i < key.size() && name[i] != '\0' && Upper(name[i]) == Upper(key[i])) ++i;
      if (i == key.size() && name[i] == '\0') return f;
    }
    return -1;
  }

  // Writes field f of the loaded record; false when it does not fit.
  bool AppendFieldValue(int f, bool& numeric) {
    const char type = table_.FieldType(f);
    const bool isDate = type == 'D' || type == 'T' || type == '@';
    const int dateFormat = table_.dateFormat;
    if (isDate) table_.dateFormat = kSortableDateFormat;
    char* value = table_.FieldText(f);
    table_.dateFormat = dateFormat;
    const std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();

    auto& out = area_.substituted;
    const size_t start = out.size();
    if (!out.Append(text)) return false;
    if (table_.IsNumericField(f)) {
      numeric = true;
      if (std::none_of(text.begin(), text.end(), IsDigit)) return out.Append('0');
    } else if (area_.convertText) {
      for (size_t i = start; i < out.size(); ++i)
        out.data()[i] = area_.oemToAnsi[static_cast<unsigned char>(out.data()[i])];
    }
    return true;
  }

  // True when one condition holds for the loaded record.
  bool Condition(std::string_view condition) {
    if (condition.size() > kConditionCapacity) return false;
    const size_t operatorAt = area_.operatorFinder.Find(condition);
    if (operatorAt == std::string_view::npos) return false;

    // Write the field values in; the operator keeps its place in the result.
    auto& out = area_.substituted;
    out.Clear();
    bool numeric = false;
    size_t operatorOut = 0;
    for (size_t i = 0; i < condition.size();) {
      const char c = condition[i];
      if (i == operatorAt) operatorOut = out.size();
      bool fits = true;
      if (IsQuote(c)) {
        // Copied as it stands, without its quotes; an unclosed literal runs
        // to the end of the condition.
        const size_t close = condition.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? condition.size() : close;
        fits = out.Append(condition.substr(i + 1, end - (i + 1)));
        i = close == std::string_view::npos ? end : close + 1;
      } else if (IsWordCharacter(c)) {
        size_t end = i;
        while (end < condition.size() && IsWordCharacter(condition[end])) ++end;
        const std::string_view word = condition.substr(i, end - i);
        const std::string_view key = word.substr(0, kFieldNameMatchLength);
        const int field = FindFieldByWord(key);
        if (field >= 0)
          fits = AppendFieldValue(field, numeric) && out.Append(word.substr(key.size()));
        else
          fits = out.Append(word);
        i = end;
      } else {
        fits = out.Append(c);
        ++i;
      }
      if (!fits) return false;
    }

    size_t operatorLength = 0;
    const std::string_view text = out.View();
    const Op op = ReadOperator(text, operatorOut, operatorLength);
    auto& left = area_.left;
    auto& right = area_.right;
    left.Assign(text.substr(0, operatorOut));
    right.Assign(text.substr(operatorOut + operatorLength));
    TrimEdgeParentheses(left);
    TrimEdgeParentheses(right);

    if (numeric) {
      bool ok = true;
      const double l = EvaluateExpression(left.View(), ok);
      const double r = EvaluateExpression(right.View(), ok);
      return ok && CompareNumbers(op, l, r);
    }
    if (!ReplaceStringFunctions(left, area_.scratch, table_.dateFormat) ||
        !ReplaceStringFunctions(right, area_.scratch, table_.dateFormat))
      return false;
    return CompareTexts(op, left.View(), right.View());
  }

  DbfTable& table_;
  FilterWorkArea& area_;
  std::string_view filter_;
};

// Words a filter may hold besides field names: the functions, which are
// followed by '('.
constexpr std::array<std::string_view, 30> kFunctionNames = {
    // the string functions
    "TRIM", "LTRIM", "RTRIM", "SUBSTR", "LEFT", "RIGHT", "DTOS", "UPPER", "LOWER", "CAP", "SPACE",
    "REPLICATE",
    // the evaluator's
    "ABS", "ACOS", "ASIN", "ATAN", "COSH", "COS", "EXP", "LOG10", "LOG", "POW10", "ROUND", "SINH",
    "SIN", "SQRT", "SQR", "TANH", "TAN", "TRUNC"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Digits, optionally followed by an exponent mark and digits ("1E2"; the
// evaluator reads a bare "1E" as 1, and "1E-2" reaches here as "1E").
bool IsNumberWord(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && IsDigit(word[i])) ++i;
  if (i == 0) return false;
  if (i < word.size() && (word[i] == 'E' || word[i] == 'e')) ++i;
  while (i < word.size() && IsDigit(word[i])) ++i;
  return i == word.size();
}

bool IsFieldWord(const DbfTable& table, std::string_view word) {
  const std::string_view key = word.substr(0, kFieldNameMatchLength);
  for (int f = 0; f < table.FieldCount(); ++f)
    if (EqualsIgnoringCase(key, table.FieldName(f))) return true;
  return false;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The words of one condition (`begin` is its offset in the filter).
std::optional<FilterProblem> CheckWords(const DbfTable& table, std::string_view filter,
                                        size_t begin, std::string_view condition) {
  for (size_t i = 0; i < condition.size();) {
    const char c = condition[i];
    if (IsQuote(c)) {
      i = SkipLiteral(condition, i);
      continue;
    }
    if (!IsWordCharacter(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < condition.size() && IsWordCharacter(condition[end])) ++end;
    const std::string_view word = condition.substr(i, end - i);
    const size_t at = begin + i;
    size_t next = end;
    while (next < condition.size() && condition[next] == ' ') ++next;
    const bool call = next < condition.size() && condition[next] == '(';
    bool known = IsNumberWord(word) || IsFieldWord(table, word);
    if (!known && call)
      known = std::any_of(kFunctionNames.begin(), kFunctionNames.end(),
                          [&](std::string_view name) { return EqualsIgnoringCase(word, name); });
    if (!known) {
      const bool connector = (EqualsIgnoringCase(word, "AND") || EqualsIgnoringCase(word, "OR")) &&
                             at > 0 && filter[at - 1] == '.' && begin + end < filter.size() &&
                             filter[begin + end] == '.';
      if (connector)
        return FilterProblem{Quoted("." + std::string(word) + ".") +
                                 " is not read as a connector: write .AND. and .OR. in capitals, "
                                 "or & and |",
                             at};
      if (IsDigit(word[0])) return FilterProblem{"not a number: " + Quoted(word), at + 1};
      if (call) return FilterProblem{"unknown function " + Quoted(word), at + 1};
      return FilterProblem{
          "unknown field " + Quoted(word) + " (text to compare with must be quoted)", at + 1};
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FilterProblem> CheckFilter(const DbfTable& table, std::string_view text) {
  // Quotes first: the connectors and parentheses inside them count as well.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsQuote(text[i])) continue;
    const size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos)
      return FilterProblem{"a quote that is never closed", i + 1};
    const size_t split = text.substr(i, close - i).find_first_of("&|");
    if (split != std::string_view::npos)
      return FilterProblem{Quoted(text.substr(i + split, 1)) +
                               " inside quotes splits the condition (a text cannot hold it)",
                           i + split + 1};
    i = close;
  }
  {
    std::vector<size_t> open;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(') open.push_back(i);
      if (text[i] != ')') continue;
      if (open.empty()) return FilterProblem{"\")\" closes no \"(\"", i + 1};
      open.pop_back();
    }
    if (!open.empty()) return FilterProblem{"\"(\" is never closed", open.back() + 1};
  }
  if (text.empty()) return FilterProblem{"the filter is empty", 1};

  // The conditions, as a pass cuts and reads them; the combined form's
  // length follows from the text alone.
  size_t combined = 0;
  size_t conditions = 0;
  size_t begin = 0;
  auto finder = std::make_unique<OperatorFinder>();
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '&' && text[i] != '|') continue;
    const std::string_view piece = text.substr(begin, i - begin);
    const long opens = std::count(piece.begin(), piece.end(), '(');
    const long closes = std::count(piece.begin(), piece.end(), ')');
    size_t from = 0;
    size_t to = piece.size();
    if (opens > closes) {
      long pending = 0;
      for (size_t k = piece.size(); k-- > 0;) {
        if (piece[k] == ')') ++pending;
        if (piece[k] == '(' && pending-- == 0) {
          from = k + 1;
          break;
        }
      }
    } else if (closes > opens) {
      long depth = 0;
      for (size_t k = 0; k < piece.size(); ++k) {
        if (piece[k] == '(') ++depth;
        if (piece[k] == ')' && depth-- == 0) {
          to = k;
          break;
        }
      }
    }
    const std::string_view condition = piece.substr(from, to - from);
    const size_t at = begin + from;
    ++conditions;
    combined += from + 1 + (piece.size() - to) + (i < text.size() ? 1 : 0);
    if (condition.find_first_not_of(' ') == std::string_view::npos)
      return FilterProblem{"a condition is missing", at + 1};
    if (condition.size() > kConditionCapacity)
      return FilterProblem{"a condition longer than " + std::to_string(kConditionCapacity) +
                               " characters",
                           at + 1};
    const size_t operatorAt = finder->Find(condition);
    if (operatorAt == std::string_view::npos)
      return FilterProblem{"no comparison operator in " + Quoted(condition), at + 1};
    size_t length = 0;
    if (ReadOperator(condition, operatorAt, length) == Op::kNever)
      return FilterProblem{Quoted(condition.substr(operatorAt, length)) +
                               " is not a comparison operator (arithmetic belongs after it)",
                           at + operatorAt + 1};
    if (auto problem = CheckWords(table, text, at, condition)) return problem;
    if (conditions > 1 && combined > kMaxExpressionLength)
      return FilterProblem{"too many conditions: a filter holds about " +
                               std::to_string((kMaxExpressionLength + 1) / 2) + " (" +
                               std::to_string(kMaxExpressionLength) +
                               " characters of conditions, connectors and parentheses)",
                           // The first condition that no longer fits: the one after the
                           // connector that passed the limit.
                           i < text.size() ? i + 2 : at + 1};
    begin = i + 1;
  }
  return std::nullopt;
}

std::string DescribeFilterProblem(const FilterProblem& problem) {
  return "the filter cannot be read: " + problem.what + " at character " +
         std::to_string(problem.position);
}

namespace {

enum class PassKind { kFilterText, kDeletedOnly };

void RebuildRecordList(DbfTable& table, PassKind kind) {
  table.DropSortOrder();
  const uint32_t count = table.RecordCount();
  std::vector<uint32_t> passed;
  passed.reserve(count);

  auto area = std::make_unique<FilterWorkArea>();
  RecordTester tester(table, *area);
  if (kind == PassKind::kFilterText) tester.Prepare(*table.FilterText());

  for (uint32_t position = 0; position < count; ++position) {
    // A record that cannot be read cannot be tested; it is left out rather
    // than judged on the previous record's bytes.
    if (!table.ReadRecord(position)) continue;
    if (table.skipDeleted && table.RecordIsDeleted()) continue;
    if (kind == PassKind::kFilterText && !tester.Passes()) continue;
    passed.push_back(static_cast<uint32_t>(table.LoadedRecordNumber()));
  }
  table.SetFilteredList(std::move(passed));
}

}  // namespace
}  // namespace filter

void DbfTable::ApplyFilter(std::optional<std::string_view> filterText) {
  if (filterText) {
    // A second filter narrows the first.
    if (FilterText())
      SetFilterText(*FilterText() + "&" + std::string(*filterText));
    else
      SetFilterText(std::string(*filterText));
  } else if (!FilterText()) {
    return;
  }
  filter::RebuildRecordList(*this, filter::PassKind::kFilterText);
}

void DbfTable::ApplyFilter(DeletedOnlyRequest) {
  filter::RebuildRecordList(*this, filter::PassKind::kDeletedOnly);
}

void DbfTable::ClearFilter() {
  SetFilterText(std::nullopt);
  ResetRecordList();
}
