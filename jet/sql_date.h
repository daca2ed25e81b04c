// Dates as the engine reads them between # signs (and in text converted to a
// Date/Time column): month first, day first only when month first is
// impossible, year first when the first number has three or four digits,
// English month names, and an optional time of day.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace jet::sql {

// Earliest and latest years a Date/Time value may hold.
inline constexpr int kMinYear = 100;
inline constexpr int kMaxYear = 9999;

// Days from 1899-12-30 to the given day of the proleptic Gregorian calendar.
int64_t daysFromEpoch(int year, int month, int day);

// The stored value of a date and a time of day (seconds since midnight):
// days since 1899-12-30, with the time as the fraction's absolute value, so
// 1899-12-29 06:00 is -1.25.
double oleDate(int64_t days, int secondsOfDay);

// Reads `text`; nothing when it is not a date, a time or a date and time that
// exists. A date alone means midnight; a time alone is on 1899-12-30.
std::optional<double> parseDateTime(std::string_view text);

}  // namespace jet::sql
