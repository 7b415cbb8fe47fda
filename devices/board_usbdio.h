// The USB digital I/O device: a board without camera inputs that carries 16
// digital inputs, 16 digital outputs and an RS-485 transmitter, through the
// device's vendor library (platform/usbdio). Several such boards may be
// added; they all talk to the one device the library drives.
//
// Inputs are read and outputs written in one go by refreshDigitalIO, at
// every tick ("Refresh", every 20 ms), whether the device is open or not:
// setDigitalOutput only records the request, and getDigitalInput answers
// the inputs of the last refresh. An input is active when the device reads
// it as 1 (bit i of the input mask set); no level is inverted on this
// device.
//
// RS-485: opened at the first tick at which "rs_speed" is not "Disabled",
// with that speed and the "protocol" packet size. Closing does nothing, so
// a later change of "rs_speed" or "protocol" takes effect at the next start
// of the program (each tick still sees the difference and asks again), and
// a change back to "Disabled" does not stop sending.
//
// Threads: settings, open, close and tick on the command thread. Rule
// evaluation reads the inputs on any thread (capture threads among them);
// outputs are set by "set board" lines, which rule actions hand to the
// command thread, and may be set from any thread: both tables are relaxed
// atomics. RS-485 open and write may come from any thread that holds a
// dome; the RS-485 lock guards the open flag, the speed it was opened with
// and each send. The byte count is an atomic that tick publishes as
// "dataflow".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pipeline/board.h"

class dvrBoard_usbdio : public dvrBoard {
 public:
  static constexpr int kLines = 16;
  // The largest RS-485 write the device takes in one go.
  static constexpr int kMaxWrite = 1024;
  // This board has no camera kind: the camera containers refuse type 0.
  static constexpr int kCameraType = 0;

  dvrBoard_usbdio();
  ~dvrBoard_usbdio() override;

  // Opens the device unless the library reports it open; always succeeds.
  bool open() override;
  // Closes the device when this board opened it (or found it open).
  bool close() override;
  int inputCount() override { return 0; }
  int digitalInputCount() override { return kLines; }
  int digitalOutputCount() override { return kLines; }
  // Records the requested state of output 0..15 (non-zero: on) for the next
  // refresh and answers 1; other outputs answer 0.
  int setDigitalOutput(int output, int value) override;
  // The state (0 or 1) of input 0..15 at the last refresh; 0 for others.
  int getDigitalInput(int input) override;
  // Reads the 16 inputs at once, then writes the 16 outputs at once.
  int refreshDigitalIO() override;
  int cameraType(int) override { return kCameraType; }
  const char* typeName() override { return "USBDIO"; }
  // Refresh, RS-485 re-open when "rs_speed" changed, then "dataflow".
  void tick() override;
  bool hasRS485() override { return true; }
  // False while "rs_speed" is "Disabled"; true when open or opened now.
  bool openRS485() override;
  // Sends up to kMaxWrite bytes (more: 0, nothing sent); answers the length.
  int writeRS485(const std::uint8_t* bytes, int length) override;
  // Does nothing: the device keeps its RS-485 setup.
  bool closeRS485() override { return false; }

  bool isOpen() const { return open_.load(std::memory_order_relaxed); }
  bool rs485Open() const;
  // Bytes sent over RS-485 since the board was made.
  int bytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }

 private:
  bool validLine(int line) const { return line >= 0 && line < kLines; }

  std::atomic<bool> open_{false};  // written on the command thread
  // The inputs as read by the last refresh (command thread); rules read
  // them on any thread.
  std::atomic<int> inputs_[kLines] = {};
  // The requested outputs, non-zero meaning on: any thread; the refresh
  // reads them.
  std::atomic<int> outputs_[kLines] = {};
  mutable std::mutex rsLock_;
  bool rsOpen_ = false;  // under rsLock_
  int rsSpeed_ = 0;      // the "rs_speed" RS-485 was opened with; under rsLock_
  std::uint32_t lastSetupStatus_ = 0;  // the library's answer to the last setup; under rsLock_
  std::atomic<int> bytesSent_{0};
};
