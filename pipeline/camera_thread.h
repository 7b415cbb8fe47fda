// The capture thread of a started camera: grabs at the camera's frame rate,
// detects motion, decides frame by frame whether to record (motion,
// post-motion frames and continuous recording, each under the global
// recording rule and the camera's rule names, each with its own reduced
// rate), compresses under the process-wide encoder lock and hands recorded
// frames to the frame sink. Keeps the camera's statistics and notifies 32
// when its motion-recording state changes.
//
// Owned by its camera: made and started by the camera's start, stopped and
// joined by its stop. The wait for a picture (the camera's prepareGrab) is
// made without any lock; per frame the thread then holds the camera's codec
// lock, then its image lock, from the grab (the copy of the picture) to the
// first offer of the compressed frame to the sink. A frame the sink refuses
// (its queue is full) is copied and offered again after the locks are
// released, so that the camera's windows and servers never wait for the
// store. Whoever stops it must not hold either lock (the thread may be
// waiting for them).
//
// Stopping is cancel, then join: stop marks the thread as ending, wakes its
// own waits and cancels the camera's grab (cancelGrab) again every
// kCancelRepeatMs until the loop has ended, so that a picture wait the thread
// enters just after a cancel cannot outlast the next one, whatever the
// camera kind's cancel does with a wait that has not begun.
//
// The thread reads its camera's settings (and the global recording rule)
// only through its own copy, taken once per frame before the camera's locks;
// it writes the camera's statistics (atomics) and no setting.
//
// Threads: start and stop on the command thread; everything else on the
// capture thread itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/camera.h"
#include "pipeline/frame.h"

class dvrImage;

// Held around every compression of every camera: at most one frame in the
// recorder is being compressed at any time.
std::mutex& dvrEncoderLock();

class dvrCameraThread {
 public:
  // What the thread takes from its surroundings; tests replace them.
  struct Environment {
    // A monotonic millisecond clock (frame period and statistics window).
    std::function<std::int64_t()> milliseconds;
    // When set, replaces the thread's own wait: called with the milliseconds
    // to wait and expected to return when done. Without it the thread waits
    // on its condition variable, which stop wakes at once.
    std::function<void(int milliseconds)> sleep;
  };
  static Environment systemEnvironment();

  // Grab failures, re-initialisation and the frame period all wait here.
  static constexpr int kPausedMs = 50;
  static constexpr int kGrabFailedMs = 10;
  static constexpr int kRemoteMs = 40;
  static constexpr int kNoFrameRateMs = 10;
  static constexpr int kRetryMs = 5;
  static constexpr int kRetries = 100;
  static constexpr int kWatchdogSeconds = 200;
  // How often stop cancels the camera's grab again while the loop has not ended.
  static constexpr int kCancelRepeatMs = 10;

  explicit dvrCameraThread(dvrCamera& camera, Environment env = systemEnvironment());
  // Stops the thread if it runs.
  ~dvrCameraThread();
  dvrCameraThread(const dvrCameraThread&) = delete;
  dvrCameraThread& operator=(const dvrCameraThread&) = delete;

  // Runs the loop on a new thread (nothing when it runs already).
  void start();
  // Asks the loop to end, wakes it from its own waits, cancels the camera's
  // grab until the loop has ended and joins it. Returns promptly even while
  // the camera's input gives no pictures.
  void stop();
  bool isRunning() const { return thread_.joinable(); }
  // True while the camera re-initialises and the loop idles.
  bool isPaused() const { return paused_; }
  // True once the loop has ended by itself or been asked to.
  bool stopRequested() const { return stopping_; }

 private:
  // Loop state: frame number N, frames since the last recorded one C, and
  // the post-motion countdown P.
  struct Counters {
    std::int32_t frameNumber = 0;
    std::int32_t sinceRecorded = 0;
    std::int32_t postMotion = 0;
  };
  void run();
  // Numbers, decides, compresses and hands off the frame just grabbed, with
  // both camera locks held; false when asked to end meanwhile.
  bool processFrame(dvrImage& image, bool streaming, bool remote, Counters& counters);
  // The recording decision for the grabbed frame; called with both camera locks held.
  bool decide(int sinceRecorded, int& postMotion);
  // Builds the record and offers the compressed frame to the sink once; with
  // both camera locks held. A refused frame is copied for retryHandOff.
  void handOff();
  // Offers a refused frame again, without the camera's locks, until the sink
  // takes it, kRetries offers in all, or the thread is asked to end.
  void retryHandOff();
  void pause(int milliseconds);
  // The wait until the next deadline of the frame grid (deadlines 1000 /
  // framerate ms apart from an anchor: the start of the first pass at a
  // rate; a new anchor when the rate changes or the loop falls more than a
  // period behind), within 0..1000; framerate 0: a short wait. Called once
  // per pass, grabbed or not. So a camera keeps its rate over any length of
  // time: what a pass costs beyond its wait is taken from the next wait.
  int nextFrameWait(std::int64_t now);

  dvrCamera& camera_;
  Environment env_;
  std::thread thread_;                 // started and joined on the command thread
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;       // wakes the loop's waits (stopping_) and stop (ended_)
  bool ended_ = true;                  // guarded by waitLock_: the loop has returned
  dvrFrameRecord record_;              // capture thread only; reused for every frame
  std::vector<std::uint8_t> refused_;  // capture thread only: the payload the sink refused
  bool handOffRefused_ = false;        // capture thread only: refused_ waits for retryHandOff
  dvrCamera::FrameSettings settings_;  // capture thread only; copied at the top of every frame
  int gridRate_ = 0;                   // capture thread only: the rate of the frame grid, 0 none yet
  std::int64_t gridAnchor_ = 0;        // capture thread only: the grid's anchor (ms)
  std::int64_t gridFrames_ = 0;        // capture thread only: deadlines since the anchor
  std::int64_t passStart_ = 0;         // capture thread only: when this pass began (ms)
};
