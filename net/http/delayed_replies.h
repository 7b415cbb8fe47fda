// Replies held back: connections whose answer must wait (a failed login's,
// see dvrLoginThrottle), each answered and closed at its time by one thread
// of their own ("http delay"), so that no worker of the server waits
// meanwhile.
//
// Threads: hold() from the workers; the destructor (the server's stop)
// closes every held connection unanswered and joins the thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class dvrNetwork;
class dvrLoginThrottle;

class dvrHTTPDelayedReplies {
 public:
  using Clock = std::chrono::steady_clock;
  // Connections held at most; a further one is closed at once, unanswered.
  static constexpr std::size_t kMaxHeld = 64;
  // A held reply that the peer does not take within this is dropped.
  static constexpr int kSendWaitMs = 1000;

  explicit dvrHTTPDelayedReplies(dvrLoginThrottle& throttle);
  ~dvrHTTPDelayedReplies();
  dvrHTTPDelayedReplies(const dvrHTTPDelayedReplies&) = delete;
  dvrHTTPDelayedReplies& operator=(const dvrHTTPDelayedReplies&) = delete;

  // Sends reply on the connection once delay has passed, then closes it;
  // tells the throttle answered(address) when it lets the connection go,
  // answered or not.
  void hold(std::unique_ptr<dvrNetwork> connection, std::string reply, std::chrono::milliseconds delay,
            std::string address);
  std::size_t held();

 private:
  struct Held {
    Clock::time_point due;
    std::unique_ptr<dvrNetwork> connection;
    std::string reply;
    std::string address;
  };
  void run();

  dvrLoginThrottle& throttle_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Held> held_;  // guarded by lock_
  bool stopping_ = false;   // guarded by lock_
  std::thread thread_;
};
