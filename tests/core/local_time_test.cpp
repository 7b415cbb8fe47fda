/*
 * Checks the calendar and local time helpers. The first test covers the days in each month under
 * the Gregorian leap year rule. The second converts local date and time fields in a fixed time
 * zone to seconds since 1970. dvrLocalRecordingTime answers -1 for impossible fields and for
 * moments outside 1970 to the 32-bit limit. dvrLocalTime answers an empty optional only for
 * impossible fields, so -1 can be a real moment.
 */
#include "core/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/support/time_zone.h"

namespace {

TEST(LocalTime, DaysInMonth) {
  struct Case {
    int month, year, days;
  } cases[] = {{1, 2023, 31}, {2, 2023, 28}, {2, 1900, 28}, {2, 2000, 29}, {2, 2004, 29},
               {3, 2023, 31}, {4, 2023, 30}, {5, 2023, 31}, {6, 2023, 30}, {7, 2023, 31},
               {8, 2023, 31}, {9, 2023, 30}, {10, 2023, 31}, {11, 2023, 30}, {12, 2023, 31},
               {0, 2023, 0},  {13, 2023, 0}, {-1, 2023, 0}};
  // 1900 is a century year not divisible by 400, so its February has 28 days; 2000 is divisible by
  // 400, so it has 29. Months outside 1 to 12 give 0.
  for (const Case& c : cases) EXPECT_EQ(dvrDaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

// Helsinki: UTC+2 in winter, UTC+3 in summer; on 31 March 2024 the clocks
// went from 03:00 to 04:00, on 27 October 2024 from 04:00 back to 03:00.
TEST(LocalTime, FieldsOfAMomentOrNone) {
  dvrTimeZoneScope zone("Europe/Helsinki");
  struct Case {
    const char* label;
    int year, month, day, hour, minute, second;
    std::int64_t expected;
  };
  // As worked examples, 12:00 on 15 January at UTC+2 is 10:00 UTC, 1705312800. 03:30 on 31 March
  // does not exist and comes out as 04:30 summer time, which is 01:30 UTC, 1711848600. 2147483647
  // is 2^31 - 1, which is 03:14:07 UTC.
  const Case cases[] = {
      {"winter", 2024, 1, 15, 12, 0, 0, 1705312800},
      {"summer", 2024, 7, 1, 0, 0, 0, 1719781200},
      {"leap day", 2024, 2, 29, 23, 59, 59, 1709243999},
      {"leap second", 2024, 1, 15, 12, 0, 60, 1705312860},
      {"skipped hour moves forward", 2024, 3, 31, 3, 30, 0, 1711848600},
      {"the last second recordings hold", 2038, 1, 19, 5, 14, 7, 2147483647},
      {"29 February of a common year", 2023, 2, 29, 12, 0, 0, -1},
      {"31 April", 2024, 4, 31, 12, 0, 0, -1},
      {"month 0", 2024, 0, 1, 12, 0, 0, -1},
      {"month 13", 2024, 13, 1, 12, 0, 0, -1},
      {"day 0", 2024, 5, 0, 12, 0, 0, -1},
      {"hour 24", 2024, 5, 1, 24, 0, 0, -1},
      {"minute 60", 2024, 5, 1, 12, 60, 0, -1},
      {"negative second", 2024, 5, 1, 12, 0, -1, -1},
      {"before 1970", 1969, 12, 31, 12, 0, 0, -1},
      {"past 2038", 2038, 1, 19, 5, 14, 8, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvrLocalRecordingTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected) << c.label;
  // Outside what recordings hold the moment is still a moment; -1 second
  // (a second before 1970 in UTC) is one too, and not taken for a failure.
  EXPECT_EQ(dvrLocalTime(1969, 12, 31, 12, 0, 0), std::optional<std::int64_t>(-50400));
  EXPECT_EQ(dvrLocalTime(1970, 1, 1, 1, 59, 59), std::optional<std::int64_t>(-1));
  EXPECT_EQ(dvrLocalTime(2100, 2, 28, 12, 0, 0), std::optional<std::int64_t>(4107492000));
  EXPECT_EQ(dvrLocalTime(2100, 2, 29, 12, 0, 0), std::nullopt) << "2100 is not a leap year";
}

}  // namespace
