/*
 * Builds Pelco-D and Pelco-P control packets and writes them to a port from the port table.
 * dvrDomePelco turns pan, tilt, zoom, preset and text requests into four command bytes and checks
 * the values that must fit a byte. Each protocol's send wraps those bytes into its own packet with
 * address and checksum, and write checks the address before sending. attachSerial or attachDevice
 * sets the port and address that the writes use.
 */
#include "devices/dome_pelco.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "devices/port_table.h"

namespace {

// Movement values are clamped to -100..100 rather than refused.
int clampMovement(int value) { return std::clamp(value, -100, 100); }

// True when low <= n <= high; otherwise logs what was refused.
bool inRange(const char* what, int n, int low, int high) {
  if (n >= low && n <= high) return true;
  dvrLogMessage(dvrTr("[DOME CONTROL] %s %d is outside %d to %d: nothing is sent.").c_str(), dvrTr(what).c_str(), n,
                low, high);
  return false;
}

// True when n fits the byte it is sent in.
bool fitsByte(const char* what, int n) { return inRange(what, n, 0, 255); }

}  // namespace

// The magnitude becomes a speed of 0..63, so 50 and -50 both give 31, 100 gives 63, and 1 gives 0.
int dvrDomeSpeed(int value) { return std::abs(clampMovement(value)) * 63 / 100; }

// The checksum is the sum of the address and the four command bytes modulo 256, without the 0xFF
// sync byte. For example, address 1 with 00 02 1F 00 gives 0x22.
std::array<std::uint8_t, 7> dvrPelcoDPacket(int address, const dvrDomeCommand& c) {
  std::array<std::uint8_t, 7> p{0xFF, static_cast<std::uint8_t>(address), c.first, c.second, c.third, c.fourth, 0};
  p[6] = static_cast<std::uint8_t>(p[1] + p[2] + p[3] + p[4] + p[5]);
  return p;
}

// The packet ends with an XOR of the seven bytes before it, including the 0xA0 start and 0xAF end
// bytes. The wire address counts from 0, so dome 1 is sent as 0, and 0 also stays 0.
std::array<std::uint8_t, 8> dvrPelcoPPacket(int address, const dvrDomeCommand& c) {
  const std::uint8_t a = static_cast<std::uint8_t>(address > 0 ? address - 1 : 0);
  std::array<std::uint8_t, 8> p{0xA0, a, c.first, c.second, c.third, c.fourth, 0xAF, 0};
  std::uint8_t x = 0;
  for (int i = 0; i < 7; ++i) x ^= p[static_cast<std::size_t>(i)];
  p[7] = x;
  return p;
}

// A device that the port table could not add (a result of 0 or less) leaves port 0.
void dvrDomePelco::attachDevice(std::string_view device, int address) {
  address_ = address;
  const int port = dvrPorts().addDevicePort(device);
  port_ = port > 0 ? port : 0;
}

// An open port keeps its configuration, and a closed one is set up as serial at its creation
// speed.
void dvrDomePelco::attachSerial(int port, int address) {
  address_ = address;
  port_ = port;
  dvrPortTable& ports = dvrPorts();
  if (!ports.isOpen(port)) ports.configurePort(port, dvrPortTable::kSerial, dvrPortTable::kSpeedAtCreation);
}

void dvrDomePelco::write(const std::uint8_t* bytes, int length) {
  // A dome's address is one byte on the wire: another number would steer
  // some other dome of the line.
  if (!fitsByte(dvrTrNoop("Dome address"), address_)) return;
  dvrPorts().writePort(port_, bytes, length);
}

// A zero pan is remembered but sends nothing. Left (negative) sets 0x04 and right sets 0x02, with
// the speed in the third byte.
void dvrDomePelco::pan(int value) {
  value = clampMovement(value);
  lastPan_ = value;
  if (value == 0) return;
  send({0, static_cast<std::uint8_t>(value < 0 ? 0x04 : 0x02), static_cast<std::uint8_t>(dvrDomeSpeed(value)), 0});
}

// A zero tilt is remembered but sends nothing, and the speed goes in the fourth byte.
void dvrDomePelco::tilt(int value) {
  value = clampMovement(value);
  lastTilt_ = value;
  if (value == 0) return;
  send({0, static_cast<std::uint8_t>(value > 0 ? 0x08 : 0x10), 0, static_cast<std::uint8_t>(dvrDomeSpeed(value))});
}

// Unlike pan and tilt, all zeros still sends a packet, with no direction bits. For example, pan
// 50, tilt -100 and zoom 0 give a second byte of 0x02 | 0x08 = 0x0A, with speeds 31 and 63.
void dvrDomePelco::ptz(int pan, int tilt, int zoom) {
  pan = clampMovement(pan);
  tilt = clampMovement(tilt);
  zoom = clampMovement(zoom);
  lastPan_ = pan;
  lastTilt_ = tilt;
  lastZoom_ = zoom;
  // Screen coordinates: a positive tilt moves the picture down.
  int second = 0;
  if (pan > 0) second |= 0x02;
  if (pan < 0) second |= 0x04;
  if (tilt > 0) second |= 0x10;
  if (tilt < 0) second |= 0x08;
  if (zoom > 0) second |= 0x20;
  if (zoom < 0) second |= 0x40;
  send({0, static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(dvrDomeSpeed(pan)),
        static_cast<std::uint8_t>(dvrDomeSpeed(tilt))});
}

// Only the sign counts here, and lastZoom_ is left as it was.
void dvrDomePelco::zoom(int value) {
  // Zero stops the zoom: a packet without a direction.
  send({0, static_cast<std::uint8_t>(value > 0 ? 0x20 : value < 0 ? 0x40 : 0), 0, 0});
}

// Preset 0 is refused when setting a preset, while gotoPreset accepts 0..255.
void dvrDomePelco::setPreset(int preset) {
  if (!inRange(dvrTrNoop("Preset"), preset, 1, 255)) return;
  send({0, 0x03, 0, static_cast<std::uint8_t>(preset)});
}

void dvrDomePelco::gotoPreset(int preset) {
  if (!fitsByte(dvrTrNoop("Preset"), preset)) return;
  send({0, 0x07, 0, static_cast<std::uint8_t>(preset)});
}

// The character is sent as its byte value.
void dvrDomePelco::writeChar(int column, char character) {
  if (!fitsByte(dvrTrNoop("Column"), column)) return;
  send({0, 0x15, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(character)});
}

// Only the argument is checked, and code is cast to a byte as given.
void dvrDomePelco::extended(int code, int argument) {
  if (!fitsByte(dvrTrNoop("Value"), argument)) return;
  send({0, static_cast<std::uint8_t>(code), 0, static_cast<std::uint8_t>(argument)});
}

void dvrDome_PelcoD::send(const dvrDomeCommand& command) {
  const auto packet = dvrPelcoDPacket(address_, command);
  write(packet.data(), static_cast<int>(packet.size()));
}

void dvrDome_PelcoD::iris(int value) {
  send({static_cast<std::uint8_t>(value > 0 ? 0x02 : value < 0 ? 0x04 : 0), 0, 0, 0});
}

void dvrDome_PelcoD::focus(int value) {
  // Far is a bit of the second byte, near one of the first.
  send({static_cast<std::uint8_t>(value < 0 ? 0x01 : 0), static_cast<std::uint8_t>(value > 0 ? 0x80 : 0), 0, 0});
}

// Only "menu" and "onoff", in any case, are known, and each is sent twice.
void dvrDome_PelcoD::namedCommand(std::string_view word) {
  std::uint8_t first = 0;
  if (dvrEqualNoCase(word, "menu"))
    first = 0x40;
  else if (dvrEqualNoCase(word, "onoff"))
    first = 0x08;
  else
    return;
  send({first, 0, 0, 0});
  send({first, 0, 0, 0});
}

// On sets 0x90 and off sets 0x10 in the first byte.
void dvrDome_PelcoD::autoScan(bool on) { send({static_cast<std::uint8_t>(on ? 0x90 : 0x10), 0, 0, 0}); }

void dvrDome_PelcoP::send(const dvrDomeCommand& command) {
  const auto packet = dvrPelcoPPacket(address_, command);
  write(packet.data(), static_cast<int>(packet.size()));
}

void dvrDome_PelcoP::iris(int value) {
  send({static_cast<std::uint8_t>(value > 0 ? 0x04 : value < 0 ? 0x08 : 0), 0, 0, 0});
}

void dvrDome_PelcoP::focus(int value) {
  send({static_cast<std::uint8_t>(value > 0 ? 0x02 : value < 0 ? 0x01 : 0), 0, 0, 0});
}

// Off sends an empty command.
void dvrDome_PelcoP::autoScan(bool on) { send({static_cast<std::uint8_t>(on ? 0x20 : 0), 0, 0, 0}); }
