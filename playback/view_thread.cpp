/*
 * Drives a view on a background thread: each pass updates it through a connection opened here,
 * delivers frames, counts the pass and notifies waiters.
 */
#include "playback/view_thread.h"

#include <chrono>

#include "core/thread_name.h"
#include "playback/view.h"
#include "storage/index_db.h"

dvrViewThread::dvrViewThread(dvrView& view, const std::string& databasePath)
    : view_(view), db_(std::make_unique<dvrDB_sqlite>(databasePath)) {
  thread_ = std::thread([this] { run(); });
}

dvrViewThread::~dvrViewThread() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

long dvrViewThread::passes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return passes_;
}

void dvrViewThread::awaitPasses(long n) const {
  std::unique_lock<std::mutex> lock(lock_);
  wake_.wait(lock, [&] { return stopping_ || passes_ >= n; });
}

void dvrViewThread::run() {
  dvrNameThisThread("playback");
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    // The lock is released during the pass, so passes(), awaitPasses() and the destructor never
    // block on a pass's work.
    lock.unlock();
    view_.update(db_.get());
    view_.deliverFrames();
    lock.lock();
    ++passes_;
    wake_.notify_all();
    // The predicate lets the destructor's notification end the pause at once.
    wake_.wait_for(lock, std::chrono::milliseconds(kPassMilliseconds), [this] { return stopping_; });
  }
}
