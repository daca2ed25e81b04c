#include "jet/sql_date.h"

#include <array>
#include <span>
#include <string_view>

namespace jet::sql {

namespace {

constexpr int kSecondsPerDay = 86400;
// Two-digit years below this pivot are in the 2000s, the others in the 1900s.
constexpr int kTwoDigitYearPivot = 30;

// The most parts a date and time can have: a date of three numbers or two
// numbers and a month name with two separators (5), a time of three numbers,
// two colons and AM/PM (6). Texts with more parts are not dates.
constexpr size_t kMaxItems = 11;

struct Item {
  enum Kind { Number, Word, Separator } kind;
  int value = 0;          // Number
  int digits = 0;         // Number
  std::string_view text;  // Word (as written) or the separator character
};

// The parts of one text; a view of the text, held on the stack.
struct Items {
  std::array<Item, kMaxItems> items;
  size_t count = 0;
  bool add(const Item& item) {
    if (count == items.size()) return false;
    items[count++] = item;
    return true;
  }
  std::span<const Item> all() const { return {items.data(), count}; }
};

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A word against an upper-case name, ignoring case.
bool wordIs(std::string_view word, std::string_view upperName) {
  if (word.size() != upperName.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (upper(word[i]) != upperName[i]) return false;
  return true;
}

// Splits into numbers, words and separators; blanks separate but are dropped.
// Returns false on characters that have no place in a date, and on more parts
// than any date has.
bool split(std::string_view text, Items& items) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      Item item{Item::Number, 0, 0, {}};
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (item.digits >= 9) return false;
        item.value = item.value * 10 + (text[i] - '0');
        ++item.digits;
        ++i;
      }
      if (!items.add(item)) return false;
    } else if (isLetter(c)) {
      const size_t begin = i;
      while (i < text.size() && isLetter(text[i])) ++i;
      if (!items.add(Item{Item::Word, 0, 0, text.substr(begin, i - begin)})) return false;
    } else if (c == '/' || c == '-' || c == '.' || c == ',' || c == ':') {
      if (!items.add(Item{Item::Separator, 0, 0, text.substr(i, 1)})) return false;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

int monthFromName(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
      "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
  for (size_t m = 0; m < kNames.size(); ++m)
    if (wordIs(word, kNames[m]) || (word.size() == 3 && wordIs(word, kNames[m].substr(0, 3))))
      return static_cast<int>(m) + 1;
  return 0;
}

bool isLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool validDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return false;
  const int last = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
  return day <= last;
}

int fullYear(const Item& year) {
  if (year.digits <= 2) return year.value + (year.value < kTwoDigitYearPivot ? 2000 : 1900);
  return year.value;
}

// Time of day: h:mm[:ss] with an optional AM/PM (A/P) after it.
bool readTime(std::span<const Item> items, size_t at, int& seconds) {
  std::array<int, 3> parts{0, 0, 0};
  size_t count = 0;
  size_t i = at;
  while (i < items.size() && items[i].kind == Item::Number && count < parts.size()) {
    if (items[i].digits > 2) return false;
    parts[count++] = items[i].value;
    ++i;
    if (i < items.size() && items[i].kind == Item::Separator && items[i].text == ":" &&
        count < parts.size()) {
      ++i;
      if (i >= items.size() || items[i].kind != Item::Number) return false;
    } else {
      break;
    }
  }
  if (count < 2) return false;
  int hour = parts[0];
  if (i < items.size() && items[i].kind == Item::Word) {
    const std::string_view w = items[i].text;
    const bool am = wordIs(w, "AM") || wordIs(w, "A");
    const bool pm = wordIs(w, "PM") || wordIs(w, "P");
    if (!am && !pm) return false;
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (pm ? 12 : 0);
    ++i;
  }
  if (i != items.size()) return false;
  if (hour > 23 || parts[1] > 59 || parts[2] > 59) return false;
  seconds = hour * 3600 + parts[1] * 60 + parts[2];
  return true;
}

bool readDate(std::span<const Item> items, int64_t& days) {
  std::array<const Item*, kMaxItems> numbers{};
  size_t numberCount = 0;
  const Item* monthWord = nullptr;
  size_t monthWordPosition = 0;
  std::string_view numericSeparator;
  for (const Item& item : items) {
    if (item.kind == Item::Number) {
      numbers[numberCount++] = &item;
    } else if (item.kind == Item::Word) {
      if (monthWord || !monthFromName(item.text)) return false;
      monthWord = &item;
      monthWordPosition = numberCount;
    } else {
      if (item.text == ":") return false;
      if (!monthWord) {
        // All-numeric dates use one separator throughout, and no comma.
        if (item.text == ",") return false;
        if (numericSeparator.empty()) numericSeparator = item.text;
        if (numericSeparator != item.text) return false;
      }
    }
  }
  // Separators stand between parts: never at either end, never two in a row.
  size_t separators = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::Separator) continue;
    ++separators;
    if (i == 0 || i + 1 == items.size() || items[i + 1].kind == Item::Separator) return false;
  }
  int year = 0, month = 0, day = 0;
  if (monthWord) {
    if (numberCount != 2) return false;
    month = monthFromName(monthWord->text);
    if (monthWordPosition == 0) {  // December 31, 2004
      day = numbers[0]->value;
      year = fullYear(*numbers[1]);
      if (numbers[0]->digits > 2) return false;
    } else if (monthWordPosition == 1) {  // 31-Dec-2004, 2004-Dec-31
      if (numbers[0]->digits >= 3) {
        year = numbers[0]->value;
        day = numbers[1]->value;
      } else {
        day = numbers[0]->value;
        year = fullYear(*numbers[1]);
      }
    } else {
      return false;
    }
    return validDate(year, month, day) ? (days = daysFromEpoch(year, month, day), true) : false;
  }
  if (numberCount != 3 || separators != 2) return false;
  if (numbers[0]->digits >= 3) {  // year first, never re-read
    if (numbers[1]->digits > 2 || numbers[2]->digits > 2) return false;
    year = numbers[0]->value;
    month = numbers[1]->value;
    day = numbers[2]->value;
  } else {
    if (numbers[1]->digits > 2 || numbers[2]->digits == 0) return false;
    year = fullYear(*numbers[2]);
    month = numbers[0]->value;
    day = numbers[1]->value;
    // Month first; day first only when month first names no real date.
    if (!validDate(year, month, day) && validDate(year, day, month)) std::swap(month, day);
  }
  if (!validDate(year, month, day)) return false;
  days = daysFromEpoch(year, month, day);
  return true;
}

// The common "m/d/yyyy", optionally followed by " h:mm:ss", with a month-first
// reading that exists: what the general reading gives for it, without
// splitting the text. Nothing for every other text (the general reading decides).
// One number of `least` to `most` digits at `p`, which moves past it; false
// when there are fewer digits. Inlined: dates are read once per value.
[[gnu::always_inline]] inline bool readDigits(const char*& p, const char* end, int least, int most,
                                              int& value) {
  const char* const start = p;
  value = 0;
  while (p < end && p - start < most) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) break;
    value = value * 10 + static_cast<int>(digit);
    ++p;
  }
  return p - start >= least;
}

[[gnu::always_inline]] inline bool readSeparator(const char*& p, const char* end, char c) {
  if (p >= end || *p != c) return false;
  ++p;
  return true;
}

std::optional<double> shortForm(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int month = 0;
  int day = 0;
  int year = 0;
  if (!readDigits(p, end, 1, 2, month) || !readSeparator(p, end, '/') ||
      !readDigits(p, end, 1, 2, day) || !readSeparator(p, end, '/') ||
      !readDigits(p, end, 4, 4, year))
    return std::nullopt;
  int seconds = 0;
  if (p < end) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!readSeparator(p, end, ' ') || !readDigits(p, end, 1, 2, hour) ||
        !readSeparator(p, end, ':') || !readDigits(p, end, 1, 2, minute) ||
        !readSeparator(p, end, ':') || !readDigits(p, end, 1, 2, second) || p != end)
      return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    seconds = hour * 3600 + minute * 60 + second;
  }
  if (!validDate(year, month, day)) return std::nullopt;
  return oleDate(daysFromEpoch(year, month, day), seconds);
}

}  // namespace

int64_t daysFromEpoch(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), counted from 1970-01-01.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + doe - 719468;
  constexpr int64_t kEpochToUnix = 25569;  // 1899-12-30 to 1970-01-01
  return unixDays + kEpochToUnix;
}

double oleDate(int64_t days, int secondsOfDay) {
  const double fraction = static_cast<double>(secondsOfDay) / kSecondsPerDay;
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

std::optional<double> parseDateTime(std::string_view text) {
  if (const auto quick = shortForm(text)) return quick;
  Items parts;
  if (!split(text, parts) || parts.count == 0) return std::nullopt;
  const std::span<const Item> items = parts.all();
  // The time starts at the first number followed by a colon.
  size_t timeAt = items.size();
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (items[i].kind == Item::Number && items[i + 1].kind == Item::Separator &&
        items[i + 1].text == ":") {
      timeAt = i;
      break;
    }
  }
  int seconds = 0;
  if (timeAt < items.size() && !readTime(items, timeAt, seconds)) return std::nullopt;
  const std::span<const Item> dateItems = items.first(timeAt);
  int64_t days = 0;
  if (!dateItems.empty() && !readDate(dateItems, days)) return std::nullopt;
  return oleDate(days, seconds);
}

}  // namespace jet::sql
