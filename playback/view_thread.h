// The playback thread of a view: keeps the view's caches filled around its
// position and hands frames to its replay cameras, 20 times a second
// (update, deliverFrames, then a 50 ms wait), on an index connection of its
// own. The view owns it; its destructor ends the wait at once and joins the
// thread, so a view is torn down without waiting out a pass's pause.
//
// Threads: constructed and destroyed on the view owner's thread; the loop
// runs on the thread it starts, named "playback".
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class dvrDB_sqlite;
class dvrView;

class dvrViewThread {
 public:
  static constexpr int kPassMilliseconds = 50;

  // Opens the connection to the index at databasePath and starts the loop.
  dvrViewThread(dvrView& view, const std::string& databasePath);
  // Stops the loop and joins the thread.
  ~dvrViewThread();
  dvrViewThread(const dvrViewThread&) = delete;
  dvrViewThread& operator=(const dvrViewThread&) = delete;

  // Passes completed so far (for tests that wait for the thread to work).
  long passes() const;
  // Blocks until the loop has completed at least n passes (or stops).
  void awaitPasses(long n) const;

 private:
  void run();

  dvrView& view_;
  std::unique_ptr<dvrDB_sqlite> db_;  // the thread's own connection
  mutable std::mutex lock_;
  mutable std::condition_variable wake_;  // stop, and each pass for awaitPasses
  bool stopping_ = false;  // guarded by lock_
  long passes_ = 0;        // guarded by lock_
  std::thread thread_;
};
