// A camera: one video source, normally an input of a board. The base class
// declares the common settings, keeps the board and input, owns the image
// buffer and the codec, and turns its settings into board calls. Camera
// kinds fill the resolution table and the format list, and the capture
// thread drives grab, detectMotion and the codec through the hooks below.
//
// Threads: the command thread changes settings, starts, stops and
// re-initialises; the capture thread grabs and compresses; panels, rules and
// board ticks read the image and statistics. The statistics and the motion
// copies are atomics (relaxed: only the current value matters); the capture
// thread reads settings only through its own per-frame copy (copySettings).
// Locks are re-entrant; where two are taken the codec lock comes before the
// image lock, and a setting set's lock comes after both.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/settings.h"
#include "pipeline/dome.h"

class dvrBoard;
class dvrCameraThread;
class dvrCodec;
class dvrImage;
struct dvrCommand;

class dvrCamera : public dvrObject {
 public:
  static constexpr int kMaxResolutions = 16;

  struct Size {
    int width = 0;
    int height = 0;
  };

  // What the capture thread writes and the panels, rules and board ticks
  // read, each value on its own (relaxed atomics).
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

  // The settings a capture thread reads, copied once per frame under the
  // camera's set lock (and the global set's) into the thread's own copy by
  // copySettings. Owned by the capture thread.
  class FrameSettings {
   public:
    std::int32_t frameRate() const { return camera_.intAt(kFrameRate); }                // "framerate"
    std::int32_t continuousFrameRate() const { return camera_.intAt(kContinuousRate); }  // "framerate_c"
    std::int32_t motionFrameRate() const { return camera_.intAt(kMotionRate); }          // "framerate_m"
    std::int32_t postFrames() const { return camera_.intAt(kPostFrames); }               // "postframes"
    bool streaming() const { return camera_.intAt(kStreaming) != 0; }                    // "streaming"
    // "wd_override" is -1 for a camera kept out of the software watchdog (0 for kinds without it).
    bool watched() const { return camera_.intAt(kWatchdogOverride) != -1; }
    std::string_view motionRule() const { return camera_.textAt(kMotionRule); }          // "recordbyrule"
    std::string_view continuousRule() const { return camera_.textAt(kContinuousRule); }  // "recordbyruleC"
    // The global "globalrecordrule" (empty without global settings).
    std::string_view globalRule() const { return global_.textAt(0); }

   private:
    friend class dvrCamera;
    enum Slot { kFrameRate, kContinuousRate, kMotionRate, kPostFrames, kStreaming, kWatchdogOverride,
                kMotionRule, kContinuousRule };
    dvrSettingValues camera_{"framerate",  "framerate_c", "framerate_m",  "postframes",
                             "streaming",  "wd_override", "recordbyrule", "recordbyruleC"};
    dvrSettingValues global_{"globalrecordrule"};
  };

  // The board may be null (cameras fed from elsewhere).
  explicit dvrCamera(dvrBoard* board);
  ~dvrCamera() override;

  int applySetting(const dvrCommand& command, int flag) override;

  virtual int maxFrameRate();
  virtual int minFrameRate() { return 1; }
  virtual void setReplay(bool on) { replay_.store(on, std::memory_order_relaxed); }
  virtual bool isStreamSource() { return false; }
  virtual bool setResolution(int index);
  virtual bool setFormat(int format);
  virtual int setFrameRate(int fps);
  // Claims the board input; on success remembers it.
  virtual bool attachInput(int input);
  virtual bool start();
  // Ends the capture thread (its picture wait cancelled first, then joined),
  // then stops the board input. Returns promptly even while the input gives
  // no pictures. Command thread, holding none of the camera's locks.
  virtual bool stop();
  virtual void onStart() {}
  // Work a grab needs before the camera's locks are taken, on the capture
  // thread: the wait for the board input's next picture (the board's
  // awaitFrame), a network transfer; nothing that waits may hold up the
  // camera's windows, settings or stop. False when no new picture came (the
  // thread then waits a frame period).
  virtual bool prepareGrab();
  // Releases a wait of prepareGrab or grab under way on the capture thread
  // (base: the board's picture wait for the input). Called by the capture
  // thread's stop, from the command thread, until the thread has ended; it
  // takes none of the camera's locks (the capture thread may hold them).
  virtual void cancelGrab();
  virtual bool grab();
  virtual int detectMotion();
  virtual void setBrightness(int value);
  virtual void setContrast(int value);
  virtual void setSharpness(int value);
  virtual void setColor(int value);
  virtual void setHue(int value);
  // A key interval below 0 keeps the codec's own.
  virtual bool createCodec(std::string_view name, int mode, int keyInterval);
  virtual bool recreateCodec();
  virtual double frameAspect();
  // A parsed "Dome" line (camera name, then the dome's words), under the
  // dome lock: false without a dome; true otherwise, also for words the
  // dome does not know (logged).
  virtual bool domeCommand(const dvrCommand& command);
  // Declare "resolution" and "format"; kinds call them and then add their choices.
  virtual void declareResolution();
  virtual void declareFormat();
  virtual int streamFrame() { return 0; }
  // How the camera's source delivers, in words for the "status" report
  // (any thread); empty when it has nothing to say (a board input).
  virtual std::string connectionText() const;

  // Rebuilds the image buffer and the codec from the settings; restarts the
  // camera when it was running. False without a board.
  bool reinit();

  dvrBoard* board() const { return board_; }
  int input() const { return input_; }
  int deviceNumber() const { return device_; }
  bool isPal() const { return pal_ != 0; }
  bool isRunning() const { return running_; }
  bool isReinitialising() const { return reinitialising_; }
  bool isRemote() const { return remote_.load(std::memory_order_relaxed); }
  bool isReplay() const { return replay_.load(std::memory_order_relaxed); }

  // The type code the container created the camera for (-1 otherwise).
  int typeCode() const { return typeCode_; }
  void setTypeCode(int code) { typeCode_ = code; }

  const std::vector<Size>& resolutions() const { return resolutions_; }
  const std::vector<int>& formats() const { return formats_; }
  Size forcedSize() const { return forced_; }
  void setForcedSize(int width, int height) { forced_ = {width, height}; }

  // The image buffer and codec; hold imageLock() / codecLock() while using them.
  dvrImage* image() const { return image_.get(); }
  dvrCodec* codec() const { return codec_.get(); }
  const std::string& codecName() const { return codecName_; }
  int codecMode() const { return codecMode_; }
  std::recursive_mutex& codecLock() const { return codecLock_; }
  std::recursive_mutex& imageLock() const { return imageLock_; }
  std::recursive_mutex& domeLock() const { return domeLock_; }
  // The dome controller, or null; hold domeLock() while using it.
  dvrDome* dome() const { return dome_.get(); }

  // Motion copies: sensitivity A, sensitivity B, noise filter, tolerance and
  // detection type, kept by "set camera" lines for the capture thread.
  int motionSensA() const { return motSensA_.load(std::memory_order_relaxed); }
  int motionSensB() const { return motSensB_.load(std::memory_order_relaxed); }
  int motionNoiseFilter() const { return motEdge_.load(std::memory_order_relaxed); }
  int motionTolerance() const { return motTol_.load(std::memory_order_relaxed); }
  int motionType() const { return motType_.load(std::memory_order_relaxed); }

  // The time of the picture in the image buffer (stamped by grab).
  std::int64_t frameSeconds() const { return frameSeconds_.load(std::memory_order_relaxed); }
  int frameMilliseconds() const { return frameMilliseconds_.load(std::memory_order_relaxed); }

  // The capture thread's per-frame copy of its settings; from any thread,
  // holding none of the camera's locks or all of them.
  void copySettings(FrameSettings& out) const;

  Statistics& statistics() { return stats_; }
  const Statistics& statistics() const { return stats_; }
  // Counts a grabbed frame; every 4995 ms or more of the millisecond clock
  // the frame rate of the window is measured (over 5 s) and the window restarts.
  void countFrame(std::uint32_t milliseconds);
  // Takes the compressed size of the image buffer into the size statistics.
  void countCompressedSize(int size);

  // Frame handshake with the camera window: the capture thread marks a new
  // frame; takeNewFrame answers true once per new frame.
  void markNewFrame();
  // Changes whenever the picture in the image buffer does (a new frame, a
  // new or dropped buffer), under the image lock; read it under that lock to
  // name the picture one copies, or without a lock to see whether a copy
  // taken before is still the current picture. Never 0.
  std::uint64_t pictureSerial() const { return pictureSerial_.load(std::memory_order_acquire); }
  bool takeNewFrame();
  // Whether a frame has arrived that no window has taken yet (not taking it).
  bool newFrameWaiting() const;

 protected:
  // The capture thread: made and run by start, ended and joined by stop
  // (dvrCameraThread). Kinds without a capture loop of their own keep these.
  virtual void runCaptureThread();
  virtual void endCaptureThread();
  // Re-creates the dome controller from domecom, domeaddr and dometype,
  // under the dome lock: true when a dome exists or the camera takes the
  // dome commands itself ("Network").
  virtual bool recreateDome();

  // Sets the frame time to the current system time (seconds and milliseconds).
  void stampFrameTime();
  // Sets the frame time to a given time: the recorded time of a replayed picture.
  void setFrameTime(std::int64_t seconds, int milliseconds);
  // Replaces the image buffer with one of width x height in format, its mask
  // loaded from the "mask0".."mask5" settings, and drops the codec, which
  // worked on the old buffer (createCodec makes the next); under the codec
  // and image locks. For cameras whose pictures come from decoding (replay
  // cameras); cameras with a board rebuild both through reinit.
  void replaceImage(int width, int height, int format);
  void addResolution(int width, int height);
  void addFormat(int format);
  void setRemote(bool on) { remote_.store(on, std::memory_order_relaxed); }

 private:
  void restart();
  void declareSettings();

  dvrBoard* board_;
  std::int32_t input_ = -1;
  std::int32_t device_ = -1;
  std::int32_t pal_ = 1;
  int typeCode_ = -1;
  std::vector<Size> resolutions_;
  std::vector<int> formats_;
  Size forced_;
  std::unique_ptr<dvrImage> image_;  // guarded by imageLock_
  std::unique_ptr<dvrCodec> codec_;  // guarded by codecLock_
  std::unique_ptr<dvrDome> dome_;    // guarded by domeLock_
  std::string codecName_ = "NULL";
  int codecMode_ = 1;
  std::unique_ptr<dvrCameraThread> thread_;  // command thread
  std::atomic<bool> running_{false};
  std::atomic<bool> reinitialising_{false};  // read by the capture thread
  std::atomic<bool> remote_{false};
  std::atomic<bool> replay_{false};
  bool frameSeen_ = false;  // guarded by frameFlagLock_
  // Written by the command thread, read by the capture thread.
  std::atomic<std::int32_t> motSensA_{4};
  std::atomic<std::int32_t> motSensB_{8};
  std::atomic<std::int32_t> motEdge_{5};
  std::atomic<std::int32_t> motTol_{7};
  std::atomic<std::int32_t> motType_{0};
  // Advanced under the image lock (pictureChanged).
  std::atomic<std::uint64_t> pictureSerial_{1};
  void pictureChanged() { pictureSerial_.fetch_add(1, std::memory_order_release); }
  // Written by the capture thread (grab), read by panels and servers.
  std::atomic<std::int64_t> frameSeconds_{0};
  std::atomic<std::int32_t> frameMilliseconds_{0};
  Statistics stats_;
  std::int32_t windowFrames_ = 0;   // capture thread
  std::uint32_t windowStart_ = 0;   // capture thread
  mutable std::recursive_mutex codecLock_;
  mutable std::recursive_mutex domeLock_;
  mutable std::recursive_mutex imageLock_;
  mutable std::mutex frameFlagLock_;
};
