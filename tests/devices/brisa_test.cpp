/*
 * Tests the capture-board driver dvrBoard_brisa against the simulated board whose control folder,
 * sim/brisa0, the test writes and reads. Two pure helpers come first: the slot schedule and the
 * text encoding. The remaining tests drive a board and its cameras through console commands,
 * covering the frame-rate and resolution budgets, monitor switching, digital I/O, on-screen text,
 * the RS-485 port, the hardware watchdog, and recording into a CountingSink. The fixture registers
 * the device kinds and the ClockedBrisa type and starts the capture pipeline, then undoes these in
 * reverse order. ClockedBrisa lets a test set the clock that monitor switching reads.
 */
#include "devices/board_brisa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "core/paths.h"
#include "core/settings.h"
#include "devices/camera_brisa.h"
#include "devices/device_kinds.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "platform/cat3di/cat3di.h"
#include "tests/support/fixture.h"

namespace {

TEST(BrisaScheduleTest, SpreadsEachRateOverTheEmptySlots) {
  struct Case {
    const char* label;
    int slots;
    std::vector<int> rates;
    std::vector<int> schedule;
  };
  // Marks a slot no member uses.
  const int E = dvrBoard_brisa::kEmptySlot;
  // Each member with a non-zero rate gets that many slots, capped at the slot count. In the first
  // case, the pattern E,E,0,1,0 repeats five times, giving member 0 ten slots, member 1 five, and
  // leaving ten empty.
  const Case cases[] = {
      {"rates 10 and 5 of 25 slots",
       25,
       {10, 5},
       {E, E, 0, 1, 0, E, E, 0, 1, 0, E, E, 0, 1, 0, E, E, 0, 1, 0, E, E, 0, 1, 0}},
      {"largest first, then the lowest member of equal rates", 6, {1, 3, 1}, {E, 1, 2, 1, 0, 1}},
      {"members not in use stay out", 5, {0, 5, 0}, {1, 1, 1, 1, 1}},
      {"nothing in use", 4, {0, 0}, {E, E, E, E}},
      {"more asked than slots: capped", 3, {5}, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(dvrBrisaSchedule(c.slots, c.rates), c.schedule) << c.label;
}

TEST(BrisaTextTest, NamesInTheBoardsCharacterSet) {
  struct Case {
    const char* text;
    std::vector<unsigned char> codes;
  };
  // Each UTF-8 character becomes one code. Ä and Å fold to the code of A, and ä and å to that of
  // a. Characters outside the set, the blank among them, become 127.
  const Case cases[] = {
      {"AZaz09", {49, 74, 81, 106, 32, 41}},
      {"\xC3\x84\xC3\x85\xC3\xA4\xC3\xA5", {49, 49, 81, 81}},  // Ä Å ä å
      {"\xC3\x96\xC3\xB6", {63, 95}},                          // Ö ö
      {"\xC3\xA9\xC3\xA7", {76, 107}},                         // é ç: letters of the set itself
      {"a b", {81, 127, 82}},                                  // no blank in the set
      {"\xE2\x82\xAC", {127}},                                 // € is not in the set
      {"{}", {9, 16}},
  };
  for (const Case& c : cases) EXPECT_EQ(dvrBrisaEncodeText(c.text), c.codes) << c.text;
}

// A board whose monitor clock the test sets.
class ClockedBrisa : public dvrBoard_brisa {
 public:
  // Milliseconds returned to the board's monitor logic in place of a real clock.
  std::int64_t now = 0;

 protected:
  std::int64_t milliseconds() override { return now; }
};

class BrisaBoardTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    dvrRegisterDeviceKinds();
    // The registered name lets "AddCard clockedbrisa" create a ClockedBrisa.
    dvrBoardContainer::registerType("clockedbrisa", [] { return std::make_unique<ClockedBrisa>(); });
    dvrStartCapturePipeline();
  }
  void TearDown() override {
    // The engine is stopped first, so nothing is running when its capture side and frame sink are
    // cleared.
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrBoardContainer::unregisterType("clockedbrisa");
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }
  // The simulated board's control folder.
  void control(const std::string& name, const std::string& value) {
    // The folder is created first because the board may not have made it yet.
    std::filesystem::create_directories(dir->file("sim/brisa0"));
    dir->write("sim/brisa0/" + name, value + "\n");
  }
  // Returns the raw file content, so expectations include the trailing newline.
  std::string observed(const std::string& name) { return dir->read("sim/brisa0/" + name); }
  dvrBoard_brisa* addBoard(const char* kind = "brisa") {
    console->execute(std::string("AddCard ") + kind + " Brisa1");
    // Null if the board was not created or is not a dvrBoard_brisa.
    return dynamic_cast<dvrBoard_brisa*>(dvrCapture()->boards().findBoard("Brisa1"));
  }
  dvrCamera* addCamera(int input, const std::string& name) {
    console->execute("AddCamera Brisa1 " + std::to_string(input) + " " + name);
    dvrCamera* camera = dvrCapture()->cameras().findCamera(name);
    if (camera) camera->settings().setInt("noclosewindow", 1);
    return camera;
  }
};

TEST_F(BrisaBoardTest, ModelFiveHasEightGroupsOfFour) {
  control("model", "5");
  control("inputs", "32");
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->inputCount(), 32);
  EXPECT_EQ(board->groups(), 8);
  for (int input : {3, 11, 19, 27}) ASSERT_NE(addCamera(input, "Cam" + std::to_string(input)), nullptr);
  for (int input : {3, 11, 19}) console->execute("set camera Cam" + std::to_string(input) + " framerate int 8");
  console->execute("set camera Cam27 framerate int 10");
  // Inputs 3, 11, 19 and 27 are in one group of 25 slots. Three inputs at 8 take 24, so Cam27's
  // request for 10 is cut to 1.
  EXPECT_EQ(dvrCapture()->cameras().findCamera("Cam27")->settings().getInt("framerate"), 1)
      << "three others of the group take 24 of the 25 slots";
  // Cam3's group has no slots left, so it reports "0 frames".
  EXPECT_STREQ(dvrCapture()->cameras().findCamera("Cam3")->settings().getText("framesleft"), "0 frames");
  console->execute("Start");
  std::vector<int> members;
  for (int entry : board->schedule(3))
    if (entry != dvrBoard_brisa::kEmptySlot) members.push_back(entry);
  // Group 3 holds three inputs at 8 and one at 1, which fills all 25 slots.
  EXPECT_EQ(members.size(), 25u);
  for (int input : {3, 11, 19, 27})
    EXPECT_EQ(std::count(members.begin(), members.end(), input), input == 27 ? 1 : 8) << input;
}

TEST_F(BrisaBoardTest, ResolutionBudgetFallsBackToCif) {
  // Budgets use weights 4, 2 and 1 for resolution indexes 2 (4CIF), 5 (2CIF) and 8 (CIF).
  control("model", "3");  // two groups: a capacity of 100
  control("inputs", "8");
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  ASSERT_EQ(board->groups(), 2);
  std::vector<dvrCamera*> cameras;
  for (int input = 0; input < 4; ++input) cameras.push_back(addCamera(input, "Cam" + std::to_string(input)));
  const int rates[] = {10, 10, 5, 5};
  for (int i = 0; i < 4; ++i)
    console->execute("set camera Cam" + std::to_string(i) + " framerate int " + std::to_string(rates[i]));
  // The capacity of two groups is 100: weight x rate summed over the other
  // inputs with a resolution, plus this input's own.
  struct Step {
    const char* label;
    int camera;
    int asked;
    int granted;
  };
  const Step steps[] = {
      {"4CIF (weight 4) at 10: 40", 0, 2, 2},
      {"another 4CIF at 10: 80", 1, 2, 2},
      {"CIF (weight 1) at 5: 85", 3, 8, 8},
      {"4CIF at 5 would make 105: CIF instead", 2, 2, 8},
      {"2CIF (weight 2) at 5 makes 95", 2, 5, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    dvrCamera* camera = cameras[static_cast<std::size_t>(step.camera)];
    // setResolution returns true only when the asked index is granted. A refused 4CIF at 5 would
    // reach 80+5+20=105, so CIF is stored instead, for a total of 90.
    EXPECT_EQ(camera->setResolution(step.asked), step.asked == step.granted);
    EXPECT_EQ(camera->settings().getInt("resolution"), step.granted) << "the granted index is stored";
    EXPECT_EQ(board->requestedResolution(step.camera), step.granted);
  }
}

TEST_F(BrisaBoardTest, MonitorSwitchingPassesOverNoswitchInputs) {
  auto* board = dynamic_cast<ClockedBrisa*>(addBoard("clockedbrisa"));
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->open());
  for (int input : {0, 1, 3}) addCamera(input, "Cam" + std::to_string(input));
  console->execute("set camera Cam1 noswitch int 1");
  console->execute("set board Brisa1 switch int 1");
  console->execute("set board Brisa1 switchtime int 5");
  std::vector<int> shown;
  // With switchtime 5 the shown input changes every 5000 ms. The clock steps 2500 ms and is
  // sampled at each multiple of 5000.
  for (std::int64_t t = 0; t <= 20000; t += 2500) {
    board->now = t;
    board->tick();
    if (t % 5000 == 0) shown.push_back(board->shownInput());
  }
  // Cam1 is skipped because of noswitch, and input 2 has no camera, so the cycle alternates
  // between inputs 0 and 3.
  EXPECT_EQ(shown, (std::vector<int>{0, 3, 0, 3, 0}));
  EXPECT_EQ(observed("tvout"), "0\n");
}

TEST_F(BrisaBoardTest, DigitalIoIndexesStayInTheirTables) {
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  console->execute("set board Brisa1 dio_enable int 1");
  // The digital I/O calls below depend on this reopen with the extension enabled.
  ASSERT_TRUE(board->reopen()) << "opened again with the DI/O extension";
  // Outputs 0 to 31 are valid and return 1; index 32 and -1 return 0. Input index 32 reads 0.
  EXPECT_EQ(board->setDigitalOutput(31, 1), 1);
  EXPECT_EQ(board->setDigitalOutput(32, 1), 0);
  EXPECT_EQ(board->setDigitalOutput(-1, 1), 0);
  EXPECT_EQ(board->getDigitalInput(32), 0);
  control("din4", "0");
  board->refreshDigitalIO();
  // A "0" in din4 reads as active after refreshDigitalIO.
  EXPECT_EQ(board->getDigitalInput(4), 1) << "an input pulled low is active";
  EXPECT_EQ(board->getDigitalInput(5), 0);
  EXPECT_EQ(observed("dout31"), "1\n");
  // Monitor input 0 (numbered from 1) selects nothing rather than input -1.
  console->execute("set board Brisa1 rt_tvout1 int 4");
  // rt_tvout1 is numbered from 1, so 4 shows input 3, and 0 leaves the shown input unchanged.
  EXPECT_EQ(board->shownInput(), 3);
  console->execute("set board Brisa1 rt_tvout1 int 0");
  EXPECT_EQ(board->shownInput(), 3);
}

TEST_F(BrisaBoardTest, DisplayTextShowsTheCameraNameInTwentyFourCells) {
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->open());
  addCamera(0, "Door");
  addCamera(1, "Long");
  console->execute("set camera Door name string \xC3\x84ussere T\xC3\xBCr");
  console->execute("set camera Long name string A very long camera name beyond the cells");
  console->execute("set board Brisa1 rt_tvOSD int 2");
  console->execute("set board Brisa1 rt_tvout1 int 1");
  board->tick();
  // The control folder shows the plane decoded from the board's character set;
  // characters outside it (the blank among them, and ü) are code 127, shown blank.
  EXPECT_EQ(observed("osd1.txt").substr(0, 24), "Aussere T r" + std::string(13, ' '));
  console->execute("set board Brisa1 rt_tvout1 int 2");
  board->tick();
  const std::string text = observed("osd1.txt");
  EXPECT_EQ(text.substr(0, 24), "A very long camera name ") << "cut at 24 cells";
  // The second row of the plane starts at offset 25 and stays blank.
  EXPECT_EQ(text.substr(25, 24), std::string(24, ' ')) << "the next line untouched";
}

TEST_F(BrisaBoardTest, Rs485PortAndWatchdog) {
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->open());
  console->execute("set board Brisa1 rs_speed int 3");
  // The RS-485 port needs the DI/O extension. Without it, opening fails and the log says why.
  EXPECT_FALSE(board->openRS485()) << "no DI/O extension";
  EXPECT_NE(logLines().back().find("BR_RS485 is not available! The DI/O extension has not been enabled."),
            std::string::npos);
  console->execute("set board Brisa1 dio_enable int 1");
  ASSERT_TRUE(board->reopen());
  // Speed index 3 is logged as 9600 bps.
  EXPECT_NE(logLines().back().find("BR_RS485 inited with 9600 bps [3]"), std::string::npos) << logLines().back();
  EXPECT_EQ(observed("rs485speed"), "3\n");
  const std::uint8_t bytes[] = {0xA0, 0x01, 0xFF};
  // writeRS485 returns the number of bytes written and logs them as hex in rs485.log.
  EXPECT_EQ(board->writeRS485(bytes, 3), 3);
  EXPECT_EQ(observed("rs485.log"), "A0 01 FF\n");
  std::vector<std::uint8_t> tooMany(1025, 0);
  EXPECT_EQ(board->writeRS485(tooMany.data(), 1025), 0) << "more than 1024 bytes are refused";
  // Enabling and disabling both return 1 and write the state to the watchdog control file.
  EXPECT_EQ(board->enableHardwareWatchdog(30), 1);
  EXPECT_EQ(observed("watchdog"), "enabled 30\n");
  EXPECT_EQ(board->disableHardwareWatchdog(), 1);
  EXPECT_EQ(observed("watchdog"), "disabled\n");
}

class CountingSink : public dvrFrameSink {
 public:
  bool put(const dvrFrameRecord& record, const std::uint8_t*, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    // Masking with 31 keeps the index within the 32 counters. The lock is needed because capture
    // threads call put while the test reads the counts.
    ++frames_[record.input & 31];
    arrived_.notify_all();
    return true;
  }
  bool waitFor(int input, int count) {
    std::unique_lock<std::mutex> lock(lock_);
    // Returns false if the count is not reached within 20 s.
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_[input] >= count; });
  }
  int count(int input) {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_[input];
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  int frames_[32] = {};
};

TEST_F(BrisaBoardTest, CamerasRecordTheMovingPatternAndSeeTheirSignal) {
  CountingSink sink;
  dvrSetFrameSink(&sink);
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  for (int input : {0, 5}) {
    dvrCamera* camera = addCamera(input, "Cam" + std::to_string(input));
    ASSERT_NE(camera, nullptr);
    camera->settings().setInt("framerate", 25);
    console->execute("set camera Cam" + std::to_string(input) + " framerate int 25");
  }
  console->execute("Start");
  EXPECT_TRUE(sink.waitFor(0, 5));
  EXPECT_TRUE(sink.waitFor(5, 5));
  EXPECT_TRUE(board->hasSignal(5));
  // signalChange returns 0 while the signal is unchanged, -1 once it is lost and 1 once it
  // returns.
  EXPECT_EQ(board->signalChange(5), 0);
  control("signal5", "0");
  EXPECT_FALSE(board->hasSignal(5));
  // A negative input has no signal.
  EXPECT_FALSE(board->hasSignal(-1));
  EXPECT_EQ(board->signalChange(5), -1);
  control("signal5", "1");
  EXPECT_EQ(board->signalChange(5), 1);
  console->execute("Stop");
}

TEST_F(BrisaBoardTest, AStalledInputHoldsUpNeitherTheOtherCamerasNorAStop) {
  CountingSink sink;
  dvrSetFrameSink(&sink);
  dvrBoard_brisa* board = addBoard();
  ASSERT_NE(board, nullptr);
  // One lock for all the boards of the process: it must not be held while
  // an input waits for its picture.
  console->execute("set board Brisa1 multicard int 1");
  for (int input : {0, 5}) {
    ASSERT_NE(addCamera(input, "Cam" + std::to_string(input)), nullptr);
    console->execute("set camera Cam" + std::to_string(input) + " framerate int 25");
  }
  console->execute("Start");
  ASSERT_TRUE(sink.waitFor(0, 3));
  ASSERT_TRUE(sink.waitFor(5, 3));

  control("stall0", "1");
  // Once Cam5 has had a dozen more pictures (half a second, beyond the age
  // of the stall file) Cam0 gets none, and its thread is in the wait.
  ASSERT_TRUE(sink.waitFor(5, sink.count(5) + 12));
  const int stalledAt = sink.count(0);
  // Waits up to 5000 ms until input 0's thread is in its picture wait.
  ASSERT_EQ(CAT3DI_SimAwaitWaiter(0, 0, 5000), CAT3DI_SUCCESS);
  EXPECT_TRUE(sink.waitFor(5, sink.count(5) + 12)) << "Cam5 records while Cam0 waits for a picture";
  EXPECT_EQ(sink.count(0), stalledAt);

  // Each command returns although Cam0's input gives no picture; past a
  // generous bound the stall is lifted so that the test ends, and the step fails.
  struct Step {
    const char* label;
    const char* command;
    bool stalledBefore;   // Cam0's thread is in its picture wait when the command comes
    bool recordingAfter;  // the cameras capture once it has returned
  };
  const Step steps[] = {
      {"a resolution change restarts the stalled camera", "set camera Cam0 resolution int 5", true, true},
      {"Stop", "Stop", true, false},
      {"Start", "Start", false, true},
      {"deleting the stalled camera", "DelCamera Cam0", true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.stalledBefore) {
      ASSERT_EQ(CAT3DI_SimAwaitWaiter(0, 0, 5000), CAT3DI_SUCCESS);
    }
    // The command runs on another thread so that a hang shows up as a timeout instead of blocking
    // the test.
    auto done = std::async(std::launch::async, [&] { console->execute(step.command); });
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // If the command has not returned within 10 s, the stall is lifted so that get below can
    // finish, and the ASSERT then fails the step.
    if (!returned) control("stall0", "0");
    // get waits for the command to finish, so the test never leaves the loop while the command
    // still runs.
    done.get();
    ASSERT_TRUE(returned) << step.command << " did not return";
    if (step.recordingAfter) {
      EXPECT_TRUE(sink.waitFor(5, sink.count(5) + 3)) << "Cam5 records on";
    }
  }
  EXPECT_EQ(dvrCapture()->cameras().findCamera("Cam0"), nullptr);
  // Cam0 was deleted without ever delivering a picture after the stall began.
  EXPECT_EQ(sink.count(0), stalledAt) << "no picture of the stalled input was recorded";
  console->execute("Stop");
}

}  // namespace
