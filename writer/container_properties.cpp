#include "writer/container_properties.h"

#include <cctype>

#include "dbf/dbf_table.h"
#include "platform/ascii.h"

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

}  // namespace

std::string TranslateDefaultValue(const std::string& expression) {
  const std::string e = trimmed(expression);
  if (e.empty()) return {};
  if (isPlainNumber(e)) return e[0] == '+' ? e.substr(1) : e;
  if (platform::equalsIgnoringAsciiCase(e, ".T.")) return "True";
  if (platform::equalsIgnoringAsciiCase(e, ".F.")) return "False";
  if (platform::equalsIgnoringAsciiCase(e, "DATE()")) return "Date()";
  if (platform::equalsIgnoringAsciiCase(e, "DATETIME()")) return "Now()";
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
                                               const std::vector<Column>& columns) {
  ContainerPropertiesOutcome out;
  if (!trimmed(container.comment).empty())
    out.settings.push_back(text("", "Description", jet::ColumnType::Memo, container.comment));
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
      if (!access.empty())
        out.settings.push_back(text(c.name, "DefaultValue", jet::ColumnType::Memo, access));
      else
        out.leftOut.push_back("The default value " + trimmed(p.defaultValue) + " of " + c.name +
                              " is not converted: Access has no expression for it.");
    }
    if (!trimmed(p.rule).empty())
      out.leftOut.push_back("The validation rule " + trimmed(p.rule) + " of " + c.name +
                            " is not converted: rules are not translated into Access's words.");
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
