// The fuzz input read as a stream of choices, shared by the targets that
// build objects on a fixture heap: a byte at a time (zeros once it runs
// out), and SmallInteger values that are mostly small and sometimes at the
// edges of the range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/memory/objectFormat.h"

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() { return at < size ? data[at++] : 0; }
  int32_t small() {
    uint32_t b = byte();
    switch (b >> 5) {
      case 0: return static_cast<int32_t>(byte() | byte() << 8 | byte() << 16 | byte() << 24) >> 2;
      case 1: return memory::maxSmallInteger - static_cast<int32_t>(b & 31);
      case 2: return -static_cast<int32_t>(b & 31);
      default: return static_cast<int32_t>(b & 63);
    }
  }
};
