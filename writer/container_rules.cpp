/*
 * Reads a FoxPro validation rule into a tree, writes the tree as Access text and evaluates it over
 * converted values. The text is cut into tokens, Parser builds and checks the tree by recursive
 * descent, and Emitter and evaluate each walk the finished tree, so the text and the check come
 * from one reading. Whatever has no sure counterpart throws Refused on the way; the constructor of
 * ContainerRule catches it and keeps its text as the reason, with no tree. Evaluation has three
 * outcomes, because a NULL leaves a comparison neither true nor false. Fields are known by their
 * position in one list, which the kinds, values and definitions must share.
 */
#include "writer/container_rules.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

#include "jet/sql_date.h"
#include "platform/ascii.h"

namespace writer {

// One node of a rule. Compare has its left and right side as kids, InList the tested field and
// then the items, Empty its field, Not one condition, And and Or two. The value types have no
// kids.
struct RuleNode {
  enum class Type { Number, Logical, Day, Today, Now, Field, Compare, InList, Empty, And, Or, Not };
  Type type = Type::Number;
  double number = 0;     // Number; Logical: 0 or 1; Day: days since 1899-12-30
  std::string text;      // Number, Day: Access's form; Compare: the operator
  // A position in the list of fields given to the parser, and the same position in the kinds,
  // values and definitions.
  size_t field = 0;      // Field
  std::vector<std::unique_ptr<RuleNode>> kids;
};

namespace {

using Node = RuleNode;
using NodePtr = std::unique_ptr<RuleNode>;

// Thrown while reading a rule: its text is the reason it has no Access form.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A piece of the rule's text. A list of tokens ends with End, which lets the parser look at the
// current token without checking for the end.
struct Token {
  enum class Type { End, Number, Day, Name, Dotted, Operator, Open, Close, Comma, Other };
  Type type = Type::End;
  std::string text;  // Name and Dotted upper-cased
};

std::string upper(std::string s) {
  for (char& c : s) c = platform::asciiUpper(c);
  return s;
}

// The month must be 1 to 12, as it indexes the table. By the century rule 1900 has no 29 February
// and 2000 has one.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Cuts the expression up from left to right and throws Refused at the first thing that cannot be
// translated. A text constant therefore refuses the rule wherever it stands.
std::vector<Token> tokens(const std::string& e) {
  std::vector<Token> out;
  size_t i = 0;
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto isDigit = [&](size_t at) { return at < e.size() && std::isdigit(static_cast<unsigned char>(e[at])); };
  // A number begins with a digit, or with a point and a digit.
  auto startsNumber = [&](size_t at) { return isDigit(at) || (at < e.size() && e[at] == '.' && isDigit(at + 1)); };
  // Where the number that begins at `at` ends: digits with at most one point.
  auto numberEnd = [&](size_t at) {
    // Must be called where a number starts, so at least one character is taken and the look back
    // at j - 1 stays inside the number. A second point ends it: 1.2.3 becomes 1.2 and .3, which
    // the parser then refuses as two values in a row.
    size_t j = at;
    bool point = false;
    while (j < e.size() && (isDigit(j) || (e[j] == '.' && !point))) {
      point = point || e[j] == '.';
      ++j;
    }
    // "1.AND." ends at the digits: the point belongs to the operator.
    if (e[j - 1] == '.' && j < e.size() && std::isalpha(static_cast<unsigned char>(e[j]))) --j;
    return j;
  };
  while (i < e.size()) {
    const char c = e[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < e.size() &&
               (std::isdigit(static_cast<unsigned char>(e[i + 1])) || e[i + 1] == '.') &&
               (out.empty() || out.back().type == Token::Type::Operator ||
                out.back().type == Token::Type::Open || out.back().type == Token::Type::Comma)) {
      // A minus sign where a value begins: a negative number. The number is
      // read in place; reading the rest of the text as tokens for it would
      // read it again for every minus sign that follows.
      if (!startsNumber(i + 1)) throw Refused("it calculates");
      const size_t j = numberEnd(i + 1);
      // The sign stays in the number's text, so it reaches the Access text unchanged. A minus
      // after a name, as in QTY-1, does not come here; it falls to the last branch and is refused
      // as an operator.
      out.push_back({Token::Type::Number, "-" + e.substr(i + 1, j - i - 1)});
      i = j;
      continue;
    } else if (startsNumber(i)) {
      const size_t j = numberEnd(i);
      out.push_back({Token::Type::Number, e.substr(i, j - i)});
      i = j;
    } else if (c == '.') {
      // Logical constants and operators such as .T. and .AND. run from one point to the next.
      // Numbers like .5 were taken by the branch above.
      const size_t close = e.find('.', i + 1);
      if (close == std::string::npos) throw Refused("it does not read as an expression");
      out.push_back({Token::Type::Dotted, upper(e.substr(i, close - i + 1))});
      i = close + 1;
    } else if (isName(c)) {
      size_t j = i;
      while (j < e.size() && isName(e[j])) ++j;
      // Upper-casing here and when the fields are looked up makes names match in any case.
      out.push_back({Token::Type::Name, upper(e.substr(i, j - i))});
      i = j;
    } else if (c == '(' || c == ')' || c == ',') {
      out.push_back({c == '(' ? Token::Type::Open : c == ')' ? Token::Type::Close : Token::Type::Comma,
                     std::string(1, c)});
      ++i;
    } else if (c == '=' || c == '<' || c == '>' || c == '#' || c == '!') {
      // Two characters are tried before one, so that >= is not read as > followed by =. The
      // position then moves on by the length of what was matched.
      std::string op(1, c);
      if (i + 1 < e.size()) {
        const std::string two = e.substr(i, 2);
        for (const char* o : {"==", "<>", "<=", ">=", "=<", "=>", "!="})
          if (two == o) op = two;
      }
      i += op.size();
      // A lone ! is a NOT, stored in its dotted spelling so that the parser has to know one form
      // less; != was already taken as a comparison.
      out.push_back({op == "!" ? Token::Type::Dotted : Token::Type::Operator, op == "!" ? ".NOT." : op});
    } else if (c == '"' || c == '\'' || c == '[') {
      throw Refused("it compares text, which FoxPro does by SET EXACT and case and Access by its sort order");
    } else if (c == '{') {
      // A missing brace and a date that StrictDate rejects both give an empty text and thus the
      // same refusal.
      const size_t close = e.find('}', i);
      const std::string day =
          close == std::string::npos ? std::string() : StrictDate(std::string_view(e).substr(i, close - i + 1));
      if (day.empty()) throw Refused("it holds a date constant other than {^yyyy-mm-dd}");
      out.push_back({Token::Type::Day, day});
      i = close + 1;
    } else {
      throw Refused(std::string("it uses the operator ") + c + ", which is not translated");
    }
  }
  out.push_back({Token::Type::End, {}});
  return out;
}

// The comparison operators, in Access's spelling.
std::string accessOperator(const std::string& op) {
  if (op == "=" || op == "==") return "=";
  if (op == "<>" || op == "#" || op == "!=") return "<>";
  if (op == "=<") return "<=";
  if (op == "=>") return ">=";
  return op;  // < > <= >=
}

// The comparison that is true exactly where the given one is false, for two values that are not
// NULL. Expects the spelling accessOperator gives.
std::string negated(const std::string& op) {
  if (op == "=") return "<>";
  if (op == "<>") return "=";
  if (op == "<") return ">=";
  if (op == ">=") return "<";
  if (op == ">") return "<=";
  return ">";  // <=
}

// The operator after its two sides change places, which is not its negation: 0<qty becomes qty>0.
// Equality and inequality stay as they are.
std::string flipped(const std::string& op) {
  if (op == "<") return ">";
  if (op == ">") return "<";
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  return op;
}

// Words for the messages of refused comparisons.
const char* kindName(RuleKind k) {
  switch (k) {
    case RuleKind::Number: return "a number";
    case RuleKind::Date: return "a date";
    case RuleKind::Logical: return "a logical";
    case RuleKind::Text: return "a text";
    case RuleKind::Other: break;
  }
  return "a value of another type";
}

// Reads the tokens with OR binding loosest, then AND, NOT and comparison. It keeps references to
// the fields and kinds, so both must outlive it. In a field's own rule each comparison is turned
// so that the field stands on its left, which the Emitter relies on when it leaves the field out.
class Parser {
 public:
  // The text is cut up in the initializer, so a Refused can come from constructing the parser as
  // well as from Parse.
  Parser(const std::string& e, const std::vector<std::string>& fields,
         const std::vector<RuleKind>& kinds, bool recordRule)
      : t_(tokens(e)), fields_(fields), kinds_(kinds), recordRule_(recordRule) {}

  NodePtr Parse() {
    // A rule that is just a logical field becomes a comparison here. Tokens left over afterwards,
    // as in a=b=c, mean that the text was not one whole expression.
    NodePtr n = condition(orExpr());
    if (peek().type != Token::Type::End) throw Refused("it does not read as an expression");
    return n;
  }

  // The kind decides which comparisons are allowed. Conditions have none and give Other.
  RuleKind kindOf(const Node& n) const {
    switch (n.type) {
      case Node::Type::Number: return RuleKind::Number;
      case Node::Type::Logical: return RuleKind::Logical;
      case Node::Type::Day:
      case Node::Type::Today:
      case Node::Type::Now: return RuleKind::Date;
      case Node::Type::Field: return kinds_[n.field];
      default: return RuleKind::Other;
    }
  }

 private:
  const Token& peek() const { return t_[at_]; }
  // Stays on End once it is reached, so peek remains valid however often this is called.
  Token next() { return t_[at_ < t_.size() - 1 ? at_++ : at_]; }
  // Moves on only when the token matches. A null `word` accepts the dotted spelling alone.
  bool takeWord(const char* dotted, const char* word) {
    const Token& k = peek();
    if ((k.type == Token::Type::Dotted && k.text == dotted) ||
        (word && k.type == Token::Type::Name && k.text == word)) {
      ++at_;
      return true;
    }
    return false;
  }
  void expect(Token::Type type) {
    if (next().type != type) throw Refused("it does not read as an expression");
  }

  static bool isValue(const Node& n) {
    return n.type == Node::Type::Number || n.type == Node::Type::Logical ||
           n.type == Node::Type::Day || n.type == Node::Type::Today || n.type == Node::Type::Now || n.type == Node::Type::Field;
  }
  static NodePtr make(Node::Type type) {
    auto n = std::make_unique<Node>();
    n->type = type;
    return n;
  }

  // A value where a condition belongs: a logical field is the field being true.
  NodePtr condition(NodePtr n) {
    // Nodes that are conditions already pass through. A logical field ACTIVE becomes ACTIVE =
    // True, since Access's form of a field's rule needs a comparison; a number, a date or a bare
    // .T. is refused.
    if (!isValue(*n)) return n;
    if (n->type == Node::Type::Field && kindOf(*n) == RuleKind::Logical) {
      auto t = make(Node::Type::Logical);
      t->number = 1;
      return compare("=", std::move(n), std::move(t));
    }
    throw Refused("it is a value, not a condition");
  }

  // Parentheses, function arguments and NOT nest by recursion here and in
  // everything that walks the tree; a rule nested deeper than any written by
  // hand is refused before it can exhaust the stack.
  static constexpr int kMaxDepth = 100;
  // Counts one level for as long as it lives. When the constructor throws, the count is not taken
  // back, which does not matter because the whole parse is given up.
  struct Nested {
    explicit Nested(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth) throw Refused("it nests too deeply");
    }
    ~Nested() { --depth_; }
    int& depth_;
  };

  NodePtr orExpr() {
    const Nested nested(depth_);
    // A single operand is returned without passing through condition, because parentheses and
    // function arguments also come here and may hold plain values, as in (qty)>0. Only an operator
    // demands conditions on both sides.
    NodePtr left = andExpr();
    while (takeWord(".OR.", "OR")) {
      auto n = make(Node::Type::Or);
      n->kids.push_back(condition(std::move(left)));
      n->kids.push_back(condition(andExpr()));
      // Chains lean to the left: a OR b OR c becomes (a OR b) OR c.
      left = std::move(n);
    }
    return left;
  }
  NodePtr andExpr() {
    NodePtr left = notExpr();
    while (takeWord(".AND.", "AND")) {
      auto n = make(Node::Type::And);
      n->kids.push_back(condition(std::move(left)));
      n->kids.push_back(condition(notExpr()));
      left = std::move(n);
    }
    return left;
  }
  // NOT takes the whole comparison that follows but not an AND after it: NOT a>1 AND b>2 negates
  // only a>1.
  NodePtr notExpr() {
    if (takeWord(".NOT.", "NOT")) {
      const Nested nested(depth_);
      auto n = make(Node::Type::Not);
      n->kids.push_back(condition(notExpr()));
      return n;
    }
    return comparison();
  }
  NodePtr comparison() {
    // Both sides are single values, as arithmetic is not translated. One operator is taken at
    // most; a second one is left for Parse to refuse.
    NodePtr left = primary();
    if (peek().type != Token::Type::Operator) return left;
    const std::string op = accessOperator(next().text);
    return compare(op, std::move(left), primary());
  }

  // Both sides one kind; a field's rule compares its field with what is not it.
  NodePtr compare(const std::string& op, NodePtr l, NodePtr r) {
    // The checks run from the general to the particular, so that the reason names the first real
    // obstacle. Kinds must match before it matters what they are.
    if (!isValue(*l) || !isValue(*r)) throw Refused("it compares conditions");
    const RuleKind kl = kindOf(*l);
    const RuleKind kr = kindOf(*r);
    if (kl != kr) throw Refused(std::string("it compares ") + kindName(kl) + " with " + kindName(kr));
    if (kl == RuleKind::Text)
      throw Refused("it compares text, which FoxPro does by SET EXACT and case and Access by its sort order");
    if (kl == RuleKind::Other) throw Refused("it compares a field whose converted type is not a number, date or logical");
    if (kl == RuleKind::Logical && op != "=" && op != "<>") throw Refused("it orders logical values");
    // In a field's own rule exactly one side must be the field; lf == rf catches both the field on
    // each side and on neither.
    const bool lf = l->type == Node::Type::Field;
    const bool rf = r->type == Node::Type::Field;
    if (!recordRule_ && lf == rf)
      throw Refused(lf ? "it compares the field with itself" : "it compares no field");
    // Puts the field on the left and turns the operator with it. The second call finds the field
    // there and goes on, so this recurs once.
    if (!recordRule_ && rf) return compare(flipped(op), std::move(r), std::move(l));
    auto n = make(Node::Type::Compare);
    n->text = op;
    n->kids.push_back(std::move(l));
    n->kids.push_back(std::move(r));
    return n;
  }

  // An empty pair of parentheses gives an empty list. Arguments may be conditions or plain values;
  // the function called decides what it accepts.
  std::vector<NodePtr> arguments() {
    std::vector<NodePtr> args;
    expect(Token::Type::Open);
    if (peek().type == Token::Type::Close) {
      next();
      return args;
    }
    for (;;) {
      args.push_back(orExpr());
      const Token k = next();
      if (k.type == Token::Type::Close) return args;
      if (k.type != Token::Type::Comma) throw Refused("it does not read as an expression");
    }
  }

  NodePtr primary() {
    const Token k = next();
    switch (k.type) {
      case Token::Type::Number: {
        auto n = make(Node::Type::Number);
        // The number is kept twice: as a value for evaluation and as text for Access, so the
        // digits are not rounded on their way into the text.
        n->number = std::strtod(k.text.c_str(), nullptr);
        n->text = k.text;
        // Gives the text a digit on each side of a point, or no point: -.5 becomes -0.5 and 5.
        // becomes 5.
        const size_t digits = n->text.front() == '-' ? 1 : 0;
        if (n->text[digits] == '.') n->text.insert(digits, "0");
        if (n->text.back() == '.') n->text.pop_back();
        return n;
      }
      case Token::Type::Day: {
        auto n = make(Node::Type::Day);
        // The fixed positions hold because StrictDate has already checked the yyyy-mm-dd form.
        const int y = std::atoi(k.text.substr(0, 4).c_str());
        const int m = std::atoi(k.text.substr(5, 2).c_str());
        const int d = std::atoi(k.text.substr(8, 2).c_str());
        n->number = static_cast<double>(jet::sql::daysFromEpoch(y, m, d));
        n->text = "#" + k.text + "#";
        return n;
      }
      case Token::Type::Dotted:
        if (k.text == ".T." || k.text == ".F.") {
          auto n = make(Node::Type::Logical);
          n->number = k.text == ".T." ? 1 : 0;
          return n;
        }
        if (k.text == ".NULL.") throw Refused("it uses .NULL.");
        break;
      case Token::Type::Open: {
        // Parentheses leave no trace in the tree; the Emitter puts them back where the binding of
        // the operators needs them.
        NodePtr n = orExpr();
        expect(Token::Type::Close);
        return n;
      }
      case Token::Type::Name: {
        // A name is a function only when a parenthesis follows, so a field called DATE can still
        // be named.
        if (peek().type == Token::Type::Open) return function(k.text);
        for (size_t f = 0; f < fields_.size(); ++f)
          if (upper(fields_[f]) == k.text) {
            auto n = make(Node::Type::Field);
            n->field = f;
            return n;
          }
        throw Refused(recordRule_ ? "it names " + k.text + ", which is not a field of the table"
                                  : "it names " + k.text + ", not the field itself");
      }
      default:
        break;
    }
    throw Refused("it does not read as an expression");
  }

  NodePtr function(const std::string& name) {
    // The arguments are read before the name is judged, so an obstacle inside them is reported
    // ahead of an unknown function.
    std::vector<NodePtr> args = arguments();
    if ((name == "DATE" || name == "DATETIME") && args.empty())
      return make(name == "DATE" ? Node::Type::Today : Node::Type::Now);
    if (name == "BETWEEN" && args.size() == 3) {
      // Access's Between takes its bounds in either order; FoxPro's only
      // low to high: written as the two comparisons it is.
      NodePtr lowSide = compare(">=", clone(*args[0]), std::move(args[1]));
      auto n = make(Node::Type::And);
      n->kids.push_back(std::move(lowSide));
      n->kids.push_back(compare("<=", std::move(args[0]), std::move(args[2])));
      return n;
    }
    if (name == "INLIST" && args.size() >= 2) {
      auto n = make(Node::Type::InList);
      for (size_t a = 1; a < args.size(); ++a) {
        // Each item is checked as the comparison it stands for.
        NodePtr check = compare("=", clone(*args[0]), std::move(args[a]));
        if (check->kids[0]->type != Node::Type::Field) throw Refused("its INLIST does not test a field");
        n->kids.push_back(std::move(check->kids[1]));
      }
      n->kids.insert(n->kids.begin(), std::move(args[0]));
      // Needed besides the test in the loop: for INLIST(5, qty) in a field's own rule compare
      // swaps the sides and its left is a field, although the tested value is the 5.
      if (n->kids[0]->type != Node::Type::Field) throw Refused("its INLIST does not test a field");
      return n;
    }
    if (name == "EMPTY" && args.size() == 1) {
      // EMPTY is translated by the kind of the field's column, so it needs a field and not just a
      // value.
      if (args[0]->type != Node::Type::Field) throw Refused("its EMPTY does not test a field");
      if (kindOf(*args[0]) == RuleKind::Other) throw Refused("its EMPTY tests a field of another type");
      auto n = make(Node::Type::Empty);
      n->kids.push_back(std::move(args[0]));
      return n;
    }
    throw Refused("it calls " + name + "(), which Access has no counterpart for");
  }

  // A deep copy, as each node owns its kids and cannot be shared by two parents.
  static NodePtr clone(const Node& n) {
    auto c = std::make_unique<Node>();
    c->type = n.type;
    c->number = n.number;
    c->text = n.text;
    c->field = n.field;
    for (const auto& k : n.kids) c->kids.push_back(clone(*k));
    return c;
  }

  std::vector<Token> t_;
  size_t at_ = 0;
  int depth_ = 0;
  const std::vector<std::string>& fields_;
  const std::vector<RuleKind>& kinds_;
  bool recordRule_;
};

// Access's text of a rule; `negate` pushes a NOT down to the comparisons, so
// that a field's rule keeps Access's form without the field.
enum class Level { Or, And, Atom };
// The text with how tightly it binds. Level runs from the loosest to the tightest, so a parent can
// tell with < whether a part needs parentheses.
struct Emitted {
  std::string text;
  Level level;
};

// Writes the checked tree as Access text. For a field's own rule the tested field is dropped,
// giving >0, where a record rule gives [QTY]>0.
class Emitter {
 public:
  Emitter(const std::vector<std::string>& fields, const std::vector<RuleKind>& kinds, bool recordRule)
      : fields_(fields), kinds_(kinds), recordRule_(recordRule) {}

  // With `negate` set, the text is that of the opposite condition; a Not only turns the flag over
  // and writes nothing itself.
  Emitted emit(const Node& n, bool negate) const {
    switch (n.type) {
      case Node::Type::Compare: {
        const std::string op = negate ? negated(n.text) : n.text;
        return {lead(*n.kids[0]) + op + value(*n.kids[1]), Level::Atom};
      }
      case Node::Type::InList: {
        std::string items;
        // The first kid is the tested field, so the items begin at 1.
        for (size_t k = 1; k < n.kids.size(); ++k) items += (k > 1 ? ", " : "") + value(*n.kids[k]);
        return {lead(*n.kids[0], true) + (negate ? "Not In (" : "In (") + items + ")", Level::Atom};
      }
      case Node::Type::Empty: {
        // The same left side twice, with a blank before words such as Is Null and without one
        // before an operator. Both are empty in a field's own rule.
        const std::string f = lead(*n.kids[0], true);
        const std::string g = lead(*n.kids[0]);
        switch (kinds_[n.kids[0]->field]) {
          case RuleKind::Number:
            // An empty number may be NULL or 0, so this is two comparisons and carries the level
            // of its And or Or. Under an And, the form with Or is put in parentheses.
            return negate ? Emitted{f + "Is Not Null And " + g + "<>0", Level::And}
                          : Emitted{f + "Is Null Or " + g + "=0", Level::Or};
          case RuleKind::Logical:
            return {g + (negate ? "=True" : "=False"), Level::Atom};
          default:
            return {f + (negate ? "Is Not Null" : "Is Null"), Level::Atom};
        }
      }
      case Node::Type::Not:
        return emit(*n.kids[0], !negate);
      case Node::Type::And:
      case Node::Type::Or: {
        // Negation swaps And and Or while each part is negated too: NOT (a>1 AND b>2) becomes a<=1
        // Or b<=2.
        const bool isAnd = (n.type == Node::Type::And) != negate;
        const Level level = isAnd ? Level::And : Level::Or;
        std::string text;
        for (size_t k = 0; k < n.kids.size(); ++k) {
          Emitted e = emit(*n.kids[k], negate);
          // Only an Or inside an And is looser than its surroundings: (a Or b) And c keeps its
          // parentheses, a And b Or c needs none.
          if (e.level < level) e.text = "(" + e.text + ")";
          text += (k ? (isAnd ? " And " : " Or ") : "") + e.text;
        }
        return {text, level};
      }
      default:
        return {value(n), Level::Atom};
    }
  }

 private:
  // The left side of a comparison: nothing for a field's own rule.
  std::string lead(const Node& n, bool spaced = false) const {
    if (!recordRule_) return {};
    return value(n) + (spaced ? " " : "");
  }
  std::string value(const Node& n) const {
    switch (n.type) {
      case Node::Type::Number:
      case Node::Type::Day: return n.text;
      case Node::Type::Logical: return n.number != 0 ? "True" : "False";
      // Written as a call and not as the day of the run, so Access tests against its own current
      // date.
      case Node::Type::Today: return "Date()";
      case Node::Type::Now: return "Now()";
      case Node::Type::Field: return "[" + fields_[n.field] + "]";
      default: return {};
    }
  }

  const std::vector<std::string>& fields_;
  const std::vector<RuleKind>& kinds_;
  bool recordRule_;
};

// A stored value as the number a rule compares: dates as days, logicals as
// 0 or 1; nothing for NULL.
std::optional<double> numberOf(const jet::Value& v, const jet::ColumnDef& def) {
  switch (v.kind) {
    case jet::Value::Kind::Null: return std::nullopt;
    case jet::Value::Kind::Int:
      // Money is kept as a whole number of ten-thousandths: 125000 stands for 12.5.
      if (def.type == jet::ColumnType::Money) return static_cast<double>(v.i) / 10000.0;
      if (def.type == jet::ColumnType::Boolean) return v.i != 0 ? 1.0 : 0.0;
      return static_cast<double>(v.i);
    case jet::Value::Kind::Double: return v.d;
    // A decimal is a whole number with the column's scale: 1250 with scale 2 is 12.5.
    case jet::Value::Kind::Decimal: return static_cast<double>(v.decimal) / std::pow(10.0, def.scale);
    default: return std::nullopt;
  }
}

// What evaluation needs besides the tree. Without values the definitions are not read, so both may
// be null for the blank record.
struct Context {
  const std::vector<jet::Value>* values = nullptr;  // none: every field blank
  const std::vector<jet::ColumnDef>* defs = nullptr;
  const std::vector<RuleKind>* kinds = nullptr;
  double today = 0;
  double now = 0;
};

RuleResult fromBool(bool b) { return b ? RuleResult::True : RuleResult::False; }

// Nothing stands for NULL. The field's number picks the value and the definition directly, so both
// lists must be in the order of the fields the rule was read with.
std::optional<double> valueOf(const Node& n, const Context& c) {
  switch (n.type) {
    case Node::Type::Number:
    case Node::Type::Day:
    case Node::Type::Logical: return n.number;
    case Node::Type::Today: return c.today;
    case Node::Type::Now: return c.now;
    case Node::Type::Field:
      if (!c.values) {
        // FoxPro's blank: zero, .F., and an empty date before every date.
        return (*c.kinds)[n.field] == RuleKind::Date ? -std::numeric_limits<double>::infinity() : 0.0;
      }
      return numberOf((*c.values)[n.field], (*c.defs)[n.field]);
    default: return std::nullopt;
  }
}

// Expects operators in Access's spelling; whatever is not one of the five tested is taken as >=.
bool compareNumbers(const std::string& op, double a, double b) {
  if (op == "=") return a == b;
  if (op == "<>") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  return a >= b;
}

RuleResult evaluate(const Node& n, const Context& c) {
  switch (n.type) {
    case Node::Type::Compare: {
      const auto a = valueOf(*n.kids[0], c);
      const auto b = valueOf(*n.kids[1], c);
      // A NULL on either side leaves the comparison undecided, also for <>.
      if (!a || !b) return RuleResult::Null;
      return fromBool(compareNumbers(n.text, *a, *b));
    }
    case Node::Type::InList: {
      const auto a = valueOf(*n.kids[0], c);
      if (!a) return RuleResult::Null;
      for (size_t k = 1; k < n.kids.size(); ++k)
        if (*a == *valueOf(*n.kids[k], c)) return RuleResult::True;
      return RuleResult::False;
    }
    case Node::Type::Empty: {
      const Node& f = *n.kids[0];
      const RuleKind kind = (*c.kinds)[f.field];
      // In a blank record each field is empty by definition, whatever its kind.
      if (!c.values) return RuleResult::True;
      const jet::Value& v = (*c.values)[f.field];
      // As the Access text reads: Is Null (Or =0 for numbers; =False for a
      // logical, which Access never holds NULL in).
      if (kind == RuleKind::Logical) {
        const auto x = valueOf(f, c);
        return x ? fromBool(*x == 0) : RuleResult::Null;
      }
      if (v.isNull()) return RuleResult::True;
      if (kind == RuleKind::Number) return fromBool(*valueOf(f, c) == 0);
      return RuleResult::False;
    }
    case Node::Type::Not: {
      const RuleResult r = evaluate(*n.kids[0], c);
      // The opposite of undecided is still undecided.
      return r == RuleResult::Null ? r : fromBool(r == RuleResult::False);
    }
    case Node::Type::And:
    case Node::Type::Or: {
      // One False settles an And and one True an Or, even after a NULL: NULL And False is False,
      // while NULL And True stays Null.
      const RuleResult decides = n.type == Node::Type::And ? RuleResult::False : RuleResult::True;
      bool null = false;
      for (const auto& k : n.kids) {
        const RuleResult r = evaluate(*k, c);
        if (r == decides) return decides;
        null = null || r == RuleResult::Null;
      }
      return null ? RuleResult::Null
                  : (n.type == Node::Type::And ? RuleResult::True : RuleResult::False);
    }
    default: return RuleResult::Null;
  }
}

void collectFields(const Node& n, std::vector<size_t>& out) {
  // Adds each field once, in the order in which the rule first names it.
  if (n.type == Node::Type::Field) {
    for (size_t f : out)
      if (f == n.field) return;
    out.push_back(n.field);
  }
  for (const auto& k : n.kids) collectFields(*k, out);
}

}  // namespace

// Text and Memo have a kind of their own, although their comparison is refused, so that the reason
// can say why. Types not listed become Other.
RuleKind RuleKindOf(jet::ColumnType type) {
  switch (type) {
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long:
    case jet::ColumnType::Money:
    case jet::ColumnType::Single:
    case jet::ColumnType::Double:
    case jet::ColumnType::Numeric:
    case jet::ColumnType::BigInt: return RuleKind::Number;
    case jet::ColumnType::DateTime: return RuleKind::Date;
    case jet::ColumnType::Boolean: return RuleKind::Logical;
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: return RuleKind::Text;
    default: return RuleKind::Other;
  }
}

ContainerRule::ContainerRule(const std::string& expression, const std::vector<std::string>& fields,
                             const std::vector<RuleKind>& kinds, bool recordRule)
    : kinds_(kinds) {
  // Only refusals are caught; other exceptions, such as running out of memory, pass on to the
  // caller.
  try {
    Parser parser(expression, fields, kinds, recordRule);
    root_ = parser.Parse();
    collectFields(*root_, used_);
    // A record rule such as DATE()>{^2001-01-01} reads well but says nothing about a record.
    if (used_.empty()) throw Refused("it tests no field");
    access_ = Emitter(fields, kinds, recordRule).emit(*root_, false).text;
  } catch (const Refused& r) {
    // The tree may already be there when the rule turns out to test no field. It is dropped
    // because a null root_ is what marks the rule as refused in both evaluations.
    root_.reset();
    reason_ = r.what();
  }
}

// Destructor and move are defined here, where RuleNode is complete, as deleting the tree requires
// it.
ContainerRule::~ContainerRule() = default;
ContainerRule::ContainerRule(ContainerRule&&) noexcept = default;

RuleResult ContainerRule::Evaluate(const std::vector<jet::Value>& values,
                                   const std::vector<jet::ColumnDef>& defs, double today,
                                   double now) const {
  // A refused rule gives Null like one that meets a NULL, so the result alone does not tell the
  // two apart.
  if (!root_) return RuleResult::Null;
  Context c{&values, &defs, &kinds_, today, now};
  return evaluate(*root_, c);
}

RuleResult ContainerRule::EvaluateBlank() const {
  if (!root_) return RuleResult::Null;
  // Day 0 is enough for DATE() against a blank date, which is minus infinity and so before any
  // day: born<DATE() is True, while qty>0 is False for the blank 0.
  Context c{nullptr, nullptr, &kinds_, 0, 0};
  return evaluate(*root_, c);
}

std::string StrictDate(std::string_view text) {
  // The length is checked first, which makes the fixed positions below valid. In {^2001-02-03} the
  // hyphens stand at 6 and 9 and the closing brace at 12.
  if (text.size() != 13 || text.substr(0, 2) != "{^" || text[6] != '-' || text[9] != '-' ||
      text[12] != '}')
    return {};
  for (size_t at : {2, 3, 4, 5, 7, 8, 10, 11})
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return {};
  const auto number = [&](size_t at, size_t digits) {
    int n = 0;
    for (size_t k = 0; k < digits; ++k) n = n * 10 + (text[at + k] - '0');
    return n;
  };
  const int y = number(2, 4);
  const int m = number(7, 2);
  const int d = number(10, 2);
  // The month's range is tested before daysInMonth uses it as an index; the order of these
  // conditions must stay.
  if (y < jet::sql::kMinYear || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return {};
  return std::string(text.substr(2, 10));
}

std::string TranslateRuleText(const std::string& expression) {
  size_t a = 0;
  size_t b = expression.size();
  while (a < b && std::isspace(static_cast<unsigned char>(expression[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(expression[b - 1]))) --b;
  // A lone quote would otherwise serve as both the opening and the closing one.
  if (b - a < 2) return {};
  const char open = expression[a];
  const char close = open == '[' ? ']' : open;
  if ((open != '"' && open != '\'' && open != '[') || expression[b - 1] != close) return {};
  const std::string inner = expression.substr(a + 1, b - a - 2);
  // A closing mark inside means more than one constant, as in "a" + "b", which also begins and
  // ends with a quote. Text longer than 255 characters is refused and not cut.
  if (inner.find(close) != std::string::npos || inner.size() > 255) return {};
  return inner;
}

}  // namespace writer
