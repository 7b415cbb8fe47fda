// The table of output ports through which every serial byte leaves the
// recorder: ports 1 to 32, each unassigned, a serial port of the computer
// ("COMn", opened through dvrSerialPort) or the RS-485 transmitter of a
// board (a USB digital I/O device, an analog capture board), found by the
// board's name whenever it is used.
//
// Ports 1 to 4 are also those of the global settings "com1" to "com4"; the
// ports of devices are numbered from 5, after them, so that a setting never
// takes a device's port over. Nothing is ever read from a port.
//
// Threads: dome commands (under their camera's dome lock, from any thread)
// and setting handlers on the command thread; the table serialises them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "devices/serial_port.h"

class dvrPortTable {
 public:
  static constexpr int kPorts = 32;
  static constexpr int kFirstDevicePort = 5;
  static constexpr int kSpeedAtCreation = 9600;
  enum Kind { kUnassigned = 0, kSerial = 1, kDevice = 4 };

  dvrPortTable();
  ~dvrPortTable();
  dvrPortTable(const dvrPortTable&) = delete;
  dvrPortTable& operator=(const dvrPortTable&) = delete;

  // Every operation taking a port number answers 0, doing nothing, for a
  // number outside 1 to 32.
  // Serial: opens the system's port (a refused port stays open without a
  // handle, and its writes send nothing). Device: the board's RS-485 open;
  // a board without RS-485 is logged and the port stays closed (0).
  int openPort(int number);
  // 1 when the port was open (serial: closed; device: the board's RS-485 close).
  int closePort(int number);
  // Closes an open port, sets kind and speed, opens it again; 1.
  int configurePort(int number, int kind, int speed);
  // The device port of the board `name`: the one it has (name compared
  // without regard to case), else a new one (logged), opened. -1 when no
  // board has that name or every device port is taken.
  int addDevicePort(std::string_view name);
  // The bytes written: 0 for a closed port; serial: what the line took
  // (nothing without a handle); device: the board's RS-485 write, 0 when
  // the board is gone.
  int writePort(int number, const std::uint8_t* bytes, int length);

  // What the table holds (setup display and tests).
  bool isOpen(int number) const;
  int kind(int number) const;
  int speed(int number) const;
  std::string deviceName(int number) const;
  bool hasHandle(int number) const;

  // Closes every port and forgets every assignment (tests).
  void reset();

 private:
  struct Port {
    bool open = false;
    int kind = kUnassigned;
    int speed = kSpeedAtCreation;
    dvrSerialPort serial;
    std::string device;
  };
  static bool valid(int number) { return number >= 1 && number <= kPorts; }
  int openLocked(int number);
  int closeLocked(int number);

  mutable std::mutex lock_;
  Port ports_[kPorts + 1];  // index 0 is never a port
};

// The process's port table: made at the first use, it lives to the end of
// the process.
dvrPortTable& dvrPorts();

// The global settings "com1" to "com4": a speed makes port n a serial port
// at that speed (closed and opened again); 0 closes it.
void dvrApplyComSetting(int number, int bps);
