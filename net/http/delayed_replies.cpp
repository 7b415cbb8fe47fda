/*
 * Holds connections until their reply is due, then answers and closes them on one thread. Each
 * held entry has a due time in a vector guarded by lock_. The thread sleeps on the condition
 * variable until the earliest due time or a change, then sends outside the lock. Every connection
 * let go, answered or dropped, is reported to the throttle through answered().
 */
#include "net/http/delayed_replies.h"

#include <algorithm>

#include "core/thread_name.h"
#include "net/login_throttle.h"
#include "net/network.h"

dvrHTTPDelayedReplies::dvrHTTPDelayedReplies(dvrLoginThrottle& throttle)
    : throttle_(throttle), thread_([this] { run(); }) {}

dvrHTTPDelayedReplies::~dvrHTTPDelayedReplies() {
  std::vector<Held> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    // The swap takes the entries out under the lock; they are closed after the join, when nothing
    // else can touch them.
    dropped.swap(held_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (Held& h : dropped) {
    h.connection->close();
    throttle_.answered(h.address);
  }
}

void dvrHTTPDelayedReplies::hold(std::unique_ptr<dvrNetwork> connection, std::string reply,
                                 std::chrono::milliseconds delay, std::string address) {
  if (!connection) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A stopping or full list (64 entries) refuses the connection, which is then closed unanswered
    // below.
    if (!stopping_ && held_.size() < kMaxHeld) {
      held_.push_back(Held{Clock::now() + delay, std::move(connection), std::move(reply), address});
      changed_.notify_all();
      return;
    }
  }
  connection->close();
  throttle_.answered(address);
}

std::size_t dvrHTTPDelayedReplies::held() {
  std::lock_guard<std::mutex> lock(lock_);
  return held_.size();
}

void dvrHTTPDelayedReplies::run() {
  dvrNameThisThread("http delay");
  std::unique_lock<std::mutex> lock(lock_);
  while (!stopping_) {
    if (held_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A linear scan finds the earliest due time, because entries are kept in arrival order rather
    // than due order.
    auto next = std::min_element(held_.begin(), held_.end(),
                                 [](const Held& a, const Held& b) { return a.due < b.due; });
    const Clock::time_point due = next->due;  // the list may grow while waiting
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    Held answer = std::move(*next);
    held_.erase(next);
    // The lock is released during the send, so hold() is not blocked for up to kSendWaitMs by a
    // slow peer.
    lock.unlock();
    // The answer no longer waits once it goes out: the throttle hears of it
    // before the client can see the reply and the close.
    throttle_.answered(answer.address);
    answer.connection->setSendWait(kSendWaitMs);
    answer.connection->sendText(answer.reply);
    answer.connection->close();
    answer.connection.reset();
    lock.lock();
  }
}
