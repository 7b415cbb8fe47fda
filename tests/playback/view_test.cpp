// The local view over an index filled row by row (no page files): the
// caches around the position, the minute list's growth, seeking with and
// without snapping, advance at any speed, the selection, and what the view
// offers and names. The clocks are the test's: nothing waits.
#include "playback/view.h"
#include "playback/view_server.h"

#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/object.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/record.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"

namespace {

constexpr std::int64_t kNow = 1700000000;  // the test's present
constexpr std::int32_t kHour = 3600;

struct Row {
  std::int32_t device = 1;
  std::int32_t input = 0;
  std::int32_t time = 0;
  std::int32_t milliseconds = 0;
};

using Times = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (time, milliseconds)

std::vector<dvrCameraId> sorted(std::vector<dvrCameraId> cameras) {
  std::sort(cameras.begin(), cameras.end());
  return cameras;
}

Times timesOf(const std::vector<dvrFrameEntry>& entries) {
  Times out;
  for (const dvrFrameEntry& e : entries) out.emplace_back(e.time, e.milliseconds);
  return out;
}

// Counts the notifications a notifier sends, by code.
class CodeCounter : public dvrObserver {
 public:
  void update(dvrNotifier* notifier, std::uint32_t codes) override {
    dvrObserver::update(notifier, codes);
    std::lock_guard<std::mutex> lock(lock_);
    if (codes & dvrNOTIFY_VIEW_CACHE) ++caches;
    if (codes & dvrNOTIFY_VIEW_POSITION) ++positions;
  }
  int cacheCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return caches;
  }
  int positionCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return positions;
  }

 private:
  std::mutex lock_;
  int caches = 0;
  int positions = 0;
};

class ViewTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    indexPath = dir->file("index.db");
    db = std::make_unique<dvrDB_sqlite>(indexPath);
    ASSERT_TRUE(dvrEnsureIndexSchema(*db));
    globals->setInt("view_snap", 0);
  }
  void TearDown() override {
    db.reset();
    dvrEngineTest::TearDown();
  }

  // Index rows as the inserter writes them, in the order given (their ids
  // follow it), in one transaction.
  void add(const std::vector<Row>& rows) {
    ASSERT_TRUE(db->execute("BEGIN"));
    for (const Row& r : rows) {
      dvrIndexRow row;
      row.time = r.time;
      row.milliseconds = static_cast<std::uint32_t>(r.milliseconds);
      row.bytes = 1000;
      row.flags = r.milliseconds == 0 ? 32769u : 32768u;
      std::copy_n("MPG4", 4, row.codec);
      row.device = r.device;
      row.input = r.input;
      row.page = 0;
      row.offset = static_cast<std::uint32_t>(written_.size()) * 1252u;
      ASSERT_TRUE(db->execute(dvrDatumInsertSql(row)));
      written_.push_back(r);
    }
    ASSERT_TRUE(db->execute("COMMIT"));
  }
  // A camera's frames at fps per second over [from, to).
  void record(std::int32_t device, std::int32_t input, std::int32_t from, std::int32_t to, int fps = 4) {
    std::vector<Row> rows;
    for (std::int32_t t = from; t < to; ++t) {
      for (int k = 0; k < fps; ++k) rows.push_back({device, input, t, k * 1000 / fps});
    }
    add(rows);
  }

  // The rows written over [from, to), in time order, of the cameras given
  // (every camera when none).
  Times expected(std::int32_t from, std::int32_t to, const std::set<std::pair<int, int>>& cameras = {}) const {
    std::vector<Row> rows;
    for (const Row& r : written_) {
      if (r.time < from || r.time >= to) continue;
      if (!cameras.empty() && !cameras.count({r.device, r.input})) continue;
      rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return std::tie(a.time, a.milliseconds) < std::tie(b.time, b.milliseconds);
    });
    Times out;
    for (const Row& r : rows) out.emplace_back(r.time, r.milliseconds);
    return out;
  }
  // The recorded seconds within [from, to], each once.
  std::vector<std::int32_t> seconds(std::int32_t from, std::int32_t to,
                                    const std::set<std::pair<int, int>>& cameras = {}) const {
    std::set<std::int32_t> found;
    for (const Row& r : written_) {
      if (r.time >= from && r.time <= to && (cameras.empty() || cameras.count({r.device, r.input}))) {
        found.insert(r.time);
      }
    }
    return {found.begin(), found.end()};
  }

  dvrView::Environment environment() {
    dvrView::Environment env;
    env.now = [this] { return now; };
    env.milliseconds = [this] { return clock; };
    env.databasePath = indexPath;
    env.startThread = false;
    return env;
  }
  std::unique_ptr<dvrView_local> makeView() { return std::make_unique<dvrView_local>(environment()); }
  // The playback thread's step, on this thread with the test's connection.
  void updates(dvrView& view, int n = 1) {
    for (int i = 0; i < n; ++i) view.update(db.get());
  }
  // An updated view at the position (no snapping).
  std::unique_ptr<dvrView_local> viewAt(std::int32_t seconds, std::int32_t speed = 0,
                                        std::uint16_t milliseconds = 0) {
    auto view = makeView();
    view->setSpeed(speed);
    updates(*view);
    EXPECT_TRUE(view->seek(seconds, milliseconds));
    updates(*view);
    return view;
  }

  std::string indexPath;
  std::unique_ptr<dvrDB_sqlite> db;
  std::int64_t now = kNow;
  std::uint32_t clock = 1000;

 private:
  std::vector<Row> written_;
};

TEST_F(ViewTest, ANewViewStartsTwoMinutesAgoWithEmptyCaches) {
  const auto view = makeView();
  EXPECT_EQ(view->position(), (dvrViewPosition{static_cast<std::int32_t>(kNow) - 120, 0}));
  EXPECT_EQ(view->speed(), 0);
  EXPECT_TRUE(view->isViewEnabled());
  EXPECT_EQ(view->bounds(dvrViewCache::frames), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_TRUE(view->minuteListEmpty());
  EXPECT_FALSE(view->updatedOnce());
  EXPECT_EQ(view->thread(), nullptr);
}

TEST_F(ViewTest, FrameCacheHoldsTheWindowAroundThePositionOnceAndInOrder) {
  const std::int32_t p = kNow - 2000;
  // Two cameras written one after the other: the index's id order is not
  // time order.
  record(1, 0, p - 200, p + 200, 4);
  record(2, 0, p - 200, p + 200, 3);
  struct Case {
    const char* label;
    std::int32_t speed;
    std::int32_t behind, ahead;
  } cases[] = {
      {"paused", 0, 2, 2},
      {"playing", 1, 2, 8},
      {"fast forward", 16, 2, 8},
      {"backwards", -1, 8, 2},
      {"rewinding", -64, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto view = viewAt(p, c.speed);
    // Moves within the hysteresis leave the bounds; larger ones slide them;
    // jumps start the window over, forwards and back.
    struct Move {
      std::int32_t to;
      std::int32_t start, end;
    } moves[] = {
        {p, p - c.behind, p + c.ahead},
        {p + 1, p - c.behind, p + c.ahead},
        {p - 1, p - c.behind, p + c.ahead},
        {p + 6, p + 6 - c.behind, p + 6 + c.ahead},
        {p + 1, p + 1 - c.behind, p + 1 + c.ahead},
        {p + 100, p + 100 - c.behind, p + 100 + c.ahead},
        {p - 150, p - 150 - c.behind, p - 150 + c.ahead},
    };
    for (const Move& m : moves) {
      SCOPED_TRACE(m.to - p);
      ASSERT_TRUE(view->seek(m.to, 0));
      updates(*view);
      EXPECT_EQ(view->bounds(dvrViewCache::frames), (std::pair<std::int32_t, std::int32_t>{m.start, m.end}));
      EXPECT_EQ(timesOf(view->frameEntries()), expected(m.start, m.end));
    }
  }
}

TEST_F(ViewTest, NothingIsCachedWithinTenSecondsOfNow) {
  const std::int32_t p = kNow - 500;
  record(1, 0, p - 30, p + 30);
  struct Case {
    const char* label;
    std::int64_t now;  // the present once the view stands at p
    Times frames;
  } cases[] = {
      {"position five seconds ago", p + 5, {}},
      {"live edge inside the window", p + 11, expected(p - 2, p + 1)},
      {"live edge beyond the window", p + 15, expected(p - 2, p + 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    now = kNow;
    const auto view = viewAt(p);
    now = c.now;
    updates(*view);
    EXPECT_EQ(timesOf(view->frameEntries()), c.frames);
    EXPECT_EQ(view->position().seconds, p);
  }
}

TEST_F(ViewTest, SeekLandsNoLaterThanTwentySecondsAgo) {
  record(1, 0, kNow - 60, kNow - 5);
  globals->setInt("view_snap", 1);
  const auto view = makeView();
  updates(*view);
  ASSERT_TRUE(view->seek(kNow - 3, 250));
  EXPECT_EQ(view->position(), (dvrViewPosition{static_cast<std::int32_t>(kNow) - 20, 250}));
  ASSERT_TRUE(view->seek(kNow + 3600, 0));
  EXPECT_EQ(view->position().seconds, kNow - 20);
}

TEST_F(ViewTest, MinuteListGrowsAnHourPerUpdateToTwelveHoursAndIsTrimmedBeyondTwentyFour) {
  const std::int32_t p = kNow - 100 * kHour;
  // Seconds with several frames and two cameras, on and around the hour
  // marks where the list's extensions meet.
  std::vector<Row> rows;
  for (std::int32_t at : {p - 30 * kHour, p - 23 * kHour, p - 12 * kHour - 1, p - 12 * kHour, p - 11 * kHour,
                          p - kHour - 1, p - kHour, p - 5, p, p + 7, p + kHour, p + kHour + 1, p + 12 * kHour,
                          p + 12 * kHour + 1, p + 13 * kHour, p + 24 * kHour, p + 25 * kHour, p + 26 * kHour}) {
    for (int ms : {0, 300, 600}) rows.push_back({1, 0, at, ms});
    rows.push_back({2, 0, at, 500});
  }
  add(rows);

  const auto view = viewAt(p);
  // viewAt made two updates: the first at the default position, the second
  // after the seek, which started the list over at p.
  for (int k = 1; k <= 14; ++k) {
    SCOPED_TRACE(k);
    const std::int32_t reach = std::min(k, 12) * kHour;
    EXPECT_EQ(view->bounds(dvrViewCache::minutes), (std::pair<std::int32_t, std::int32_t>{p - reach, p + reach}));
    EXPECT_EQ(view->minuteList(), seconds(p - reach, p + reach));
    EXPECT_EQ(view->minuteListComplete(), k >= 12);
    updates(*view);
  }

  // At the list's end the list grows on past it; a second further the start
  // lies beyond 24 h and goes.
  ASSERT_TRUE(view->seek(p + 12 * kHour, 0));
  updates(*view, 12);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes),
            (std::pair<std::int32_t, std::int32_t>{p - 12 * kHour, p + 24 * kHour}));
  EXPECT_EQ(view->minuteList(), seconds(p - 12 * kHour, p + 24 * kHour));
  ASSERT_TRUE(view->seek(p + 13 * kHour, 0));
  updates(*view);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes),
            (std::pair<std::int32_t, std::int32_t>{p - 11 * kHour, p + 25 * kHour}));
  EXPECT_EQ(view->minuteList(), seconds(p - 11 * kHour, p + 25 * kHour));

  // A position outside the list starts it over around the position.
  ASSERT_TRUE(view->seek(p - 30 * kHour, 0));
  updates(*view);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes),
            (std::pair<std::int32_t, std::int32_t>{p - 31 * kHour, p - 29 * kHour}));
  EXPECT_EQ(view->minuteList(), seconds(p - 31 * kHour, p - 29 * kHour));
  EXPECT_FALSE(view->minuteListComplete());
}

// A served view tells its peer every second its minute list gains exactly
// once: each growth queues its range, trims and a list that has reached its
// reach queue nothing, and a reset asked for by the peer starts the ranges
// over around the position on the playback thread's next update.
TEST_F(ViewTest, AServedViewQueuesEachGrowthOfItsMinuteListOnce) {
  const std::int32_t p = kNow - 100 * kHour;
  for (std::int32_t at : {p - 13 * kHour, p - 2 * kHour - 7, p - 5, p, p + 9, p + kHour + 1, p + 12 * kHour})
    record(1, 0, at, at + 2);
  dvrView_server view(environment());
  auto take = [&view] {
    std::vector<dvrView_server::Range> out;
    while (const auto range = view.takeRange()) out.push_back(*range);
    return out;
  };
  updates(view);
  ASSERT_TRUE(view.seek(p, 0));
  take();  // the ranges around the first position

  // The seek left the list: it starts over at p and grows an hour each way.
  std::set<std::int32_t> told;
  auto tell = [&](const std::vector<dvrView_server::Range>& ranges) {
    for (const auto& [from, to] : ranges) {
      std::vector<std::int32_t> inRange;
      ASSERT_TRUE(view.minutesInRange(from, to, &inRange, nullptr));
      told.insert(inRange.begin(), inRange.end());
    }
  };
  updates(view);
  const auto first = take();
  EXPECT_EQ(first, (std::vector<dvrView_server::Range>{{p - kHour, p}, {p, p + kHour}}));
  tell(first);
  for (int k = 2; k <= 13; ++k) {
    SCOPED_TRACE(k);
    updates(view);
    const auto ranges = take();
    const std::int32_t reach = std::min(k, 12) * kHour;
    const std::int32_t last = std::min(k - 1, 12) * kHour;
    if (k > 12) {
      EXPECT_TRUE(ranges.empty());
      continue;
    }
    EXPECT_EQ(ranges, (std::vector<dvrView_server::Range>{{p - reach, p - last}, {p + last, p + reach}}));
    tell(ranges);
  }
  std::vector<std::int32_t> all;
  ASSERT_TRUE(view.minutesInRange(p - 12 * kHour, p + 12 * kHour, &all, nullptr));
  EXPECT_EQ(all, seconds(p - 12 * kHour, p + 12 * kHour));
  EXPECT_EQ(std::vector<std::int32_t>(told.begin(), told.end()), all);

  // A reset asked for (the peer's "clearbuffer") empties the list on the next
  // update, which builds it again from the position.
  view.requestReset();
  EXPECT_FALSE(view.minuteListEmpty());
  updates(view);
  EXPECT_EQ(take(), (std::vector<dvrView_server::Range>{{p - kHour, p}, {p, p + kHour}}));
}

TEST_F(ViewTest, MinuteListTakesShorterStepsWhereRecordingsAreDense) {
  // A thousand frames a second around the position (64 cameras at 25 fps
  // give 1600): an hour of them would hold the playback thread for seconds,
  // so the list grows 200 s (kMinuteRowsPerStep rows) a step instead.
  const std::int32_t p = kNow - 10 * kHour;
  record(1, 0, p - 3, p + 3, 1000);
  add({{1, 0, p - 1000, 0}, {1, 0, p + 1000, 0}, {1, 0, p - 1001, 0}});
  const auto view = viewAt(p);
  const std::int32_t step = static_cast<std::int32_t>(dvrView::kMinuteRowsPerStep / 1000);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes), (std::pair<std::int32_t, std::int32_t>{p - step, p + step}));
  EXPECT_EQ(view->minuteList(), seconds(p - step, p + step));
  updates(*view, 4);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes),
            (std::pair<std::int32_t, std::int32_t>{p - 5 * step, p + 5 * step}));
  EXPECT_EQ(view->minuteList(), seconds(p - 5 * step, p + 5 * step)) << "the far seconds come in, each once";
  // Sparse recordings (the position moved to where a frame a second was
  // kept) go back to hour steps.
  record(1, 0, p - 20 * kHour - 5, p - 20 * kHour + 5, 1);
  ASSERT_TRUE(view->seek(p - 20 * kHour, 0));
  updates(*view);
  EXPECT_EQ(view->bounds(dvrViewCache::minutes),
            (std::pair<std::int32_t, std::int32_t>{p - 21 * kHour, p - 19 * kHour}));
}

TEST_F(ViewTest, MinuteListEndsAtThePresentAndIsCompleteThere) {
  const std::int32_t p = kNow - 600;
  record(1, 0, p - 10, p + 10);
  const auto view = viewAt(p);
  updates(*view, 12);
  auto [start, end] = view->bounds(dvrViewCache::minutes);
  EXPECT_LE(start, p - 12 * kHour);
  EXPECT_EQ(end, kNow);
  EXPECT_TRUE(view->minuteListComplete());

  // Rows the inserter commits later, for seconds the list already covers
  // (the last ten before the previous update), enter it at the next update.
  add({{1, 0, static_cast<std::int32_t>(kNow) - 8, 0}, {1, 0, static_cast<std::int32_t>(kNow) - 3, 0},
       {1, 0, static_cast<std::int32_t>(kNow) - 3, 500}});
  now = kNow + 1;
  updates(*view);
  std::tie(start, end) = view->bounds(dvrViewCache::minutes);
  EXPECT_EQ(end, kNow + 1);
  EXPECT_EQ(view->minuteList(), seconds(start, end));
}

TEST_F(ViewTest, SeekSnapsOverGapsInTheDirectionOfTheMove) {
  const std::int32_t p = kNow - 2000;
  record(1, 0, p - 100, p - 89);  // last recorded second p - 90
  record(1, 0, p + 50, p + 61);   // first recorded second p + 50
  struct Case {
    const char* label;
    std::int32_t from, to;
    std::uint16_t milliseconds;
    bool snap, masked, dragging;
    dvrViewPosition lands;
    bool noMore;
  } cases[] = {
      {"forward into a gap", p - 95, p, 400, true, false, false, {p + 50, 0}, false},
      {"backward into a gap", p + 55, p, 400, true, false, false, {p - 90, 999}, false},
      {"onto a recorded second", p - 95, p - 92, 300, true, false, false, {p - 92, 300}, false},
      {"forward past the last recording", p + 55, p + 500, 100, true, false, false, {p + 500, 100}, true},
      {"backward before the first recording", p - 95, p - 500, 100, true, false, false, {p - 500, 100}, true},
      {"in place, closer to what follows", p + 40, p + 40, 0, true, false, false, {p + 50, 999}, false},
      {"in place, equally far: the earlier", p - 20, p - 20, 0, true, false, false, {p - 90, 999}, false},
      {"while dragging", p - 95, p, 400, true, false, true, {p, 400}, false},
      {"snapping off", p - 95, p, 400, false, false, false, {p, 400}, false},
      {"masked search snaps without the setting", p - 95, p, 400, false, true, false, {p + 50, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    globals->setInt("view_snap", 0);
    const auto view = viewAt(c.from);
    globals->setInt("view_snap", c.snap ? 1 : 0);
    view->setMaskedSearch(c.masked);
    view->setDragging(c.dragging);
    ASSERT_TRUE(view->seek(c.to, c.milliseconds));
    EXPECT_EQ(view->position(), c.lands);
    EXPECT_EQ(view->noMoreRecordings(), c.noMore);
  }

  // A snapped seek that finds a recording clears the flag again.
  globals->setInt("view_snap", 1);
  const auto view = viewAt(p + 55);
  ASSERT_TRUE(view->seek(p + 500, 0));
  EXPECT_TRUE(view->noMoreRecordings());
  ASSERT_TRUE(view->seek(p + 200, 0));
  EXPECT_EQ(view->position(), (dvrViewPosition{p + 60, 999}));
  EXPECT_FALSE(view->noMoreRecordings());
}

TEST_F(ViewTest, SeekBeforeTheMinuteListIsRefusedAndPending) {
  record(1, 0, kNow - 300, kNow - 200);
  const auto view = makeView();
  const dvrViewPosition start = view->position();
  EXPECT_FALSE(view->seek(kNow - 250, 0));
  EXPECT_EQ(view->position(), start);
  EXPECT_TRUE(view->seekPending());
  updates(*view);
  EXPECT_TRUE(view->seek(kNow - 250, 0));
  EXPECT_FALSE(view->seekPending());
  EXPECT_EQ(view->position().seconds, kNow - 250);
}

TEST_F(ViewTest, AdvanceMovesByElapsedTimesSpeedInBothDirections) {
  const std::int32_t p = kNow - 2000;
  record(1, 0, p - 300, p + 300);
  struct Case {
    const char* label;
    std::int32_t speed;
    std::uint32_t firstTick;
    std::vector<std::uint32_t> steps;  // milliseconds between advances
    std::int64_t moved;                // milliseconds
  } cases[] = {
      {"paused", 0, 1000, {300, 300}, 0},
      {"playing", 1, 1000, {350, 350, 350}, 1050},
      {"fast forward", 4, 1000, {300, 300}, 2400},
      {"fastest", 64, 1000, {250, 250}, 32000},
      {"backwards, borrowing seconds", -1, 1000, {350, 350, 350}, -1050},
      {"rewinding", -8, 1000, {130}, -1040},
      {"the clock wraps", 2, 0xFFFFFF00u, {0x200}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto view = viewAt(p, 0, 500);
    view->setSpeed(c.speed);
    clock = c.firstTick;
    view->advance();  // the first advance only takes the time
    EXPECT_EQ(view->position(), (dvrViewPosition{p, 500}));
    for (std::uint32_t step : c.steps) {
      clock += step;
      view->advance();
    }
    const std::int64_t target = static_cast<std::int64_t>(p) * 1000 + 500 + c.moved;
    EXPECT_EQ(view->position(),
              (dvrViewPosition{static_cast<std::int32_t>(target / 1000), static_cast<std::uint16_t>(target % 1000)}));
  }

  // Playing into the present stops twenty seconds short of it.
  const auto view = viewAt(kNow - 30, 0, 500);
  view->setSpeed(64);
  view->advance();
  clock += 1000;
  view->advance();
  EXPECT_EQ(view->position(), (dvrViewPosition{static_cast<std::int32_t>(kNow) - 20, 500}));
}

TEST_F(ViewTest, SelectionEmptiesTheCachesAndTheNextUpdateReloadsThem) {
  const std::int32_t p = kNow - 3000;
  record(1, 0, p - 20, p + 20, 4);
  record(2, 0, p - 20, p + 20, 2);
  record(3, 1, p - 20, p + 20, 1);
  add({{1, 0, p + 100, 0}});  // a second only camera 1 recorded
  const auto view = viewAt(p);
  const std::pair<std::int32_t, std::int32_t> window{p - 2, p + 2};
  // A seek makes the cameras of the cached frames available, with their
  // replay cameras.
  EXPECT_TRUE(view->availableCameras().empty());
  ASSERT_TRUE(view->seek(p, 0));
  EXPECT_EQ(sorted(view->availableCameras()), (std::vector<dvrCameraId>{{1, 0}, {2, 0}, {3, 1}}));
  EXPECT_EQ(view->replayCameras().size(), 3u);
  EXPECT_EQ(timesOf(view->frameEntries()), expected(p - 2, p + 2));

  struct Case {
    const char* label;
    std::function<void(dvrView&)> change;
    std::vector<dvrCameraId> selection;
    std::set<std::pair<int, int>> plays;  // empty: every camera
  } cases[] = {
      {"one camera", [](dvrView& v) { v.selectCamera(2, 0); }, {{2, 0}}, {{2, 0}}},
      {"a second one", [](dvrView& v) { v.selectCamera(3, 1); }, {{2, 0}, {3, 1}}, {{2, 0}, {3, 1}}},
      {"selected twice", [](dvrView& v) { v.selectCamera(3, 1); }, {{2, 0}, {3, 1}}, {{2, 0}, {3, 1}}},
      {"one deselected", [](dvrView& v) { v.deselectCamera(2, 0); }, {{3, 1}}, {{3, 1}}},
      {"all but one", [](dvrView& v) { v.selectAllExcept(3, 1); }, {{1, 0}, {2, 0}}, {{1, 0}, {2, 0}}},
      {"cleared: every camera", [](dvrView& v) { v.clearSelection(); }, {}, {}},
      {"every available camera", [](dvrView& v) { v.selectAllExcept(9, 9); }, {{1, 0}, {2, 0}, {3, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.change(*view);
    EXPECT_EQ(sorted(view->selection()), c.selection);
    updates(*view);
    EXPECT_EQ(view->bounds(dvrViewCache::frames), window);
    EXPECT_EQ(timesOf(view->frameEntries()), expected(p - 2, p + 2, c.plays));
    EXPECT_EQ(view->minuteList(), seconds(p - kHour, p + kHour, c.plays));
  }

  // A seek right after a change empties the caches at once; with no minute
  // list it is refused until the update that reloads them.
  view->selectCamera(1, 0);
  view->deselectCamera(2, 0);
  view->deselectCamera(3, 1);
  EXPECT_FALSE(view->seek(p + 1, 0));
  EXPECT_TRUE(view->seekPending());
  EXPECT_TRUE(view->frameEntries().empty());
  EXPECT_EQ(view->bounds(dvrViewCache::frames), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  EXPECT_TRUE(view->minuteListEmpty());
  updates(*view);
  EXPECT_EQ(timesOf(view->frameEntries()), expected(p - 2, p + 2, {{1, 0}}));
  EXPECT_TRUE(view->seek(p + 1, 0));
}

TEST_F(ViewTest, TheDayListHoldsTheDaysOfTheCamerasSelected) {
  // Camera 1 on the 3rd and the 5th of a month, camera 2 on the 5th only,
  // at local noon.
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 9;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  noon.tm_mday = 3;
  const auto third = static_cast<std::int32_t>(std::mktime(&noon));
  noon.tm_mday = 5;
  noon.tm_isdst = -1;
  const auto fifth = static_cast<std::int32_t>(std::mktime(&noon));
  record(1, 0, third, third + 2);
  record(1, 0, fifth, fifth + 2);
  record(2, 0, fifth, fifth + 2);
  now = fifth + 86400;
  const auto view = viewAt(fifth);
  ASSERT_TRUE(view->seek(fifth, 0));  // both cameras become available
  ASSERT_EQ(view->availableCameras().size(), 2u);
  auto days = [&] {
    std::vector<std::tm> list;
    EXPECT_TRUE(view->dayList(10, 2026, list));
    std::vector<int> out;
    for (const std::tm& d : list) out.push_back(d.tm_mday);
    return out;
  };
  EXPECT_EQ(days(), (std::vector<int>{3, 5})) << "no selection: every camera";
  view->selectCamera(2, 0);
  EXPECT_EQ(days(), std::vector<int>{5}) << "camera 2 alone";
  view->selectCamera(1, 0);
  EXPECT_EQ(days(), (std::vector<int>{3, 5}));
  view->deselectCamera(2, 0);
  EXPECT_EQ(days(), (std::vector<int>{3, 5})) << "camera 1 alone";
  view->selectCamera(2, 0);
  view->deselectCamera(1, 0);
  EXPECT_EQ(days(), std::vector<int>{5});
}

TEST_F(ViewTest, MinutesInRangeGivesRecordedSecondsAndBufferedFrameTimes) {
  const std::int32_t p = kNow - 3000;
  record(1, 0, p - 20, p + 20, 4);
  record(2, 0, p - 20, p + 20, 2);
  add({{1, 0, p + 600, 0}, {2, 0, p + 900, 0}});
  const auto view = viewAt(p, 1);
  std::vector<std::int32_t> minutes, frames;
  ASSERT_TRUE(view->minutesInRange(p - 1, p + 1000, &minutes, &frames));
  EXPECT_EQ(minutes, seconds(p - 1, p + 1000));
  std::vector<std::int32_t> buffered;
  for (std::int32_t t = p - 1; t < p + 8; ++t) buffered.push_back(t);
  EXPECT_EQ(frames, buffered);
  std::vector<std::int32_t> only;
  ASSERT_TRUE(view->minutesInRange(p + 500, p + 700, &only, nullptr));
  EXPECT_EQ(only, std::vector<std::int32_t>{p + 600});
  ASSERT_TRUE(view->minutesInRange(p + 500, p + 700, nullptr, &only));
  EXPECT_EQ(only, std::vector<std::int32_t>{p + 600});
}

TEST_F(ViewTest, ObserversHearOfCacheChangesAndSeeks) {
  const std::int32_t p = kNow - 3000;
  record(1, 0, p - 20, p + 20);
  const auto view = makeView();
  CodeCounter counter;
  view->attach(&counter, dvrNOTIFY_VIEW_CACHE | dvrNOTIFY_VIEW_POSITION);
  EXPECT_FALSE(view->seek(p, 0));
  EXPECT_EQ(counter.positionCount(), 0);
  updates(*view);
  const int afterUpdate = counter.cacheCount();
  EXPECT_GT(afterUpdate, 0);
  EXPECT_TRUE(view->seek(p, 0));
  EXPECT_EQ(counter.positionCount(), 1);
  updates(*view);
  EXPECT_GT(counter.cacheCount(), afterUpdate);
  view->detach(&counter);
}

// An index that answers what the test gives it and notes how many readers
// the store counted while each query ran.
class ScriptedIndex : public dvrDB_sql {
 public:
  bool queryRows(const dvrDBQuery& query, std::vector<dvrDatumRow>& rows) override {
    note(query);
    for (std::int32_t t : rowTimes) {
      dvrDatumRow row{};
      row.time = t;
      row.from_device = 1;
      row.phys_partition[0] = 'D';
      rows.push_back(row);
    }
    return succeed;
  }
  bool queryTimes(const dvrDBQuery& query, std::vector<std::int32_t>& times, std::int32_t& last) override {
    note(query);
    for (std::int32_t t : minuteTimes) {
      if (t != last) times.push_back(last = t);
    }
    return succeed;
  }
  bool queryTimes(const dvrDBQuery& query, std::vector<std::int32_t>& times) override {
    std::int32_t last = 0;
    return queryTimes(query, times, last);
  }

  std::vector<std::int32_t> rowTimes;
  std::vector<std::int32_t> minuteTimes;
  bool succeed = true;
  std::vector<int> readers;  // the store's reader count during each query
  std::vector<std::string> sql;

 private:
  void note(const dvrDBQuery& query) {
    readers.push_back(dvrFileSystemInstance() ? dvrFileSystemInstance()->readers() : -1);
    char text[kDvrQueryBufferSize];
    query.renderSql(text);
    sql.push_back(text);
  }
};

TEST_F(ViewTest, QueriesPauseTheStoresInsertsAndAFailedOneStillMovesTheBound) {
  dvrFileSystem::Environment storeEnv;
  storeEnv.startWriter = false;
  storeEnv.databasePath = dir->file("store.db");
  dvrFileSystem store({}, storeEnv);
  dvrSetFileSystem(&store);

  const std::int32_t p = kNow - 30000;
  ScriptedIndex index;
  index.rowTimes = {p - 2, p - 1};
  index.minuteTimes = {p - 2, p - 2, p - 1};
  index.succeed = false;  // and the rows so far came back
  const auto view = makeView();
  view->update(&index);
  index.readers.clear();
  index.sql.clear();
  ASSERT_TRUE(view->seek(p, 0));
  view->update(&index);

  ASSERT_FALSE(index.readers.empty());
  EXPECT_EQ(index.readers, std::vector<int>(index.readers.size(), 1));
  EXPECT_EQ(store.readers(), 0);
  EXPECT_EQ(index.sql.front(),
            dvrFormat("SELECT * FROM Datum WHERE time >= %d AND time < %d ORDER BY time, milliseconds, id", p - 2, p + 2));
  EXPECT_EQ(view->bounds(dvrViewCache::frames), (std::pair<std::int32_t, std::int32_t>{p - 2, p + 2}));
  EXPECT_EQ(timesOf(view->frameEntries()), (Times{{p - 2, 0}, {p - 1, 0}}));
  EXPECT_EQ(view->bounds(dvrViewCache::minutes), (std::pair<std::int32_t, std::int32_t>{p - kHour, p + kHour}));
  dvrSetFileSystem(nullptr);
}

// A board kind with cameras, and one that stands for a remote recorder
// (its cameras start by hand, as the remote-client board's do).
constexpr int kViewCameraType = 83;
constexpr int kRemoteCameraType = 84;

class ViewCamerasTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    local.emplace(dvrFakeBoard::Traits{"viewlocal", kViewCameraType, 4, 0, false, false},
                  dvrFakeCamera::smallShape());
    remote.emplace(dvrFakeBoard::Traits{"viewremote", kRemoteCameraType, 4, 0, false, true},
                   dvrFakeCamera::smallShape());
    dvrStartCapturePipeline();
  }
  void TearDown() override {
    core->stop();
    core->setCaptureSide(nullptr);
    remote.reset();
    local.reset();
    ViewTest::TearDown();
  }
  void run(const std::string& line) { console->execute(line); }
  int idOf(const char* board) { return dvrCapture()->boards().findBoard(board)->boardId(); }
  std::optional<dvrFakeDeviceTypes> local, remote;
};

TEST_F(ViewCamerasTest, OffersThisRecordersCamerasAndNamesReplayCamerasAfterThem) {
  run("AddCard viewlocal Yard");
  run("AddCamera Yard 0 Gate");
  run("AddCamera Yard 2 Door");
  run("AddCard viewremote Faraway");
  run("AddCamera Faraway 1 Remote");
  const int yard = idOf("Yard"), far = idOf("Faraway");
  ASSERT_NE(yard, far);

  const auto view = makeView();
  EXPECT_EQ(view->availableCameras(), (std::vector<dvrCameraId>{{yard, 0}, {yard, 2}}));

  struct Case {
    const char* label;
    int device, input;
    std::string name;
  } cases[] = {
      {"a camera of this recorder", yard, 2, "Door"},
      {"a camera no longer here", 77, 3, "device 77, channel 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrCamera* camera = view->replayCamera(c.device, c.input);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(view->replayCamera(c.device, c.input), camera);
    EXPECT_EQ(camera->settings().copyText("name"), c.name);
    EXPECT_TRUE(camera->isReplay());
  }
  EXPECT_EQ(view->replayCameras().size(), 2u);

  // Every container camera and every available one, but the one named.
  view->selectAllExcept(yard, 0);
  EXPECT_EQ(view->selection(), (std::vector<dvrCameraId>{{yard, 2}, {far, 1}}));
}

}  // namespace
