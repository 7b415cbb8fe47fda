#include "pipeline/camera_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "core/process.h"
#include "core/run_statistics.h"
#include "core/settings.h"
#include "core/thread_name.h"
#include "core/watchdog.h"
#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/codec.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "pipeline/rule_lookup.h"

namespace {

std::atomic<dvrFrameSink*> frameSink{nullptr};
std::atomic<dvrRuleLookup*> ruleLookup{nullptr};

// 1 true, 0 false, -1 no rule of that name (also when there is no rule set).
int ruleValue(std::string_view name) {
  dvrRuleLookup* lookup = ruleLookup.load();
  return lookup ? lookup->ruleValue(name) : -1;
}

}  // namespace

dvrFrameSink* dvrFrameSinkInstance() { return frameSink.load(); }
void dvrSetFrameSink(dvrFrameSink* sink) { frameSink.store(sink); }
dvrRuleLookup* dvrRuleLookupInstance() { return ruleLookup.load(); }
void dvrSetRuleLookup(dvrRuleLookup* lookup) { ruleLookup.store(lookup); }

std::mutex& dvrEncoderLock() {
  static std::mutex lock;
  return lock;
}

dvrCameraThread::Environment dvrCameraThread::systemEnvironment() {
  Environment env;
  env.milliseconds = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  return env;
}

dvrCameraThread::dvrCameraThread(dvrCamera& camera, Environment env)
    : camera_(camera), env_(std::move(env)) {
  if (!env_.milliseconds) env_.milliseconds = systemEnvironment().milliseconds;
}

dvrCameraThread::~dvrCameraThread() { stop(); }

void dvrCameraThread::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    stopping_ = false;
    ended_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void dvrCameraThread::stop() {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // The loop tests stopping_ before every wait for a picture, but may have
  // tested it just before we set it: a cancel issued before its wait began
  // may be lost (a kind's cancel need not outlive the wait it finds), so the
  // cancel is repeated until the loop has ended. The cancel takes none of
  // the camera's locks, and neither does this wait.
  for (;;) {
    camera_.cancelGrab();
    std::unique_lock<std::mutex> lock(waitLock_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(kCancelRepeatMs), [this] { return ended_; })) break;
  }
  thread_.join();
}

void dvrCameraThread::pause(int milliseconds) {
  if (env_.sleep) {
    env_.sleep(milliseconds);
    return;
  }
  std::unique_lock<std::mutex> lock(waitLock_);
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_.load(); });
}

void dvrCameraThread::run() {
  // The thread carries its camera's name (15 characters at most).
  dvrNameThisThread(camera_.name());
  camera_.copySettings(settings_);
  const bool streaming = settings_.streaming();
  const std::uint64_t key = dvrOKThread::threadKey();
  dvrOKThread* watchdog = settings_.watched() ? dvrWatchdog() : nullptr;
  if (watchdog) watchdog->addModule(key, kWatchdogSeconds, camera_.name());
  gridRate_ = 0;  // the frame grid starts with the first pass

  Counters counters;
  while (!stopping_) {
    if (watchdog) watchdog->alive(key);
    // This frame's settings, taken before any of the camera's locks.
    camera_.copySettings(settings_);
    if (camera_.isReinitialising()) {
      paused_ = true;
      pause(kPausedMs);
      continue;
    }
    paused_ = false;
    passStart_ = env_.milliseconds();
    const bool remote = camera_.isRemote();
    // The wait for a picture (a board input's next picture, a network
    // transfer) holds none of the camera's locks: a stalled input must not
    // hold up the camera's windows, its settings or its stop.
    if (!camera_.prepareGrab()) {
      // Nothing new came in (a network camera whose fetch failed, or that is
      // disabled; a board input whose wait failed or was cancelled): wait out
      // the frame period, so that an unreachable source is asked again at the
      // frame rate and not in a tight loop.
      if (!stopping_) pause(nextFrameWait(env_.milliseconds()));
      continue;
    }
    bool grabbed = false;
    {
      std::lock_guard<std::recursive_mutex> codecGuard(camera_.codecLock());
      std::lock_guard<std::recursive_mutex> imageGuard(camera_.imageLock());
      dvrImage* image = camera_.image();
      if (!image) break;  // the camera lost its buffer: end; it stays marked running until stop
      grabbed = camera_.grab();
      if (grabbed && !processFrame(*image, streaming, remote, counters)) break;
    }
    if (handOffRefused_) retryHandOff();
    if (!grabbed) {
      dvrCountFrameEvent(dvrFrameEvent::grabFailed);
      // The wait after a failed grab is taken without the locks, so that a
      // re-initialisation on the command thread is not held up by it.
      pause(kGrabFailedMs);
      continue;
    }
    {
      const std::int64_t now = env_.milliseconds();
      camera_.frames().countFrame(static_cast<std::uint32_t>(now));
      pause(remote ? kRemoteMs : nextFrameWait(now));
    }
  }
  stopping_ = true;
  if (watchdog) watchdog->removeModule(key);
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    ended_ = true;
  }
  wake_.notify_all();
}

int dvrCameraThread::nextFrameWait(std::int64_t now) {
  const int rate = settings_.frameRate();
  if (rate <= 0) {
    gridRate_ = 0;
    return kNoFrameRateMs;
  }
  // The deadlines lie on a grid from an anchor, the k-th at anchor + k *
  // 1000 / rate: the time a pass takes beyond its wait (the hand-over, the
  // locks, a late wake-up) is made up by the next wait instead of adding up.
  if (rate != gridRate_) {
    gridRate_ = rate;
    gridAnchor_ = passStart_;  // this pass began the grid's first period
    gridFrames_ = 0;
  }
  ++gridFrames_;
  std::int64_t deadline = gridAnchor_ + gridFrames_ * 1000 / rate;
  // More than a period behind (a stall, a slow grab): a new grid from now,
  // rather than a burst of frames to catch up.
  if (now - deadline > 1000 / rate) {
    gridAnchor_ = now;
    gridFrames_ = 1;
    deadline = now + 1000 / rate;
  }
  return static_cast<int>(std::clamp<std::int64_t>(deadline - now, 0, 1000));
}

bool dvrCameraThread::processFrame(dvrImage& image, bool streaming, bool remote, Counters& counters) {
  dvrCameraFrames::Statistics& stats = camera_.frames().statistics();
  image.setFrameNumber(counters.frameNumber++);
  ++counters.sinceRecorded;
  camera_.frames().markNewFrame();

  const bool record = decide(counters.sinceRecorded, counters.postMotion);
  if (stopping_) return false;

  dvrCodec* codec = camera_.codec();
  bool compressed = false;
  if (!streaming) {
    std::lock_guard<std::mutex> encoderGuard(dvrEncoderLock());
    image.setBusy(1);
    if (record && codec && !remote) compressed = codec->compress();
    image.setBusy(0);
  }
  if (compressed) camera_.frames().countCompressedSize(image.compressedSize());

  stats.framesProcessed.fetch_add(1, std::memory_order_relaxed);
  dvrCountFrameEvent(dvrFrameEvent::grabbed);
  // Only a frame that compressed into a payload the frame header can announce
  // (1 to 262143 bytes) is handed off: after a failed compression the buffer
  // holds an old frame or nothing, and the frame counts as not recorded.
  const int size = image.compressedSize();
  const bool payloadValid =
      compressed && size >= 1 && static_cast<std::uint32_t>(size) <= dvrFRAME_MAX_PAYLOAD;
  if (record && !remote && !streaming && codec && !payloadValid) dvrCountFrameEvent(dvrFrameEvent::encoderFailed);
  if (record && !remote && (streaming || (codec && payloadValid))) {
    int handed = 1;
    if (streaming) {
      handed = camera_.streamFrame();
    } else {
      handOff();
    }
    stats.framesRecorded.fetch_add(handed, std::memory_order_relaxed);
    counters.sinceRecorded = 0;
  } else if (!remote) {
    stats.motionRecording.store(0, std::memory_order_relaxed);
  }
  return true;
}

bool dvrCameraThread::decide(int sinceRecorded, int& postMotion) {
  const dvrCamera::FrameSettings& s = settings_;
  dvrCameraFrames::Statistics& stats = camera_.frames().statistics();
  constexpr auto relaxed = std::memory_order_relaxed;

  // A global rule name that names no rule allows recording.
  const std::string_view global = s.globalRule();
  const bool allowed = global.empty() || ruleValue(global) != 0;

  bool record = false;
  if (!camera_.isRemote()) {
    const int motion = camera_.detectMotion(s);
    stats.lastMotion.store(motion, relaxed);
    const std::int32_t previous = stats.motionRecording.load(relaxed);
    std::int32_t recording = 0;
    const std::string_view motionRule = s.motionRule();
    if (motion > 0 && allowed && (motionRule.empty() || ruleValue(motionRule) != 0)) {
      record = true;
      postMotion = s.postFrames() + 1;
      recording = 1;
    }
    // Only this thread writes the state: readers see 0 or 1, never a step between.
    stats.motionRecording.store(recording, relaxed);
    if (recording != previous) camera_.notify(dvrNOTIFY_RECORDING);
  }
  // Frames after a motion keep being recorded even once the global rule turns false.
  if (postMotion > 0) {
    --postMotion;
    record = true;
  }

  const int rate = s.frameRate();
  const std::string_view continuousRule = s.continuousRule();
  const bool continuous = allowed && !continuousRule.empty() && ruleValue(continuousRule) == 1;
  if (continuous) {
    const int continuousRate = s.continuousFrameRate();
    const int spacing = continuousRate > 0 && continuousRate < rate ? rate / continuousRate : 0;
    if (sinceRecorded > spacing) record = true;
    stats.continuousRecording.store(1, relaxed);
    return record;
  }
  stats.continuousRecording.store(0, relaxed);
  if (!record) return false;
  const int motionRate = s.motionFrameRate();
  const int spacing = motionRate > 0 && motionRate < rate ? rate / motionRate : 0;
  return sinceRecorded > spacing;
}

void dvrCameraThread::handOff() {
  std::lock_guard<std::recursive_mutex> codecGuard(camera_.codecLock());
  dvrCodec* codec = camera_.codec();
  if (!codec) return;
  std::lock_guard<std::recursive_mutex> imageGuard(camera_.imageLock());
  dvrImage* image = camera_.image();
  dvrFrameSink* sink = dvrFrameSinkInstance();
  if (!image || !sink) return;  // passive mode: compressed but not stored

  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  dvrFrameHeader& header = record_.header;
  record_.reserved = 0;
  record_.seconds = static_cast<std::int32_t>(now / 1000);
  record_.milliseconds = static_cast<std::uint16_t>(now % 1000);
  record_.device = camera_.board() ? camera_.board()->boardId() : camera_.deviceNumber();
  record_.input = camera_.input();
  header.payloadSize = static_cast<std::uint32_t>(image->compressedSize());
  header.width = image->width();
  header.height = image->height();
  header.flags = image->keyFrame() != 0 ? dvrFRAME_FLAG_KEY : 0;
  header.extensionLength = 0;
  image->packMotionBits();
  if (const std::uint8_t* bits = image->buffer(dvrBUF_MOTION_BITS))
    std::memcpy(header.motion.data(), bits, dvrFRAME_MOTION_BYTES);
  header.setFourcc(codec->fourcc());

  const std::uint8_t* payload = image->buffer(dvrBUF_COMPRESSED);
  const int size = image->compressedSize();
  if (sink->put(record_, payload, size)) {
    dvrCountFrameEvent(dvrFrameEvent::handedOff);
    return;
  }
  if (stopping_) {
    dvrCountFrameEvent(dvrFrameEvent::queueLost);
    return;
  }
  // A full queue is offered the frame again by retryHandOff once the
  // camera's locks are released: readers of the picture must not wait for
  // the store.
  dvrCountFrameEvent(dvrFrameEvent::queueRetried);
  refused_.assign(payload, payload + (payload && size > 0 ? size : 0));
  handOffRefused_ = true;
}

void dvrCameraThread::retryHandOff() {
  handOffRefused_ = false;
  dvrFrameSink* sink = dvrFrameSinkInstance();
  if (!sink) return;
  const int size = static_cast<int>(refused_.size());
  // A full queue is retried for half a second; after that the frame is lost.
  // Asked to end meanwhile, the thread gives the frame up at once.
  for (int retry = 1;; ++retry) {
    pause(kRetryMs);
    if (sink->put(record_, refused_.data(), size)) break;
    if (retry == kRetries || stopping_) {
      dvrCountFrameEvent(dvrFrameEvent::queueLost);
      return;
    }
    dvrCountFrameEvent(dvrFrameEvent::queueRetried);
  }
  dvrCountFrameEvent(dvrFrameEvent::handedOff);
}
