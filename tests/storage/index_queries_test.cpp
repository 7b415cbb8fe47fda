/*
 * Checks the query objects that write SQL text into a caller's buffer of kDvrQueryBufferSize
 * bytes. Recordings queries cover a half-open time range sorted by time, milliseconds and id;
 * minutes queries a closed range sorted by time; day queries one local day with LIMIT 1; literal
 * queries are passed through unchanged. Camera filters are sorted, deduplicated and joined with
 * OR, and a text longer than 2047 characters is refused whole. The fixture then runs these queries
 * against a real index database, including dvrDayList over local months in a fixed time zone.
 */
#include "storage/index_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/time_zone.h"

namespace {

std::string rendered(const dvrDBQuery& query) {
  // Filling the buffer with 'x' first shows that renderSql writes and terminates the whole text
  // itself.
  char buffer[kDvrQueryBufferSize];
  std::fill(buffer, buffer + sizeof buffer, 'x');
  EXPECT_TRUE(query.renderSql(buffer));
  return buffer;
}

std::time_t localTime(int day, int month, int year, int hour, int minute, int second) {
  std::tm t{};
  t.tm_sec = second;
  t.tm_min = minute;
  t.tm_hour = hour;
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  // An isdst of -1 lets mktime decide whether daylight saving applies, so days on which the clocks
  // change give the right local second. mktime also normalises day numbers past the end of a month
  // into the next month.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(dvrIndexQueries, RenderedTexts) {
  struct Case {
    const char* label;
    std::function<std::unique_ptr<dvrDBQuery>()> make;
    std::string sql;
  } cases[] = {
      {"recordings, every camera", [] { return std::make_unique<dvrDBQuery_recordings>(100, 200); },
       "SELECT * FROM Datum WHERE time >= 100 AND time < 200 ORDER BY time, milliseconds, id"},
      {"new recordings query",
       [] { return std::make_unique<dvrDBQuery_recordings>(); },
       "SELECT * FROM Datum WHERE time >= 0 AND time < 0 ORDER BY time, milliseconds, id"},
      {"one camera",
       [] {
         // A default-constructed query has the range 0 to 0, as the previous case shows, until
         // setRange replaces it.
         auto q = std::make_unique<dvrDBQuery_recordings>();
         q->setRange(1700000000, 1700000060);
         // The filter is appended to the WHERE clause as an AND group of (device AND input) pairs
         // joined with OR.
         q->addCameraFilter(3, 1);
         return q;
       },
       "SELECT * FROM Datum WHERE time >= 1700000000 AND time < 1700000060 AND ( (from_device=3 AND "
       "from_input=1)) ORDER BY time, milliseconds, id"},
      {"two cameras",
       [] { return dvrBuildRecordingsQuery(100, 200, false, {{1, 2}, {1, 0}}); },
       "SELECT * FROM Datum WHERE time >= 100 AND time < 200 AND ( (from_device=1 AND from_input=0) "
       "OR (from_device=1 AND from_input=2)) ORDER BY time, milliseconds, id"},
      {"duplicates collapse, device then input order",
       [] { return dvrBuildRecordingsQuery(100, 200, false, {{2, 1}, {1, 5}, {10, 0}, {1, 0}, {2, 1}}); },
       "SELECT * FROM Datum WHERE time >= 100 AND time < 200 AND ( (from_device=1 AND from_input=0) "
       "OR (from_device=1 AND from_input=5) OR (from_device=2 AND from_input=1) OR (from_device=10 AND "
       "from_input=0)) ORDER BY time, milliseconds, id"},
      {"every camera ignores the selection",
       [] { return dvrBuildRecordingsQuery(100, 200, true, {{1, 0}}); },
       "SELECT * FROM Datum WHERE time >= 100 AND time < 200 ORDER BY time, milliseconds, id"},
      {"minutes, every camera", [] { return dvrBuildMinutesQuery(100, 200, true, {{1, 0}}); },
       "SELECT time as minute FROM Datum WHERE time >= 100 AND time <= 200 ORDER BY time"},
      {"minutes, one camera", [] { return dvrBuildMinutesQuery(100, 200, false, {{4, 0}}); },
       "SELECT time as minute FROM Datum WHERE time >= 100 AND time <= 200 AND ( (from_device=4 AND "
       "from_input=0)) ORDER BY time"},
      {"literal text", [] { return std::make_unique<dvrDBQuery_sql>("SELECT 1"); }, "SELECT 1"},
  };
  // Each case builds a fresh query, so filters from one case never reach another.
  for (const Case& c : cases) EXPECT_EQ(rendered(*c.make()), c.sql) << c.label;
}

TEST(dvrIndexQueries, TextsBeyond2047CharactersAreRefusedWhole) {
  // "SELECT 1" is 8 characters; the padding brings the text to exactly 2047, the most that fits
  // together with the terminator.
  const std::string fits = "SELECT 1" + std::string(2047 - 8, ' ');
  EXPECT_EQ(rendered(dvrDBQuery_sql(fits)), fits);

  char buffer[kDvrQueryBufferSize];
  buffer[0] = 'x';
  // One character more is refused, and the buffer is left as an empty string rather than as a
  // cut-off text.
  EXPECT_FALSE(dvrDBQuery_sql(fits + " ").renderSql(buffer));
  EXPECT_STREQ(buffer, "");

  // A camera filter grows until its text no longer fits; the first refused
  // text is exactly the one that would have passed 2047 characters.
  dvrDBQuery_recordings query(1700000000, 1700003600);
  std::size_t fitted = 0;
  int cameras = 0;
  // Devices from 100 upward with inputs 0 to 3 make every camera pair the same length, so the text
  // grows by equal steps until the first refusal.
  for (;; ++cameras) {
    const int device = 100 + cameras / 4, input = cameras % 4;
    query.addCameraFilter(device, input);
    buffer[0] = 'x';
    if (!query.renderSql(buffer)) {
      EXPECT_STREQ(buffer, "");
      const std::string pair = dvrFormat(" OR (from_device=%d AND from_input=%d)", device, input);
      // The refused text is the last fitting text plus one more pair, and that sum passes 2047, so
      // nothing was refused while it would still have fitted.
      EXPECT_GT(fitted + pair.size(), kDvrQueryBufferSize - 1);
      break;
    }
    fitted = std::strlen(buffer);
    ASSERT_LE(fitted, kDvrQueryBufferSize - 1);
    ASSERT_TRUE(std::string_view(buffer).ends_with(") ORDER BY time, milliseconds, id")) << buffer;
  }
  // With every pair about forty characters long, the count of pairs that fit must fall between
  // these bounds.
  EXPECT_GT(cameras, 40);
  EXPECT_LT(cameras, 60);
  dvrDBQuery_minutes minutes(1700000000, 1700003600);
  // query.cameras still holds every pair added, including the one that caused the refusal.
  for (const auto& [device, input] : query.cameras) minutes.addCameraFilter(device, input);
  EXPECT_FALSE(minutes.renderSql(buffer));
}

TEST(dvrIndexQueries, DayQuerySpansTheLocalDay) {
  dvrTimeZoneScope zone("Europe/Berlin");
  struct Case {
    const char* label;
    int day, month, year;
    long first;
    long seconds;
  } cases[] = {
      {"summer day", 15, 6, 2024, 1718402400L, 24 * 3600},
      {"clocks go forward", 31, 3, 2024, 1711839600L, 23 * 3600},
      {"clocks go back", 27, 10, 2024, 1729980000L, 25 * 3600},
  };
  // c.first is the local midnight, since the rendered range must match firstSecond, and the range
  // ends at first plus the day's real length minus one: 23 hours when the clocks go forward, 25
  // when they go back.
  for (const Case& c : cases) {
    dvrDBQuery_day query(c.day, c.month, c.year);
    EXPECT_EQ(query.firstSecond(), localTime(c.day, c.month, c.year, 0, 0, 0)) << c.label;
    EXPECT_EQ(query.lastSecond(), localTime(c.day, c.month, c.year, 23, 59, 59)) << c.label;
    EXPECT_EQ(rendered(query),
              dvrFormat("SELECT time FROM Datum WHERE time >= %ld AND time <= %ld LIMIT 1", c.first,
                        c.first + c.seconds - 1))
        << c.label;
  }
  dvrDBQuery_day filtered(15, 6, 2024);
  // The camera filter is placed before the LIMIT 1.
  filtered.addCameraFilter(2, 0);
  EXPECT_EQ(rendered(filtered),
            "SELECT time FROM Datum WHERE time >= 1718402400 AND time <= 1718488799 AND ( (from_device=2 "
            "AND from_input=0)) LIMIT 1");
}

class dvrIndexQueriesDbTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    db = std::make_unique<dvrDB_sqlite>(dir->file("index.db"));
    ASSERT_TRUE(dvrEnsureIndexSchema(*db));
  }
  void TearDown() override {
    db.reset();
    dvrEngineTest::TearDown();
  }
  // time is a long long so that values from localTime fit the %lld format.
  void add(long long time, int device = 1, int input = 0, int milliseconds = 0) {
    ASSERT_TRUE(db->execute(dvrFormat(
        "INSERT INTO Datum (time, milliseconds, bytes, flags, conditions, codec, from_device, "
        "from_input, phys_partition, phys_fn, phys_offset) VALUES (%lld, %d, 100, 32768, 0, 'MJPG', %d, "
        "%d, 'D', 1, 0)",
        time, milliseconds, device, input)));
  }
  std::vector<std::int32_t> rowTimes(const dvrDBQuery& query) {
    std::vector<dvrDatumRow> rows;
    EXPECT_TRUE(db->queryRows(query, rows));
    std::vector<std::int32_t> times;
    for (const dvrDatumRow& row : rows) times.push_back(row.time);
    return times;
  }
  // Matches by substring, unlike an exact line match.
  std::vector<std::string> logLinesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : logLines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::unique_ptr<dvrDB_sqlite> db;
};

TEST_F(dvrIndexQueriesDbTest, RecordingsExcludeTheEndSecondAndMinutesIncludeIt) {
  for (int time : {99, 100, 150, 199, 200, 201}) add(time);
  // The recordings range excludes its end second: 200 and 201 are left out.
  EXPECT_EQ(rowTimes(dvrDBQuery_recordings(100, 200)), (std::vector<std::int32_t>{100, 150, 199}));

  // The reset keeps a value remembered by an earlier test from hiding 100.
  dvrResetQueryTimesMemory();
  std::vector<std::int32_t> times;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_minutes(100, 200), times));
  EXPECT_EQ(times, (std::vector<std::int32_t>{100, 150, 199, 200}));

  // A reversed range or an empty range returns no rows without an error.
  EXPECT_TRUE(rowTimes(dvrDBQuery_recordings(200, 100)).empty());
  EXPECT_TRUE(rowTimes(dvrDBQuery_recordings(150, 150)).empty());
  std::vector<std::int32_t> none;
  EXPECT_TRUE(db->queryTimes(dvrDBQuery_minutes(200, 100), none));
  EXPECT_TRUE(none.empty());
}

TEST_F(dvrIndexQueriesDbTest, ResultsComeInTimeOrderWhateverOrderTheRowsWereWritten) {
  // Rows written out of time order: a clock set back, two drives, a rebuilt
  // index. Within a second the milliseconds decide.
  add(150, 1, 0, 0);
  add(100, 2, 0, 500);
  add(120, 1, 0, 0);
  add(100, 1, 0, 40);
  add(100, 3, 0, 0);
  std::vector<dvrDatumRow> rows;
  ASSERT_TRUE(db->queryRows(dvrDBQuery_recordings(100, 200), rows));
  std::vector<std::pair<int, int>> order;
  for (const dvrDatumRow& row : rows) order.emplace_back(row.time, row.milliseconds);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{100, 0}, {100, 40}, {100, 500}, {120, 0}, {150, 0}}));

  // Without an index on time the table is read in id order: the order must
  // still come from the query.
  ASSERT_TRUE(db->execute("DROP INDEX Datum_time"));
  rows.clear();
  ASSERT_TRUE(db->queryRows(*dvrBuildRecordingsQuery(100, 200, false, {{1, 0}, {2, 0}}), rows));
  order.clear();
  for (const dvrDatumRow& row : rows) order.emplace_back(row.time, row.milliseconds);
  // Device 3 is not in the filter, so its row at 100 drops out.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{100, 40}, {100, 500}, {120, 0}, {150, 0}}));
  std::int32_t last = 0;
  std::vector<std::int32_t> times;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_minutes(100, 200), times, last));
  // The minutes query sorts by time only; the three rows at 100 collapse into one because repeated
  // values are skipped.
  EXPECT_EQ(times, (std::vector<std::int32_t>{100, 120, 150}));
}

TEST_F(dvrIndexQueriesDbTest, CameraFilterSelectsTheCamerasRows) {
  add(100, 1, 0);
  add(101, 1, 1);
  add(102, 1, 2);
  add(103, 2, 0);
  add(104, 0, 2);
  EXPECT_EQ(rowTimes(*dvrBuildRecordingsQuery(100, 200, false, {{1, 0}, {1, 2}})),
            (std::vector<std::int32_t>{100, 102}));
  // With every camera selected the list is ignored and all five rows come back, device 0 included.
  EXPECT_EQ(rowTimes(*dvrBuildRecordingsQuery(100, 200, true, {{1, 0}})).size(), 5u);
}

TEST_F(dvrIndexQueriesDbTest, TooLongFilterIsRefusedAndNothingRuns) {
  add(100, 0, 0);
  std::vector<std::pair<int, int>> cameras;
  // Sixty camera pairs make both texts longer than the buffer.
  for (int i = 0; i < 60; ++i) cameras.emplace_back(i / 4, i % 4);
  const auto recordings = dvrBuildRecordingsQuery(0, 1000, false, cameras);
  const auto minutes = dvrBuildMinutesQuery(0, 1000, false, cameras);

  std::vector<dvrDatumRow> rows;
  std::vector<std::int32_t> times;
  dvrColumnTable table;
  EXPECT_FALSE(db->queryRows(*recordings, rows));
  EXPECT_FALSE(db->queryTimes(*minutes, times));
  EXPECT_FALSE(db->queryColumns(*recordings, table));
  EXPECT_FALSE(db->hasRows(*recordings));
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(times.empty());
  EXPECT_TRUE(table.empty());
  const std::string refused = "Warning: [DB] Query too long for the 2047-character buffer; not executed.";
  // Exactly one refusal line for each of the four calls and no other DB warning, so no statement
  // reached the database.
  EXPECT_EQ(logLinesWith("[DB]"), std::vector<std::string>(4, refused));
}

TEST_F(dvrIndexQueriesDbTest, DayListFindsTheDaysOfTheMonth) {
  dvrTimeZoneScope zone("Europe/Berlin");
  struct Case {
    const char* label;
    int month, year, lastDay;
  } cases[] = {
      {"31 days", 1, 2024, 31},        {"30 days", 4, 2024, 30},
      {"clocks go forward", 3, 2024, 31}, {"February 1900", 2, 1900, 28},
      {"February 2000", 2, 2000, 29},  {"February 2004", 2, 2004, 29},
      {"February 2023", 2, 2023, 28},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db->execute("DELETE FROM Datum"));
    // The first second of the month, the last second of its last day, and
    // the first second after it, which belongs to the next month.
    add(localTime(1, c.month, c.year, 0, 0, 0));
    add(localTime(c.lastDay, c.month, c.year, 23, 59, 59));
    add(localTime(c.lastDay + 1, c.month, c.year, 0, 0, 0));
    std::vector<std::tm> days;
    ASSERT_TRUE(dvrDayList(c.month, c.year, *db, days)) << c.label;
    // Only day 1 and the last day count, so the month's range ends at its last local second. The
    // February cases cover the century and 400-year leap rules.
    ASSERT_EQ(days.size(), 2u) << c.label;
    EXPECT_EQ(days[0].tm_mday, 1) << c.label;
    EXPECT_EQ(days[1].tm_mday, c.lastDay) << c.label;
    for (const std::tm& t : days) {
      EXPECT_EQ(t.tm_mon, c.month - 1) << c.label;
      EXPECT_EQ(t.tm_year, c.year - 1900) << c.label;
      EXPECT_EQ(t.tm_hour + t.tm_min + t.tm_sec, 0) << c.label;
      // The returned structs are filled field by field rather than normalised: weekday, year day
      // and DST are left at -1.
      EXPECT_EQ(t.tm_wday, -1) << c.label;
      EXPECT_EQ(t.tm_yday, -1) << c.label;
      EXPECT_EQ(t.tm_isdst, -1) << c.label;
    }
  }
}

TEST_F(dvrIndexQueriesDbTest, DayListOfMonthsOutsideTheYearIsEmpty) {
  // Days that a month 0 or 13 would reach if its days were asked for.
  add(localTime(1, 12, 2023, 12, 0, 0));
  add(localTime(31, 12, 2023, 12, 0, 0));
  add(localTime(1, 1, 2025, 12, 0, 0));
  for (int month : {0, 13}) {
    std::vector<std::tm> days;
    // A month outside 1 to 12 gives success with no days, even though rows exist in the months
    // around the year.
    EXPECT_TRUE(dvrDayList(month, 2024, *db, days)) << month;
    EXPECT_TRUE(days.empty()) << month;
  }
}

TEST_F(dvrIndexQueriesDbTest, DayListWithCamerasCountsOnlyTheirFrames) {
  add(localTime(3, 5, 2024, 12, 0, 0), 1, 0);
  add(localTime(9, 5, 2024, 12, 0, 0), 2, 1);
  std::vector<std::tm> days;
  // Only the day with a frame from camera (2, 1) is counted.
  ASSERT_TRUE(dvrDayList(5, 2024, *db, days, {{2, 1}}));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].tm_mday, 9);
  days.clear();
  ASSERT_TRUE(dvrDayList(5, 2024, *db, days));
  EXPECT_EQ(days.size(), 2u);
}

}  // namespace
