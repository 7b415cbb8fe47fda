// Local time from date fields, the one conversion the recorder uses for
// dates people type or pick (the viewer's calendar and time search, the
// export's times, the index's day queries).
//
// Threads: any (std::mktime, which reads the time zone).
#pragma once

#include <cstdint>
#include <optional>

// The days of a month (1..12) of a year of the Gregorian calendar; 0 for another month.
int dvrDaysInMonth(int month, int year);

// Seconds since the epoch of a local date (year, month 1..12, day of that
// month) at a time of day (hour 0..23, minute 0..59, second 0..60), daylight
// saving time left to the conversion: a time a clock change skips moves
// forward within the same day. Empty when the fields name no such moment.
std::optional<std::int64_t> dvrLocalTime(int year, int month, int day, int hour, int minute, int second);

// The same as a time recordings can hold (0 .. 2^31 - 1); -1 for none.
std::int64_t dvrLocalRecordingTime(int year, int month, int day, int hour, int minute, int second);
