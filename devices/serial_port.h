// One serial port of the computer, as the port table uses it: opened
// exclusively, raw 8N1 at a given speed, written with a time-out, never read.
//
// Port "COMn" (1 to 32) is "<base>/ports/COMn" when that exists (a link to any
// tty, or to a pseudo-terminal in tests), else /dev/ttyS<n-1>.
//
// Threads: one owner at a time (the port table serialises its calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The device path of serial port n (1 to 32).
std::string dvrSerialPortPath(int number);

// True when the kernel takes `bps` on the open terminal `fd` through its
// arbitrary-rate interface (speeds without a termios constant, as 14400).
// Defined apart from the termios code, whose header clashes with the
// kernel's own terminal structures.
bool dvrSetArbitrarySerialSpeed(int fd, int bps);

class dvrSerialPort {
 public:
  dvrSerialPort() = default;
  ~dvrSerialPort() { close(); }
  dvrSerialPort(const dvrSerialPort&) = delete;
  dvrSerialPort& operator=(const dvrSerialPort&) = delete;

  // Opens the existing tty at `path` for writing, alone (no other process may
  // open it while we hold it), purges what is pending and sets raw 8N1 at
  // `bps`. False, with the port closed, when the system refuses any of it; a
  // speed the system cannot set is logged.
  bool open(const std::string& path, int bps);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Discards what the port received, then writes the bytes, waiting at most
  // 1000 ms plus 5 ms a byte for the line to take them. The bytes written.
  int write(const std::uint8_t* bytes, std::size_t length);

 private:
  int fd_ = -1;
};
