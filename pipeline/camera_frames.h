// The frames of one camera as they are handed on: the statistics the capture
// thread keeps, the new-frame flag the camera windows take, the serial that
// names the picture in the image buffer, and that picture's time. Each camera
// owns one (dvrCamera::frames()).
//
// Threads: the capture thread (or, for a replay camera, whoever shows a
// recorded frame) writes; panels, rules, servers and board ticks read. Every
// value stands on its own: relaxed atomics, the new-frame flag under its own
// small lock, the serial with release/acquire so that a reader who sees it
// change sees the picture that changed it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class dvrCameraFrames {
 public:
  struct Statistics {
    std::atomic<float> framesPerSecond{0.0f};
    std::atomic<std::int32_t> framesProcessed{0};
    std::atomic<std::int32_t> framesRecorded{0};
    std::atomic<std::int32_t> lastCompressedSize{0};
    std::atomic<std::int32_t> averageCompressedSize{0};
    std::atomic<std::int32_t> lastMotion{0};
    std::atomic<std::int32_t> continuousRecording{0};
    std::atomic<std::int32_t> motionRecording{0};
    // Set by stream cameras only: 1 pictures arriving, 3 waiting, 5 connecting, 9 no connection.
    std::atomic<std::int32_t> connectionState{0};

    // Every value back to 0; while no capture thread runs.
    void reset();
  };

  Statistics& statistics() { return stats_; }
  const Statistics& statistics() const { return stats_; }
  // Counts a grabbed frame; every 4995 ms or more of the millisecond clock
  // the frame rate of the window is measured (over 5 s) and the window
  // restarts. Capture thread.
  void countFrame(std::uint32_t milliseconds);
  // The rate over the last few seconds for whoever reports it: the measured
  // one while pictures come, 0 once none has come for kQuietMs (an outage
  // shows at once, not when the next window would end). And how long ago
  // the last picture came, in milliseconds; -1 before the first. Any thread.
  static constexpr std::int64_t kQuietMs = 2500;
  float recentRate() const;
  std::int64_t sinceLastFrameMs() const;
  // Takes a compressed size into the size statistics. Capture thread.
  void countCompressedSize(int size);

  // Frame handshake with the camera window: the capture thread marks a new
  // frame (which also changes the picture serial); takeNewFrame answers true
  // once per new frame.
  void markNewFrame();
  bool takeNewFrame();
  // Whether a frame has arrived that no window has taken yet (not taking it).
  bool newFrameWaiting() const;
  // Whether a window has asked for a new frame within the last kWatchedMs:
  // a camera that decodes only what it needs decodes every frame then. Any thread.
  static constexpr std::int64_t kWatchedMs = 2000;
  bool watched() const;
  // Counts as a look at the camera for watched() without taking the
  // new-frame flag (a reader that is no window: a relay to a remote peer).
  void markWatched();

  // Changes whenever the picture in the image buffer does (a new frame, a
  // new or dropped buffer), under the camera's image lock; read it under that
  // lock to name the picture one copies, or without a lock to see whether a
  // copy taken before is still the current picture. Never 0.
  std::uint64_t pictureSerial() const { return pictureSerial_.load(std::memory_order_acquire); }
  // Called under the image lock by whoever changes the picture.
  void pictureChanged() { pictureSerial_.fetch_add(1, std::memory_order_release); }

  // The time of the picture in the image buffer.
  std::int64_t seconds() const { return seconds_.load(std::memory_order_relaxed); }
  int milliseconds() const { return milliseconds_.load(std::memory_order_relaxed); }
  // Stamps the current system time (a grabbed picture).
  void stampTime();
  // A given time: the recorded time of a replayed picture.
  void setTime(std::int64_t seconds, int milliseconds);

 private:
  Statistics stats_;
  std::int32_t windowFrames_ = 0;  // capture thread
  std::uint32_t windowStart_ = 0;  // capture thread
  std::atomic<std::uint64_t> pictureSerial_{1};
  std::atomic<std::int64_t> seconds_{0};
  std::atomic<std::int32_t> milliseconds_{0};
  std::atomic<std::int64_t> lastLook_{0};  // steady ms of the last takeNewFrame, 0 never
  std::atomic<std::int64_t> lastFrame_{0};  // steady ms of the last counted frame, 0 never
  mutable std::mutex flagLock_;
  bool seen_ = false;  // guarded by flagLock_
};
