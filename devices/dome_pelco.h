// PTZ domes steered with the Pelco-D and Pelco-P protocols: each operation
// becomes one packet (two for the named commands of Pelco-D), written with
// one write to the dome's port in the port table.
//
// Both protocols carry the same four bytes of an operation — "first",
// "second", "third" (the pan speed) and "fourth" (the tilt speed or an
// argument) — in a frame of their own:
//   Pelco-D: FF, address, first, second, third, fourth, sum of the five before
//   Pelco-P: A0, address - 1 (0 for 0), first, second, third, fourth, AF, XOR of the seven before
// Movement values are clamped to -100..100 and become speeds 0..63.
//
// Numbers that do not fit their byte (a preset of 300, a zone of -1) are
// refused with a log line, never sent cut to eight bits: a dome told to go
// to preset 44 instead of 300 would look at the wrong place.
//
// Threads: as dvrDome (the camera's dome lock).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pipeline/dome.h"

// The four bytes of an operation, in protocol order.
struct dvrDomeCommand {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint8_t third = 0;
  std::uint8_t fourth = 0;
};

// Speed of a movement value: |value| clamped to 100, times 63, over 100.
int dvrDomeSpeed(int value);
std::array<std::uint8_t, 7> dvrPelcoDPacket(int address, const dvrDomeCommand& command);
std::array<std::uint8_t, 8> dvrPelcoPPacket(int address, const dvrDomeCommand& command);

// What Pelco-D and Pelco-P share: attachment to the port table, the
// movement, preset and extended operations. The kinds frame the packet and
// place the bytes where the two protocols differ.
class dvrDomePelco : public dvrDome {
 public:
  void attachDevice(std::string_view device, int address) override;
  void attachSerial(int port, int address) override;
  bool isAttached() const override { return port_ != 0; }
  void pan(int value) override;
  void tilt(int value) override;
  void ptz(int pan, int tilt, int zoom) override;
  void zoom(int value) override;
  void setPreset(int preset) override;
  void gotoPreset(int preset) override;
  void setAuxiliary() override { extended(0x09); }
  void clearAuxiliary() override { extended(0x0B); }
  void remoteReset() override { extended(0x0F); }
  void setZoneStart(int zone) override { extended(0x11, zone); }
  void setZoneEnd(int zone) override { extended(0x13, zone); }
  void writeChar(int column, char character) override;
  void clearScreen() override { extended(0x17); }
  void zoneScan(bool on) override { extended(on ? 0x1B : 0x1D); }
  void setPatternStart() override { extended(0x1F); }
  void setPatternStop() override { extended(0x21); }
  void runPattern() override { extended(0x23); }
  void setZoomSpeed(int speed) override { extended(0x25, speed); }
  void setFocusSpeed(int speed) override { extended(0x27, speed); }

 protected:
  // Frames the bytes and writes the packet to the port.
  virtual void send(const dvrDomeCommand& command) = 0;
  void write(const std::uint8_t* bytes, int length);

 private:
  void extended(int code, int argument = 0);
};

class dvrDome_PelcoD : public dvrDomePelco {
 public:
  void iris(int value) override;
  void focus(int value) override;
  // "menu" and "onoff": two packets each.
  void namedCommand(std::string_view word) override;
  // The scan bit of the first byte (0x10) with the sense bit (0x80) for on
  // and without it for off.
  void autoScan(bool on) override;

 protected:
  void send(const dvrDomeCommand& command) override;
};

class dvrDome_PelcoP : public dvrDomePelco {
 public:
  void iris(int value) override;
  void focus(int value) override;
  void autoScan(bool on) override;

 protected:
  void send(const dvrDomeCommand& command) override;
};
