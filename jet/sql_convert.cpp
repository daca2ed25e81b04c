// Conversion of a literal to a column's type, as the engine converts values
// on INSERT: numbers are kept exact (decimal digits) until the column's type
// is known, so that Currency and Decimal values are never rounded through a
// binary double, and integers round half to even like the engine's CLng.
#include <array>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "jet/error.h"
#include "jet/sql.h"
#include "jet/sql_date.h"
#include "jet/sql_lexer.h"

namespace jet::sql {

namespace {

constexpr uint16_t kDefaultTextLength = 255;
constexpr uint16_t kDefaultBinaryLength = 255;
constexpr int kMoneyScale = 4;
constexpr size_t kMaxExactDigits = 38;  // what fits in the 128-bit unscaled value
constexpr size_t kGuidBytes = 16;

// A decimal number: value = (negative ? -1 : 1) * digits * 10^exponent.
struct DecimalText {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int exponent = 0;
};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// [blanks] [sign] digits [. digits] [e [sign] digits] [blanks], or .digits.
std::optional<DecimalText> parseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  size_t end = text.size();
  while (end > i && isBlank(text[end - 1])) --end;
  text = text.substr(i, end - i);
  DecimalText number;
  i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.negative = text[i++] == '-';
  // Jet accepts blanks between a sign and its number.
  while (i < text.size() && isBlank(text[i])) ++i;
  bool anyDigit = false;
  int fractionDigits = 0;
  bool inFraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (!(number.digits.empty() && c == '0')) number.digits += c;
      if (inFraction) ++fractionDigits;
    } else if (c == '.' && !inFraction) {
      inFraction = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return std::nullopt;
  // A fraction's leading zeros matter: keep them by counting the fraction digits.
  // digits holds the significant digits of integer and fraction together.
  long exponent = -fractionDigits;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      if (value < 100000) value = value * 10 + (text[i] - '0');
    }
    exponent += negativeExponent ? -value : value;
  }
  if (i != text.size()) return std::nullopt;
  // Trailing zeros move into the exponent so that digits stay short.
  while (!number.digits.empty() && number.digits.back() == '0') {
    number.digits.pop_back();
    ++exponent;
  }
  if (number.digits.empty()) {
    number.negative = false;
    exponent = 0;
  }
  if (exponent > 100000 || exponent < -100000) {
    // Far beyond every type's range; keep the sign of the exponent only.
    exponent = exponent > 0 ? 100000 : -100000;
  }
  number.exponent = static_cast<int>(exponent);
  return number;
}

bool isZero(const DecimalText& number) {
  return number.digits.empty();
}

// The value times 10^scale, rounded half to even; nothing when it needs more
// than 38 digits.
std::optional<__int128> scaled(const DecimalText& number, int scale) {
  if (isZero(number)) return __int128{0};
  const long shift = static_cast<long>(number.exponent) + scale;
  const long length = static_cast<long>(number.digits.size());
  const long keep = length + shift;  // digits left of the decimal point after scaling
  if (keep > static_cast<long>(kMaxExactDigits)) return std::nullopt;
  __int128 value = 0;
  for (long k = 0; k < std::min(keep, length); ++k) value = value * 10 + (number.digits[k] - '0');
  for (long k = length; k < keep; ++k) value *= 10;
  if (keep < length) {
    // Round half to even on the dropped digits.
    const long firstDropped = std::max(keep, 0L);
    const int dropped = keep >= 0 ? number.digits[firstDropped] - '0' : 0;
    bool restNonZero = false;
    for (long k = firstDropped + (keep >= 0 ? 1 : 0); k < length; ++k)
      if (number.digits[k] != '0') restNonZero = true;
    if (keep < 0) restNonZero = true;  // all digits dropped below the first place
    const bool roundUp =
        keep >= 0 && (dropped > 5 || (dropped == 5 && (restNonZero || (value % 2) != 0)));
    if (roundUp) ++value;
  }
  return number.negative ? -value : value;
}

// The value as a double; nothing when it overflows. Tiny values become 0.
std::optional<double> toDouble(const DecimalText& number) {
  if (isZero(number)) return 0.0;
  // "digits e exponent": the usual short numbers are spelt on the stack.
  constexpr size_t kExponentRoom = 16;
  std::array<char, 64> small;
  std::string large;
  char* text = small.data();
  size_t room = small.size();
  if (number.digits.size() + kExponentRoom > small.size()) {
    large.resize(number.digits.size() + kExponentRoom);
    text = large.data();
    room = large.size();
  }
  std::memcpy(text, number.digits.data(), number.digits.size());
  size_t length = number.digits.size();
  text[length++] = 'e';
  const auto written = std::to_chars(text + length, text + room, number.exponent);
  length = static_cast<size_t>(written.ptr - text);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text, text + length, value);
  if (ec == std::errc::result_out_of_range) {
    const long magnitude = static_cast<long>(number.digits.size()) + number.exponent;
    if (magnitude > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return number.negative ? -value : value;
}

[[noreturn]] void mismatch() {
  throw EngineError(ErrorNumber::TypeMismatch);
}
[[noreturn]] void overflow() {
  throw EngineError(ErrorNumber::NumericOverflow);
}
[[noreturn]] void tooSmall() {
  throw EngineError(ErrorNumber::FieldTooSmall);
}

// True, False and their synonyms; the engine's True is -1.
std::optional<bool> booleanWord(std::string_view word) {
  // By length, each word has one or two candidates.
  switch (word.size()) {
    case 2:
      if (equalNoCase(word, "ON")) return true;
      if (equalNoCase(word, "NO")) return false;
      break;
    case 3:
      if (equalNoCase(word, "YES")) return true;
      if (equalNoCase(word, "OFF")) return false;
      break;
    case 4:
      if (equalNoCase(word, "TRUE")) return true;
      break;
    case 5:
      if (equalNoCase(word, "FALSE")) return false;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::string_view trimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A number as the engine spells it in text: integers in full, others with
// 15 significant digits and an E+nn exponent for very large or small values.
std::string numberText(double value) {
  if (value == 0) return "0";
  char buffer[40];
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
  }
  return buffer;
}

// A date as text, month first: m/d/yyyy, with h:mm:ss AM/PM when it has a time.
std::string dateText(double oleDate) {
  const double whole = std::trunc(oleDate);
  const auto days = static_cast<int64_t>(whole);
  const auto seconds = static_cast<int>(std::llround(std::fabs(oleDate - whole) * 86400.0));
  // Civil date from days since 1899-12-30 (inverse of daysFromEpoch).
  int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[64];
  std::string text;
  if (days != 0 || seconds == 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "/%" PRId64 "/%" PRId64, month, day, year);
    text = buffer;
  }
  if (seconds != 0) {
    const int hour = seconds / 3600 % 24;
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour % 12 == 0 ? 12 : hour % 12,
                  seconds / 60 % 60, seconds % 60, hour < 12 ? "AM" : "PM");
    if (!text.empty()) text += ' ';
    text += buffer;
  }
  return text;
}

std::vector<uint8_t> utf16le(std::string_view utf8) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      cp = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      cp = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      cp = lead & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    auto put = [&out](uint32_t unit) {
      out.push_back(static_cast<uint8_t>(unit & 0xFF));
      out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} (braces optional, or inside {guid ...})
// to the stored layout: the first three groups little-endian, the rest in order.
std::optional<std::vector<uint8_t>> parseGuid(std::string_view text) {
  std::string_view t = trimBlanks(text);
  if (t.size() >= 6 && equalNoCase(t.substr(0, 5), "{GUID") && t.back() == '}') {
    t = trimBlanks(t.substr(5, t.size() - 6));
  }
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return std::nullopt;
  std::array<uint8_t, kGuidBytes> raw{};
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      continue;
    }
    const char c = t[i];
    int v = 0;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return std::nullopt;
    raw[n / 2] = static_cast<uint8_t>(raw[n / 2] << 4 | v);
    ++n;
  }
  static constexpr std::array<size_t, kGuidBytes> kOrder = {3, 2, 1,  0,  5,  4,  7,  6,
                                                            8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<uint8_t> out(kGuidBytes);
  for (size_t i = 0; i < kGuidBytes; ++i) out[i] = raw[kOrder[i]];
  return out;
}

// The literal reduced to what the engine evaluates: a number, a text or a date.
// A text is a view of the literal's text, which outlives the scalar.
struct Scalar {
  enum class Kind { Null, Number, Text, Date } kind = Kind::Null;
  DecimalText number;
  std::string_view text;
  double date = 0;
};

Scalar evaluate(const Literal& literal) {
  Scalar scalar;
  switch (literal.kind) {
    case Literal::Kind::Null:
      break;
    case Literal::Kind::Number: {
      auto number = parseNumber(literal.text);
      if (!number) throw expressionError(ExpressionFault::MissingOperator, literal.text);
      scalar.kind = Scalar::Kind::Number;
      scalar.number = *number;
      break;
    }
    case Literal::Kind::Text:
      scalar.kind = Scalar::Kind::Text;
      scalar.text = literal.text;
      break;
    case Literal::Kind::Date: {
      const auto date = literal.date ? literal.date : parseDateTime(literal.text);
      if (!date) throw expressionError(ExpressionFault::Date, "#" + literal.text + "#");
      scalar.kind = Scalar::Kind::Date;
      scalar.date = *date;
      break;
    }
    case Literal::Kind::Binary:
      // Bytes have no reading as a number, a text or a date.
      mismatch();
    case Literal::Kind::Boolean: {
      const auto value = booleanWord(literal.text);
      if (!value) mismatch();
      scalar.kind = Scalar::Kind::Number;
      scalar.number = *parseNumber(*value ? "-1" : "0");
      break;
    }
  }
  return scalar;
}

// A scalar as a number: text is read as a number where it holds one.
DecimalText asNumber(const Scalar& scalar) {
  if (scalar.kind == Scalar::Kind::Number) return scalar.number;
  if (scalar.kind == Scalar::Kind::Date) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", scalar.date);
    return *parseNumber(buffer);
  }
  if (auto number = parseNumber(scalar.text)) return *number;
  mismatch();
}

Value integerValue(const Scalar& scalar, int64_t min, int64_t max) {
  const auto value = scaled(asNumber(scalar), 0);
  if (!value || *value < min || *value > max) overflow();
  return Value::ofInt(static_cast<int64_t>(*value));
}

Value booleanValue(const Scalar& scalar) {
  if (scalar.kind == Scalar::Kind::Text) {
    if (auto word = booleanWord(trimBlanks(scalar.text))) return Value::ofInt(*word ? 1 : 0);
  }
  return Value::ofInt(isZero(asNumber(scalar)) ? 0 : 1);
}

Value floatingValue(const Scalar& scalar, bool single) {
  const auto value = toDouble(asNumber(scalar));
  if (!value) overflow();
  if (single) {
    // Values up to FLT_MAX plus half a unit in the last place round to FLT_MAX.
    constexpr double kSingleLimit = 0x1.ffffffp+127;
    if (std::fabs(*value) >= kSingleLimit) overflow();
    return Value::ofDouble(static_cast<float>(*value));
  }
  return Value::ofDouble(*value);
}

Value dateValue(const Scalar& scalar) {
  if (scalar.kind == Scalar::Kind::Date) return Value::ofDouble(scalar.date);
  if (scalar.kind == Scalar::Kind::Text) {
    const auto date = parseDateTime(scalar.text);
    if (!date) mismatch();
    return Value::ofDouble(*date);
  }
  const auto value = toDouble(scalar.number);
  // Years 100 to 9999.
  static const double kMin = static_cast<double>(daysFromEpoch(kMinYear, 1, 1));
  static const double kMax = static_cast<double>(daysFromEpoch(kMaxYear, 12, 31)) + 1;
  if (!value || *value <= kMin - 1 || *value >= kMax) overflow();
  return Value::ofDouble(*value);
}

std::string textOf(const Scalar& scalar) {
  switch (scalar.kind) {
    case Scalar::Kind::Text:
      return std::string(scalar.text);
    case Scalar::Kind::Date:
      return dateText(scalar.date);
    case Scalar::Kind::Number: {
      const auto value = toDouble(scalar.number);
      if (!value) overflow();
      return numberText(*value);
    }
    case Scalar::Kind::Null:
      break;
  }
  return {};
}

size_t unitsOf(std::string_view text, TextUnits textUnits, void* context) {
  const auto units = utf16Units(text);
  if (!units) mismatch();
  // As many units as bytes only when every byte is ASCII, which every
  // storage counts one unit per byte.
  if (*units == text.size()) return *units;
  return textUnits ? textUnits(text, context) : *units;
}

}  // namespace

Value convert(const Literal& literal, const ColumnDef& column, TextUnits textUnits, void* context) {
  if (literal.kind == Literal::Kind::Binary &&
      (column.type == ColumnType::Binary || column.type == ColumnType::Ole)) {
    const size_t limit = column.length ? column.length : kDefaultBinaryLength;
    if (column.type == ColumnType::Binary && literal.text.size() > limit) tooSmall();
    const auto* bytes = reinterpret_cast<const uint8_t*>(literal.text.data());
    return Value::ofBytes(std::vector<uint8_t>(bytes, bytes + literal.text.size()));
  }
  const Scalar scalar = evaluate(literal);
  if (scalar.kind == Scalar::Kind::Null) {
    // A Yes/No column has no null state: null is stored as No.
    if (column.type == ColumnType::Boolean) return Value::ofInt(0);
    if (column.notNull && !column.autoNumber)
      throw EngineError(ErrorNumber::NullInRequiredField, column.name);
    return Value::null();
  }
  switch (column.type) {
    case ColumnType::Boolean:
      return booleanValue(scalar);
    case ColumnType::Byte:
      return integerValue(scalar, 0, 255);
    case ColumnType::Integer:
      return integerValue(scalar, std::numeric_limits<int16_t>::min(),
                          std::numeric_limits<int16_t>::max());
    case ColumnType::Long:
      return integerValue(scalar, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
    case ColumnType::BigInt:
      return integerValue(scalar, std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max());
    case ColumnType::Money: {
      const auto value = scaled(asNumber(scalar), kMoneyScale);
      if (!value || *value < std::numeric_limits<int64_t>::min() ||
          *value > std::numeric_limits<int64_t>::max())
        overflow();
      return Value::ofInt(static_cast<int64_t>(*value));
    }
    case ColumnType::Numeric: {
      const auto value = scaled(asNumber(scalar), column.scale);
      __int128 limit = 1;
      for (int i = 0; i < column.precision; ++i) limit *= 10;
      if (!value || *value >= limit || *value <= -limit) overflow();
      return Value::ofDecimal(*value);
    }
    case ColumnType::Single:
    case ColumnType::Double:
      return floatingValue(scalar, column.type == ColumnType::Single);
    case ColumnType::DateTime:
      return dateValue(scalar);
    case ColumnType::Text:
    case ColumnType::Memo: {
      std::string text = textOf(scalar);
      const size_t units = unitsOf(text, textUnits, context);
      const size_t limit = column.length ? column.length : kDefaultTextLength;
      if (column.type == ColumnType::Text && units > limit) tooSmall();
      return Value::ofText(std::move(text));
    }
    case ColumnType::Binary:
    case ColumnType::Ole: {
      // Text becomes the bytes of its UTF-16 form, as a string assigned to a
      // byte field; numbers and dates have no byte form.
      if (scalar.kind != Scalar::Kind::Text) mismatch();
      if (!utf16Units(scalar.text)) mismatch();
      std::vector<uint8_t> bytes = utf16le(scalar.text);
      const size_t limit = column.length ? column.length : kDefaultBinaryLength;
      if (column.type == ColumnType::Binary && bytes.size() > limit) tooSmall();
      return Value::ofBytes(std::move(bytes));
    }
    case ColumnType::Guid: {
      if (scalar.kind != Scalar::Kind::Text) mismatch();
      auto guid = parseGuid(scalar.text);
      if (!guid) mismatch();
      return Value::ofBytes(std::move(*guid));
    }
    case ColumnType::Complex:
      break;
  }
  mismatch();
}

namespace {

// A number into reused storage: only the members its kind reads are set, so
// the text and bytes of the value before keep their room.
void setInt(Value& out, int64_t v) {
  out.kind = Value::Kind::Int;
  out.i = v;
  out.d = 0;
}
void setDouble(Value& out, double v) {
  out.kind = Value::Kind::Double;
  out.d = v;
  out.i = 0;
}

// A decimal whose digits make an integer of at most 53 bits, with at most 22
// digits after its point, is that integer divided by a power of ten: both
// are exact doubles, so one division rounds the exact quotient once, as the
// general reading does. False for every other.
bool exactDecimal(uint64_t mantissa, size_t decimals, double& value) {
  constexpr uint64_t kExactIntegers = uint64_t{1} << 53;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (mantissa > kExactIntegers || decimals >= std::size(kPowers)) return false;
  value = static_cast<double>(mantissa) / kPowers[decimals];
  return true;
}

}  // namespace

std::optional<PlainNumber> readPlainNumber(std::string_view text) {
  // Up to 18 digits fit int64 whatever they are; longer numbers are not plain.
  constexpr size_t kMaxPlainBytes = 18;
  PlainNumber number;
  number.negative = !text.empty() && text[0] == '-';
  const std::string_view body = text.substr(number.negative ? 1 : 0);
  if (body.empty() || body.size() > kMaxPlainBytes) return std::nullopt;
  // One pass: the digits as one integer, and the point, which must stand
  // between digits.
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < body.size(); ++i) {
    const auto digit = static_cast<unsigned>(body[i] - '0');
    if (digit <= 9) {
      number.digits = number.digits * 10 + digit;
    } else if (body[i] == '.' && point == std::string_view::npos && i > 0 && i + 1 < body.size()) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (point != std::string_view::npos)
    number.decimals = static_cast<uint16_t>(body.size() - point - 1);
  return number;
}

namespace {

// Plain numbers as the converter writes them ("-12", "3.25"), from what their
// reader read or from their text. Both give what the general path gives: the
// exact integer, or the double nearest to the exact decimal.
bool fastNumber(const Literal& literal, const ColumnDef& column, Value& out) {
  PlainNumber number;
  if (literal.plain) {
    number = *literal.plain;
  } else if (const auto read = readPlainNumber(literal.text)) {
    number = *read;
  } else {
    return false;
  }
  const uint64_t digits = number.digits;
  const bool negative = number.negative;
  switch (column.type) {
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::BigInt: {
      if (number.decimals != 0) return false;
      int64_t value = static_cast<int64_t>(digits);
      if (negative) value = -value;
      int64_t min = std::numeric_limits<int64_t>::min();
      int64_t max = std::numeric_limits<int64_t>::max();
      if (column.type == ColumnType::Byte) {
        min = 0;
        max = 255;
      } else if (column.type == ColumnType::Integer) {
        min = std::numeric_limits<int16_t>::min();
        max = std::numeric_limits<int16_t>::max();
      } else if (column.type == ColumnType::Long) {
        min = std::numeric_limits<int32_t>::min();
        max = std::numeric_limits<int32_t>::max();
      }
      if (value < min || value > max) overflow();
      setInt(out, value);
      return true;
    }
    case ColumnType::Double:
    case ColumnType::Single: {
      double value = 0;
      if (!exactDecimal(digits, number.decimals, value)) {
        const std::string_view body = std::string_view(literal.text).substr(negative ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (ec != std::errc{} || ptr != body.data() + body.size()) return false;
      }
      // Zero has no sign here, as in the general path.
      if (value != 0 && negative) value = -value;
      // 18 digits stay far inside the range of a single, let alone a double.
      setDouble(out, column.type == ColumnType::Single ? static_cast<float>(value) : value);
      return true;
    }
    case ColumnType::Boolean: {
      // Any number but zero is Yes, whatever its sign.
      setInt(out, digits != 0 ? 1 : 0);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void convert(Literal& literal, const ColumnDef& column, Value& out, TextUnits textUnits,
             void* context) {
  if (literal.kind == Literal::Kind::Number && fastNumber(literal, column, out)) return;
  // NULL where a column may hold it (Yes/No has no null state, required columns refuse it).
  if (literal.kind == Literal::Kind::Null && column.type != ColumnType::Boolean &&
      (!column.notNull || column.autoNumber)) {
    out.kind = Value::Kind::Null;
    out.i = 0;
    out.d = 0;
    return;
  }
  // A date the reader has read already, and a boolean word, into their own types.
  if (literal.kind == Literal::Kind::Date && literal.date && column.type == ColumnType::DateTime) {
    setDouble(out, *literal.date);
    return;
  }
  if (literal.kind == Literal::Kind::Boolean && column.type == ColumnType::Boolean) {
    if (const auto word = booleanWord(literal.text)) {
      setInt(out, *word ? 1 : 0);
      return;
    }
  }
  if (literal.kind == Literal::Kind::Text &&
      (column.type == ColumnType::Text || column.type == ColumnType::Memo)) {
    // ASCII text is as many units long as it has bytes, in every storage.
    const size_t units =
        literal.ascii ? literal.text.size() : unitsOf(literal.text, textUnits, context);
    const size_t limit = column.length ? column.length : kDefaultTextLength;
    if (column.type == ColumnType::Text && units > limit) tooSmall();
    out.kind = Value::Kind::Text;
    // With both strings on the heap, the swap trades pointers: short texts
    // would otherwise be copied both ways, row after row.
    constexpr size_t kHeldText = 32;
    if (literal.text.capacity() < kHeldText) literal.text.reserve(kHeldText);
    if (out.text.capacity() < kHeldText) out.text.reserve(kHeldText);
    out.text.swap(literal.text);
    out.asciiText = literal.ascii;
    return;
  }
  out = convert(literal, column, textUnits, context);
}

}  // namespace jet::sql
