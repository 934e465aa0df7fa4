// B2DPlugin's engine state shared by the core's files (not by the
// primitive layer): the loaded buffers, the AA parameters derived from the
// level word, and small arithmetic helpers with 32-bit wrap-around, which
// is how the renderer's fixed-point values behave.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/b2d/b2dEngine.h"

namespace b2d {

struct Engine {
  std::span<uint32_t> work;
  std::span<uint32_t> spanBuffer;
  bool stopped = false;
  // Derived from header word 48 on every load, never read back from the
  // buffer: a forged shift could otherwise index outside the span buffer.
  int32_t aaLevel = 1, aaShift = 0, aaColorShift = 0, aaScanMask = 0;
  uint32_t aaColorMask = 0xFFFFFFFF;
  Callbacks callbacks;
};
extern Engine engine;

void deriveAA();
uint32_t objUsed();
int32_t truncToInt(double v);
float headerFloat(int index);

inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace b2d
