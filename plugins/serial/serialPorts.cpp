// Serial ports over Linux terminal devices (see serialPorts.h).
#include "plugins/serial/serialPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace serial {

// Keeps one descriptor and one optional device path for each port, both indexed by port number
// minus one, and drives the devices through termios. openPort checks the settings, opens and locks
// the device, applies the attributes and only then stores the descriptor, which reads, writes and
// closes use from there on. Changing the mapping does not affect a port that is already open.
// Nothing here locks the shared arrays, so calls must not overlap between threads.
int32_t writeStallMilliseconds = 1000;

namespace {

// -1 marks a closed port. Zero would not do, since 0 is a valid descriptor and isOpen would accept
// it.
std::array<int, portCount> handles = [] {
  std::array<int, portCount> h{};
  h.fill(-1);
  return h;
}();
// An empty path stands for the default device, so port 3 without an entry is /dev/ttyS2.
std::array<std::string, portCount> devices;

struct Speed {
  int32_t rate;
  speed_t code;
};
constexpr Speed speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Only exact rates match: 9600 gives B9600, while 14400 is refused and leaves code unset.
bool speedFor(int32_t rate, speed_t& code) {
  for (const Speed& s : speeds)
    if (s.rate == rate) {
      code = s.code;
      return true;
    }
  return false;
}

// Does no range check, so validPort must have passed first; ports 1 and 16 are entries 0 and 15.
int& handleOf(int32_t port) { return handles[static_cast<size_t>(port - 1)]; }

std::string defaultDevice(int32_t port) { return "/dev/ttyS" + std::to_string(port - 1); }

// The modem line DTR; pseudo-terminals have none, so a refusal is ignored.
void setDtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

// On false, t may already be partly changed and must be discarded. As an example, 7 data bits,
// parity 2 and one stop bit give CS7 and PARENB; parity 1 would add PARODD.
bool attributesFor(const PortSettings& s, termios& t) {
  speed_t speed;
  if (!speedFor(s.baudRate, speed)) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw has set CS8, whose bits cover those of the smaller sizes. Without clearing CSIZE,
  // adding CS7 would still mean 8 bits.
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (s.stopBitsType) {
    case 0:  // 1.5 stop bits: what a UART sends for "two" with 5 data bits
      if (s.dataBits != 5) return false;
      t.c_cflag |= CSTOPB;
      break;
    case 1: break;
    case 2: t.c_cflag |= CSTOPB; break;
    default: return false;
  }
  switch (s.parityType) {
    case 0: break;
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    default: return false;
  }
  if (s.inFlowControlType == 1) t.c_iflag |= IXOFF;
  if (s.outFlowControlType == 1) t.c_iflag |= IXON;
  if (s.outFlowControlType == 2) t.c_cflag |= CRTSCTS;
  t.c_cc[VSTART] = static_cast<cc_t>(s.xOnChar);  // the low byte, as a char takes it
  t.c_cc[VSTOP] = static_cast<cc_t>(s.xOffChar);
  t.c_cc[VMIN] = 0;  // a read answers at once with what is there
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

bool validPort(int32_t port) { return port >= 1 && port <= portCount; }

bool isOpen(int32_t port) { return validPort(port) && handleOf(port) >= 0; }

bool openPort(int32_t port, const PortSettings& settings) {
  if (!validPort(port) || isOpen(port)) return false;
  termios check{};
  if (!attributesFor(settings, check)) return false;  // refused before the device is touched
  // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
  // keeps open from waiting for a carrier signal.
  int fd = open(deviceFor(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  termios t{};
  // Not shared: exclusive to this process (and, for cooperating programs,
  // this open) for as long as it is open.
  bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok) {
    // TIOCEXCL makes later opens by ordinary processes fail; the flush drops bytes left from
    // before this open.
    ioctl(fd, TIOCEXCL);
    tcflush(fd, TCIOFLUSH);
    // This second pass starts from the device's own attributes, so fields that attributesFor does
    // not set keep their values.
    ok = tcgetattr(fd, &t) == 0 && attributesFor(settings, t) && tcsetattr(fd, TCSANOW, &t) == 0;
  }
  // tcsetattr succeeds when any change took: check that the speed did.
  // (The framing is not compared: a pseudo-terminal always keeps 8 bits
  // without parity.)
  termios applied{};
  ok = ok && tcgetattr(fd, &applied) == 0 && cfgetospeed(&applied) == cfgetospeed(&t) &&
       cfgetispeed(&applied) == cfgetispeed(&t);
  if (!ok) {
    close(fd);
    return false;
  }
  // Opening a serial line normally raises DTR, so it is lowered here unless the settings ask for
  // it to be held on.
  setDtr(fd, settings.inFlowControlType == 2);
  handleOf(port) = fd;
  return true;
}

bool closePort(int32_t port) {
  if (!validPort(port)) return false;
  int& fd = handleOf(port);
  if (fd < 0) return true;
  // Without the flush, close could wait for unsent output to drain.
  tcflush(fd, TCIOFLUSH);
  close(fd);  // a refusal is not reported
  // fd refers to the table entry, so this marks the port closed and a second close cannot hit a
  // descriptor number that has been reused.
  fd = -1;
  return true;
}

void closeAllPorts() {
  for (int32_t port = 1; port <= portCount; port++) closePort(port);
}

int64_t readPort(int32_t port, uint8_t* into, uint64_t count) {
  if (!isOpen(port)) return -1;
  if (count == 0) return 0;
  while (true) {
    ssize_t n = read(handleOf(port), into, count);
    if (n >= 0) return n;
    // Having no bytes yet is an ordinary answer of 0, not an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

int64_t writePort(int32_t port, const uint8_t* from, uint64_t count) {
  if (!isOpen(port)) return -1;
  int fd = handleOf(port);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, from + done, count - done);
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An error after 6 of 10 bytes answers 6, so the caller knows what was sent.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done ? static_cast<int64_t>(done) : -1;
    // The device is full. Each wait gets the whole stall time, so slow but steady output does not
    // run out of time.
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, writeStallMilliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
  }
  return static_cast<int64_t>(done);
}

std::string deviceFor(int32_t port) {
  const std::string& d = devices[static_cast<size_t>(port - 1)];
  return d.empty() ? defaultDevice(port) : d;
}

void setPortDevice(int32_t port, const std::string& path) {
  if (validPort(port)) devices[static_cast<size_t>(port - 1)] = path;
}

int32_t setMapping(std::string_view text) {
  for (std::string& d : devices) d.clear();
  int32_t taken = 0;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    size_t equals = entry.find('=');
    // The number has one or two characters, which also keeps the sum below small. For
    // "12=/dev/ttyUSB0", equals is 2 and port goes from 1 to 12.
    if (equals == std::string_view::npos || equals == 0 || equals > 2) continue;
    int32_t port = 0;
    bool digits = true;
    for (char c : entry.substr(0, equals)) {
      digits = digits && c >= '0' && c <= '9';
      port = port * 10 + (c - '0');
    }
    std::string_view path = entry.substr(equals + 1);
    // A zero byte is refused because c_str() would end the path there and open another device.
    if (!digits || !validPort(port) || path.size() < 2 || path[0] != '/' ||
        path.find('\0') != std::string_view::npos)
      continue;
    // A later entry for the same port replaces the earlier one, yet both count as taken.
    devices[static_cast<size_t>(port - 1)] = std::string(path);
    taken++;
  }
  return taken;
}

void readMappingFromEnvironment() {
  const char* text = getenv("MORROW_SERIAL_PORTS");
  // An unset variable still goes through setMapping, which drops earlier entries.
  setMapping(text ? text : "");
}

bool attributesOf(int32_t port, termios& attributes) {
  return isOpen(port) && tcgetattr(handleOf(port), &attributes) == 0;
}

}  // namespace serial
