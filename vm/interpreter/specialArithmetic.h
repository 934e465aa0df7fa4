// The arithmetic special selectors (bytecodes 176-191) as the bytecode loop
// and compiled code both answer them: the primitive behind each, and the
// Float operations by special selector index (+ - < > <= >= = ~= * /),
// answered as primitives 41-50 answer them.
#pragma once

#include <cstdint>

#include "vm/memory/objectFormat.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace specialArithmetic {

// The primitives behind the fallbacks of 176-191 (Float for 176-185).
constexpr int16_t specialPrimitives[16] = {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 11, 18, 17, 12, 14, 15};
constexpr int32_t sizePrimitive = 62;

inline bool isFloatArithmetic(uint32_t k) { return k < 2 || k - 8 < 2; }
inline bool isFloatComparison(uint32_t k) { return k - 2 < 6; }
inline double floatArithmetic(uint32_t k, double x, double y) {
  double value;
  switch (k) {
    case 0: value = x + y; break;
    case 1: value = x - y; break;
    case 8: value = x * y; break;
    default: value = x / y; break;
  }
  return prims::floatResult(value, x, y);
}
// <= is "not >", so a NaN makes it true, and >= and ~= likewise.
inline bool floatComparison(uint32_t k, double x, double y) {
  switch (k) {
    case 2: return x < y;
    case 3: return x > y;
    case 4: return !(x > y);
    case 5: return !(x < y);
    case 6: return x == y;
    default: return !(x == y);
  }
}

}  // namespace specialArithmetic
