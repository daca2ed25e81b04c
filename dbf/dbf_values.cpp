// Field values of the loaded record: text renderings by type letter, numbers,
// dates and date-times. Everything renders into the table's value buffer.
//
// Numbers are parsed and printed without the C library's locale: a program
// that sets a locale with a decimal comma must still render 12.50.
#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dbf/dbf_table.h"

namespace {

constexpr int64_t kLastJulianDay = 5373484;  // 31 December 9999
constexpr int64_t kJulianDayOfYearZero = 1721059;
constexpr int64_t kDaysPer400Years = 146097;
constexpr int kMsPerHour = 3600000;
constexpr double kMsPerDay = 86400000.0;
constexpr int32_t kJulianDayBeforeYearOne = 1721425;
// Past 31 December 9999 (3,652,059 days) a timestamp is not a date.
constexpr double kMaxLevel7Milliseconds = 3652060.0 * kMsPerDay;

bool IsLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int month, int64_t year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

struct DateTimeParts {
  int64_t year = 0;
  int month = 1;
  int64_t day = 0;
  int64_t hour = 0, minute = 0, second = 0;

  bool Valid() const {
    return second >= 0 && second < 60 && minute >= 0 && minute < 60 && hour >= 0 && hour <= 23 &&
           month >= 1 && month <= 12 && day >= 1 && year >= 0 && year <= 9999 &&
           day <= DaysInMonth(month, year);
  }
};

// The bytes of field `f` widened to `n` bytes; bytes past the field are 0.
void FieldBytes(const uint8_t* record, const DbfField& f, uint8_t* out, size_t n) {
  size_t have = std::min<size_t>(f.fullLength, n);
  std::memcpy(out, record + f.offset, have);
  std::memset(out + have, 0, n - have);
}

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

// Decimal integer at the start of `n` bytes, as atoi reads it: leading
// white space, a sign, digits; 0 when there are none.
int64_t ParseInteger(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  int64_t value = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9' && value < 100000000000; ++i)
    value = value * 10 + (p[i] - '0');
  return negative ? -value : value;
}

// Julian day number and milliseconds since midnight to calendar parts.
DateTimeParts FromJulian(int32_t julianDay, int32_t milliseconds) {
  DateTimeParts t;
  if (julianDay > kLastJulianDay) return t;
  int64_t d = int64_t{julianDay} - kJulianDayOfYearZero;
  if (d > 0) {
    // Whole 400-year cycles first: year 0 starts a cycle (it is a leap year).
    int64_t cycles = (d - 1) / kDaysPer400Years;
    t.year = 400 * cycles;
    d -= cycles * kDaysPer400Years;
    while (d > (IsLeapYear(t.year) ? 366 : 365)) {
      d -= IsLeapYear(t.year) ? 366 : 365;
      ++t.year;
    }
    while (d > DaysInMonth(t.month, t.year)) {
      d -= DaysInMonth(t.month, t.year);
      ++t.month;
    }
  }
  t.day = d;
  t.hour = milliseconds / kMsPerHour;
  int64_t seconds = milliseconds / 1000 - t.hour * 3600;
  t.minute = seconds / 60;
  t.second = seconds % 60;
  return t;
}

// Writes `value` as printf's "%<width>.<precision>f" would in the C locale.
// Returns the length written (the buffer holds kValueBufferSize bytes).
size_t FormatFixed(char* out, double value, int width, int precision) {
  char digits[kValueBufferSize / 2];
  size_t length;
  if (std::isfinite(value)) {
    auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - digits) : 0;
  } else {
    const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    length = std::strlen(word);
    std::memcpy(digits, word, length);
  }
  size_t pad = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits, length);
  out[pad + length] = 0;
  return pad + length;
}

// The common short number ([sign] digits [. digits], at most 15 digits in
// all) without the C library: its digits as an integer are exact in a double,
// and so is a power of ten up to 10^22, so one division rounds correctly and
// gives what strtod gives. Nothing for any other form.
std::optional<double> ExactDecimal(const char* begin, const char* end) {
  constexpr int kMaxExactDigits = 15;
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  int64_t digits = 0;
  int count = 0;
  int fraction = 0;
  bool point = false;
  for (; p < end; ++p) {
    if (*p == '.' && !point) {
      point = true;
    } else if (*p >= '0' && *p <= '9') {
      if (++count > kMaxExactDigits) return std::nullopt;
      digits = digits * 10 + (*p - '0');
      if (point) ++fraction;
    } else {
      return std::nullopt;  // an exponent
    }
  }
  const double value = static_cast<double>(digits) / kPowersOfTen[fraction];
  return negative ? -value : value;
}

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// Decimal number at the start of `text` as the C library's conversion reads
// it (leading white space, sign, digits, point, exponent; nothing else, so no
// hexadecimal or "inf"); 0 when there is none.
double ParseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  if (!digits) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  if (auto exact = ExactDecimal(start, p)) return *exact;
  char number[kValueBufferSize / 64];
  size_t n = std::min<size_t>(static_cast<size_t>(p - start), sizeof number - 1);
  std::memcpy(number, start, n);
  number[n] = 0;
  return strtod_l(number, nullptr, CLocale());
}

// Writes the number in a numeric field's text (`n` bytes, read as TextNumber
// reads them) as FormatFixed writes the double that the text reads as, with
// integer arithmetic only. This is possible when the text is a plain decimal
// ([sign] digits [point digits], the point '.' or ','), with no more fraction
// digits than `precision`, whose digits scaled to `precision` places make an
// integer N below 10^15: the double nearest the number is within N * 2^-53
// (less than half a unit of the last place) of it, so printing that double
// with `precision` places gives back exactly the digits of N. Returns the
// length written; 0, with nothing written, for every other text.
size_t FormatExactNumber(char* out, const uint8_t* text, size_t n, int width, int precision) {
  constexpr int kMaxDigits = 15;
  static constexpr auto kPowersOfTen = [] {
    std::array<uint64_t, kMaxDigits + 1> powers{};
    powers[0] = 1;
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 10;
    return powers;
  }();
  if (precision < 0 || precision > kMaxDigits) return 0;
  size_t i = 0;
  // A NUL byte ends the text, as it ends TextNumber's copy.
  auto at = [&](size_t k) -> uint8_t { return k < n ? text[k] : 0; };
  while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  uint64_t digits = 0;
  int significant = 0;  // digits from the first one that is not 0
  int fraction = 0;
  bool any = false;
  for (; at(i) >= '0' && at(i) <= '9'; ++i) {
    any = true;
    if (significant > 0 || at(i) != '0') ++significant;
    if (significant > kMaxDigits) return 0;
    digits = digits * 10 + (at(i) - '0');
  }
  // The first comma of the text is a decimal point; one before the number
  // would have stopped it above.
  if (at(i) == '.' || at(i) == ',') {
    for (++i; at(i) >= '0' && at(i) <= '9'; ++i) {
      any = true;
      if (significant > 0 || at(i) != '0') ++significant;
      if (significant > kMaxDigits || ++fraction > precision) return 0;
      digits = digits * 10 + (at(i) - '0');
    }
  }
  if (at(i) == 'e' || at(i) == 'E') return 0;  // maybe an exponent
  // A text without digits reads as 0, without its sign.
  if (!any) negative = false;
  const int scale = precision - fraction;
  if (significant + scale > kMaxDigits) return 0;
  const uint64_t scaled = digits * kPowersOfTen[scale];
  const uint64_t whole = scaled / kPowersOfTen[precision];
  const uint64_t part = scaled % kPowersOfTen[precision];

  char number[2 * kMaxDigits + 3];
  char* end = number + sizeof number;
  char* p = end;
  for (int k = 0; k < precision; ++k) *--p = static_cast<char>('0' + part / kPowersOfTen[k] % 10);
  if (precision > 0) *--p = '.';
  uint64_t w = whole;
  do {
    *--p = static_cast<char>('0' + w % 10);
    w /= 10;
  } while (w != 0);
  if (negative) *--p = '-';
  const size_t length = static_cast<size_t>(end - p);
  const size_t pad = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, p, length);
  out[pad + length] = 0;
  return pad + length;
}

// True when a numeric field's text (`n` bytes) is already written the way
// FormatExactNumber writes it at width `n` with `decimals` places: blanks, an
// optional '-', the integer digits without a leading zero (a lone 0 is one),
// and with decimals a point and exactly that many digits, 15 digits at most in
// all, ending at the end of the field. Such a text renders as itself. With
// `number`, its digits as one integer, whether it has the minus and where its
// first byte after the blanks lies, read in the same pass.
bool IsRenderedNumber(const uint8_t* text, size_t n, int decimals,
                      DbfTable::RenderedDigits* number = nullptr) {
  constexpr size_t kMaxDigits = 15;
  const auto places = static_cast<size_t>(decimals);
  // A field with no room for the leading digit renders without it.
  if (places != 0 && n == places + 1) return false;
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const size_t begin = i;
  if (i < n && text[i] == '-') ++i;
  const size_t integerStart = i;
  // At most 15 digits of value: their integer fits 64 bits (more only wrap
  // it, and are refused). Counting them as they go spares the value maker a
  // second pass over the text.
  uint64_t digits = 0;
  unsigned digit;
  while (i < n && (digit = static_cast<unsigned>(text[i] - '0')) <= 9) {
    digits = digits * 10 + digit;
    ++i;
  }
  const size_t integerDigits = i - integerStart;
  if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == '0')) return false;
  if (places == 0) {
    if (i != n || integerDigits > kMaxDigits) return false;
  } else {
    if (i == n || text[i] != '.' || n - i - 1 != places) return false;
    for (++i; i < n; ++i) {
      digit = static_cast<unsigned>(text[i] - '0');
      if (digit > 9) return false;
      digits = digits * 10 + digit;
    }
    if (integerDigits + places > kMaxDigits) return false;
  }
  if (number) {
    number->digits = digits;
    number->negative = integerStart != begin;
    number->begin = begin;
  }
  return true;
}

}  // namespace

// ---- Decoders shared by the renderings ----------------------------------------

// The number in field `f`'s text (length byte), with a decimal comma read as
// a point.
double DbfTable::TextNumber(const DbfField& f) const {
  char text[256 + 1];
  std::memcpy(text, recordBuffer_.get() + f.offset, f.length);
  text[f.length] = 0;
  if (char* comma = std::strchr(text, ',')) *comma = '.';
  return ParseDecimal(text);
}

namespace {

// 4-byte integer. Level-7 tables store it big-endian with the sign bit
// flipped, so that stored bytes sort in value order.
int32_t Integer4(const uint8_t* record, const DbfField& f, bool level7) {
  uint8_t b[4];
  FieldBytes(record, f, b, 4);
  if (!level7) return Le32(b);
  uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return static_cast<int32_t>(v ^ 0x80000000u);
}

int64_t Integer8(const uint8_t* record, const DbfField& f) {
  uint8_t b[8];
  FieldBytes(record, f, b, 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  return static_cast<int64_t>(v);
}

double Currency(const uint8_t* record, const DbfField& f) {
  uint8_t b[8];
  FieldBytes(record, f, b, 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  return static_cast<double>(static_cast<int64_t>(v)) / 10000.0;
}

double LittleEndianDouble(const uint8_t* record, const DbfField& f) {
  uint8_t b[8];
  FieldBytes(record, f, b, 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Level-7 double: big-endian, positive values with the top bit set, negative
// values stored bitwise inverted.
double Level7Double(const uint8_t* record, const DbfField& f) {
  uint8_t b[8];
  FieldBytes(record, f, b, 8);
  bool negative = (b[0] & 0x80) == 0;
  if (negative)
    for (uint8_t& x : b) x = static_cast<uint8_t>(~x);
  b[0] &= 0x7F;
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | b[k];
  double d;
  std::memcpy(&d, &v, sizeof d);
  if (negative) d = -d;
  return std::isfinite(d) ? d : 0;
}

// Level-7 timestamp: a big-endian IEEE double counting milliseconds in days
// where 1 January of year 1 is day 1 (Julian day 1,721,426), so the whole
// days plus 1,721,425 are the Julian day. Zero, negative and absurd values
// leave every part 0.
DateTimeParts Level7Timestamp(const uint8_t* record, const DbfField& f) {
  uint8_t b[8];
  FieldBytes(record, f, b, 8);
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | b[k];
  double ms;
  std::memcpy(&ms, &v, sizeof ms);
  if (!(ms > 0 && ms < kMaxLevel7Milliseconds)) return DateTimeParts{};
  double days = std::floor(ms / kMsPerDay);
  auto msOfDay = static_cast<int32_t>(ms - days * kMsPerDay);
  return FromJulian(static_cast<int32_t>(days) + kJulianDayBeforeYearOne, msOfDay);
}

}  // namespace

int64_t DbfTable::MemoBlockNumber(const DbfField& f) const {
  if (f.fullLength == 4) return Integer4(recordBuffer_.get(), f, level7_);
  // The usual reference: blanks, then up to nine digits reaching the end of
  // the field (or nothing, no reference). It reads as its digits; any other
  // text goes through the number reader.
  constexpr size_t kMaxPlainDigits = 9;
  const uint8_t* text = recordBuffer_.get() + f.offset;
  size_t k = 0;
  while (k < f.length && text[k] == ' ') ++k;
  if (f.length - k <= kMaxPlainDigits) {
    int64_t block = 0;
    size_t d = k;
    for (; d < f.length && text[d] >= '0' && text[d] <= '9'; ++d)
      block = block * 10 + (text[d] - '0');
    if (d == f.length) return block;
  }
  double n = TextNumber(f);
  // Block numbers are 32-bit; anything else is no reference.
  if (!(n > -2147483649.0 && n < 2147483648.0)) return 0;
  return static_cast<int64_t>(n);
}

bool DbfTable::MemoIsFull(const DbfField& f) const {
  if (VersionByte() == 0xE5) {
    uint8_t b[10];
    FieldBytes(recordBuffer_.get(), f, b, sizeof b);
    for (uint8_t x : b)
      if (x != 0) return true;
    return false;
  }
  return MemoBlockNumber(f) != 0;
}

// ---- Renderings -----------------------------------------------------------------

// The field's bytes up to the first NUL, trimmed by trimMode as TrimValue
// trims, found in the record first so that only the kept text is copied.
size_t DbfTable::RenderStoredText(const DbfField& f) {
  const std::string_view text = StoredText(f);
  std::memcpy(valueBuffer_.get(), text.data(), text.size());
  valueBuffer_[text.size()] = 0;
  return text.size();
}

namespace {

constexpr uint64_t kWordOnes = 0x0101010101010101ull;
constexpr uint64_t kWordHighBits = 0x8080808080808080ull;
constexpr uint64_t kWordBlanks = 0x2020202020202020ull;

// Length of `text` without its trailing blanks; character fields are mostly
// padding, so eight blanks are passed over at a time first.
size_t WithoutTrailingBlanks(const char* text, size_t end) {
  while (end >= sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text + end - sizeof word, sizeof word);
    if (word != kWordBlanks) break;
    end -= sizeof word;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return end;
}

// Place of the first NUL among the `n` bytes of `text`, or n. Texts are short:
// words are tested here rather than in a library call.
size_t FirstNul(const char* text, size_t n) {
  size_t k = 0;
  for (; k + sizeof(uint64_t) <= n; k += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text + k, sizeof word);
    if (((word - kWordOnes) & ~word & kWordHighBits) != 0) break;
  }
  while (k < n && text[k] != 0) ++k;
  return k;
}

}  // namespace

size_t DbfTable::VarLength(const DbfField& f) const {
  if (f.fullLength == 0 || !NullFlagSet(f.lengthBit)) return f.fullLength;
  // The last byte holds the length; it cannot be the field's full length,
  // which needs no length byte.
  const size_t length = recordBuffer_[f.offset + f.fullLength - 1];
  return std::min<size_t>(length, f.fullLength - 1u);
}

std::string_view DbfTable::FieldStoredBytes(int i) const {
  const DbfField* f = Field(i);
  if (!f) return {};
  return {reinterpret_cast<const char*>(recordBuffer_.get() + f->offset), VarLength(*f)};
}

std::string_view DbfTable::StoredText(const DbfField& f) const {
  const char* text = reinterpret_cast<const char*>(recordBuffer_.get() + f.offset);
  const bool trailing = trimMode == 1 || trimMode == 3;
  const size_t length = f.lengthBit >= 0 ? VarLength(f) : f.fullLength;
  // The text ends at its first NUL. Trailing blanks are dropped first, so that
  // only the kept part is looked through for a NUL: none lies among them.
  size_t end = trailing ? WithoutTrailingBlanks(text, length) : length;
  if (const size_t nul = FirstNul(text, end); nul < end)
    end = trailing ? WithoutTrailingBlanks(text, nul) : nul;
  size_t begin = 0;
  if (trimMode == 2 || trimMode == 3)
    while (begin < end && text[begin] == ' ') ++begin;
  return {text + begin, end - begin};
}

namespace {

// The length snprintf reports for what it wrote into the value buffer, which
// always has room for these short texts.
size_t Printed(int result) {
  return result > 0 ? static_cast<size_t>(result) : 0;
}

size_t Spaces(char* out, size_t n) {
  std::memset(out, ' ', n);
  out[n] = 0;
  return n;
}

// Writes `value` as printf's "%0<width>lld" would and moves `out` past it.
void PutNumber(char*& out, int64_t value, int width) {
  // The parts of a valid date and time: exactly their width.
  if (width == 2 && value >= 0 && value < 100) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return;
  }
  if (width == 4 && value >= 0 && value < 10000) {
    *out++ = static_cast<char>('0' + value / 1000);
    *out++ = static_cast<char>('0' + value / 100 % 10);
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return;
  }
  if (value < 0 || value > 999999999) {
    out += std::snprintf(out, 24, "%0*lld", width, static_cast<long long>(value));
    return;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int k = n; k < width; ++k) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
}

// Returns the length written.
size_t FormatDate(char* out, int format, char sep, const DateTimeParts& t, bool withTime) {
  char* const start = out;
  // The three parts in the format's order, with their widths.
  struct Part {
    int64_t value;
    int width;
  };
  const Part year{t.year, 4}, month{t.month, 2}, day{t.day, 2};
  Part order[3] = {year, month, day};
  if (format == 1) {
    order[0] = day;
    order[2] = year;
  } else if (format == 2) {
    order[0] = month;
    order[1] = day;
    order[2] = year;
  }
  const bool separated = format >= 1 && format <= 3;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && separated) *out++ = sep;
    PutNumber(out, order[k].value, order[k].width);
  }
  if (withTime) {
    const bool spaced = format != 4;
    if (spaced) *out++ = ' ';
    PutNumber(out, t.hour, 2);
    if (spaced) *out++ = ':';
    PutNumber(out, t.minute, 2);
    if (spaced) *out++ = ':';
    PutNumber(out, t.second, 2);
  }
  *out = 0;
  return static_cast<size_t>(out - start);
}

}  // namespace

size_t DbfTable::RenderDate(const DbfField& f) {
  const uint8_t* p = recordBuffer_.get() + f.offset;
  auto part = [&](size_t from, size_t n) {
    return from >= f.fullLength ? 0
                                : ParseInteger(p + from, std::min<size_t>(n, f.fullLength - from));
  };
  auto digit = [&](size_t k) { return p[k] >= '0' && p[k] <= '9'; };
  DateTimeParts t;
  int64_t month;
  const bool allDigits = f.fullLength >= 8 && digit(0) && digit(1) && digit(2) && digit(3) &&
                         digit(4) && digit(5) && digit(6) && digit(7);
  if (allDigits) {
    // The usual YYYYMMDD, read without the general parser.
    auto number = [&](size_t from, size_t n) {
      int64_t value = 0;
      for (size_t k = from; k < from + n; ++k) value = value * 10 + (p[k] - '0');
      return value;
    };
    t.year = number(0, 4);
    month = number(4, 2);
    t.day = number(6, 2);
  } else {
    t.year = part(0, 4);
    month = part(4, 2);
    t.day = part(6, 2);
  }
  t.month = month >= 1 && month <= 12 ? static_cast<int>(month) : 0;
  if (!t.Valid()) return Spaces(valueBuffer_.get(), dateFormat == 0 ? 8 : 10);
  if (dateFormat < 1 || dateFormat > 4) return RenderStoredText(f);
  if (allDigits) return CopyDateDigits(reinterpret_cast<const char*>(p));
  return FormatDate(valueBuffer_.get(), dateFormat, dateSeparator_, t, false);
}

// A valid date stored as eight digits holds what FormatDate prints for it
// (four digits of year, two each of month and day): the digits are copied in
// the order of dateFormat (1 to 4) instead of being printed again. Every copy
// has a fixed size, so none is a library call.
size_t DbfTable::CopyDateDigits(const char* stored) {
  constexpr size_t kYear = 0, kMonth = 4, kDay = 6;
  constexpr size_t kSeparated = 10, kPlain = 8;
  char* const out = valueBuffer_.get();
  const char separator = dateSeparator_;
  // Writes the two-digit part at `from` and a separator at out[at].
  auto pair = [&](size_t at, size_t from) {
    std::memcpy(out + at, stored + from, 2);
    out[at + 2] = separator;
  };
  switch (dateFormat) {
    case 1:
      pair(0, kDay);
      pair(3, kMonth);
      std::memcpy(out + 6, stored + kYear, 4);
      break;
    case 2:
      pair(0, kMonth);
      pair(3, kDay);
      std::memcpy(out + 6, stored + kYear, 4);
      break;
    case 3:
      std::memcpy(out, stored + kYear, 4);
      out[4] = separator;
      pair(5, kMonth);
      std::memcpy(out + 8, stored + kDay, 2);
      break;
    default:
      std::memcpy(out, stored, kPlain);
      out[kPlain] = 0;
      return kPlain;
  }
  out[kSeparated] = 0;
  return kSeparated;
}

size_t DbfTable::RenderDateTime(const DbfField& f, bool checkValidity) {
  const uint8_t* p = recordBuffer_.get() + f.offset;
  DateTimeParts t;
  if (f.type == '@' && level7_) {
    t = Level7Timestamp(recordBuffer_.get(), f);
  } else if (f.type == '@' || f.type == '=' || (f.length == 8 && f.decimals == 0)) {
    // Binary date-times; Harbour's time stamps (@ outside level-7 tables, and
    // = for the time of the last change) are stored as Visual FoxPro's.
    uint8_t b[8];
    FieldBytes(recordBuffer_.get(), f, b, sizeof b);
    t = FromJulian(Le32(b), Le32(b + 4));
  } else {
    auto part = [&](size_t from, size_t n) {
      return from >= f.fullLength
                 ? 0
                 : ParseInteger(p + from, std::min<size_t>(n, f.fullLength - from));
    };
    t.year = part(0, 4);
    int64_t month = part(4, 2);
    t.month = month >= 1 && month <= 12 ? static_cast<int>(month) : 0;
    t.day = part(6, 2);
    t.hour = part(8, 2);
    t.minute = part(10, 2);
    t.second = part(12, 2);
  }
  if (checkValidity && !t.Valid()) return Spaces(valueBuffer_.get(), dateFormat == 0 ? 14 : 19);
  if (dateFormat < 1 || dateFormat > 4) return RenderStoredText(f);
  if (t.month < 1 || t.month > 12) t.month = 1;
  return FormatDate(valueBuffer_.get(), dateFormat, dateSeparator_, t, true);
}

char* DbfTable::FieldText(int i) {
  const DbfField* field = Field(i);
  if (!field) return nullptr;
  RenderValue(*field);
  return valueBuffer_.get();
}

std::string_view DbfTable::FieldValue(int i) {
  const DbfField* field = Field(i);
  if (!field) return {};
  return {valueBuffer_.get(), RenderValue(*field)};
}

bool DbfTable::RenderedNumber(int i, RenderedDigits& number) const {
  const DbfField* f = Field(i);
  if (!f || (f->type != 'N' && f->type != 'F')) return false;
  const uint8_t* stored = recordBuffer_.get() + f->offset;
  if (!IsRenderedNumber(stored, f->length, f->decimals, &number)) return false;
  number.text = {reinterpret_cast<const char*>(stored) + number.begin, f->length - number.begin};
  number.decimals = static_cast<uint16_t>(f->decimals);
  return true;
}

std::string_view DbfTable::FieldView(int i) {
  const DbfField* field = Field(i);
  if (!field) return {};
  const DbfField& f = *field;
  const char* stored = reinterpret_cast<const char*>(recordBuffer_.get() + f.offset);
  switch (f.type) {
    case 'C':
    case 'V':
    case 'Q':
    case '0':
      return StoredText(f);
    case 'N':
    case 'F':
      if (IsRenderedNumber(recordBuffer_.get() + f.offset, f.length, f.decimals))
        return {stored, f.length};
      break;
    case 'L':
      return {stored, f.fullLength > 0 && stored[0] != 0 ? size_t{1} : 0};
    default:
      break;
  }
  return {valueBuffer_.get(), RenderValue(f)};
}

size_t DbfTable::RenderValue(const DbfField& f) {
  const uint8_t* record = recordBuffer_.get();
  char* out = valueBuffer_.get();
  switch (f.type) {
    case 'C':
    case 'V':
    case 'Q':
    case '0':
      return RenderStoredText(f);
    case 'N':
    case 'F': {
      if (IsRenderedNumber(record + f.offset, f.length, f.decimals)) {
        std::memcpy(out, record + f.offset, f.length);
        out[f.length] = 0;
        return f.length;
      }
      size_t length = FormatExactNumber(out, record + f.offset, f.length, f.length, f.decimals);
      if (length == 0) length = FormatFixed(out, TextNumber(f), f.length, f.decimals);
      // A field with no room for a leading digit ("N 3,2": ".50") drops it.
      if (f.decimals != 0 && f.length == f.decimals + 1 && length > 0) {
        std::memmove(out, out + 1, length);
        --length;
      }
      return length;
    }
    case 'L':
      out[0] = static_cast<char>(record[f.offset]);
      out[f.fullLength > 0 ? 1 : 0] = 0;
      return out[0] != 0 ? 1 : 0;
    case 'D':
      return RenderDate(f);
    case 'T':
    case '@':
    case '=':
      return RenderDateTime(f, true);
    case '^':
      // Harbour's row version: a little-endian 64-bit counter.
      return Printed(std::snprintf(out, kValueBufferSize, "%20lld",
                                   static_cast<long long>(Integer8(record, f))));
    case '+':
    case 'I':
      return Printed(std::snprintf(out, kValueBufferSize, "%10d", Integer4(record, f, level7_)));
    case 'Y':
      return FormatFixed(out, Currency(record, f), 24, 4);
    case 'O':
      return FormatFixed(out, Level7Double(record, f), 20, 8);
    case 'B':
      if (f.length == 8) return FormatFixed(out, LittleEndianDouble(record, f), 20, f.decimals);
      [[fallthrough]];
    case 'G':
    case 'M':
    case 'W':
      return Printed(std::snprintf(out, kValueBufferSize, "%-10s",
                                   MemoIsFull(f) ? "Full memo" : "Empty memo"));
    default:
      out[0] = 0;
      return 0;
  }
}

double DbfTable::FieldNumber(int i) {
  const DbfField* field = Field(i);
  if (!field) return 0;
  const uint8_t* record = recordBuffer_.get();
  switch (field->type) {
    case '+':
    case 'I':
      return Integer4(record, *field, level7_);
    case 'B':
      return LittleEndianDouble(record, *field);
    case 'F':
    case 'N':
      return TextNumber(*field);
    case 'O':
      return Level7Double(record, *field);
    case 'Y':
      return Currency(record, *field);
    default:
      return 0;
  }
}

char* DbfTable::TrimValue(int mode) {
  char* text = valueBuffer_.get();
  if (mode == 1 || mode == 3) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = 0;
  }
  if (mode == 2 || mode == 3) {
    size_t skip = 0;
    while (text[skip] == ' ') ++skip;
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  }
  return text;
}

void DbfTable::SetDateSeparator(char separator) {
  dateSeparator_ = separator ? separator : '.';
}
