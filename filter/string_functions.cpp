#include "filter/string_functions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace filter {
namespace {

enum class Function {
  kTrim,
  kLtrim,
  kRtrim,
  kSubstr,
  kLeft,
  kRight,
  kDtos,
  kUpper,
  kLower,
  kCap,
  kSpace,
  kReplicate
};

struct Name {
  std::string_view text;  // upper case, with its '('
  Function function;
};

constexpr std::array<Name, 12> kNames = {{
    {"TRIM(", Function::kTrim},
    {"LTRIM(", Function::kLtrim},
    {"RTRIM(", Function::kRtrim},
    {"SUBSTR(", Function::kSubstr},
    {"LEFT(", Function::kLeft},
    {"RIGHT(", Function::kRight},
    {"DTOS(", Function::kDtos},
    {"UPPER(", Function::kUpper},
    {"LOWER(", Function::kLower},
    {"CAP(", Function::kCap},
    {"SPACE(", Function::kSpace},
    {"REPLICATE(", Function::kReplicate},
}};

// Counts and positions are clamped here; nothing longer fits into a side anyway.
constexpr long kNumberLimit = 1'000'000;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The name that begins at `pos`, or nullptr.
const Name* NameAt(std::string_view text, size_t pos) {
  for (const Name& name : kNames) {
    if (text.size() - pos < name.text.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.text.size(); ++i)
      same = Upper(text[pos + i]) == name.text[i];
    if (same) return &name;
  }
  return nullptr;
}

// A count as the C library's atoi reads it: leading spaces, a sign, digits;
// 0 when there are none.
long LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    value = std::min(kNumberLimit, value * 10 + (text[i] - '0'));
  return negative ? -value : value;
}

// True when the text is nothing but an integer (spaces around it allowed).
bool IsInteger(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

size_t Clamp(long n, size_t limit) {
  return n <= 0 ? 0 : std::min(static_cast<size_t>(n), limit);
}

// The text before the last comma and the count after it; false without a comma.
// The last comma is taken because the text may hold commas of its own.
bool SplitCount(std::string_view argument, std::string_view& text, long& count) {
  const size_t comma = argument.rfind(',');
  if (comma == std::string_view::npos) return false;
  text = argument.substr(0, comma);
  count = LeadingNumber(argument.substr(comma + 1));
  return true;
}

std::string_view TrimLeft(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}
std::string_view TrimRight(std::string_view s) {
  const size_t last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// A date written in the layout of `dateFormat` (D.M.Y, M.D.Y, Y.M.D, or
// YYYYMMDD for the others) as YYYYMMDD, with hhmmss when the argument is a
// date-time (longer than 10 characters). A date field is written into a
// condition as YYYYMMDD[hhmmss] already, which none of the separated layouts can
// be, so such an argument stays as it is.
bool Dtos(std::string_view date, int dateFormat, SideText& out) {
  const bool separated = dateFormat >= 1 && dateFormat <= 3;
  if (separated && (date.size() == 8 || date.size() == 14) &&
      std::all_of(date.begin(), date.end(), IsDigit))
    return out.Append(date);
  // 1-based character positions of year, month, day and hour; the minute and
  // second follow the hour at `step`.
  int year = 1, month = 5, day = 7, hour = 9, step = 2;
  switch (dateFormat) {
    case 1:
      day = 1, month = 4, year = 7, hour = 12, step = 3;
      break;
    case 2:
      month = 1, day = 4, year = 7, hour = 12, step = 3;
      break;
    case 3:
      year = 1, month = 6, day = 9, hour = 12, step = 3;
      break;
    default:
      break;
  }
  const auto copy = [&](int from, int count) {
    for (int i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(from - 1 + i);
      if (!out.Append(at < date.size() ? date[at] : ' ')) return false;
    }
    return true;
  };
  if (!copy(year, 4) || !copy(month, 2) || !copy(day, 2)) return false;
  if (date.size() > 10) return copy(hour, 2) && copy(hour + step, 2) && copy(hour + 2 * step, 2);
  return true;
}

// The result of one call into `out`; false when it does not fit.
bool Call(Function function, std::string_view argument, int dateFormat, SideText& out) {
  out.Clear();
  std::string_view text;
  long count = 0;
  switch (function) {
    case Function::kTrim:
      return out.Append(TrimRight(TrimLeft(argument)));
    case Function::kLtrim:
      return out.Append(TrimLeft(argument));
    case Function::kRtrim:
      return out.Append(TrimRight(argument));
    case Function::kSubstr: {
      if (!SplitCount(argument, text, count)) return out.Append(argument);
      long start = count;
      long length = kNumberLimit;
      // s,start,count when the part between the last two commas is a number.
      if (const size_t comma = text.rfind(',');
          comma != std::string_view::npos && IsInteger(text.substr(comma + 1))) {
        start = LeadingNumber(text.substr(comma + 1));
        length = count;
        text = text.substr(0, comma);
      }
      const size_t from = Clamp(start, text.size());
      return out.Append(text.substr(from, Clamp(length, text.size() - from)));
    }
    case Function::kLeft:
      if (!SplitCount(argument, text, count)) return out.Append(argument);
      return out.Append(text.substr(0, Clamp(count, text.size())));
    case Function::kRight:
      if (!SplitCount(argument, text, count)) return out.Append(argument);
      return out.Append(text.substr(text.size() - Clamp(count, text.size())));
    case Function::kDtos:
      return Dtos(argument, dateFormat, out);
    case Function::kUpper:
      for (char c : argument) out.Append(Upper(c));
      return true;  // never longer than the call it replaces
    case Function::kLower:
      for (char c : argument) out.Append(Lower(c));
      return true;
    case Function::kCap: {
      char previous = ' ';
      for (char c : argument) {
        out.Append(previous == ' ' || previous == '\t' ? Upper(c) : Lower(c));
        previous = c;
      }
      return true;
    }
    case Function::kSpace: {
      const size_t n = Clamp(LeadingNumber(argument), SideText::kCapacity + 1);
      if (n > SideText::kCapacity) return false;
      for (size_t i = 0; i < n; ++i) out.Append(' ');
      return true;
    }
    case Function::kReplicate: {
      if (!SplitCount(argument, text, count)) return out.Append(argument);
      for (long i = 0; i < count; ++i)
        if (!out.Append(text)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReplaceStringFunctions(SideText& side, SideText& scratch, int dateFormat) {
  // Positions at or beyond `limit` hold replaced text and are not searched again.
  size_t limit = side.size();
  while (limit > 0) {
    const std::string_view text = side.View();
    size_t pos = limit;
    const Name* name = nullptr;
    while (pos > 0 && name == nullptr) name = NameAt(text, --pos);
    if (name == nullptr) break;
    // LTRIM( and RTRIM( end in TRIM(: prefer the longer name.
    if (pos > 0)
      if (const Name* longer = NameAt(text, pos - 1);
          longer != nullptr && longer->text.size() > name->text.size()) {
        name = longer;
        --pos;
      }
    const size_t argument = pos + name->text.size();
    const size_t close = text.find(')', argument);
    const size_t end = close == std::string_view::npos ? text.size() : close + 1;
    const size_t argumentEnd = close == std::string_view::npos ? text.size() : close;
    if (!Call(name->function, text.substr(argument, argumentEnd - argument), dateFormat, scratch))
      return false;
    if (!side.Replace(pos, end, scratch.View())) return false;
    limit = pos;
  }
  return true;
}

}  // namespace filter
