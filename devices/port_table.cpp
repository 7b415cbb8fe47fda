/*
 * Keeps the process's port table behind one mutex: each public call takes lock_ and works through
 * openLocked and closeLocked, which assume it is held. A serial port owns its dvrSerialPort
 * handle. A device port stores only a board name and looks the board up in the capture engine on
 * every open, close and write, so a deleted board leaves its port reaching nothing. Settings reach
 * ports 1 to 4 through dvrApplyComSetting, and addDevicePort hands out ports from 5 upward.
 */
#include "devices/port_table.h"

#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/capture_engine.h"

namespace {

// The board a device name names: that name, else the first board whose name
// contains it.
dvrBoardContainer::Shared lookUpDevice(std::string_view name) {
  dvrCaptureEngine* capture = dvrCapture();
  // An empty name answers null without asking the engine, and so does a process with no capture
  // engine yet.
  return capture && !name.empty() ? capture->boards().shareBoard(name) : nullptr;
}

// The board of a device port, by the whole name it was given when the port
// was made: once that board is deleted its port reaches no other board.
dvrBoardContainer::Shared findDevice(const std::string& name) {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return nullptr;
  // The comparison is exact and case-sensitive, unlike the one addDevicePort uses to find an
  // existing port.
  for (const dvrBoardContainer::Shared& board : capture->boards().boards())
    if (board->name() == name) return board;
  return nullptr;
}

}  // namespace

dvrPortTable::dvrPortTable() = default;

dvrPortTable::~dvrPortTable() {
  // Serial handles close with their ports; devices close their own RS-485
  // when they are deleted, which happens before the process ends.
}

int dvrPortTable::openPort(int number) {
  std::lock_guard<std::mutex> lock(lock_);
  return openLocked(number);
}

// Caller holds lock_. A kind other than kDevice passes no board check, so an unassigned port is
// also marked open and answers 1; its writes send nothing because writePort handles only kSerial
// and kDevice.
int dvrPortTable::openLocked(int number) {
  if (!valid(number)) return 0;
  Port& port = ports_[number];
  if (port.kind == kSerial) {
    port.serial.open(dvrSerialPortPath(number), port.speed);
  } else if (port.kind == kDevice) {
    const dvrBoardContainer::Shared board = findDevice(port.device);
    if (!board || !board->hasRS485()) {
      dvrLogMessage(dvrTr("There's no RS485 control on device %s!").c_str(), port.device.c_str());
      return 0;
    }
    board->openRS485();
  }
  port.open = true;
  return 1;
}

int dvrPortTable::closePort(int number) {
  std::lock_guard<std::mutex> lock(lock_);
  return closeLocked(number);
}

int dvrPortTable::closeLocked(int number) {
  if (!valid(number)) return 0;
  Port& port = ports_[number];
  if (!port.open) return 0;
  if (port.kind == kSerial) {
    port.serial.close();
  } else if (port.kind == kDevice) {
    if (const dvrBoardContainer::Shared board = findDevice(port.device)) board->closeRS485();
  }
  port.open = false;
  return 1;
}

int dvrPortTable::configurePort(int number, int kind, int speed) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!valid(number)) return 0;
  // Close and open results are not passed on: configurePort answers 1 for any valid number, even
  // when a device port's board has no RS-485.
  closeLocked(number);
  ports_[number].kind = kind;
  ports_[number].speed = speed;
  openLocked(number);
  return 1;
}

int dvrPortTable::addDevicePort(std::string_view name) {
  std::lock_guard<std::mutex> lock(lock_);
  // Looks only at ports 5 to 32 holding kDevice; 0 means no match, which works because port
  // numbers start at 1.
  auto existing = [this](std::string_view device) {
    for (int n = kFirstDevicePort; n <= kPorts; ++n)
      if (ports_[n].kind == kDevice && dvrEqualNoCase(ports_[n].device, device)) return n;
    return 0;
  };
  if (const int n = existing(name)) return n;
  const dvrBoardContainer::Shared board = lookUpDevice(name);
  if (!board) return -1;
  // A part of a name ("IO" for "IO1") finds the board's port as the whole name does.
  const std::string device = board->name();
  if (const int n = existing(device)) return n;
  for (int n = kFirstDevicePort; n <= kPorts; ++n) {
    Port& port = ports_[n];
    if (port.kind != kUnassigned) continue;
    dvrLogMessage(dvrTr("COMPORT ADDED: DEVICE %s").c_str(), device.c_str());
    port.kind = kDevice;
    // A device port has no line speed; speed() reports -1 for it.
    port.speed = -1;
    port.device = device;
    // The new port number is returned even if its board refuses to open RS-485; openLocked only
    // logs that.
    openLocked(n);
    return n;
  }
  return -1;
}

int dvrPortTable::writePort(int number, const std::uint8_t* bytes, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!valid(number) || !bytes || length <= 0) return 0;
  Port& port = ports_[number];
  if (!port.open) return 0;
  if (port.kind == kSerial) return port.serial.write(bytes, static_cast<std::size_t>(length));
  if (port.kind == kDevice) {
    const dvrBoardContainer::Shared board = findDevice(port.device);
    return board ? board->writeRS485(bytes, length) : 0;
  }
  return 0;
}

bool dvrPortTable::isOpen(int number) const {
  std::lock_guard<std::mutex> lock(lock_);
  return valid(number) && ports_[number].open;
}

int dvrPortTable::kind(int number) const {
  std::lock_guard<std::mutex> lock(lock_);
  return valid(number) ? ports_[number].kind : 0;
}

int dvrPortTable::speed(int number) const {
  std::lock_guard<std::mutex> lock(lock_);
  return valid(number) ? ports_[number].speed : 0;
}

std::string dvrPortTable::deviceName(int number) const {
  std::lock_guard<std::mutex> lock(lock_);
  return valid(number) ? ports_[number].device : std::string();
}

bool dvrPortTable::hasHandle(int number) const {
  std::lock_guard<std::mutex> lock(lock_);
  return valid(number) && ports_[number].serial.isOpen();
}

void dvrPortTable::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  // Slot 0 is never a port, so the loop runs from 1; the speed goes back to its creation value, as
  // in a fresh table.
  for (int n = 1; n <= kPorts; ++n) {
    closeLocked(n);
    ports_[n].kind = kUnassigned;
    ports_[n].speed = kSpeedAtCreation;
    ports_[n].device.clear();
  }
}

dvrPortTable& dvrPorts() {
  // A function-local static is built once, at the first call, with initialisation the language
  // makes thread-safe.
  static dvrPortTable table;
  return table;
}

void dvrApplyComSetting(int number, int bps) {
  if (number < 1 || number > 4) return;
  if (bps != 0)
    dvrPorts().configurePort(number, dvrPortTable::kSerial, bps);
  else
    dvrPorts().closePort(number);
}
