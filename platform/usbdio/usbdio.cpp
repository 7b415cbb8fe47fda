// The simulated device behind usbdio.h.
//
// State: one Device (its control folder, open flag, RS-485 setup and the
// outputs as last written), replaced whole by USBDIO_SimSetControlRoot. One
// lock guards it and the writes of its control files, so that two threads
// never write the same file at once; the input files are read under it too,
// which keeps a poll from reading a folder that a reset is replacing.
#include "platform/usbdio/usbdio.h"

#include <array>
#include <mutex>
#include <string>

#include "platform/cat3di/sim_files.h"

namespace {

using namespace cat3disim;

constexpr int kLines = 16;

struct Device {
  std::string directory;
  bool open = false;
  bool rsSetUp = false;
  std::array<int, kLines> outputs{};
  bool outputsWritten = false;  // every dout file has been written since the reset

  std::string file(const std::string& name) const { return directory + "/" + name; }
};

std::mutex& deviceMutex() {
  static std::mutex mutex;
  return mutex;
}

Device makeDevice(const std::string& root) {
  Device made;
  made.directory = root + "/usbdio";
  return made;
}

// Under deviceMutex().
Device& device() {
  static Device current = makeDevice("sim");
  return current;
}

std::string lineFile(const char* prefix, int line) { return prefix + std::to_string(line); }

void writeOpenFile(const Device& d) { writeText(d.file("open"), d.open ? "1\n" : "0\n"); }

}  // namespace

extern "C" {

uint32_t bl_IsUSBDeviceOpen(void) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  return device().open ? 1u : 0u;
}

uint32_t dw_OpenUSBDIO(void) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  Device& d = device();
  if (!d.open) {
    d.open = true;
    writeOpenFile(d);
  }
  return USBDIO_SUCCESS;
}

uint32_t dw_CloseUSBDIO(void) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  Device& d = device();
  if (d.open) {
    d.open = false;
    writeOpenFile(d);
  }
  return USBDIO_SUCCESS;
}

uint16_t w_GetUSBDIStatus(void) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  const Device& d = device();
  if (!d.open) return 0;
  uint16_t mask = 0;
  for (int i = 0; i < kLines; ++i)
    if (readInt(d.file(lineFile("din", i)), 0, 0, 1) != 0) mask = static_cast<uint16_t>(mask | (1u << i));
  return mask;
}

uint32_t dw_SetUSBDOStatus(uint32_t mask) {
  std::lock_guard<std::mutex> lock(deviceMutex());
  Device& d = device();
  if (!d.open) return USBDIO_ERROR_NOT_OPEN;
  // Only the files whose level changed are written again: the recorder
  // writes the whole mask fifty times a second.
  for (int i = 0; i < kLines; ++i) {
    const int level = (mask >> i) & 1u;
    int& shown = d.outputs[static_cast<std::size_t>(i)];
    if (d.outputsWritten && shown == level) continue;
    shown = level;
    writeText(d.file(lineFile("dout", i)), std::to_string(level) + "\n");
  }
  d.outputsWritten = true;
  return USBDIO_SUCCESS;
}

uint32_t dw_InitUSBRSXXXSetup(uint32_t speedCode, uint32_t mode, uint32_t sendBytes, uint32_t receiveBytes) {
  if (speedCode < USBDIO_SPEED_MIN || speedCode > USBDIO_SPEED_MAX) return USBDIO_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(deviceMutex());
  Device& d = device();
  if (!d.open) return USBDIO_ERROR_NOT_OPEN;
  d.rsSetUp = true;
  writeText(d.file("rs485speed"), std::to_string(speedCode) + " " + std::to_string(mode) + " " +
                                      std::to_string(sendBytes) + " " + std::to_string(receiveBytes) + "\n");
  return USBDIO_SUCCESS;
}

uint32_t dw_SendUSBTXCommand(const uint8_t* bytes, uint32_t count) {
  if (count > USBDIO_TX_MAX || (count > 0 && !bytes)) return USBDIO_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(deviceMutex());
  Device& d = device();
  if (!d.open) return USBDIO_ERROR_NOT_OPEN;
  if (!d.rsSetUp) return USBDIO_ERROR_NO_SETUP;
  if (count == 0) return USBDIO_SUCCESS;
  appendText(d.file("rs485.log"), hexLine(bytes, count));
  return USBDIO_SUCCESS;
}

void USBDIO_SimSetControlRoot(const char* directory) {
  const std::string root = directory && *directory ? directory : "sim";
  std::lock_guard<std::mutex> lock(deviceMutex());
  device() = makeDevice(root);
}

}  // extern "C"
