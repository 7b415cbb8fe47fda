// The PTZ input of one camera window and its translation into dome command
// lines, one tick (20 ms) at a time.
//
// Mouse, wheel and key handlers add amounts or steer by the pointer; each
// tick turns what was gathered into at most one movement line ("dome %s ptz
// %d %d %d", "dome %s focus %d", "dome %s iris %d"), at most one per 100 ms,
// and runs the stop countdown that ends a movement with "dome %s ptz 0 0 0"
// and "dome %s focus 0". The lines are returned for the window to execute.
//
// Threads: main thread only (the handlers and the tick are toolkit events).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class dvrPtzControl {
 public:
  // What the tick needs of the camera.
  struct Camera {
    std::string objectName;  // the name commands address it by
    bool hasDome = false;    // dometype not 0
    bool relative = true;    // domecontrol not "absolute"
    int xSpeed = 5, ySpeed = 5, zSpeed = 5;  // domexspeed, domeyspeed, domezspeed
    bool live = true;        // a live window (playback windows send no stop)
  };

  // Amounts consumed by the next tick (keys and the wheel).
  void addPan(int step) { pan_ += step; }
  void addTilt(int step) { tilt_ += step; }
  void addZoom(int step) { zoom_ += step; }
  void addFocus(int step) { focus_ += step; }
  void addIris(int step) { iris_ += step; }
  // A joystick reading: its pan and tilt stand for the next tick (not
  // multiplied by the speeds), unless the mouse steers.
  void joystick(int pan, int tilt) {
    joystickPan_ = pan;
    joystickTilt_ = tilt;
    joystickDelivered_ = true;
  }

  // Left button down, or movement with it held (drag): each tick steers by
  // the pointer's offset from the panel's centre.
  void mouseSteer(int x, int y, int panelWidth, int panelHeight, bool dragging);
  // Left button up or the pointer leaving the window: the mouse PTZ ends;
  // after a drag the answer holds the stop line (live windows) and the
  // countdown is cleared.
  std::vector<std::string> mouseRelease(const Camera& camera);
  bool mouseActive() const { return mouseActive_; }

  // One tick at the given millisecond clock: the lines to execute.
  std::vector<std::string> tick(const Camera& camera, std::int64_t nowMs);
  // The stop procedure: the lines that stop the dome (live windows), countdown 0.
  std::vector<std::string> stop(const Camera& camera);

  int countdown() const { return countdown_; }

 private:
  int pan_ = 0, tilt_ = 0, zoom_ = 0, focus_ = 0, iris_ = 0;
  int joystickPan_ = 0, joystickTilt_ = 0;
  bool joystickDelivered_ = false;
  int countdown_ = -1;  // ticks until a stop is sent; negative or 0: none due
  std::int64_t lastCommandMs_ = -1000000;
  bool mouseActive_ = false, dragged_ = false;
  int pointerX_ = 0, pointerY_ = 0, panelWidth_ = 1, panelHeight_ = 1;
};
