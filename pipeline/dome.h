// The PTZ dome of a camera: the operations a camera's dome commands call,
// and the last movement values the camera panels draw.
//
// dvrDome itself sends nothing (the dome of a camera whose protocol is
// "None"); the protocol kinds (Pelco-D, Pelco-P) live with the devices and
// are registered here by the dome type number of the camera setting
// "dometype", so that a camera makes its dome without knowing the kinds.
//
// Threads: a dome object is made, used and deleted under its camera's dome
// lock; nothing in it is shared otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

class dvrDome {
 public:
  dvrDome() = default;
  virtual ~dvrDome();
  dvrDome(const dvrDome&) = delete;
  dvrDome& operator=(const dvrDome&) = delete;

  // Stores the address; the port becomes the device port of the board `name`.
  virtual void attachDevice(std::string_view /*device*/, int /*address*/) {}
  // Stores the address and the port; opens a closed port at 9600 bps.
  virtual void attachSerial(int /*port*/, int /*address*/) {}
  virtual void reserved() {}
  virtual bool isAttached() const { return false; }
  // Movement values run from -100 to 100 (clamped).
  virtual void pan(int /*value*/) {}
  virtual void tilt(int /*value*/) {}
  virtual void ptz(int /*pan*/, int /*tilt*/, int /*zoom*/) {}
  virtual void iris(int /*value*/) {}
  virtual void focus(int /*value*/) {}
  virtual void zoom(int /*value*/) {}
  virtual void setPreset(int /*preset*/) {}
  virtual void setPresetAgain(int preset) { setPreset(preset); }
  virtual void gotoPreset(int /*preset*/) {}
  virtual void callPreset33() { gotoPreset(33); }
  virtual void callPreset34() { gotoPreset(34); }
  virtual void setAuxiliary() {}
  virtual void clearAuxiliary() {}
  virtual void remoteReset() {}
  virtual void setZoneStart(int /*zone*/) {}
  virtual void setZoneEnd(int /*zone*/) {}
  virtual void writeChar(int /*column*/, char /*character*/) {}
  virtual void clearScreen() {}
  virtual void zoneScan(bool /*on*/) {}
  virtual void setPatternStart() {}
  virtual void setPatternStop() {}
  virtual void runPattern() {}
  virtual void setZoomSpeed(int /*speed*/) {}
  virtual void setFocusSpeed(int /*speed*/) {}
  // "menu" and "onoff"; other words do nothing.
  virtual void namedCommand(std::string_view /*word*/) {}
  virtual void autoScan(bool /*on*/) {}

  // The values of the last pan, tilt and ptz operations (camera panels).
  int lastPan() const { return lastPan_; }
  int lastTilt() const { return lastTilt_; }
  int lastZoom() const { return lastZoom_; }
  // The port in the port table (0: not attached) and the dome's address.
  int port() const { return port_; }
  int address() const { return address_; }

 protected:
  int lastPan_ = 0;
  int lastTilt_ = 0;
  int lastZoom_ = 0;
  int port_ = 0;
  int address_ = 0;
};

// The values of the camera setting "dometype".
inline constexpr int dvrDOME_NONE = 0;
inline constexpr int dvrDOME_PELCO_P = 1;
inline constexpr int dvrDOME_PELCO_D = 2;
inline constexpr int dvrDOME_NETWORK = 99;

// Makers of the dome kinds by dome type; a type without a maker (other than
// "Network", which makes no object) gets a plain dvrDome. Registered at
// start-up before any camera exists.
using dvrDomeMaker = std::function<std::unique_ptr<dvrDome>()>;
void dvrRegisterDomeKind(int domeType, dvrDomeMaker maker);
void dvrUnregisterDomeKind(int domeType);
// The dome a camera with this "dometype" holds: null for "Network".
std::unique_ptr<dvrDome> dvrMakeDome(int domeType);
