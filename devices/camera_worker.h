// A thread of a camera that its owner can end at once: every wait of the
// thread ends when the owner asks it to, and so does the transfer the thread
// has named with setAbort (an HTTP request, a stream being read).
//
// Threads: the owner (the command thread) starts it by setting `thread` and
// ends it with end(); the thread itself calls wait, running and setAbort.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

struct dvrCameraWorker {
  std::mutex lock;
  std::condition_variable wake;
  bool ending = false;              // guarded by lock
  std::function<void()> abortWork;  // guarded by lock
  std::atomic<bool> endRequested{false};
  std::thread thread;

  // Waits; false when the thread is to end.
  bool wait(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> held(lock);
    return !wake.wait_for(held, time, [this] { return ending; });
  }
  bool running() const { return !endRequested.load(); }
  // The thread names (or, with null, forgets) how to abort its transfer.
  void setAbort(std::function<void()> abort) {
    std::lock_guard<std::mutex> held(lock);
    abortWork = std::move(abort);
    if (ending && abortWork) abortWork();
  }
  // Owner: ends the thread and joins it.
  void end() {
    {
      std::lock_guard<std::mutex> held(lock);
      ending = true;
      endRequested = true;
      if (abortWork) abortWork();
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  // Forgets the abort when the transfer it names goes out of scope.
  struct AbortScope {
    dvrCameraWorker& worker;
    AbortScope(dvrCameraWorker& w, std::function<void()> abort) : worker(w) { worker.setAbort(std::move(abort)); }
    ~AbortScope() { worker.setAbort(nullptr); }
  };
};
