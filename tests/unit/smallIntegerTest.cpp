/*
 * Checks the edges of the SmallInteger range, -2^30 to 2^30 - 1, and the round trip of values that
 * fit.
 */
#include <gtest/gtest.h>

#include "vm/memory/objectFormat.h"

using namespace memory;

TEST(SmallInteger, RangeAndEncoding) {
  struct Case { int64_t value; bool fits; } cases[] = {
      {1073741823, true}, {-1073741824, true}, {1073741824, false},
      {-1073741825, false}, {0, true}, {-1, true}};
  for (auto c : cases) {
    EXPECT_EQ(fitsSmallInteger(c.value), c.fits) << c.value;
    if (c.fits) {
      oop o = smallIntegerFor(static_cast<int32_t>(c.value));
      EXPECT_TRUE(isSmallInteger(o));
      EXPECT_EQ(smallIntegerValue(o), c.value);
    }
  }
  // Twice the value plus the tag bit: 3 * 2 + 1.
  EXPECT_EQ(smallIntegerFor(3), 7u);
}
