/*
 * Renders each index query as one SQL text and copies it into the caller's 2048-byte buffer
 * through copyOut, which takes a text whole or not at all. The recordings, minutes and day queries
 * share the bounds and camera set of dvrDBQuery_recordings; each builds its SELECT, passes it
 * through withFilter, and then appends its ORDER BY or LIMIT. The two builders fill the camera set
 * only when not every camera is wanted. dvrDayList sends one day query per day of the month
 * through the database's hasRows.
 */
#include "storage/index_queries.h"

#include <cstring>

#include "core/local_time.h"
#include "core/text.h"
#include "storage/index_db.h"

// A text of 2047 characters plus its NUL fills the 2048 bytes exactly, and one of 2048 is refused.
// A refused text leaves an empty string in the buffer, never a truncated statement.
bool dvrDBQuery::copyOut(const std::string& text, char* buffer) {
  if (text.size() > kDvrQueryBufferSize - 1) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// An oversized text is marked refused here and never stored, so every later renderSql answers
// false.
dvrDBQuery_sql::dvrDBQuery_sql(std::string_view text) {
  if (text.size() > kDvrQueryBufferSize - 1) {
    refused_ = true;
    return;
  }
  text_.assign(text);
}

bool dvrDBQuery_sql::renderSql(char* buffer) const {
  if (refused_) {
    buffer[0] = '\0';
    return false;
  }
  return copyOut(text_, buffer);
}

void dvrDBQuery_recordings::setRange(std::int32_t from, std::int32_t to) {
  this->from = from;
  this->to = to;
}

void dvrDBQuery_recordings::addCameraFilter(std::int32_t device, std::int32_t input) {
  cameras.emplace(device, input);
}

// With cameras {(1,0),(2,3)} the text becomes "... AND ( (from_device=1 AND from_input=0) OR
// (from_device=2 AND from_input=3))". The outer parentheses keep the ORs from escaping the time
// condition, because AND binds tighter than OR.
std::string dvrDBQuery_recordings::withFilter(std::string text) const {
  if (cameras.empty()) return text;
  bool first = true;
  for (const auto& [device, input] : cameras) {
    text = dvrFormat("%s %s (from_device=%d AND from_input=%d)", text.c_str(), first ? "AND (" : "OR",
                     device, input);
    first = false;
  }
  return dvrFormat("%s)", text.c_str());
}

// Playback appends results to caches that must stay in time order, and rows
// leave the table in whatever order SQLite finds them (id order while it
// scans the table, index order when it uses the time index), so the order
// is asked for; frames of one time (recordings made when frames were stamped
// as they arrived) come in the order they were stored.
bool dvrDBQuery_recordings::renderSql(char* buffer) const {
  // Here to is excluded, while the minutes query includes it.
  return copyOut(withFilter(dvrFormat("SELECT * FROM Datum WHERE time >= %ld AND time < %ld",
                                      static_cast<long>(from), static_cast<long>(to))) +
                     " ORDER BY time, milliseconds, id",
                 buffer);
}

bool dvrDBQuery_minutes::renderSql(char* buffer) const {
  return copyOut(
      withFilter(dvrFormat("SELECT time as minute FROM Datum WHERE time >= %lu AND time <= %lu",
                           static_cast<unsigned long>(from), static_cast<unsigned long>(to))) +
          " ORDER BY time",
      buffer);
}

// A day that does not exist is -1 to -1: it holds no recordings.
std::time_t dvrDBQuery_day::firstSecond() const { return dvrLocalTime(year, month, day, 0, 0, 0).value_or(-1); }
std::time_t dvrDBQuery_day::lastSecond() const { return dvrLocalTime(year, month, day, 23, 59, 59).value_or(-1); }

// One row is enough for hasRows to answer. The filter goes before the LIMIT, as SQL requires.
bool dvrDBQuery_day::renderSql(char* buffer) const {
  std::string text = withFilter(dvrFormat("SELECT time FROM Datum WHERE time >= %ld AND time <= %ld",
                                          static_cast<long>(firstSecond()),
                                          static_cast<long>(lastSecond())));
  return copyOut(text + " LIMIT 1", buffer);
}

namespace {

// The pair set drops duplicate selected cameras. When allCameras is false and selected is empty,
// the filter stays empty as well, so the query covers every camera.
template <class Query>
std::unique_ptr<Query> buildRangeQuery(std::int32_t from, std::int32_t to, bool allCameras,
                                       const std::vector<std::pair<int, int>>& selected) {
  auto query = std::make_unique<Query>(from, to);
  if (!allCameras) {
    for (const auto& [device, input] : selected) query->addCameraFilter(device, input);
  }
  return query;
}

}  // namespace

std::unique_ptr<dvrDBQuery_recordings> dvrBuildRecordingsQuery(
    std::int32_t from, std::int32_t to, bool allCameras,
    const std::vector<std::pair<int, int>>& selected) {
  return buildRangeQuery<dvrDBQuery_recordings>(from, to, allCameras, selected);
}

std::unique_ptr<dvrDBQuery_minutes> dvrBuildMinutesQuery(
    std::int32_t from, std::int32_t to, bool allCameras,
    const std::vector<std::pair<int, int>>& selected) {
  return buildRangeQuery<dvrDBQuery_minutes>(from, to, allCameras, selected);
}

bool dvrDayList(int month, int year, dvrDB_sql& db, std::vector<std::tm>& days,
                const std::vector<std::pair<int, int>>& cameras) {
  const int count = dvrDaysInMonth(month, year);
  // Each day costs one hasRows call, so a month makes 28 to 31 queries.
  for (int day = 1; day <= count; ++day) {
    dvrDBQuery_day query(day, month, year);
    for (const auto& [device, input] : cameras) query.addCameraFilter(device, input);
    if (!db.hasRows(query)) continue;
    std::tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    // wday and yday are left uncomputed, and isdst -1 lets a later mktime decide daylight saving.
    t.tm_wday = -1;
    t.tm_yday = -1;
    t.tm_isdst = -1;
    days.push_back(t);
  }
  // The answer is true even when no day matched or a query failed; only the days appended tell the
  // result.
  return true;
}
