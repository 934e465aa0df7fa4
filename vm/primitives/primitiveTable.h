// The primitive table: one dense table over indices 0-700. A primitive runs
// with successFlag set; on failure it clears the flag and leaves the stack
// exactly as it found it (the method's code then runs as the fallback).
#pragma once

#include <cstdint>

namespace prims {

using PrimitiveFunction = void (*)();
constexpr int maxPrimitiveIndex = 700;

// Runs primitive `index` (1-255, 520-700) with the timer check around it.
void dispatchPrimitive(int32_t index);
// The function for an index, or nullptr for rows that always fail.
PrimitiveFunction primitiveFunctionFor(int32_t index);

}  // namespace prims
