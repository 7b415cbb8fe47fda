// The record viewer over real recordings of two simulated board cameras:
// its camera windows show the replay cameras, a click on the timeline shows
// the picture recorded there (the stored frame decoded apart from the
// viewer), playing forwards and backwards moves the position, the layout is
// kept in "_lastview", and the window commands switch between the live
// window and the viewer.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "playback/camera_viewer.h"
#include "playback/view.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/ui/window_support.h"
#include "ui/camera_panel.h"
#include "ui/camera_window.h"
#include "ui/interface.h"
#include "ui/live_window.h"
#include "ui/timeline.h"
#include "ui/viewer_controls.h"
#include "ui/viewer_window.h"

namespace {

using namespace dvrTestWindows;

using Raw = std::vector<std::uint8_t>;

// The pictures a decoder fed the camera's stored frames in order shows.
std::vector<Raw> decodeInOrder(const std::vector<dvrTestFrame>& frames) {
  std::vector<Raw> pictures;
  std::unique_ptr<dvrImage> image;
  std::unique_ptr<dvrCodec> codec;
  for (const dvrTestFrame& f : frames) {
    if (!image) {
      image = std::make_unique<dvrImage>(f.header.width, f.header.height, dvrFORMAT_UYVY, 1);
      codec = dvrMakeCodec(image.get(), dvrCODEC_DECOMPRESS, std::string(f.header.fourccView()));
      EXPECT_TRUE(codec && codec->open());
    }
    std::memcpy(image->buffer(dvrBUF_COMPRESSED), f.payload.data(), f.payload.size());
    image->setCompressedSize(static_cast<int>(f.payload.size()));
    EXPECT_TRUE(codec->decompress());
    const std::uint8_t* current = image->buffer(dvrBUF_CURRENT);
    pictures.emplace_back(current, current + image->frameBytes());
  }
  return pictures;
}

Raw pictureOf(dvrCamera* camera) {
  std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
  dvrImage* image = camera->image();
  if (!image) return {};
  const std::uint8_t* current = image->buffer(dvrBUF_CURRENT);
  return Raw(current, current + image->frameBytes());
}

// Two cameras of a simulated board, recorded for a minute an hour ago and
// for a minute half an hour ago, with the gap between.
class ViewerWindowTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    globals->setInt("stmode", 4);
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("AddCamera Brisa1 1 Yard");
    console->execute("set camera Gate name string Front gate");
    gate = dvrCapture()->cameras().findCamera("Gate");
    ASSERT_NE(gate, nullptr);
    device = gate->deviceNumber();
    first = static_cast<std::int32_t>(std::time(nullptr)) - 3600;
    second = first + 1800;
    recording = std::make_unique<dvrTestRecording>(dir->path());
    const std::vector<dvrTestCamera> cameras{{device, 0, "MPG4", 5}, {device, 1, "MPG4", 5}};
    ASSERT_TRUE(recording->record(cameras, first, first + 60, 5));
    ASSERT_TRUE(recording->record(cameras, second, second + 60, 5));
    recording->finish();
  }
  void TearDown() override {
    if (dvrViewerWindow* viewer = dvrViewerWindow::instance()) viewer->Destroy();
    ui.reset();
    settle();
    recording.reset();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  std::unique_ptr<dvrView> makeView() { return recording->makeView({}, {}, true); }
  dvrViewerWindow* openViewer() {
    auto* viewer = new dvrViewerWindow(makeView());
    settle();
    return viewer;
  }
  // Refreshes the viewer as the main window's timer does until the condition holds.
  template <class Condition>
  bool refreshUntil(dvrViewerWindow* viewer, Condition done) {
    return mainLoopUntil([&] {
      viewer->refreshWindow();
      return done();
    });
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrInterface> ui;
  dvrCamera* gate = nullptr;
  std::int32_t device = 0, first = 0, second = 0;
};

TEST_F(ViewerWindowTest, OpensAWindowPerCameraWithItsControlsPausedTwoMinutesAgo) {
  dvrViewerWindow* viewer = openViewer();
  ASSERT_EQ(viewer->cameraWindows().size(), 2u);
  std::vector<std::string> titles;
  for (dvrCameraWindow* window : viewer->cameraWindows()) {
    auto* replay = dynamic_cast<dvrCamera_viewer*>(window->camera());
    ASSERT_NE(replay, nullptr) << "viewer windows show replay cameras";
    EXPECT_EQ(replay->replayDevice(), device);
    titles.push_back(window->GetTitle().utf8_string());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Front gate", "Yard"}));
  ASSERT_NE(viewer->controls(), nullptr);
  EXPECT_TRUE(viewer->controls()->IsShown());
  EXPECT_EQ(viewer->view()->speed(), 0);
  const std::int64_t opened = std::time(nullptr);
  // Paused 120 s before opening, or snapped back from there to the last
  // recorded second (nothing is recorded after it).
  const std::int32_t at = viewer->view()->position().seconds;
  EXPECT_TRUE(std::abs(at - (opened - 120)) <= 30 || (at >= second && at < second + 60)) << at - opened;
  // The viewer covers the display; the camera windows lie between its
  // toolbar and the controls.
  EXPECT_EQ(viewer->GetSize(), wxGetClientDisplayRect().GetSize());
  const int top = viewer->toolbar()->GetScreenRect().GetBottom() + 1;
  EXPECT_LT(top, 200);
  for (dvrCameraWindow* window : viewer->cameraWindows()) {
    EXPECT_GE(window->GetPosition().y, top);
    EXPECT_LE(window->GetPosition().y + window->GetSize().y, viewer->controls()->GetPosition().y + 1);
  }
  refreshUntil(viewer, [&] { return viewer->GetTitle().StartsWith("Viewer - "); });
  EXPECT_EQ(viewer->GetTitle().utf8_string(), "Viewer - Unnamed - Not logged in");
}

TEST_F(ViewerWindowTest, F1InTheViewerOrItsCameraWindowsAsksForTheViewersPage) {
  std::vector<std::string> requested;
  console->bind("Help", [&](const dvrCommand& c, int) {
    requested.push_back(std::string(c.param(1)));
    return 1;
  });
  dvrViewerWindow* viewer = openViewer();
  ASSERT_EQ(viewer->cameraWindows().size(), 2u);
  std::vector<wxWindow*> windows{viewer, viewer->controls(), viewer->cameraWindows()[1]};
  for (wxWindow* window : windows) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_F1;
    key.SetEventObject(window);
    window->HandleWindowEvent(key);
  }
  EXPECT_EQ(requested, std::vector<std::string>(3, "viewerwindow"));
}

TEST_F(ViewerWindowTest, AClickOnARecordedMinuteShowsThePictureStoredThere) {
  dvrViewerWindow* viewer = openViewer();
  dvrView* view = viewer->view();
  ASSERT_TRUE(refreshUntil(viewer, [&] { return !view->minuteListEmpty(); })) << "no minute list";
  // The "1 h" zoom around a position in the first minute shows both recorded
  // minutes and the gap between them on the timeline.
  const std::int32_t target = first + 30;
  ASSERT_TRUE(refreshUntil(viewer, [&] { return view->seek(target - 900, 0); }));
  dvrTimeline* timeline = viewer->controls()->timeline();
  ASSERT_TRUE(refreshUntil(viewer, [&] {
    const auto recorded = timeline->recordedTimes();
    return !recorded.empty() && recorded.front() <= target;
  })) << "the timeline shows no recorded seconds";
  for (std::int32_t t : timeline->recordedTimes())
    EXPECT_TRUE((t >= first && t < first + 60) || (t >= second && t < second + 60)) << "a recorded mark at " << t;

  // A left click where the timeline shows the target seeks there.
  const int x = timeline->xOf(target);
  ASSERT_GE(x, 0);
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.m_x = x;
  down.m_y = timeline->GetClientSize().y / 2;
  down.SetEventObject(timeline);
  timeline->GetEventHandler()->ProcessEvent(down);
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.m_x = x;
  up.m_y = down.m_y;
  up.SetEventObject(timeline);
  timeline->GetEventHandler()->ProcessEvent(up);
  const std::int32_t clicked = view->position().seconds;
  EXPECT_NEAR(clicked, target, 3600 / timeline->GetClientSize().x + 1) << "within a pixel of the click";

  // The Gate window shows the first stored frame after the position.
  const std::vector<dvrTestFrame> frames = recording->framesOf(device, 0);
  const std::vector<Raw> pictures = decodeInOrder(frames);
  std::size_t shown = 0;
  const dvrViewPosition at = view->position();
  while (shown < frames.size() &&
         (frames[shown].seconds < at.seconds ||
          (frames[shown].seconds == at.seconds && frames[shown].milliseconds <= at.milliseconds)))
    ++shown;
  ASSERT_LT(shown, frames.size());
  dvrCamera* replay = viewer->cameraWindows().front()->camera();
  ASSERT_TRUE(refreshUntil(viewer, [&] { return pictureOf(replay) == pictures[shown]; }))
      << "the window's camera never showed the frame stored at " << frames[shown].seconds;
  // With "view_timestamp" the window's title carries the picture's local time.
  globals->setInt("view_timestamp", 1);
  viewer->refreshWindow();
  const std::time_t stored = frames[shown].seconds;
  std::tm local{};
  localtime_r(&stored, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(viewer->cameraWindows().front()->GetTitle().utf8_string(), std::string("Front gate") + stamp);
  globals->setInt("view_timestamp", 0);

  // On screen, at the "1 h" and "10 min" zooms: green where the first minute
  // was recorded, no green in the gap after it.
  for (int zoom : {3, 4}) {
    viewer->controls()->setZoom(zoom);
    const auto inRange = [&](std::int32_t t) { return timeline->xOf(t) >= 0 && timeline->xOf(t) < timeline->GetClientSize().x; };
    ASSERT_TRUE(refreshUntil(viewer, [&] {
      const auto recorded = timeline->recordedTimes();
      return inRange(first + 55) && !recorded.empty() && recorded.back() >= first + 55;
    }));
    Picture shot;
    const wxPoint origin = timeline->GetScreenPosition();
    const int y = origin.y + timeline->GetClientSize().y / 2;
    auto green = [&](std::int32_t t) {
      const std::uint8_t* p = shot.at(origin.x + timeline->xOf(t), y);
      return p[1] > 100 && p[0] < 60 && p[2] < 60;
    };
    // The X server paints when it gets to it: a busy machine may show the
    // timeline a few refreshes later. The picture is taken until it shows
    // the recorded minute, or the tries run out and the checks below fail.
    for (int tries = 0; tries < 20; ++tries) {
      viewer->refreshWindow();
      settle();
      shot = screenshot(dir->file(zoom == 3 ? "viewer-1h.png" : "viewer-10min.png"));
      ASSERT_GT(shot.width, 0);
      if (tries >= 4 && green(first + 10) && green(first + 50)) break;
    }
    EXPECT_TRUE(green(first + 10)) << "zoom " << zoom << ": recorded second not green";
    EXPECT_TRUE(green(first + 50)) << "zoom " << zoom;
    EXPECT_FALSE(green(first + 200)) << "zoom " << zoom << ": the gap is marked";
  }
}

TEST_F(ViewerWindowTest, PlayingForwardsAndBackwardsMovesThePosition) {
  dvrViewerWindow* viewer = openViewer();
  dvrView* view = viewer->view();
  dvrViewerControls* controls = viewer->controls();
  ASSERT_TRUE(refreshUntil(viewer, [&] { return view->seek(second + 30, 0); }));
  viewer->refreshWindow();  // the position text shows the position sought
  for (int press = 0; press < 3; ++press) controls->press(dvrID_VIEW_FAST_FORWARD);
  EXPECT_EQ(view->speed(), 4);
  EXPECT_EQ(controls->speedText(), "Speed:\n4x");
  const std::string before = controls->positionText();
  const std::int32_t start = view->position().seconds;
  ASSERT_TRUE(refreshUntil(viewer, [&] { return view->position().seconds >= start + 2; }));
  refreshUntil(viewer, [&] { return controls->positionText() != before; });
  EXPECT_GT(controls->positionText(), before) << "the position text moves forwards";

  controls->press(dvrID_VIEW_STOP);
  viewer->refreshWindow();
  controls->press(dvrID_VIEW_BACKWARDS);
  controls->press(dvrID_VIEW_REWIND);
  controls->press(dvrID_VIEW_REWIND);
  EXPECT_EQ(view->speed(), -4);
  const std::int32_t back = view->position().seconds;
  const std::string later = controls->positionText();
  ASSERT_TRUE(refreshUntil(viewer, [&] { return view->position().seconds <= back - 2; }));
  refreshUntil(viewer, [&] { return controls->positionText() != later; });
  EXPECT_LT(controls->positionText(), later) << "the position text moves backwards";
}

TEST_F(ViewerWindowTest, ClosingKeepsTheLayoutForTheNextViewer) {
  globals->setInt("lastmode", 1);
  dvrViewerWindow* viewer = openViewer();
  ASSERT_EQ(viewer->cameraWindows().size(), 2u);
  viewer->cameraWindows()[1]->SetSize(500, 300, 260, 200);
  settle();
  viewer->Close(true);
  settle();
  EXPECT_EQ(dvrViewerWindow::instance(), nullptr);
  const std::string saved = readFile(dvrGetPath(dvrPATH_LAYOUTS) + "/_lastview.layout");
  EXPECT_EQ(saved.substr(0, 2), "2\n");
  EXPECT_NE(saved.find("Gate "), std::string::npos) << "named by the live camera: " << saved;
  EXPECT_NE(saved.find("Yard 500 300 260 200 0\n"), std::string::npos) << saved;

  viewer = openViewer();
  ASSERT_EQ(viewer->cameraWindows().size(), 2u);
  EXPECT_EQ(viewer->cameraWindows()[1]->GetRect(), wxRect(500, 300, 260, 200));
  EXPECT_NE(dynamic_cast<dvrCamera_viewer*>(viewer->cameraWindows()[1]->camera()), nullptr);
}

TEST_F(ViewerWindowTest, MaskedSearchReachesTheViewTheWindowsAndTheControls) {
  dvrViewerWindow* viewer = openViewer();
  viewer->setMaskedSearch(true);
  EXPECT_TRUE(viewer->view()->maskedSearch());
  EXPECT_TRUE(viewer->controls()->maskedSearchChecked());
  viewer->setMaskedSearch(false);
  EXPECT_FALSE(viewer->view()->maskedSearch());
  EXPECT_FALSE(viewer->controls()->maskedSearchChecked());
}

TEST_F(ViewerWindowTest, WindowCommandsNeedTheStoreAndSwitchWithTheLiveWindow) {
  ui = std::make_unique<dvrInterface>();
  // Without a running store of recordings there is nothing to view.
  console->execute("openwindow viewer");
  EXPECT_EQ(dvrViewerWindow::instance(), nullptr);
  EXPECT_EQ(ui->window("viewer"), nullptr);
  // "viewercamera" needs the viewer.
  console->execute("openwindow viewercamera *");
  EXPECT_EQ(dvrViewerWindow::instance(), nullptr);

  // With the live window open, the viewer is asked for: the live window
  // closes first and the viewer opens once it has gone.
  console->execute("openwindow live");
  ASSERT_NE(dvrLiveWindow::instance(), nullptr);
  dvrViewerWindow::setViewSource([this] { return makeView(); });
  console->execute("openwindow viewer");
  ASSERT_TRUE(mainLoopUntil([&] { return dvrViewerWindow::instance() != nullptr; }));
  EXPECT_EQ(dvrLiveWindow::instance(), nullptr);
  EXPECT_EQ(ui->window("viewer"), dvrViewerWindow::instance());
  console->execute("openwindow live");
  ASSERT_TRUE(mainLoopUntil([&] { return dvrLiveWindow::instance() != nullptr; }));
  EXPECT_EQ(dvrViewerWindow::instance(), nullptr);
  dvrViewerWindow::setViewSource(nullptr);
}

}  // namespace

namespace {

// Three cameras recorded for a minute: three replay windows at once.
class ViewerDrawModeTest : public ViewerWindowTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    globals->setInt("stmode", 4);
    console->execute("AddCard brisa Brisa1");
    for (const char* line : {"AddCamera Brisa1 0 Gate", "AddCamera Brisa1 1 Yard", "AddCamera Brisa1 2 Drive"})
      console->execute(line);
    gate = dvrCapture()->cameras().findCamera("Gate");
    ASSERT_NE(gate, nullptr);
    device = gate->deviceNumber();
    first = static_cast<std::int32_t>(std::time(nullptr)) - 600;
    recording = std::make_unique<dvrTestRecording>(dir->path());
    const std::vector<dvrTestCamera> cameras{{device, 0, "MPG4", 5}, {device, 1, "MPG4", 5}, {device, 2, "MPG4", 5}};
    ASSERT_TRUE(recording->record(cameras, first, first + 60, 5));
    recording->finish();
  }
};

// Every replay window shows its camera's recorded picture, in both draw
// modes: in OpenGL each panel makes its own context current before it makes
// or fills a texture (several windows were plain white when one panel's
// texture was made in another's context).
TEST_F(ViewerDrawModeTest, ThreeReplayWindowsShowTheirRecordedPictures) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "OpenGL" : "GDI");
    globals->setInt("drawmode", mode);
    dvrViewerWindow* viewer = openViewer();
    dvrView* view = viewer->view();
    ASSERT_EQ(viewer->cameraWindows().size(), 3u);
    ASSERT_TRUE(refreshUntil(viewer, [&] { return !view->minuteListEmpty(); }));
    ASSERT_TRUE(refreshUntil(viewer, [&] { return view->seek(first + 30, 0); }));
    // Each window's replay camera holds a picture of its own input.
    ASSERT_TRUE(refreshUntil(viewer, [&] {
      for (dvrCameraWindow* window : viewer->cameraWindows())
        if (cameraFrame(window->camera()).width == 0 || window->camera()->frames().seconds() < first) return false;
      return true;
    })) << "a replay camera never got a picture";
    for (int i = 0; i < 12; ++i) {  // every window draws its latest picture
      viewer->refreshWindow();
      settle();
    }
    const Picture shot = screenshot(dir->file(mode == 0 ? "replay-gl.png" : "replay-gdi.png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    for (dvrCameraWindow* window : viewer->cameraWindows()) {
      const Picture frame = cameraFrame(window->camera());
      dvrCameraPanel* panel = window->panel();
      std::string firstBad;
      // The picture letterboxed in its window's cell, bars of the panel's
      // background (OpenGL: black) beside it.
      int barSamples = 0;
      EXPECT_EQ(barMismatches(shot, panel, &barSamples), 0) << window->GetTitle().utf8_string();
      EXPECT_GT(barSamples, 0) << "a picture of 11:9 in a 4:3 cell leaves bars";
      EXPECT_LE(pictureMismatches(shot, panel, frame, &firstBad), 8)
          << window->GetTitle().utf8_string() << ": " << firstBad;
    }
    viewer->Destroy();
    settle();
  }
}

}  // namespace
