// The main window's motion status: cameras report their recording state
// (notification 32) from their capture threads, and the main loop's window
// refresh shows "Motion detected on: %s" in the status bar.
#include <gtest/gtest.h>
#include <wx/statusbr.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/object.h"
#include "core/settings.h"
#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/interface.h"
#include "ui/main_window.h"

namespace {

constexpr int kCameraType = 91;

using dvrTestWindows::settle;

class MotionStatusTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->setInt("bgwindow", 0);
    types.emplace(dvrFakeBoard::Traits{"motionboard", kCameraType, 4, 0, false, false}, dvrCameraShape());
    dvrStartCapturePipeline();
    console->execute("AddCard motionboard M1");
  }
  void TearDown() override {
    ui.reset();
    settle();
    core->setCaptureSide(nullptr);
    types.reset();
    dvrEngineTest::TearDown();
  }
  std::optional<dvrFakeDeviceTypes> types;

  void addCamera(int input, const std::string& name, const std::string& title) {
    console->execute("AddCamera M1 " + std::to_string(input) + " " + name);
    console->execute("set camera " + name + " name string " + title);
  }
  dvrCamera* camera(const std::string& name) { return dvrCapture()->cameras().findCamera(name); }

  // What a capture thread does when the motion-recording state changes.
  static void report(dvrCamera* camera, int state) {
    std::thread capture([camera, state] {
      camera->frames().statistics().motionRecording = state;
      camera->notify(dvrNOTIFY_RECORDING);
    });
    capture.join();
  }

  std::string statusBar() { return ui->mainWindow()->GetStatusBar()->GetStatusText().utf8_string(); }

  bool statusBarShows(const std::string& text) {
    return dvrTestWindows::mainLoopUntil([&] { return statusBar() == text; });
  }
  // Whether the main window observes the camera's recording state, once the main loop had its turn.
  bool observed(const std::string& name) {
    return dvrTestWindows::mainLoopUntil([&] { return (camera(name)->maskOf(ui->mainWindow()) & dvrNOTIFY_RECORDING) != 0; });
  }

  std::unique_ptr<dvrInterface> ui;
};

TEST_F(MotionStatusTest, StatusBarNamesTheCameraOfTheLastReport) {
  addCamera(0, "gate", "Front gate");
  ui = std::make_unique<dvrInterface>();
  EXPECT_NE(camera("gate")->maskOf(ui->mainWindow()) & dvrNOTIFY_RECORDING, 0u) << "observed from the start";
  // Made after the main window: observed from its next tick on.
  addCamera(1, "yard", "Back yard");
  ASSERT_TRUE(observed("yard"));
  ASSERT_EQ(statusBar(), "");

  struct Step {
    const char* camera;
    int state;
    const char* shown;
  };
  const Step steps[] = {
      {"gate", 1, "Motion detected on: Front gate"},
      {"yard", 1, "Motion detected on: Back yard"},  // the last report names its camera
      {"gate", 0, ""},                               // an end of motion clears, though yard still has motion
      {"yard", 1, "Motion detected on: Back yard"},
      {"yard", 0, ""},
  };
  for (const Step& s : steps) {
    report(camera(s.camera), s.state);
    EXPECT_TRUE(statusBarShows(s.shown)) << s.camera << " " << s.state << ": shows '" << statusBar() << "'";
    EXPECT_EQ(ui->mainWindow()->statusMessage().utf8_string(), s.shown);
  }
}

TEST_F(MotionStatusTest, CameraThatReportedBeforeItWasObserved) {
  // Recording on motion before the main window exists: nothing reported it to the window.
  addCamera(0, "gate", "Front gate");
  report(camera("gate"), 1);
  ui = std::make_unique<dvrInterface>();
  ui->mainWindow()->refreshStatus();  // what the next window refresh does
  EXPECT_EQ(statusBar(), "");

  // Made after the main window and capturing at once: its first report comes
  // before the window's next tick observes it, and still shows.
  addCamera(1, "yard", "Back yard");
  report(camera("yard"), 1);
  EXPECT_TRUE(statusBarShows("Motion detected on: Back yard")) << statusBar();
  report(camera("yard"), 0);
  EXPECT_TRUE(statusBarShows(""));
}

TEST_F(MotionStatusTest, CamerasComingAndGoingAndANewMainWindow) {
  addCamera(0, "gate", "Front gate");
  addCamera(1, "yard", "Back yard");
  ui = std::make_unique<dvrInterface>();
  report(camera("gate"), 1);
  ASSERT_TRUE(statusBarShows("Motion detected on: Front gate"));

  // A report whose camera is deleted before the window refresh takes it names nothing.
  report(camera("yard"), 1);
  console->execute("DelCamera yard");
  ASSERT_EQ(camera("yard"), nullptr);
  settle();
  EXPECT_EQ(statusBar(), "Motion detected on: Front gate");

  // A camera made after a deletion (possibly where the deleted one was) is observed.
  addCamera(1, "shed", "Garden shed");
  ASSERT_TRUE(observed("shed"));
  report(camera("shed"), 1);
  EXPECT_TRUE(statusBarShows("Motion detected on: Garden shed")) << statusBar();

  // A main window made anew observes the cameras from the start; the old one lets go of them.
  console->execute("reopenwindow *");
  settle();
  ASSERT_TRUE(statusBarShows(""));
  EXPECT_NE(camera("gate")->maskOf(ui->mainWindow()) & dvrNOTIFY_RECORDING, 0u);
  report(camera("gate"), 1);
  EXPECT_TRUE(statusBarShows("Motion detected on: Front gate")) << statusBar();
}

}  // namespace
