// The PTZ steering of one camera: its dome controller, made from the
// camera's "dometype", "domeaddr" and "domecom" settings, and the words of a
// "Dome" line turned into dome calls. Each camera owns one
// (dvrCamera::domeSteering()).
//
// Threads: the command thread rebuilds the controller and runs Dome lines;
// camera windows read the dome's state. Everything is under lock(), which
// users of dome() hold while they use it.
#pragma once

#include <memory>
#include <mutex>

#include "pipeline/dome.h"

class dvrSettingSet;
struct dvrCommand;

class dvrCameraDome {
 public:
  dvrCameraDome();
  ~dvrCameraDome();
  dvrCameraDome(const dvrCameraDome&) = delete;
  dvrCameraDome& operator=(const dvrCameraDome&) = delete;

  std::recursive_mutex& lock() const { return lock_; }
  // The controller, or null; hold lock() while using it.
  dvrDome* dome() const { return dome_.get(); }

  // Makes the controller again from the camera's settings: on the board
  // named by "domecom" when there is one, else on the serial port it names
  // ("COM3" is port 3). True when a dome exists or the camera takes the dome
  // commands itself ("Network").
  bool rebuild(const dvrSettingSet& settings);
  // A parsed "Dome" line (camera name, then the dome's words): false without
  // a dome; true otherwise, also for words the dome does not know (logged).
  bool command(const dvrCommand& command);
  // Drops the controller.
  void reset();

 private:
  mutable std::recursive_mutex lock_;
  std::unique_ptr<dvrDome> dome_;  // guarded by lock_
};
