// The boards and cameras engine tests install in place of hardware.
//
// dvrFakeBoard is a board type of the test's naming whose inputs carry
// cameras of the test's camera type; its pictures, signals and digital
// inputs are what the test sets, and hooks let the test watch grabs, signal
// questions, digital outputs and the board's end. dvrFakeCamera is a camera
// with a small picture (176 x 144 UYVY unless the test gives a shape).
// dvrFakeDeviceTypes registers both kinds for a test's scope.
//
// Threads: capture threads grab and ask for signals and inputs while the
// test sets them (atomics). Hooks are set before the board or camera is in
// use and run on the thread that makes the call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/image.h"

class dvrFakeBoard : public dvrBoard {
 public:
  static constexpr int kMaxInputs = 32;
  static constexpr int kMaxDigitalInputs = 16;

  struct Traits {
    std::string type = "fakeboard";
    int cameraType = dvrCAMERA_TYPE_NONE;
    int inputs = 4;
    int digitalInputs = 0;
    // Pictures: dark with a bright bar that moves a step every grab of an
    // input (motion in every frame); otherwise the base board's test pattern.
    bool movingBar = false;
    // Its cameras wait for a Start of their own (as a remote recorder's do).
    bool camerasStartManually = false;
  };

  explicit dvrFakeBoard(Traits traits) : traits_(std::move(traits)) {}
  ~dvrFakeBoard() override {
    if (onDestroyed) onDestroyed(*this);
  }

  const char* typeName() override { return traits_.type.c_str(); }
  bool camerasStartManually() override { return traits_.camerasStartManually; }
  int cameraType(int) override { return traits_.cameraType; }
  int inputCount() override { return traits_.inputs; }
  int digitalInputCount() override { return traits_.digitalInputs; }
  int getDigitalInput(int input) override {
    return input >= 0 && input < kMaxDigitalInputs ? digitalInputs_[static_cast<std::size_t>(input)].load() : 0;
  }
  int setDigitalOutput(int output, int value) override {
    if (onDigitalOutput) onDigitalOutput(output, value);
    return 1;
  }
  // Input -1 asks whether every input has its signal.
  bool hasSignal(int input) override {
    if (onSignalAsked) onSignalAsked(input);
    if (input >= 0) return input >= kMaxInputs || !lost_[static_cast<std::size_t>(input)].load();
    for (int i = 0; i < traits_.inputs && i < kMaxInputs; ++i)
      if (lost_[static_cast<std::size_t>(i)].load()) return false;
    return true;
  }
  bool grabFrame(int input, dvrImage& image) override {
    if (input < 0 || input >= kMaxInputs) return false;
    if (!traits_.movingBar) {
      if (!dvrBoard::grabFrame(input, image)) return false;
    } else {
      std::uint8_t* frame = image.buffer(dvrBUF_CURRENT);
      if (!frame) return false;
      const int bytes = image.frameBytes();
      std::memset(frame, 16, static_cast<std::size_t>(bytes));
      const int bar = bytes / 8;
      const int step = grabs_[static_cast<std::size_t>(input)].fetch_add(1) % 7;
      std::memset(frame + step * bar, 235, static_cast<std::size_t>(bar));
    }
    if (onGrab) onGrab(input);
    return true;
  }

  // The test's side.
  void setSignal(int input, bool on) {
    if (input >= 0 && input < kMaxInputs) lost_[static_cast<std::size_t>(input)] = !on;
  }
  void setDigitalInput(int input, int value) {
    if (input >= 0 && input < kMaxDigitalInputs) digitalInputs_[static_cast<std::size_t>(input)] = value;
  }

  std::function<void(int input)> onGrab;         // after a picture was made, on the capture thread
  std::function<void(int input)> onSignalAsked;  // before a signal answer
  std::function<void(int output, int value)> onDigitalOutput;
  std::function<void(dvrFakeBoard&)> onDestroyed;

 private:
  const Traits traits_;
  std::array<std::atomic<bool>, kMaxInputs> lost_{};
  std::array<std::atomic<int>, kMaxDigitalInputs> digitalInputs_{};
  std::array<std::atomic<int>, kMaxInputs> grabs_{};
};

class dvrFakeCamera : public dvrCamera {
 public:
  // 176 x 144 UYVY, offered under "176x144" and "UYVY".
  static dvrCameraShape smallShape() {
    return dvrCameraShape().resolution(176, 144, "176x144").format(dvrFORMAT_UYVY, "UYVY");
  }

  explicit dvrFakeCamera(dvrBoard* board, const dvrCameraShape& shape = smallShape()) : dvrCamera(board, shape) {}
  // The hook sees the camera as it is (running or not); the capture thread
  // then ends while the fake still exists.
  ~dvrFakeCamera() override {
    if (onDestroyed) onDestroyed(*this);
    stop();
  }

  // A picture without a board: width x height RGB, every byte the value,
  // handed on as a new frame of the given time.
  void paint(std::uint8_t value, int width = 64, int height = 48, std::int64_t seconds = 1700000000) {
    std::lock_guard<std::recursive_mutex> lock(imageLock());
    if (!image() || image()->width() != width || image()->height() != height)
      replaceImage(width, height, dvrFORMAT_RGB24);
    std::memset(image()->buffer(dvrBUF_CURRENT), value, static_cast<std::size_t>(image()->frameBytes()));
    frames().setTime(seconds, 0);
    frames().markNewFrame();
  }

  std::function<void(dvrFakeCamera&)> onDestroyed;
};

// A fake board type and the camera type its inputs carry, registered for the
// scope of a test (before the pipeline makes boards) and unregistered at its
// end. setUpBoard and setUpCamera run on every board and camera made. A
// board whose inputs carry no camera type registers no camera.
class dvrFakeDeviceTypes {
 public:
  dvrFakeDeviceTypes(dvrFakeBoard::Traits board, dvrCameraShape camera,
                     std::function<void(dvrFakeBoard&)> setUpBoard = {},
                     std::function<void(dvrFakeCamera&)> setUpCamera = {})
      : type_(board.type), cameraType_(board.cameraType) {
    dvrBoardContainer::registerType(type_, [board, setUpBoard] {
      auto made = std::make_unique<dvrFakeBoard>(board);
      if (setUpBoard) setUpBoard(*made);
      return made;
    });
    if (cameraType_ == dvrCAMERA_TYPE_NONE) return;
    dvrCameraContainer::registerType(cameraType_, [camera, setUpCamera](dvrBoard* b) {
      auto made = std::make_unique<dvrFakeCamera>(b, camera);
      if (setUpCamera) setUpCamera(*made);
      return made;
    });
  }
  ~dvrFakeDeviceTypes() {
    if (cameraType_ != dvrCAMERA_TYPE_NONE) dvrCameraContainer::unregisterType(cameraType_);
    dvrBoardContainer::unregisterType(type_);
  }
  dvrFakeDeviceTypes(const dvrFakeDeviceTypes&) = delete;
  dvrFakeDeviceTypes& operator=(const dvrFakeDeviceTypes&) = delete;

 private:
  std::string type_;
  int cameraType_;
};
