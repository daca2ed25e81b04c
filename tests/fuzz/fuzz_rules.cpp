// Fuzz target: a database container's validation rules read into Access's
// expression language (writer/container_rules), and a rule's message.
//
// Input layout: one settings byte, eight bytes of a value, then the rule's text.
//   settings bits 0-2  the first field's kind (mod 5: number, date, logical,
//                      text, other)
//            bits 3-5  the second field's kind (a record rule only)
//            bit 6     a record rule over fields "amount" and "due" (else a
//                      field rule over "amount" alone)
//            bit 7     the first field's value is NULL
//   the eight value bytes: a little-endian double, the first field's value as
//   its kind holds it (a logical is its lowest bit, a text its decimal form);
//   the second field is NULL.
//
// Checks, beyond "no crash": a rule has an Access form exactly when it has no
// reason, and it reads only the fields it was given (a field rule: its own);
// the same rule evaluates the same twice; a rule that reads and the same rule
// in parentheses evaluate alike; NOT of a rule that reads is read too and
// evaluates to the opposite (Null stays Null), which checks the writer's way
// of moving NOT onto the comparisons; a message is at most 255 bytes and
// comes only from a quoted text; a default value that translates to a string
// is one Access string (its quotes doubled inside).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "writer/container_properties.h"
#include "writer/container_rules.h"

namespace {

using writer::ContainerRule;
using writer::RuleKind;
using writer::RuleResult;

constexpr RuleKind kKinds[] = {RuleKind::Number, RuleKind::Date, RuleKind::Logical,
                               RuleKind::Text, RuleKind::Other};

jet::ColumnType columnOf(RuleKind kind) {
  switch (kind) {
    case RuleKind::Number: return jet::ColumnType::Double;
    case RuleKind::Date: return jet::ColumnType::DateTime;
    case RuleKind::Logical: return jet::ColumnType::Boolean;
    case RuleKind::Text: return jet::ColumnType::Text;
    case RuleKind::Other: break;
  }
  return jet::ColumnType::Binary;
}

jet::Value valueOf(RuleKind kind, double raw, bool null) {
  if (null) return jet::Value::null();
  switch (kind) {
    case RuleKind::Number:
    case RuleKind::Date: return jet::Value::ofDouble(raw);
    case RuleKind::Logical: {
      uint64_t bits;
      std::memcpy(&bits, &raw, sizeof bits);
      return jet::Value::ofInt(static_cast<int64_t>(bits & 1));
    }
    case RuleKind::Text: return jet::Value::ofText(std::to_string(raw));
    case RuleKind::Other: break;
  }
  return jet::Value::ofBytes({1, 2, 3});
}

RuleResult opposite(RuleResult r) {
  if (r == RuleResult::True) return RuleResult::False;
  if (r == RuleResult::False) return RuleResult::True;
  return RuleResult::Null;
}

// The day of this run and its moment, as Access's date-time (2026-12-18).
constexpr double kToday = 46374.0;
constexpr double kNow = 46374.5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t settings = data[0];
  double raw;
  std::memcpy(&raw, data + 1, sizeof raw);
  const std::string text(fuzz::AsText(data + 9, size - 9));

  const bool recordRule = (settings & 0x40) != 0;
  std::vector<std::string> fields{"amount"};
  std::vector<RuleKind> kinds{kKinds[(settings & 0x07) % 5]};
  if (recordRule) {
    fields.push_back("due");
    kinds.push_back(kKinds[((settings >> 3) & 0x07) % 5]);
  }
  std::vector<jet::ColumnDef> defs;
  std::vector<jet::Value> values;
  for (size_t i = 0; i < fields.size(); ++i) {
    jet::ColumnDef def;
    def.name = fields[i];
    def.type = columnOf(kinds[i]);
    defs.push_back(def);
    values.push_back(valueOf(kinds[i], raw, i > 0 || (settings & 0x80) != 0));
  }

  const ContainerRule rule(text, fields, kinds, recordRule);
  FUZZ_CHECK(rule.reason().empty() != rule.access().empty(),
             "a rule has either an Access form or a reason");
  for (size_t used : rule.usedFields())
    FUZZ_CHECK(used < fields.size(), "a rule reads only the fields it was given");

  if (rule.reason().empty()) {
    const RuleResult result = rule.Evaluate(values, defs, kToday, kNow);
    FUZZ_CHECK(rule.Evaluate(values, defs, kToday, kNow) == result, "same rule, same result");
    if (!recordRule) rule.EvaluateBlank();

    const ContainerRule wrapped("(" + text + ")", fields, kinds, recordRule);
    // Parentheses may take the text past a nesting limit; when they do not,
    // they change nothing.
    if (wrapped.reason().empty())
      FUZZ_CHECK(wrapped.Evaluate(values, defs, kToday, kNow) == result, "(r) evaluates as r");

    const ContainerRule negated("NOT (" + text + ")", fields, kinds, recordRule);
    if (negated.reason().empty())
      FUZZ_CHECK(negated.Evaluate(values, defs, kToday, kNow) == opposite(result),
                 "NOT r evaluates to the opposite of r");
  }

  const std::string message = writer::TranslateRuleText(text);
  FUZZ_CHECK(message.size() <= 255, "a message fits Access's ValidationText");
  if (!message.empty())
    FUZZ_CHECK(text.find(message) != std::string::npos, "a message is the quoted text's inside");

  const std::string fallback = writer::TranslateDefaultValue(text);
  if (!fallback.empty() && fallback[0] == '"') {
    FUZZ_CHECK(fallback.size() >= 2 && fallback.back() == '"', "a string default is quoted");
    const std::string inner = fallback.substr(1, fallback.size() - 2);
    for (size_t q = inner.find('"'); q != std::string::npos; q = inner.find('"', q + 2))
      FUZZ_CHECK(q + 1 < inner.size() && inner[q + 1] == '"', "a quote inside a string default is doubled");
  }
  return 0;
}

std::vector<std::string> fuzz::SeedInputs() {
  // The rules and messages of the fixtures' containers and the forms around
  // them: each seed is settings, a value, a text.
  const struct {
    uint8_t settings;
    double value;
    const char* text;
  } seeds[] = {
      {0x00, 0.5, "discount=>0.AND.discount<1"},
      {0x00, 3, "quantity>0"},
      {0x00, -1, "unitprice=>0"},
      {0x00, 7, "BETWEEN(amount, 1, 10)"},
      {0x00, 4, "INLIST(amount, 1, 2, 4)"},
      {0x00, 0, "!EMPTY(amount)"},
      {0x80, 0, "amount > 0 OR amount < -5"},
      {0x01, 46000, "amount >= {^2001-01-01} .AND. amount <= DATE()"},
      {0x01, 46000, "amount < DATETIME()"},
      {0x02, 1, "amount = .T."},
      {0x02, 0, ".NOT. amount"},
      {0x03, 0, "amount == \"x\""},
      {0x00, 0, "myproc(amount)"},
      {0x40 | 0x08, 5, "amount > 0 AND due >= {^2000-01-01}"},
      {0x40, 5, "NOT (amount < 1 OR amount > 9)"},
      {0x00, 0, "\"You must enter a positive number.\""},
      {0x00, 0, "'single quotes'"},
      {0x00, 0, "[brackets]"},
      {0x00, 1, "((((amount))))>0"},
      {0x00, 0, "'He said \"no\"'"},
      {0x00, 0, "{^2024-02-29}"},
      {0x00, 0, "amount > -1 OR amount = -2 OR amount = -.5"},
  };
  std::vector<std::string> out;
  for (const auto& s : seeds) {
    std::string input(1, static_cast<char>(s.settings));
    input.append(reinterpret_cast<const char*>(&s.value), sizeof s.value);
    input += s.text;
    out.push_back(input);
  }
  return out;
}
