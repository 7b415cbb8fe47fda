#include "devices/board_usbdio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "core/paths.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "tests/support/fixture.h"

namespace {

// A board that counts the RS-485 opens and closes its tick asks for.
class CountingUsbdio : public dvrBoard_usbdio {
 public:
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

  bool openRS485() override {
    ++opens;
    return dvrBoard_usbdio::openRS485();
  }
  bool closeRS485() override {
    ++closes;
    return dvrBoard_usbdio::closeRS485();
  }
};

class UsbdioBoardTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    dvrRegisterDeviceKinds();
    dvrBoardContainer::registerType("countingusbdio", [] { return std::make_unique<CountingUsbdio>(); });
    dvrStartCapturePipeline();
  }
  void TearDown() override {
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrBoardContainer::unregisterType("countingusbdio");
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }
  // The simulated device's control folder.
  void control(const std::string& name, const std::string& value) {
    std::filesystem::create_directories(dir->file("sim/usbdio"));
    dir->write("sim/usbdio/" + name, value + "\n");
  }
  std::string observed(const std::string& name) { return dir->read("sim/usbdio/" + name); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir->file("sim/usbdio/" + name)); }
  template <typename Board = dvrBoard_usbdio>
  Board* addBoard(const char* name = "IO1", const char* kind = "usbdio") {
    console->execute(std::string("AddCard ") + kind + " " + name);
    return dynamic_cast<Board*>(dvrCapture()->boards().findBoard(name));
  }
  // How many log lines contain the text.
  int logged(const std::string& text) {
    const std::vector<std::string> lines = logLines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
};

TEST_F(UsbdioBoardTest, DeclaresItsSettingsAfterTheCommonOnes) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  const dvrSettingSet& s = board->settings();
  struct Declared {
    const char* key;
    const char* label;
    dvrType type;
  };
  const Declared expected[] = {
      {"", "Device settings", dvrType::GROUP},
      {"rs_speed", "RS-485 port speed", dvrType::CHOICE},
      {"protocol", "Protocol type", dvrType::CHOICE},
      {"", "USB DI/O settings", dvrType::GROUP},
      {"dataflow", "Data transferred", dvrType::TEXT},
  };
  int first = -1;
  for (int i = 0; i < s.count(); ++i)
    if (s.at(i).label == std::string_view("Device settings")) first = i;
  ASSERT_GE(first, 0);
  ASSERT_GE(s.count(), first + static_cast<int>(std::size(expected)));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const dvrSetting& got = s.at(first + static_cast<int>(i));
    EXPECT_EQ(got.key.view(), expected[i].key) << i;
    EXPECT_EQ(got.label.view(), expected[i].label) << i;
    EXPECT_EQ(got.type, expected[i].type) << i;
  }
  EXPECT_EQ(s.at(s.find("rs_speed")).help.view(),
            "Speed of the RS-485 controller on the USB-DIO device, normally 9600bps.");
  EXPECT_EQ(s.at(s.find("protocol")).help.view(),
            "The protocol type selection affects the number of data bytes sent at a time. If the protocol isn't "
            "listed, select the bytes manually");

  using Choices = std::vector<std::pair<std::string, std::int32_t>>;
  auto choices = [&](const char* key) {
    Choices out;
    const int index = s.find(key);
    for (int i = 0; i < s.choiceCount(index); ++i) out.emplace_back(s.choiceText(index, i), s.choiceValue(index, i));
    return out;
  };
  EXPECT_EQ(choices("rs_speed"), (Choices{{"Disabled", 0},
                                          {"2400 bps", 1},
                                          {"4800 bps", 2},
                                          {"9600 bps", 3},
                                          {"19200 bps", 4},
                                          {"28800 bps", 5}}));
  EXPECT_EQ(choices("protocol"),
            (Choices{{"4 bytes", 4}, {"5 bytes", 5}, {"6 bytes", 6}, {"7 (Pelco-D)", 7}, {"8 (Pelco-P)", 8}}));
  EXPECT_EQ(s.getInt("rs_speed"), 0);
  EXPECT_EQ(s.getInt("protocol"), 8);
  EXPECT_EQ(std::string(s.getText("icon")), dvrGetPath(dvrPATH_BUTTONS) + "/io_icon_small.png");
}

TEST_F(UsbdioBoardTest, AddedWithoutCameraInputsAndOpenedByStartAndEnable) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  EXPECT_STREQ(board->typeName(), "USBDIO");
  EXPECT_EQ(observed("open"), "0\n") << "adding opens the device once and closes it again";
  EXPECT_FALSE(board->isOpen());
  EXPECT_EQ(board->inputCount(), 0);
  dvrInputList list;
  EXPECT_EQ(board->listFreeInputs(list), 0);
  console->execute("AddCamera IO1 0 Cam");
  EXPECT_EQ(dvrCapture()->cameras().findCamera("Cam"), nullptr) << "no camera kind on this board";
  EXPECT_EQ(board->digitalInputCount(), 16);
  EXPECT_EQ(board->digitalOutputCount(), 16);
  EXPECT_TRUE(board->hasRS485());

  console->execute("Start");
  EXPECT_TRUE(board->isOpen());
  EXPECT_EQ(observed("open"), "1\n");
  console->execute("set board IO1 enable int 0");
  EXPECT_FALSE(board->isOpen());
  EXPECT_EQ(observed("open"), "0\n");
  console->execute("set board IO1 enable int 1");
  EXPECT_EQ(observed("open"), "1\n");
  EXPECT_NE(addBoard("IO2"), nullptr) << "several such boards may be added";
}

TEST_F(UsbdioBoardTest, RefreshReadsTheInputsAndWritesTheRequestedOutputs) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->open());
  struct Step {
    const char* label;
    std::vector<std::pair<int, int>> din;  // input, level written to its file
    std::vector<std::string> commands;
    std::vector<int> inputsOn;
    std::vector<int> outputsOn;
  };
  const Step steps[] = {
      {"all off at first", {}, {}, {}, {}},
      {"inputs 0, 3 and 15 on; outputs 0 and 15 asked for",
       {{0, 1}, {3, 1}, {15, 1}},
       {"set board IO1 DIO_on int 0", "set board IO1 DIO_on int 15"},
       {0, 3, 15},
       {0, 15}},
      {"input 3 released, output 0 off and 5 on",
       {{3, 0}},
       {"set board IO1 DIO_off int 0", "set board IO1 DIO_on int 5"},
       {0, 15},
       {5, 15}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    for (const auto& [input, level] : step.din) control("din" + std::to_string(input), std::to_string(level));
    for (const std::string& command : step.commands) console->execute(command);
    EXPECT_EQ(board->refreshDigitalIO(), 1);
    for (int i = 0; i < 16; ++i) {
      const bool in = std::find(step.inputsOn.begin(), step.inputsOn.end(), i) != step.inputsOn.end();
      const bool out = std::find(step.outputsOn.begin(), step.outputsOn.end(), i) != step.outputsOn.end();
      EXPECT_EQ(board->getDigitalInput(i), in ? 1 : 0) << "input " << i;
      EXPECT_EQ(observed("dout" + std::to_string(i)), out ? "1\n" : "0\n") << "output " << i;
    }
  }
  // A request shows on the device only at the next refresh.
  console->execute("set board IO1 DIO_on int 9");
  EXPECT_EQ(observed("dout9"), "0\n");
  board->tick();
  EXPECT_EQ(observed("dout9"), "1\n");
}

TEST_F(UsbdioBoardTest, OutputsAndInputsBeyondTheSixteenAnswerZero) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->open());
  for (int i = 0; i < 16; ++i) control("din" + std::to_string(i), "1");
  board->refreshDigitalIO();
  struct Case {
    int index;
    int answer;
  };
  const Case cases[] = {{-1, 0}, {0, 1}, {15, 1}, {16, 0}, {255, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(board->setDigitalOutput(c.index, 1), c.answer) << "output " << c.index;
    EXPECT_EQ(board->getDigitalInput(c.index), c.answer) << "input " << c.index;
  }
  board->refreshDigitalIO();
  EXPECT_EQ(observed("dout0"), "1\n");
  EXPECT_EQ(observed("dout15"), "1\n");
  EXPECT_EQ(observed("dout1"), "0\n");
  EXPECT_FALSE(exists("dout16"));
}

TEST_F(UsbdioBoardTest, Rs485OpensOnceAndKeepsItsSpeedUntilTheNextStart) {
  auto* board = addBoard<CountingUsbdio>("IO1", "countingusbdio");
  ASSERT_NE(board, nullptr);
  console->execute("Start");
  board->tick();
  EXPECT_EQ(board->opens + board->closes, 0) << "Disabled as when RS-485 was never opened: nothing to do";
  EXPECT_FALSE(board->openRS485()) << "refused while Disabled";
  EXPECT_FALSE(exists("rs485speed"));
  board->opens = 0;

  console->execute("set board IO1 rs_speed int 3");
  board->tick();
  EXPECT_EQ(observed("rs485speed"), "3 1 8 8\n") << "the speed code, 1, then the protocol twice";
  EXPECT_TRUE(board->rs485Open());
  EXPECT_EQ(logged("USBDIO: Opened RS485 for output with speed 3 (code=0)"), 1);
  board->tick();
  EXPECT_EQ(board->opens, 1) << "the speed it was opened with is no change";

  // Closing does nothing, so a new speed or protocol is seen at every tick
  // and never set up.
  board->opens = 0;
  board->closes = 0;
  console->execute("set board IO1 rs_speed int 4");
  console->execute("set board IO1 protocol int 7");
  for (int tick = 0; tick < 3; ++tick) board->tick();
  EXPECT_EQ(board->closes, 3);
  EXPECT_EQ(board->opens, 3);
  EXPECT_EQ(observed("rs485speed"), "3 1 8 8\n");
  EXPECT_EQ(logged("USBDIO: Opened RS485"), 1);

  // Back to Disabled: the port is not closed and still sends.
  console->execute("set board IO1 rs_speed int 0");
  board->tick();
  EXPECT_TRUE(board->rs485Open());
  const std::uint8_t stop[] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(board->writeRS485(stop, 7), 7);
  EXPECT_EQ(observed("rs485.log"), "FF 01 00 00 00 00 01\n");

  // The next start of the program makes the board afresh: the new speed is set up then.
  console->execute("DelCard IO1");
  dvrBoard_usbdio* again = addBoard();
  ASSERT_NE(again, nullptr);
  console->execute("set board IO1 rs_speed int 4");
  console->execute("set board IO1 protocol int 7");
  console->execute("Start");
  again->tick();
  EXPECT_EQ(observed("rs485speed"), "4 1 7 7\n");
  EXPECT_EQ(logged("USBDIO: Opened RS485 for output with speed 4 (code=0)"), 1);
}

TEST_F(UsbdioBoardTest, ARefusedSetupIsAskedAgainUntilTheDeviceTakesIt) {
  // Not started: the device is closed and its library refuses the setup (as
  // when a dome's port is opened while the settings file runs). The port does
  // not count as open; every tick asks again, the refusal is logged once, and
  // the first tick after "Start" sets it up.
  auto* board = addBoard<CountingUsbdio>("IO1", "countingusbdio");
  ASSERT_NE(board, nullptr);
  console->execute("set board IO1 rs_speed int 2");
  board->tick();
  board->tick();
  EXPECT_EQ(logged("USBDIO: Opened RS485 for output with speed 2 (code=1)"), 1);
  EXPECT_FALSE(board->rs485Open());
  EXPECT_EQ(board->opens, 2);
  EXPECT_FALSE(exists("rs485speed"));
  const std::uint8_t packet[] = {0xFF, 0x01};
  console->execute("Start");
  board->tick();
  EXPECT_TRUE(board->rs485Open());
  EXPECT_EQ(observed("rs485speed"), "2 1 8 8\n");
  EXPECT_EQ(logged("USBDIO: Opened RS485 for output with speed 2 (code=0)"), 1);
  EXPECT_EQ(board->writeRS485(packet, 2), 2);
  EXPECT_EQ(observed("rs485.log"), "FF 01\n");
  board->tick();
  EXPECT_EQ(board->opens, 3) << "once open, the tick leaves it";
}

TEST_F(UsbdioBoardTest, WritesCountTheirBytesAndRefuseMoreThan1024) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  console->execute("Start");
  board->tick();
  EXPECT_STREQ(board->settings().getText("dataflow"), "0 bytes");
  console->execute("set board IO1 rs_speed int 3");
  board->tick();
  const std::uint8_t packet[] = {0xA0, 0x01, 0xFF};
  EXPECT_EQ(board->writeRS485(packet, 3), 3);
  const std::vector<std::uint8_t> full(1024, 0x11);
  EXPECT_EQ(board->writeRS485(full.data(), 1024), 1024);
  const std::string afterFull = observed("rs485.log");
  const std::vector<std::uint8_t> tooMany(1025, 0x22);
  EXPECT_EQ(board->writeRS485(tooMany.data(), 1025), 0);
  EXPECT_EQ(observed("rs485.log"), afterFull) << "nothing of a refused write is sent";
  EXPECT_EQ(afterFull.substr(0, 9), "A0 01 FF\n");
  EXPECT_EQ(afterFull.size(), 9u + 1024 * 3);
  EXPECT_EQ(board->bytesSent(), 1027);
  EXPECT_STREQ(board->settings().getText("dataflow"), "0 bytes") << "written by the tick";
  board->tick();
  EXPECT_STREQ(board->settings().getText("dataflow"), "1027 bytes");
}

TEST_F(UsbdioBoardTest, OtherThreadsReadInputsAndSetOutputsWhileTheCommandThreadTicks) {
  dvrBoard_usbdio* board = addBoard();
  ASSERT_NE(board, nullptr);
  console->execute("Start");
  board->tick();
  ASSERT_EQ(board->getDigitalInput(3), 0);
  // A rule evaluating on a capture thread: waits for input 3, then asks for output 5.
  std::atomic<bool> give_up{false};
  auto rule = std::async(std::launch::async, [&] {
    while (board->getDigitalInput(3) == 0)
      if (give_up) return false;
    board->setDigitalOutput(5, 1);
    return true;
  });
  control("din3", "1");
  board->tick();  // stores input 3: the reader sees it from here on
  // Should the tick not have stored it, the reader is let go rather than left waiting.
  const bool stored = board->getDigitalInput(3) == 1;
  if (!stored) give_up = true;
  ASSERT_TRUE(rule.get());
  ASSERT_TRUE(stored);
  board->tick();
  EXPECT_EQ(observed("dout5"), "1\n");
}

}  // namespace
