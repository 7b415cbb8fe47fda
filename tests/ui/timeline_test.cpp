// The record viewer's timeline: tick steps, tick times and labels in local
// time, the mapping between time and x, the resolution and thinning of the
// marks; and, over real recordings with a local view driven by the test,
// the recorded times it holds, what it fetches when the view's minute list
// grows, seeks by click and drag, and the colours it draws on screen.
#include "ui/timeline.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/support/time_zone.h"
#include "tests/ui/recorded_view.h"
#include "tests/ui/window_support.h"
#include "ui/viewer_controls.h"

namespace {

using namespace dvrTestWindows;

}  // namespace

// Colours in failure messages as their channels.
inline void PrintTo(const wxColour& colour, std::ostream* out) {
  *out << "(" << int(colour.Red()) << ", " << int(colour.Green()) << ", " << int(colour.Blue()) << ")";
}

namespace {

// ---------------------------------------------------------------- pure parts

TEST(TimelineMath, TickStepIsTheFirstThatGivesAtMostFiveIntervals) {
  struct Case {
    std::int32_t span, step;
  };
  const Case cases[] = {
      {0, 1},         {5, 1},          {6, 2},         {10, 2},         {11, 5},
      {60, 15},       // the "1 min" zoom
      {600, 120},     // "10 min"
      {3600, 900},    // "1 h"
      {14400, 3600},  // "4 h"
      {28800, 7200},  // "8 h"
      {86400, 21600}, // "24 h"
      {216000, 43200}, {216001, 86400}, {500000, 86400},
  };
  for (const Case& c : cases) EXPECT_EQ(dvrTimelineTickStep(c.span), c.step) << "span " << c.span;
}

TEST(TimelineMath, TicksFallOnLocalMultiplesWithLabelsByWhatTheyFallOn) {
  struct Case {
    const char* zone;
    std::int32_t start, end, step;
    std::vector<dvrTimelineTick> ticks;
  };
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  const Case cases[] = {
      {"UTC0", 1700000000, 1700000060, 15,
       {{1700000010, "22:13:30"}, {1700000025, "22:13:45"}, {1700000040, "22:14"}, {1700000055, "22:14:15"}}},
      // The range's ends count when they fall on a tick.
      {"UTC0", 1700000010, 1700000025, 15, {{1700000010, "22:13:30"}, {1700000025, "22:13:45"}}},
      // Half an hour east of a whole hour: the hours of the local clock.
      {"IST-5:30", 1700000000, 1700006000, 3600, {{1700001000, "04"}, {1700004600, "05"}}},
      {"IST-5:30", 1700000000, 1700003000, 900,
       {{1700000100, "03:45"}, {1700001000, "04"}, {1700001900, "04:15"}, {1700002800, "04:30"}}},
      // A step of a day: local midnights (23:00 UTC one hour east).
      {"XXX-1", 1700000000, 1700000000 + 2 * 86400, 86400, {{1700002800, "00"}, {1700089200, "00"}}},
      // Six hours west with six-hour ticks.
      {"XXX6", 1700000000, 1700050000, 21600, {{1700006400, "18"}, {1700028000, "00"}, {1700049600, "06"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " step " + std::to_string(c.step));
    dvrTimeZoneScope zone(c.zone);
    EXPECT_EQ(dvrTimelineTicks(c.start, c.end, c.step), c.ticks);
  }
}

TEST(TimelineMath, TicksAcrossTheEndOfDaylightSavingKeepToTheLocalClock) {
  // 2023-10-29 01:00 UTC: central European clocks go back from 03:00 to 02:00.
  dvrTimeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::int32_t change = 1698541200;
  const std::vector<dvrTimelineTick> ticks = dvrTimelineTicks(change - 4 * 3600, change + 3 * 3600, 7200);
  const std::vector<dvrTimelineTick> expected = {
      {change - 3 * 3600, "00"},  // 22:00 UTC, 00:00 summer time
      {change - 3600, "02"},      // 00:00 UTC, 02:00 summer time
      {change, "02"},             // 01:00 UTC, 02:00 winter time
      {change + 2 * 3600, "04"},  // 03:00 UTC
  };
  EXPECT_EQ(ticks, expected);
}

TEST(TimelineMath, NoTicksForAnEmptyRangeOrStep) {
  EXPECT_TRUE(dvrTimelineTicks(1700000100, 1700000000, 15).empty());
  EXPECT_TRUE(dvrTimelineTicks(1700000000, 1700000100, 0).empty());
}

TEST(TimelineMath, TimeToXAndBack) {
  struct Case {
    std::int64_t t;
    std::int32_t start, span;
    int width, x;
  };
  const Case cases[] = {
      {1000, 1000, 600, 600, 0},    {1300, 1000, 600, 600, 300}, {1600, 1000, 600, 600, 600},
      {1001, 1000, 3600, 600, 0},   {1006, 1000, 3600, 600, 1},  {999, 1000, 600, 600, -1000},
      {1300, 1000, 0, 600, -1000},  // no span: nothing maps into the window
      {1000 + 86400, 1000, 86400, 1200, 1200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvrTimelineX(c.t, c.start, c.span, c.width), c.x) << c.t << " over " << c.start << "+" << c.span;

  // The time under a pixel is where that pixel starts.
  struct Back {
    int x;
    std::int32_t start, span;
    int width;
    std::int64_t ms;
  };
  const Back backs[] = {
      {0, 1000, 600, 600, 1000000},  {300, 1000, 600, 600, 1300000}, {1, 1000, 60, 600, 1000100},
      {7, 1000, 3600, 700, 1036000}, {-3, 1000, 60, 600, 999700},   {5, 1000, 600, 0, 1000000},
  };
  for (const Back& b : backs)
    EXPECT_EQ(dvrTimelineMillisecondsAt(b.x, b.start, b.span, b.width), b.ms) << "x " << b.x;
}

TEST(TimelineMath, ResolutionAndMarkWidthFollowSpanAndWidth) {
  struct Case {
    std::int32_t span;
    int width;
    dvrTimelineResolution resolution;
    int markWidth;
  };
  const Case cases[] = {
      {60, 600, dvrTIMELINE_SECONDS, 11},     // 1 min: ten pixels a second
      {600, 600, dvrTIMELINE_SECONDS, 2},     // 10 min
      {3600, 600, dvrTIMELINE_SECONDS, 1},    // 1 h: 60 minutes < 600 pixels
      {36000, 600, dvrTIMELINE_MINUTES, 2},   // 600 minutes are not fewer than 600 pixels
      {35999, 600, dvrTIMELINE_SECONDS, 1},
      {86400, 600, dvrTIMELINE_MINUTES, 1},   // 24 h
      {86400, 2000, dvrTIMELINE_SECONDS, 1},  // 1440 minutes < 2000 pixels
      {2160000, 600, dvrTIMELINE_HOURS, 2},   // 600 hours: a pixel an hour, marks one wider
      {2159999, 600, dvrTIMELINE_MINUTES, 1},
      {600, 5, dvrTIMELINE_MINUTES, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("span " + std::to_string(c.span) + " width " + std::to_string(c.width));
    EXPECT_EQ(dvrTimelineResolutionFor(c.span, c.width), c.resolution);
    EXPECT_EQ(dvrTimelineMarkWidth(c.span, c.width, c.resolution), c.markWidth);
  }
  EXPECT_EQ(dvrTimelineUnit(dvrTIMELINE_HOURS), 3600);
  EXPECT_EQ(dvrTimelineUnit(dvrTIMELINE_MINUTES), 60);
  EXPECT_EQ(dvrTimelineUnit(dvrTIMELINE_SECONDS), 1);
}

TEST(TimelineMath, ThinningKeepsOneMarkPerUnitAtTheUnitsStart) {
  const std::vector<std::int32_t> times = {7300, 100, 101, 159, 160, 3599, 3600, 101};
  EXPECT_EQ(dvrTimelineThin(times, dvrTIMELINE_SECONDS),
            (std::vector<std::int32_t>{100, 101, 159, 160, 3599, 3600, 7300}));
  EXPECT_EQ(dvrTimelineThin(times, dvrTIMELINE_MINUTES), (std::vector<std::int32_t>{60, 120, 3540, 3600, 7260}));
  EXPECT_EQ(dvrTimelineThin(times, dvrTIMELINE_HOURS), (std::vector<std::int32_t>{0, 3600, 7200}));
  // Before 1970 a unit still starts at or before its times.
  EXPECT_EQ(dvrTimelineThin({-1, -60, -61}, dvrTIMELINE_MINUTES), (std::vector<std::int32_t>{-120, -60}));
  EXPECT_TRUE(dvrTimelineThin({}, dvrTIMELINE_MINUTES).empty());
}

// ---------------------------------------------------------------- over recordings

constexpr std::int32_t kStart = 1700000000;
constexpr std::int32_t kFirstEnd = kStart + 180;   // recorded [kStart, kFirstEnd)
constexpr std::int32_t kSecond = kStart + 420;     // gap [kFirstEnd, kSecond)
constexpr std::int32_t kSecondEnd = kStart + 540;  // recorded [kSecond, kSecondEnd)
constexpr std::int64_t kPresent = kStart + 3600;

// Nine minutes of one camera at one frame a second with a four-minute gap,
// a local view over them without its thread (the test runs its steps), and
// a window to put a timeline or the controls in.
class TimelineViewTest : public dvrRecordedViewTest {
 protected:
  void record() override {
    present = kPresent;
    ASSERT_TRUE(recording->record({1, 0, "MPG4"}, kStart, kFirstEnd, 1));
    ASSERT_TRUE(recording->record({1, 0, "MPG4"}, kSecond, kSecondEnd, 1));
  }

  // A mouse event as the toolkit delivers it to the window.
  static void mouse(wxWindow* window, wxEventType type, int x, bool leftDown) {
    wxMouseEvent event(type);
    event.SetEventObject(window);
    event.SetId(window->GetId());
    event.m_x = x;
    event.m_y = window->GetClientSize().y / 2;
    event.m_leftDown = leftDown;
    window->GetEventHandler()->ProcessEvent(event);
  }

  // The x nearest to the time's whose pixel column shows no tick line and
  // lies off the column of `avoid` (the position marker).
  static int freeX(const dvrTimeline* timeline, std::int64_t t, std::int64_t avoid) {
    const auto [start, end] = timeline->range();
    const std::vector<dvrTimelineTick> ticks = dvrTimelineTicks(start, end, timeline->tickStep());
    const int avoidX = timeline->xOf(avoid);
    auto clear = [&](int px) {
      if (std::abs(px - avoidX) <= 2) return false;
      for (const dvrTimelineTick& tick : ticks)
        if (std::abs(timeline->xOf(tick.time) - px) <= 1) return false;
      return true;
    };
    const int x = timeline->xOf(t);
    for (int d = 0; d < 8; ++d) {
      if (clear(x + d)) return x + d;
      if (clear(x - d)) return x - d;
    }
    ADD_FAILURE() << "no free pixel near " << t;
    return x;
  }
  static wxColour colourOf(const Picture& shot, const wxWindow* window, int x, int y) {
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    const std::uint8_t* p = shot.at(origin.x + x, origin.y + y);
    return wxColour(p[0], p[1], p[2]);
  }

  static std::int64_t millisecondsOf(dvrViewPosition p) { return std::int64_t{p.seconds} * 1000 + p.milliseconds; }
};

TEST_F(TimelineViewTest, HoldsTheRecordedSecondsOfItsRangeAndNotTheGap) {
  placeAt(kStart + 300);
  auto* controls = new dvrViewerControls(parent, view.get());
  controls->setZoom(4);  // "10 min": kStart - 0 .. kStart + 600
  controls->refresh();
  const auto [start, end] = controls->timeline()->range();
  EXPECT_EQ(start, kStart);
  EXPECT_EQ(end, kStart + 600);
  std::vector<std::int32_t> expected;
  for (std::int32_t t = kStart; t < kFirstEnd; ++t) expected.push_back(t);
  for (std::int32_t t = kSecond; t < kSecondEnd; ++t) expected.push_back(t);
  EXPECT_EQ(controls->timeline()->recordedTimes(), expected);
  EXPECT_EQ(controls->timeline()->minuteBounds(), view->bounds(dvrViewCache::minutes));
  EXPECT_EQ(controls->timeline()->position(), view->position());
}

TEST_F(TimelineViewTest, FetchesTheListsAgainWhenTheMinuteListGrowsOverItsRange) {
  auto* timeline = new dvrTimeline(parent, view.get(), wxID_ANY, wxDefaultPosition, wxSize(600, 40));
  // Shown before the view has searched anything: no lists, no bounds.
  timeline->setData(kStart - 60, kStart + 540, {kStart + 240, 0}, {0, 0}, {}, {});
  view->update(index.get());  // the first minute list: the view tells 64
  ASSERT_TRUE(mainLoopUntil([&] { return !timeline->recordedTimes().empty(); }));
  std::vector<std::int32_t> expected;
  view->minutesInRange(kStart - 60, kStart + 540, &expected, nullptr);
  EXPECT_EQ(timeline->recordedTimes(), expected);
  EXPECT_EQ(timeline->minuteBounds(), view->bounds(dvrViewCache::minutes));
  EXPECT_EQ(timeline->range(), std::make_pair(kStart - 60, kStart + 540));

  // A seek within the range is followed by the position.
  ASSERT_TRUE(view->seek(kStart + 100, 500));
  ASSERT_TRUE(mainLoopUntil([&] { return timeline->position() == dvrViewPosition{kStart + 100, 500}; }));
}

TEST_F(TimelineViewTest, AClickSeeksToTheTimeUnderThePointer) {
  placeAt(kStart + 300);
  auto* timeline = new dvrTimeline(parent, view.get(), wxID_ANY, wxDefaultPosition, wxSize(600, 40));
  parent->SetClientSize(600, 40);
  timeline->SetSize(600, 40);
  parent->Show();  // the pointer is captured while the button is held
  settle();
  timeline->setData(kStart, kStart + 600, view->position(), view->bounds(dvrViewCache::minutes), {}, {});
  const int width = timeline->GetClientSize().x;
  ASSERT_EQ(width, 600);

  // One second a pixel: the pixel of a recorded minute.
  const int x = timeline->xOf(kStart + 60);
  EXPECT_EQ(x, 60);
  mouse(timeline, wxEVT_LEFT_DOWN, x, true);
  EXPECT_FALSE(view->isDragging()) << "a click is no drag";
  mouse(timeline, wxEVT_LEFT_UP, x, false);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 60, 0}));
  EXPECT_FALSE(view->isDragging());

  // With snapping on, a click in the gap after the position lands on the
  // first recording after it.
  globals->setInt("view_snap", 1);
  mouse(timeline, wxEVT_LEFT_DOWN, timeline->xOf(kStart + 300), true);
  mouse(timeline, wxEVT_LEFT_UP, timeline->xOf(kStart + 300), false);
  EXPECT_EQ(view->position(), (dvrViewPosition{kSecond, 0}));
}

TEST_F(TimelineViewTest, ADragSeeksContinuouslyWithTheDraggingFlagHeld) {
  globals->setInt("view_snap", 1);  // a drag does not snap
  placeAt(kStart + 300);
  auto* timeline = new dvrTimeline(parent, view.get(), wxID_ANY, wxDefaultPosition, wxSize(600, 40));
  parent->SetClientSize(600, 40);
  timeline->SetSize(600, 40);
  parent->Show();  // the pointer is captured while the button is held
  settle();
  timeline->setData(kStart, kStart + 600, view->position(), view->bounds(dvrViewCache::minutes), {}, {});

  mouse(timeline, wxEVT_LEFT_DOWN, 100, true);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 100, 0}));
  // The owner recentres the range on the new position meanwhile; the
  // pointer keeps mapping to the range the press saw.
  timeline->setData(kStart - 200, kStart + 400, view->position(), view->bounds(dvrViewCache::minutes), {}, {});
  for (int x : {150, 250, 300}) {
    mouse(timeline, wxEVT_MOTION, x, true);
    EXPECT_TRUE(view->isDragging());
    EXPECT_EQ(view->position(), (dvrViewPosition{kStart + x, 0})) << "x " << x;  // in the gap: not snapped
  }
  mouse(timeline, wxEVT_LEFT_UP, 300, false);
  EXPECT_FALSE(view->isDragging());
  // Moving without the button seeks nothing.
  mouse(timeline, wxEVT_MOTION, 50, false);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 300, 0}));
}

TEST_F(TimelineViewTest, DrawsGreenWhereRecordedAndTheSearchedGreyInTheGap) {
  auto* controls = new dvrViewerControls(parent, view.get());
  controls->SetSize(0, 200, 900, controls->GetSize().y);
  controls->Show();
  view->setSpeed(1);  // the frame cache reaches 8 s ahead
  placeAt(kStart + 150);
  dvrTimeline* timeline = controls->timeline();

  struct Zoom {
    int index;
    const char* label;
  };
  for (const Zoom& zoom : {Zoom{3, "1 h"}, Zoom{4, "10 min"}}) {
    for (int buffer : {0, 1}) {
      SCOPED_TRACE(std::string(zoom.label) + (buffer ? " with view_buffer" : ""));
      globals->setInt("view_buffer", buffer);
      controls->setZoom(zoom.index);
      controls->refresh();
      timeline->Refresh();
      timeline->Update();
      settle();
      const Picture shot = screenshot(dir->file(std::string("timeline-") + std::to_string(zoom.index) + "-" +
                                                std::to_string(buffer) + ".png"));
      ASSERT_GT(shot.width, 0) << "no screenshot";
      const wxSize size = timeline->GetClientSize();
      const wxPoint origin = timeline->ClientToScreen(wxPoint(0, 0));
      ASSERT_LE(origin.x + size.x, shot.width);
      ASSERT_LE(origin.y + size.y, shot.height);
      const auto [start, end] = timeline->range();
      ASSERT_EQ(start, kStart + 150 - dvrViewerZooms[static_cast<std::size_t>(zoom.index)].span / 2);
      auto colourAt = [&](std::int32_t t, int y) {
        return colourOf(shot, timeline, freeX(timeline, t, kStart + 150), y);
      };
      const int bottom = size.y - 3;
      const int top = size.y / 2;
      // Recorded before and after the gap; with view_buffer the lower
      // quarter is the buffer's.
      EXPECT_EQ(colourAt(kStart + 60, bottom), buffer ? dvrTimeline::kCovered : dvrTimeline::kRecorded);
      EXPECT_EQ(colourAt(kStart + 60, top), dvrTimeline::kRecorded);
      EXPECT_EQ(colourAt(kSecond + 20, top), dvrTimeline::kRecorded);
      // The gap: searched, nothing recorded.
      EXPECT_EQ(colourAt(kStart + 300, bottom), dvrTimeline::kCovered);
      EXPECT_EQ(colourAt(kStart + 300, top), dvrTimeline::kCovered);
      // The frames buffered ahead of the position (kStart + 150 .. + 158):
      // the lower quarter with view_buffer, else green like every recording.
      // (At "1 h" they lie within a pixel or two of the marker.)
      if (zoom.index == 4) {
        EXPECT_EQ(colourAt(kStart + 155, bottom), buffer ? dvrTimeline::kBuffered : dvrTimeline::kRecorded);
        EXPECT_EQ(colourAt(kStart + 155, top), dvrTimeline::kRecorded);
      }
      // Before the recordings: searched (the minute list reaches an hour
      // back from the position), nothing recorded.
      if (zoom.index == 3) {
        EXPECT_EQ(colourAt(kStart - 600, bottom), dvrTimeline::kCovered);
      }
    }
  }
}

TEST_F(TimelineViewTest, DrawsTheDarkBackgroundWhereNothingWasSearchedAndTheFutureAfterNow) {
  auto* timeline = new dvrTimeline(parent, nullptr, wxID_ANY, wxDefaultPosition, wxSize(600, 40));
  parent->SetClientSize(600, 40);
  parent->Move(0, 300);
  timeline->SetSize(600, 40);
  parent->Show();
  timeline->setClock([] { return std::int64_t{kStart + 450}; });
  // Searched from kStart + 100 to + 300, recorded at + 150..+ 159, now at + 450.
  std::vector<std::int32_t> recorded;
  for (std::int32_t t = kStart + 150; t < kStart + 160; ++t) recorded.push_back(t);
  timeline->setData(kStart, kStart + 600, {kStart + 200, 0}, {kStart + 100, kStart + 300}, recorded, {});
  timeline->Refresh();
  timeline->Update();
  settle();
  const Picture shot = screenshot(dir->file("timeline-regions.png"));
  ASSERT_GT(shot.width, 0) << "no screenshot";
  auto at = [&](std::int32_t t) { return colourOf(shot, timeline, freeX(timeline, t, kStart + 200), 36); };
  EXPECT_EQ(at(kStart + 20), dvrTimeline::kBackground);  // before the searched part (arrows are at mid-height)
  EXPECT_EQ(at(kStart + 155), dvrTimeline::kRecorded);
  EXPECT_EQ(at(kStart + 250), dvrTimeline::kCovered);
  EXPECT_EQ(colourOf(shot, timeline, timeline->xOf(kStart + 200), 36), dvrTimeline::kPosition);
  EXPECT_EQ(at(kStart + 380), dvrTimeline::kBackground);  // after the searched part, before now
  EXPECT_EQ(at(kStart + 520), dvrTimeline::kFuture);
}

}  // namespace
