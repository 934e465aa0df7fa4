// The host clocks: milliseconds since start and seconds since 1901.
#include <ctime>

#include "platform/host.h"

namespace {
timespec startTime = [] {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}();
}  // namespace

uint32_t hostMillisecondClock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = (now.tv_sec - startTime.tv_sec) * 1000 + (now.tv_nsec - startTime.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

uint32_t hostSecondsClock() {
  // 1 January 1901 to 1 January 1970: 69 years with 17 leap days.
  constexpr int64_t epochOffset = (69 * 365 + 17) * 86400LL;
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff + epochOffset);
}
