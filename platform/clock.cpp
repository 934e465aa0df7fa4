// The host clocks: milliseconds since start (monotonic, offset for tests,
// 30 bits), the coarse tick, and seconds since 1901 in local time.
#include "platform/clock.h"

#include <cstdlib>
#include <ctime>

#include "platform/host.h"

namespace clocks {

namespace {
// Serves three unrelated time scales. The millisecond clock subtracts startTime, taken during
// static initialisation, and adds millisecondOffset; the coarse tick uses neither, so the two
// cannot be compared. The seconds clock follows the system's calendar time and can jump when that
// is set.
timespec startTime = [] {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}();

uint32_t offsetFromEnvironment() {
  const char* text = std::getenv("MORROW_CLOCK_OFFSET");
  if (!text || !*text) return 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  // The number must reach the end of the string: "500ms" gives 0, not 500.
  return end && *end == 0 ? static_cast<uint32_t>(v) : 0;
}
}  // namespace

uint32_t millisecondOffset = offsetFromEnvironment();

uint32_t secondsSince1901(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second) {
  static constexpr uint32_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t d = static_cast<uint32_t>(year - 1901);
  uint32_t m = month >= 1 && month <= 12 ? static_cast<uint32_t>(month) : 1;
  uint32_t s = (((daysBeforeMonth[m - 1] + static_cast<uint32_t>(day)) * 24 + static_cast<uint32_t>(hour)) * 60 +
                static_cast<uint32_t>(minute)) * 60 + static_cast<uint32_t>(second);
  // d / 4 counts the leap days of earlier years: 1905 has d = 4 and gets one, for 1904. Taking off
  // a day makes 1 January 1901 come out as 0, since days count from 1.
  s += (365 * d + d / 4) * 86400u - 86400u;
  if (m > 2 && year % 4 == 0) s += 86400u;
  return s;
}

}  // namespace clocks

uint32_t hostMillisecondClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still sums correctly: from 1.9 s to 2.1 s is 1000 -
  // 800 = 200.
  int64_t ms = (now.tv_sec - clocks::startTime.tv_sec) * 1000 + (now.tv_nsec - clocks::startTime.tv_nsec) / 1000000;
  return (static_cast<uint32_t>(ms) + clocks::millisecondOffset) & 0x3FFFFFFF;
}

uint32_t hostCoarseTick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint32_t>(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

uint32_t hostSecondsClock() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return clocks::secondsSince1901(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec);
}
