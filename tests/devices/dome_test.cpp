/*
 * Tests the Pelco dome drivers and their ports by capturing what they transmit. Serial packets are
 * read back from a pseudo-terminal linked as a COM port, and device packets are collected by a
 * fake RS-485 board. The fixture registers the board and camera types, starts the capture pipeline
 * and empties the shared port table before each test, then undoes all of it afterwards. Each test
 * builds domes directly or through console settings, drives them, and compares the bytes that
 * arrive, as hex text, with the expected packets.
 */
#include "devices/dome_pelco.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/process.h"
#include "devices/device_kinds.h"
#include "devices/port_table.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "tests/support/fixture.h"

namespace {

// Formats bytes as upper-case hex pairs separated by single spaces, with no leading space, so
// {0xFF, 0x01} becomes "FF 01". Each cell holds at most three characters plus the terminating NUL.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char cell[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
    out += cell;
  }
  return out;
}

// A pseudo-terminal pair: the recorder writes to the slave, which the
// control folder links as a COM port; the test reads what reached the master.
class Line {
 public:
  // On any openpty failure the name stays empty, so ok() reports false and tests stop at their
  // ASSERT before linking anything.
  Line() {
    char name[256] = {};
    int slave = -1;
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    // The terminal is put in raw mode so that packet bytes pass through without line-discipline
    // translation or echo.
    termios raw{};
    ::tcgetattr(master_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master_, TCSANOW, &raw);
    ::close(slave);  // the recorder opens it by name
    // The master descriptor stays open, which keeps the slave's device name usable by whoever
    // opens it later.
    slaveName_ = name;
  }
  ~Line() {
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && !slaveName_.empty(); }
  const std::string& slaveName() const { return slaveName_; }

  // The bytes that arrive until `count` are in (or a second passes without any).
  std::vector<std::uint8_t> read(std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slaveName_;
};

// A board with an RS-485 transmitter that keeps what it was given.
class Rs485Box : public dvrBoard {
 public:
  // Static, so every box instance appends here and tests see packets from whichever board the
  // console created. SetUp empties the list and resets the count before each test.
  static inline std::vector<std::vector<std::uint8_t>> sent;
  static inline int opens = 0;
  bool hasRS485() override { return true; }
  bool openRS485() override {
    ++opens;
    return true;
  }
  // Records the packet and reports every byte as written, so the caller never sees a short write.
  int writeRS485(const std::uint8_t* bytes, int length) override {
    sent.emplace_back(bytes, bytes + length);
    return length;
  }
  int cameraType(int) override { return dvrCAMERA_TYPE_NONE; }
};

// A board without one.
class PlainBox : public dvrBoard {};

class DomeTest : public dvrEngineTest {
 protected:
  static constexpr int kPlainCamera = 77;

  // Board and camera types are registered before the pipeline starts, and the port table is reset
  // last so no COM or device port carries over from another test.
  void SetUp() override {
    dvrEngineTest::SetUp();
    dvrRegisterDeviceKinds();
    dvrBoardContainer::registerType("rs485box", [] { return std::make_unique<Rs485Box>(); });
    dvrBoardContainer::registerType("plainbox", [] { return std::make_unique<PlainBox>(); });
    dvrCameraContainer::registerType(kPlainCamera, [](dvrBoard* board) { return std::make_unique<dvrCamera>(board); });
    dvrStartCapturePipeline();
    dvrPorts().reset();
    Rs485Box::sent.clear();
    Rs485Box::opens = 0;
  }
  // Undoes SetUp roughly in reverse: ports first, then the capture side, the registered types and
  // the device kinds, then the base fixture.
  void TearDown() override {
    dvrPorts().reset();
    core->setCaptureSide(nullptr);
    dvrBoardContainer::unregisterType("rs485box");
    dvrBoardContainer::unregisterType("plainbox");
    dvrCameraContainer::unregisterType(kPlainCamera);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  // Links COMn of the base directory to the line's terminal.
  void link(int number, const Line& line) {
    std::filesystem::create_directories(dir->file("ports"));
    std::filesystem::create_symlink(line.slaveName(), dir->file("ports/COM" + std::to_string(number)));
  }

  // Runs a "dome" line as the interpreter does and answers its handler's result.
  int dome(const std::string& line) {
    dvrCommand command;
    command.parse(line);
    for (const dvrConsole::Entry& entry : console->table())
      if (dvrEqualNoCase(entry.word, "Dome") && entry.handler) return entry.handler(command, 0);
    return -1;
  }

  // True when any log line contains the text as a substring, so callers may pass a fragment of the
  // message.
  bool logged(const std::string& text) {
    for (const std::string& line : logLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

using Operation = std::function<void(dvrDome&)>;

// dvrMakeDome returns null for dvrDOME_NETWORK, so this helper is only used with types that build
// a dome object.
std::unique_ptr<dvrDome> makeDome(int type, int port, int address) {
  std::unique_ptr<dvrDome> dome = dvrMakeDome(type);
  dome->attachSerial(port, address);
  return dome;
}

// Runs one shared table of operations under both protocols. An empty pelcoP entry means the
// operation sends nothing under Pelco-P, so only the stop is expected.
TEST_F(DomeTest, EveryOperationPutsItsPacketOnTheLine) {
  Line line;
  ASSERT_TRUE(line.ok());
  link(2, line);
  struct Case {
    const char* label;
    Operation operation;
    const char* pelcoD;  // address 1
    const char* pelcoP;  // address 1, sent as 0
  };
  const Case cases[] = {
      {"pan(-100)", [](dvrDome& d) { d.pan(-100); }, "FF 01 00 04 3F 00 44", "A0 00 00 04 3F 00 AF 34"},
      {"pan(50)", [](dvrDome& d) { d.pan(50); }, "FF 01 00 02 1F 00 22", "A0 00 00 02 1F 00 AF 12"},
      {"tilt(100)", [](dvrDome& d) { d.tilt(100); }, "FF 01 00 08 00 3F 48", "A0 00 00 08 00 3F AF 38"},
      {"tilt(-1)", [](dvrDome& d) { d.tilt(-1); }, "FF 01 00 10 00 00 11", "A0 00 00 10 00 00 AF 1F"},
      {"ptz(100,0,0)", [](dvrDome& d) { d.ptz(100, 0, 0); }, "FF 01 00 02 3F 00 42", "A0 00 00 02 3F 00 AF 32"},
      {"ptz(0,0,0)", [](dvrDome& d) { d.ptz(0, 0, 0); }, "FF 01 00 00 00 00 01", "A0 00 00 00 00 00 AF 0F"},
      {"ptz(-50,50,0)", [](dvrDome& d) { d.ptz(-50, 50, 0); }, "FF 01 00 14 1F 1F 53", "A0 00 00 14 1F 1F AF 1B"},
      {"ptz(30,-200,5)", [](dvrDome& d) { d.ptz(30, -200, 5); }, "FF 01 00 2A 12 3F 7C", "A0 00 00 2A 12 3F AF 08"},
      {"ptz(0,0,-7)", [](dvrDome& d) { d.ptz(0, 0, -7); }, "FF 01 00 40 00 00 41", "A0 00 00 40 00 00 AF 4F"},
      {"zoom(1)", [](dvrDome& d) { d.zoom(1); }, "FF 01 00 20 00 00 21", "A0 00 00 20 00 00 AF 2F"},
      {"zoom(-1)", [](dvrDome& d) { d.zoom(-1); }, "FF 01 00 40 00 00 41", "A0 00 00 40 00 00 AF 4F"},
      {"setPreset(1)", [](dvrDome& d) { d.setPreset(1); }, "FF 01 00 03 00 01 05", "A0 00 00 03 00 01 AF 0D"},
      {"setPreset(255)", [](dvrDome& d) { d.setPresetAgain(255); }, "FF 01 00 03 00 FF 03", "A0 00 00 03 00 FF AF F3"},
      {"gotoPreset(0)", [](dvrDome& d) { d.gotoPreset(0); }, "FF 01 00 07 00 00 08", "A0 00 00 07 00 00 AF 08"},
      {"gotoPreset(5)", [](dvrDome& d) { d.gotoPreset(5); }, "FF 01 00 07 00 05 0D", "A0 00 00 07 00 05 AF 0D"},
      {"callPreset33()", [](dvrDome& d) { d.callPreset33(); }, "FF 01 00 07 00 21 29", "A0 00 00 07 00 21 AF 29"},
      {"callPreset34()", [](dvrDome& d) { d.callPreset34(); }, "FF 01 00 07 00 22 2A", "A0 00 00 07 00 22 AF 2A"},
      {"setAuxiliary()", [](dvrDome& d) { d.setAuxiliary(); }, "FF 01 00 09 00 00 0A", "A0 00 00 09 00 00 AF 06"},
      {"clearAuxiliary()", [](dvrDome& d) { d.clearAuxiliary(); }, "FF 01 00 0B 00 00 0C", "A0 00 00 0B 00 00 AF 04"},
      {"remoteReset()", [](dvrDome& d) { d.remoteReset(); }, "FF 01 00 0F 00 00 10", "A0 00 00 0F 00 00 AF 00"},
      {"setZoneStart(3)", [](dvrDome& d) { d.setZoneStart(3); }, "FF 01 00 11 00 03 15", "A0 00 00 11 00 03 AF 1D"},
      {"setZoneEnd(4)", [](dvrDome& d) { d.setZoneEnd(4); }, "FF 01 00 13 00 04 18", "A0 00 00 13 00 04 AF 18"},
      {"writeChar(3,'H')", [](dvrDome& d) { d.writeChar(3, 'H'); }, "FF 01 00 15 03 48 61", "A0 00 00 15 03 48 AF 51"},
      {"clearScreen()", [](dvrDome& d) { d.clearScreen(); }, "FF 01 00 17 00 00 18", "A0 00 00 17 00 00 AF 18"},
      {"zoneScan(true)", [](dvrDome& d) { d.zoneScan(true); }, "FF 01 00 1B 00 00 1C", "A0 00 00 1B 00 00 AF 14"},
      {"zoneScan(false)", [](dvrDome& d) { d.zoneScan(false); }, "FF 01 00 1D 00 00 1E", "A0 00 00 1D 00 00 AF 12"},
      {"setPatternStart()", [](dvrDome& d) { d.setPatternStart(); }, "FF 01 00 1F 00 00 20", "A0 00 00 1F 00 00 AF 10"},
      {"setPatternStop()", [](dvrDome& d) { d.setPatternStop(); }, "FF 01 00 21 00 00 22", "A0 00 00 21 00 00 AF 2E"},
      {"runPattern()", [](dvrDome& d) { d.runPattern(); }, "FF 01 00 23 00 00 24", "A0 00 00 23 00 00 AF 2C"},
      {"setZoomSpeed(2)", [](dvrDome& d) { d.setZoomSpeed(2); }, "FF 01 00 25 00 02 28", "A0 00 00 25 00 02 AF 28"},
      {"setFocusSpeed(1)", [](dvrDome& d) { d.setFocusSpeed(1); }, "FF 01 00 27 00 01 29", "A0 00 00 27 00 01 AF 29"},
      // Where the protocols differ.
      {"iris(1)", [](dvrDome& d) { d.iris(1); }, "FF 01 02 00 00 00 03", "A0 00 04 00 00 00 AF 0B"},
      {"iris(-1)", [](dvrDome& d) { d.iris(-1); }, "FF 01 04 00 00 00 05", "A0 00 08 00 00 00 AF 07"},
      {"focus(1)", [](dvrDome& d) { d.focus(1); }, "FF 01 00 80 00 00 81", "A0 00 02 00 00 00 AF 0D"},
      {"focus(-1)", [](dvrDome& d) { d.focus(-1); }, "FF 01 01 00 00 00 02", "A0 00 01 00 00 00 AF 0E"},
      {"focus(0) stops", [](dvrDome& d) { d.focus(0); }, "FF 01 00 00 00 00 01", "A0 00 00 00 00 00 AF 0F"},
      {"autoScan(true)", [](dvrDome& d) { d.autoScan(true); }, "FF 01 90 00 00 00 91", "A0 00 20 00 00 00 AF 2F"},
      {"autoScan(false)", [](dvrDome& d) { d.autoScan(false); }, "FF 01 10 00 00 00 11", "A0 00 00 00 00 00 AF 0F"},
      {"menu", [](dvrDome& d) { d.namedCommand("menu"); }, "FF 01 40 00 00 00 41 FF 01 40 00 00 00 41", ""},
      {"onoff", [](dvrDome& d) { d.namedCommand("onoff"); }, "FF 01 08 00 00 00 09 FF 01 08 00 00 00 09", ""},
  };
  // Both domes write to the same line in turn, so every case's read must consume exactly its bytes
  // or the next comparison is shifted.
  for (int type : {dvrDOME_PELCO_D, dvrDOME_PELCO_P}) {
    std::unique_ptr<dvrDome> dome = makeDome(type, 2, 1);
    ASSERT_TRUE(dome->isAttached());
    for (const Case& c : cases) {
      const std::string expected = type == dvrDOME_PELCO_D ? c.pelcoD : c.pelcoP;
      c.operation(*dome);
      // A stop after every case: what the case sent, and nothing else, comes before it.
      dome->ptz(0, 0, 0);
      const std::string stop = type == dvrDOME_PELCO_D ? "FF 01 00 00 00 00 01" : "A0 00 00 00 00 00 AF 0F";
      const std::string whole = expected.empty() ? stop : expected + " " + stop;
      // The read size comes from the hex text's length: "FF 01 00 00 00 00 01" has 20 characters,
      // and (20 + 1) / 3 = 7 bytes. An operation that sent too many or too few bytes moves the
      // stop out of place and fails this case.
      EXPECT_EQ(hex(line.read((whole.size() + 1) / 3)), whole) << (type == dvrDOME_PELCO_D ? "Pelco-D " : "Pelco-P ")
                                                                 << c.label;
    }
  }
}

// Checks that the address reaches the second byte. Pelco-P addresses go out one lower, so address
// 2 appears as 01 and address 0 as 00.
TEST_F(DomeTest, AddressesAndTheWorkedValues) {
  Line line;
  ASSERT_TRUE(line.ok());
  link(3, line);
  struct Case {
    int type;
    int address;
    Operation operation;
    const char* bytes;
  };
  const Case cases[] = {
      {dvrDOME_PELCO_D, 2, [](dvrDome& d) { d.gotoPreset(5); }, "FF 02 00 07 00 05 0E"},
      {dvrDOME_PELCO_D, 64, [](dvrDome& d) { d.ptz(0, 0, 0); }, "FF 40 00 00 00 00 40"},
      {dvrDOME_PELCO_P, 0, [](dvrDome& d) { d.ptz(-50, 50, 0); }, "A0 00 00 14 1F 1F AF 1B"},
      {dvrDOME_PELCO_P, 2, [](dvrDome& d) { d.ptz(-50, 50, 0); }, "A0 01 00 14 1F 1F AF 1A"},
  };
  // Each case builds a fresh dome on port 3 and reads its packet before the next case runs, so the
  // cases do not mix on the line.
  for (const Case& c : cases) {
    std::unique_ptr<dvrDome> dome = makeDome(c.type, 3, c.address);
    c.operation(*dome);
    EXPECT_EQ(hex(line.read((std::string(c.bytes).size() + 1) / 3)), c.bytes) << "address " << c.address;
  }
}

// Zero pan or tilt, out-of-range presets, zone numbers, speeds and character positions, and
// unknown named words must send nothing. Success is shown by the stop packet being the only bytes
// on the line afterwards.
TEST_F(DomeTest, NumbersOutsideTheirByteAndStillMovesSendNothing) {
  Line line;
  ASSERT_TRUE(line.ok());
  link(2, line);
  const Operation silent[] = {
      [](dvrDome& d) { d.pan(0); },
      [](dvrDome& d) { d.tilt(0); },
      [](dvrDome& d) { d.setPreset(0); },
      [](dvrDome& d) { d.setPreset(256); },
      [](dvrDome& d) { d.gotoPreset(300); },  // must not become preset 44
      [](dvrDome& d) { d.gotoPreset(-1); },
      [](dvrDome& d) { d.setZoneStart(256); },
      [](dvrDome& d) { d.setZoomSpeed(-3); },
      [](dvrDome& d) { d.writeChar(400, 'A'); },
      [](dvrDome& d) { d.namedCommand("zoomin"); },
  };
  for (int type : {dvrDOME_PELCO_D, dvrDOME_PELCO_P}) {
    std::unique_ptr<dvrDome> dome = makeDome(type, 2, 1);
    // All the silent operations run before a single stop, so any stray packet would appear ahead
    // of the stop in the read below.
    for (const Operation& operation : silent) operation(*dome);
    dome->ptz(0, 0, 0);
    const std::string stop = type == dvrDOME_PELCO_D ? "FF 01 00 00 00 00 01" : "A0 00 00 00 00 00 AF 0F";
    // Reads one stop packet: Pelco-D's 20-character text gives 20 / 3 + 1 = 7 bytes, and Pelco-P's
    // 23-character text gives 23 / 3 + 1 = 8.
    EXPECT_EQ(hex(line.read(stop.size() / 3 + 1)), stop);
  }
  // The two log checks show that presets have different lower bounds: going to a preset accepts 0,
  // while storing one starts at 1.
  EXPECT_TRUE(logged("[DOME CONTROL] Preset 300 is outside 0 to 255: nothing is sent."));
  EXPECT_TRUE(logged("[DOME CONTROL] Preset 0 is outside 1 to 255: nothing is sent."));

  // Pelco-P has no named commands; an address of more than a byte steers no dome.
  std::unique_ptr<dvrDome> pelcoP = makeDome(dvrDOME_PELCO_P, 2, 1);
  pelcoP->namedCommand("menu");
  std::unique_ptr<dvrDome> far = makeDome(dvrDOME_PELCO_D, 2, 300);
  far->ptz(100, 0, 0);
  pelcoP->ptz(0, 0, 0);
  // Only the Pelco-P stop arrives, which shows that neither the Pelco-P "menu" nor the dome with
  // address 300 put anything on the line.
  EXPECT_EQ(hex(line.read(8)), "A0 00 00 00 00 00 AF 0F");
}

// Clamping and last-value tracking are observable without a line, because port 0 leaves the dome
// unattached.
TEST_F(DomeTest, LastMovementValuesAreClampedAndKeptByMovesOnly) {
  std::unique_ptr<dvrDome> dome = makeDome(dvrDOME_PELCO_D, 0, 1);  // port 0: sends nothing
  EXPECT_FALSE(dome->isAttached());
  // Pan and zoom are clamped to the range -100 to 100, so 150 is kept as 100 and -300 as -100,
  // while -20 stays as it is.
  dome->ptz(150, -20, -300);
  EXPECT_EQ(dome->lastPan(), 100);
  EXPECT_EQ(dome->lastTilt(), -20);
  EXPECT_EQ(dome->lastZoom(), -100);
  // Neither zoom() nor gotoPreset() changes the stored zoom; only ptz, pan and tilt update the
  // last values.
  dome->zoom(50);
  dome->gotoPreset(3);
  EXPECT_EQ(dome->lastZoom(), -100);
  dome->pan(0);
  dome->tilt(7);
  EXPECT_EQ(dome->lastPan(), 0);
  EXPECT_EQ(dome->lastTilt(), 7);
  // These three pairs pin dvrDomeSpeed's output at its ends: 1 gives 0, -50 gives 31, and 1000 is
  // capped at 63.
  EXPECT_EQ(dvrDomeSpeed(1), 0);
  EXPECT_EQ(dvrDomeSpeed(-50), 31);
  EXPECT_EQ(dvrDomeSpeed(1000), 63);

  // The dome of "None" sends nothing and is never attached; "Network" makes none.
  std::unique_ptr<dvrDome> none = dvrMakeDome(dvrDOME_NONE);
  none->attachSerial(2, 1);
  EXPECT_FALSE(none->isAttached());
  // Attaching the "None" dome does not open the port either.
  EXPECT_FALSE(dvrPorts().isOpen(2));
  EXPECT_EQ(dvrMakeDome(dvrDOME_NETWORK), nullptr);
}

// A COM setting opens the port at the given rate, and 0 closes it.
TEST_F(DomeTest, ComSettingsOpenAndClosePortsAtTheirSpeed) {
  Line line;
  ASSERT_TRUE(line.ok());
  link(2, line);
  console->execute("set global global com2 int 14400");  // no termios constant: the kernel's arbitrary rate
  EXPECT_TRUE(dvrPorts().isOpen(2));
  EXPECT_TRUE(dvrPorts().hasHandle(2));
  EXPECT_EQ(dvrPorts().kind(2), dvrPortTable::kSerial);
  EXPECT_EQ(dvrPorts().speed(2), 14400);

  std::unique_ptr<dvrDome> dome = makeDome(dvrDOME_PELCO_D, 2, 1);
  // Attaching a dome to an already open port keeps the port's configured rate.
  EXPECT_EQ(dvrPorts().speed(2), 14400) << "a dome leaves an open port's speed alone";
  console->execute("set global global com2 int 0");
  EXPECT_FALSE(dvrPorts().isOpen(2));
  dome->ptz(100, 0, 0);  // lost: the port is closed
  console->execute("set global global com2 int 9600");
  dome->ptz(0, 0, 0);
  // Only the stop arrives: the ptz sent while the port was closed was dropped, not held back for
  // later.
  EXPECT_EQ(hex(line.read(7)), "FF 01 00 00 00 00 01");

  // A port that does not exist is open without a handle; its packets are lost.
  console->execute("set global global com1 int 9600");
  EXPECT_TRUE(dvrPorts().isOpen(1));
  // The handle check runs only on hosts without that device, since elsewhere the open may succeed.
  if (!std::filesystem::exists("/dev/ttyS0")) {
    EXPECT_FALSE(dvrPorts().hasHandle(1));
  }
  // Writing to a port number the table does not serve, or opening port 0, answers 0 rather than
  // failing loudly.
  EXPECT_EQ(dvrPorts().writePort(33, reinterpret_cast<const std::uint8_t*>("x"), 1), 0);
  EXPECT_EQ(dvrPorts().openPort(0), 0);
}

// Device names are resolved to numbered ports placed after the COM ports. IO10 is added before IO1
// so that a matcher that took the first board whose name contains "IO1" would pick the wrong one.
TEST_F(DomeTest, DevicePortsComeAfterTheComPortsAndAreShared) {
  console->execute("AddCard rs485box IO10");
  console->execute("AddCard rs485box IO1");
  console->execute("AddCard plainbox Plain");
  // An unknown device answers -1, and a repeated name, in any case, answers the number it already
  // has.
  EXPECT_EQ(dvrPorts().addDevicePort("Nobody"), -1);
  const int io1 = dvrPorts().addDevicePort("IO1");
  EXPECT_EQ(io1, dvrPortTable::kFirstDevicePort);
  EXPECT_EQ(dvrPorts().addDevicePort("io1"), io1) << "device names compare without regard to case";
  EXPECT_EQ(dvrPorts().kind(io1), dvrPortTable::kDevice);
  // Device ports have no line speed, so they report -1.
  EXPECT_EQ(dvrPorts().speed(io1), -1);
  EXPECT_TRUE(dvrPorts().isOpen(io1));
  EXPECT_TRUE(logged("COMPORT ADDED: DEVICE IO1"));

  // A device without RS-485 gets its number but stays closed.
  const int plain = dvrPorts().addDevicePort("Plain");
  EXPECT_EQ(plain, io1 + 1);
  EXPECT_FALSE(dvrPorts().isOpen(plain));
  EXPECT_TRUE(logged("There's no RS485 control on device Plain!"));

  // "com4" keeps its own port: no device took it.
  console->execute("set global global com4 int 9600");
  // Opening COM4 afterwards leaves the device port's kind unchanged, showing that COM and device
  // numbers do not overlap.
  EXPECT_EQ(dvrPorts().kind(io1), dvrPortTable::kDevice);

  // Two cameras' domes on one device share its port, and "IO1" is IO1, not the earlier IO10.
  std::unique_ptr<dvrDome> a = dvrMakeDome(dvrDOME_PELCO_D);
  std::unique_ptr<dvrDome> b = dvrMakeDome(dvrDOME_PELCO_P);
  a->attachDevice("IO1", 1);
  b->attachDevice("IO1", 3);
  EXPECT_EQ(a->port(), io1);
  EXPECT_EQ(b->port(), io1);
  a->ptz(100, 0, 0);
  b->gotoPreset(5);
  ASSERT_EQ(Rs485Box::sent.size(), 2u);
  EXPECT_EQ(hex(Rs485Box::sent[0]), "FF 01 00 02 3F 00 42");
  // Pelco-P address 3 goes out as 02 here, consistent with the one-lower rule above.
  EXPECT_EQ(hex(Rs485Box::sent[1]), "A0 02 00 07 00 05 AF 0F");
  auto* io1Board = dynamic_cast<Rs485Box*>(dvrCapture()->boards().findBoard("IO1"));
  auto* io10Board = dynamic_cast<Rs485Box*>(dvrCapture()->boards().findBoard("IO10"));
  ASSERT_NE(io1Board, nullptr);
  EXPECT_NE(io1Board, io10Board);

  // A part of the name finds the same port.
  EXPECT_EQ(dvrPorts().addDevicePort("lain"), plain);
  // The device goes: its port stays assigned, writes send nothing (and do
  // not reach IO10, whose name contains IO1).
  const std::size_t before = Rs485Box::sent.size();
  // After the board is removed its port number stays assigned, but writes return 0 and nothing
  // reaches IO10, which is still present.
  console->execute("DelCard IO1");
  EXPECT_EQ(dvrPorts().writePort(io1, reinterpret_cast<const std::uint8_t*>("x"), 1), 0);
  EXPECT_EQ(Rs485Box::sent.size(), before);
}

// With a reset table, 28 device ports fill the numbers from kFirstDevicePort up to and including
// kPorts. A 29th name finds no free number and gets -1, even though more boards exist.
TEST_F(DomeTest, DeviceTableFillsUpToTheLastPort) {
  for (int i = 0; i < 30; ++i) console->execute("AddCard rs485box Box" + std::to_string(i));
  int last = 0;
  for (int i = 0; i < 28; ++i) last = dvrPorts().addDevicePort("Box" + std::to_string(i));
  EXPECT_EQ(last, dvrPortTable::kPorts);
  EXPECT_EQ(dvrPorts().addDevicePort("Box28"), -1);
}

// Builds domes from camera settings and sends console "dome" lines to them. xcam1 is created first
// and its name contains "cam1", so lines for cam1 must still reach only cam1's dome.
TEST_F(DomeTest, CamerasMakeTheirDomesAndTakeDomeLines) {
  Line line;
  ASSERT_TRUE(line.ok());
  link(2, line);
  console->execute("AddCard rs485box Box");
  // xcam1 comes first and contains cam1: the dome lines for cam1 must not reach it.
  ASSERT_EQ(dvrCapture()->cameras().addCamera(kPlainCamera, 0, "xcam1", dvrCapture()->boards().findBoard("Box")), true);
  ASSERT_EQ(dvrCapture()->cameras().addCamera(kPlainCamera, 1, "cam1", dvrCapture()->boards().findBoard("Box")), true);
  dvrCamera* xcam = dvrCapture()->cameras().findCamera("xcam1");
  dvrCamera* cam = dvrCapture()->cameras().findCamera("cam1");
  ASSERT_NE(cam, xcam);
  for (dvrCamera* c : {xcam, cam}) c->settings().setInt("noclosewindow", 1);

  // Before any dome setting the handler answers 0, the same as for an unknown camera further down.
  EXPECT_EQ(dome("dome cam1 ptz 100 0 0"), 0) << "no dome yet";
  console->execute("set camera cam1 dometype int 2");
  console->execute("set camera cam1 domecom string COM2");
  console->execute("set camera cam1 domeaddr int 1");
  console->execute("set camera xcam1 dometype int 1");
  console->execute("set camera xcam1 domecom string Box");
  console->execute("set camera xcam1 domeaddr int 4");
  // The COM2 port was closed until cam1's dome attached to it, and attaching opened it at 9600.
  EXPECT_EQ(dvrPorts().speed(2), 9600) << "a dome opens its closed port at 9600 bps";
  ASSERT_NE(cam->domeSteering().dome(), nullptr);
  ASSERT_NE(xcam->domeSteering().dome(), nullptr);

  struct Case {
    const char* line;
    const char* bytes;  // on COM2 (cam1, Pelco-D address 1)
  };
  // "text set 3 Hello" yields the same single packet as writeChar(3, 'H') in the first test. The
  // named words "menu" and "onoff" send their packet twice.
  const Case cases[] = {
      {"dome cam1 ptz 100 0 0", "FF 01 00 02 3F 00 42"},
      {"dome cam1 ptz 0 0 0", "FF 01 00 00 00 00 01"},
      {"dome cam1 preset store 7", "FF 01 00 03 00 07 0B"},
      {"dome cam1 preset goto 7", "FF 01 00 07 00 07 0F"},
      {"dome cam1 text clear", "FF 01 00 17 00 00 18"},
      {"dome cam1 text set 3 Hello", "FF 01 00 15 03 48 61"},
      {"dome cam1 focus -5", "FF 01 01 00 00 00 02"},
      {"dome cam1 iris 1", "FF 01 02 00 00 00 03"},
      {"dome cam1 menu", "FF 01 40 00 00 00 41 FF 01 40 00 00 00 41"},
      {"dome cam1 onoff", "FF 01 08 00 00 00 09 FF 01 08 00 00 00 09"},
  };
  for (const Case& c : cases) {
    // Each line must both be accepted, with 1, and put exactly its packet on COM2 before the next
    // line runs.
    EXPECT_EQ(dome(c.line), 1) << c.line;
    EXPECT_EQ(hex(line.read((std::string(c.bytes).size() + 1) / 3)), c.bytes) << c.line;
  }
  // xcam1's dome writes to the Box board, so an empty list proves no cam1 line was routed to it.
  EXPECT_TRUE(Rs485Box::sent.empty()) << "nothing went to xcam1's dome";

  // Words the dome does not know: logged, the command succeeds, nothing sent.
  EXPECT_EQ(dome("dome cam1 zoomin"), 1);
  EXPECT_TRUE(logged("[DOME CONTROL] Unhandled dome command `zoomin'."));
  EXPECT_EQ(dome("dome cam1 preset swap 3"), 1);
  EXPECT_EQ(dome("dome cam1 preset goto 300"), 1);
  EXPECT_EQ(dome("dome nobody ptz 1 1 1"), 0);
  dome("dome xcam1 preset goto 2");
  ASSERT_EQ(Rs485Box::sent.size(), 1u);
  // xcam1's dome uses address 4, which goes out as 03 in this Pelco-P packet sent through the
  // board.
  EXPECT_EQ(hex(Rs485Box::sent[0]), "A0 03 00 07 00 02 AF 09");
  dome("dome cam1 ptz 0 0 0");
  // Reading just the stop shows that the refused cam1 lines put nothing on COM2 before it.
  EXPECT_EQ(hex(line.read(7)), "FF 01 00 00 00 00 01") << "the refused lines sent nothing";

  // "Network": the camera takes the words itself, no dome object; back to "None": a dome that sends nothing.
  console->execute("set camera cam1 dometype int 99");
  EXPECT_EQ(cam->domeSteering().dome(), nullptr);
  console->execute("set camera cam1 dometype int 0");
  ASSERT_NE(cam->domeSteering().dome(), nullptr);
  EXPECT_FALSE(cam->domeSteering().dome()->isAttached());
  // An empty port text names no board, though every board's name contains it.
  console->execute("set camera cam1 dometype int 2");
  // With an empty port name the dome stays unattached, yet the handler still answers 1 and no
  // packet reaches the board.
  console->execute("set camera cam1 domecom string ");
  EXPECT_FALSE(cam->domeSteering().dome()->isAttached());
  EXPECT_EQ(dome("dome cam1 ptz 1 1 1"), 1);
  EXPECT_EQ(Rs485Box::sent.size(), 1u);
}

}  // namespace
