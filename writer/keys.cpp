/*
 * Turns one index tag's key expression into the columns of a target index and composes the
 * statement that creates it. MapIndexTag splits the key at its top-level pluses, peels the
 * functions off each term down to a field name and looks that name up in the caller's fields; the
 * first rule that a tag breaks ends the work with a refusal carrying the reason. A KeyIndex that
 * passes is what CreateIndexStatement takes. Nothing is kept between calls, and the helpers hand
 * around views into the tag's expression, so the tag must outlive them.
 */
#include "writer/keys.h"

#include <optional>

#include "dbf/index_file.h"
#include "platform/ascii.h"

namespace writer {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isNameChar(char c) {
  // Bytes from 0x80 up count as name characters, so names with accented letters pass. The cast is
  // needed because plain char may be signed, and such bytes would then compare as negative.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isName(std::string_view s) {
  if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
  for (char c : s)
    if (!isNameChar(c)) return false;
  return true;
}

// The functions a key term may be wrapped in. xBase accepts a function name
// cut to its first four letters or more.
enum class Wrapper { None, Text, Str };
// A name matches when it is the start of a known one, with at least four letters or the whole of a
// shorter one: "UPPE" finds UPPER, "UPP" and "UPPERCASE" find nothing, and STR needs its three
// letters. An empty name, as in "(name)", gives None.
Wrapper wrapperNamed(std::string_view name) {
  struct Known {
    std::string_view name;
    Wrapper kind;
  };
  static constexpr Known kKnown[] = {
      {"UPPER", Wrapper::Text},  {"LOWER", Wrapper::Text}, {"ALLTRIM", Wrapper::Text},
      {"RTRIM", Wrapper::Text},  {"LTRIM", Wrapper::Text}, {"TRIM", Wrapper::Text},
      {"DTOS", Wrapper::Text},   {"STR", Wrapper::Str},
  };
  for (const Known& k : kKnown) {
    const size_t least = k.name.size() < 4 ? k.name.size() : 4;
    if (name.size() >= least && name.size() <= k.name.size() &&
        platform::equalsIgnoringAsciiCase(name, k.name.substr(0, name.size())))
      return k.kind;
  }
  return Wrapper::None;
}

bool isNumber(std::string_view s) {
  s = trim(s);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits at the commas and pluses outside parentheses and quotes; nothing
// when they do not balance.
std::optional<std::vector<std::string_view>> splitTop(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Inside a literal everything up to the closing quote is skipped, so a separator or
    // parenthesis there neither splits nor counts.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' && depth == 0 && separator == '+') {
      quote = ']';  // a [text] literal
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Fails as soon as a parenthesis closes that was not opened: the inside of "UPPER(a)(b)" is
      // "a)(b", which stops here.
      if (--depth < 0) return std::nullopt;
    } else if (c == separator && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0 || quote) return std::nullopt;
  // The last part is added even when it is empty, so a result holds at least one part. "name+"
  // gives "name" and "", and termField refuses the empty one.
  parts.push_back(s.substr(start));
  return parts;
}

// A field written with its work area's alias: "Clientes->Nombre".
struct AliasedName {
  std::string_view alias;  // empty when the term has none
  std::string_view field;
};

std::optional<AliasedName> fieldName(std::string_view term) {
  if (isName(term)) return AliasedName{{}, term};
  const size_t arrow = term.find("->");
  if (arrow == std::string_view::npos) return std::nullopt;
  const std::string_view alias = trim(term.substr(0, arrow));
  const std::string_view field = trim(term.substr(arrow + 2));
  if (!isName(alias) || !isName(field)) return std::nullopt;
  return AliasedName{alias, field};
}

// The field a key term stands for, or nothing when the term is some other
// expression.
std::optional<AliasedName> termField(std::string_view term) {
  // Each round peels one function, so a field inside up to 15 of them is found and deeper nesting
  // is refused. "LTRIM(RTRIM(city))" becomes "RTRIM(city)", then "city", which fieldName accepts.
  for (int guard = 0; guard < 16; ++guard) {
    term = trim(term);
    if (auto name = fieldName(term)) return name;
    const size_t open = term.find('(');
    // An empty term has no parenthesis, so the first test keeps back() from running on it.
    if (open == std::string_view::npos || term.back() != ')') return std::nullopt;
    const std::string_view name = trim(term.substr(0, open));
    const Wrapper kind = wrapperNamed(name);
    if (kind == Wrapper::None) return std::nullopt;
    const auto args = splitTop(term.substr(open + 1, term.size() - open - 2), ',');
    if (!args || args->empty()) return std::nullopt;
    // STR(x, length[, decimals]) keeps the order of x; other functions take one argument.
    if (kind == Wrapper::Str ? args->size() > 3 : args->size() != 1) return std::nullopt;
    // Length and decimals must be plain digits: "STR(qty,10,2)" goes on with "qty", while
    // "STR(qty,len)" is refused.
    for (size_t i = 1; i < args->size(); ++i)
      if (!isNumber((*args)[i])) return std::nullopt;
    term = (*args)[0];
  }
  return std::nullopt;
}

KeyRefusal refuse(const IndexTag& tag, std::string reason) { return {tag.name, std::move(reason)}; }

}  // namespace

std::variant<KeyIndex, KeyRefusal> MapIndexTag(const IndexTag& tag,
                                               const std::vector<KeyField>& fields,
                                               bool primary, std::string_view alias) {
  if (!tag.forExpression.empty())
    return refuse(tag, "it has a FOR filter (" + tag.forExpression +
                           "), and an Access index holds every record");
  // CreateIndexStatement writes the name between brackets, where a "]" would end it early.
  if (tag.name.find(']') != std::string::npos)
    return refuse(tag, "its name contains \"]\"");
  const auto terms = splitTop(tag.keyExpression, '+');
  const std::string otherExpression =
      "its key (" + tag.keyExpression + ") is not a field or fields joined by \"+\"";
  if (!terms) return refuse(tag, otherExpression);

  KeyIndex index;
  index.name = tag.name;
  index.descending = tag.descending;
  index.unique = tag.candidate || primary;
  index.primary = primary;
  std::vector<const KeyField*> used;
  for (std::string_view term : *terms) {
    const auto aliased = termField(term);
    if (!aliased) return refuse(tag, otherExpression);
    if (!aliased->alias.empty() && !platform::equalsIgnoringAsciiCase(aliased->alias, alias))
      return refuse(tag, "its key names \"" + std::string(trim(term)) +
                             "\", a field of the alias \"" + std::string(aliased->alias) +
                             "\", not of this table (" + std::string(alias) + ")");
    const std::string_view* name = &aliased->field;
    const KeyField* field = nullptr;
    // Keys may use the stored name or the container's long name; the first field that matches
    // either is taken.
    for (const KeyField& f : fields) {
      if (platform::equalsIgnoringAsciiCase(f.sourceName, *name) ||
          (!f.longName.empty() && platform::equalsIgnoringAsciiCase(f.longName, *name))) {
        field = &f;
        break;
      }
    }
    const std::string quoted = "\"" + std::string(*name) + "\"";
    if (!field) return refuse(tag, "its key names " + quoted + ", which is not a field of the table");
    if (field->columnName.empty()) return refuse(tag, "the field " + quoted + " is not converted");
    if (!field->indexable)
      return refuse(tag, "the field " + quoted + " is a memo or binary column, which Access cannot index");
    // Compared by address, so a field named once by its stored name and once by its long name
    // still counts as twice.
    for (const KeyField* u : used) {
      if (u == field) return refuse(tag, "its key names the field " + quoted + " twice");
    }
    used.push_back(field);
    index.columns.push_back(field->columnName);
  }
  // Checked after the loop, so a bad term is reported before the length of the key. The message
  // spells out the 10 of kMaxIndexColumns and has to change with it.
  if (index.columns.size() > kMaxIndexColumns)
    return refuse(tag, "its key has more than 10 fields, the most an Access index holds");
  return index;
}

std::string CreateIndexStatement(std::string_view tableName, const KeyIndex& index) {
  std::string s = index.unique ? "CREATE UNIQUE INDEX [" : "CREATE INDEX [";
  s.append(index.name).append("] ON [").append(tableName).append("] (");
  for (size_t i = 0; i < index.columns.size(); ++i) {
    if (i) s.append(", ");
    s.append("[").append(index.columns[i]).append("]");
    // A tag has one direction for its whole key, so DESC is repeated after each column.
    if (index.descending) s.append(" DESC");
  }
  s.append(")");
  if (index.primary) s.append(" WITH PRIMARY");
  return s;
}

}  // namespace writer
