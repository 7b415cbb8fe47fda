// A camera: one video source, normally an input of a board. The base class
// declares the common settings (camera_settings.h) and a kind's shape, keeps
// the board and input, owns the image buffer and the codec, and turns its
// settings into board calls. Its frames' hand-off and statistics
// (camera_frames.h) and its dome steering (camera_dome.h) are parts it owns.
// The capture thread drives grab, detectMotion and the codec through the
// hooks below.
//
// Threads: the command thread changes settings, starts, stops and
// re-initialises; the capture thread grabs and compresses; panels, rules and
// board ticks read the image and the frames' statistics. The capture thread
// reads settings only through its own per-frame copy (copySettings).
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
#include "pipeline/camera_dome.h"
#include "pipeline/camera_frames.h"
#include "pipeline/camera_settings.h"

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

  using FrameSettings = dvrCameraFrameSettings;

  // The board may be null (cameras fed from elsewhere). A kind hands its
  // shape, declared right after the common settings.
  explicit dvrCamera(dvrBoard* board, const dvrCameraShape& shape = {});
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
  // Motion detection on the image buffer with the frame's copy of the motion settings.
  virtual int detectMotion(const FrameSettings& frame);
  virtual void setBrightness(int value);
  virtual void setContrast(int value);
  virtual void setSharpness(int value);
  virtual void setColor(int value);
  virtual void setHue(int value);
  // A key interval below 0 keeps the codec's own.
  virtual bool createCodec(std::string_view name, int mode, int keyInterval);
  virtual bool recreateCodec();
  virtual double frameAspect();
  // A parsed "Dome" line (camera name, then the dome's words): the dome
  // steering's answer (camera_dome.h).
  virtual bool domeCommand(const dvrCommand& command);
  // Declare "resolution" and "format"; the constructor calls them for a
  // shape with resolutions or formats and then adds the shape's choices.
  virtual void declareResolution();
  virtual void declareFormat();
  virtual int streamFrame() { return 0; }
  // How the camera's source delivers, in words for the "status" report
  // (any thread); empty when it has nothing to say (a board input).
  virtual std::string connectionText() const;

  // Rebuilds the image buffer and the codec from the settings; restarts the
  // camera when it was running. False without a board.
  bool reinit();

  // Whether a camera on this board runs at PAL rates (no board: PAL).
  static bool boardIsPal(const dvrBoard* board);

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

  // The dome steering (its controller under its lock).
  dvrCameraDome& domeSteering() { return dome_; }
  const dvrCameraDome& domeSteering() const { return dome_; }

  // The capture thread's per-frame copy of its settings; from any thread,
  // holding none of the camera's locks or all of them.
  void copySettings(FrameSettings& out) const;

  // The frames' hand-off, statistics and picture time.
  dvrCameraFrames& frames() { return frames_; }
  const dvrCameraFrames& frames() const { return frames_; }

 protected:
  // The capture thread: made and run by start, ended and joined by stop
  // (dvrCameraThread). Kinds without a capture loop of their own keep these.
  virtual void runCaptureThread();
  virtual void endCaptureThread();
  // Replaces the image buffer with one of width x height in format, its mask
  // loaded from the "mask0".."mask5" settings, and drops the codec, which
  // worked on the old buffer (createCodec makes the next); under the codec
  // and image locks. For cameras whose pictures come from decoding (replay
  // cameras); cameras with a board rebuild both through reinit.
  void replaceImage(int width, int height, int format);
  void setRemote(bool on) { remote_.store(on, std::memory_order_relaxed); }

 private:
  void restart();
  void setCodecQuality(int quality);
  void declareShape(const dvrCameraShape& shape);
  void addResolution(int width, int height);
  // The change handlers of the common settings (camera_settings.cpp).
  struct SettingHandler;
  static const SettingHandler* settingHandler(std::string_view key);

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
  std::string codecName_ = "NULL";
  int codecMode_ = 1;
  std::unique_ptr<dvrCameraThread> thread_;  // command thread
  std::atomic<bool> running_{false};
  std::atomic<bool> reinitialising_{false};  // read by the capture thread
  std::atomic<bool> remote_{false};
  std::atomic<bool> replay_{false};
  dvrCameraFrames frames_;
  dvrCameraDome dome_;
  mutable std::recursive_mutex codecLock_;
  mutable std::recursive_mutex imageLock_;
};
