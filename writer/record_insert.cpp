#include "writer/record_insert.h"

#include <cstring>

#include "dbf/dbf_table.h"
#include "platform/codepage.h"

namespace writer {

namespace {

// Date order of the table's renderings that the engine would misread: the
// engine reads #a/b/c# month first, so day-first dates go out year first.
constexpr int kDayFirst = 1;
constexpr int kYearFirst = 3;

// Renders a date or date-time field so that the engine reads it correctly.
std::string dateText(DbfTable& table, int i) {
  const int kept = table.dateFormat;
  if (kept == kDayFirst) table.dateFormat = kYearFirst;
  const char* text = table.FieldText(i);
  table.dateFormat = kept;
  return text ? text : "";
}

void convertCharacters(const EncodeOptions& options, const DbfTable& table, std::string& text) {
  if (text.empty()) return;
  if (options.codePage == 1 && table.textIsAnsi == 0) {
    platform::oemToAnsi(text.data(), text.size());
  } else if (options.codePage == 2 && table.textIsAnsi == 1) {
    platform::ansiToOem(text.data(), text.size());
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

void ReplaceLineBreaks(std::string& text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit) {
  const char type = table.FieldType(i);
  std::string text;
  if (table.IsMemoField(i)) {
    size_t length = 0;
    const char* memo = table.ReadMemo(i, length);
    // Binary values end at their first zero byte, like any text.
    if (memo) text.assign(memo, strnlen(memo, length));
    table.ReleaseMemo();
  } else if (type == 'D' || type == 'T') {
    text = dateText(table, i);
  } else {
    const char* value = table.FieldText(i);
    if (value) text = value;
  }

  if (type == 'L') {
    const char first = text.empty() ? '\0' : text[0];
    const bool known = first != '\0' && std::strchr("TY1FN0", first) != nullptr;
    if (options.logicalAsChar) return known ? std::string("\"") + first + "\"" : "NULL";
    return first != '\0' && std::strchr("TY1", first) ? "-1" : "0";
  }

  convertCharacters(options, table, text);
  if (options.removeCrLf) ReplaceLineBreaks(text);

  if (table.IsNumericField(i)) return text;
  if (type == 'D') {
    if (text.empty() || text[0] == ' ') return "NULL";
    return "#" + text + "#";
  }
  if (type == 'T') {
    if (text.empty() || text[0] == ' ') return "NULL";
    return "'" + text + "'";
  }
  if (lengthLimit > 0 && text.size() > static_cast<size_t>(lengthLimit)) {
    text.resize(static_cast<size_t>(lengthLimit));
  }
  if (text.empty()) return "NULL";
  return quoted(text);
}

}  // namespace writer
