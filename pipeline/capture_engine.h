// The capture side of the core: the board container (and, with the camera
// kinds, the camera container) as the command interpreter reaches them.
// The core owns it; the application creates it at "Starting the core engine...".
//
// Threads: the command thread, except where a container says otherwise:
// other threads (capture threads evaluating rules, among others) reach the
// boards and cameras only through dvrCapture() and the containers' shared
// lookups (shareBoard, shareCamera, the snapshots), which keep what they
// answer alive while it is held. The engine's own operations drop every
// snapshot before they delete anything, since a deletion waits until no
// other holder is left. Locks, outermost first: a camera's codec lock, its
// image lock (a capture thread holds both while it asks for rule values),
// the rule set's lock, then the camera list's or the board list's lock
// (never both at once, and nothing is taken under either).
#pragma once

#include <string>
#include <string_view>

#include "core/engine.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"

class dvrConsole;

class dvrCaptureEngine : public dvrCaptureSide {
 public:
  // Registers its part of the "status" report (boards and cameras).
  dvrCaptureEngine();
  ~dvrCaptureEngine() override;
  // The boards and cameras as they run now, a line each.
  std::string statusText();

  dvrBoardContainer& boards() { return boards_; }
  dvrCameraContainer& cameras() { return cameras_; }

  dvrObject* findBoard(std::string_view name) override { return boards_.findBoard(name); }
  dvrObject* findCamera(std::string_view name) override;
  void initCameras() override { cameras_.initAll(); }
  bool openAndStartBoards() override { return boards_.openAndStartAll(); }
  void startCameras() override { cameras_.startAll(); }
  bool stopCameras() override { return cameras_.stopAll(); }
  void stopBoards() override { boards_.stopAll(); }
  bool deleteBoardAndCameras(std::string_view name) override;
  void deleteAllCameras() override { cameras_.deleteAllCameras(); }
  // The cameras go first: they hold their boards' inputs.
  bool deleteAllBoards() override;
  void tickBoards() override;
  // Stops, re-initialises and starts every camera whose "restartnow" is 1, then clears it.
  void restartFlaggedCameras() override;
  // "addcard <keyword> <name>", the board's settings, then three empty lines, per board.
  std::string boardSettingsText() override;
  std::string cameraSettingsText() override { return cameras_.settingsText(); }
  void shutdown() override;

 private:
  // Declared after the boards so that the cameras are destroyed first.
  dvrBoardContainer boards_;
  dvrCameraContainer cameras_;
  int statusToken_ = 0;
};

// The capture engine of the process's core, or null.
dvrCaptureEngine* dvrCapture();

// Installs a capture engine in the process's core and binds AddCard,
// AddCamera, DelCamera, DelCameras and Dome.
void dvrStartCapturePipeline();
