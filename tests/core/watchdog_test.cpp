/*
 * Tests a watchdog that holds entries of a key, a time-out in seconds and a name, and checks each
 * entry's silence against a clock. A check that finds every entry within its time-out refreshes
 * the poll file. When restarts are on, a failure logs a warning naming the module, sleeps 5000 ms
 * and kills the process. FakeWorld injects the clock, sleep, kill, restart switch and refresh
 * through an Environment and records what the watchdog does with them. The fixture registers its
 * watchdog for the process, so console changes to the automatic-reboot settings reach it. The last
 * groups use the real environment: the poll file on disk, the global restart setting, a running
 * thread and the start of an external program.
 */
#include "core/watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/process.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// The surroundings of a watchdog under test: a clock the test moves, and
// records of every sleep, kill and poll-file refresh. Safe to use from the
// watchdog's own thread.
class FakeWorld {
 public:
  // Fake clock in seconds, which the tests only move forward by offsets. It is atomic because the
  // watchdog's thread reads it while the test writes it.
  std::atomic<std::int64_t> now{100000};
  // Returned by restartOnFailure; while false, a failure only stops the poll-file refresh.
  std::atomic<bool> restart{false};
  // Runs inside the fake sleep, before it is recorded.
  std::function<void()> onSleep;

  // Each callback captures this, so the FakeWorld must outlive any watchdog built from the
  // Environment. The fixture meets this by resetting the watchdog in TearDown before the world is
  // destroyed.
  dvrOKThread::Environment environment() {
    dvrOKThread::Environment env;
    env.now = [this] { return now.load(); };
    env.sleep = [this](int ms) {
      // onSleep runs before the sleep is recorded, so a test can inspect the log at the moment the
      // watchdog pauses.
      if (onSleep) onSleep();
      record("sleep " + std::to_string(ms));
    };
    env.killProcess = [this] { record("kill"); };
    env.restartOnFailure = [this] { return restart.load(); };
    env.touchPollFile = [this] {
      std::lock_guard<std::mutex> lock(m_);
      ++touches_;
      // The notify happens under the lock so that waitForTouches cannot miss a refresh between its
      // check and its wait.
      changed_.notify_all();
    };
    return env;
  }

  int touches() {
    std::lock_guard<std::mutex> lock(m_);
    return touches_;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_);
    return events_;
  }
  // Waits (at most a few seconds) until the poll file was refreshed n times.
  bool waitForTouches(int n) {
    std::unique_lock<std::mutex> lock(m_);
    // Returns false if the count is not reached within 5 s.
    return changed_.wait_for(lock, 5s, [&] { return touches_ >= n; });
  }

 private:
  void record(std::string e) {
    // Takes the lock because sleep and kill may be called from the watchdog's own thread.
    std::lock_guard<std::mutex> lock(m_);
    events_.push_back(std::move(e));
  }
  std::mutex m_;
  std::condition_variable changed_;
  int touches_ = 0;
  std::vector<std::string> events_;
};

// A watchdog with a fake world inside the engine fixture (base directory,
// log, interpreter and global settings), registered as the process's watchdog.
class OKThreadTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    watchdog = std::make_unique<dvrOKThread>(world.environment());
    // Registering makes console changes to the automatic-reboot settings add entries to this
    // instance or remove them.
    dvrSetWatchdog(watchdog.get());
  }
  void TearDown() override {
    // The process is unregistered before the watchdog is destroyed, so it never points at a freed
    // object.
    dvrSetWatchdog(nullptr);
    watchdog.reset();
    dvrEngineTest::TearDown();
  }
  void advance(std::int64_t seconds) { world.now += seconds; }

  // The module named by the last failure warning in the log, or "" without one.
  std::string lastFailureName() const {
    // Scans every log line and keeps the last match. For example, "Warning: Failure detected
    // (module cam1)! Waiting for restart..." yields "cam1".
    const std::string head = "Warning: Failure detected (module ";
    const std::string tail = ")! Waiting for restart...";
    std::string name;
    for (const std::string& line : logLines()) {
      // rfind with position 0 is a prefix test. The size check keeps the substr length
      // non-negative for a line that starts with the head but is too short to also hold the tail.
      if (line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        name = line.substr(head.size(), line.size() - head.size() - tail.size());
    }
    return name;
  }

  FakeWorld world;
  std::unique_ptr<dvrOKThread> watchdog;
};

TEST_F(OKThreadTest, ModuleFailsWhenSilentForItsTimeOut) {
  struct Case {
    const char* label;
    int timeout;
    int reportAt;  // seconds after adding when the module reports, or -1
    int checkAt;   // seconds after adding
    bool healthy;
  };
  // A check fails once the silence reaches the time-out. With a time-out of 200 and a report at
  // 150, a check at 349 is 199 s after the report and passes, while 350 fails. A zero time-out
  // fails at once.
  const Case cases[] = {
      {"one second short of the time-out", 200, -1, 199, true},
      {"exactly the time-out", 200, -1, 200, false},
      {"long past the time-out", 200, -1, 100000, false},
      {"a report restarts the count", 200, 150, 349, true},
      {"silent a time-out after the report", 200, 150, 350, false},
      {"a zero time-out fails at once", 0, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh world and watchdog, so the touch count starts at zero and the clock
    // starts at the same value.
    FakeWorld w;
    dvrOKThread t(w.environment());
    const std::int64_t start = w.now;
    t.addModule(1, c.timeout, "camera");
    if (c.reportAt >= 0) {
      w.now = start + c.reportAt;
      t.alive(1);
    }
    w.now = start + c.checkAt;
    EXPECT_EQ(t.check(), c.healthy);
    // A healthy check refreshes the poll file once; a failing check does not refresh it.
    EXPECT_EQ(w.touches(), c.healthy ? 1 : 0);
    EXPECT_TRUE(w.events().empty());
  }
}

TEST_F(OKThreadTest, HealthyTableRefreshesOnEveryCheck) {
  // The check of the empty table also refreshes, which is why the total below is 3.
  EXPECT_TRUE(watchdog->check());  // an empty table is healthy
  watchdog->addModule(1, 200, "cam1");
  watchdog->addModule(2, 200, "file system");
  advance(100);
  EXPECT_TRUE(watchdog->check());
  advance(99);
  EXPECT_TRUE(watchdog->check());
  EXPECT_EQ(world.touches(), 3);
  EXPECT_TRUE(world.events().empty());
}

TEST_F(OKThreadTest, FailureWithRestartWarnsWaitsAndKills) {
  world.restart = true;
  bool warnedBeforeSleep = false;
  // Proves the warning is in the log before the 5000 ms sleep and the kill that follows it.
  world.onSleep = [&] { warnedBeforeSleep = lastFailureName() == "cam1"; };
  watchdog->addModule(1, 200, "cam1");
  advance(200);
  EXPECT_FALSE(watchdog->check());
  // The order is the sleep, then the kill.
  EXPECT_EQ(world.events(), (std::vector<std::string>{"sleep 5000", "kill"}));
  EXPECT_TRUE(warnedBeforeSleep);
  EXPECT_EQ(world.touches(), 0);
}

TEST_F(OKThreadTest, FailureWithoutRestartOnlyStopsTheRefresh) {
  watchdog->addModule(1, 200, "cam1");
  EXPECT_TRUE(watchdog->check());
  advance(200);
  EXPECT_FALSE(watchdog->check());
  advance(1);
  EXPECT_FALSE(watchdog->check());
  EXPECT_EQ(world.touches(), 1);
  EXPECT_TRUE(world.events().empty());
  // With restarts off, no warning is logged, and a failing check can be repeated without side
  // effects.
  EXPECT_EQ(lastFailureName(), "");
  // The module comes back: the refresh resumes.
  watchdog->alive(1);
  EXPECT_TRUE(watchdog->check());
  EXPECT_EQ(world.touches(), 2);
}

TEST_F(OKThreadTest, LastFailingEntryNamesTheFailure) {
  struct Module {
    const char* name;
    int timeout;
  };
  struct Case {
    const char* label;
    std::vector<Module> modules;
    std::string expected;
  };
  const std::string longName(70, 'x');
  const std::vector<Case> cases = {
      {"only the first fails", {{"A", 50}, {"B", 500}}, "A"},
      {"first and last fail", {{"A", 50}, {"B", 500}, {"C", 50}}, "C"},
      {"only the middle fails", {{"A", 500}, {"B", 50}, {"C", 500}}, "B"},
      {"a long name is cut to 63 characters", {{longName.c_str(), 50}}, std::string(63, 'x')},
  };
  // Restarts are on so that every failing check writes the warning that lastFailureName reads.
  world.restart = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case adds its entries at the current time of the shared clock, so 100 s later every
    // entry with a time-out of 50 fails and every entry with 500 passes.
    dvrOKThread t(world.environment());
    std::uint64_t key = 1;
    for (const Module& m : c.modules) t.addModule(key++, m.timeout, m.name);
    advance(100);
    EXPECT_FALSE(t.check());
    // When several entries fail, the warning names the last failing one in insertion order. A name
    // longer than 63 characters is cut to 63.
    EXPECT_EQ(lastFailureName(), c.expected);
  }
}

TEST_F(OKThreadTest, ReportAndRemoveAffectTheFirstEntryOfAKey) {
  world.restart = true;
  // A key may appear more than once; alive and removeModule act only on the first entry with that
  // key.
  watchdog->addModule(7, 100, "first");
  watchdog->addModule(7, 100, "second");
  watchdog->addModule(8, 1000, "other");
  EXPECT_EQ(watchdog->moduleCount(), 3u);

  advance(60);
  watchdog->alive(7);  // only "first" reports
  advance(40);
  // At 100 s, "first" has been silent 40 s, "second" 100 s (equal to its time-out, so it fails),
  // and "other" 100 s of 1000.
  EXPECT_FALSE(watchdog->check());
  EXPECT_EQ(lastFailureName(), "second");

  watchdog->removeModule(7);  // removes "first", "second" stays
  EXPECT_EQ(watchdog->moduleCount(), 2u);
  EXPECT_FALSE(watchdog->check());
  EXPECT_EQ(lastFailureName(), "second");

  // Unknown keys change nothing.
  watchdog->removeModule(99);
  watchdog->alive(99);
  EXPECT_EQ(watchdog->moduleCount(), 2u);
  EXPECT_FALSE(watchdog->check());

  // The second removal takes "second". "other" is 100 s silent of 1000, so the check passes and
  // refreshes.
  watchdog->removeModule(7);
  EXPECT_EQ(watchdog->moduleCount(), 1u);
  const int touchesBefore = world.touches();
  EXPECT_TRUE(watchdog->check());
  EXPECT_EQ(world.touches(), touchesBefore + 1);
}

TEST_F(OKThreadTest, AutomaticRebootFollowsTheGlobalSettings) {
  constexpr std::int64_t kDay = 86400;
  world.restart = true;
  // threadKey gives this entry a key distinct from the reboot entry's. With an INT_MAX time-out it
  // cannot fail within this test.
  watchdog->addModule(dvrOKThread::threadKey(), INT_MAX, "camera");

  console->execute("set global global autorebootdelay int 3");
  EXPECT_EQ(watchdog->moduleCount(), 1u) << "delay alone arms nothing while autoreboot is off";

  console->execute("set global global autoreboot int 1");
  EXPECT_EQ(watchdog->moduleCount(), 2u);
  // Three days is 259200 s, the time-out of the reboot entry, so one second earlier the check
  // still passes.
  advance(3 * kDay - 1);
  EXPECT_TRUE(watchdog->check());
  advance(1);  // 259200 s after arming
  EXPECT_FALSE(watchdog->check());
  EXPECT_EQ(lastFailureName(), "Automatic reboot!");

  // A new delay re-arms the entry from now.
  console->execute("set global global autorebootdelay int 10");
  EXPECT_EQ(watchdog->moduleCount(), 2u);
  EXPECT_TRUE(watchdog->check());
  advance(10 * kDay - 1);
  EXPECT_TRUE(watchdog->check());
  advance(1);
  EXPECT_FALSE(watchdog->check());

  // Switching it on again replaces the entry instead of adding a second one.
  console->execute("set global global autoreboot int 1");
  EXPECT_EQ(watchdog->moduleCount(), 2u);
  EXPECT_TRUE(watchdog->check());

  // Off removes only the automatic-reboot entry.
  console->execute("set global global autoreboot int 0");
  EXPECT_EQ(watchdog->moduleCount(), 1u);
  advance(100 * kDay);
  EXPECT_TRUE(watchdog->check());
  console->execute("set global global autorebootdelay int 5");
  // While automatic reboot is off, a delay change arms nothing.
  EXPECT_EQ(watchdog->moduleCount(), 1u);
}

TEST_F(OKThreadTest, AutomaticRebootDelayFarOutOfRangeDoesNotWrap) {
  // 100000 days is 8640000000 s, beyond INT_MAX, so the time-out is clamped to INT_MAX rather than
  // wrapping to a small or negative value.
  console->execute("set global global autorebootdelay int 100000");
  console->execute("set global global autoreboot int 1");
  ASSERT_EQ(watchdog->moduleCount(), 1u);
  // 100000 days do not fit the time-out: it becomes the longest one there is.
  advance(INT_MAX - 1);
  EXPECT_TRUE(watchdog->check());
  advance(1);
  EXPECT_FALSE(watchdog->check());
}

TEST_F(OKThreadTest, AutomaticRebootWithoutAWatchdogIsHarmless) {
  // With no watchdog registered, the setting is still stored, but no entry is added anywhere.
  dvrSetWatchdog(nullptr);
  console->execute("set global global autoreboot int 1");
  EXPECT_EQ(globals->getInt("autoreboot"), 1);
  EXPECT_EQ(watchdog->moduleCount(), 0u);
}

// A key stays the same within one thread, differs between two threads, and equals the
// automatic-reboot key for neither of them.
TEST(OKThreadKey, DiffersBetweenThreadsAndFromTheRebootKey) {
  const std::uint64_t here = dvrOKThread::threadKey();
  std::uint64_t there = 0;
  std::thread([&] { there = dvrOKThread::threadKey(); }).join();
  EXPECT_EQ(dvrOKThread::threadKey(), here);
  EXPECT_NE(here, there);
  EXPECT_NE(here, dvrWATCHDOG_AUTOREBOOT);
  EXPECT_NE(there, dvrWATCHDOG_AUTOREBOOT);
}

TEST(OKThreadLoop, RepeatsAndStopsWithoutWaitingOutItsPause) {
  FakeWorld world;
  dvrOKThread watchdog(world.environment());
  watchdog.start();
  // The second start adds no thread; if it did, refreshes would come faster and the count checked
  // after stop could exceed 3.
  watchdog.start();  // a second start keeps the one thread
  ASSERT_TRUE(world.waitForTouches(2)) << "the loop did not repeat";
  const auto before = std::chrono::steady_clock::now();
  watchdog.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  // stop returns without waiting out the pause between rounds.
  EXPECT_LT(took, 500ms) << "stop() waited for the 900 ms pause";
  const int touches = world.touches();
  // Two refreshes were awaited, and at most one more can happen before the stop takes effect.
  EXPECT_LE(touches, 3);

  // It can run again, and the destructor stops it.
  watchdog.start();
  EXPECT_TRUE(world.waitForTouches(touches + 1));
}

// ---- the real surroundings ----------------------------------------------

std::int64_t ageSeconds(const std::string& path) {
  // Returns -1 when the file cannot be stat'ed, otherwise the wall-clock seconds since its last
  // modification.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(std::time(nullptr) - st.st_mtime);
}

void makeOld(const std::string& path) {
  timespec times[2];
  // Moving both access and modification time back an hour lets the age check below tell a fresh
  // refresh from the old state.
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(OKThreadTest, SystemRefreshEmptiesThePollFileUntilTheShutdown) {
  const std::string poll = dvrGetPath(dvrPATH_POLL);
  ASSERT_EQ(poll, dir->file("__poll"));
  dvrOKThread::Environment env = dvrOKThread::systemEnvironment();

  // The first refresh creates the file.
  env.touchPollFile();
  EXPECT_TRUE(std::filesystem::exists(poll));
  dir->write("__poll", "die");
  makeOld(poll);
  // A refresh empties the file, removing "die", and renews its modification time.
  env.touchPollFile();
  EXPECT_EQ(dir->read("__poll"), "");
  EXPECT_LT(ageSeconds(poll), 60);

  // Once the shutdown has begun, "die" stays for the external watchdog.
  dvrProcess().shuttingDown = true;
  dvrWritePollFile("die");
  env.touchPollFile();
  // The flag is cleared before the assertion, so a failure here does not leave the process in
  // shutdown for later tests.
  dvrProcess().shuttingDown = false;
  EXPECT_EQ(dir->read("__poll"), "die");
}

TEST_F(OKThreadTest, SystemRestartFollowsTheGlobalSetting) {
  dvrOKThread::Environment env = dvrOKThread::systemEnvironment();
  // restartOnFailure follows the swwatchdog global, which is off here. With no globals at all it
  // is false.
  EXPECT_FALSE(env.restartOnFailure());
  console->execute("set global global swwatchdog int 1");
  EXPECT_TRUE(env.restartOnFailure());
  dvrProcess().globals = nullptr;
  EXPECT_FALSE(env.restartOnFailure());
  dvrProcess().globals = globals.get();
}

TEST_F(OKThreadTest, RealThreadKeepsThePollFileFresh) {
  const std::string poll = dvrGetPath(dvrPATH_POLL);
  // Removing the file first makes its existence prove a refresh by this thread.
  std::filesystem::remove(poll);
  // Default construction uses the system environment. With no entries, every round is healthy and
  // refreshes the file.
  dvrOKThread real;
  real.start();
  EXPECT_TRUE(dvrWaitUntil([&] { return std::filesystem::exists(poll); }));
  makeOld(poll);
  EXPECT_TRUE(dvrWaitUntil([&] {
    std::int64_t age = ageSeconds(poll);
    return age >= 0 && age < 60;
  })) << "the poll file was not refreshed again";
  real.stop();
}

// ---- starting the external program ------------------------------------

bool processExists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST_F(OKThreadTest, ExternalProgramStartsDetachedAndIsReaped) {
  const std::string report = dir->file("report");
  // Arguments, parent, standard input, the recorder named in the
  // environment and how often.
  dir->write("fake-watchdog", "#!/bin/sh\n"
                              "echo \"$# $PPID $(readlink /proc/self/fd/0) $TAVEL_RECORDER_PID "
                              "$(env | grep -c '^TAVEL_RECORDER_PID=')\" >'" + report +
                                  ".tmp'\n"
                              "mv '" + report + ".tmp' '" + report + "'\n");
  ASSERT_EQ(chmod(dir->file("fake-watchdog").c_str(), 0755), 0);

  // A value inherited from a restart by an earlier watchdog is replaced.
  ASSERT_EQ(setenv("TAVEL_RECORDER_PID", "1", 1), 0);
  const int pid = dvrStartWatchdogProgram(dir->file("fake-watchdog"));
  // Unset right away so later tests do not inherit the variable.
  unsetenv("TAVEL_RECORDER_PID");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(dvrWaitUntil([&] { return std::filesystem::exists(report); }));
  const std::string me = std::to_string(getpid());
  // Expected: no arguments, this process as parent, standard input from /dev/null, this process's
  // id in TAVEL_RECORDER_PID, and one definition of it.
  EXPECT_EQ(dir->read("report"), "0 " + me + " /dev/null " + me + " 1\n");
  // A child nobody waits for would stay in the process table as a zombie.
  EXPECT_TRUE(dvrWaitUntil([&] { return !processExists(pid); }));
}

TEST_F(OKThreadTest, ExternalProgramMissingOrNotRunnable) {
  // The result is -1 both for a path that does not exist and for a file without execute
  // permission.
  EXPECT_EQ(dvrStartWatchdogProgram(dir->file("no-such-program")), -1);
  dir->write("not-executable", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(dir->file("not-executable").c_str(), 0644), 0);
  EXPECT_EQ(dvrStartWatchdogProgram(dir->file("not-executable")), -1);
}

}  // namespace
