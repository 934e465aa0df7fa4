// The primitive table: one dense table over indices 0-700. A primitive runs
// with successFlag set; on failure it clears the flag and leaves the stack
// exactly as it found it (the method's code then runs as the fallback).
//
// Failure protocol, binding on every primitive: validate the receiver and
// every argument (tags, classes, formats, ranges, that the result fits)
// before changing anything; on success pop the receiver and arguments and
// push the one result; on failure restore the stack pointer to its value at
// entry. Objects allocated before a late failure are simply abandoned.
#pragma once

#include <array>
#include <cstdint>

namespace prims {

using PrimitiveFunction = void (*)();
constexpr int maxPrimitiveIndex = 700;

// The argument counts a primitive accepts, one bit per count; the
// dispatcher fails any other count before the primitive runs, so a method
// declared with another arity cannot unbalance its sender's stack.
using ArityMask = uint32_t;
constexpr ArityMask takes(int count) { return ArityMask{1} << count; }
// Variadic primitives, and those that read argumentCount themselves.
constexpr ArityMask anyArity = ~ArityMask{0};

// One row per primitive number. `function` is nullptr for numbers that
// always fail; `forwarded` marks old numbers served by plugins through
// the obsolete indexed primitive call of the plugin machinery (the plugin
// checks its own argument count).
struct PrimitiveRow {
  PrimitiveFunction function;
  const char* name;
  bool forwarded;
  ArityMask arities;
};
using PrimitiveTable = std::array<PrimitiveRow, maxPrimitiveIndex + 1>;
extern const PrimitiveTable primitiveTable;

// Runs primitive `index` with the timer check around it; sets the
// primitive-index register to `index` and answers the success flag. An
// index outside 0-700 fails.
bool dispatchPrimitive(int32_t index);
// The function for an index, or nullptr for rows that always fail.
PrimitiveFunction primitiveFunctionFor(int32_t index);
// The row's name ("primitiveAdd"), or nullptr outside 0-700.
const char* primitiveNameFor(int32_t index);

}  // namespace prims
