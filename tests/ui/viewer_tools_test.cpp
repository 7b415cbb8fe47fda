// The record viewer's tool windows over a local view of real recordings:
// the calendar marks exactly the local days that hold recordings, in zones
// east and west of UTC and across month ends; choosing a day keeps the
// position's local time of day; "Select" waits for the minute list; the
// first weekday follows "sundayfirst"; the time search shows the recorded
// hours of the position's day and follows the position to another day; the
// camera list names the cameras and changes the view's selection.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/support/time_zone.h"
#include "tests/ui/window_support.h"
#include "ui/viewer_tools.h"

namespace {

using namespace dvrTestWindows;

// Zones with and without daylight saving time, east and west of UTC.
constexpr const char* kIndia = "<+0530>-5:30";
constexpr const char* kBrazil = "<-03>3";
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Local time in the zone in force.
std::time_t local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::tm localOf(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

class ViewerToolsTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->setInt("view_snap", 0);
    parent = new wxFrame(nullptr, wxID_ANY, "viewer");
    recording = std::make_unique<dvrTestRecording>(dir->path());
  }
  void TearDown() override {
    // The tool windows read the view until they are gone, as in the viewer.
    if (parent) parent->Destroy();
    parent = nullptr;
    settle();
    view.reset();
    index.reset();
    recording.reset();
    zone.reset();
    dvrEngineTest::TearDown();
  }

  void setZone(const char* name) {
    zone.reset();
    zone.emplace(name);
  }
  // Five seconds of one camera at 2 frames per second from t.
  void recordAt(std::time_t t, std::int32_t device = 1, std::int32_t input = 0) {
    ASSERT_TRUE(recording->record({device, input, "MJPG"}, static_cast<std::int32_t>(t),
                                  static_cast<std::int32_t>(t) + 5, 2));
  }
  // A local view over the recording, the present fixed long after it.
  dvrView_local& makeView(std::time_t present, bool thread) {
    view = recording->makeView([present] { return static_cast<std::int64_t>(present); }, {}, thread);
    if (!index) index = std::make_unique<dvrDB_sqlite>(dvrIndexDatabasePath());
    return *view;
  }
  // Without a playback thread: the first update makes the minute list, so
  // that seeks are taken; then the position moves to t and the list is
  // completed around it.
  void placeAt(std::time_t t) {
    view->update(index.get());
    ASSERT_TRUE(view->seek(static_cast<std::int32_t>(t), 250));
    for (int i = 0; i < 60 && !view->minuteListComplete(); ++i) view->update(index.get());
    ASSERT_TRUE(view->minuteListComplete());
  }
  // A day picked in the control, as the control reports it.
  static void pickDay(wxGenericCalendarCtrl* calendar, int year, int month, int day) {
    const wxDateTime date(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1),
                          year);
    calendar->SetDate(date);
    wxCalendarEvent event(calendar, date, wxEVT_CALENDAR_SEL_CHANGED);
    calendar->ProcessWindowEvent(event);
  }
  // The days the control shows with the 12-point font.
  static std::vector<int> emphasised(wxGenericCalendarCtrl* calendar) {
    std::vector<int> days;
    for (int day = 1; day <= 31; ++day) {
      wxCalendarDateAttr* attr = calendar->GetAttr(static_cast<size_t>(day));
      if (attr && attr->HasFont() && attr->GetFont().GetPointSize() == 12) days.push_back(day);
    }
    return days;
  }

  std::optional<dvrTimeZoneScope> zone;  // the test's time zone, the previous one back at the end
  wxFrame* parent = nullptr;
  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrDB_sqlite> index;
  std::unique_ptr<dvrView_local> view;
};

// ---------------------------------------------------------------- calendar

struct MarkCase {
  const char* zone;
};

class CalendarMarks : public ViewerToolsTest, public ::testing::WithParamInterface<MarkCase> {};

// Recordings in the last and first seconds of local days at month ends,
// on a leap day, and in the middle of a month: each month shows exactly its
// own days, however far the zone lies from UTC and whichever month was
// shown before.
TEST_P(CalendarMarks, MarkExactlyTheLocalDaysWithRecordings) {
  setZone(GetParam().zone);
  recordAt(local(2024, 2, 29, 12, 0, 0));
  recordAt(local(2024, 3, 15, 10, 0, 0));
  recordAt(local(2024, 3, 31, 23, 59, 54));  // the last seconds of March
  recordAt(local(2024, 4, 1, 0, 0, 0));      // the first of April
  recordAt(local(2024, 4, 30, 23, 59, 54));
  recordAt(local(2024, 6, 1, 0, 0, 0));  // not May 31, whatever the offset
  makeView(local(2024, 7, 1, 0, 0, 0), false);
  placeAt(local(2024, 3, 20, 8, 0, 0));

  auto* calendar = new dvrViewerCalendar(parent, view.get());
  wxGenericCalendarCtrl* control = calendar->calendar();
  EXPECT_EQ(calendar->markedMonth(), 3);
  EXPECT_EQ(calendar->markedYear(), 2024);
  EXPECT_EQ(emphasised(control), (std::vector<int>{15, 31}));
  EXPECT_EQ(calendar->markedDays(), (std::vector<int>{15, 31}));

  // Month by month with the control's own keys (Page Down: next month).
  struct Month {
    int month;
    std::vector<int> days;
  };
  const std::vector<Month> ahead{{4, {1, 30}}, {5, {}}, {6, {1}}};
  for (const Month& m : ahead) {
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = WXK_PAGEDOWN;
    control->GetEventHandler()->ProcessEvent(key);
    ASSERT_EQ(static_cast<int>(control->GetDate().GetMonth()) + 1, m.month);
    EXPECT_EQ(calendar->markedMonth(), m.month);
    EXPECT_EQ(emphasised(control), m.days) << "month " << m.month;
  }
  // Back to February through a picked day.
  pickDay(control, 2024, 2, 10);
  EXPECT_EQ(calendar->markedMonth(), 2);
  EXPECT_EQ(emphasised(control), (std::vector<int>{29}));
}

INSTANTIATE_TEST_SUITE_P(Zones, CalendarMarks,
                         ::testing::Values(MarkCase{kIndia}, MarkCase{kBrazil}, MarkCase{kCentralEurope}, MarkCase{"UTC0"}),
                         [](const auto& info) { return std::to_string(info.index); });

struct ChooseCase {
  const char* zone;
  int from[6];  // the position, local time
  int day[3];   // the day chosen
  int to[6];    // where the view lands, local time
};

class CalendarChoice : public ViewerToolsTest, public ::testing::WithParamInterface<ChooseCase> {};

// Choosing a day keeps the position's local time of day and milliseconds,
// also near midnight and across a change of daylight saving time.
TEST_P(CalendarChoice, SeeksToTheDateAtThePositionsTimeOfDay) {
  const ChooseCase& c = GetParam();
  setZone(c.zone);
  recordAt(local(2024, 3, 10, 12, 0, 0));
  makeView(local(2024, 12, 1, 0, 0, 0), false);
  placeAt(local(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5]));

  auto* calendar = new dvrViewerCalendar(parent, view.get());
  pickDay(calendar->calendar(), c.day[0], c.day[1], c.day[2]);
  const dvrViewPosition at = view->position();
  EXPECT_EQ(at.seconds, local(c.to[0], c.to[1], c.to[2], c.to[3], c.to[4], c.to[5]));
  EXPECT_EQ(at.milliseconds, 250);
  const std::tm shown = localOf(at.seconds);
  EXPECT_EQ(shown.tm_mday, c.to[2]);
  EXPECT_EQ(shown.tm_hour, c.to[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Days, CalendarChoice,
    ::testing::Values(
        ChooseCase{kIndia, {2024, 3, 31, 23, 45, 10}, {2024, 4, 1}, {2024, 4, 1, 23, 45, 10}},
        ChooseCase{kIndia, {2024, 4, 1, 0, 5, 0}, {2024, 3, 31}, {2024, 3, 31, 0, 5, 0}},
        ChooseCase{kBrazil, {2024, 5, 1, 0, 15, 0}, {2024, 2, 29}, {2024, 2, 29, 0, 15, 0}},
        ChooseCase{kBrazil, {2024, 5, 1, 22, 30, 0}, {2024, 5, 31}, {2024, 5, 31, 22, 30, 0}},
        // Summer time to winter time and back: the same wall-clock time.
        ChooseCase{kCentralEurope, {2024, 7, 10, 23, 30, 0}, {2024, 1, 15}, {2024, 1, 15, 23, 30, 0}},
        ChooseCase{kCentralEurope, {2024, 1, 15, 0, 30, 0}, {2024, 7, 10}, {2024, 7, 10, 0, 30, 0}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(ViewerToolsTest, AnInvalidDateIsLoggedAndLeavesThePosition) {
  setZone(kCentralEurope);
  recordAt(local(2024, 3, 10, 12, 0, 0));
  makeView(local(2024, 12, 1, 0, 0, 0), false);
  placeAt(local(2024, 3, 10, 12, 0, 0));
  auto* calendar = new dvrViewerCalendar(parent, view.get());
  const dvrViewPosition before = view->position();
  const std::vector<std::tuple<int, int, int>> invalid{{2023, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 10}};
  for (auto [year, month, day] : invalid) {
    EXPECT_FALSE(calendar->chooseDay(year, month, day)) << year << "-" << month << "-" << day;
    EXPECT_EQ(view->position(), before);
  }
  const std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error: Invalid date."), 4);
}

// The first column of the weekday header.
wxDateTime::WeekDay firstColumn(wxGenericCalendarCtrl* control) {
  const wxSize size = control->GetClientSize();
  for (int y = 0; y < size.y; ++y) {
    wxDateTime::WeekDay day = wxDateTime::Inv_WeekDay;
    if (control->HitTest(wxPoint(3, y), nullptr, &day) == wxCAL_HITTEST_HEADER) return day;
  }
  return wxDateTime::Inv_WeekDay;
}

TEST_F(ViewerToolsTest, TheWeekBeginsOnTheDaySundayfirstNames) {
  recordAt(1709900000);
  makeView(1710000000, false);
  const std::vector<std::pair<int, wxDateTime::WeekDay>> cases{{0, wxDateTime::Mon}, {1, wxDateTime::Sun}};
  for (auto [sundayFirst, first] : cases) {
    globals->setInt("sundayfirst", sundayFirst);
    auto* calendar = new dvrViewerCalendar(parent, view.get());
    calendar->Show();
    settle();
    EXPECT_EQ(firstColumn(calendar->calendar()), first) << "sundayfirst " << sundayFirst;
    calendar->Destroy();
    settle();
  }
}

// "Select" repeats the seek until the playback thread has built the minute
// list around the chosen day, then opens the time search there.
TEST_F(ViewerToolsTest, SelectWaitsForTheMinuteListThenOpensTheTimeSearch) {
  setZone(kIndia);
  recordAt(local(2024, 3, 10, 6, 0, 0));
  recordAt(local(2024, 3, 20, 6, 0, 0));
  makeView(local(2024, 4, 1, 0, 0, 0), true);
  auto* calendar = new dvrViewerCalendar(parent, view.get());
  int opened = 0;
  std::int32_t openedAt = 0;
  calendar->openTimeSearch = [&] {
    ++opened;
    openedAt = view->position().seconds;
  };
  const std::tm time = localOf(view->position().seconds);
  pickDay(calendar->calendar(), 2024, 3, 10);  // may be refused: the first update may not have run
  wxCommandEvent click(wxEVT_BUTTON, calendar->selectButton()->GetId());
  click.SetEventObject(calendar->selectButton());
  calendar->selectButton()->ProcessWindowEvent(click);

  const std::time_t target = local(2024, 3, 10, time.tm_hour, time.tm_min, time.tm_sec);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(openedAt, target);
  const auto [start, end] = view->bounds(dvrViewCache::minutes);
  EXPECT_LE(start, target);
  EXPECT_GE(end, target);
}

// Without a minute list (no playback thread here) the wait ends at its limit
// and the time search still opens; the position stays.
TEST_F(ViewerToolsTest, SelectGivesUpAfterItsLimit) {
  recordAt(1709900000);
  makeView(1710000000, false);
  auto* calendar = new dvrViewerCalendar(parent, view.get());
  calendar->setSelectTimeout(std::chrono::milliseconds(100));
  int opened = 0;
  calendar->openTimeSearch = [&] { ++opened; };
  const dvrViewPosition before = view->position();
  EXPECT_FALSE(calendar->select());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(view->position(), before);
  EXPECT_TRUE(view->seekPending());
}

// Without a hook the calendar opens a time search window of its own, once.
TEST_F(ViewerToolsTest, SelectOpensItsOwnTimeSearchWithoutAHook) {
  setZone(kBrazil);
  recordAt(local(2024, 3, 10, 6, 0, 0));
  makeView(local(2024, 4, 1, 0, 0, 0), true);
  auto* calendar = new dvrViewerCalendar(parent, view.get());
  calendar->calendar()->SetDate(wxDateTime(10, wxDateTime::Mar, 2024));
  EXPECT_TRUE(calendar->select());
  EXPECT_TRUE(calendar->select());
  std::vector<dvrViewerTimeSearch*> found;
  for (wxWindow* w : parent->GetChildren())
    if (auto* search = dynamic_cast<dvrViewerTimeSearch*>(w)) found.push_back(search);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0]->IsShown());
  EXPECT_EQ(found[0]->day(), local(2024, 3, 10, 0, 0, 0));
}

// ---------------------------------------------------------------- time search

// The hours of a day that the strips show marks in.
std::vector<int> markedHours(const dvrViewerTimeSearch& search) {
  std::vector<int> hours;
  for (std::size_t h = 0; h < search.strips().size(); ++h) {
    const dvrViewerHourStrip* strip = search.strips()[h];
    if (strip->recorded().empty()) continue;
    hours.push_back(static_cast<int>(h));
    for (std::int32_t t : strip->recorded()) {
      EXPECT_GE(t, strip->start());
      EXPECT_LE(t, strip->end());
    }
  }
  return hours;
}

TEST_F(ViewerToolsTest, TimeSearchShowsTheRecordedHoursAndFollowsTheDay) {
  setZone(kCentralEurope);
  recordAt(local(2024, 3, 30, 0, 0, 0));
  recordAt(local(2024, 3, 30, 2, 10, 0));
  recordAt(local(2024, 3, 30, 17, 59, 56));  // into the next hour
  recordAt(local(2024, 3, 30, 23, 59, 54));
  recordAt(local(2024, 3, 31, 9, 30, 0));  // the day summer time begins (23 hours)
  recordAt(local(2024, 3, 31, 20, 0, 0));
  makeView(local(2024, 5, 1, 0, 0, 0), false);
  placeAt(local(2024, 3, 30, 12, 0, 0));

  auto* search = new dvrViewerTimeSearch(parent, view.get());
  search->Show();
  ASSERT_EQ(search->strips().size(), 24u);
  EXPECT_EQ(search->day(), local(2024, 3, 30, 0, 0, 0));
  for (int h = 0; h < 24; ++h) {
    EXPECT_EQ(search->strips()[static_cast<std::size_t>(h)]->start(), local(2024, 3, 30, h, 0, 0));
    EXPECT_EQ(search->strips()[static_cast<std::size_t>(h)]->end(), local(2024, 3, 30, h, 59, 59));
  }
  EXPECT_EQ(markedHours(*search), (std::vector<int>{0, 2, 17, 18, 23}));
  // The seconds themselves: five at 02:10, four before 18:00 and one after.
  EXPECT_EQ(search->strips()[2]->recorded().size(), 5u);
  EXPECT_EQ(search->strips()[2]->recorded().front(), local(2024, 3, 30, 2, 10, 0));
  EXPECT_EQ(search->strips()[17]->recorded().size(), 4u);
  EXPECT_EQ(search->strips()[18]->recorded(), (std::vector<std::int32_t>{static_cast<std::int32_t>(local(2024, 3, 30, 18, 0, 0))}));

  // The position moves to the next day on another thread; the strips are
  // rebuilt on this one once its events run.
  std::thread([&] { view->seek(static_cast<std::int32_t>(local(2024, 3, 31, 12, 0, 0)), 0); }).join();
  EXPECT_TRUE(search->refreshDue());
  for (int i = 0; i < 60 && !view->minuteListComplete(); ++i) view->update(index.get());
  ASSERT_TRUE(mainLoopUntil([&] { return search->day() == local(2024, 3, 31, 0, 0, 0) && !search->refreshDue(); }));
  ASSERT_TRUE(mainLoopUntil([&] { return markedHours(*search) == std::vector<int>{9, 20}; }))
      << "marked hours of 31 March: " << ::testing::PrintToString(markedHours(*search));
  EXPECT_EQ(search->strips().size(), 24u);
}

TEST_F(ViewerToolsTest, AClickOnAnHourStripSeeksToTheTimeUnderThePointer) {
  setZone(kIndia);
  recordAt(local(2024, 3, 30, 14, 20, 0));
  makeView(local(2024, 5, 1, 0, 0, 0), false);
  placeAt(local(2024, 3, 30, 12, 0, 0));
  auto* search = new dvrViewerTimeSearch(parent, view.get());
  search->Show();
  settle();
  dvrViewerHourStrip* strip = search->strips()[14];
  const int width = strip->GetClientSize().x;
  ASSERT_GT(width, 100);
  for (int x : {0, width / 4, width / 2, width - 1}) {
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.m_x = x;
    click.m_y = 3;
    click.SetEventObject(strip);
    strip->ProcessWindowEvent(click);
    EXPECT_EQ(view->position().seconds, local(2024, 3, 30, 14, 0, 0) + static_cast<std::time_t>(x) * 3600 / width)
        << "x " << x;
  }
}

// ---------------------------------------------------------------- camera list

class CameraListTest : public ViewerToolsTest {
 protected:
  void SetUp() override {
    ViewerToolsTest::SetUp();
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("AddCamera Brisa1 1 Yard");
  }
  void TearDown() override {
    // The camera list names cameras of the capture side: it goes first.
    if (parent) parent->Destroy();
    parent = nullptr;
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    ViewerToolsTest::TearDown();
  }
  dvrCameraId idOf(const char* name) {
    dvrCameraContainer::Shared camera = dvrCapture()->cameras().shareCamera(name);
    return {camera->deviceNumber(), camera->input()};
  }
  static std::vector<std::string> names(wxCheckListBox* list) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
    return out;
  }
  static std::vector<bool> ticks(wxCheckListBox* list) {
    std::vector<bool> out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->IsChecked(i));
    return out;
  }
};

TEST_F(CameraListTest, NamesTheCamerasAndSelectChangesTheSelection) {
  const dvrCameraId gate = idOf("Gate"), yard = idOf("Yard");
  // Recordings of a camera this recorder no longer has.
  recordAt(1709900000, 9, 2);
  makeView(1710000000, false);
  placeAt(1709900002);
  ASSERT_TRUE(view->seek(1709900002, 0));  // the cached camera becomes available

  auto* cameras = new dvrViewerCameraList(parent, view.get());
  cameras->Show();
  EXPECT_EQ(cameras->cameras(), (std::vector<dvrCameraId>{gate, yard, {9, 2}}));
  EXPECT_EQ(names(cameras->list()), (std::vector<std::string>{"Gate", "Yard", "device 9, input 2"}));
  // Nothing selected: every camera plays, and every one is ticked.
  EXPECT_EQ(ticks(cameras->list()), (std::vector<bool>{true, true, true}));

  cameras->list()->Check(1, false);
  wxCommandEvent click(wxEVT_BUTTON, cameras->selectButton()->GetId());
  click.SetEventObject(cameras->selectButton());
  cameras->selectButton()->ProcessWindowEvent(click);
  EXPECT_EQ(view->selection(), (std::vector<dvrCameraId>{gate, {9, 2}}));
  EXPECT_FALSE(cameras->IsShown());
  // The caches were emptied for the new selection.
  EXPECT_TRUE(view->minuteListEmpty());

  // A selection made elsewhere is what the list ticks when shown again.
  view->clearSelection();
  view->selectCamera(yard.first, yard.second);
  cameras->Show();
  settle();
  EXPECT_EQ(ticks(cameras->list()), (std::vector<bool>{false, true, false}));
  cameras->list()->Check(0, true);
  cameras->list()->Check(1, false);
  cameras->select();
  EXPECT_EQ(view->selection(), (std::vector<dvrCameraId>{gate}));
}

}  // namespace
