/*
 * Turns a camera's dome settings into a dome controller, and turns a Dome line's words into calls
 * on that controller, all under one re-entrant lock. rebuild replaces the controller, command
 * dispatches on the line's third word, and reset and the destructor drop the controller.
 */
#include "pipeline/camera_dome.h"

#include <string>
#include <string_view>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/capture_engine.h"

dvrCameraDome::dvrCameraDome() = default;

dvrCameraDome::~dvrCameraDome() { reset(); }

void dvrCameraDome::reset() {
  std::lock_guard<std::recursive_mutex> held(lock_);
  dome_.reset();
}

bool dvrCameraDome::rebuild(const dvrSettingSet& s) {
  std::lock_guard<std::recursive_mutex> held(lock_);
  // The old controller goes before the new one is made, so a type for which dvrMakeDome answers
  // null leaves no dome.
  dome_.reset();
  const int type = s.getInt("dometype");
  const int address = s.getInt("domeaddr");
  const std::string port = s.getText("domecom");
  dome_ = dvrMakeDome(type);
  dvrCaptureEngine* capture = dvrCapture();
  // An empty text names no board (every name contains it).
  if (!port.empty() && capture && capture->boards().shareBoard(port)) {
    if (dome_) dome_->attachDevice(port, address);
  } else if (dome_) {
    // "COM3" is serial port 3; a shorter text or one without digits is port 0.
    const int number = port.size() > 3 ? dvrParseInt(std::string_view(port).substr(3)) : 0;
    dome_->attachSerial(number, address);
  }
  // A type of dvrDOME_NETWORK counts as success even when no controller was made.
  return dome_ || type == dvrDOME_NETWORK;
}

bool dvrCameraDome::command(const dvrCommand& command) {
  std::lock_guard<std::recursive_mutex> held(lock_);
  if (!dome_) return false;
  dvrDome& dome = *dome_;
  // Word 2 is the first of the dome's words, after the camera name.
  const std::string_view word = command.param(2);
  auto number = [&](int n) { return dvrParseInt(command.param(n)); };
  auto is = [](std::string_view a, const char* b) { return dvrEqualNoCase(a, b); };
  if (is(word, "ptz")) {
    dome.ptz(number(3), number(4), number(5));
  } else if (is(word, "preset")) {
    // A preset word other than store or goto is ignored, and the call still answers true.
    if (is(command.param(3), "store"))
      dome.setPreset(number(4));
    else if (is(command.param(3), "goto"))
      dome.gotoPreset(number(4));
  } else if (is(word, "text")) {
    if (is(command.param(3), "clear")) {
      dome.clearScreen();
    } else if (is(command.param(3), "set") && command.count >= 5) {
      // The first character of the last word: "text set 3 Hello" writes H at column 3.
      const std::string_view last = command.param(command.count);
      // An empty last word writes nothing.
      if (!last.empty()) dome.writeChar(number(4), last.front());
    }
  } else if (is(word, "focus")) {
    dome.focus(number(3));
  } else if (is(word, "iris")) {
    // The camera windows' iris buttons send this word.
    dome.iris(number(3));
  } else if (is(word, "menu") || is(word, "onoff")) {
    dome.namedCommand(word);
  } else {
    // Unknown words are only logged; the function still answers true.
    dvrLogMessage(dvrTr("[DOME CONTROL] Unhandled dome command `%s'.").c_str(), std::string(word).c_str());
  }
  return true;
}
