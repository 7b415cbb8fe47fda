/*
 * Exercises the board layer through console lines and through direct calls, using TestBoard, a
 * dvrBoard whose overridden hardware calls each append a line to a shared journal so tests can
 * check which calls happened and in what order. The BoardTest fixture registers three board kinds
 * that build TestBoards, starts the capture pipeline, and reaches created boards through the
 * capture engine's board container. Most tests execute console lines and compare the journal or
 * the logged lines with an expected list; the Board tests at the end call methods on a stack
 * TestBoard without any fixture. The journal is a single static shared by every test, so each test
 * clears it before the calls it checks.
 */
#include "pipeline/board.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/console.h"
#include "core/settings.h"
#include "pipeline/board_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"

namespace {

// What the test boards did, in order.
std::vector<std::string>& journal() {
  // A function-local static, so one vector lives for the whole run and is shared by every test;
  // SetUp and individual tests clear it before the calls they check.
  static std::vector<std::string> calls;
  return calls;
}

// Each overridden hardware call records a journal line, and the public fields below let a test
// choose what startCapture, hasSignal, inputCount and now return after the board exists.
class TestBoard : public dvrBoard {
 public:
  // type is what typeName reports, single is what isSingleInstance reports, and opens is what open
  // returns; the "broken" kind passes false so that its open fails.
  explicit TestBoard(const char* type = "testcard", bool single = false, bool opens = true)
      : type_(type), single_(single), opens_(opens) {}
  // Logging the deletion lets tests check the order in which the container destroys boards.
  ~TestBoard() override { journal().push_back(std::string("delete ") + name()); }
  const char* typeName() override { return type_; }
  bool isSingleInstance() override { return single_; }
  bool open() override {
    // name() is still empty during the open that addcard performs, which is why
    // AddingOpensNamesAndClosesTheBoard expects the entry "open " with nothing after it.
    journal().push_back(std::string("open ") + name());
    return opens_;
  }
  bool close() override {
    journal().push_back(std::string("close ") + name());
    return true;
  }
  bool startCapture() override {
    journal().push_back(std::string("start ") + name());
    // Returns startOk, so a test can make one chosen board fail to start.
    return startOk;
  }
  int setDigitalOutput(int output, int value) override {
    journal().push_back("dout " + std::to_string(output) + "=" + std::to_string(value));
    return 1;
  }
  bool setAnalogOutput(int output, int input) override {
    journal().push_back("tv " + std::to_string(output) + "=" + std::to_string(input));
    return true;
  }
  int enableHardwareWatchdog(int seconds) override {
    journal().push_back("watchdog on " + std::to_string(seconds));
    return 1;
  }
  int disableHardwareWatchdog() override {
    journal().push_back("watchdog off");
    return 1;
  }
  bool hasSignal(int) override { return signal; }
  int inputCount() override { return inputs; }
  std::time_t now() override { return clock; }

  // Public so a test can change a board after the container has built it, e.g.
  // StartStopsAtTheFirstBoardThatFails sets B's startOk to false.
  bool startOk = true;
  bool signal = true;
  // With 32 inputs, valid numbers run from 0 to 31, which the input-claiming test relies on.
  int inputs = 32;
  // Returned by now(); the watchdog test moves it from 1000 to 1001 to pass into the next second.
  std::time_t clock = 1000;

 private:
  const char* type_;
  bool single_;
  bool opens_;
};

class BoardTest : public dvrEngineTest {
 protected:
  // The id counter is reset so default board ids start from 0 in every test. All three kinds are
  // registered before the pipeline starts: "server" is single-instance and "broken" fails to open.
  void SetUp() override {
    dvrEngineTest::SetUp();
    journal().clear();
    dvrBoard::resetIdCounter();
    dvrBoardContainer::registerType("testcard", [] { return std::make_unique<TestBoard>(); });
    dvrBoardContainer::registerType(
        "server", [] { return std::make_unique<TestBoard>("server", true); });
    dvrBoardContainer::registerType(
        "broken", [] { return std::make_unique<TestBoard>("broken", false, false); });
    dvrStartCapturePipeline();
  }
  // Removes the three kinds so that no later test finds them registered.
  void TearDown() override {
    dvrBoardContainer::unregisterType("testcard");
    dvrBoardContainer::unregisterType("server");
    dvrBoardContainer::unregisterType("broken");
    dvrEngineTest::TearDown();
  }
  dvrBoardContainer& boards() { return dvrCapture()->boards(); }
  // The static_cast holds only because every kind registered here builds a TestBoard; the result
  // is null when findBoard finds no match.
  TestBoard* board(const char* name) { return static_cast<TestBoard*>(boards().findBoard(name)); }
};

// Each line must log exactly the listed lines. The first server is accepted silently, while the
// second is refused even though its kind is written in upper case, so the single-instance check
// ignores case. Only S1 is added, so the container ends with one board, and countBoards("SERVER")
// finds it as well.
TEST_F(BoardTest, AddCardRefusalsAreLogged) {
  struct Case {
    const char* line;
    const char* logged;
  };
  const Case cases[] = {
      {"AddCard brisa B1", "[BOARD] Board type `brisa' not handled in dvrBoardContainer::addBoard()."},
      {"AddCard server S1", nullptr},
      {"AddCard SERVER S2", "[BOARD] Cannot add 2 or more boards of type `SERVER'"},
      {"AddCard broken X1", "[BOARD] Board init failed for board of type `broken'."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    // A null entry means the line logs nothing, apart from the extra warning added below for the
    // unknown kind.
    if (c.logged) expected.push_back(c.logged);
    // An unknown kind is told with the kinds there are.
    if (std::string_view(c.line) == "AddCard brisa B1")
      expected.push_back("Warning: addcard: there is no board kind brisa; the kinds are testcard, server, broken.");
    EXPECT_EQ(linesLoggedBy(c.line), expected) << c.line;
  }
  // An empty name counts every board, and only S1 was added.
  EXPECT_EQ(boards().countBoards(""), 1);
  EXPECT_EQ(boards().countBoards("SERVER"), 1);
}

// addcard opens the board before it has a name and closes it once it is named. The board's
// settings set then has kind "board" and carries the given name.
TEST_F(BoardTest, AddingOpensNamesAndClosesTheBoard) {
  console->execute("addcard testcard Gate");
  EXPECT_EQ(journal(), (std::vector<std::string>{"open ", "close Gate"}));
  TestBoard* gate = board("Gate");
  ASSERT_NE(gate, nullptr);
  EXPECT_STREQ(gate->settings().kind(), "board");
  EXPECT_STREQ(gate->settings().objectName(), "Gate");
}

// Two boards may share the name webcam1, with a warning. findBoard matches a case-sensitive
// substring and returns the earliest board, while deleteBoard needs the whole name but, as WEBCAM1
// shows, ignores case, and it removes one board, leaving 2.
TEST_F(BoardTest, LookupIsBySubstringAndDeletionByExactName) {
  console->execute("addcard testcard webcam1");
  // A second board of the same name is added, and its name is said to reach the first.
  EXPECT_EQ(linesLoggedBy("addcard testcard webcam1"),
            (std::vector<std::string>{
                "Warning: addcard: a board named webcam1 exists already; lines naming it reach the first one."}));
  console->execute("addcard testcard yard");
  ASSERT_EQ(boards().countBoards(""), 3);
  EXPECT_EQ(boards().findBoard("cam"), boards().boards()[0].get()) << "first match wins";
  EXPECT_EQ(boards().findBoard("Cam"), nullptr) << "lookups are case-sensitive";
  EXPECT_FALSE(boards().deleteBoard("web")) << "deletion needs the whole name";
  EXPECT_TRUE(boards().deleteBoard("WEBCAM1"));
  EXPECT_EQ(boards().countBoards(""), 2);
}

// A, S and B are added in that order, but S, the single-instance server, is destroyed first and
// the others follow in insertion order. A second DelCards, with no boards left, logs a failure.
TEST_F(BoardTest, DeleteAllDeletesSingleInstanceBoardsFirst) {
  console->execute("addcard testcard A");
  console->execute("addcard server S");
  console->execute("addcard testcard B");
  journal().clear();
  console->execute("DelCards");
  EXPECT_EQ(journal(), (std::vector<std::string>{"delete S", "delete A", "delete B"}));
  EXPECT_EQ(logLines().back(), "All boards deleted.");
  console->execute("DelCards");
  EXPECT_EQ(logLines().back(), "Board delete failed!");
}

// start opens and then starts each board in order and stops at B, so C is never opened and the
// core stays stopped. Once B succeeds, a second start brings the core up.
TEST_F(BoardTest, StartStopsAtTheFirstBoardThatFails) {
  console->execute("addcard testcard A");
  console->execute("addcard testcard B");
  console->execute("addcard testcard C");
  board("B")->startOk = false;
  journal().clear();
  console->execute("start");
  EXPECT_EQ(journal(), (std::vector<std::string>{"open A", "start A", "open B", "start B"}));
  EXPECT_FALSE(core->isStarted());
  board("B")->startOk = true;
  console->execute("start");
  EXPECT_TRUE(core->isStarted());
}

// Deleting an unknown name changes nothing, and deleting the only board while capture runs leaves
// the core started.
TEST_F(BoardTest, DelCardOfAnUnknownNameKeepsCaptureRunning) {
  console->execute("addcard testcard A");
  console->execute("start");
  ASSERT_TRUE(core->isStarted());
  console->execute("DelCard nosuchboard");
  EXPECT_TRUE(core->isStarted());
  EXPECT_EQ(boards().countBoards(""), 1);
  console->execute("DelCard A");
  EXPECT_TRUE(core->isStarted());
  EXPECT_EQ(boards().countBoards(""), 0);
}

// Each set board line must produce exactly the one journal entry listed, or none. enable 0 and 1
// close and open the board; TVn int i sends input i to analog output n, with the key matched
// regardless of case; DIO_on and DIO_off drive a digital output to 1 or 0. TV4 and videostd make
// no hardware call. ID updates both boardId and the stored setting, and an unknown key is not
// created.
TEST_F(BoardTest, SetBoardLinesActOnTheirKeys) {
  console->execute("addcard testcard B1");
  journal().clear();
  struct Case {
    const char* line;
    const char* effect;  // journal entry, or null for none
  };
  const Case cases[] = {
      {"set board B1 enable int 0", "close B1"},
      {"set board B1 enable int 1", "open B1"},
      {"set board B1 TV2 int 5", "tv 2=5"},
      {"set board B1 tv0 int 7", "tv 0=7"},
      {"set board B1 DIO_on int 3", "dout 3=1"},
      {"set board B1 DIO_off int 3", "dout 3=0"},
      {"set board B1 TV4 int 1", nullptr},
      {"set board B1 videostd int 0", nullptr},
  };
  for (const Case& c : cases) {
    journal().clear();
    console->execute(c.line);
    if (c.effect)
      EXPECT_EQ(journal(), std::vector<std::string>{c.effect}) << c.line;
    else
      EXPECT_TRUE(journal().empty()) << c.line;
  }
  EXPECT_EQ(board("B1")->settings().getInt("videostd"), 0);
  console->execute("set board B1 ID int 42");
  EXPECT_EQ(board("B1")->boardId(), 42);
  EXPECT_EQ(board("B1")->settings().getInt("ID"), 42);
  console->execute("set board B1 nosuchkey int 9");
  EXPECT_EQ(board("B1")->settings().find("nosuchkey"), -1);
}

// Saving writes a commented section with an addcard line followed by the board's set lines, ID
// first, then videostd and icon, and then blank lines before the camera section. After DelCards,
// running the saved file recreates Yard with id 7, and a second save must be byte-identical to the
// first.
TEST_F(BoardTest, BoardSectionRoundTripsThroughTheSettingsFile) {
  console->execute("addcard testcard Yard");
  console->execute("set board Yard videostd int 0");
  console->execute("set board Yard ID int 7");
  console->execute("SaveSettings " + dir->file("first.tvl"));
  std::string first = dir->read("first.tvl");
  const std::string section =
      "# Capturing board settings\naddcard testcard Yard\nset board Yard ID int 7\n"
      "set board Yard videostd int 0\nset board Yard icon string ";
  EXPECT_NE(first.find(section), std::string::npos) << first;
  EXPECT_NE(first.find("card_icon_small.png\n\n\n\n\n# Camera settings\n"), std::string::npos);

  console->execute("DelCards");
  console->execute("Run " + dir->file("first.tvl"));
  ASSERT_NE(board("Yard"), nullptr);
  EXPECT_EQ(board("Yard")->boardId(), 7);
  console->execute("SaveSettings " + dir->file("second.tvl"));
  EXPECT_EQ(dir->read("second.tvl"), first);
}

// With the counter reset in SetUp, boards given no explicit ID get 0, 1, … in creation order, and
// boardId agrees with the ID setting.
TEST_F(BoardTest, DefaultIdsCountUp) {
  console->execute("addcard testcard A");
  console->execute("addcard testcard B");
  EXPECT_EQ(board("A")->settings().getInt("ID"), 0);
  EXPECT_EQ(board("B")->settings().getInt("ID"), 1);
  EXPECT_EQ(board("B")->boardId(), 1);
}

// signalChange returns 0 while the signal is unchanged, -1 when it is lost and 1 when it returns,
// each transition reported once. Trace on input 3: true gives 0, so the stored state starts as
// present; false gives -1, false again 0, true 1, and true 0. Inputs -1 and 64 lie outside the
// stored state and give 0.
TEST(Board, SignalChangeReportsEachTransitionOnce) {
  TestBoard b;
  struct Step {
    bool signal;
    int expected;
  };
  const Step steps[] = {{true, 0}, {false, -1}, {false, 0}, {true, 1}, {true, 0}};
  for (const Step& s : steps) {
    b.signal = s.signal;
    EXPECT_EQ(b.signalChange(3), s.expected) << s.signal;
  }
  EXPECT_EQ(b.signalChange(-1), 0);
  EXPECT_EQ(b.signalChange(64), 0) << "inputs beyond 63 have no stored state";
}

// declareWatchdogSettings adds watchdogtime with a default of 60. With watchdog off, the first
// tick at clock 1000 disables the hardware watchdog, and a second tick in the same second does
// nothing. After watchdog is set to 1 and the clock reaches 1001, one tick enables it for 60
// seconds, and the repeat is again ignored.
TEST(Board, WatchdogTickActsAtMostOncePerSecond) {
  journal().clear();
  TestBoard b;
  b.declareWatchdogSettings();
  EXPECT_EQ(b.settings().getInt("watchdogtime"), 60);
  b.watchdogTick();
  b.watchdogTick();
  EXPECT_EQ(journal(), std::vector<std::string>{"watchdog off"});
  b.settings().setInt("watchdog", 1);
  b.clock = 1001;
  b.watchdogTick();
  b.watchdogTick();
  EXPECT_EQ(journal(), (std::vector<std::string>{"watchdog off", "watchdog on 60"}));
}

// Input 1 can be claimed only once; 32 lies past inputs 0..31, and -1 is refused. listFreeInputs
// fills the list with the free inputs in order and returns their count. With input 1 taken there
// are 31: entry 0 is input 0, shown as "testcard [1]", and entry 1 is input 2, shown as "testcard
// [3]", so the shown number is one higher than the input. The count is capped at kMax and is 0 for
// a board with no inputs.
TEST(Board, InputsAreClaimedOnceAndListedWhenFree) {
  TestBoard b;
  EXPECT_TRUE(b.claimInput(1));
  EXPECT_FALSE(b.claimInput(1)) << "already claimed";
  EXPECT_FALSE(b.claimInput(32)) << "beyond the input count";
  EXPECT_FALSE(b.claimInput(-1));
  EXPECT_FALSE(b.releaseInput(2)) << "never claimed";
  auto list = std::make_unique<dvrInputList>();
  EXPECT_EQ(b.listFreeInputs(*list), 31);
  EXPECT_STREQ(list->names[0], "testcard [1]");
  EXPECT_EQ(list->numbers[1], 2) << "input 1 is taken";
  EXPECT_STREQ(list->names[1], "testcard [3]");
  EXPECT_TRUE(b.releaseInput(1));
  EXPECT_EQ(b.listFreeInputs(*list), 32);

  b.inputs = 200;  // more free inputs than the list has room for
  EXPECT_EQ(b.listFreeInputs(*list), dvrInputList::kMax);
  b.inputs = 0;
  EXPECT_EQ(b.listFreeInputs(*list), 0);
}

// grabFrame has to write its pattern into a frame far smaller than the pattern's rows without
// overrunning it, and into a full-size frame where adjacent bytes step by one.
TEST(Board, TestPatternStaysInsideSmallFrames) {
  TestBoard b;
  dvrImage small(16, 8, dvrFORMAT_UYVY);
  EXPECT_TRUE(b.grabFrame(0, small));  // 256 bytes: far less than 40 rows of 704
  dvrImage full(352, 288, dvrFORMAT_UYVY);
  EXPECT_TRUE(b.grabFrame(0, full));
  const std::uint8_t* frame = full.buffer(dvrBUF_CURRENT);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[1] - frame[0]), 1) << "the pattern rises by column";
}

}  // namespace
