/*
 * Tests the simulated USB digital I/O device, which mirrors its state in text files under a
 * control directory: an "open" file, din0 to din15 read as inputs, dout0 to dout15 written as
 * outputs, and rs485speed and rs485.log for the serial setup and sends. Each test points the
 * simulation at its own temporary directory with USBDIO_SimSetControlRoot, and the tests show that
 * this also resets the device, closing it and forgetting the RS-485 setup. The fixture's helpers
 * write files that the device reads and read back files that the device writes. Outputs, setup and
 * sends fail until the device is opened, and sends also need a setup first.
 */
#include "platform/usbdio/usbdio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

// Names the success code so that every assertion compares against one constant.
constexpr uint32_t kOk = USBDIO_SUCCESS;

class UsbdioTest : public ::testing::Test {
 protected:
  // Setting the root resets the device, so each test starts closed and without an RS-485 setup, as
  // the first assertion of the first test relies on.
  void SetUp() override { USBDIO_SimSetControlRoot(dir.file("sim").c_str()); }
  // Leaves the device closed and pointing nowhere that goes away.
  void TearDown() override { USBDIO_SimSetControlRoot(dir.file("sim").c_str()); }

  // Maps a control file name to its place under sim/usbdio in this test's temporary directory.
  std::string path(const std::string& name) const { return dir.file("sim/usbdio/" + name); }
  // Creates the directory first because a test may remove it between cases. The text is written as
  // given, so an input file with no trailing newline can be tested.
  void control(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(dir.file("sim/usbdio"));
    dir.write("sim/usbdio/" + name, text);
  }
  // Returns the file's whole text, trailing newline included, which is why expectations end in
  // "\n".
  std::string observed(const std::string& name) const { return dvrReadFile(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  dvrTempDir dir;
};

TEST_F(UsbdioTest, OpenAndCloseFollowTheOpenFile) {
  EXPECT_EQ(bl_IsUSBDeviceOpen(), 0u);
  EXPECT_FALSE(exists("open")) << "nothing is written before the first open";
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  EXPECT_NE(bl_IsUSBDeviceOpen(), 0u);
  EXPECT_EQ(observed("open"), "1\n");
  ASSERT_EQ(dw_OpenUSBDIO(), kOk) << "opening an open device succeeds";
  EXPECT_NE(bl_IsUSBDeviceOpen(), 0u);
  ASSERT_EQ(dw_CloseUSBDIO(), kOk);
  EXPECT_EQ(bl_IsUSBDeviceOpen(), 0u);
  EXPECT_EQ(observed("open"), "0\n");
  ASSERT_EQ(dw_CloseUSBDIO(), kOk) << "closing a closed device succeeds";
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  // Setting the root again, even to the same place, is the reset.
  USBDIO_SimSetControlRoot(dir.file("sim").c_str());
  EXPECT_EQ(bl_IsUSBDeviceOpen(), 0u) << "a reset closes the device";
}

TEST_F(UsbdioTest, TheInputMaskFollowsTheDinFiles) {
  struct Case {
    const char* label;
    std::vector<std::pair<int, std::string>> files;
    uint16_t mask;
  };
  std::vector<std::pair<int, std::string>> everyInput;
  // Sixteen files each holding "1\n", one per input, which must give the full mask 0xFFFF.
  for (int i = 0; i < 16; ++i) everyInput.emplace_back(i, "1\n");
  // Input i sets bit i. For example, din0 and din15 give 0x0001 | 0x8000 = 0x8001, and din0 and
  // din4 on with din3 at "0" give 0x0011.
  const Case cases[] = {
      {"no files: every input off", {}, 0x0000},
      {"the first and the last input", {{0, "1\n"}, {15, "1"}}, 0x8001},
      {"0 is off", {{0, "1\n"}, {3, "0\n"}, {4, "1\n"}}, 0x0011},
      {"text that is no number is off", {{2, "on\n"}, {5, "1\n"}}, 0x0020},
      {"every input", everyInput, 0xFFFF},
  };
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops the previous case's files so that only this case's inputs count.
    std::filesystem::remove_all(dir.file("sim/usbdio"));
    std::filesystem::create_directories(dir.file("sim/usbdio"));
    for (const auto& [input, text] : c.files) control("din" + std::to_string(input), text);
    EXPECT_EQ(w_GetUSBDIStatus(), c.mask);
  }
  // Every poll reads the files again.
  control("din9", "1\n");
  // Bit 0x0200 is bit 9, the bit of din9.
  EXPECT_EQ(w_GetUSBDIStatus() & 0x0200, 0x0200);
  control("din9", "0\n");
  EXPECT_EQ(w_GetUSBDIStatus() & 0x0200, 0);
  // A closed device reads no input.
  ASSERT_EQ(dw_CloseUSBDIO(), kOk);
  EXPECT_EQ(w_GetUSBDIStatus(), 0);
}

TEST_F(UsbdioTest, TheOutputMaskWritesTheDoutFiles) {
  EXPECT_EQ(dw_SetUSBDOStatus(0x0001), USBDIO_ERROR_NOT_OPEN);
  EXPECT_FALSE(exists("dout0")) << "a closed device writes no output";
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  struct Step {
    const char* label;
    uint32_t mask;
  };
  // 0xFFFF0010 shows that only the low sixteen bits matter: only dout4 is on, and no dout16 file
  // appears.
  const Step steps[] = {
      {"first and last", 0x8001},
      {"one changed, one kept", 0x8004},
      {"bits above the sixteenth are not outputs", 0xFFFF0000u | 0x0010},
      {"all on", 0xFFFF},
      {"all off", 0x0000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    ASSERT_EQ(dw_SetUSBDOStatus(step.mask), kOk);
    // Output i must read "1\n" exactly when bit i of the mask is set. For 0x8004 that is dout2 and
    // dout15, and dout0 from the step before goes back to "0\n".
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(observed("dout" + std::to_string(i)), (step.mask >> i) & 1 ? "1\n" : "0\n") << "output " << i;
    EXPECT_FALSE(exists("dout16"));
  }
}

TEST_F(UsbdioTest, Rs485SetupAndSendsWriteTheirFiles) {
  const uint8_t packet[] = {0xFF, 0x01, 0x00, 0x02, 0x3F, 0x00, 0x42};
  const uint8_t one[] = {0x0A};
  EXPECT_EQ(dw_InitUSBRSXXXSetup(3, 1, 8, 8), USBDIO_ERROR_NOT_OPEN);
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  EXPECT_EQ(dw_SendUSBTXCommand(packet, 7), USBDIO_ERROR_NO_SETUP);
  EXPECT_FALSE(exists("rs485.log")) << "nothing goes out before the setup";
  // Speed codes 0 and 6 are rejected and leave no rs485speed file, while code 3 is accepted below.
  for (uint32_t code : {0u, 6u}) {
    EXPECT_EQ(dw_InitUSBRSXXXSetup(code, 1, 8, 8), USBDIO_ERROR_ARGUMENT) << "speed code " << code;
    EXPECT_FALSE(exists("rs485speed"));
  }
  ASSERT_EQ(dw_InitUSBRSXXXSetup(3, 1, 7, 7), kOk);
  // The setup file records the four arguments in order, separated by single spaces.
  EXPECT_EQ(observed("rs485speed"), "3 1 7 7\n");
  ASSERT_EQ(dw_SendUSBTXCommand(packet, 7), kOk);
  ASSERT_EQ(dw_SendUSBTXCommand(one, 1), kOk);
  ASSERT_EQ(dw_SendUSBTXCommand(packet, 0), kOk) << "an empty send is no line";
  // Each non-empty send appends one line of two uppercase hex digits per byte, separated by
  // spaces. The empty send adds nothing.
  EXPECT_EQ(observed("rs485.log"), "FF 01 00 02 3F 00 42\n0A\n");
  std::vector<uint8_t> full(USBDIO_TX_MAX + 1, 0x55);
  EXPECT_EQ(dw_SendUSBTXCommand(full.data(), USBDIO_TX_MAX + 1), USBDIO_ERROR_ARGUMENT);
  EXPECT_EQ(dw_SendUSBTXCommand(nullptr, 3), USBDIO_ERROR_ARGUMENT);
  ASSERT_EQ(dw_SendUSBTXCommand(full.data(), USBDIO_TX_MAX), kOk);
  std::string lastLine;
  {
    std::istringstream lines(observed("rs485.log"));
    for (std::string line; std::getline(lines, line);) lastLine = line;
  }
  // A line of n bytes is 2n digits plus n-1 spaces, so 3n-1 characters. The largest send must
  // therefore give USBDIO_TX_MAX * 3 - 1.
  EXPECT_EQ(lastLine.size(), USBDIO_TX_MAX * 3 - 1) << "the largest send is one line";

  // The device keeps its setup across a close and an open; a reset forgets it.
  ASSERT_EQ(dw_CloseUSBDIO(), kOk);
  EXPECT_EQ(dw_SendUSBTXCommand(one, 1), USBDIO_ERROR_NOT_OPEN);
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  EXPECT_EQ(dw_SendUSBTXCommand(one, 1), kOk);
  // A reset while the device is open leaves it closed and without a setup, so it is opened again
  // before the send that must fail.
  USBDIO_SimSetControlRoot(dir.file("sim").c_str());
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  EXPECT_EQ(dw_SendUSBTXCommand(one, 1), USBDIO_ERROR_NO_SETUP);
}

TEST_F(UsbdioTest, SendsFromSeveralThreadsKeepTheirLinesWhole) {
  ASSERT_EQ(dw_OpenUSBDIO(), kOk);
  ASSERT_EQ(dw_InitUSBRSXXXSetup(3, 1, 8, 8), kOk);
  constexpr int kSends = 200;
  auto sender = [](uint8_t byte) {
    const std::vector<uint8_t> packet(8, byte);
    for (int i = 0; i < kSends; ++i) {
      dw_SendUSBTXCommand(packet.data(), static_cast<uint32_t>(packet.size()));
      // The inputs and outputs are polled at the same time.
      w_GetUSBDIStatus();
      dw_SetUSBDOStatus(byte == 0xAA ? 0x0001u : 0x0002u);
    }
  };
  // std::launch::async runs each sender on its own thread, so sends and polls really overlap.
  auto first = std::async(std::launch::async, sender, uint8_t{0xAA});
  auto second = std::async(std::launch::async, sender, uint8_t{0x55});
  first.get();
  second.get();
  std::istringstream lines(observed("rs485.log"));
  int count = 0;
  // Every line must be eight bytes from one sender. A line that mixed bytes from both threads
  // matches neither string and fails.
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(line == "AA AA AA AA AA AA AA AA" || line == "55 55 55 55 55 55 55 55") << line;
  EXPECT_EQ(count, 2 * kSends);
  // Each sender writes a mask with a single bit, 0x0001 or 0x0002. Whichever was written last,
  // exactly one of dout0 and dout1 must be on.
  const std::string first0 = observed("dout0"), first1 = observed("dout1");
  EXPECT_TRUE((first0 == "1\n" && first1 == "0\n") || (first0 == "0\n" && first1 == "1\n"))
      << "the outputs show one whole mask: " << first0 << first1;
}

}  // namespace
