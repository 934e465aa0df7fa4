// SerialPlugin through the real interpreter proxy on fixture heaps, with a
// pseudo-terminal standing in for the device of port 1: the terminal
// settings each open makes, refused settings and ports, reads that answer
// at once, writes that do not hang, ranges checked before the port is
// touched, and the host's mapping of port numbers to devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugins/serial/serialPlugin.h"
#include "plugins/serial/serialPorts.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using pluginCall::intOf;

namespace {

class SerialPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 4 MB must hold, besides the fixture objects, the 1 MB byte array of the stalled write
    // test.
    fixture::buildHeap({.heapBytes = 4u << 20});
    ASSERT_EQ(serial::setInterpreter(modules::buildInterpreterProxy()), 1);
    // initialiseModule reads this variable, so a value from the developer's environment has to go
    // before the call.
    unsetenv("MORROW_SERIAL_PORTS");
    serial::initialiseModule();
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps a read of an idle master from hanging.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    // The other side of the pair can be opened only after grantpt and unlockpt, so both come
    // before its name is handed to port 1.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // This has to follow initialiseModule, which puts the port mapping back to its defaults.
    serial::setPortDevice(1, ptsname(master));
  }
  void TearDown() override {
    // The ports are closed while the master still exists. The mapping and the stall time are
    // globals that would otherwise carry over into the next test.
    serial::shutdownModule();
    serial::setMapping("");
    serial::writeStallMilliseconds = 1000;
    close(master);
  }

  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Pushes the receiver and then the nine arguments in the order the primitive expects. An answer
  // of 0 means that the primitive failed.
  bool open(int32_t port, const serial::PortSettings& s = {}) {
    return run(serial::primitiveSerialPortOpen,
               {nilObject, integer(port), integer(s.baudRate), integer(s.stopBitsType), integer(s.parityType),
                integer(s.dataBits), integer(s.inFlowControlType), integer(s.outFlowControlType),
                integer(s.xOnChar), integer(s.xOffChar)}) != 0;
  }
  // Takes an oop and not a number, so that a test can also pass something that is no integer.
  bool closePort(oop port) { return run(serial::primitiveSerialPortClose, {nilObject, port}) != 0; }
  // start counts from 1. The oop 0 means failure, whereas a read that found nothing answers the
  // SmallInteger 0; tests use intOf for the second and compare with 0u for the first.
  oop read(int32_t port, oop array, int32_t start, int32_t count) {
    return run(serial::primitiveSerialPortRead, {nilObject, integer(port), array, integer(start), integer(count)});
  }
  oop write(int32_t port, oop array, int32_t start, int32_t count) {
    return run(serial::primitiveSerialPortWrite, {nilObject, integer(port), array, integer(start), integer(count)});
  }
  // Reads port 1 until something arrives (at most 5 s).
  int32_t readArriving(oop array, int32_t start, int32_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int32_t n;
    // The primitive does not wait for data, so this polls every millisecond. At the deadline the 0
    // is answered and the caller's check fails instead of the test hanging. The first nonzero
    // count ends the loop, even if it is less than was asked for.
    while ((n = intOf(read(1, array, start, count))) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n;
  }
  // What the port wrote; waits up to `firstWait` ms for the first byte.
  std::string fromMaster(int firstWait = 5000) {
    std::string got;
    pollfd p{master, POLLIN, 0};
    char buffer[256];
    // After the first bytes, 50 ms of silence counts as the end of the output, so data arriving in
    // several pieces is still collected whole.
    while (poll(&p, 1, got.empty() ? firstWait : 50) > 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  static std::string text(oop bytes) {
    return {reinterpret_cast<const char*>(firstIndexableBytes(bytes)), byteSizeOf(bytes)};
  }

  pluginCall::Stack stack;
  // Stays -1 if SetUp stops early; TearDown runs even then, and close(-1) merely reports an error.
  int master = -1;
};

TEST_F(SerialPlugin, IsFoundByName) {
  EXPECT_STREQ(serial::getModuleName(), "SerialPlugin 3 May 2002 (i)");
  EXPECT_EQ(modules::loadFunctionFrom("primitiveSerialPortOpen", "SerialPlugin"),
            reinterpret_cast<void*>(serial::primitiveSerialPortOpen));
}

TEST_F(SerialPlugin, OpenSetsSpeedFramingAndFlowControl) {
  struct Case {
    serial::PortSettings settings;
    speed_t speed;
    tcflag_t cflag, iflag;  // of CSIZE CSTOPB PARENB PARODD CRTSCTS, and IXON IXOFF
  };
  // In the second row, 2 stop bits give CSTOPB, parity 1 is odd (PARENB and PARODD), and flow
  // control 1 in both directions gives IXON and IXOFF. In the third, parity 2 is even and flow
  // control 2 is the hardware kind, CRTSCTS.
  const Case cases[] = {
      {{9600, 1, 0, 8, 0, 0, 17, 19}, B9600, CS8, 0},
      {{115200, 2, 1, 7, 1, 1, 1, 2}, B115200, CS7 | CSTOPB | PARENB | PARODD, IXON | IXOFF},
      {{19200, 1, 2, 6, 2, 2, 17, 19}, B19200, CS6 | PARENB | CRTSCTS, 0},
      {{300, 0, 0, 5, 0, 0, 0x111, 0x113}, B300, CS5 | CSTOPB, 0},  // 1.5 stop bits
  };
  constexpr tcflag_t framing = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
  for (const Case& c : cases) {
    termios wanted{};
    ASSERT_TRUE(serial::attributesFor(c.settings, wanted));
    EXPECT_EQ(wanted.c_cflag & framing, c.cflag) << c.settings.baudRate;
    // With CLOCAL the modem status lines are ignored, so a device without a carrier signal can
    // still be used.
    EXPECT_NE(wanted.c_cflag & CLOCAL, 0u);
    // A pseudo-terminal keeps 8 bits without parity whatever it is told;
    // the rest must be as asked.
    ASSERT_TRUE(open(1, c.settings)) << c.settings.baudRate;
    termios t{};
    ASSERT_TRUE(serial::attributesOf(1, t));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.cflag & CSTOPB) << c.settings.baudRate;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag) << c.settings.baudRate;
    // Only the low byte of the character counts: 0x111 in the last row must arrive as 0x11.
    EXPECT_EQ(t.c_cc[VSTART], static_cast<cc_t>(c.settings.xOnChar));
    EXPECT_EQ(t.c_cc[VSTOP], static_cast<cc_t>(c.settings.xOffChar));
    // With VMIN at 0 a read need not wait for a first byte, which the reads that answer at once
    // rely on.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    // Line editing, echo and signal characters must be off, or a byte such as 0x03 would be acted
    // on instead of delivered.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // Each round has to close the port, because opening one that is already open is refused.
    EXPECT_TRUE(closePort(integer(1)));
  }
}

TEST_F(SerialPlugin, RefusedSettingsLeaveThePortClosed) {
  struct Case {
    const char* what;
    serial::PortSettings settings;
  };
  // Stop bits type 0 is refused here with 8 data bits, though the table of accepted settings has
  // it with 5.
  const Case cases[] = {
      {"stop bits 3", {9600, 3, 0, 8, 0, 0, 17, 19}},  {"parity 3", {9600, 1, 3, 8, 0, 0, 17, 19}},
      {"9 data bits", {9600, 1, 0, 9, 0, 0, 17, 19}},  {"4 data bits", {9600, 1, 0, 4, 0, 0, 17, 19}},
      {"baud 12345", {12345, 1, 0, 8, 0, 0, 17, 19}},  {"1.5 stop bits of 8", {9600, 0, 0, 8, 0, 0, 17, 19}},
      {"negative baud", {-9600, 1, 0, 8, 0, 0, 17, 19}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(open(1, c.settings)) << c.what;
    EXPECT_FALSE(serial::isOpen(1)) << c.what;
  }
  // Shows that the refused attempts did not keep the device, since one still in use could not be
  // opened.
  EXPECT_TRUE(open(1));
}

TEST_F(SerialPlugin, RefusesPortsOutOfRangeOpenTwiceOrWithoutATerminal) {
  // The valid numbers are 1 to 16, so 0 and 17 lie just outside.
  EXPECT_FALSE(open(0));
  EXPECT_FALSE(open(17));
  EXPECT_FALSE(open(-1));
  ASSERT_TRUE(open(1));
  EXPECT_FALSE(open(1));
  // Another port mapped to the same device finds it in use.
  serial::setPortDevice(2, ptsname(master));
  EXPECT_FALSE(open(2));
  serial::setPortDevice(3, "/nonexistent/tty");
  EXPECT_FALSE(open(3));
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X's.
  char file[] = "/tmp/morrow-serial-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  serial::setPortDevice(4, file);
  EXPECT_FALSE(open(4));  // a regular file is no port
  unlink(file);
  serial::setPortDevice(5, "/dev/null");
  EXPECT_FALSE(open(5));  // a character device that is no terminal
  // All other arguments are valid, so the nil in place of the port number is the reason for the
  // failure.
  EXPECT_EQ(run(serial::primitiveSerialPortOpen, {nilObject, nilObject, integer(9600), integer(1), integer(0),
                                                  integer(8), integer(0), integer(0), integer(17), integer(19)}),
            0u);
}

TEST_F(SerialPlugin, ReadsAnswerAtOnceWithWhatHasArrived) {
  ASSERT_TRUE(open(1));
  oop into = fixture::newString("............");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(intOf(read(1, into, 1, 12)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  ASSERT_EQ(::write(master, "hello", 5), 5);
  // Ten bytes are asked for and five are there. They start at the second character, so the first
  // dot and the last six stay.
  EXPECT_EQ(readArriving(into, 2, 10), 5);
  EXPECT_EQ(text(into), ".hello......");
  // Raw: a carriage return and control characters pass unchanged.
  ASSERT_EQ(::write(master, "\r\x03\x7f", 3), 3);
  EXPECT_EQ(readArriving(into, 1, 3), 3);
  EXPECT_EQ(text(into).substr(0, 3), "\r\x03\x7f");
}

TEST_F(SerialPlugin, WritesReachTheDeviceUnchanged) {
  ASSERT_TRUE(open(1));
  oop from = fixture::newString("xab\ncx");
  // Bytes 2 to 5 are sent and both x's are left out. The newline would reach the master as two
  // characters if output processing were on.
  EXPECT_EQ(intOf(write(1, from, 2, 4)), 4);
  EXPECT_EQ(fromMaster(), "ab\nc");
  // A count of zero is a success that answers 0, not a failure.
  EXPECT_EQ(intOf(write(1, from, 1, 0)), 0);
}

TEST_F(SerialPlugin, AWriteNobodyTakesEndsAfterTheStall) {
  ASSERT_TRUE(open(1));
  serial::writeStallMilliseconds = 20;
  // 1,048,576 bytes are far more than a pseudo-terminal buffers, and nobody reads the master, so
  // the write must stall after a first part. The count then lies strictly between zero and the
  // full size.
  std::vector<uint8_t> lots(1u << 20, 'z');
  oop from = fixture::newByteArray(lots);
  int32_t n = intOf(write(1, from, 1, static_cast<int32_t>(lots.size())));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int32_t>(lots.size()));
}

TEST_F(SerialPlugin, BadRangesFailWithoutTouchingThePort) {
  ASSERT_TRUE(open(1));
  ASSERT_EQ(::write(master, "xyz", 3), 3);
  // Gives the bytes time to arrive, so that a read that wrongly got as far as the port would take
  // some of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  oop into = fixture::newString("....");
  const uint32_t words[1] = {};
  struct Case {
    int32_t port;
    oop array;
    int32_t start, count;
  };
  // Start 2 with count 4 would end at byte 5 of a 4-byte string. The integer and the Bitmap are no
  // byte arrays, port 2 is not open, and 0 and 17 are out of range.
  for (Case c : {Case{1, into, 0, 1}, Case{1, into, 2, 4}, Case{1, into, 1, -1}, Case{1, integer(5), 1, 1},
                 Case{1, fixture::newBitmap(words), 1, 1}, Case{2, into, 1, 1}, Case{0, into, 1, 1},
                 Case{17, into, 1, 1}}) {
    EXPECT_EQ(read(c.port, c.array, c.start, c.count), 0u) << c.port << " " << c.start << " " << c.count;
    EXPECT_EQ(write(c.port, c.array, c.start, c.count), 0u) << c.port << " " << c.start << " " << c.count;
  }
  EXPECT_EQ(text(into), "....");
  // The bytes are still waiting.
  EXPECT_EQ(readArriving(into, 1, 4), 3);
  EXPECT_EQ(text(into), "xyz.");
  // Nothing is expected here, so a short wait is enough to show that none of the refused writes
  // sent a byte.
  EXPECT_EQ(fromMaster(50), "");
}

TEST_F(SerialPlugin, CloseAndShutdown) {
  EXPECT_TRUE(closePort(integer(1)));  // not open: nothing to do
  EXPECT_FALSE(closePort(integer(0)));
  EXPECT_FALSE(closePort(integer(17)));
  EXPECT_FALSE(closePort(nilObject));
  ASSERT_TRUE(open(1));
  EXPECT_TRUE(closePort(integer(1)));
  EXPECT_FALSE(serial::isOpen(1));
  // A closed port makes the read fail, unlike an open port with nothing waiting.
  EXPECT_EQ(read(1, fixture::newString("."), 1, 1), 0u);
  ASSERT_TRUE(open(1));
  // Shutdown closes the open port but keeps the mapping: the open below finds the device without
  // another initialiseModule.
  EXPECT_EQ(serial::shutdownModule(), 1);
  EXPECT_FALSE(serial::isOpen(1));
  ASSERT_TRUE(open(1));  // and the device is free again
}

TEST_F(SerialPlugin, TheHostMapsPortNumbersToDevices) {
  // Only the entries for 1, 3 and 16 count. The others have a number out of range or missing, a
  // path that is not absolute, no equals sign, or nothing after the slash.
  EXPECT_EQ(serial::setMapping("1=/dev/ttyUSB0,17=/dev/b,0=/dev/c,2=relative,x=/dev/d,3=/dev/ttyACM0,=/dev/e,4,"
                               "5=/,16=/dev/ttyUSB9"),
            3);
  EXPECT_EQ(serial::deviceFor(1), "/dev/ttyUSB0");
  // A refused entry leaves the default in place, which is ttyS with the port number less one.
  EXPECT_EQ(serial::deviceFor(2), "/dev/ttyS1");
  EXPECT_EQ(serial::deviceFor(3), "/dev/ttyACM0");
  EXPECT_EQ(serial::deviceFor(5), "/dev/ttyS4");
  EXPECT_EQ(serial::deviceFor(16), "/dev/ttyUSB9");
  setenv("MORROW_SERIAL_PORTS", (std::string("7=") + ptsname(master)).c_str(), 1);
  serial::initialiseModule();
  unsetenv("MORROW_SERIAL_PORTS");
  // Initialising starts again from the defaults before it applies the variable, so the earlier
  // entry for port 1 is gone and only 7 is remapped.
  EXPECT_EQ(serial::deviceFor(1), "/dev/ttyS0");
  EXPECT_TRUE(open(7));
}

}  // namespace
