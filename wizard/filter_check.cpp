#include "wizard/filter_check.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "filter/expression.h"
#include "filter/filter_check.h"
#include "job/arguments.h"

namespace wizard {

namespace {

// The record filter matches a word against a field name on its first ten
// characters only.
constexpr size_t kFieldNameMatchLength = 10;
// Characters that end a condition's left side in the record filter: the first
// of them (outside quotes) is where the filter looks for the comparison.
constexpr std::string_view kOperatorCharacters = "><=~^+-/*()";
constexpr std::string_view kComparisonCharacters = "><=~^";

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isWordCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

QString quoted(std::string_view s) {
  return QStringLiteral("\u201C") + QString::fromLocal8Bit(s.data(), qsizetype(s.size())).trimmed() +
         QStringLiteral("\u201D");
}

// The rewritten filter with, for each of its characters, the position in the
// typed text it came from, so that a problem found in the rewritten text
// points at what the user typed.
struct Rewritten {
  std::string text;
  std::vector<int> origin;
  int typedAt(size_t at) const { return at < origin.size() ? origin[at] : int(origin.size() ? origin.back() + 1 : 0); }
};

Rewritten rewrite(std::string_view typed) {
  Rewritten r;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    r.text += c == '{' ? '<' : c == '}' ? '>' : c == ';' ? '|' : c;
    r.origin.push_back(int(i));
  }
  // As the command line does: every ".AND.", then every ".OR.", until none is left.
  for (auto [from, to] : {std::pair<std::string_view, char>{".AND.", '&'}, {".OR.", '|'}}) {
    for (size_t at = r.text.find(from); at != std::string::npos; at = r.text.find(from)) {
      r.text.replace(at, from.size(), 1, to);
      r.origin.erase(r.origin.begin() + long(at) + 1, r.origin.begin() + long(at + from.size()));
    }
  }
  return r;
}

int fieldNamed(const DbfTable& table, std::string_view word) {
  const std::string key = upper(word.substr(0, kFieldNameMatchLength));
  for (int f = 0; f < table.FieldCount(); ++f) {
    if (upper(table.FieldName(f)) == key) return f;
  }
  return -1;
}

struct Condition {
  size_t begin;  // in the rewritten text
  std::string_view text;
};

// Checks one condition (its text without the unmatched parentheses at its
// edges, which belong to the grouping).
std::optional<FilterProblem> checkCondition(const DbfTable& table, const Condition& c,
                                            const Rewritten& all) {
  std::string_view text = c.text;
  size_t offset = c.begin;
  // Unmatched parentheses at the edges belong to the grouping around the
  // condition, as the record filter takes them off; blanks go with them.
  long opens = std::count(text.begin(), text.end(), '(');
  long closes = std::count(text.begin(), text.end(), ')');
  while (!text.empty() && (text.front() == ' ' || (text.front() == '(' && opens > closes))) {
    if (text.front() == '(') --opens;
    text.remove_prefix(1);
    ++offset;
  }
  while (!text.empty() && (text.back() == ' ' || (text.back() == ')' && closes > opens))) {
    if (text.back() == ')') --closes;
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return FilterProblem{all.typedAt(c.begin),
                         QStringLiteral("A condition is missing here: write a comparison such as AGE>30 "
                                        "on each side of & and |.")};
  }
  // The comparison: the first operator character outside quotes.
  size_t op = std::string_view::npos;
  bool anyField = false;
  bool numeric = false;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (isQuote(ch)) {
      const size_t close = text.find(ch, i + 1);
      if (close == std::string_view::npos) {
        return FilterProblem{all.typedAt(offset + i),
                             QStringLiteral("The quote that opens here is not closed.")};
      }
      i = close + 1;
    } else if (isWordCharacter(ch)) {
      size_t end = i;
      while (end < text.size() && isWordCharacter(text[end])) ++end;
      const std::string_view word = text.substr(i, end - i);
      const int field = fieldNamed(table, word);
      if (field >= 0) {
        anyField = true;
        numeric = numeric || table.IsNumericField(field);
      } else {
        const std::string w = upper(word);
        if (w == "AND" || w == "OR" || w == "NOT") {
          return FilterProblem{
              all.typedAt(offset + i),
              QStringLiteral("%1 is not a word of the filter: join conditions with & (or .AND.) "
                             "and | (or .OR.).")
                  .arg(QString::fromLatin1(w.c_str()))};
        }
      }
      i = end;
    } else {
      if (op == std::string_view::npos && kOperatorCharacters.find(ch) != std::string_view::npos) op = i;
      ++i;
    }
  }
  if (op == std::string_view::npos) {
    return FilterProblem{all.typedAt(offset),
                         QStringLiteral("%1 has no comparison: use =, <>, <, >, <=, >=, ~ or ^.")
                             .arg(quoted(text))};
  }
  if (kComparisonCharacters.find(text[op]) == std::string_view::npos) {
    return FilterProblem{all.typedAt(offset + op),
                         QStringLiteral("The filter reads \u201C%1\u201D as the comparison of %2: put the "
                                        "field and the comparison first, as in AGE>30.")
                             .arg(QLatin1Char(text[op]))
                             .arg(quoted(text))};
  }
  if (!anyField) {
    return FilterProblem{all.typedAt(offset),
                         QStringLiteral("%1 names no field of this table.").arg(quoted(text))};
  }
  if (numeric) {
    // Each side must read as a number once the fields are numbers: try it
    // with every field as 1 (not 0, so that a division does not fail).
    std::string left;
    std::string right;
    size_t opLength = op + 1 < text.size() &&
                              std::string_view("<=>").find(text[op + 1]) != std::string_view::npos &&
                              std::string_view("=~<>").find(text[op]) != std::string_view::npos
                          ? 2
                          : 1;
    for (int side = 0; side < 2; ++side) {
      const std::string_view part = side == 0 ? text.substr(0, op) : text.substr(op + opLength);
      std::string& out = side == 0 ? left : right;
      for (size_t i = 0; i < part.size();) {
        if (isWordCharacter(part[i])) {
          size_t end = i;
          while (end < part.size() && isWordCharacter(part[end])) ++end;
          const std::string_view word = part.substr(i, end - i);
          out += fieldNamed(table, word) >= 0 ? std::string("1") : std::string(word);
          i = end;
        } else if (isQuote(part[i])) {
          const size_t close = part.find(part[i], i + 1);
          out += part.substr(i + 1, close - i - 1);
          i = close + 1;
        } else {
          out += part[i++];
        }
      }
      bool ok = true;
      filter::EvaluateExpression(out, ok);
      if (!ok) {
        return FilterProblem{
            all.typedAt(offset + (side == 0 ? 0 : op + opLength)),
            QStringLiteral("%1 is not a number or a calculation, and a numeric field is compared "
                           "with it.")
                .arg(quoted(part))};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string filterTextFor(std::string_view typed) { return rewriteFilterArgument(typed); }

std::optional<FilterProblem> checkFilter(const DbfTable& table, std::string_view typed) {
  const Rewritten r = rewrite(typed);
  const std::string& text = r.text;
  if (text.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  // The record filter's own reading first, the one a headless run refuses a
  // filter by; the checks below add what it lets through and still reads as
  // false (AND written as a word, a number that cannot be read).
  if (auto problem = filter::CheckFilter(table, text)) {
    QString what = QString::fromLocal8Bit(problem->what.c_str());
    if (!what.isEmpty()) what[0] = what[0].toUpper();
    const size_t at = problem->position > 0 ? problem->position - 1 : 0;
    return FilterProblem{r.typedAt(at), what + QLatin1Char('.')};
  }
  // Parentheses, outside quotes as a reader sees them (the record filter
  // counts quoted ones too, so a quoted parenthesis is refused below).
  long depth = 0;
  size_t lastOpen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      if (depth == 0) lastOpen = i;
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) {
        return FilterProblem{r.typedAt(i),
                             QStringLiteral("This \u201C)\u201D closes no \u201C(\u201D.")};
      }
      --depth;
    }
  }
  if (depth > 0) {
    return FilterProblem{r.typedAt(lastOpen),
                         QStringLiteral("This \u201C(\u201D is not closed.")};
  }
  // Conditions: the text between '&' and '|' (quoted ones too, as the record
  // filter cuts there).
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '&' && text[i] != '|') continue;
    const Condition c{begin, std::string_view(text).substr(begin, i - begin)};
    if (auto problem = checkCondition(table, c, r)) return problem;
    begin = i + 1;
  }
  return std::nullopt;
}

}  // namespace wizard
