// The PTZ input of a camera window turned into dome lines, tick by tick.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/ptz_control.h"

namespace {

using Lines = std::vector<std::string>;

// A dome camera named Gate whose three speeds can be set; every expected line in these tests names
// it.
dvrPtzControl::Camera dome(int xSpeed = 5, int ySpeed = 5, int zSpeed = 5) {
  dvrPtzControl::Camera c;
  c.objectName = "Gate";
  c.hasDome = true;
  c.xSpeed = xSpeed;
  c.ySpeed = ySpeed;
  c.zSpeed = zSpeed;
  return c;
}

// One step of a case: input, then the tick at `now` and the lines it must give.
struct Step {
  // Applied before the tick; an empty function, written nullptr in the tables, means a tick
  // without new input.
  std::function<void(dvrPtzControl&)> input;
  // Milliseconds given to tick(); the 100 ms spacing of lines is measured with it.
  long now;
  Lines lines;
};

struct Case {
  const char* label;
  dvrPtzControl::Camera camera;
  std::vector<Step> steps;
};

// The pointer of a 400 x 300 panel, held down there.
std::function<void(dvrPtzControl&)> pointer(int x, int y, bool dragging = true) {
  // Steers as if the panel were 400 x 300, so 200, 150 is its centre; dragging false stands for a
  // plain click.
  return [=](dvrPtzControl& p) { p.mouseSteer(x, y, 400, 300, dragging); };
}

TEST(PtzControl, TicksTurnInputIntoDomeLines) {
  dvrPtzControl::Camera noDome = dome();
  noDome.hasDome = false;
  // Worked values: at speed 5 the right edge gives pan 12, sent as 144; speed 10 at the bottom
  // left corner gives -25 and 25, sent as -625 and 625 with the sign kept; speeds 0 and 11 both
  // count as 5. In the dragging case only the tick at 1101 ms is more than 100 ms after the line
  // at 1000.
  const Case cases[] = {
      {"speed 5, pointer at the right edge, vertically centred: pan 12 squared",
       dome(), {{pointer(400, 150), 1000, {"dome Gate ptz 144 0 0"}}}},
      {"speed 10 at the left edge, bottom: pan -25 squared keeping its sign, tilt 25",
       dome(10, 10), {{pointer(0, 300), 1000, {"dome Gate ptz -625 625 0"}}}},
      {"pointer at the centre: no movement", dome(), {{pointer(200, 150), 1000, {}}}},
      {"speed 0 counts as 5", dome(0, 0), {{pointer(400, 150), 1000, {"dome Gate ptz 144 0 0"}}}},
      {"speed 11 counts as 5", dome(11, 11), {{pointer(400, 150), 1000, {"dome Gate ptz 144 0 0"}}}},
      {"one movement line per 100 ms while dragging",
       dome(),
       {{pointer(400, 150), 1000, {"dome Gate ptz 144 0 0"}},
        {pointer(400, 150), 1020, {}},
        {pointer(400, 150), 1100, {}},
        {pointer(400, 150), 1101, {"dome Gate ptz 144 0 0"}}}},
      {"a second wheel notch within 100 ms is consumed without a line",
       dome(5, 5, 3),
       {{[](dvrPtzControl& p) { p.addZoom(1); }, 1000, {"dome Gate ptz 0 0 3"}},
        {[](dvrPtzControl& p) { p.addZoom(1); }, 1050, {}},
        {nullptr, 1200, {}}}},
      {"keys: pan and tilt steps times the speeds, squared",
       dome(2, 3), {{[](dvrPtzControl& p) { p.addPan(-1), p.addTilt(1); }, 1000, {"dome Gate ptz -4 9 0"}}}},
      {"focus, then iris, each with its own word",
       dome(),
       {{[](dvrPtzControl& p) { p.addFocus(-5); }, 1000, {"dome Gate focus -5"}},
        {[](dvrPtzControl& p) { p.addIris(1); }, 1200, {"dome Gate iris 1"}}}},
      {"pan and tilt go before zoom, and the zoom amount is dropped",
       dome(), {{[](dvrPtzControl& p) { p.addZoom(2), p.addPan(1); }, 1000, {"dome Gate ptz 25 0 0"}},
                {nullptr, 1200, {}}}},
      {"a camera without a dome gets nothing",
       noDome, {{pointer(400, 150), 1000, {}}, {[](dvrPtzControl& p) { p.addZoom(1); }, 1200, {}}}},
  };
  // A fresh control per case, so no counter, countdown or last line time carries over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrPtzControl ptz;
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
      const Step& step = c.steps[n];
      if (step.input) step.input(ptz);
      // The step number in the message tells which step of the case failed.
      EXPECT_EQ(ptz.tick(c.camera, step.now), step.lines) << "step " << n;
    }
  }
}

TEST(PtzControl, TheStopCountdownEndsAMovementByItself) {
  struct CountdownCase {
    const char* label;
    std::function<void(dvrPtzControl&)> input;
    int ticks;  // ticks from the movement's own tick to the stop, that tick included
  };
  // A movement sends its own stop after a countdown of ticks set by the amount moved: pan 25 lasts
  // 25 ticks, a zoom notch at speed 5 lasts 5 x 1 x 4 = 20, and focus 2 lasts 8.
  const CountdownCase cases[] = {
      {"pan 25 and tilt 0: 25 ticks", [](dvrPtzControl& p) { p.addPan(1); }, 25},
      {"a zoom notch at zoom speed 5: 5 x 1 x 4 ticks", [](dvrPtzControl& p) { p.addZoom(1); }, 20},
      {"focus 2: 8 ticks", [](dvrPtzControl& p) { p.addFocus(2); }, 8},
  };
  for (const CountdownCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvrPtzControl ptz;
    c.input(ptz);
    // Ticks run 20 ms apart from 1000; the loop ends on the stop's last line or, failing that,
    // after 500 ticks.
    long now = 1000;
    int ticks = 0;
    Lines lines;
    for (; ticks < 500; ++ticks, now += 20) {
      lines = ptz.tick(dome(), now);
      if (!lines.empty() && lines.back() == "dome Gate focus 0") break;
    }
    // ticks counts from 0 at the movement's own tick, so a stop on the 25th tick leaves it at 24.
    EXPECT_EQ(ticks, c.ticks - 1);
    // The stop is the last two lines of its tick: pan, tilt and zoom first, then focus.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (Lines{"dome Gate ptz 0 0 0", "dome Gate focus 0"}));
    EXPECT_EQ(ptz.countdown(), 0);
    // After the stop the countdown is spent and the next tick sends nothing more.
    EXPECT_EQ(ptz.tick(dome(), now + 20), Lines{}) << "one stop only";
  }
}

// A release sends a stop only after a drag in a live window; a click, or a drag in a playback
// window, sends nothing and leaves the end to the countdown.
TEST(PtzControl, ReleasingTheButtonStopsADragButNotAClick) {
  struct ReleaseCase {
    const char* label;
    bool dragged;
    bool live;
    Lines lines;
  };
  const ReleaseCase cases[] = {
      {"drag in a live window", true, true, {"dome Gate ptz 0 0 0"}},
      {"plain click: the movement runs until its countdown", false, true, {}},
      {"drag in a playback window", true, false, {}},
  };
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvrPtzControl::Camera camera = dome();
    camera.live = c.live;
    dvrPtzControl ptz;
    // The press at 300, 150 is a click; a second call with dragging true turns it into a drag.
    ptz.mouseSteer(300, 150, 400, 300, false);
    if (c.dragged) ptz.mouseSteer(350, 150, 400, 300, true);
    // The movement's own tick, so that the release has a movement to stop.
    ptz.tick(camera, 1000);
    EXPECT_EQ(ptz.mouseRelease(camera), c.lines);
    EXPECT_FALSE(ptz.mouseActive());
    // Once released, the control steers no more: a later tick returns no lines.
    EXPECT_EQ(ptz.tick(camera, 1200), Lines{}) << "no steering after the release";
  }
}

}  // namespace
