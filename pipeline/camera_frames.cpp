/*
 * Keeps one camera's frame statistics, new-frame flag, picture time and watch time. Per frame, the
 * capture thread feeds countFrame and countCompressedSize, and it calls markNewFrame for each new
 * picture. Windows call takeNewFrame, which also stamps the watch time that watched() reads. Rates
 * and watching use the steady clock; the picture time uses the system clock.
 */
#include "pipeline/camera_frames.h"

#include <chrono>
#include <cstdlib>

void dvrCameraFrames::Statistics::reset() {
  for (auto* value : {&framesProcessed, &framesRecorded, &lastCompressedSize, &averageCompressedSize,
                      &lastMotion, &continuousRecording, &motionRecording, &connectionState})
    value->store(0, std::memory_order_relaxed);
  framesPerSecond.store(0.0f, std::memory_order_relaxed);
}

namespace {
std::int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

float dvrCameraFrames::recentRate() const {
  const std::int64_t since = sinceLastFrameMs();
  // Before the first frame since is -1, so the rate reads 0; it also reads 0 from 2501 ms after
  // the last frame.
  return since < 0 || since > kQuietMs ? 0.0f : stats_.framesPerSecond.load(std::memory_order_relaxed);
}

std::int64_t dvrCameraFrames::sinceLastFrameMs() const {
  const std::int64_t last = lastFrame_.load(std::memory_order_relaxed);
  // 0 stands for no frame yet.
  return last == 0 ? -1 : steadyNowMs() - last;
}

void dvrCameraFrames::countFrame(std::uint32_t milliseconds) {
  lastFrame_.store(steadyNowMs(), std::memory_order_relaxed);
  ++windowFrames_;
  // The window is judged on the caller's clock, not the steady one, and llabs also restarts it
  // when that clock jumps back. The first frame after construction measures from 0: at 100000 ms
  // it reports 1 / 5 = 0.2 fps and restarts the window.
  std::int64_t moved = static_cast<std::int64_t>(milliseconds) - windowStart_;
  if (std::llabs(moved) >= 4995) {
    // Divides by 5 whatever the window's real length: 25 frames counted in the window read as 5.0
    // fps.
    stats_.framesPerSecond.store(static_cast<float>(windowFrames_) / 5.0f, std::memory_order_relaxed);
    windowStart_ = milliseconds;
    windowFrames_ = 0;
  }
}

void dvrCameraFrames::countCompressedSize(int size) {
  // Only the capture thread writes the sizes: a load and a store suffice.
  const std::int32_t average = stats_.averageCompressedSize.load(std::memory_order_relaxed);
  stats_.lastCompressedSize.store(size, std::memory_order_relaxed);
  // A running average that gives the new size a weight of 1/20: an average of 1000 and a size of
  // 3000 give (3000 + 19000) / 20 = 1100, with integer division truncating.
  stats_.averageCompressedSize.store((size + 19 * average) / 20, std::memory_order_relaxed);
}

void dvrCameraFrames::markNewFrame() {
  // The serial changes before the flag clears, so a window that takes the flag sees the new
  // serial.
  pictureChanged();
  std::lock_guard<std::mutex> lock(flagLock_);
  seen_ = false;
}

bool dvrCameraFrames::newFrameWaiting() const {
  std::lock_guard<std::mutex> lock(flagLock_);
  return !seen_;
}

void dvrCameraFrames::markWatched() {
  lastLook_.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count(),
                  std::memory_order_relaxed);
}

bool dvrCameraFrames::takeNewFrame() {
  // Even a call that finds no new frame counts as a look for watched().
  markWatched();
  std::lock_guard<std::mutex> lock(flagLock_);
  if (seen_) return false;
  seen_ = true;
  return true;
}

bool dvrCameraFrames::watched() const {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  const std::int64_t last = lastLook_.load(std::memory_order_relaxed);
  return last != 0 && now - last < kWatchedMs;
}

void dvrCameraFrames::stampTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // 1234567 ms splits into 1234 s and 567 ms.
  setTime(ms / 1000, static_cast<int>(ms % 1000));
}

void dvrCameraFrames::setTime(std::int64_t seconds, int milliseconds) {
  seconds_.store(seconds, std::memory_order_relaxed);
  milliseconds_.store(milliseconds, std::memory_order_relaxed);
}
