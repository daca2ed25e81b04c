#include "writer/record_insert.h"

#include <algorithm>
#include <cstdint>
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
std::string_view dateText(DbfTable& table, int i) {
  const int kept = table.dateFormat;
  if (kept == kDayFirst) table.dateFormat = kYearFirst;
  const std::string_view text = table.FieldValue(i);
  table.dateFormat = kept;
  return text;
}

void convertCharacters(const EncodeOptions& options, const DbfTable& table, char* text,
                       size_t length) {
  if (length == 0) return;
  const bool toAnsi = options.codePage == 1 && table.textIsAnsi == 0;
  const bool toOem = options.codePage == 2 && table.textIsAnsi == 1;
  if (!toAnsi && !toOem) return;
  if (options.oemCodePage == 0 || options.ansiCodePage == 0) {
    options.oemCodePage = platform::oemCodePage();
    options.ansiCodePage = platform::ansiCodePage();
  }
  if (toAnsi) {
    platform::convertInPlace(text, length, options.oemCodePage, options.ansiCodePage);
  } else {
    platform::convertInPlace(text, length, options.ansiCodePage, options.oemCodePage);
  }
}

// True when one of the eight bytes of `word` is a carriage return or a line
// feed: (x - 0x01..) & ~x & 0x80.. is not zero exactly when a byte of x is 0.
bool hasLineBreak(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  const uint64_t cr = word ^ (kOnes * '\r');
  const uint64_t lf = word ^ (kOnes * '\n');
  return (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighBits;
}

void replaceLineBreaks(char* text, size_t length) {
  size_t k = 0;
  // Most texts have no line break: they are passed over a word at a time.
  for (; k + sizeof(uint64_t) <= length; k += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text + k, sizeof word);
    if (hasLineBreak(word)) break;
  }
  for (; k < length; ++k) {
    if (text[k] == '\r' || text[k] == '\n') text[k] = ' ';
  }
}

// Puts quotes around out[start, end) and doubles the quotes inside, in place:
// the text moves right, filled in from the back, so nothing else is allocated
// once `out` has grown to the statement's size.
void quoteTail(std::string& out, size_t start, char quote) {
  const size_t length = out.size() - start;
  if (std::memchr(out.data() + start, quote, length) == nullptr) {
    out.insert(start, 1, quote);
    out += quote;
    return;
  }
  const size_t inner =
      static_cast<size_t>(std::count(out.begin() + static_cast<long>(start), out.end(), quote));
  out.resize(out.size() + inner + 2);
  char* base = out.data() + start;
  size_t to = length + inner + 2;
  base[--to] = quote;
  for (size_t from = length; from-- > 0;) {
    base[--to] = base[from];
    if (base[from] == quote) base[--to] = quote;
  }
  base[0] = quote;
}

}  // namespace

void ReplaceLineBreaks(std::string& text) {
  replaceLineBreaks(text.data(), text.size());
}

void AppendValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
                 std::string& out) {
  const char type = table.FieldType(i);
  const size_t start = out.size();
  if (table.IsMemoField(i)) {
    size_t length = 0;
    const char* memo = table.ReadMemo(i, length);
    // Binary values end at their first zero byte, like any text.
    if (memo) out.append(memo, strnlen(memo, length));
    table.ReleaseMemo();
  } else if (type == 'D' || type == 'T') {
    out.append(dateText(table, i));
  } else {
    out.append(table.FieldValue(i));
  }

  if (type == 'L') {
    const char first = out.size() > start ? out[start] : '\0';
    out.resize(start);
    const bool known = first != '\0' && std::strchr("TY1FN0", first) != nullptr;
    if (options.logicalAsChar) {
      if (known) {
        out += '"';
        out += first;
        out += '"';
      } else {
        out += "NULL";
      }
      return;
    }
    out += first != '\0' && std::strchr("TY1", first) ? "-1" : "0";
    return;
  }

  // The value's text is converted where it stands, at the end of the statement.
  convertCharacters(options, table, out.data() + start, out.size() - start);
  if (options.removeCrLf) replaceLineBreaks(out.data() + start, out.size() - start);

  if (table.IsNumericField(i)) return;
  if (type == 'D' || type == 'T') {
    if (out.size() == start || out[start] == ' ') {
      out.resize(start);
      out += "NULL";
      return;
    }
    // Dates and date-times hold neither mark: they are only put between them.
    const char mark = type == 'D' ? '#' : '\'';
    out.insert(out.begin() + static_cast<long>(start), mark);
    out += mark;
    return;
  }
  if (lengthLimit > 0 && out.size() - start > static_cast<size_t>(lengthLimit)) {
    out.resize(start + static_cast<size_t>(lengthLimit));
  }
  if (out.size() == start) {
    out += "NULL";
    return;
  }
  quoteTail(out, start, '"');
}

std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit) {
  std::string out;
  AppendValue(options, table, i, lengthLimit, out);
  return out;
}

}  // namespace writer
