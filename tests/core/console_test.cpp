#include "core/console.h"
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/init.h>
#include <wx/translation.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "core/global_settings.h"
#include "core/language.h"
#include "core/object.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "tests/support/fixture.h"

namespace {

// ---- fakes of the sides the core talks to ------------------------------

// A board or camera that records the Set and Get lines it receives.
class RecordingObject : public dvrObject {
 public:
  // Declares a text setting called name, so Set and Get lines for that key have a setting to
  // reach, and names the object so its recorded lines say which object was called.
  RecordingObject(const char* name, std::vector<std::string>& calls) : calls_(calls) {
    settings().declare("name", "Name", dvrType::TEXT, dvrFlag::STRING);
    setName(name);
  }
  // Records one line per call, made of the object's name, parameter 3 as the key, parameter 5 as
  // the value and the flag, then lets dvrObject apply it. A Get with no value records an empty
  // value, as in "B1 name= flag 7".
  int applySetting(const dvrCommand& c, int flag) override {
    calls_.push_back(dvrFormat("%s %s=%s flag %d", name(), std::string(c.param(3)).c_str(),
                               std::string(c.param(5)).c_str(), flag));
    return dvrObject::applySetting(c, flag);
  }

 private:
  // This is a reference to the test's call list, which must outlive the object.
  std::vector<std::string>& calls_;
};

// One board "B1" with one camera "Cam1"; every call is recorded in order.
class FakeCapture : public dvrCaptureSide {
 public:
  // The board and the camera share the capture side's call list, so their setting lines and the
  // side's calls land in one order.
  explicit FakeCapture(std::vector<std::string>& calls)
      : board("B1", calls), camera("Cam1", calls), calls_(calls) {}

  bool openOk = true;       // result of openAndStartBoards
  bool stopOk = true;       // result of stopCameras
  bool deleteAllOk = true;  // result of deleteAllBoards
  RecordingObject board;
  RecordingObject camera;

  // Only the exact names B1 and Cam1 are found; any other name answers nullptr, which the core
  // reports as no board or camera of that name.
  dvrObject* findBoard(std::string_view name) override { return name == "B1" ? &board : nullptr; }
  dvrObject* findCamera(std::string_view name) override {
    return name == "Cam1" ? &camera : nullptr;
  }
  void initCameras() override { calls_.push_back("initCameras"); }
  // The call is recorded before openOk is answered, so a failed open still shows in calls.
  bool openAndStartBoards() override {
    calls_.push_back("openAndStartBoards");
    return openOk;
  }
  void startCameras() override { calls_.push_back("startCameras"); }
  // The call is recorded whether or not stopping succeeds, so a refused stop still shows up.
  bool stopCameras() override {
    calls_.push_back("stopCameras");
    return stopOk;
  }
  void stopBoards() override { calls_.push_back("stopBoards"); }
  // Only B1 counts as deleted, yet the call is recorded for any name, which lets DelCard's cases
  // see it for an unknown board too.
  bool deleteBoardAndCameras(std::string_view name) override {
    calls_.push_back("deleteBoardAndCameras " + std::string(name));
    return name == "B1";
  }
  void deleteAllCameras() override { calls_.push_back("deleteAllCameras"); }
  bool deleteAllBoards() override {
    calls_.push_back("deleteAllBoards");
    return deleteAllOk;
  }
  void tickBoards() override { calls_.push_back("tickBoards"); }
  void restartFlaggedCameras() override { calls_.push_back("restartFlaggedCameras"); }
  // These fixed section texts, trailing empty lines included, must appear unchanged in the saved
  // settings.
  std::string boardSettingsText() override {
    return "addcard fake B1\nset board B1 name string B1\n\n\n\n";
  }
  std::string cameraSettingsText() override {
    return "addcamera B1 0 Cam1 6\nset camera Cam1 name string Cam1\n\n\n\n";
  }
  void shutdown() override { calls_.push_back("shutdown"); }

 private:
  std::vector<std::string>& calls_;
};

// Records each user Set line as login, key and value, and supplies a single adduser line for the
// saved settings.
class FakeUsers : public dvrUserSide {
 public:
  explicit FakeUsers(std::vector<std::string>& calls) : calls_(calls) {}
  void applyUserSetting(std::string_view login, const dvrCommand& c) override {
    calls_.push_back(dvrFormat("user %s %s=%s", std::string(login).c_str(),
                               std::string(c.param(3)).c_str(), std::string(c.param(5)).c_str()));
  }
  std::string userSettingsText() override { return "adduser ann secret\n\n"; }

 private:
  std::vector<std::string>& calls_;
};

class FakeRules : public dvrRuleSide {
 public:
  explicit FakeRules(std::vector<std::string>& calls) : calls_(calls) {}
  // Only records that the rules were evaluated, which Refresh must do after restartFlaggedCameras.
  void evaluate(std::vector<std::uint8_t>&) override { calls_.push_back("rules"); }
  std::string ruleText() override { return "addrule R1\n"; }

 private:
  std::vector<std::string>& calls_;
};


// Changes the working directory for one test.
class WorkingDirectory {
 public:
  // The current directory is saved before it is changed, and the destructor returns to it even
  // when an assertion ends the test early.
  explicit WorkingDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The exact header every saved settings file begins with, ending in an empty line.
const char kHeader[] =
    "###### Configuration file for Tavel DVR\n"
    "# Written automatically by the program, please do not\n"
    "# alter unless you really know what you're doing.\n"
    "# In emergencies, contact your nearest support.\n"
    "\n";

// Every global setting in declaration order with its default.
const char kDefaultGlobals[] =
    "set global global customer string Unnamed\n"
    "set global global stmode int 16\n"
    "set global global lastmode int 0\n"
    "set global global drawmode int 0\n"
    "set global global showcamnum int 1\n"
    "set global global showcamrec int 1\n"
    "set global global showstatus int 0\n"
    "set global global showcamptz int 0\n"
    "set global global showicons int 0\n"
    "set global global lockaspect int 0\n"
    "set global global aspectmode int 0\n"
    "set global global tooltips_enabled int 1\n"
    "set global global bgwindow int 1\n"
    "set global global quickcammenu int 0\n"
    "set global global savemode int 0\n"
    "set global global firstrun int 1\n"
    "set global global sfx int 0\n"
    "set global global keyinterval int 5\n"
    "set global global startmode int 1\n"
    "set global global mainmode int 0\n"
    "set global global mpgres int 0\n"
    "set global global globalrecordrule string \n"
    "set global global videostandard int 1\n"
    "set global global swwatchdog int 0\n"
    "set global global autoreboot int 0\n"
    "set global global autorebootdelay int 7\n"
    "set global global recordwd int 1\n"
    "set global global recordwddelay int 30\n"
    "set global global advanced int 0\n"
    "set global global view_buffer int 0\n"
    "set global global view_snap int 1\n"
    "set global global view_timestamp int 1\n"
    "set global global eyecandy int 0\n"
    "set global global sundayfirst int 0\n"
    "set global global com1 int 0\n"
    "set global global com2 int 0\n"
    "set global global com3 int 0\n"
    "set global global com4 int 0\n";

using Dispatch = dvrEngineTest;
using CommandQueue = dvrEngineTest;
using RunFile = dvrEngineTest;
using SaveSettingsFile = dvrEngineTest;
using SetGlobal = dvrEngineTest;

// The engine with a fake capture side, user list and rule set registered.
class CoreCommands : public dvrEngineTest {
 protected:
  // The base SetUp must run first so that core exists. The capture side is handed over by
  // unique_ptr, so a raw pointer is kept for tests to flip its result flags. rules is passed by
  // address and, as a member, outlives every use within the test.
  void SetUp() override {
    dvrEngineTest::SetUp();
    auto side = std::make_unique<FakeCapture>(calls);
    capture = side.get();
    core->setCaptureSide(std::move(side));
    core->setUserSide(std::make_unique<FakeUsers>(calls));
    core->setRuleSide(&rules);
  }

  // calls is declared before rules because rules is built from a reference to it, and members are
  // constructed in declaration order.
  std::vector<std::string> calls;
  FakeRules rules{calls};
  // Owned by core, and valid only while core exists.
  FakeCapture* capture = nullptr;
};

}  // namespace

// ---- dispatch -----------------------------------------------------------

TEST_F(Dispatch, CommandWordsMatchInAnyCaseAndHandlersGetTheFlag) {
  // Word matching ignores case, and execute's second argument reaches the handler as its flag, 0
  // when it is omitted.
  std::vector<int> flags;
  ASSERT_TRUE(console->bind("beep", [&](const dvrCommand&, int flag) {
    flags.push_back(flag);
    return 1;
  }));
  // bind refuses a word that is not in the console's table.
  EXPECT_FALSE(console->bind("Frobnicate", [](const dvrCommand&, int) { return 1; }));

  console->execute("Beep");
  console->execute("BEEP", 3);
  // Words after the first do not affect the match.
  console->execute("bEeP extra words", -2);
  EXPECT_EQ(flags, (std::vector<int>{0, 3, -2}));
  // Dispatching a known word logs nothing by itself.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(Dispatch, UnknownWordsAreToldAndEmptyWordsDoNothing) {
  int starts = 0;
  console->bind("Start", [&](const dvrCommand&, int) { return ++starts; });
  struct Case {
    const char* line;
    std::vector<std::string> logged;
  } cases[] = {
      {"frobnicate a b c", {"unknown command: frobnicate (help lists the commands)"}},
      {"  start", {}},  // two blanks: the word is empty
      {" start", {}},   // one blank: the word is empty
      {"starts", {"unknown command: starts (help lists the commands)"}},  // only begins like a command
      {"openwindow live", {}},  // known word whose handler is not bound
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // linesLoggedBy runs the line and answers the lines it logged, so each case sees only its own
    // output.
    EXPECT_EQ(linesLoggedBy(c.line), c.logged);
  }
  // A word that only begins like start, a line with leading blanks and an empty line never reach
  // the Start handler.
  EXPECT_EQ(starts, 0);
  // None of these lines changed any global setting.
  EXPECT_EQ(globals->dump(), kDefaultGlobals);
}

TEST_F(Dispatch, TypedLinesAreAnsweredWithWhatTheyLoggedOrTheirReply) {
  // Parameter 1 decides whether the handler fails, replies, logs or simply succeeds, covering each
  // way answer builds its text.
  console->bind("Beep", [](const dvrCommand& c, int) {
    if (c.param(1) == std::string_view("fail")) return 0;
    if (c.param(1) == std::string_view("say")) dvrConsoleReply("said");
    if (c.param(1) == std::string_view("log")) dvrLogWarning("beep logged");
    return 1;
  });
  struct Case {
    const char* line;
    std::string text;  // logged lines, then the reply
  } cases[] = {
      {"quti", "unknown command: quti (help lists the commands)\n"},
      {"beep", "ok\n"},
      {"beep say", "said\n"},
      {"beep log", "Warning: beep logged\n"},
      {"beep fail", "failed.\n"},
      {"savesettings", "savesettings: not enough parameters.\n"},
      {"help set", "Set global|board|camera|user NAME KEY int|string|float VALUE\n"},
      {"help nosuch", "Warning: help: there is no command nosuch (help lists the commands).\n"},
      {"set global global stmode int 9", "global stmode = 9\n"},
  };
  // answer gives the lines logged while the command ran and then the reply. With neither, a
  // handler returning nonzero gives "ok" and one returning zero gives "failed.".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(console->answer(c.line).text(), c.text);
  }
  // "help" lists every word of the table, one a line, with its parameters.
  const std::string help = console->answer("help").reply;
  // Every table word must appear in the help text, and AddCamera must appear on a full line of its
  // own with its parameters.
  for (const dvrConsole::Entry& e : console->table())
    EXPECT_NE(help.find(std::string(e.word)), std::string::npos) << e.word;
  EXPECT_NE(help.find("\nAddCamera BOARD INPUT NAME\n"), std::string::npos) << help;
  // A line not typed by a person has no reply to fill.
  dvrConsoleReply("nobody hears this");
  // The reply sent outside answer must not leak into this answer.
  EXPECT_EQ(console->answer("beep").text(), "ok\n");
}

TEST_F(Dispatch, StatusGathersTheRegisteredSectionsInOrder) {
  // Each source is registered under an id that later removes it. The report joins the texts in
  // registration order without the last line break, and says "Nothing is configured." once none
  // remain.
  const int first = dvrAddStatusSource([] { return std::string("first line\n"); });
  const int second = dvrAddStatusSource([] { return std::string("second line\n"); });
  EXPECT_EQ(console->answer("status").reply, "first line\nsecond line");
  dvrRemoveStatusSource(first);
  EXPECT_EQ(console->answer("Status").reply, "second line");
  dvrRemoveStatusSource(second);
  EXPECT_EQ(console->answer("status").reply, "Nothing is configured.");
}

TEST_F(Dispatch, TooFewParametersLogsTheWordAsTyped) {
  struct Case {
    const char* label;
    const char* word;  // table word whose handler is replaced by a counter
    const char* line;
    const char* message;  // empty: the handler runs and nothing is logged
  };
  const Case cases[] = {
      {"set without its value", "Set", "set camera Cam1 name string",
       "set: not enough parameters."},
      {"word in capitals", "AddCard", "ADDCARD brisa", "ADDCARD: not enough parameters."},
      {"no parameter at all", "SaveSettings", "SaveSettings",
       "SaveSettings: not enough parameters."},
      {"get needs three", "Get", "Get board B1", "Get: not enough parameters."},
      {"exactly the minimum runs", "EnlargeWindow", "enlargewindow 1 2", ""},
      {"an empty token counts as a parameter", "Set", "set camera Cam1 name string ", ""},
  };
  // The last case shows that an empty trailing parameter still counts toward the minimum.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int runs = 0;
    // Each case binds the word to a fresh counter, so runs counts only this case's line.
    console->bind(c.word, [&](const dvrCommand&, int) { return ++runs; });
    // Only lines logged after this point belong to the case.
    std::size_t before = logLines().size();
    console->execute(c.line);
    std::vector<std::string> lines = logLines();
    // A message means the minimum-parameter check refused the line before the handler ran, and the
    // word in it is spelled as typed, not as in the table.
    if (c.message[0]) {
      EXPECT_EQ(runs, 0);
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), c.message);
    } else {
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(lines.size(), before);
    }
  }
}

TEST_F(Dispatch, TooFewParametersForSetChangesNoSetting) {
  // The parameter check refuses the line before Set's handler, so customer keeps its default.
  console->execute("set global global customer string");
  EXPECT_STREQ(globals->getText("customer"), "Unnamed");
  EXPECT_EQ(logLines(), (std::vector<std::string>{"set: not enough parameters."}));
}

TEST_F(Dispatch, QuitSetsTheQuittingFlagAndCallsTheApplication) {
  int quits = 0;
  // onQuit is a hook installed by the test; QUIT must both set quitting and call the hook once.
  dvrProcess().onQuit = [&] { ++quits; };
  console->execute("QUIT");
  EXPECT_TRUE(dvrProcess().quitting);
  EXPECT_EQ(quits, 1);
}

TEST_F(Dispatch, ExecuteTextDropsTheLastCharacterAndSkipsEmptyPieces) {
  // executeText drops the text's last character before splitting at line feeds, so the final 5 of
  // "45" is lost and stmode stores 4, while the two empty pieces run nothing.
  console->executeText(
      "set global global customer string Front door\n\n\nset global global stmode int 45");
  EXPECT_STREQ(globals->getText("customer"), "Front door");
  EXPECT_EQ(globals->getInt("stmode"), 4);  // the last character is the closing line break
  EXPECT_TRUE(logLines().empty());
}

// ---- queue --------------------------------------------------------------

TEST_F(CommandQueue, EnqueueFromSeveralThreadsKeepsEveryLineInOrderPerThread) {
  // Four threads of 300 lines each give 1200 queued lines. The order between threads is free, but
  // each thread's lines must come out in the order that thread queued them.
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) console->enqueue(dvrFormat("beep %d %d", t, i));
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(console->queued(), static_cast<std::size_t>(kThreads * kLines));

  // next[t] is the number the next line from thread t must carry.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  // The handler is bound only after every thread has joined, so nothing runs while lines are being
  // queued.
  console->bind("Beep", [&](const dvrCommand& c, int flag) {
    EXPECT_EQ(flag, 0);
    int t = dvrParseInt(c.param(1));
    int i = dvrParseInt(c.param(2));
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    next[static_cast<std::size_t>(t)] = i + 1;
    ++total;
    return 1;
  });
  // drainQueue runs the queued lines on this thread, each with flag 0.
  console->drainQueue();
  EXPECT_EQ(total, kThreads * kLines);
  EXPECT_EQ(console->queued(), 0u);
}

TEST_F(CommandQueue, LinesQueuedDuringADrainWaitForTheNextDrain) {
  std::vector<std::string> ran;
  // Each beep queues a help line while the drain is running; a drain must run only the lines that
  // were queued when it began.
  console->bind("Beep", [&](const dvrCommand& c, int) {
    ran.push_back("beep " + std::string(c.param(1)));
    console->enqueue("help " + std::string(c.param(1)));  // runs with the queue unlocked
    return 1;
  });
  console->bind("Help", [&](const dvrCommand& c, int) {
    ran.push_back("help " + std::string(c.param(1)));
    return 1;
  });
  for (const char* n : {"1", "2", "3"}) console->enqueue(std::string("beep ") + n);

  console->drainQueue();
  EXPECT_EQ(ran, (std::vector<std::string>{"beep 1", "beep 2", "beep 3"}));
  // The three help lines are still waiting after the first drain.
  EXPECT_EQ(console->queued(), 3u);

  console->drainQueue();
  EXPECT_EQ(ran,
            (std::vector<std::string>{"beep 1", "beep 2", "beep 3", "help 1", "help 2", "help 3"}));
  EXPECT_EQ(console->queued(), 0u);
}

TEST_F(CommandQueue, QueueGrowsPastItsFirstSizeInFifoOrder) {
  std::vector<int> ran;
  console->bind("Beep", [&](const dvrCommand& c, int) {
    ran.push_back(dvrParseInt(c.param(1)));
    return 1;
  });
  // Move the front of the ring away from its start, then queue enough to wrap
  // around and make the ring grow more than once while it is wrapped.
  for (int i = 0; i < 10; ++i) console->enqueue(dvrFormat("beep %d", i));
  console->drainQueue();
  std::vector<int> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);

  for (int i = 10; i < 100; ++i) console->enqueue(dvrFormat("beep %d", i));
  EXPECT_EQ(console->queued(), 90u);
  console->drainQueue();
  for (int i = 10; i < 100; ++i) expected.push_back(i);
  // All 100 numbers arriving in order show that no line was lost or reordered while the ring grew.
  EXPECT_EQ(ran, expected);

  // The grown ring is reused.
  console->enqueue("set global global customer string Front door");
  console->drainQueue();
  // A set line queued into the grown ring still runs, with the blanks of its value kept.
  EXPECT_STREQ(globals->getText("customer"), "Front door");
}

// ---- Run ----------------------------------------------------------------

TEST_F(RunFile, RunTriesTheNameThenTvlThenTheSettingsDirectory) {
  // conf and conf.tvl exist both in the working directory and in the settings directory. Removing
  // each file after it runs exposes the next one in the search order: the name as given, the name
  // plus .tvl, the settings directory, then the settings directory plus .tvl.
  dvrTempDir work;
  WorkingDirectory cwd(work.path());
  auto line = [](const char* who) {
    return std::string("set global global customer string ") + who + "\n";
  };
  work.write("conf", line("as given"));
  work.write("conf.tvl", line("with tvl"));
  dir->write("conf", line("settings dir"));
  dir->write("conf.tvl", line("settings dir with tvl"));

  struct Step {
    const char* expected;
    std::string removeAfterwards;
  };
  const Step steps[] = {
      {"as given", work.file("conf")},
      {"with tvl", work.file("conf.tvl")},
      {"settings dir", dir->file("conf")},
      {"settings dir with tvl", dir->file("conf.tvl")},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expected);
    // customer is reset before each run, so a run that finds no file leaves "none".
    globals->setText("customer", "none");
    console->execute("run conf");
    EXPECT_STREQ(globals->getText("customer"), s.expected);
    ASSERT_EQ(std::remove(s.removeAfterwards.c_str()), 0);
  }

  globals->setText("customer", "none");
  console->execute("run conf");
  // With all four files gone, dvrRunFile answers false and nothing is logged: a missing command
  // file is silent.
  EXPECT_FALSE(dvrRunFile(*console, "conf"));
  EXPECT_STREQ(globals->getText("customer"), "none");
  EXPECT_TRUE(logLines().empty());
}

TEST_F(RunFile, RunSkipsCommentsAndStripsLineEnds) {
  // other.tvl would set sfx if the commented run line were executed, so sfx staying 0 proves the
  // comment was skipped.
  dir->write("other.tvl", "set global global sfx int 1\n");
  dir->write("lines.tvl",
             "# set global global customer string Commented\n"
             "#set global global stmode int 9\n"
             "#run other\n"
             "\n"
             "\r\n"
             "set global global customer string Front door\r\n"
             "set global global lastmode int 1\n"
             "set global global globalrecordrule string R1\r\r\n"
             " # a blank first: not a comment, but an empty word\n"
             "set global global mainmode int 1\r");
  // Lines starting with # are skipped, a line feed and then one carriage return are stripped from
  // each line, and a line starting with a blank has an empty word and does nothing.
  EXPECT_TRUE(dvrRunFile(*console, "lines"));
  // stmode keeps its default of 16 because its line was a comment.
  EXPECT_EQ(globals->getInt("stmode"), 16);
  EXPECT_EQ(globals->getInt("sfx"), 0);
  EXPECT_STREQ(globals->getText("customer"), "Front door");
  EXPECT_EQ(globals->getInt("lastmode"), 1);
  // Only one carriage return is removed.
  EXPECT_STREQ(globals->getText("globalrecordrule"), "R1\r");
  // The last line has no line feed, only a carriage return.
  EXPECT_EQ(globals->getInt("mainmode"), 1);
  EXPECT_TRUE(logLines().empty());

  // A line holding only a carriage return, at the end of a file too.
  dir->write("cr.tvl", "\r\nset global global view_snap int 0\n\r");
  EXPECT_TRUE(dvrRunFile(*console, "cr"));
  EXPECT_EQ(globals->getInt("view_snap"), 0);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(RunFile, OverlongLinesRunTheirFirst1022CharactersOnly) {
  const std::string prefix = "set global global customer string ";
  // Commands placed where the second and third 1022-character pieces of a
  // long line begin: they are part of that line and must not run.
  const std::string second = "set global global sfx int 1 ";
  const std::string third = "set global global stmode int 9";
  // The second command starts exactly 1022 characters into the line, and the third starts 1022
  // characters later. A reader that treated each 1022-character piece as a new line would run
  // both.
  const std::string longLine = prefix + std::string(1022 - prefix.size(), 'x') + second +
                               std::string(1022 - second.size(), 'x') + third + "\n";
  // Exactly 1022 characters before the line feed.
  const std::string fullLine = prefix + std::string(1022 - prefix.size(), 'y') + "\n";
  dir->write("long.tvl", longLine + "set global global lastmode int 1\n" + fullLine +
                             "set global global mainmode int 1\n" + prefix +
                             std::string(2000, 'z'));  // long and without a line feed at the end
  EXPECT_TRUE(dvrRunFile(*console, "long"));
  EXPECT_EQ(globals->getInt("sfx"), 0);
  EXPECT_EQ(globals->getInt("stmode"), 16);
  // The lines after each long one are still read and executed.
  EXPECT_EQ(globals->getInt("lastmode"), 1);
  EXPECT_EQ(globals->getInt("mainmode"), 1);
  // The stored value is then cut to 511 characters, the tokeniser's limit for a set value.
  EXPECT_EQ(std::string(globals->getText("customer")), std::string(511, 'z'));
  EXPECT_TRUE(logLines().empty());

  dir->write("full.tvl", fullLine + "set global global lastmode int 0\n");
  EXPECT_TRUE(dvrRunFile(*console, "full"));
  // A line of exactly 1022 characters is whole, and the line after it is not swallowed.
  EXPECT_EQ(std::string(globals->getText("customer")), std::string(511, 'y'));
  EXPECT_EQ(globals->getInt("lastmode"), 0);
}

TEST_F(RunFile, LinesEndAtANulCharacterAndTheirRestNeverRuns) {
  const std::string hidden = "set global global sfx int 1";
  // A line that begins with a NUL and runs on past 1022 characters: the part
  // after the cut is still that line, not a command.
  std::string nulFirst = std::string(1, '\0') + std::string(1021, 'x') + hidden + "\n";
  // Only "ab" is stored: the NUL ends the line, and "cd" never reaches the setting.
  std::string nulInside = std::string("set global global customer string ab") + '\0' + "cd\n";
  dir->write("nul.tvl", nulFirst + nulInside + "set global global lastmode int 1\n");
  EXPECT_TRUE(dvrRunFile(*console, "nul"));
  EXPECT_EQ(globals->getInt("sfx"), 0);
  EXPECT_STREQ(globals->getText("customer"), "ab");
  EXPECT_EQ(globals->getInt("lastmode"), 1);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(RunFile, HugeFilesAreReadToTheirEnd) {
  // A regular file of megabytes of zeros, then one long line of text, then a
  // command: read through, every kept text cut at its limit.
  const std::string prefix = "set global global customer string ";
  // The file holds 16 MiB of NUL bytes as one line, then a set line carrying 8 MiB of w. Only the
  // first 511 w are kept, and the command after them still runs.
  dir->write("huge.tvl", std::string(16 << 20, '\0') + "\n" + prefix +
                             std::string(8 << 20, 'w') + "\nset global global lastmode int 1\n");
  EXPECT_TRUE(dvrRunFile(*console, "huge"));
  EXPECT_EQ(std::string(globals->getText("customer")), std::string(511, 'w'));
  EXPECT_EQ(globals->getInt("lastmode"), 1);
  EXPECT_TRUE(logLines().empty());
}

// Files that cannot be run to the end (they run themselves, or are no regular
// files) are refused with one error line; the file that ran them goes on.
TEST_F(RunFile, RefusesNestingPastEightAndFilesThatAreNotRegular) {
  // Chain of n files: "chainK" runs "chainK+1", the last one only beeps.
  auto chain = [](int n) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int k = 1; k <= n; ++k)
      files.emplace_back(dvrFormat("chain%d.tvl", k),
                         k < n ? dvrFormat("beep in%d\nrun chain%d\nbeep out%d\n", k, k + 1, k)
                               : dvrFormat("beep last%d\n", k));
    return files;
  };
  // Concatenates the list the given number of times.
  auto repeat = [](std::vector<std::string> a, int times) {
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), a.begin(), a.end());
    return out;
  };
  // The beeps expected for chain(n) are in1 up to in(n-1), then last n only when n is at most 8,
  // then out(n-1) down to out1. chain(9) therefore gives in1..in8 and out8..out1 without last9.
  auto chainBeeps = [](int n) {
    std::vector<std::string> out;
    for (int k = 1; k < n; ++k) out.push_back(dvrFormat("in%d", k));
    if (n <= 8) out.push_back(dvrFormat("last%d", n));  // a ninth file is refused
    for (int k = n - 1; k >= 1; --k) out.push_back(dvrFormat("out%d", k));
    return out;
  };
  // Special files made under the name "special" in the settings directory.
  enum class Make { Nothing, Directory, Fifo };
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // written in the settings directory
    Make make;                // made in the settings directory under the name "special"
    std::string line;         // executed from depth 0
    std::vector<std::string> beeps;
    std::string error;        // the one log line; "$" stands for the settings directory
  };
  const std::string nestError = "Error: [CORE] Command file %s not run: command files nest at "
                                "most 8 deep.";
  const std::string irregular = "Error: [CORE] Command file %s not run: it is not a regular file.";
  const Case cases[] = {
      {"a file that runs itself runs eight deep",
       {{"self.tvl", "beep before\nrun self\nbeep after\n"}},
       Make::Nothing,
       "run self",
       [&] {
         // self.tvl nests eight deep: eight befores on the way down, the ninth run is refused,
         // then eight afters on the way back.
         auto v = repeat({"before"}, 8);
         auto a = repeat({"after"}, 8);
         v.insert(v.end(), a.begin(), a.end());
         return v;
       }(),
       dvrFormat(nestError.c_str(), "self")},
      {"two files that run each other",
       {{"a.tvl", "beep a1\nrun b\nbeep a2\n"}, {"b.tvl", "beep b1\nrun a\nbeep b2\n"}},
       Make::Nothing,
       "run a",
       [&] {
         // a and b alternate, so eight levels give a1 b1 four times and then b2 a2 four times. The
         // ninth run asks for a again and is refused, so the message names a.
         auto v = repeat({"a1", "b1"}, 4);
         auto a = repeat({"b2", "a2"}, 4);
         v.insert(v.end(), a.begin(), a.end());
         return v;
       }(),
       dvrFormat(nestError.c_str(), "a")},
      {"eight files deep run", chain(8), Make::Nothing, "run chain1", chainBeeps(8), ""},
      {"the ninth file is refused", chain(9), Make::Nothing, "run chain1", chainBeeps(9),
       dvrFormat(nestError.c_str(), "chain9")},
      {"a directory",
       {{"outer.tvl", "beep before\nrun special\nbeep after\n"}},
       Make::Directory,
       "run outer",
       {"before", "after"},
       dvrFormat(irregular.c_str(), "$/special")},
      {"a directory beside a file with .tvl: the file runs",
       {{"special.tvl", "beep tvl\n"}},
       Make::Directory,
       "run special",
       {"tvl"},
       ""},
      {"a fifo with no writer, without waiting for one",
       {{"outer.tvl", "beep before\nrun special\nbeep after\n"}},
       Make::Fifo,
       "run outer",
       {"before", "after"},
       dvrFormat(irregular.c_str(), "$/special")},
      {"a device that never ends",
       {{"outer.tvl", "beep before\nrun /dev/zero\nbeep after\n"}},
       Make::Nothing,
       "run outer",
       {"before", "after"},
       dvrFormat(irregular.c_str(), "/dev/zero")},
      {"a missing file, silently",
       {{"outer.tvl", "beep before\nrun missing\nbeep after\n"}},
       Make::Nothing,
       "run outer",
       {"before", "after"},
       ""},
  };
  std::vector<std::string> beeps;
  // The handler records parameter 1, so beeps shows the order of every beep across the nested
  // files.
  console->bind("Beep", [&](const dvrCommand& c, int) {
    beeps.emplace_back(c.param(1));
    return 1;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh settings directory, and the base directory points there so that run
    // finds this case's files.
    dvrTempDir settings;  // the settings directory of this case
    dvrSetBaseDirectory(settings.path());
    for (const auto& [name, text] : c.files) settings.write(name, text);
    if (c.make == Make::Directory) {
      ASSERT_TRUE(std::filesystem::create_directory(settings.file("special")));
    } else if (c.make == Make::Fifo) {
      ASSERT_EQ(mkfifo(settings.file("special").c_str(), 0600), 0);
    }
    std::string error = c.error;
    // The $ is replaced by this case's directory so the expected message names the real path.
    if (std::size_t at = error.find('$'); at != std::string::npos)
      error.replace(at, 1, settings.path());
    // The second time shows that a refused chain leaves the depth at 0.
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE(time);
      beeps.clear();
      std::vector<std::string> logged = linesLoggedBy(c.line);
      EXPECT_EQ(beeps, c.beeps);
      if (error.empty()) {
        EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
      } else {
        // The refusal, then the file and line that asked for it (once, not
        // by every file of the chain).
        ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
        EXPECT_EQ(logged[0], error);
        EXPECT_NE(logged[1].find(".tvl line 2: run "), std::string::npos) << logged[1];
        EXPECT_EQ(logged[1].rfind("Warning: [CORE] " + settings.path() + "/", 0), 0u) << logged[1];
      }
    }
  }
  // The base directory points back at the fixture's directory for the tests that follow.
  dvrSetBaseDirectory(dir->path());
}

// ---- SaveSettings -------------------------------------------------------

TEST_F(SaveSettingsFile, SaveSettingsWritesHeaderGlobalsAndLocaleLast) {
  // French stays current while the scope object lives, so the locale line must name fr_FR.
  int french = dvrFindLanguage("fr_FR");
  ASSERT_GT(french, 0);
  dvrLanguageScope language(french);

  const std::string file = dir->file("settings.tvl");
  console->execute("savesettings " + file);
  // Sections for sides that are not registered are only their headings, and the locale line ends
  // in "a b c".
  const std::string expected = std::string(kHeader) + "# Global settings\n" + kDefaultGlobals +
                               "\n\n\n"
                               "# Capturing board settings\n"
                               "# Camera settings\n"
                               "# User settings\n"
                               "# Rules\n"
                               "\n\n"
                               "# Locale setting (defines eg. what language to use)\n"
                               "set locale fr_FR a b c\n";
  const std::string written = dvrReadFile(file);
  EXPECT_EQ(written, expected);
  // dvrSettingsText gives the same text the command wrote to the file.
  EXPECT_EQ(dvrSettingsText(), expected);

  // Nothing changed: a second file is identical, and no temporary is left.
  // The file holds passwords: only its owner may read it, also when it was
  // readable by everyone before.
  const auto mode = [&] { return std::filesystem::status(file).permissions() & std::filesystem::perms::all; };
  EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Widening the permissions before the second save checks that saving sets them back to owner
  // read and write.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  console->execute("savesettings " + file);
  EXPECT_EQ(dvrReadFile(file), written);
  EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // No file.tmp is left beside the saved file.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_TRUE(logLines().empty());

  // The locale line passes through the interpreter without effect.
  EXPECT_TRUE(dvrRunFile(*console, file));
  EXPECT_EQ(dvrSettingsText(), expected);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(SaveSettingsFile, SaveSettingsLocaleLineNamesTheCurrentLanguage) {
  // The locale line names the current language by its canonical name, or "default" when that name
  // is empty.
  std::string name = dvrLanguageCanonicalName(dvrCurrentLanguage());
  std::string text = dvrSettingsText();
  std::string tail = "\n# Locale setting (defines eg. what language to use)\nset locale " +
                     (name.empty() ? std::string("default") : name) + " a b c\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(SaveSettingsFile, SavedSettingsRunBackToTheSameFile) {
  // A value with a double blank and a trailing blank checks that saving keeps blanks exactly.
  console->execute("set global global customer string Front  door ");
  console->execute("set global global stmode int 4");
  console->execute("set global global firstrun int 0");
  console->execute("set global global globalrecordrule string Rule one");
  const std::string first = dir->file("first.tvl");
  const std::string second = dir->file("second.tvl");
  console->execute("savesettings " + first);
  const std::string saved = dvrReadFile(first);
  EXPECT_NE(saved.find("\nset global global customer string Front  door \n"), std::string::npos);

  // A freshly declared set, as at start-up, takes the file back.
  globals = std::make_unique<dvrSettingSet>();
  dvrDeclareGlobalSettings(*globals);
  dvrProcess().globals = globals.get();
  ASSERT_STREQ(globals->getText("customer"), "Unnamed");
  console->execute("run " + first);
  EXPECT_STREQ(globals->getText("customer"), "Front  door ");
  EXPECT_EQ(globals->getInt("stmode"), 4);
  EXPECT_STREQ(globals->getText("globalrecordrule"), "Rule one");

  console->execute("savesettings " + second);
  // Saving after the run gives a byte-identical file, so run and save round-trip.
  EXPECT_EQ(dvrReadFile(second), saved);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(SaveSettingsFile, SaveSettingsToAnUnwritablePathLogsAnError) {
  // One path lies in a missing directory; the other is a directory that the file cannot replace.
  const std::string paths[] = {
      dir->file("no-such-directory/settings.tvl"),
      dir->path(),  // a directory cannot be replaced by the file
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::size_t before = logLines().size();
    EXPECT_FALSE(dvrSaveSettings(path));
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), before + 1);
    // Each failed save logs one error line naming the path and leaves no temporary file behind.
    EXPECT_EQ(lines.back(), "[CORE] Error!!! Cannot save settings to " + path + "!");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
  // The directory itself survives the failed save.
  EXPECT_TRUE(std::filesystem::is_directory(dir->path()));

  std::size_t before = logLines().size();
  // The command form fails in the same way and logs the same line.
  console->execute("savesettings " + dir->file("missing/x.tvl"));
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(),
            "[CORE] Error!!! Cannot save settings to " + dir->file("missing/x.tvl") + "!");
}

TEST(CommentForm, TurnsTextIntoCommentLines) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  // Lines starting with #, a form feed or a carriage return are kept, as are empty lines. Any
  // other first character is overwritten by #, and a final line feed is added. So "two" becomes
  // "#wo", "set ..." can no longer run, and "" becomes a lone line feed.
  const Case cases[] = {
      {"comment lines stay", "# Global settings\n", "# Global settings\n"},
      {"a first character that is not # becomes #", "Globale Einstellungen\n",
       "#lobale Einstellungen\n"},
      {"every line after a line feed", "# one\ntwo\n# three\nfour", "# one\n#wo\n# three\n#our\n"},
      {"empty lines are kept", "# a\n\n\n# b\n\n", "# a\n\n\n# b\n\n"},
      {"form feed and carriage return are kept", "\fx\n\ry\n", "\fx\n\ry\n"},
      {"a line break is added at the end", "# Rules", "# Rules\n"},
      {"an empty text becomes a line break", "", "\n"},
      {"a command is defused", "set global global sfx int 1\n", "#et global global sfx int 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dvrCommentForm(c.text), c.expected) << c.label;
}

// ---- the global handler of Set ------------------------------------------

TEST_F(SetGlobal, SetGlobalStoresIntStringAndFloatValues) {
  // gain is a float setting declared only for this test.
  globals->declare("gain", "Gain", dvrType::SLIDER, dvrFlag::FLOAT);
  struct Case {
    const char* label;
    const char* line;
    const char* key;
    const char* text;
    int integer;  // checked for int lines
    float real;   // checked for float lines
  };
  // An int's text is the number read, not the text typed: "07abc" stores 7 and the text "7". A
  // float's text has four decimals, so 0.123456 is stored as "0.1235" and read back from that
  // text.
  const Case cases[] = {
      {"string in capitals keeps its blanks", "SET GLOBAL global customer string Front door",
       "customer", "Front door", 0, 0},
      {"int keeps the number and its text", "set global global stmode int 4", "stmode", "4", 4, 0},
      {"int text is the number as read", "set global global keyinterval int 07abc", "keyinterval",
       "7", 7, 0},
      {"negative int", "set global global keyinterval int -3", "keyinterval", "-3", -3, 0},
      {"int of no digits is 0", "set global global stmode int many", "stmode", "0", 0, 0},
      {"type word in capitals, object word unused", "set global anything STMODE INT 9", "stmode",
       "9", 9, 0},
      {"get with type and value acts as set", "get global global customer string Back", "customer",
       "Back", 0, 0},
      {"float text has four decimals", "set global global gain float 1.5", "gain", "1.5000", 0,
       1.5f},
      // The text is stored last, and the float follows the stored text.
      {"float is rounded in its text", "set global global gain float 0.123456", "gain", "0.1235", 0,
       0.1235f},
      {"float of an integer", "set global global gain Float 2", "gain", "2.0000", 0, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    console->execute(c.line);
    EXPECT_STREQ(globals->getText(c.key), c.text);
    const dvrSetting& s = globals->at(globals->find(c.key));
    // Integer and float values are compared only for settings of those types; string cases check
    // the text alone.
    if (s.flags & dvrFlag::INT) {
      EXPECT_EQ(globals->getInt(c.key), c.integer);
    }
    if (s.flags & dvrFlag::FLOAT) {
      EXPECT_FLOAT_EQ(globals->getFloat(c.key), c.real);
    }
  }
  // Stored as they are; the values a person would not mean are told, once each.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Warning: set: global keyinterval: \"07abc\" is not a whole number; 7 stored.",
                            "Warning: set: global keyinterval: -3 is outside 1 to 10; -3 stored.",
                            "Warning: set: global stmode: \"many\" is not a whole number; 0 stored.",
                        }));
}

TEST_F(SetGlobal, SetLinesWithoutATargetChangeNothingAndSayWhy) {
  struct Case {
    const char* line;
    const char* logged;  // empty: nothing
  } cases[] = {
      {"set global global nosuchkey int 5", "Warning: set: global has no setting nosuchkey."},
      {"set global global stmode double 4", ""},        // unknown type word: stored nothing, the value stays
      {"set global global customer text Changed", ""},  // unknown type word
      {"get global global customer", ""},               // Get without type and value
      {"set locale en_US a b c", ""},                   // the locale line of the settings file
      {"set vcamera V1 customer string Changed", ""},   // virtual cameras have no settings here
      {"set board B1 customer string Changed", ""},     // no capture side registered
      {"set camera Cam1 customer string Changed", ""},
      {"set user admin customer string Changed", "Warning: set: no user is named admin."},
      {"set somethingelse global customer string Changed",
       "Warning: set: unknown target somethingelse (global, board, camera or user)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> logged = linesLoggedBy(c.line);
    // Every case leaves all globals at their defaults.
    EXPECT_EQ(globals->dump(), kDefaultGlobals);
    // Only the unknown key, the unknown user and the unknown target are logged. Unknown type
    // words, a Get without a value, the locale line, virtual cameras and unregistered sides pass
    // silently.
    EXPECT_EQ(logged, c.logged[0] ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
  }
}

// ---- board, camera and user targets --------------------------------------

TEST_F(CoreCommands, SetAndGetReachBoardsCamerasAndUsers) {
  struct Case {
    const char* label;
    const char* line;
    int flag;
    std::vector<std::string> calls;
  };
  // Set always passes flag 0 to the object, while Get passes the caller's flag. A Get without type
  // and value still calls the object, with an empty value.
  const Case cases[] = {
      {"set passes 0 to the board whatever the caller's flag",
       "set board B1 name string Front door",
       7,
       {"B1 name=Front door flag 0"}},
      {"get passes the caller's flag", "get board B1 name", 7, {"B1 name= flag 7"}},
      {"get with a value and target in capitals",
       "GET BOARD B1 name string Back",
       3,
       {"B1 name=Back flag 3"}},
      {"set camera", "set camera Cam1 name string Gate", 5, {"Cam1 name=Gate flag 0"}},
      {"get camera", "get camera Cam1 name", 9, {"Cam1 name= flag 9"}},
      {"unknown board", "set board Nope name string X", 0, {}},
      {"a board name is no camera name", "set camera B1 name string X", 0, {}},
      {"user by login name", "set user ann name string Ann Smith", 4, {"user ann name=Ann Smith"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls.clear();
    console->execute(c.line, c.flag);
    EXPECT_EQ(calls, c.calls);
  }
  // After all cases the board holds the last value written to it, Back, and the camera holds Gate.
  EXPECT_STREQ(capture->board.settings().getText("name"), "Back");
  EXPECT_STREQ(capture->camera.settings().getText("name"), "Gate");
  EXPECT_EQ(globals->dump(), kDefaultGlobals);
  // Lookups are made per kind, so a board's name is not found as a camera, and each unknown name
  // logs one warning naming its kind.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Warning: set: no board is named Nope.",
                                                  "Warning: set: no camera is named B1."}));
}

TEST_F(CoreCommands, SaveSettingsPutsTheSidesInTheirSections) {
  std::string text = dvrSettingsText();
  // The globals end in three line feeds before the board heading, which this search relies on.
  std::size_t globalsEnd = text.find("\n\n\n# Capturing board settings\n");
  ASSERT_NE(globalsEnd, std::string::npos);
  std::string name = dvrLanguageCanonicalName(dvrCurrentLanguage());
  // From the second of those line feeds on, each side's text appears verbatim under its heading,
  // followed by two empty lines and the locale line.
  EXPECT_EQ(text.substr(globalsEnd + 1),
            "\n\n"
            "# Capturing board settings\n"
            "addcard fake B1\nset board B1 name string B1\n\n\n\n"
            "# Camera settings\n"
            "addcamera B1 0 Cam1 6\nset camera Cam1 name string Cam1\n\n\n\n"
            "# User settings\n"
            "adduser ann secret\n\n"
            "# Rules\n"
            "addrule R1\n"
            "\n\n"
            "# Locale setting (defines eg. what language to use)\n"
            "set locale " +
                (name.empty() ? std::string("default") : name) + " a b c\n");
  // The text begins with the fixed header.
  EXPECT_EQ(text.substr(0, sizeof kHeader - 1), kHeader);
}

// ---- Start, Stop, DelCard, DelCards, Refresh ------------------------------

TEST_F(CoreCommands, StartKeepsTheStartedFlagWhenABoardFails) {
  struct Case {
    const char* label;
    bool startedBefore;
    bool openOk;
    bool startedAfter;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"boards fail while stopped", false, false, false, {"initCameras", "openAndStartBoards"}},
      {"boards fail while running", true, false, true, {"initCameras", "openAndStartBoards"}},
      {"boards start", false, true, true, {"initCameras", "openAndStartBoards", "startCameras"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // openOk is forced true while the core is brought into the case's starting state, so that this
    // setup cannot fail.
    capture->openOk = true;
    if (c.startedBefore != core->isStarted()) {
      ASSERT_TRUE(c.startedBefore ? core->start() : core->stop());
    }
    calls.clear();
    capture->openOk = c.openOk;
    console->execute("start");
    // A failed open leaves the started flag as it was in either direction, and startCameras is
    // called only after openAndStartBoards succeeds.
    EXPECT_EQ(core->isStarted(), c.startedAfter);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(CoreCommands, StopKeepsCaptureRunningWhenCamerasDoNotStop) {
  ASSERT_TRUE(core->start());
  calls.clear();
  capture->stopOk = false;
  console->execute("STOP");
  EXPECT_TRUE(core->isStarted());
  // When stopCameras fails, the boards are not stopped and capture still counts as started.
  EXPECT_EQ(calls, (std::vector<std::string>{"stopCameras"}));

  calls.clear();
  capture->stopOk = true;
  console->execute("stop");
  EXPECT_FALSE(core->isStarted());
  EXPECT_EQ(calls, (std::vector<std::string>{"stopCameras", "stopBoards"}));
}

TEST_F(CoreCommands, DelCardStopsAndRestartsRunningCapture) {
  struct Case {
    const char* label;
    bool running;
    const char* line;
    std::vector<std::string> calls;
  };
  // While running, DelCard stops cameras and boards, deletes, then opens and starts everything
  // again, even for an unknown name. While stopped, it only deletes.
  const Case cases[] = {
      {"unknown name while running",
       true,
       "delcard Nope",
       {"stopCameras", "stopBoards", "deleteBoardAndCameras Nope", "initCameras",
        "openAndStartBoards", "startCameras"}},
      {"known name while running",
       true,
       "DelCard B1",
       {"stopCameras", "stopBoards", "deleteBoardAndCameras B1", "initCameras",
        "openAndStartBoards", "startCameras"}},
      {"known name while stopped", false, "delcard B1", {"deleteBoardAndCameras B1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.running != core->isStarted()) {
      ASSERT_TRUE(c.running ? core->start() : core->stop());
    }
    calls.clear();
    console->execute(c.line);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(core->isStarted(), c.running);
  }
  // Only the unknown name is logged.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Warning: delcard: no board is named Nope."}));
}

TEST_F(CoreCommands, DelCardsDeletesCamerasThenBoardsAndReports) {
  struct Case {
    bool deleteAllOk;
    const char* message;
  };
  const Case cases[] = {{true, "All boards deleted."}, {false, "Board delete failed!"}};
  ASSERT_TRUE(core->start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    calls.clear();
    capture->deleteAllOk = c.deleteAllOk;
    std::size_t before = logLines().size();
    console->execute("delcards");
    // Capture is not stopped first; the containers stop what they delete.
    EXPECT_EQ(calls, (std::vector<std::string>{"deleteAllCameras", "deleteAllBoards"}));
    EXPECT_TRUE(core->isStarted());
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), before + 1);
    // The result of deleteAllBoards decides which single message is logged.
    EXPECT_EQ(lines.back(), c.message);
  }
}

TEST_F(CoreCommands, RefreshTicksTogglesTooltipsRestartsEvaluatesAndDrains) {
  dvrProcess().onTooltips = [&](bool on) { calls.push_back(on ? "tooltips on" : "tooltips off"); };
  console->bind("Beep", [&](const dvrCommand&, int) {
    calls.push_back("beep");
    return 1;
  });
  console->execute("refresh");  // the first look at tooltips_enabled

  calls.clear();
  console->execute("refresh");
  // With tooltips_enabled unchanged, refresh ticks the boards, restarts flagged cameras and
  // evaluates the rules, in that order.
  EXPECT_EQ(calls, (std::vector<std::string>{"tickBoards", "restartFlaggedCameras", "rules"}));

  calls.clear();
  console->execute("set global global tooltips_enabled int 0");
  console->enqueue("beep");
  console->execute("Refresh");
  // A changed tooltips_enabled calls onTooltips between the board tick and the restart, and the
  // queued beep runs last, emptying the queue.
  EXPECT_EQ(calls, (std::vector<std::string>{"tickBoards", "tooltips off", "restartFlaggedCameras",
                                             "rules", "beep"}));
  EXPECT_EQ(console->queued(), 0u);

  calls.clear();
  console->execute("set global global tooltips_enabled int 0");
  console->execute("refresh");
  // Setting the same value again is no change, so onTooltips is not called.
  EXPECT_EQ(calls, (std::vector<std::string>{"tickBoards", "restartFlaggedCameras", "rules"}));

  calls.clear();
  console->execute("set global global tooltips_enabled int 1");
  // Switching back to 1 is a change again, so onTooltips is called with true.
  console->execute("refresh");
  EXPECT_EQ(calls, (std::vector<std::string>{"tickBoards", "tooltips on", "restartFlaggedCameras",
                                             "rules"}));
}

TEST_F(CoreCommands, DeletingTheCoreStopsRunningCaptureThenShutsDown) {
  ASSERT_TRUE(core->start());
  calls.clear();
  dvrProcess().core = nullptr;
  core.reset();
  // Destroying a started core stops cameras, then boards, then shuts the capture side down; the
  // process's core pointer is cleared before the reset.
  EXPECT_EQ(calls, (std::vector<std::string>{"stopCameras", "stopBoards", "shutdown"}));
}
