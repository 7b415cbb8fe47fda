/*
 * Turns gathered PTZ input into dome command lines. Handlers store amounts or pointer state; tick
 * picks one source (mouse steering on relative cameras, else a joystick reading, else key and
 * wheel amounts), emits at most one movement line per 100 ms, clears the amounts and advances the
 * stop countdown, whose end appends the lines of stop.
 */
#include "ui/ptz_control.h"

#include <cstdlib>

#include "core/text.h"

namespace {

// Speeds outside 1..10 fall back to 5.
int speedOrDefault(int speed) { return speed >= 1 && speed <= 10 ? speed : 5; }
// Squares the amount but keeps its direction: -3 gives -9.
int squareKeepingSign(int v) { return v < 0 ? -v * v : v * v; }

}  // namespace

void dvrPtzControl::mouseSteer(int x, int y, int panelWidth, int panelHeight, bool dragging) {
  mouseActive_ = true;
  if (dragging) dragged_ = true;
  pointerX_ = x;
  pointerY_ = y;
  // Sizes of zero or less become 1, keeping the tick's division defined.
  panelWidth_ = panelWidth > 0 ? panelWidth : 1;
  panelHeight_ = panelHeight > 0 ? panelHeight : 1;
}

std::vector<std::string> dvrPtzControl::mouseRelease(const Camera& camera) {
  std::vector<std::string> lines;
  // A click without a drag sends no stop line and leaves the countdown as it is.
  if (mouseActive_ && dragged_) {
    if (camera.live) lines.push_back(dvrFormat("dome %s ptz 0 0 0", camera.objectName.c_str()));
    countdown_ = 0;
  }
  mouseActive_ = false;
  dragged_ = false;
  return lines;
}

std::vector<std::string> dvrPtzControl::stop(const Camera& camera) {
  std::vector<std::string> lines;
  if (camera.live) {
    lines.push_back(dvrFormat("dome %s ptz 0 0 0", camera.objectName.c_str()));
    lines.push_back(dvrFormat("dome %s focus 0", camera.objectName.c_str()));
  }
  countdown_ = 0;
  return lines;
}

std::vector<std::string> dvrPtzControl::tick(const Camera& camera, std::int64_t nowMs) {
  std::vector<std::string> lines;
  const int xs = speedOrDefault(camera.xSpeed);
  const int ys = speedOrDefault(camera.ySpeed);
  int pan = 0, tilt = 0;
  if (mouseActive_ && camera.relative) {
    // The pointer's offset from the centre in percent, scaled by speed: at 90% of the width with
    // speed 5, 5 * (90 - 50) / 20 = 10, squared to 100 below.
    pan = xs * (pointerX_ * 100 / panelWidth_ - 50) / 20;
    tilt = ys * (pointerY_ * 100 / panelHeight_ - 50) / 20;
  } else if (joystickDelivered_) {
    pan = joystickPan_;
    tilt = joystickTilt_;
  } else {
    pan = pan_ * xs;
    tilt = tilt_ * ys;
  }
  const char* name = camera.objectName.c_str();
  // One movement line per 100 ms; an amount is consumed whether sent or not.
  auto send = [&](std::string line) {
    if (nowMs - lastCommandMs_ > 100) {
      lines.push_back(std::move(line));
      lastCommandMs_ = nowMs;
    }
  };
  if (camera.hasDome) {
    if (pan != 0 || tilt != 0) {
      pan = squareKeepingSign(pan);
      tilt = squareKeepingSign(tilt);
      send(dvrFormat("dome %s ptz %d %d %d", name, pan, tilt, 0));
      // A running countdown is not extended; a new one lasts |pan| + |tilt| ticks after squaring.
      if (countdown_ <= 0) countdown_ = std::abs(pan) + std::abs(tilt);
    } else if (zoom_ != 0) {
      send(dvrFormat("dome %s ptz 0 0 %d", name, camera.zSpeed * zoom_));
      countdown_ = camera.zSpeed * std::abs(zoom_) * 4;
    } else if (focus_ != 0) {
      send(dvrFormat("dome %s focus %d", name, focus_));
      countdown_ = std::abs(focus_) * 4;
    } else if (iris_ != 0) {
      send(dvrFormat("dome %s iris %d", name, iris_));
      countdown_ = std::abs(iris_) * 4;
    }
  }
  // Amounts are dropped even when the 100 ms limit suppressed the line, so input must keep adding
  // them.
  pan_ = tilt_ = zoom_ = focus_ = iris_ = 0;
  joystickDelivered_ = false;
  // Only a countdown reaching zero on this tick stops the dome; one already at -1 or 0 stays idle.
  if (countdown_ > 0 && --countdown_ == 0)
    for (std::string& line : stop(camera)) lines.push_back(std::move(line));
  return lines;
}
