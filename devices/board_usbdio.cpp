/*
 * Drives the USB DI/O device. Outputs are stored per line and written as one bit mask on each
 * refreshDigitalIO, which also reads the inputs back; tick runs it on every refresh. The RS-485
 * port is set up from "rs_speed" and "protocol", and tick reopens it whenever the stored speed
 * differs from the setting. writeRS485 sends under rsLock_ and counts the bytes for the "dataflow"
 * display.
 */
#include "devices/board_usbdio.h"

#include <cstring>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/usbdio/usbdio.h"

namespace {
using enum dvrType;
}  // namespace
using namespace dvrFlag;

namespace {

// The "rs_speed" choices: code i + 1 runs at kSpeeds[i] bps; 0 is "Disabled".
constexpr int kSpeeds[] = {2400, 4800, 9600, 19200, 28800};

}  // namespace

dvrBoard_usbdio::dvrBoard_usbdio() {
  dvrSettingSet& s = settings();
  s.declare("rs_speed", dvrTr("RS-485 port speed"),
            dvrTr("Speed of the RS-485 controller on the USB-DIO device, normally 9600bps."), CHOICE,
            INT | SHOWTEXT);
  s.addChoice(dvrTr("Disabled"), 0);
  // Code i runs at kSpeeds[i - 1], so code 3 is 9600 bps; 0 is disabled and the default.
  for (int code = 1; code <= 5; ++code) s.addChoice(dvrFormat(dvrTr("%d bps").c_str(), kSpeeds[code - 1]), code);
  s.setInt("rs_speed", 0);
  s.declare("protocol", dvrTr("Protocol type"),
            dvrTr("The protocol type selection affects the number of data bytes sent at a time. If the protocol "
                  "isn't listed, select the bytes manually"),
            CHOICE, INT | SHOWTEXT);
  s.addChoice(dvrTr("4 bytes"), 4);
  s.addChoice(dvrTr("5 bytes"), 5);
  s.addChoice(dvrTr("6 bytes"), 6);
  s.addChoice(dvrTr("7 (Pelco-D)"), 7);
  s.addChoice(dvrTr("8 (Pelco-P)"), 8);
  // The protocol choice is a data byte count from 4 to 8, passed to the port setup; 8 is the
  // default.
  s.setInt("protocol", 8);
  s.setText("icon", dvrGetPath(dvrPATH_BUTTONS) + "/io_icon_small.png");
  s.declare("", dvrTr("USB DI/O settings"), GROUP, RUNTIME | NOSAVE);
  s.declare("dataflow", dvrTr("Data transferred"), TEXT, RUNTIME | NOSAVE | STRING | READONLY);
}

dvrBoard_usbdio::~dvrBoard_usbdio() { close(); }

bool dvrBoard_usbdio::open() {
  // The device is opened only when the library does not already report it open; the board is
  // marked open either way.
  if (!bl_IsUSBDeviceOpen()) dw_OpenUSBDIO();
  open_.store(true, std::memory_order_relaxed);
  return true;
}

bool dvrBoard_usbdio::close() {
  // Closes the device only if this object is marked open, so a second close does nothing.
  if (open_.load(std::memory_order_relaxed)) dw_CloseUSBDIO();
  open_.store(false, std::memory_order_relaxed);
  return true;
}

int dvrBoard_usbdio::setDigitalOutput(int output, int value) {
  if (!validLine(output)) return 0;
  outputs_[output].store(value, std::memory_order_relaxed);
  return 1;
}

int dvrBoard_usbdio::getDigitalInput(int input) {
  return validLine(input) ? inputs_[input].load(std::memory_order_relaxed) : 0;
}

int dvrBoard_usbdio::refreshDigitalIO() {
  // Bit i of the 16-bit status word is input i: 0x0005 sets inputs 0 and 2. Each nonzero output
  // sets its bit, so output 3 on gives 0x8.
  const std::uint16_t in = w_GetUSBDIStatus();
  std::uint32_t out = 0;
  for (int i = 0; i < kLines; ++i) {
    inputs_[i].store((in >> i) & 1, std::memory_order_relaxed);
    if (outputs_[i].load(std::memory_order_relaxed) != 0) out |= 1u << i;
  }
  dw_SetUSBDOStatus(out);
  return 1;
}

void dvrBoard_usbdio::tick() {
  refreshDigitalIO();
  dvrSettingSet& s = settings();
  const int wanted = s.getInt("rs_speed");
  bool changed;
  {
    std::lock_guard<std::mutex> lock(rsLock_);
    // Compared under rsLock_ because openRS485 writes rsSpeed_ under the same lock.
    changed = wanted != rsSpeed_;
  }
  // openRS485 writes rsSpeed_ only on success, so this close and reopen is attempted on each tick
  // for as long as the stored speed still differs from the setting.
  if (changed) {
    closeRS485();
    openRS485();
  }
  s.setText("dataflow", dvrFormat(dvrTr("%d bytes").c_str(), bytesSent()));
}

bool dvrBoard_usbdio::rs485Open() const {
  std::lock_guard<std::mutex> lock(rsLock_);
  return rsOpen_;
}

bool dvrBoard_usbdio::openRS485() {
  dvrSettingSet& s = settings();
  const int code = s.getInt("rs_speed");
  // Code 0 is Disabled: nothing is set up.
  if (code == 0) return false;
  const int protocol = s.getInt("protocol");
  std::uint32_t status;
  bool report;
  {
    std::lock_guard<std::mutex> lock(rsLock_);
    // An open port is not set up again; a speed change gets past this check only after tick's
    // close.
    if (rsOpen_) return true;
    status = dw_InitUSBRSXXXSetup(static_cast<std::uint32_t>(code), 1, static_cast<std::uint32_t>(protocol),
                                  static_cast<std::uint32_t>(protocol));
    // A setup the device refused (a dome's port opened from the settings
    // file before "Start" opens the device) is not a port that sends: the
    // next tick asks again, and the one that succeeds opens it. The refusal
    // is logged once, not at every tick.
    report = status == USBDIO_SUCCESS || status != lastSetupStatus_;
    // Example: two refusals with the same status are logged once; every success is logged.
    lastSetupStatus_ = status;
    if (status == USBDIO_SUCCESS) {
      rsOpen_ = true;
      rsSpeed_ = code;
    }
  }
  if (report)
    dvrLogMessage(dvrTr("USBDIO: Opened RS485 for output with speed %d (code=%u)").c_str(), code,
                  static_cast<unsigned>(status));
  return status == USBDIO_SUCCESS;
}

int dvrBoard_usbdio::writeRS485(const std::uint8_t* bytes, int length) {
  // Length is checked before the copy so it fits the kMaxWrite-byte buffer; longer, negative or
  // null input sends nothing.
  if (length > kMaxWrite) return 0;
  if (!bytes || length < 0) return 0;
  std::uint8_t buffer[kMaxWrite];
  std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
  {
    std::lock_guard<std::mutex> lock(rsLock_);
    // The send's result is not used; the full length is counted as sent.
    dw_SendUSBTXCommand(buffer, static_cast<std::uint32_t>(length));
  }
  // Counted for tick's "dataflow" text.
  bytesSent_.fetch_add(length, std::memory_order_relaxed);
  return length;
}
