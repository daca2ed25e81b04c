#include "writer/record_insert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "dbf/dbf_table.h"
#include "jet/error.h"
#include "jet/sql_date.h"
#include "platform/codepage.h"
#include "writer/engine_connection.h"

namespace writer {

namespace {

// Date order of the table's renderings that the engine would misread: the
// engine reads #a/b/c# month first, so day-first dates go out year first.
constexpr int kDayFirst = 1;
constexpr int kMonthFirst = 2;
constexpr int kYearFirst = 3;

constexpr std::string_view kNull = "NULL";
constexpr char kTextQuote = '"';
constexpr char kDateMark = '#';
constexpr char kDateTimeMark = '\'';
constexpr int kAsciiLimit = 0x80;  // bytes from here on are not ASCII
// Room a statement starts with, in bytes; it grows by doubling from there.
constexpr size_t kFirstStatementRoom = 1024;
// Room from which a statement grows by less than doubling, in bytes.
constexpr size_t kDoublingLimit = size_t{1} << 20;
// Texts from this length on have their quotes counted before they are copied.
constexpr size_t kCountQuotesFrom = size_t{64} << 10;

// Renders a date or date-time field so that the engine reads it correctly.
std::string_view dateText(DbfTable& table, int i) {
  const int kept = table.dateFormat;
  if (kept == kDayFirst) table.dateFormat = kYearFirst;
  const std::string_view text = table.FieldValue(i);
  table.dateFormat = kept;
  return text;
}

// The code-page table for the table's text under the job's option, or
// nullptr when the text stays as it is. The system's code pages and the table
// are looked up at the first text that needs them, once per options object.
const EncodeOptions::Conversion* conversionFor(const EncodeOptions& options,
                                               const DbfTable& table) {
  const bool toAnsi = options.codePage == 1 && table.textIsAnsi == 0;
  const bool toOem = options.codePage == 2 && table.textIsAnsi == 1;
  if (!toAnsi && !toOem) return nullptr;
  EncodeOptions::Conversion& conversion = toAnsi ? options.toAnsi : options.toOem;
  if (!conversion.ready) {
    if (options.oemCodePage == 0 || options.ansiCodePage == 0) {
      options.oemCodePage = platform::oemCodePage();
      options.ansiCodePage = platform::ansiCodePage();
    }
    const int from = toAnsi ? options.oemCodePage : options.ansiCodePage;
    const int to = toAnsi ? options.ansiCodePage : options.oemCodePage;
    // The same code page on both sides converts nothing (its table would turn
    // the bytes it has no character for into '?').
    if (from != to) {
      conversion.table = &platform::conversionTable(from, to);
      conversion.keepsAscii = true;
      for (int b = 0; b < kAsciiLimit; ++b) {
        if ((*conversion.table)[static_cast<size_t>(b)] != b) conversion.keepsAscii = false;
      }
    }
    conversion.ready = true;
  }
  return conversion.table ? &conversion : nullptr;
}

// How a value's text is copied into the statement.
struct CopyRules {
  const platform::ByteConversion* table = nullptr;  // code-page table, or none
  bool keepsAscii = true;                           // the table leaves ASCII alone
  bool blankLineBreaks = false;                     // CR and LF become blanks
  char quote = 0;                                   // doubled inside when not 0
};

// The rules for copying a field's text: the table's code-page conversion
// (looked up only for a text that has bytes to convert) and the line breaks.
CopyRules copyRulesFor(const EncodeOptions& options, const DbfTable& table, bool hasText) {
  CopyRules rules;
  if (hasText) {
    if (const EncodeOptions::Conversion* conversion = conversionFor(options, table)) {
      rules.table = conversion->table;
      rules.keepsAscii = conversion->keepsAscii;
    }
  }
  rules.blankLineBreaks = options.removeCrLf;
  return rules;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Not zero exactly when one of the eight bytes of `word` is `c`:
// (x - 0x01..) & ~x & 0x80.. is not zero exactly when a byte of x is 0.
uint64_t hasByte(uint64_t word, char c) {
  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighBits;
}

// Not zero exactly when one of the eight bytes of `word` is below `limit`
// (at most 0x80), by the same borrow as hasByte.
uint64_t hasByteBelow(uint64_t word, unsigned char limit) {
  return (word - kOnes * limit) & ~word & kHighBits;
}

// Not zero when a byte of `word` may not be copied as it is: the words that
// pass go over whole, the others byte by byte. Line breaks are looked for
// among all bytes up to the carriage return (tab and the other controls
// there are rare in text and merely take the slow way). This and copyByte
// run for every word and changed byte of every value: they are inlined into
// the copy loops.
[[gnu::always_inline]] inline uint64_t special(uint64_t word, const CopyRules& rules) {
  static_assert('\n' < '\r');
  uint64_t found = rules.table ? word & kHighBits : 0;
  if (rules.quote) found |= hasByte(word, rules.quote);
  if (rules.blankLineBreaks) found |= hasByteBelow(word, '\r' + 1);
  return found;
}

// One byte as the rules copy it: converted, a line break blanked, the quote
// doubled, in that order (a converted byte may become a quote).
[[gnu::always_inline]] inline char* copyByte(unsigned char c, char* to, const CopyRules& rules) {
  if (rules.table) c = (*rules.table)[c];
  if (rules.blankLineBreaks && (c == '\r' || c == '\n')) c = ' ';
  if (rules.quote && c == static_cast<unsigned char>(rules.quote)) *to++ = rules.quote;
  *to++ = static_cast<char>(c);
  return to;
}

// A copy's end and the bitwise OR of the bytes it wrote (of its source where
// they went over unchanged), which tells whether it wrote a byte above 0x7F.
struct Copied {
  char* end;
  uint64_t seen;
};

// Copies `n` bytes from `from` to `to` by the rules; `to` has room for 2n
// bytes (n when no quote is doubled). Most texts need no byte changed: they
// go over eight bytes at a time.
Copied copyText(const char* from, size_t n, char* to, const CopyRules& rules) {
  constexpr size_t kWord = sizeof(uint64_t);
  const auto* bytes = reinterpret_cast<const unsigned char*>(from);
  uint64_t seen = 0;
  // The bytes written from `begin` to `to`, ORed into seen.
  auto note = [&seen](const char* begin, const char* end) {
    for (; begin < end; ++begin) seen |= static_cast<unsigned char>(*begin);
  };
  if (rules.table && !rules.keepsAscii) {
    char* const begin = to;
    for (size_t k = 0; k < n; ++k) to = copyByte(bytes[k], to, rules);
    note(begin, to);
    return {to, seen};
  }
  size_t k = 0;
  for (; k + kWord <= n; k += kWord) {
    uint64_t word;
    std::memcpy(&word, from + k, kWord);
    if (special(word, rules) == 0) {
      std::memcpy(to, &word, kWord);
      to += kWord;
      seen |= word;
    } else {
      char* const begin = to;
      for (size_t b = k; b < k + kWord; ++b) to = copyByte(bytes[b], to, rules);
      note(begin, to);
    }
  }
  const size_t left = n - k;
  if (left == 0) return {to, seen};
  if (n >= kWord) {
    // The last eight bytes, overlapping the words before: when none of them
    // changes, the bytes before the tail went over as they are, so the word
    // can be written over them and the tail with it.
    uint64_t word;
    std::memcpy(&word, from + n - kWord, kWord);
    if (special(word, rules) == 0) {
      std::memcpy(to - (kWord - left), &word, kWord);
      return {to + left, seen | word};
    }
  }
  char* const begin = to;
  for (; k < n; ++k) to = copyByte(bytes[k], to, rules);
  note(begin, to);
  return {to, seen};
}

// False for the renderings of a number that is not finite ("inf", "-inf",
// "nan", padded with blanks); numbers otherwise hold no letter but 'e'.
bool finiteNumber(std::string_view text) {
  size_t k = text.find_first_not_of(' ');
  if (k != std::string_view::npos && (text[k] == '-' || text[k] == '+')) ++k;
  return k >= text.size() || (text[k] != 'i' && text[k] != 'n' && text[k] != 'I' && text[k] != 'N');
}

// The stored bytes of field i up to the first NUL, trimmed by the table's
// trimMode.
std::string_view storedText(const DbfTable& table, int i) {
  std::string_view text = table.FieldStoredBytes(i);
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  if (table.trimMode == 1 || table.trimMode == 3) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  if (table.trimMode == 2 || table.trimMode == 3) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return text;
}

// A number as the table renders most: blanks, an optional minus, and digits
// with at most one point among them that a digit follows. The engine's reader
// takes that text without its blanks; other renderings ("12.", exponents,
// blanks after) go the general way, through the reader itself. The same pass
// reads the number as jet::sql::readPlainNumber reads the text it gives.
bool plainNumber(std::string_view text, jet::sql::Literal& out) {
  // readPlainNumber's limit: the bytes after the minus.
  constexpr size_t kMaxPlainBytes = 18;
  size_t k = 0;
  while (k < text.size() && text[k] == ' ') ++k;
  const size_t begin = k;
  if (k < text.size() && text[k] == '-') ++k;
  const size_t first = k;
  size_t point = std::string_view::npos;
  uint64_t digits = 0;
  for (; k < text.size(); ++k) {
    const auto digit = static_cast<unsigned>(text[k] - '0');
    if (digit <= 9) {
      digits = digits * 10 + digit;
      continue;
    }
    if (text[k] != '.' || point != std::string_view::npos) return false;
    point = k;
  }
  if (k == first || text.back() == '.') return false;
  out.kind = jet::sql::Literal::Kind::Number;
  out.text.assign(text.substr(begin));
  // A leading point (".5") is no plain number to the engine's reader.
  if (text.size() - first <= kMaxPlainBytes && point != first) {
    jet::sql::PlainNumber& number = out.plain.emplace();
    number.digits = digits;
    number.negative = first != begin;
    if (point != std::string_view::npos)
      number.decimals = static_cast<uint16_t>(text.size() - point - 1);
  }
  return true;
}

void replaceLineBreaks(char* text, size_t length) {
  CopyRules rules;
  rules.blankLineBreaks = true;
  // The copy goes byte for byte over the same place or leaves it as it is.
  copyText(text, length, text, rules);
}

}  // namespace

void StatementText::grow(size_t n) {
  // Doubling while statements are small; past that, a statement grows by an
  // eighth, so that the few bytes after a huge memo do not double its room.
  size_t capacity = capacity_ < kDoublingLimit ? std::max(capacity_ * 2, kFirstStatementRoom)
                                               : capacity_ + capacity_ / 8;
  capacity = std::max(capacity, size_ + n);
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void ReplaceLineBreaks(std::string& text) {
  replaceLineBreaks(text.data(), text.size());
}

bool IsBinaryField(const DbfTable& table, int i) {
  switch (table.FieldType(i)) {
    case 'W':
    case 'P':
    case 'Q':
      return true;
    case 'V':
    case 'M':
    case 'G':
      return (table.FieldFlags(i) & kFieldBinary) != 0;
    default:
      return false;
  }
}

bool IsKnownType(char type) {
  // Asked for every field of every record: one look into a table of the letters.
  static constexpr auto kKnown = [] {
    std::array<bool, 256> known{};
    for (const char letter : std::string_view("CNFDLMTGYBI0@+OVQWP=^"))
      known[static_cast<unsigned char>(letter)] = true;
    return known;
  }();
  return kKnown[static_cast<unsigned char>(type)];
}

void AppendBinaryValue(DbfTable& table, int i, StatementText& out) {
  if (table.FieldIsNull(i)) {
    out.append(kNull);
    return;
  }
  const char type = table.FieldType(i);
  const bool memo = table.IsMemoField(i) || type == 'P';
  std::string_view bytes;
  if (memo) {
    size_t length = 0;
    const char* value = table.ReadMemo(i, length);
    if (value) bytes = {value, length};
  } else {
    bytes = table.FieldStoredBytes(i);
  }
  if (bytes.empty()) {
    out.append(kNull);
  } else {
    // 0x and two hex digits a byte: the bytes stay as they are, whatever the
    // statement's code page does to text.
    static constexpr char kHex[] = "0123456789ABCDEF";
    char* const begin = out.extend(2 + 2 * bytes.size());
    char* at = begin;
    *at++ = '0';
    *at++ = 'x';
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      *at++ = kHex[b >> 4];
      *at++ = kHex[b & 15];
    }
    out.commit(at, 0);
  }
  if (memo) table.ReleaseMemo();
}

void AppendValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
                 StatementText& out) {
  // A Visual FoxPro NULL is no value, whatever the field's type.
  if (table.FieldIsNull(i)) {
    out.append(kNull);
    return;
  }
  char type = table.FieldType(i);
  // Harbour's time stamps go as date-times, and every date-time in the order
  // the engine reads.
  if (type == '@' || type == '=') type = 'T';
  const bool memo = table.IsMemoField(i);
  std::string_view text;
  if (memo) {
    size_t length = 0;
    const char* value = table.ReadMemo(i, length);
    // Binary values end at their first zero byte, like any text.
    if (value) text = {value, strnlen(value, length)};
  } else if (type == 'D' || type == 'T') {
    text = dateText(table, i);
  } else if (!IsKnownType(type)) {
    // A type letter the reader does not know renders as nothing; its stored
    // text (to its first NUL, trimmed as the table trims) is what it holds.
    text = storedText(table, i);
  } else {
    text = table.FieldView(i);
  }

  if (type == 'L') {
    const char first = text.empty() ? '\0' : text[0];
    const bool isTrue = first == 'T' || first == 'Y' || first == '1';
    const bool known = isTrue || first == 'F' || first == 'N' || first == '0';
    if (options.logicalAsChar) {
      if (known) {
        const char quoted[] = {kTextQuote, first, kTextQuote};
        out.append(std::string_view(quoted, sizeof quoted));
      } else {
        out.append(kNull);
      }
      return;
    }
    out.append(isTrue ? "-1" : "0");
    return;
  }

  CopyRules rules = copyRulesFor(options, table, !text.empty());

  if (table.IsNumericField(i) || type == '^') {
    if (!finiteNumber(text)) {
      // "inf" or "nan" would reach the engine as a name it cannot resolve.
      const jet::EngineError e = jet::fieldOverflow(table.FieldName(i));
      throw EngineError(e.code(), e.source(), e.description(), e.name());
    }
    const Copied copied = copyText(text.data(), text.size(), out.extend(text.size()), rules);
    out.commit(copied.end, copied.seen);
    return;
  }
  if (type == 'D' || type == 'T') {
    // Dates and date-times hold neither mark: they are only put between them.
    // A rendering that starts with a blank (an empty date) is no value; the
    // test is on the text as converted.
    const char mark = type == 'D' ? kDateMark : kDateTimeMark;
    char* const begin = out.extend(text.size() + 2);
    begin[0] = mark;
    const Copied copied = copyText(text.data(), text.size(), begin + 1, rules);
    if (text.empty() || begin[1] == ' ') {
      out.append(kNull);  // over what was written: nothing of it was committed
      return;
    }
    *copied.end = mark;
    out.commit(copied.end + 1, copied.seen);
    return;
  }
  if (lengthLimit > 0 && text.size() > static_cast<size_t>(lengthLimit)) {
    text = text.substr(0, static_cast<size_t>(lengthLimit));
  }
  if (text.empty()) {
    out.append(kNull);
  } else {
    rules.quote = kTextQuote;
    // Room for every byte a quote: a long text (a memo) gets the room it
    // needs instead, so that the statement does not ask twice its size.
    const size_t room =
        text.size() < kCountQuotesFrom
            ? 2 * text.size() + 2
            : text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), kTextQuote)) +
                  2;
    char* const begin = out.extend(room);
    *begin = kTextQuote;
    const Copied copied = copyText(text.data(), text.size(), begin + 1, rules);
    *copied.end = kTextQuote;
    out.commit(copied.end + 1, copied.seen);
  }
  if (memo) table.ReleaseMemo();
}

void MakeBinaryValue(DbfTable& table, int i, jet::sql::Literal& out) {
  out.kind = jet::sql::Literal::Kind::Null;
  out.date.reset();
  out.plain.reset();
  out.ascii = false;
  out.text.clear();
  if (table.FieldIsNull(i)) return;
  const bool memo = table.IsMemoField(i) || table.FieldType(i) == 'P';
  std::string_view bytes;
  if (memo) {
    size_t length = 0;
    const char* value = table.ReadMemo(i, length);
    if (value) bytes = {value, length};
  } else {
    bytes = table.FieldStoredBytes(i);
  }
  // The bytes that the statement's hex digits stand for; none is NULL.
  if (!bytes.empty()) {
    out.kind = jet::sql::Literal::Kind::Binary;
    out.text.assign(bytes);
  }
  if (memo) table.ReleaseMemo();
}

namespace {

// The date of the two digits of month at `m`, of day at `d` and the four of
// year at `y`, as the engine reads "#MM/DD/YYYY#"; false, `out` untouched,
// for what the engine would read otherwise or refuse.
bool readDateDigits(const char* m, const char* d, const char* y, jet::sql::Literal& out) {
  const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
  const unsigned digits[] = {digit(m[0]), digit(m[1]), digit(d[0]), digit(d[1]),
                             digit(y[0]), digit(y[1]), digit(y[2]), digit(y[3])};
  for (const unsigned value : digits)
    if (value > 9) return false;
  const int month = static_cast<int>(digits[0] * 10 + digits[1]);
  const int day = static_cast<int>(digits[2] * 10 + digits[3]);
  const int year =
      static_cast<int>(digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7]);
  if (month < 1 || month > 12 || day < 1 || year < jet::sql::kMinYear ||
      year > jet::sql::kMaxYear)
    return false;
  constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  out.kind = jet::sql::Literal::Kind::Date;
  // The text between the marks, written over the literal's own storage.
  constexpr size_t kTextLength = 10;
  if (out.text.size() != kTextLength) out.text.resize(kTextLength);
  char* const t = out.text.data();
  t[0] = m[0], t[1] = m[1], t[2] = '/', t[3] = d[0], t[4] = d[1], t[5] = '/';
  t[6] = y[0], t[7] = y[1], t[8] = y[2], t[9] = y[3];
  out.date = jet::sql::oleDate(jet::sql::daysFromEpoch(year, month, day), 0);
  out.ascii = false;
  return true;
}

}  // namespace

bool ReadRenderedDate(std::string_view text, jet::sql::Literal& out) {
  // "#MM/DD/YYYY#": twelve bytes, the digits at these places.
  constexpr size_t kLength = 12;
  if (text.size() != kLength || text[0] != '#' || text[3] != '/' || text[6] != '/' ||
      text[11] != '#')
    return false;
  return readDateDigits(text.data() + 1, text.data() + 4, text.data() + 7, out);
}

bool MakeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit,
               jet::sql::Literal& out, StatementText& scratch) {
  using Kind = jet::sql::Literal::Kind;
  out.date.reset();
  out.plain.reset();
  out.ascii = false;
  if (table.FieldIsNull(i)) {
    out.kind = Kind::Null;
    out.text.clear();
    return true;
  }
  char type = table.FieldType(i);
  if (type == '@' || type == '=') type = 'T';
  const bool number = type != 'L' && (type == '^' || table.IsNumericField(i));
  if (number && !table.IsMemoField(i)) {
    // Digits are ASCII, which a table that keeps ASCII leaves as it is. Most
    // numbers are stored as they render, and then read in one pass.
    DbfTable::RenderedDigits rendered;
    if (table.RenderedNumber(i, rendered)) {
      const EncodeOptions::Conversion* conversion = conversionFor(options, table);
      if (!conversion || conversion->keepsAscii) {
        out.kind = Kind::Number;
        out.text.assign(rendered.text);
        out.plain = jet::sql::PlainNumber{rendered.digits, rendered.decimals, rendered.negative};
        return true;
      }
    }
    const std::string_view text = table.FieldView(i);
    const EncodeOptions::Conversion* conversion =
        text.empty() ? nullptr : conversionFor(options, table);
    if ((!conversion || conversion->keepsAscii) && plainNumber(text, out)) return true;
  }
  if (type == 'L' && !options.logicalAsChar) {
    // AppendValue's -1 or 0, as the engine reads it: a number.
    const std::string_view text = table.FieldView(i);
    const char first = text.empty() ? '\0' : text[0];
    const bool yes = first == 'T' || first == 'Y' || first == '1';
    out.kind = Kind::Number;
    out.text.assign(yes ? "-1" : "0");
    out.plain = jet::sql::PlainNumber{yes ? 1u : 0u, 0, yes};
    return true;
  }
  if (type == 'D' && table.dateFormat == kMonthFirst && table.DateSeparator() == '/') {
    // A date stored as eight digits renders month first as its digits
    // moved, which are read here as ReadRenderedDate reads the rendering;
    // what the renderer would not print this way (a blank, a day that does
    // not exist) is refused and takes the way below. Its digits and slashes
    // stay as they are under any code page that keeps ASCII.
    const std::string_view s = table.FieldStoredBytes(i);
    const EncodeOptions::Conversion* conversion = conversionFor(options, table);
    if (s.size() >= 8 && (!conversion || conversion->keepsAscii)) {
      if (readDateDigits(s.data() + 4, s.data() + 6, s.data(), out)) return true;
    }
  }
  if (number || type == 'L' || type == 'D' || type == 'T') {
    // Short values whose text the engine reads in ways worth no copy of its
    // rules here: it reads them from the text AppendValue writes.
    scratch.truncate(0);
    AppendValue(options, table, i, lengthLimit, scratch);
    return scratch.isAscii() &&
           (ReadRenderedDate(scratch.view(), out) || jet::sql::readLiteral(scratch.view(), out));
  }
  // A plain text, fetched as AppendValue fetches it.
  const bool memo = table.IsMemoField(i);
  std::string_view text;
  if (memo) {
    size_t length = 0;
    const char* value = table.ReadMemo(i, length);
    if (value) text = {value, strnlen(value, length)};
  } else if (!IsKnownType(type)) {
    text = storedText(table, i);
  } else {
    text = table.FieldView(i);
  }
  CopyRules rules = copyRulesFor(options, table, !text.empty());
  if (lengthLimit > 0 && text.size() > static_cast<size_t>(lengthLimit)) {
    text = text.substr(0, static_cast<size_t>(lengthLimit));
  }
  if (text.empty()) {
    out.kind = Kind::Null;
    out.text.clear();
  } else {
    // What stands between the statement's quotes, its quotes not doubled:
    // the engine's reader undoes the doubling.
    out.kind = Kind::Text;
    out.text.resize(text.size());
    const Copied copied = copyText(text.data(), text.size(), out.text.data(), rules);
    out.text.resize(static_cast<size_t>(copied.end - out.text.data()));
    out.ascii = (copied.seen & kHighBits) == 0;
  }
  if (memo) table.ReleaseMemo();
  return true;
}

std::string StatementExcerpt(std::string_view statement) {
  if (statement.size() <= kStatementExcerptBytes) return std::string(statement);
  std::string excerpt(statement.substr(0, kStatementExcerptBytes));
  excerpt += "... (" + std::to_string(statement.size()) + " bytes in all)";
  return excerpt;
}

std::string EncodeValue(const EncodeOptions& options, DbfTable& table, int i, int lengthLimit) {
  StatementText out;
  AppendValue(options, table, i, lengthLimit, out);
  return std::string(out.view());
}

}  // namespace writer
