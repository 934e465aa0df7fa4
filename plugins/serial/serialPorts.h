// The host side of the serial ports: sixteen ports, each known by its
// number 1-16 and mapped to a terminal device by the host's settings, never
// by the image. A port is opened raw, exclusive and non-blocking, so a read
// answers at once with what has arrived.
//
// Device mapping: port n is /dev/ttyS<n-1> unless the environment variable
// MORROW_SERIAL_PORTS (read when the module starts) names another device:
//   MORROW_SERIAL_PORTS="1=/dev/ttyUSB0,3=/dev/ttyACM0"
// Only absolute paths are taken, and only a terminal (a character device
// that is a tty) is opened as a port.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace serial {

constexpr int32_t portCount = 16;

// The image's settings, as the open primitive receives them.
struct PortSettings {
  int32_t baudRate = 9600;
  int32_t stopBitsType = 1;  // 0 1.5 stop bits, 1 one, 2 two
  int32_t parityType = 0;    // 0 none, 1 odd, 2 even
  int32_t dataBits = 8;
  int32_t inFlowControlType = 0;   // 1 XON/XOFF, 2 DTR held on
  int32_t outFlowControlType = 0;  // 1 XON/XOFF, 2 CTS
  int32_t xOnChar = 17, xOffChar = 19;
};

// The terminal attributes for `settings` applied to `base`, or false when
// the settings name no such speed, framing or parity.
bool attributesFor(const PortSettings& settings, termios& base);

bool validPort(int32_t port);
bool isOpen(int32_t port);
// Opens and configures a closed port; false (and the port closed) when the
// settings are refused (the device is then not opened at all), or the
// device cannot be opened, is no terminal, is in use or refuses them.
bool openPort(int32_t port, const PortSettings& settings);
// Discards pending data and closes an open port; false only for a number
// outside 1-16.
bool closePort(int32_t port);
void closeAllPorts();
// Up to `count` bytes that have arrived (0 when none); -1 on a host error.
int64_t readPort(int32_t port, uint8_t* into, uint64_t count);
// Writes `count` bytes, waiting while the device takes them; gives up after
// writeStallMilliseconds without progress and answers what went out. -1 on
// a host error before anything was written.
int64_t writePort(int32_t port, const uint8_t* from, uint64_t count);
extern int32_t writeStallMilliseconds;  // 1000; tests shorten it

// --- device mapping -------------------------------------------------------------
// The device of a port (1-16).
std::string deviceFor(int32_t port);
// Replaces the mapping with the defaults and then the entries of `text`
// ("n=/path,..."); malformed entries are skipped. Answers the entries taken.
int32_t setMapping(std::string_view text);
// Reads MORROW_SERIAL_PORTS (the module's start).
void readMappingFromEnvironment();
// One port's device (tests); an empty path restores the default.
void setPortDevice(int32_t port, const std::string& path);

// Tests: the attributes of an open port.
bool attributesOf(int32_t port, termios& attributes);

}  // namespace serial
