#include "writer/container_properties.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dbf/dbf_table.h"
#include "dbf/level7_properties.h"
#include "platform/ascii.h"
#include "writer/container_rules.h"

namespace writer {
namespace {

std::string trimmed(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool isPlainNumber(const std::string& s) {
  size_t i = (s.size() > 1 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// The numeric kinds whose decimals Access shows through DecimalPlaces.
bool hasDecimalPlaces(char type) {
  return type == 'N' || type == 'F' || type == 'B';
}

jet::PropertySetting text(const std::string& column, const char* name, jet::ColumnType type,
                          const std::string& value) {
  return {column, name, type, jet::Value::ofText(value)};
}

// A converted rule's message, when it is a plain string.
void ruleText(const std::string& source, const std::string& column, const std::string& owner,
              ContainerPropertiesOutcome& out) {
  if (trimmed(source).empty()) return;
  const std::string message = TranslateRuleText(source);
  if (!message.empty())
    out.settings.push_back(text(column, "ValidationText", jet::ColumnType::Text, message));
  else
    out.leftOut.push_back("The validation text " + trimmed(source) + " of " + owner +
                          " is not converted: it is an expression, not a plain text of at most"
                          " 255 characters.");
}

// The last day Access keeps (9999-12-31): a rule with DATE() or DATETIME()
// must hold then too, or the data it came with would be refused some day.
constexpr double kLastAccessDay = 2958465.0;

struct RuleCheck {
  uint64_t rows = 0;
  uint64_t broken = 0;
  uint64_t firstBroken = 0;  // 1-based, in the converted table's order
  bool nullSeen = false;     // a row for which the rule is Null
  bool nullValue = false;    // a NULL in the rule's first field
};

// The rule against every converted row, today and on Access's last day.
RuleCheck checkRows(const ContainerRule& rule, const std::vector<std::string>& names,
                    const ConvertedColumns& read, double today, double now) {
  RuleCheck c;
  read(names, [&](const std::vector<jet::ColumnDef>& defs, std::vector<jet::Value>& values) {
    ++c.rows;
    if (!values.empty() && values[0].isNull()) c.nullValue = true;
    bool broken = false;
    for (const auto& [d, t] : {std::pair{today, now}, std::pair{kLastAccessDay, kLastAccessDay}}) {
      const RuleResult r = rule.Evaluate(values, defs, d, t);
      if (r == RuleResult::False) broken = true;
      if (r == RuleResult::Null) c.nullSeen = true;
    }
    if (broken && c.broken++ == 0) c.firstBroken = c.rows;
  });
  return c;
}

// Whether a translated default value is of the kind the converted column
// holds (a number for numbers, True/False for Yes/No, a date for dates, a
// string for text): a .T. default on a logical converted as text would put
// Access's word for it there, not the source's. True when the column cannot
// be read back (the default is then set as before).
bool defaultFitsColumn(const std::string& access, const std::string& column,
                       const ConvertedColumns& read) {
  std::vector<jet::ColumnDef> defs;
  try {
    defs = read({column}, {});
  } catch (const std::exception&) {
    return true;
  }
  if (defs.empty()) return true;
  RuleKind kind = RuleKind::Number;
  if (access == "True" || access == "False")
    kind = RuleKind::Logical;
  else if (access == "Date()" || access == "Now()" || access.front() == '#')
    kind = RuleKind::Date;
  else if (access.front() == '"')
    kind = RuleKind::Text;
  return RuleKindOf(defs[0].type) == kind;
}

struct RuleOutcome {
  std::string access;  // empty: left out, with its line in leftOut
  bool refusesBlank = false;
  bool nullValue = false;
};

// One rule (a field's when `field` names it, else the table's record rule).
RuleOutcome translateRule(const std::string& source, const std::string& owner,
                          const std::vector<std::string>& names, bool recordRule,
                          const ConvertedColumns& read, double today, double now,
                          std::vector<std::string>& leftOut) {
  RuleOutcome out;
  const std::string what = "The validation rule " + source + " of " + owner + " is not converted: ";
  std::vector<jet::ColumnDef> defs;
  try {
    defs = read(names, {});
  } catch (const std::exception&) {
    leftOut.push_back(what + "the converted records could not be read to check it.");
    return out;
  }
  std::vector<RuleKind> kinds;
  for (const auto& d : defs) kinds.push_back(RuleKindOf(d.type));
  const ContainerRule rule(source, names, kinds, recordRule);
  if (!rule.reason().empty()) {
    leftOut.push_back(what + rule.reason() + ".");
    return out;
  }
  // Only the fields the rule reads are read back.
  std::vector<std::string> usedNames;
  std::vector<RuleKind> usedKinds;
  for (size_t f : rule.usedFields()) {
    usedNames.push_back(names[f]);
    usedKinds.push_back(kinds[f]);
  }
  const ContainerRule used(source, usedNames, usedKinds, recordRule);
  RuleCheck check;
  try {
    check = checkRows(used, usedNames, read, today, now);
  } catch (const std::exception&) {
    leftOut.push_back(what + "the converted records could not be read to check it.");
    return out;
  }
  if (check.broken > 0) {
    leftOut.push_back(what + std::to_string(check.broken) + " of the converted records break it" +
                      " (the first is record #" + std::to_string(check.firstBroken) +
                      " of the table as converted).");
    return out;
  }
  out.access = rule.access();
  if (check.nullSeen) {
    if (recordRule) {
      // A record rule that comes out Null is refused by some readers and kept
      // by others: not set.
      leftOut.push_back(what + "it is neither true nor false for converted records holding NULL.");
      out.access.clear();
      return out;
    }
    // Converted blanks are NULL, which the source never held: the field's
    // rule keeps them, as Access keeps a NULL its rule cannot judge.
    const bool compound = out.access.find(" And ") != std::string::npos ||
                          out.access.find(" Or ") != std::string::npos;
    out.access = "Is Null Or " + (compound ? "(" + out.access + ")" : out.access);
  }
  out.refusesBlank = rule.EvaluateBlank() == RuleResult::False;
  out.nullValue = check.nullValue;
  return out;
}

}  // namespace

std::string TranslateDefaultValue(const std::string& expression) {
  const std::string e = trimmed(expression);
  if (e.empty()) return {};
  if (isPlainNumber(e)) return e[0] == '+' ? e.substr(1) : e;
  if (platform::equalsIgnoringAsciiCase(e, ".T.")) return "True";
  if (platform::equalsIgnoringAsciiCase(e, ".F.")) return "False";
  if (platform::equalsIgnoringAsciiCase(e, "DATE()")) return "Date()";
  if (platform::equalsIgnoringAsciiCase(e, "DATETIME()")) return "Now()";
  if (const std::string day = StrictDate(e); !day.empty()) return "#" + day + "#";
  const char open = e.front();
  const char close = open == '[' ? ']' : open;
  if ((open == '"' || open == '\'' || open == '[') && e.size() >= 2 && e.back() == close) {
    const std::string inner = e.substr(1, e.size() - 2);
    // A delimiter inside would end the string early: it is an expression then.
    if (inner.find(close) != std::string::npos) return {};
    std::string out = "\"";
    for (char c : inner) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  return {};
}

ContainerPropertiesOutcome ContainerProperties(const ContainerTable& container,
                                               const DbfTable& table,
                                               const std::vector<Column>& columns,
                                               const ConvertedColumns& read, double today,
                                               double now) {
  ContainerPropertiesOutcome out;
  if (!trimmed(container.comment).empty())
    out.settings.push_back(text("", "Description", jet::ColumnType::Memo, container.comment));
  // The table's record rule reads the converted columns by the names the
  // container gives their fields.
  if (!trimmed(container.rule).empty()) {
    std::vector<std::string> names;
    for (const Column& c : columns) names.push_back(c.name);
    const std::string source = trimmed(container.rule);
    // The rule names fields by the container's names: those of the converted
    // columns stand in for them where they differ.
    std::string expression = source;
    RuleOutcome r;
    {
      std::vector<std::string> fieldNames;
      for (const Column& c : columns) {
        const size_t f = static_cast<size_t>(c.field);
        fieldNames.push_back(f < container.fields.size() ? container.fields[f] : c.name);
      }
      const auto columnNames = names;
      const ConvertedColumns byField = [&](const std::vector<std::string>& wanted,
                                          const auto& row) {
        std::vector<std::string> mapped;
        for (const std::string& w : wanted)
          for (size_t k = 0; k < fieldNames.size(); ++k)
            if (platform::equalsIgnoringAsciiCase(fieldNames[k], w)) mapped.push_back(columnNames[k]);
        return read(mapped, row);
      };
      r = translateRule(source, "the table", fieldNames, true, byField, today, now, out.leftOut);
      // The Access text names the container's fields; it must name the columns.
      if (!r.access.empty()) {
        for (size_t k = 0; k < fieldNames.size(); ++k)
          if (fieldNames[k] != columnNames[k]) {
            const std::string from = "[" + fieldNames[k] + "]";
            for (size_t at = r.access.find(from); at != std::string::npos;
                 at = r.access.find(from, at + columnNames[k].size() + 2))
              r.access.replace(at, from.size(), "[" + columnNames[k] + "]");
          }
      }
    }
    if (!r.access.empty()) {
      out.settings.push_back(text("", "ValidationRule", jet::ColumnType::Text, r.access));
      ruleText(container.ruleText, "", "the table", out);
    }
  }
  for (const Column& c : columns) {
    const size_t f = static_cast<size_t>(c.field);
    const char type = table.FieldType(c.field);
    if (hasDecimalPlaces(type) && table.FieldDecimals(c.field) > 0)
      out.settings.push_back({c.name, "DecimalPlaces", jet::ColumnType::Byte,
                              jet::Value::ofInt(table.FieldDecimals(c.field))});
    if (f >= container.fieldProperties.size()) continue;
    const ContainerFieldProperties& p = container.fieldProperties[f];
    if (!trimmed(p.caption).empty())
      out.settings.push_back(text(c.name, "Caption", jet::ColumnType::Memo, p.caption));
    if (!trimmed(p.comment).empty())
      out.settings.push_back(text(c.name, "Description", jet::ColumnType::Memo, p.comment));
    if (!trimmed(p.defaultValue).empty()) {
      const std::string access = TranslateDefaultValue(p.defaultValue);
      const std::string what =
          "The default value " + trimmed(p.defaultValue) + " of " + c.name + " is not converted: ";
      if (access.empty())
        out.leftOut.push_back(what + "Access has no expression for it.");
      else if (!defaultFitsColumn(access, c.name, read))
        out.leftOut.push_back(what + "its type is not the converted column's.");
      else
        out.settings.push_back(text(c.name, "DefaultValue", jet::ColumnType::Memo, access));
    }
    if (!trimmed(p.rule).empty()) {
      const std::string fieldName = f < container.fields.size() ? container.fields[f] : c.name;
      // The rule names the field by the container's name; it is read back as
      // the converted column.
      const ConvertedColumns column = [&](const std::vector<std::string>&, const auto& row) {
        return read({c.name}, row);
      };
      const RuleOutcome r = translateRule(trimmed(p.rule), c.name, {fieldName}, false, column,
                                          today, now, out.leftOut);
      if (!r.access.empty()) {
        out.settings.push_back(text(c.name, "ValidationRule", jet::ColumnType::Text, r.access));
        ruleText(p.ruleText, c.name, c.name, out);
        // Not nullable, and the rule refuses the blank value: the source
        // never lets the field go without a value.
        if (r.refusesBlank && (table.FieldFlags(c.field) & kFieldNullable) == 0) {
          if (r.nullValue)
            out.leftOut.push_back("The field " + c.name +
                                  " is not made Required: converted records hold NULL in it.");
          else
            out.settings.push_back(
                {c.name, "Required", jet::ColumnType::Boolean, jet::Value::ofInt(1)});
        }
      }
    }
    if (!trimmed(p.format).empty())
      out.leftOut.push_back("The format " + trimmed(p.format) + " of " + c.name +
                            " is not converted: its codes mean other things in Access.");
    if (!trimmed(p.inputMask).empty())
      out.leftOut.push_back("The input mask " + trimmed(p.inputMask) + " of " + c.name +
                            " is not converted: its characters mean other things in Access.");
  }
  return out;
}

}  // namespace writer

namespace writer {
namespace {

// A level 7 property's value as an expression of the container rules'
// grammar: a number, {^yyyy-mm-dd}, .T./.F. or a "string"; empty with
// `reason` set when it is none of them. The value is read through the
// table's own decoding, as a record holding it.
std::string level7Literal(DbfTable& table, int field, const std::string& data, std::string& reason) {
  const DbfField* f = table.Field(field);
  const size_t length = table.RecordLength();
  std::vector<uint8_t> saved(table.RecordBuffer(), table.RecordBuffer() + length);
  const int64_t savedNumber = table.LoadedRecordNumber();
  std::vector<uint8_t> record(length, ' ');
  if (f->offset + data.size() > length) {
    reason = "it does not fit the field";
    return {};
  }
  std::memcpy(record.data() + f->offset, data.data(), data.size());
  table.RestoreRecord(record.data(), -1);
  const std::string stored = trimmed(std::string(table.FieldStoredBytes(field)));
  std::string out;
  switch (f->type) {
    case 'N':
    case 'F':
      if (isPlainNumber(stored)) out = stored;
      break;
    case 'I':
    case '+':
    case 'O': {
      char text[40];
      std::snprintf(text, sizeof text, "%.15g", table.FieldNumber(field));
      if (isPlainNumber(text)) out = text;
      break;
    }
    case 'D':
      if (stored.size() == 8 && isPlainNumber(stored) && stored.find('.') == std::string::npos)
        out = "{^" + stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2) + "}";
      break;
    case 'L':
      if (!stored.empty()) {
        const char c = platform::asciiUpper(stored[0]);
        if (c == 'T' || c == 'Y') out = ".T.";
        if (c == 'F' || c == 'N') out = ".F.";
      }
      break;
    case 'C':
      if (stored.find('"') == std::string::npos) out = "\"" + stored + "\"";
      break;
    default:
      break;
  }
  table.RestoreRecord(saved.data(), savedNumber);
  if (out.empty()) reason = "its type or value has no counterpart in Access";
  return out;
}

}  // namespace

ContainerPropertiesOutcome Level7FieldProperties(DbfTable& table, const std::vector<Column>& columns,
                                                 const ConvertedColumns& read, double today,
                                                 double now) {
  ContainerPropertiesOutcome out;
  Level7Properties found = ReadLevel7Properties(table);
  for (std::string& line : found.unread) out.leftOut.push_back(std::move(line));
  for (const Column& c : columns) {
    const Level7Property* of[4] = {};
    for (const Level7Property& p : found.properties)
      if (p.field == c.field) of[static_cast<int>(p.kind)] = &p;
    const auto* required = of[static_cast<int>(Level7Property::Kind::Required)];
    const auto* minimum = of[static_cast<int>(Level7Property::Kind::Minimum)];
    const auto* maximum = of[static_cast<int>(Level7Property::Kind::Maximum)];
    const auto* fallback = of[static_cast<int>(Level7Property::Kind::Default)];
    const ConvertedColumns column = [&](const std::vector<std::string>&, const auto& row) {
      return read({c.name}, row);
    };
    if (fallback) {
      std::string reason;
      const std::string literal = level7Literal(table, c.field, fallback->data, reason);
      const std::string access = literal.empty() ? std::string() : TranslateDefaultValue(literal);
      if (access.empty())
        out.leftOut.push_back("The default value of " + c.name + " is not converted: " +
                              (reason.empty() ? "Access has no expression for it" : reason) + ".");
      else if (!defaultFitsColumn(access, c.name, read))
        out.leftOut.push_back("The default value of " + c.name +
                              " is not converted: its type is not the converted column's.");
      else
        out.settings.push_back(text(c.name, "DefaultValue", jet::ColumnType::Memo, access));
    }
    if (minimum || maximum) {
      // The limits as a rule on the field, in the grammar container rules are read in.
      const std::string name = table.FieldName(c.field);
      std::string source;
      std::string reason;
      for (const auto& [p, op] : {std::pair{minimum, ">="}, std::pair{maximum, "<="}}) {
        if (!p) continue;
        const std::string literal = level7Literal(table, c.field, p->data, reason);
        if (literal.empty()) break;
        source += (source.empty() ? "" : " .AND. ") + name + op + literal;
      }
      if (!reason.empty()) {
        out.leftOut.push_back("The minimum and maximum of " + c.name + " are not converted: " +
                              reason + ".");
      } else {
        const RuleOutcome r =
            translateRule(source, c.name, {name}, false, column, today, now, out.leftOut);
        if (!r.access.empty())
          out.settings.push_back(text(c.name, "ValidationRule", jet::ColumnType::Text, r.access));
      }
    }
    if (required) {
      bool nullSeen = false;
      try {
        read({c.name}, [&](const std::vector<jet::ColumnDef>&, std::vector<jet::Value>& v) {
          nullSeen = nullSeen || v[0].isNull();
        });
        if (nullSeen)
          out.leftOut.push_back("The field " + c.name +
                                " is not made Required: converted records hold NULL in it.");
        else
          out.settings.push_back({c.name, "Required", jet::ColumnType::Boolean, jet::Value::ofInt(1)});
      } catch (const std::exception&) {
        out.leftOut.push_back("The field " + c.name +
                              " is not made Required: the converted records could not be read.");
      }
    }
  }
  return out;
}

}  // namespace writer
