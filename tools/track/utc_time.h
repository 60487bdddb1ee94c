// Calendar arithmetic for the track tools, in UTC and without the host's
// clock or time zone: days since 1 January 1970 from a date of the
// proleptic Gregorian calendar and back, the record line's two-digit date
// groups, and the time stamps of GPX and KML.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace utc_time {

// Days from 1970-01-01 to year-month-day (month 1-12, day 1-31).
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

constexpr bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int DaysInMonth(int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

constexpr bool IsValidDate(int64_t year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "YYYY-MM-DDThh:mm:ssZ" for seconds since 1970-01-01 00:00:00 UTC.
inline std::string Iso8601(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t inDay = seconds - days * 86400;
  int64_t year;
  int month, day;
  CivilFromDays(days, year, month, day);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return text;
}

// The order of the three two-digit date groups of a record line.
enum class DateOrder { kYmd, kDmy, kMdy };

inline bool ParseDateOrder(const std::string& text, DateOrder& order) {
  if (text == "ymd") order = DateOrder::kYmd;
  else if (text == "dmy") order = DateOrder::kDmy;
  else if (text == "mdy") order = DateOrder::kMdy;
  else return false;
  return true;
}

// Which group (0-2) holds the year, the month and the day.
struct GroupIndex {
  int year, month, day;
};
constexpr GroupIndex Groups(DateOrder order) {
  switch (order) {
    case DateOrder::kDmy: return {2, 1, 0};
    case DateOrder::kMdy: return {2, 0, 1};
    case DateOrder::kYmd: break;
  }
  return {0, 1, 2};
}

// A two-digit year: 80-99 are 1980-1999 (GPS time began in 1980), 00-79 are
// 2000-2079.
constexpr int64_t FullYear(int twoDigits) { return twoDigits >= 80 ? 1900 + twoDigits : 2000 + twoDigits; }

}  // namespace utc_time
