/*
 * Counts failed logins per address in a map guarded by one mutex, reading the time from the clock
 * given at construction. failed() records a failure and returns its delay, and the caller later
 * reports each of those answers through answered(); mayTry() turns an address away while
 * kMaxWaiting answers are pending. succeeded() ends a run of failures, and forgetQuiet() bounds
 * the map before a new address is added.
 */
#include "net/login_throttle.h"

#include <algorithm>

dvrLoginThrottle::dvrLoginThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void dvrLoginThrottle::forgetQuiet(Clock::time_point now) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    // Only runs quiet for kForgetAfter with no answer pending are dropped.
    const bool quiet = it->second.waiting == 0 && now - it->second.lastFailure >= kForgetAfter;
    it = quiet ? peers_.erase(it) : std::next(it);
  }
  // Still no room for one more: the longest quiet of those with nothing
  // waiting go.
  while (peers_.size() >= kMaxAddresses) {
    auto oldest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it)
      if (it->second.waiting == 0 && (oldest == peers_.end() || it->second.lastFailure < oldest->second.lastFailure))
        oldest = it;
    if (oldest == peers_.end()) break;
    peers_.erase(oldest);
  }
}

bool dvrLoginThrottle::mayTry(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = peers_.find(address);
  return it == peers_.end() || it->second.waiting < kMaxWaiting;
}

std::chrono::milliseconds dvrLoginThrottle::failed(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  const Clock::time_point now = now_();
  // Cleaning is done only when a new address would need room.
  if (peers_.size() >= kMaxAddresses && !peers_.count(address)) forgetQuiet(now);
  Peer& peer = peers_[address];
  // A run older than kForgetAfter restarts at the first delay.
  if (peer.failures > 0 && now - peer.lastFailure >= kForgetAfter) peer.failures = 0;
  ++peer.failures;
  ++peer.waiting;
  peer.lastFailure = now;
  // Failures 1, 2 and 3 or more give 2, 4 and 8 seconds, and 8 seconds is also the cap.
  const int doublings = std::min(peer.failures - 1, 2);
  return std::min<std::chrono::milliseconds>(kFirstDelay * (1 << doublings), kLongestDelay);
}

void dvrLoginThrottle::answered(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = peers_.find(address);
  if (it == peers_.end() || it->second.waiting == 0) return;
  --it->second.waiting;
}

void dvrLoginThrottle::succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = peers_.find(address);
  if (it == peers_.end()) return;
  it->second.failures = 0;
  // An entry with answers pending stays, so answered() can still count them down.
  if (it->second.waiting == 0) peers_.erase(it);
}

int dvrLoginThrottle::failures(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = peers_.find(address);
  return it == peers_.end() ? 0 : it->second.failures;
}

int dvrLoginThrottle::waiting(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = peers_.find(address);
  return it == peers_.end() ? 0 : it->second.waiting;
}
