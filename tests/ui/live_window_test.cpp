// The live window with cameras of a simulated capture board: the grids it
// arranges its camera windows in, layouts saved, loaded and restored, the
// enlargement commands, the video export driven by its refresh, and the
// pictures its camera windows show, compared with the cameras' frames.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/camera_panel.h"
#include "ui/camera_window.h"
#include "ui/interface.h"
#include "ui/live_window.h"

namespace {

using namespace dvrTestWindows;

// A simulated board with cameras Cam1..CamN on its inputs and the
// recorder's interface, whose "openwindow live" makes the live window.
class LiveWindowTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    globals->setInt("showcamrec", 0);
    dvrSetFrameSink(&counter);
    console->execute("AddCard brisa Brisa1");
  }
  void TearDown() override {
    ui.reset();
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  void addCameras(int count) {
    for (int n = 1; n <= count; ++n)
      console->execute("AddCamera Brisa1 " + std::to_string(n - 1) + " Cam" + std::to_string(n));
  }
  dvrLiveWindow* openLive() {
    if (!ui) ui = std::make_unique<dvrInterface>();
    console->execute("openwindow live");
    settle();
    return dvrLiveWindow::instance();
  }
  void closeLive() {
    dvrLiveWindow* live = dvrLiveWindow::instance();
    ASSERT_NE(live, nullptr);
    live->Close(true);
    settle();
    ASSERT_EQ(dvrLiveWindow::instance(), nullptr);
  }
  static std::vector<std::string> cameraNames(const dvrCameraParentWindow* parent) {
    std::vector<std::string> out;
    for (const dvrCameraWindow* w : parent->cameraWindows()) out.emplace_back(w->camera() ? w->camera()->name() : "-");
    return out;
  }
  static std::vector<bool> shown(const dvrCameraParentWindow* parent) {
    std::vector<bool> out;
    for (const dvrCameraWindow* w : parent->cameraWindows()) out.push_back(w->IsShown());
    return out;
  }

  FrameCounter counter;
  std::unique_ptr<dvrInterface> ui;
};

TEST_F(LiveWindowTest, OpensAsAStripWithEveryCameraInTheGridOfStmode) {
  addCameras(5);
  globals->setInt("stmode", 4);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->GetSize().y, 86) << "the strip keeps its height";
  EXPECT_EQ(live->GetSize().x, wxDisplay(0u).GetGeometry().width);
  EXPECT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam2", "Cam3", "Cam4", "Cam5"}));
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, true, true, false})) << "four cells, the fifth hidden";
  const auto& windows = live->cameraWindows();
  const int bottom = live->GetPosition().y + live->GetSize().y;
  EXPECT_EQ(windows[0]->GetPosition().y, bottom) << "the grid starts below the strip";
  EXPECT_EQ(windows[1]->GetPosition().y, bottom);
  EXPECT_GT(windows[1]->GetPosition().x, windows[0]->GetPosition().x);
  EXPECT_GT(windows[2]->GetPosition().y, windows[0]->GetPosition().y);
  EXPECT_EQ(windows[0]->GetClientSize(), windows[3]->GetClientSize());

  // "Four", and "Four" again pages on from the fifth window, wrapping round
  // to fill the grid; once more, past the end, it starts at the first again.
  live->arrange(0, 0, 2);
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, true, true, false}));
  live->arrange(0, 0, 2);
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, true, false, true}));
  EXPECT_EQ(windows[4]->GetPosition(), wxPoint(0, bottom)) << "the fifth window in the first cell";
  live->arrange(0, 0, 2);
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, true, true, false}));
  // "One" shows the first window alone, "Six" the first large and five around it.
  live->arrange(0, 0, 1);
  EXPECT_EQ(shown(live), (std::vector<bool>{true, false, false, false, false}));
  live->arrange(6, 0, 3);
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_GT(windows[0]->GetClientSize().x, windows[1]->GetClientSize().x * 2 - 1);

  // The toolbar carries the grid buttons, the layout choice and the switch buttons.
  wxToolBar* tools = live->toolbar();
  for (int id : {0, 1, 4, 6, 8, 9, 13, 16, 19, 27, 52, 53, 54}) EXPECT_NE(tools->FindById(id), nullptr) << id;
  EXPECT_EQ(tools->FindById(51), nullptr) << "the live window does not switch to itself";
  ui->refreshWindows();
  EXPECT_EQ(live->GetTitle().utf8_string(), "Live image - Unnamed - Not logged in");
}

TEST_F(LiveWindowTest, StmodeTenGivesAFourByFourGrid) {
  addCameras(10);
  globals->setInt("stmode", 10);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  const auto& windows = live->cameraWindows();
  ASSERT_EQ(windows.size(), 10u);
  // Four to a row: the fifth window starts the second row.
  EXPECT_EQ(windows[4]->GetPosition().x, windows[0]->GetPosition().x);
  EXPECT_GT(windows[4]->GetPosition().y, windows[3]->GetPosition().y);
  EXPECT_EQ(windows[3]->GetPosition().y, windows[0]->GetPosition().y);
}

TEST_F(LiveWindowTest, LayoutsAreSavedListedLoadedAndTheLastOneRestored) {
  addCameras(3);
  globals->setInt("stmode", 4);
  globals->setInt("lastmode", 1);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  auto windows = live->cameraWindows();
  ASSERT_EQ(windows.size(), 3u);
  windows[0]->SetSize(20, 300, 300, 240);
  windows[1]->SetSize(400, 320, 200, 170);
  windows[2]->Hide();
  settle();

  live->saveLayout("x");
  const std::string layouts = dvrGetPath(dvrPATH_LAYOUTS);
  const std::string saved = readFile(layouts + "/x.layout");
  EXPECT_EQ(saved.substr(0, 2), "3\n");
  EXPECT_NE(saved.find("Cam1 20 300 300 240 0\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Cam3 "), std::string::npos);
  EXPECT_EQ(saved.substr(saved.size() - 2), "2\n") << "the hidden window is saved hidden";
  ASSERT_EQ(live->layoutChoice()->GetCount(), 1u);
  EXPECT_EQ(live->layoutChoice()->GetString(0), "x.layout");

  // Closing saves "_lastlive", which is never offered; the next live window restores it.
  closeLive();
  EXPECT_TRUE(std::filesystem::exists(layouts + "/_lastlive.layout"));
  live = openLive();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->layoutChoice()->GetCount(), 1u);
  windows = live->cameraWindows();
  ASSERT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam2", "Cam3"}));
  EXPECT_EQ(windows[0]->GetRect(), wxRect(20, 300, 300, 240));
  EXPECT_EQ(windows[1]->GetRect(), wxRect(400, 320, 200, 170));
  EXPECT_EQ(shown(live), (std::vector<bool>{true, true, false}));

  // A hand-written layout: an unknown camera, a maximised one, a line too many.
  {
    std::ofstream out(layouts + "/hand.layout");
    out << "2\nCam3 10 200 320 260 0\nNoSuchCam 0 0 100 100 0\nCam2 0 0 200 150 0\n";
  }
  live->refreshLayoutList();
  EXPECT_EQ(live->layoutChoice()->GetCount(), 2u);
  live->loadLayout("hand");
  settle();
  EXPECT_EQ(cameraNames(live), std::vector<std::string>{"Cam3"});
  EXPECT_EQ(live->cameraWindows()[0]->GetRect(), wxRect(10, 200, 320, 260));

  // A damaged file changes nothing.
  {
    std::ofstream out(layouts + "/broken.layout");
    out << "0\nCam1 0 0 100 100 0\n";
  }
  live->loadLayout("broken.layout");
  EXPECT_EQ(cameraNames(live), std::vector<std::string>{"Cam3"});
  live->loadLayout("missing");
  EXPECT_EQ(cameraNames(live), std::vector<std::string>{"Cam3"});

  // Without "lastmode" the next window opens the grid of stmode instead.
  closeLive();
  globals->setInt("lastmode", 0);
  live = openLive();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam2", "Cam3"}));

  // Quitting closes the live window too, so the next start finds its arrangement.
  std::filesystem::remove(layouts + "/_lastlive.layout");
  ui.reset();
  settle();
  EXPECT_EQ(dvrLiveWindow::instance(), nullptr);
  EXPECT_EQ(readFile(layouts + "/_lastlive.layout").substr(0, 2), "3\n");
}

TEST_F(LiveWindowTest, EnlargementLastsUntilDeEnlargedAndItsSecondsAreOver) {
  addCameras(2);
  globals->setInt("stmode", 4);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  const auto windows = live->cameraWindows();
  ASSERT_EQ(windows.size(), 2u);

  console->execute("EnlargeWindow 5 10");
  EXPECT_EQ(live->enlargedIndex(), -1) << "no window at index 5";
  console->execute("EnlargeWindow 0 10");
  EXPECT_TRUE(windows[0]->IsFullScreen());
  console->execute("DeEnlargeWindow 0");
  ui->refreshWindows();
  EXPECT_TRUE(windows[0]->IsFullScreen()) << "ten seconds have not passed";
  // A new enlargement replaces the current one.
  console->execute("EnlargeWindow 1 -1");
  EXPECT_FALSE(windows[0]->IsFullScreen());
  EXPECT_TRUE(windows[1]->IsFullScreen());
  ui->refreshWindows();
  EXPECT_TRUE(windows[1]->IsFullScreen()) << "forced until DeEnlargeWindow";
  console->execute("DeEnlargeWindow 1");
  ui->refreshWindows();
  EXPECT_FALSE(windows[1]->IsFullScreen()) << "its (negative) seconds were over at once";
  EXPECT_EQ(live->enlargedIndex(), -1);
}

TEST_F(LiveWindowTest, TheExportFollowsTheSelectedWindowUntilItStops) {
  addCameras(2);
  globals->setInt("stmode", 4);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  const auto windows = live->cameraWindows();
  ASSERT_EQ(windows.size(), 2u);
  live->selectWindow(windows[0]);
  const std::string path = dir->file("clip");
  ASSERT_TRUE(live->startExportTo(path));
  EXPECT_TRUE(live->exporting());
  EXPECT_TRUE(windows[0]->panel()->busyBarShown());

  // Pictures arrive: the refresh exports each one no window has shown yet.
  const std::string file = path + ".mpg";
  console->execute("Start");
  ASSERT_TRUE(mainLoopUntil([&] {
    ui->refreshWindows();
    return std::filesystem::file_size(file) > 0;
  })) << "nothing exported";
  console->execute("Stop");
  const auto size0 = std::filesystem::file_size(file);

  // Another selection moves the busy bar and goes on in the same file.
  live->selectWindow(windows[1]);
  EXPECT_FALSE(windows[0]->panel()->busyBarShown());
  EXPECT_TRUE(windows[1]->panel()->busyBarShown());
  console->execute("Start");
  EXPECT_TRUE(mainLoopUntil([&] {
    ui->refreshWindows();
    return std::filesystem::file_size(file) > size0;
  })) << "the other camera's pictures did not follow";
  console->execute("Stop");

  // The file is an MPEG-1 video stream from its first byte.
  const std::string video = readFile(file);
  ASSERT_GE(video.size(), 4u);
  EXPECT_EQ(video.substr(0, 4), std::string("\x00\x00\x01\xB3", 4)) << "a sequence header first";
  closeLive();
}

TEST_F(LiveWindowTest, WithoutASelectedCameraNoExportStarts) {
  addCameras(1);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  live->closeAllWindows();
  EXPECT_FALSE(live->startExportTo(dir->file("none")));
  EXPECT_FALSE(std::filesystem::exists(dir->file("none.mpg")));
}

// The camera windows of the live window show their own cameras' pictures,
// in both draw modes.
TEST_F(LiveWindowTest, EveryCameraWindowShowsItsCamerasFrame) {
  addCameras(4);
  globals->setInt("stmode", 4);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "GDI" : "OpenGL");
    globals->setInt("drawmode", mode);
    console->execute("Start");
    const int before = counter.frames();
    ASSERT_TRUE(mainLoopUntil([&] { return counter.frames() >= before + 8; }));
    console->execute("Stop");
    dvrLiveWindow* live = openLive();
    ASSERT_NE(live, nullptr);
    for (int i = 0; i < 12; ++i) {  // every window draws its latest picture
      ui->refreshWindows();
      settle();
    }
    const Picture shot = screenshot(dir->file("live" + std::to_string(mode) + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    for (dvrCameraWindow* window : live->cameraWindows()) {
      const Picture frame = cameraFrame(window->camera());
      ASSERT_GT(frame.width, 0);
      dvrCameraPanel* panel = window->panel();
      std::string first;
      // The picture letterboxed in its window's cell, bars of the panel's
      // background (OpenGL: black) beside it.
      int barSamples = 0;
      EXPECT_EQ(barMismatches(shot, panel, &barSamples), 0) << window->GetTitle().utf8_string();
      EXPECT_GT(barSamples, 0) << "a picture of 11:9 in a 4:3 cell leaves bars";
      EXPECT_LE(pictureMismatches(shot, panel, frame, &first), 8)
          << window->camera()->name() << ": " << first;
    }
    closeLive();
  }
}

}  // namespace

namespace {

// Cameras made after the live window opened (another recorder's arrive once
// its connection is up): the window of every camera takes them in, a layout
// places those it names once they come, and leaves the others out.
TEST_F(LiveWindowTest, CamerasMadeLaterGetTheirWindowsAsTheArrangementSays) {
  addCameras(1);
  globals->setInt("stmode", 4);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  ASSERT_EQ(cameraNames(live), std::vector<std::string>{"Cam1"});

  // Every camera's window (the default arrangement): a new one joins the grid.
  console->execute("AddCamera Brisa1 1 Cam2");
  live->refreshWindow();
  settle();
  ASSERT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam2"}));
  EXPECT_EQ(live->cameraWindows()[1]->GetSize(), live->cameraWindows()[0]->GetSize()) << "in the grid";

  // A layout that names a camera not made yet, and leaves another out.
  const std::string layouts = dvrGetPath(dvrPATH_LAYOUTS);
  std::filesystem::create_directories(layouts);
  {
    std::ofstream out(layouts + "/later.layout");
    out << "2\nCam1 0 100 300 240 0\nCam4 500 300 320 260 0\n";
  }
  live->loadLayout("later");
  settle();
  ASSERT_EQ(cameraNames(live), std::vector<std::string>{"Cam1"});
  console->execute("AddCamera Brisa1 2 Cam3");  // not in the layout
  console->execute("AddCamera Brisa1 3 Cam4");  // in it
  live->refreshWindow();
  settle();
  ASSERT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam4"}));
  EXPECT_EQ(live->cameraWindows()[1]->GetRect(), wxRect(500, 300, 320, 260));

  // "All cameras": every camera again, and newcomers join from then on.
  live->openAllCameras();
  console->execute("AddCamera Brisa1 4 Cam5");
  live->refreshWindow();
  settle();
  EXPECT_EQ(cameraNames(live), (std::vector<std::string>{"Cam1", "Cam2", "Cam3", "Cam4", "Cam5"}));
}

// A language switch with the window open: the camera menu is rebuilt in
// the new language in its place, not added beside the old one.
TEST_F(LiveWindowTest, TheCameraMenuIsRebuiltInPlaceAfterALanguageSwitch) {
  std::filesystem::create_directory_symlink(TAVEL_LANGUAGES_DIR, dir->file("languages"));
  addCameras(1);
  dvrLiveWindow* live = openLive();
  ASSERT_NE(live, nullptr);
  wxMenuBar* bar = live->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  const size_t menus = bar->GetMenuCount();
  {
    dvrLanguageScope finnish(dvrFindLanguage("fi"));
    ASSERT_NE(dvrTr("&Cameras"), "&Cameras") << "the Finnish catalogue is built";
    console->execute("AddCamera Brisa1 1 Cam2");  // the menu is rebuilt at the next refresh
    live->refreshWindow();
    settle();
    EXPECT_EQ(bar->GetMenuCount(), menus);
    EXPECT_NE(bar->FindMenu(wxString::FromUTF8(dvrTr("&Cameras"))), wxNOT_FOUND);
    console->execute("AddCamera Brisa1 2 Cam3");
    live->refreshWindow();
    settle();
    EXPECT_EQ(bar->GetMenuCount(), menus);
  }
}

}  // namespace
