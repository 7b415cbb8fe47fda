// The record viewer's controls window: the speed rules of the playback
// buttons, positions moved by milliseconds, the position text and its
// "no more" / "recordings" alternation; and, over real recordings with a
// local view driven by the test, the buttons as pressed (speed, highlight,
// display, steps), their icons, the zoom buttons and the displayed range,
// the refresh, the drag area and the hooks of the search controls.
#include "ui/viewer_controls.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/ui/recorded_view.h"
#include "tests/ui/window_support.h"
#include "ui/timeline.h"

namespace {

using namespace dvrTestWindows;

// Universal time and the C locale's time formats for a scope.
class ClockFormatScope {
 public:
  // Sets the zone and time locale for the whole process until the scope ends. It keeps the old TZ
  // value and the old LC_TIME name first, so the destructor can put both back. tzset() is called
  // after the change so that later local-time conversions see UTC.
  ClockFormatScope() {
    // When TZ was unset, zone_ stays empty, so the destructor unsets TZ instead of setting it to
    // an empty string.
    if (const char* tz = std::getenv("TZ")) zone_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    // The name that setlocale returns is copied into a string right away, because the next
    // setlocale call may overwrite the storage it points to.
    locale_ = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
  }
  // Restores LC_TIME and then TZ. tzset() runs again so that time formatting after the scope uses
  // the restored zone and not UTC.
  ~ClockFormatScope() {
    std::setlocale(LC_TIME, locale_.c_str());
    if (zone_) {
      setenv("TZ", zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Holds no value when TZ was not set on entry.
  std::optional<std::string> zone_;
  std::string locale_;
};

// ---------------------------------------------------------------- pure parts

TEST(PlaybackButtons, SpeedSequences) {
  // Each press in a case is fed the speed that the previous press produced, and speeds lists the
  // result after each press.
  struct Case {
    const char* name;
    std::int32_t from;
    std::vector<int> presses;
    std::vector<std::int32_t> speeds;  // after each press
  };
  // Short aliases keep the table rows on one line each.
  const int ff = dvrID_VIEW_FAST_FORWARD, rw = dvrID_VIEW_REWIND;
  const Case cases[] = {
      {"fast forward from stop", 0, {ff, ff, ff, ff}, {1, 2, 4, 8}},
      {"fast forward up to 64", 0, {ff, ff, ff, ff, ff, ff, ff, ff}, {1, 2, 4, 8, 16, 32, 64, 64}},
      {"rewind down to -64", 0, {rw, rw, rw, rw, rw, rw, rw, rw}, {-1, -2, -4, -8, -16, -32, -64, -64}},
      {"rewind stays at -64", -64, {rw}, {-64}},
      {"rewind while playing forward", 8, {rw, rw}, {-1, -2}},
      {"fast forward while playing backward", -8, {ff, ff}, {1, 2}},
      {"play", -4, {dvrID_VIEW_PLAY}, {1}},
      {"play backwards", 16, {dvrID_VIEW_BACKWARDS}, {-1}},
      {"stop", 8, {dvrID_VIEW_STOP}, {0}},
      {"steps stop", 4, {dvrID_VIEW_STEP_BACK, ff, dvrID_VIEW_STEP_FORWARD}, {0, 1, 0}},
      {"another identifier", 4, {107, 99, 200}, {4, 4, 4}},
  };
  // The last case uses identifiers that are not playback buttons, and they leave the speed as it
  // was (4 stays 4).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t speed = c.from;
    std::vector<std::int32_t> seen;
    // The speed is chained through the presses. From 0, fast forward gives 1, then 2, 4 and 8.
    // Each press doubles the speed until it reaches the cap of 64.
    for (int id : c.presses) seen.push_back(speed = dvrPlaybackSpeedAfter(id, speed));
    EXPECT_EQ(seen, c.speeds);
  }
}

// Covers every identifier from rewind to fast forward in turn.
TEST(PlaybackButtons, StepsHighlightStopAndTheSpeedReads) {
  // The loop takes the playback identifiers to be consecutive.
  for (int id = dvrID_VIEW_REWIND; id <= dvrID_VIEW_FAST_FORWARD; ++id) {
    // Each button highlights itself, except the two step buttons, which highlight stop.
    const bool step = id == dvrID_VIEW_STEP_BACK || id == dvrID_VIEW_STEP_FORWARD;
    EXPECT_EQ(dvrPlaybackHighlight(id), step ? dvrID_VIEW_STOP : id) << id;
  }
  // The speed text puts a line break between the word and the number, and a negative speed keeps
  // its sign.
  EXPECT_EQ(dvrPlaybackSpeedText(8), "Speed:\n8x");
  EXPECT_EQ(dvrPlaybackSpeedText(-64), "Speed:\n-64x");
  EXPECT_EQ(dvrPlaybackSpeedText(0), "Speed:\n0x");
}

// Positions are whole seconds plus milliseconds in 0..999.
TEST(PlaybackButtons, PositionsMoveByMillisecondsWithCarryAndBorrow) {
  struct Case {
    dvrViewPosition from;
    std::int64_t by;
    dvrViewPosition to;
  };
  // Examples: {100,50} minus 100 ms borrows a second and gives {99,950}. {100,0} minus 2500 ms
  // borrows three seconds and gives {97,500}. 86400000 ms is 86400 s, so {100,300} becomes
  // {86500,300}.
  const Case cases[] = {
      {{100, 50}, -100, {99, 950}},  {{100, 950}, 100, {101, 50}}, {{100, 0}, -1, {99, 999}},
      {{100, 999}, 1, {101, 0}},     {{100, 0}, -2500, {97, 500}}, {{100, 500}, 0, {100, 500}},
      {{100, 300}, 86400000, {86500, 300}},
  };
  for (const Case& c : cases) {
    const dvrViewPosition to = dvrViewPositionPlus(c.from, c.by);
    EXPECT_EQ(to, c.to) << c.from.seconds << "." << c.from.milliseconds << " + " << c.by << " gave " << to.seconds
                        << "." << to.milliseconds;
  }
}

// UTC and the C locale fix the day name and the date and time layout that the expected strings
// rely on.
TEST(PositionText, LocalTimeWithMillisecondsOrTheNoMoreAlternation) {
  ClockFormatScope scope;
  // 1700000000 is Tuesday 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(dvrViewerPositionText({1700000000, 42}, false, 1700000001), "Tue 11/14/23 22:13:20.042");
  // Milliseconds are shown with three digits. When the no-more flag is false, the third argument
  // does not change the text.
  EXPECT_EQ(dvrViewerPositionText({1700000000, 999}, false, 1700000000), "Tue 11/14/23 22:13:20.999");
  // No more recordings: the date, then a word by the current second.
  EXPECT_EQ(dvrViewerPositionText({1700000000, 42}, true, 1700003600), "Tue 11/14/23 no more");
  // Over these seconds the word alternates: 1700003600 and 1700003602 give "no more", and
  // 1700003601 gives "recordings".
  EXPECT_EQ(dvrViewerPositionText({1700000000, 42}, true, 1700003601), "Tue 11/14/23 recordings");
  EXPECT_EQ(dvrViewerPositionText({1700000000, 42}, true, 1700003602), "Tue 11/14/23 no more");
}

// ---------------------------------------------------------------- the window

constexpr std::int32_t kStart = 1700000000;
// kEnd is excluded, so the last recorded second is kStart + 179.
constexpr std::int32_t kEnd = kStart + 180;  // recorded [kStart, kEnd)
// One hour after the recording starts. It serves as the current second for the position text.
constexpr std::int64_t kPresent = kStart + 3600;

// Three minutes of one camera at two frames a second, a local view over
// them without its thread, and the viewer's stand-in as the parent.
class ViewerControlsTest : public dvrRecordedViewTest {
 protected:
  // The fixture clock is set before recording. An ASSERT failure here returns only from record().
  void record() override {
    present = kPresent;
    ASSERT_TRUE(recording->record({1, 0, "MPG4"}, kStart, kEnd, 2));
  }

  // The images folder of the program's resources, as the recorder has it.
  void linkResources() {
    // The link is made before the base directory is set, so the lookups after the reset find the
    // images folder.
    std::filesystem::create_symlink(TAVEL_SOURCE_DIR "/resources", dir->file("resources"));
    dvrSetBaseDirectory(dir->path());  // forgets the paths looked up before
  }
  dvrViewerControls* makeControls() {
    // The parent window owns the controls, which is why no test deletes them except the icon test,
    // which calls Destroy. The width is fixed at 900 and the height is kept, so the timeline gets
    // the pixel width that the drag test measures.
    auto* controls = new dvrViewerControls(parent, view.get());
    controls->SetSize(0, 100, 900, controls->GetSize().y);
    controls->Show();
    settle();
    return controls;
  }
  // A click on a button as the toolkit reports it.
  static void click(wxWindow* frame, int id) {
    wxWindow* window = wxWindow::FindWindowById(id, frame);
    // On a failure, the ASSERT returns only from click. The test goes on and shows the failure.
    ASSERT_NE(window, nullptr) << id;
    if (auto* toggle = dynamic_cast<wxToggleButton*>(window)) {
      toggle->SetValue(!toggle->GetValue());
      wxCommandEvent event(wxEVT_TOGGLEBUTTON, id);
      event.SetEventObject(toggle);
      event.SetInt(toggle->GetValue());
      toggle->GetEventHandler()->ProcessEvent(event);
    } else if (auto* check = dynamic_cast<wxCheckBox*>(window)) {
      check->SetValue(!check->GetValue());
      wxCommandEvent event(wxEVT_CHECKBOX, id);
      event.SetEventObject(check);
      event.SetInt(check->GetValue());
      check->GetEventHandler()->ProcessEvent(event);
    } else {
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(window);
      window->GetEventHandler()->ProcessEvent(event);
    }
  }
  // Returns false for a missing identifier and for any window that is not a toggle button.
  static bool pressed(wxWindow* frame, int id) {
    auto* toggle = dynamic_cast<wxToggleButton*>(wxWindow::FindWindowById(id, frame));
    return toggle && toggle->GetValue();
  }
  // The buttons of a range shown pressed.
  static std::vector<int> pressedOf(wxWindow* frame, int first, int last) {
    std::vector<int> out;
    for (int id = first; id <= last; ++id)
      if (pressed(frame, id)) out.push_back(id);
    return out;
  }
  // Only x is varied. y is put at the middle of the window, and leftDown reports whether the
  // button is held during the event.
  static void mouse(wxWindow* window, wxEventType type, int x, bool leftDown) {
    wxMouseEvent event(type);
    event.SetEventObject(window);
    event.SetId(window->GetId());
    event.m_x = x;
    event.m_y = window->GetClientSize().y / 2;
    event.m_leftDown = leftDown;
    window->GetEventHandler()->ProcessEvent(event);
  }

};

TEST_F(ViewerControlsTest, PlaybackButtonsSetTheSpeedHighlightAndDisplay) {
  dvrViewerControls* controls = makeControls();
  EXPECT_EQ(controls->speedText(), "Speed:\n0x");
  // Fresh controls show speed 0 with only stop pressed.
  EXPECT_EQ(pressedOf(controls, dvrID_VIEW_REWIND, dvrID_VIEW_FAST_FORWARD), std::vector<int>{dvrID_VIEW_STOP});

  struct Step {
    int id;
    std::int32_t speed;
    int highlighted;
  };
  // Traced: fast forward from 0 gives 1, 2, 4 and 8. Rewind while going forward restarts at -1,
  // then goes to -2. Step forward stops playback and highlights stop.
  const Step steps[] = {
      {dvrID_VIEW_FAST_FORWARD, 1, dvrID_VIEW_FAST_FORWARD}, {dvrID_VIEW_FAST_FORWARD, 2, dvrID_VIEW_FAST_FORWARD},
      {dvrID_VIEW_FAST_FORWARD, 4, dvrID_VIEW_FAST_FORWARD}, {dvrID_VIEW_FAST_FORWARD, 8, dvrID_VIEW_FAST_FORWARD},
      {dvrID_VIEW_REWIND, -1, dvrID_VIEW_REWIND},            {dvrID_VIEW_REWIND, -2, dvrID_VIEW_REWIND},
      {dvrID_VIEW_PLAY, 1, dvrID_VIEW_PLAY},                 {dvrID_VIEW_BACKWARDS, -1, dvrID_VIEW_BACKWARDS},
      {dvrID_VIEW_STEP_FORWARD, 0, dvrID_VIEW_STOP},         {dvrID_VIEW_REWIND, -1, dvrID_VIEW_REWIND},
      {dvrID_VIEW_STOP, 0, dvrID_VIEW_STOP},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("button " + std::to_string(step.id) + " to speed " + std::to_string(step.speed));
    // Clicking the button that is shown pressed already keeps it pressed.
    click(controls, step.id);
    EXPECT_EQ(view->speed(), step.speed);
    EXPECT_EQ(controls->speedText(), "Speed:\n" + std::to_string(step.speed) + "x");
    EXPECT_EQ(controls->highlighted(), step.highlighted);
    // Exactly one playback toggle is shown pressed after each click.
    EXPECT_EQ(pressedOf(controls, dvrID_VIEW_REWIND, dvrID_VIEW_FAST_FORWARD), std::vector<int>{step.highlighted});
  }
  // Rewinding from -64 stays there.
  for (int i = 0; i < 8; ++i) click(controls, dvrID_VIEW_REWIND);
  EXPECT_EQ(view->speed(), -64);
  EXPECT_EQ(controls->speedText(), "Speed:\n-64x");
  // The viewer's stop (masked search found something).
  controls->stop();
  EXPECT_EQ(view->speed(), 0);
  EXPECT_EQ(controls->highlighted(), dvrID_VIEW_STOP);
}

TEST_F(ViewerControlsTest, StepButtonsStopAndMoveByATenthOfASecond) {
  // Step back from 60 s + 50 ms moves 100 ms to 59 s + 950 ms, borrowing a second. The two steps
  // forward then reach 60 s + 150 ms.
  placeAt(kStart + 60, 50);
  dvrViewerControls* controls = makeControls();
  click(controls, dvrID_VIEW_PLAY);
  click(controls, dvrID_VIEW_STEP_BACK);
  EXPECT_EQ(view->speed(), 0);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 59, 950}));
  click(controls, dvrID_VIEW_STEP_FORWARD);
  click(controls, dvrID_VIEW_STEP_FORWARD);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 60, 150}));
  EXPECT_EQ(controls->highlighted(), dvrID_VIEW_STOP);
}

TEST_F(ViewerControlsTest, PlaybackButtonsCarryTheirIconsOrTextWhenTheIconIsMissing) {
  struct Expect {
    int id;
    const char* tip;
  };
  const Expect tips[] = {
      {dvrID_VIEW_REWIND, "Rewind."},       {dvrID_VIEW_BACKWARDS, "Play backwards."},
      {dvrID_VIEW_STEP_BACK, "Step one frame backward."}, {dvrID_VIEW_STOP, "Stop."},
      {dvrID_VIEW_STEP_FORWARD, "Step one frame forward."}, {dvrID_VIEW_PLAY, "Play."},
      {dvrID_VIEW_FAST_FORWARD, "Fast forward."},
  };
  // The pass without icons runs first, because linkResources only adds the images folder and
  // nothing removes it afterwards.
  for (bool icons : {false, true}) {
    SCOPED_TRACE(icons ? "with the images folder" : "without it");
    if (icons) linkResources();
    auto* controls = new dvrViewerControls(parent, view.get());
    for (const Expect& e : tips) {
      auto* button = dynamic_cast<wxToggleButton*>(wxWindow::FindWindowById(e.id, controls));
      ASSERT_NE(button, nullptr) << e.id;
      EXPECT_EQ(button->GetToolTipText().utf8_string(), e.tip);
      auto* bitmapButton = dynamic_cast<wxBitmapToggleButton*>(button);
      EXPECT_EQ(bitmapButton != nullptr, icons) << e.id;
      if (bitmapButton) {
        EXPECT_TRUE(bitmapButton->GetBitmap().IsOk());
        // Each icon is 24 pixels wide.
        EXPECT_EQ(bitmapButton->GetBitmap().GetWidth(), 24);
      } else {
        EXPECT_FALSE(button->GetLabel().empty());
      }
    }
    click(controls, dvrID_VIEW_FAST_FORWARD);
    click(controls, dvrID_VIEW_FAST_FORWARD);
    EXPECT_EQ(view->speed(), 2);
    click(controls, dvrID_VIEW_STOP);
    // The controls are destroyed and events settled before the next pass builds controls with the
    // same identifiers.
    controls->Destroy();
    settle();
  }
}

// The range is the position's second plus and minus half the span, and the 500 ms are ignored. For
// example, "10 min" gives kStart + 100 ± 300.
TEST_F(ViewerControlsTest, ZoomButtonsSetTheDisplayedRangeAndItsTicks) {
  placeAt(kStart + 100, 500);
  dvrViewerControls* controls = makeControls();
  EXPECT_EQ(controls->zoomIndex(), dvrViewerControls::kDefaultZoom);
  struct Case {
    int index;
    const char* label;
    std::int32_t half;
    std::int32_t tick;
  };
  const Case cases[] = {
      {0, "24 h", 43200, 21600}, {1, "8 h", 14400, 7200}, {2, "4 h", 7200, 3600},
      {3, "1 h", 1800, 900},     {4, "10 min", 300, 120}, {5, "1 min", 30, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int id = dvrID_VIEW_ZOOM_FIRST + c.index;
    EXPECT_EQ(wxWindow::FindWindowById(id, controls)->GetLabel().utf8_string(), c.label);
    click(controls, id);
    EXPECT_EQ(controls->zoomIndex(), c.index);
    EXPECT_EQ(pressedOf(controls, dvrID_VIEW_ZOOM_FIRST, dvrID_VIEW_ZOOM_FIRST + 5), std::vector<int>{id});
    const std::pair<std::int32_t, std::int32_t> range{kStart + 100 - c.half, kStart + 100 + c.half};
    EXPECT_EQ(controls->displayedRange(), range);
    EXPECT_EQ(controls->timeline()->range(), range);
    EXPECT_EQ(controls->timeline()->tickStep(), c.tick);
  }
  // Values outside the table change nothing.
  controls->setZoom(6);
  controls->setZoom(-1);
  EXPECT_EQ(controls->zoomIndex(), 5);
  EXPECT_EQ(pressedOf(controls, dvrID_VIEW_ZOOM_FIRST, dvrID_VIEW_ZOOM_FIRST + 5),
            std::vector<int>{dvrID_VIEW_ZOOM_FIRST + 5});
}

TEST_F(ViewerControlsTest, RefreshFollowsThePositionAndAdvancesTheView) {
  ClockFormatScope scope;
  placeAt(kStart + 100, 250);
  dvrViewerControls* controls = makeControls();
  // Half of one minute is 30 s, so the range is kStart + 70 .. kStart + 130, which lies inside the
  // recording.
  controls->setZoom(5);  // "1 min"
  controls->refresh();
  // kStart + 100 is 22:13:20 + 100 s, which is 22:15:00 UTC.
  EXPECT_EQ(controls->positionText(), "Tue 11/14/23 22:15:00.250");
  EXPECT_EQ(controls->displayedRange(), std::make_pair(kStart + 70, kStart + 130));
  // Both ends are counted: 130 − 70 + 1 = 61 seconds.
  EXPECT_EQ(controls->timeline()->recordedTimes().size(), 61u);  // kStart + 70 .. + 130

  click(controls, dvrID_VIEW_FAST_FORWARD);
  click(controls, dvrID_VIEW_FAST_FORWARD);  // twice as fast
  controls->refresh();                       // the first tick of the clock
  // At speed 2, this 1500 advance of the test clock moves the view 3 s, from +100.250 to +103.250.
  clock += 1500;
  // A refresh writes the text and the range from the position before it advances the view. The new
  // position therefore shows only on the next refresh.
  controls->refresh();  // the range still shows where the position was, then the view advances
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 103, 250}));
  EXPECT_EQ(controls->positionText(), "Tue 11/14/23 22:15:00.250");
  controls->refresh();
  EXPECT_EQ(controls->positionText(), "Tue 11/14/23 22:15:03.250");
  // The range follows the position: +103 − 30 .. +103 + 30.
  EXPECT_EQ(controls->displayedRange(), std::make_pair(kStart + 73, kStart + 133));
}

TEST_F(ViewerControlsTest, PositionTextAlternatesAfterTheLastRecording) {
  ClockFormatScope scope;
  // view_snap is 1, and the seek past the last recording leaves the view with no recording to
  // show, so the no-more flag is set.
  globals->setInt("view_snap", 1);
  placeAt(kStart + 100);
  ASSERT_TRUE(view->seek(kStart + 1000, 0));  // forward past the last recording: nothing to snap to
  ASSERT_TRUE(view->noMoreRecordings());
  dvrViewerControls* controls = makeControls();
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    // The alternating word depends on the current second, so it is moved on by one before each
    // refresh.
    present = kPresent + i;
    controls->refresh();
    texts.push_back(controls->positionText());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Tue 11/14/23 no more", "Tue 11/14/23 recordings",
                                             "Tue 11/14/23 no more", "Tue 11/14/23 recordings"}));
  // Back among the recordings the time shows again.
  ASSERT_TRUE(view->seek(kStart + 10, 0));
  EXPECT_FALSE(view->noMoreRecordings());
  controls->refresh();
  // kStart + 10 is 22:13:30, and the seek gave 0 ms.
  EXPECT_EQ(controls->positionText(), "Tue 11/14/23 22:13:30.000");
}

TEST_F(ViewerControlsTest, SearchControlsCallTheViewersHooksAndTheBoxFollowsTheView) {
  dvrViewerControls* controls = makeControls();
  std::vector<std::string> calls;
  controls->onCalendar = [&] { calls.push_back("calendar"); };
  controls->onTimeSearch = [&] { calls.push_back("time"); };
  controls->onCameraSearch = [&] { calls.push_back("camera"); };
  // Only this hook passes the new state on to the view. This is what lets the box and the view's
  // flag be checked together.
  controls->onMaskedSearch = [&](bool on) {
    calls.push_back(on ? "masked on" : "masked off");
    view->setMaskedSearch(on);
  };
  click(controls, dvrID_VIEW_CALENDAR);
  click(controls, dvrID_VIEW_TIME_SEARCH);
  click(controls, dvrID_VIEW_CAMERA_SEARCH);
  click(controls, dvrID_VIEW_MASKED_SEARCH);
  EXPECT_EQ(calls, (std::vector<std::string>{"calendar", "time", "camera", "masked on"}));
  EXPECT_TRUE(view->maskedSearch());
  EXPECT_TRUE(controls->maskedSearchChecked());
  // The second click clears the box, and the hook receives false.
  click(controls, dvrID_VIEW_MASKED_SEARCH);
  EXPECT_EQ(calls.back(), "masked off");

  // The box shows the view's flag after every refresh.
  view->setMaskedSearch(true);
  controls->refresh();
  EXPECT_TRUE(controls->maskedSearchChecked());
  view->setMaskedSearch(false);
  controls->refresh();
  EXPECT_FALSE(controls->maskedSearchChecked());
  // Four hook calls come from the first round of clicks and one from the second masked-search
  // click, which makes five. The refresh only copies the view's flag into the box.
  EXPECT_EQ(calls.size(), 5u) << "the refresh calls no hook";
}

TEST_F(ViewerControlsTest, TheDragAreaSeeksByTheMovementAtTheTimelinesScale) {
  globals->setInt("view_snap", 1);  // dragging does not snap
  placeAt(kStart + 100);
  dvrViewerControls* controls = makeControls();
  controls->setZoom(4);  // "10 min"
  wxWindow* area = controls->dragArea();
  // The 900-pixel width of the controls sets how many pixels the timeline has for its ten minutes.
  const int width = controls->timeline()->GetClientSize().x;
  ASSERT_GT(width, 100);

  mouse(area, wxEVT_LEFT_DOWN, 20, true);
  EXPECT_TRUE(view->isDragging());
  // The seek is measured from the press point, not from the previous motion event.
  mouse(area, wxEVT_MOTION, 20 + width / 2, true);  // half the timeline: half of ten minutes
  EXPECT_TRUE(view->isDragging());
  // The expected offset is computed in 64 bits, because a pixel count times 600000 ms can pass the
  // 32-bit range. For a width of 880, 440 × 600000 / 880 gives 300000 ms, which is five minutes.
  const std::int64_t half = std::int64_t{width / 2} * 600 * 1000 / width;
  EXPECT_EQ(view->position(), dvrViewPositionPlus({kStart + 100, 0}, half));
  mouse(area, wxEVT_MOTION, 20, true);  // and back
  // Moving back to the press point gives back the exact starting position, because the offset is
  // worked out from the press point.
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 100, 0}));
  mouse(area, wxEVT_LEFT_UP, 20, false);
  EXPECT_FALSE(view->isDragging());
  // With the button released, motion does not seek.
  mouse(area, wxEVT_MOTION, 300, false);
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 100, 0}));
}

}  // namespace
