#include "core/local_time.h"

#include <ctime>
#include <limits>

int dvrDaysInMonth(int month, int year) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      if (year % 4 != 0 || (year % 100 == 0 && year % 400 != 0)) return 28;
      return 29;
    default:
      return 0;
  }
}

std::optional<std::int64_t> dvrLocalTime(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > dvrDaysInMonth(month, year)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
  std::tm t{};
  t.tm_wday = -1;  // set by a successful conversion
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;  // the conversion knows whether daylight saving time applies that day
  const std::time_t result = std::mktime(&t);
  // -1 is also 23:59:59 UTC on 31 December 1969; mktime fails only where the
  // fields it was given stay untouched, so the fields tell the two apart.
  if (result == static_cast<std::time_t>(-1) && t.tm_wday == -1) return std::nullopt;
  // A time skipped by a clock change moves forward, never to another day.
  if (t.tm_year != year - 1900 || t.tm_mon != month - 1 || t.tm_mday != day) return std::nullopt;
  return static_cast<std::int64_t>(result);
}

std::int64_t dvrLocalRecordingTime(int year, int month, int day, int hour, int minute, int second) {
  const std::optional<std::int64_t> t = dvrLocalTime(year, month, day, hour, minute, second);
  if (!t || *t < 0 || *t > std::numeric_limits<std::int32_t>::max()) return -1;
  return *t;
}
