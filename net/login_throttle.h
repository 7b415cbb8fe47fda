// Slows password guessing over the network. Per peer address, each failed
// login is answered only after a delay that grows with the failures in a row
// (2, 4, then 8 seconds), and while kMaxWaiting failures of an address wait
// for their answer, its further attempts are turned away without their
// password being checked. So an address learns at most kMaxWaiting answers
// per 8 seconds, however many connections it opens. A successful login ends
// the address's run of failures; so do ten quiet minutes.
//
// The throttle only counts and answers delays; whoever serves the protocol
// holds the failed connection for the delay without holding a worker (the
// HTTP server's delayed replies) and tells answered() when it has let go.
//
// Threads: any; every operation takes the throttle's lock. The clock is
// injected for the tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class dvrLoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxWaiting = 4;
  static constexpr std::chrono::seconds kFirstDelay{2};
  static constexpr std::chrono::seconds kLongestDelay{8};
  // A run of failures is forgotten after this long without a new one.
  static constexpr std::chrono::minutes kForgetAfter{10};
  // Addresses remembered at most; beyond that the quietest are forgotten.
  static constexpr std::size_t kMaxAddresses = 4096;

  explicit dvrLoginThrottle(std::function<Clock::time_point()> now = Clock::now);

  // Whether an attempt from address may have its password checked now:
  // false while kMaxWaiting of its failures wait for their answer.
  bool mayTry(const std::string& address);
  // Counts a failed attempt from address, waiting for its answer until
  // answered(); returns how long its answer waits.
  std::chrono::milliseconds failed(const std::string& address);
  // A failure's answer was sent (or its connection dropped).
  void answered(const std::string& address);
  // A successful login from address: its run of failures ends.
  void succeeded(const std::string& address);

  // Failures in a row and answers waiting, for the tests.
  int failures(const std::string& address);
  int waiting(const std::string& address);

 private:
  struct Peer {
    int failures = 0;
    int waiting = 0;
    Clock::time_point lastFailure{};
  };
  // Forgets runs of failures older than kForgetAfter with nothing waiting,
  // and makes room for one more address; lock_ held.
  void forgetQuiet(Clock::time_point now);

  std::function<Clock::time_point()> now_;
  std::mutex lock_;
  std::map<std::string, Peer> peers_;  // guarded by lock_
};
