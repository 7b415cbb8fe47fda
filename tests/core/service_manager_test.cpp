/*
 * Tests how the process talks to a service manager over a datagram socket. FakeManager binds that
 * socket in the fixture's temporary directory, and listen() then points NOTIFY_SOCKET at it, so
 * each test controls whether the process sees a manager at all. Environment records the value each
 * variable had before its first change and restores all of them on destruction, so table rows can
 * overwrite variables freely. SetUp clears five inherited variables, so only what a test sets is
 * seen. The tests cover plain notifications, reading the watchdog interval, the WATCHDOG=1 sent
 * with each poll-file refresh, and matching JOURNAL_STREAM against a descriptor's device and
 * inode.
 */
#include "core/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/watchdog.h"
#include "tests/support/fixture.h"

namespace {

// Sets or unsets environment variables for one test, and puts them back.
class Environment {
 public:
  // Only the first call for a name saves the old value, so a variable set several times in one
  // test is still restored to what it held before the test. A null value unsets the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Variables that were unset before the test are removed again rather than left with the test's
  // value.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The service manager's side of the notification socket: a datagram socket
// in a temporary directory, named by NOTIFY_SOCKET while the test runs.
class FakeManager {
 public:
  // The path is copied into a value-initialised address with one byte held back, so sun_path keeps
  // a terminating zero even when the path is too long and gets cut. bound_ stays false if the
  // socket or the bind fails, and the fixture asserts on it.
  explicit FakeManager(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FakeManager() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

  // The next notification; empty when none comes within the limit (a sent
  // datagram is in the socket's queue before the sender's call returns, so
  // the limit only matters when a test fails).
  std::string next(int milliseconds = 2000) {
    // Returns "" on timeout or poll error. A single recv takes one whole datagram of up to 4096
    // bytes, so each call yields exactly one notification.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, milliseconds) != 1) return "";
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  // Whether a notification is waiting now.
  bool pending() {
    // A zero timeout reports only what is already queued, which lets a test assert that nothing
    // was sent.
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// The surroundings of a supervised recorder: a base directory, a fake
// manager listening at NOTIFY_SOCKET, no watchdog variables inherited from
// the test's own environment.
class ServiceManager : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // Clearing these first stops the test runner's own environment from making the process look
    // supervised.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID", "JOURNAL_STREAM"})
      env.set(name, nullptr);
    // The socket is bound here but not announced. Tests call listen() later, so they can first
    // check the behaviour when no manager is listening.
    manager = std::make_unique<FakeManager>(dir->file("notify"));
    ASSERT_TRUE(manager->bound());
  }
  void listen() { env.set("NOTIFY_SOCKET", dir->file("notify").c_str()); }

  Environment env;
  std::unique_ptr<FakeManager> manager;
};

std::string pid(pid_t p) { return std::to_string(p); }

}  // namespace

// With NOTIFY_SOCKET unset the process is unmanaged, notify returns false and nothing arrives.
// Once it is set, the same call succeeds and the datagram holds the text unchanged.
TEST_F(ServiceManager, NotificationsReachTheManagerOnlyWhenItListens) {
  EXPECT_FALSE(dvrServiceManaged());
  EXPECT_FALSE(dvrServiceNotify("READY=1"));
  EXPECT_FALSE(manager->pending());

  listen();
  EXPECT_TRUE(dvrServiceManaged());
  EXPECT_TRUE(dvrServiceNotify("READY=1"));
  EXPECT_EQ(manager->next(), "READY=1");
  // The status text's line break is expected to arrive as a blank, and the same datagram carries a
  // timeout extension as a second line.
  EXPECT_TRUE(dvrServiceStatus("Indexing page file 3\nof 8"));
  EXPECT_EQ(manager->next(), "STATUS=Indexing page file 3 of 8\nEXTEND_TIMEOUT_USEC=180000000");
}

TEST_F(ServiceManager, OnlyTheManagersOwnWatchdogForThisProcessCounts) {
  struct Case {
    const char* label;
    const char* usec;
    std::string watchdogPid;  // empty: unset
    const char* invocation;
    std::uint64_t interval;
    bool managed;
  };
  // A watchdog counts only when WATCHDOG_USEC is a number and WATCHDOG_PID is unset or names this
  // process. An id naming the parent process, a non-numeric interval, or an invocation id alone
  // all give interval 0 and not managed.
  const Case cases[] = {
      {"nothing set", nullptr, "", nullptr, 0, false},
      {"a session's invocation id alone", nullptr, "", "0123456789abcdef0123456789abcdef", 0, false},
      {"watchdog for this process", "30000000", pid(getpid()), nullptr, 30000000, true},
      {"watchdog without a process named", "5000000", "", nullptr, 5000000, true},
      {"watchdog for the parent, inherited", "30000000", pid(getppid()), nullptr, 0, false},
      {"an interval that is no number", "soon", pid(getpid()), nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row overwrites all three variables, so nothing is left over from the previous row. The
    // originals come back when the fixture is destroyed.
    env.set("WATCHDOG_USEC", c.usec);
    env.set("WATCHDOG_PID", c.watchdogPid.empty() ? nullptr : c.watchdogPid.c_str());
    env.set("INVOCATION_ID", c.invocation);
    EXPECT_EQ(dvrServiceWatchdogMicroseconds(), c.interval);
    EXPECT_EQ(dvrServiceManaged(), c.managed);
  }
}

TEST_F(ServiceManager, EveryPollFileRefreshFeedsTheManagersWatchdogAlsoDuringTheShutdown) {
  listen();
  const dvrOKThread::Environment system = dvrOKThread::systemEnvironment();
  const std::string poll = dvrGetPath(dvrPATH_POLL);

  // A normal refresh sends WATCHDOG=1 and leaves the poll file empty.
  system.touchPollFile();
  EXPECT_EQ(manager->next(), "WATCHDOG=1");
  std::int64_t size = -1;
  ASSERT_TRUE(dvrFileSize(poll, &size));
  EXPECT_EQ(size, 0);

  // The shutdown has written "die" for the external watchdog: the file keeps
  // it, while the manager still hears that the process is alive.
  dvrWritePollFile("die");
  // The flag is raised only around the refresh, so the rest of the test runs with the normal
  // process state.
  dvrProcess().shuttingDown = true;
  system.touchPollFile();
  dvrProcess().shuttingDown = false;
  EXPECT_EQ(manager->next(), "WATCHDOG=1");
  EXPECT_EQ(dvrReadFile(poll), "die");
}

// The clock is a captured counter starting at 1000. A first check passes and sends WATCHDOG=1.
// After the clock moves 200 forward, the check reports failure and no datagram is queued, so the
// manager's watchdog stops being fed exactly when the check fails.
TEST_F(ServiceManager, AFailedModuleStopsTheManagersWatchdogLikeThePollFile) {
  listen();
  std::int64_t now = 1000;
  dvrOKThread::Environment e = dvrOKThread::systemEnvironment();
  // The clock lambda captures now by reference, so the increment below is what the watchdog sees.
  e.now = [&now] { return now; };
  e.restartOnFailure = [] { return false; };
  dvrOKThread watchdog(e);
  watchdog.addModule(7, 200, "Gate");

  EXPECT_TRUE(watchdog.check());
  EXPECT_EQ(manager->next(), "WATCHDOG=1");
  now += 200;
  EXPECT_FALSE(watchdog.check());
  EXPECT_FALSE(manager->pending());
}

TEST_F(ServiceManager, TheJournalStreamIsKnownByItsDeviceAndInode) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct stat st {};
  ASSERT_EQ(fstat(pipeFds[1], &st), 0);
  // The value takes the form "device:inode" of the pipe's write end. The two variants change only
  // the inode or only the device by one, so each half is checked on its own.
  const std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string otherInode = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  const std::string otherDevice = std::to_string(st.st_dev + 1) + ":" + std::to_string(st.st_ino);

  struct Case {
    const char* label;
    std::optional<std::string> value;
    bool journal;
  };
  // Only the exact "device:inode" of the descriptor matches. Empty, partial, off-by-one and
  // trailing-character values are all rejected.
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"this stream", self, true},
      {"another inode", otherInode, false},
      {"another device", otherDevice, false},
      {"trailing garbage", self + "x", false},
      {"no inode", std::to_string(st.st_dev), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env.set("JOURNAL_STREAM", c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(dvrIsJournalStream(pipeFds[1]), c.journal);
  }
  // Even with a matching value, an invalid descriptor is not taken for the journal stream.
  env.set("JOURNAL_STREAM", self.c_str());
  EXPECT_FALSE(dvrIsJournalStream(-1));
  close(pipeFds[0]);
  close(pipeFds[1]);
}
