/*
 * Tests cameras built on top of boards. CamBoard is a board with four inputs that all report one
 * camera type and that caps resolution requests, and TestCamera is a camera kind with two
 * resolutions and two formats; both record their calls in a shared journal. The CameraTest fixture
 * registers a board kind whose inputs report kTestCameraType, another reporting
 * dvrCAMERA_TYPE_NONE, and a TestCamera factory for kTestCameraType, then starts the pipeline.
 * Tests drive boards and cameras through console lines and saved settings files, and they also
 * call reinit, grab, detectMotion and copySettings directly. The journal is cleared before every
 * sequence whose order is checked.
 */
#include "pipeline/camera.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/console.h"
#include "core/settings.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"

namespace {

// The code that camboard inputs report; the fixture registers TestCamera under it, so AddCamera on
// a camboard builds a TestCamera.
constexpr int kTestCameraType = 77;

// What the test boards and cameras did, in order.
std::vector<std::string>& journal() {
  // A function-local static shared by every test, cleared before each sequence that is compared.
  static std::vector<std::string> calls;
  return calls;
}

// Every input reports the same cameraCode_, and resolution requests above maxResolution are
// lowered to it before the base class sees them, so a test can lower the cap to force a smaller
// index.
class CamBoard : public dvrBoard {
 public:
  explicit CamBoard(int cameraCode) : cameraCode_(cameraCode) {}
  ~CamBoard() override { journal().push_back(std::string("delete board ") + name()); }
  const char* typeName() override { return "camboard"; }
  // The input number is ignored: all four inputs report the same code.
  int cameraType(int) override { return cameraCode_; }
  int inputCount() override { return 4; }
  // Only lowers requests, e.g. with maxResolution 0 a request for index 1 reaches the base class
  // as 0.
  int setInputResolution(int input, int resolution) override {
    return dvrBoard::setInputResolution(input, resolution > maxResolution ? maxResolution : resolution);
  }
  // Logs the requested format, then leaves the work to the base class.
  bool setInputFormat(int input, int format) override {
    journal().push_back("format " + std::to_string(format));
    return dvrBoard::setInputFormat(input, format);
  }
  // Logs the input and reports success without calling the base class.
  bool stopInput(int input) override {
    journal().push_back("stop input " + std::to_string(input));
    return true;
  }

  // The default of 15 leaves both TestCamera resolution indexes, 0 and 1, untouched.
  int maxResolution = 15;

 private:
  int cameraCode_;
};

// A camera kind with two sizes and two formats.
class TestCamera : public dvrCamera {
 public:
  // Resolution index 0 is 320x240 and index 1 is 640x480; YUV420P is listed before UYVY, and an
  // unlisted format falls back to YUV420P in ReinitFallsBackFromRefusedValues.
  explicit TestCamera(dvrBoard* board)
      : dvrCamera(board, dvrCameraShape()
                             .resolution(320, 240, "320x240")
                             .resolution(640, 480, "640x480")
                             .format(dvrFORMAT_YUV420P, "YUV420P")
                             .format(dvrFORMAT_UYVY, "UYVY")) {}
  ~TestCamera() override { journal().push_back(std::string("delete camera ") + name()); }
  // Logging by name lets the restart tests see which cameras started again and in what order.
  void onStart() override { journal().push_back(std::string("onstart ") + name()); }
  using dvrCamera::setForcedSize;
};

class CameraTest : public dvrEngineTest {
 protected:
  // The id counter is reset so default board ids, which become camera device numbers, start from 0
  // in every test.
  void SetUp() override {
    dvrEngineTest::SetUp();
    journal().clear();
    dvrBoard::resetIdCounter();
    dvrBoardContainer::registerType("camboard",
                                    [] { return std::make_unique<CamBoard>(kTestCameraType); });
    dvrBoardContainer::registerType(
        "nocams", [] { return std::make_unique<CamBoard>(dvrCAMERA_TYPE_NONE); });
    dvrCameraContainer::registerType(kTestCameraType,
                                     [](dvrBoard* b) { return std::make_unique<TestCamera>(b); });
    dvrStartCapturePipeline();
  }
  void TearDown() override {
    core->setCaptureSide(nullptr);
    dvrCameraContainer::unregisterType(kTestCameraType);
    dvrBoardContainer::unregisterType("camboard");
    dvrBoardContainer::unregisterType("nocams");
    dvrEngineTest::TearDown();
  }
  dvrCameraContainer& cameras() { return dvrCapture()->cameras(); }
  dvrBoard* board(const char* name) { return dvrCapture()->boards().findBoard(name); }
  // The static_cast holds because the only camera factory registered here builds TestCamera.
  TestCamera* camera(const char* name) { return static_cast<TestCamera*>(cameras().findCamera(name)); }
};

// A camera built without a board must declare the common settings in this order, with these types,
// flags, defaults and slider ranges. Because each index only has to exceed the previous one, keys
// may sit between the listed ones, but the listed keys may not be reordered. Without a board the
// input and device number are -1, the frame-rate cap is 25, and copySettings passes on the
// defaults of mot_sens1, mot_sens2, mot_edge, mot_tol and md_type.
TEST_F(CameraTest, DeclaresTheCommonSettingsInOrderWithDefaults) {
  using namespace dvrFlag;
  using enum dvrType;
  struct Row {
    const char* key;
    dvrType type;
    unsigned flags;
    int minimum, maximum, value;
  };
  const Row rows[] = {
      {"name", TEXT, STRING, 0, 0, 0},
      {"codec", CHOICE, ADVANCED | INT | SHOWTEXT, 0, 0, 0},
      {"compress", SLIDER, INT, 10, 100, 50},
      {"framerate", SLIDER, INT, 1, 25, 1},
      {"brightness", SLIDER, INT, 0, 255, 0},
      {"contrast", SLIDER, INT, 0, 255, 0},
      {"sharpness", SLIDER, ADVANCED | INT, 0, 255, 0},
      {"color", SLIDER, ADVANCED | INT, 0, 255, 0},
      {"mot_sens1", SLIDER, INT, 1, 16, 4},
      {"mot_sens2", SLIDER, ADVANCED | INT, 1, 32, 8},
      {"mot_edge", SLIDER, INT, 3, 7, 5},
      {"mot_tol", SLIDER, ADVANCED | INT, 1, 64, 7},
      {"md_type", CHOICE, ADVANCED | INT | SHOWTEXT, 0, 0, 0},
      {"noclosewindow", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"group", CHOICE, ADVANCED | INT | SHOWTEXT, 0, 0, 0},
      {"dometype", CHOICE, INT | SHOWTEXT, 0, 0, 0},
      {"domecom", PORT, STRING | SHOWTEXT, 0, 0, 0},
      {"domeaddr", CHOICE, INT | SHOWTEXT, 0, 0, 0},
      {"domexspeed", SLIDER, ADVANCED | INT, 1, 10, 5},
      {"domeyspeed", SLIDER, ADVANCED | INT, 1, 10, 5},
      {"domezspeed", SLIDER, ADVANCED | INT, 1, 10, 5},
      {"domecontrol", HIDDEN, STRING, 0, 0, 0},
      {"rt_motion", CHECK, RUNTIME | INT, 0, 0, 0},
      {"rt_mask", CHECK, ADVANCED | RUNTIME | INT, 0, 0, 0},
      {"rt_status", CHECK, ADVANCED | RUNTIME | INT, 0, 0, 0},
      {"rt_updateicon", CHECK, ADVANCED | RUNTIME | INT, 0, 0, 0},
      {"rt_colR", SLIDER, ADVANCED | RUNTIME | INT, 0, 255, 255},
      {"rt_colG", SLIDER, ADVANCED | RUNTIME | INT, 0, 255, 255},
      {"rt_colB", SLIDER, ADVANCED | RUNTIME | INT, 0, 255, 255},
      {"rt_colI", SLIDER, ADVANCED | RUNTIME | INT, 0, 255, 128},
      {"rt_flipH", CHECK, ADVANCED | RUNTIME | INT, 0, 0, 0},
      {"rt_flipV", CHECK, ADVANCED | RUNTIME | INT, 0, 0, 0},
      {"activity", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"needrestart", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"restartnow", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"mask0", HIDDEN, STRING, 0, 0, 0},
      {"mask5", HIDDEN, STRING, 0, 0, 0},
      {"domepresetname1", HIDDEN, STRING, 0, 0, 0},
      {"domepresetname16", HIDDEN, STRING, 0, 0, 0},
      {"recordbyrule", RULE, ADVANCED | STRING, 0, 0, 0},
      {"recordbyruleC", RULE, ADVANCED | STRING, 0, 0, 0},
      {"framerate_c", SLIDER, INT, 0, 25, 0},
      {"framerate_m", SLIDER, INT, 0, 25, 0},
      {"postframes", SLIDER, ADVANCED | INT, 0, 20, 0},
      {"restart", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"force_size", HIDDEN, NOSAVE | INT, 0, 0, 0},
      {"streaming", HIDDEN, NOSAVE | INT, 0, 0, 0},
  };
  dvrCamera cam(nullptr);
  const dvrSettingSet& s = cam.settings();
  EXPECT_STREQ(s.kind(), "camera");
  EXPECT_STREQ(s.objectName(), "temporary");
  // Starting at -1 lets the first key sit at index 0.
  int previous = -1;
  for (const Row& r : rows) {
    int index = s.find(r.key);
    ASSERT_GE(index, 0) << r.key;
    EXPECT_GT(index, previous) << r.key << " out of order";
    previous = index;
    const dvrSetting& d = s.at(index);
    EXPECT_EQ(d.type, r.type) << r.key;
    EXPECT_EQ(d.flags, r.flags) << r.key;
    // Minimum and maximum are compared only for sliders; the value is compared for every row.
    if (r.type == dvrType::SLIDER) {
      EXPECT_EQ(d.minimum, r.minimum) << r.key;
      EXPECT_EQ(d.maximum, r.maximum) << r.key;
    }
    EXPECT_EQ(d.intValue, r.value) << r.key;
  }
  EXPECT_STREQ(s.getText("domecontrol"), "relative");
  EXPECT_EQ(s.choiceCount(s.find("domeaddr")), 65);
  EXPECT_EQ(s.choiceValue(s.find("dometype"), 3), 99);
  EXPECT_EQ(s.find("resolution"), -1) << "the kinds declare resolution and format";
  EXPECT_EQ(cam.input(), -1);
  EXPECT_EQ(cam.deviceNumber(), -1);
  EXPECT_EQ(cam.maxFrameRate(), 25);
  // What the capture thread's copy hands motion detection.
  dvrCamera::FrameSettings frame;
  cam.copySettings(frame);
  EXPECT_EQ((std::vector<int>{frame.motionSensA(), frame.motionSensB(), frame.motionNoiseFilter(),
                              frame.motionTolerance(), frame.motionType()}),
            (std::vector<int>{4, 8, 5, 7, 0}));
}

// videostd 0 on the board raises the camera's frame-rate cap from 25 to 30, and the board ID 9
// becomes the camera's device number, which findCameraByDeviceInput matches together with the
// input number. A frame rate of 99 is then clamped to the new cap of 30.
TEST_F(CameraTest, NtscBoardRaisesTheFrameRateLimit) {
  console->execute("addcard camboard Gate");
  console->execute("set board Gate videostd int 0");
  console->execute("set board Gate ID int 9");
  console->execute("AddCamera Gate 1 Cam1");
  ASSERT_NE(camera("Cam1"), nullptr);
  EXPECT_EQ(camera("Cam1")->maxFrameRate(), 30);
  EXPECT_EQ(camera("Cam1")->deviceNumber(), 9);
  EXPECT_EQ(cameras().findCameraByDeviceInput(9, 1), camera("Cam1"));
  EXPECT_EQ(cameras().findCameraByDeviceInput(9, 0), nullptr);
  console->execute("set camera Cam1 framerate int 99");
  EXPECT_EQ(camera("Cam1")->settings().getInt("framerate"), 30);
}

// With Cam1 holding input 0 of Gate, each refused line must log exactly the expected lines and
// leave a single camera. An unknown board gets one warning. A board whose inputs report no camera
// type logs the unhandled type and then the refused-input warning. Inputs 4 (past the four
// inputs), -1 and 0 (taken) log only that warning. Names are compared regardless of case, as CAM1
// shows.
TEST_F(CameraTest, AddCameraRefusals) {
  console->execute("addcard camboard Gate");
  console->execute("addcard nocams Plain");
  console->execute("AddCamera Gate 0 Cam1");
  ASSERT_NE(camera("Cam1"), nullptr);
  journal().clear();
  struct Case {
    const char* line;
    const char* logged;
  };
  const char* noInput = "Warning: addcamera: input %d of board %s takes no camera (taken, or not one of its inputs).";
  const Case cases[] = {
      {"AddCamera Nowhere 0 X", "Warning: addcamera: no board is named Nowhere (addcard adds one)."},
      {"AddCamera Plain 0 X", "[CAMERA] Unhandled camera type 99 in dvrCameraContainer::addCamera!"},
      {"AddCamera Gate 4 X", nullptr},
      {"AddCamera Gate -1 X", nullptr},
      {"AddCamera Gate 0 X", nullptr},
      {"AddCamera Gate 1 Cam1", "Warning: addcamera: a camera named Cam1 exists already; not added."},
      {"AddCamera Gate 1 CAM1", "Warning: addcamera: a camera named CAM1 exists already; not added."},
  };
  for (const Case& c : cases) {
    // Tags every failure in the loop with the line that caused it.
    SCOPED_TRACE(c.line);
    std::vector<std::string> expected;
    if (c.logged) expected.push_back(c.logged);
    // Parsing the line again gives param(1), the board name, and param(2), the input number, for
    // the expected warning, e.g. "AddCamera Gate 4 X" gives input 4 of board Gate.
    dvrCommand command;
    command.parse(c.line);
    // A refused input is told with its number and board.
    if (!c.logged || std::string_view(c.line).find("Plain") != std::string_view::npos)
      expected.push_back(dvrFormat(noInput, dvrParseInt(command.param(2)), std::string(command.param(1)).c_str()));
    EXPECT_EQ(linesLoggedBy(c.line), expected);
    // Each refusal must leave the container unchanged, still holding only Cam1.
    EXPECT_EQ(cameras().cameras().size(), 1u);
  }
  EXPECT_TRUE(board("Gate")->inputInUse(0)) << "the first camera keeps its input";
  EXPECT_EQ(camera("Cam1")->input(), 0);
}

// Adding a camera claims its board input and links the camera to that board; deleting the camera
// releases the input, so a second camera can take it.
TEST_F(CameraTest, InputsAreClaimedAndReleased) {
  console->execute("addcard camboard Gate");
  console->execute("AddCamera Gate 2 Cam1");
  EXPECT_TRUE(board("Gate")->inputInUse(2));
  EXPECT_EQ(camera("Cam1")->board(), board("Gate"));
  console->execute("DelCamera Cam1");
  EXPECT_EQ(camera("Cam1"), nullptr);
  EXPECT_FALSE(board("Gate")->inputInUse(2));
  console->execute("AddCamera Gate 2 Cam2");
  EXPECT_NE(camera("Cam2"), nullptr) << "a released input can be claimed again";
}

// Camera lookup works like board lookup: a case-sensitive substring, with the first match winning,
// and the engine's findCamera agrees. deleteCamera needs the exact name and, as front2 shows, the
// same case; removing Front2 moves Back down to index 1. DelCameras removes the rest and frees
// their inputs.
TEST_F(CameraTest, LookupIsBySubstringAndDeletionByExactName) {
  console->execute("addcard camboard Gate");
  console->execute("AddCamera Gate 0 Front1");
  console->execute("AddCamera Gate 1 Front2");
  console->execute("AddCamera Gate 2 Back");
  EXPECT_EQ(cameras().findCamera("ront"), cameras().cameras()[0].get()) << "first match wins";
  EXPECT_EQ(cameras().findCamera("front"), nullptr) << "lookups are case-sensitive";
  EXPECT_EQ(dvrCapture()->findCamera("Back"), cameras().cameras()[2].get());
  EXPECT_FALSE(cameras().deleteCamera("Front"));
  EXPECT_FALSE(cameras().deleteCamera("front2"));
  EXPECT_TRUE(cameras().deleteCamera("Front2"));
  ASSERT_EQ(cameras().cameras().size(), 2u);
  EXPECT_STREQ(cameras().cameras()[1]->name(), "Back") << "the gap is closed";
  console->execute("DelCameras");
  EXPECT_TRUE(cameras().cameras().empty());
  EXPECT_FALSE(board("Gate")->inputInUse(0));
  EXPECT_FALSE(board("Gate")->inputInUse(2));
}

// Each line sets one key, and the stored value is checked after the camera's own adjustments.
// framerate is kept within 1 and the cap of 25, framerate_c is limited to the current framerate of
// 12, and FRAMERATE_M shows that keys are matched regardless of case. The motion settings then
// reach copySettings. The name setting is a title kept apart from the object name, and a Dome line
// logs nothing for a camera without a dome controller.
TEST_F(CameraTest, SetCameraLinesAndTheirSideEffects) {
  console->execute("addcard camboard Gate");
  console->execute("AddCamera Gate 0 Cam1");
  TestCamera* cam = camera("Cam1");
  ASSERT_NE(cam, nullptr);
  struct Case {
    const char* line;
    const char* key;
    int expected;
  };
  const Case cases[] = {
      {"set camera Cam1 format int 0", "format", dvrFORMAT_UYVY},
      {"set camera Cam1 framerate int 99", "framerate", 25},
      {"set camera Cam1 framerate int 0", "framerate", 1},
      {"set camera Cam1 framerate int 12", "framerate", 12},
      {"set camera Cam1 framerate_c int 20", "framerate_c", 12},
      {"set camera Cam1 framerate_c int 6", "framerate_c", 6},
      {"set camera Cam1 FRAMERATE_M int 3", "framerate_m", 3},
      {"set camera Cam1 brightness int 200", "brightness", 200},
  };
  for (const Case& c : cases) {
    console->execute(c.line);
    EXPECT_EQ(cam->settings().getInt(c.key), c.expected) << c.line;
  }
  console->execute("set camera Cam1 mot_sens1 int 9");
  console->execute("set camera Cam1 mot_sens2 int 10");
  console->execute("set camera Cam1 mot_edge int 3");
  console->execute("set camera Cam1 mot_tol int 11");
  console->execute("set camera Cam1 md_type int 1");
  // Taken after the motion keys change, so the copy has to reflect the new values and not the
  // defaults.
  dvrCamera::FrameSettings frame;
  cam->copySettings(frame);
  EXPECT_EQ((std::vector<int>{frame.motionSensA(), frame.motionSensB(), frame.motionNoiseFilter(),
                              frame.motionTolerance(), frame.motionType()}),
            (std::vector<int>{9, 10, 3, 11, 1}));
  console->execute("set camera Cam1 name string Front door");
  EXPECT_STREQ(cam->settings().getText("name"), "Front door");
  EXPECT_STREQ(cam->name(), "Cam1") << "the title is not the object name";
  EXPECT_EQ(linesLoggedBy("Dome Cam1 zoom 1"), std::vector<std::string>{})
      << "without a dome controller nothing happens";
}

// Saving writes, for each camera, an addcamera line with board, input, name and frame rate,
// followed by its set lines; a camera marked no-save is left out entirely. Running the file after
// DelCards restores Cam1 on the board with id 3 and with resolution 1, and a second save must
// match the first byte for byte.
TEST_F(CameraTest, CameraSectionRoundTripsThroughTheSettingsFile) {
  console->execute("addcard camboard Gate");
  console->execute("set board Gate ID int 3");
  console->execute("AddCamera Gate 1 Cam1");
  console->execute("AddCamera Gate 2 Hidden");
  console->execute("set camera Cam1 name string Front door");
  console->execute("set camera Cam1 compress int 70");
  console->execute("set camera Cam1 resolution int 1");
  console->execute("set camera Cam1 framerate int 4");
  // Marks only Hidden, so its absence from the file can be checked while Cam1 is still saved.
  camera("Hidden")->settings().setNoSave(true);
  ASSERT_TRUE(dvrSaveSettings(dir->file("first.tvl")));
  std::string first = dir->read("first.tvl");
  // The fourth number of the line is the camera's frame rate.
  EXPECT_NE(first.find("addcamera Gate 1 Cam1 4\nset camera Cam1 name string Front door\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("set camera Cam1 compress int 70\n"), std::string::npos);
  EXPECT_EQ(first.find("Hidden"), std::string::npos) << "cameras not to be saved are skipped";

  console->execute("DelCards");
  ASSERT_TRUE(cameras().cameras().empty());
  ASSERT_TRUE(dvrRunFile(*console, dir->file("first.tvl")));
  ASSERT_NE(camera("Cam1"), nullptr);
  EXPECT_EQ(camera("Cam1")->deviceNumber(), 3);
  EXPECT_EQ(camera("Cam1")->settings().getInt("resolution"), 1);
  ASSERT_TRUE(dvrSaveSettings(dir->file("second.tvl")));
  EXPECT_EQ(dir->read("second.tvl"), first);
}

// Refresh restarts only cameras whose restartnow is set: Cam2's input 1 is stopped, the format is
// set twice and onStart runs, and the flag is cleared so a second Refresh does nothing. A camera
// added while capture runs starts at once with an image, and Stop halts every camera.
TEST_F(CameraTest, RefreshRestartsFlaggedCameras) {
  console->execute("addcard camboard Gate");
  console->execute("AddCamera Gate 0 Cam1");
  console->execute("AddCamera Gate 1 Cam2");
  console->execute("Start");
  ASSERT_TRUE(camera("Cam1")->isRunning());
  ASSERT_NE(camera("Cam1")->image(), nullptr);
  journal().clear();
  camera("Cam2")->settings().setInt("restartnow", 1);
  console->execute("Refresh");
  EXPECT_EQ(journal(), (std::vector<std::string>{"stop input 1", "format 9", "format 9", "onstart Cam2"}));
  EXPECT_EQ(camera("Cam2")->settings().getInt("restartnow"), 0);
  EXPECT_TRUE(camera("Cam2")->isRunning());
  journal().clear();
  console->execute("Refresh");
  EXPECT_TRUE(journal().empty()) << "the flag was cleared";
  console->execute("AddCamera Gate 2 Cam3");
  ASSERT_NE(camera("Cam3"), nullptr);
  EXPECT_TRUE(camera("Cam3")->isRunning()) << "a camera added while capturing starts at once";
  EXPECT_NE(camera("Cam3")->image(), nullptr);
  console->execute("Stop");
  EXPECT_FALSE(camera("Cam1")->isRunning());
  EXPECT_FALSE(camera("Cam3")->isRunning());
}

// With needrestart 0, a resolution change on a running Cam1 restarts only Cam1. With 1, every
// camera is stopped first, then all formats are set, then each onStart runs in list order. Either
// way Cam1 runs again at index 1, 640 pixels wide.
TEST_F(CameraTest, ChangingTheResolutionOfARunningCameraRestarts) {
  struct Case {
    const char* label;
    int needRestart;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"this camera only", 0, {"stop input 0", "format 9", "format 9", "onstart Cam1"}},
      {"all capture", 1,
       {"stop input 0", "stop input 1", "format 9", "format 9", "format 9", "format 9",
        "onstart Cam1", "onstart Cam2"}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh board and cameras, so the first case's cameras cannot affect
    // the second.
    console->execute("DelCards");
    console->execute("addcard camboard Gate");
    console->execute("AddCamera Gate 0 Cam1");
    console->execute("AddCamera Gate 1 Cam2");
    console->execute("Start");
    camera("Cam1")->settings().setInt("needrestart", c.needRestart);
    journal().clear();
    console->execute("set camera Cam1 resolution int 1");
    EXPECT_EQ(journal(), c.expected) << c.label;
    EXPECT_TRUE(camera("Cam1")->isRunning()) << c.label;
    ASSERT_NE(camera("Cam1")->image(), nullptr) << c.label;
    EXPECT_EQ(camera("Cam1")->image()->width(), 640) << c.label;
    console->execute("Stop");
  }
}

// Each case stores format, resolution and force_size, calls reinit, and checks the image and the
// stored settings. An unlisted format falls back to YUV420P and is stored that way; an index
// outside 0..1 falls back to 0 and 0 is stored; a board cap of 0 lowers index 1 to 0, also stored.
// force_size 1 uses the 64x48 forced size while resolution stays 1. A camera with no board still
// gets a 320x240 YUV420P image, but reinit returns false.
TEST_F(CameraTest, ReinitFallsBackFromRefusedValues) {
  struct Case {
    const char* label;
    bool withBoard;
    int format, resolution, boardMaxResolution, forceSize;
    int width, height, expectedFormat, storedResolution;
  };
  const Case cases[] = {
      {"accepted values", true, dvrFORMAT_UYVY, 1, 15, 0, 640, 480, dvrFORMAT_UYVY, 1},
      {"format not in the list", true, dvrFORMAT_RGB32, 1, 15, 0, 640, 480, dvrFORMAT_YUV420P, 1},
      {"index beyond the table", true, dvrFORMAT_UYVY, 9, 15, 0, 320, 240, dvrFORMAT_UYVY, 0},
      {"negative index", true, dvrFORMAT_UYVY, -3, 15, 0, 320, 240, dvrFORMAT_UYVY, 0},
      {"board refuses the index", true, dvrFORMAT_UYVY, 1, 0, 0, 320, 240, dvrFORMAT_UYVY, 0},
      {"forced size", true, dvrFORMAT_UYVY, 1, 15, 1, 64, 48, dvrFORMAT_UYVY, 1},
      {"no board, index beyond the table", false, 0, 14, 15, 0, 320, 240, dvrFORMAT_YUV420P, 0},
  };
  for (const Case& c : cases) {
    console->execute("DelCards");
    console->execute("addcard camboard Gate");
    auto* gate = static_cast<CamBoard*>(board("Gate"));
    gate->maxResolution = c.boardMaxResolution;
    // Owns the board-less camera, which is never added to the container and so has to be freed
    // here.
    std::unique_ptr<TestCamera> loose;
    TestCamera* cam = nullptr;
    if (c.withBoard) {
      console->execute("AddCamera Gate 0 Cam1");
      cam = camera("Cam1");
    } else {
      loose = std::make_unique<TestCamera>(nullptr);
      loose->settings().setInt("noclosewindow", 1);
      cam = loose.get();
    }
    ASSERT_NE(cam, nullptr) << c.label;
    dvrCamera::FrameSettings frame;  // the default motion settings
    cam->copySettings(frame);
    // Set in every case, but only the forced-size case turns it on through force_size.
    cam->setForcedSize(64, 48);
    cam->settings().setInt("format", c.format);
    cam->settings().setInt("resolution", c.resolution);
    cam->settings().setInt("force_size", c.forceSize);
    // reinit is expected to succeed exactly when the camera has a board.
    EXPECT_EQ(cam->reinit(), c.withBoard) << c.label;
    ASSERT_NE(cam->image(), nullptr) << c.label;
    EXPECT_EQ(cam->image()->width(), c.width) << c.label;
    EXPECT_EQ(cam->image()->height(), c.height) << c.label;
    EXPECT_EQ(cam->image()->format(), c.expectedFormat) << c.label;
    EXPECT_EQ(cam->settings().getInt("format"), c.expectedFormat) << c.label;
    EXPECT_EQ(cam->settings().getInt("resolution"), c.storedResolution) << c.label;
    // grab is expected to succeed even for the camera without a board.
    EXPECT_EQ(cam->grab(), true) << c.label;
    // In UYVY and YUV420P (detection reads their luma) the board's test
    // pattern is motion against the blank reference; the frame it was found
    // in becomes the reference.
    if (c.withBoard && (c.expectedFormat == dvrFORMAT_UYVY || c.expectedFormat == dvrFORMAT_YUV420P)) {
      EXPECT_GT(cam->detectMotion(frame), 0) << c.label;
    }
    // Detecting again on the same frame must find nothing, and this holds for the board-less
    // camera as well.
    EXPECT_EQ(cam->detectMotion(frame), 0) << c.label;
  }
}

// The codec setting picks the encoder on reinit: 0 gives MPG4, 1 MJPG, 5 THEO, and 4 also MPG4.
// Each codec is open with quality 50, the compress default, and a later compress change reaches
// the open codec.
TEST_F(CameraTest, CodecFollowsTheCodecSetting) {
  struct Case {
    int setting;
    const char* name;
  };
  const Case cases[] = {{0, "MPG4"}, {1, "MJPG"}, {5, "THEO"}, {4, "MPG4"}};
  console->execute("addcard camboard Gate");
  console->execute("AddCamera Gate 0 Cam1");
  TestCamera* cam = camera("Cam1");
  for (const Case& c : cases) {
    cam->settings().setInt("codec", c.setting);
    EXPECT_TRUE(cam->reinit()) << c.setting;
    ASSERT_NE(cam->codec(), nullptr) << c.setting;
    EXPECT_STREQ(cam->codec()->fourcc(), c.name) << c.setting;
    EXPECT_EQ(cam->codecName(), c.name) << c.setting;
    EXPECT_TRUE(cam->codec()->isOpened()) << c.setting;
    EXPECT_EQ(cam->codec()->quality(), 50) << c.setting;
  }
  console->execute("set camera Cam1 compress int 90");
  EXPECT_EQ(cam->codec()->quality(), 90);
}

// DelCard matches the board name regardless of case ("gate" deletes Gate), deletes Gate's cameras
// in list order before the board itself, and leaves Yard's Cam2. DelCards then deletes Cam2 before
// Yard.
TEST_F(CameraTest, DelCardDeletesTheBoardsCamerasFirst) {
  console->execute("addcard camboard Gate");
  console->execute("addcard camboard Yard");
  console->execute("AddCamera Gate 0 Cam1");
  console->execute("AddCamera Yard 0 Cam2");
  console->execute("AddCamera Gate 1 Cam3");
  journal().clear();
  console->execute("DelCard gate");
  EXPECT_EQ(journal(), (std::vector<std::string>{"delete camera Cam1", "delete camera Cam3",
                                                 "delete board Gate"}));
  ASSERT_EQ(cameras().cameras().size(), 1u);
  EXPECT_STREQ(cameras().cameras()[0]->name(), "Cam2");
  journal().clear();
  console->execute("DelCards");
  EXPECT_EQ(journal(), (std::vector<std::string>{"delete camera Cam2", "delete board Yard"}));
}

// Frames counted from 1000 to 4900 ms in steps of 100, forty of them, give no rate until the frame
// at 5000 ms closes the window with 41 frames over 5, 8.2. The next window holds 5100, 5600, …,
// 9600 (ten frames) plus 9995, so 11 over 5, 2.2.
TEST_F(CameraTest, StatisticsWindows) {
  dvrCamera cam(nullptr);
  cam.settings().setInt("noclosewindow", 1);
  for (std::uint32_t ms = 1000; ms < 5000; ms += 100) cam.frames().countFrame(ms);
  EXPECT_EQ(cam.frames().statistics().framesPerSecond, 0.0f) << "the window has not ended";
  cam.frames().countFrame(5000);
  EXPECT_FLOAT_EQ(cam.frames().statistics().framesPerSecond, 41 / 5.0f);
  for (std::uint32_t ms = 5100; ms < 9995; ms += 500) cam.frames().countFrame(ms);
  cam.frames().countFrame(9995);
  EXPECT_FLOAT_EQ(cam.frames().statistics().framesPerSecond, 11 / 5.0f);
  cam.frames().countCompressedSize(2000);
  cam.frames().countCompressedSize(4000);
  EXPECT_EQ(cam.frames().statistics().lastCompressedSize, 4000);
  // The expected value matches a running average in which each size counts for one twentieth,
  // starting from 0: 2000 gives 100, then 4000 gives (4000 + 19 × 100) / 20 = 295.
  EXPECT_EQ(cam.frames().statistics().averageCompressedSize, (4000 + 19 * 100) / 20);
  // takeNewFrame reports true once after frames were counted, then false until markNewFrame sets
  // it again.
  EXPECT_TRUE(cam.frames().takeNewFrame());
  EXPECT_FALSE(cam.frames().takeNewFrame());
  cam.frames().markNewFrame();
  EXPECT_TRUE(cam.frames().takeNewFrame());
}

}  // namespace
