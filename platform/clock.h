// The host clocks: a monotonic millisecond clock with a settable offset (so
// tests can bring its wrap-around near), the coarse tick, and the seconds
// clock since 1901 in local time.
#pragma once

#include <cstdint>

namespace clocks {

// Added to the milliseconds since start before masking to 30 bits. Read
// from MORROW_CLOCK_OFFSET (decimal milliseconds) at start; tests set it.
extern uint32_t millisecondOffset;

// Seconds since 1 January 1901 00:00 for a local calendar time (year, month
// 1-12, day 1-31, hour, minute, second), unsigned 32-bit arithmetic.
uint32_t secondsSince1901(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second);

}  // namespace clocks
