/*
 * Checks dvrNameThisThread and the watchdog's thread name by reading back what the system stores
 * through pthread_getname_np. Each naming case runs on a new thread so the test's own thread keeps
 * its name. The watchdog case records the name from inside a callback that runs on the watchdog's
 * own thread.
 */
#include "core/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/watchdog.h"

namespace {

// The name the system keeps for the calling thread.
std::string currentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadName, NamesTheCallingThreadCutToFifteenCharacters) {
  struct Case {
    const char* label;
    std::string name;
    std::string kept;
  };
  const Case cases[] = {
      {"short", "store", "store"},
      {"fifteen exactly", "fifteen-chars-x", "fifteen-chars-x"},
      {"sixteen", "sixteen-chars-xy", "sixteen-chars-x"},
      {"a long camera name", "Parking level 2, north ramp", "Parking level 2"},
      {"empty", "", ""},
  };
  // The name is read before the loop so the last check can show that naming the workers never
  // reached this thread.
  const std::string before = currentThreadName();
  for (const Case& c : cases) {
    // It starts as a marker so a worker that never ran fails the comparison instead of matching
    // the empty expected name.
    std::string seen = "not run";
    std::thread worker([&] {
      dvrNameThisThread(c.name);
      seen = currentThreadName();
    });
    worker.join();
    EXPECT_EQ(seen, c.kept) << c.label;
  }
  EXPECT_EQ(currentThreadName(), before) << "only the calling thread is named";
}

TEST(ThreadName, WatchdogThreadIsNamedWatchdog) {
  std::mutex lock;
  std::condition_variable changed;
  std::string seen;
  dvrOKThread::Environment env;
  // A fixed clock and no-op sleep, kill and restart keep the watchdog from waiting, ending the
  // test process or restarting anything.
  env.now = [] { return std::int64_t{1000}; };
  env.sleep = [](int) {};
  env.killProcess = [] {};
  env.restartOnFailure = [] { return false; };
  // Runs on the watchdog's own thread, in every check.
  env.touchPollFile = [&] {
    std::lock_guard<std::mutex> held(lock);
    // Only the first check's name is kept; later checks only notify again.
    if (seen.empty()) seen = currentThreadName();
    changed.notify_all();
  };
  dvrOKThread watchdog(env);
  watchdog.start();
  {
    std::unique_lock<std::mutex> held(lock);
    ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return !seen.empty(); }))
        << "the watchdog thread never checked";
  }
  watchdog.stop();
  EXPECT_EQ(seen, "watchdog");
}

}  // namespace
