// A database container's validation rules in Access's expression language.
//
// A rule is read in a small grammar whose meaning is the same on both sides:
// numbers, .T./.F., dates as {^yyyy-mm-dd}, DATE(), DATETIME(), the comparisons, BETWEEN, INLIST,
// EMPTY, and AND/OR/NOT (also .AND., .OR., .NOT. and !). Text comparisons are
// not in it: FoxPro compares text by SET EXACT and case, Access by its sort
// order, so the same rule would keep other values. Anything else is refused
// with its reason.
//
// A field's rule may name only that field; Access's form leaves the field out
// (">=0 And <1"), as the column's ValidationRule. A table's record rule may
// name the table's fields, written as [name].
//
// The rule is also evaluated here, as Access would, on values the engine
// stored, so that a rule the converted records break is not set.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/value.h"

namespace writer {

// What a value is to a rule, from its converted column's type.
enum class RuleKind { Number, Date, Logical, Text, Other };
RuleKind RuleKindOf(jet::ColumnType type);

// Three-valued, as Access evaluates: Null where a NULL value decides.
enum class RuleResult { False, True, Null };

struct RuleNode;

class ContainerRule {
 public:
  // `fields`: the names a rule may use (a field's rule: the field alone);
  // `kinds`: their kinds, in the same order. `recordRule` chooses the form
  // that names the fields.
  ContainerRule(const std::string& expression, const std::vector<std::string>& fields,
                const std::vector<RuleKind>& kinds, bool recordRule);
  ~ContainerRule();
  ContainerRule(ContainerRule&&) noexcept;

  // Why the rule has no Access form; empty when it has one.
  const std::string& reason() const { return reason_; }
  // The rule in Access's words (when reason() is empty).
  const std::string& access() const { return access_; }
  // The indexes into `fields` the rule reads.
  const std::vector<size_t>& usedFields() const { return used_; }

  // The rule for values of `fields` (one per field; unread ones may be
  // anything), with DATE() as `today` and DATETIME() as `now` (days since
  // 1899-12-30, Access's date-time).
  RuleResult Evaluate(const std::vector<jet::Value>& values,
                      const std::vector<jet::ColumnDef>& defs, double today, double now) const;
  // The rule for a field holding its blank value in the source (0, an empty
  // date, .F.): False when the source refuses a blank field.
  RuleResult EvaluateBlank() const;

 private:
  std::unique_ptr<RuleNode> root_;
  std::vector<RuleKind> kinds_;
  std::string reason_;
  std::string access_;
  std::vector<size_t> used_;
};

// FoxPro's strict date constant {^yyyy-mm-dd}, which names one day whatever
// SET DATE says, as "yyyy-mm-dd" when it is a day Access holds; empty for any
// other text. Rules and default values read dates only in this form.
std::string StrictDate(std::string_view text);

// The rule's message (id 0x0A) as Access's ValidationText: the text of a
// single string literal ("...", '...' or [...]); empty when it is any other
// expression or longer than Access keeps (255 characters).
std::string TranslateRuleText(const std::string& expression);

}  // namespace writer
