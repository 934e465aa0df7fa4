// Arithmetic primitives (SmallInteger 1-18, Float 40-59), the conversions
// between machine integers and integer objects that every primitive and the
// interpreter proxy use, and the helpers the bytecode loop's fast paths and
// fallbacks call.
//
// Positive 32-bit integer: a non-negative SmallInteger, or a 4-byte
// LargePositiveInteger (magnitude little-endian). Signed 32-bit integer: a
// SmallInteger, or a 4-byte LargePositiveInteger / LargeNegativeInteger.
// Values that fit a SmallInteger are always made as one.
// Float: a 2-word object of the Float class, the more significant half of
// the IEEE double first, each half in native byte order.
#pragma once

#include <cstdint>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/objectMemory.h"

namespace prims {

// --- conversions ---------------------------------------------------------
// These fail by clearing the success flag (the *ValueOf ones then answer 0).
// The *IntegerFor ones may allocate: re-read every oop afterwards.
oop positive32BitIntegerFor(uint32_t value);
uint32_t positive32BitValueOf(oop integer);
oop signed32BitIntegerFor(int32_t value);
int32_t signed32BitValueOf(oop integer);

// Float objects. floatObjectOf allocates.
bool isFloatObject(oop o);
double fetchFloat(oop floatObject);  // no class check
void storeFloat(oop floatObject, double value);
oop floatObjectOf(double value);
// A SmallInteger as a double, or a Float's value; anything else fails.
double loadFloatOrInt(oop o);

// --- inline SmallInteger helpers for the bytecode loop -------------------
// A machine value fits a SmallInteger when v ^ (v << 1) is not negative.
inline bool isIntegerValue(int32_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ (static_cast<uint32_t>(v) << 1)) >= 0;
}
// Modulo with the sign of the divisor (a != 0).
inline int32_t moduloOf(int32_t r, int32_t a) {
  int32_t m = r % a;
  if ((a >= 0 && m < 0) || (a < 0 && m > 0)) m += a;
  return m;
}
// Quotient rounded towards negative infinity (a != 0), in 64 bits so that
// no operand range overflows; the caller checks that it fits.
inline int64_t flooredQuotientOf(int32_t r, int32_t a) {
  int64_t rr = r, aa = a;
  if (rr > 0) return aa > 0 ? rr / aa : -((rr - aa - 1) / -aa);
  return aa > 0 ? -((-rr + aa - 1) / aa) : -rr / -aa;
}

// --- primitives (stack based, success-flag protocol) ---------------------
// SmallInteger 1-18. The bytecode loop calls primitiveMod (186),
// primitiveMakePoint (187), primitiveBitShift (188), primitiveDiv (189),
// primitiveBitAnd (190), primitiveBitOr (191) as its fallbacks.
void primitiveAdd();
void primitiveSubtract();
void primitiveLessThan();
void primitiveGreaterThan();
void primitiveLessOrEqual();
void primitiveGreaterOrEqual();
void primitiveEqual();
void primitiveNotEqual();
void primitiveMultiply();
void primitiveDivide();
void primitiveMod();
void primitiveDiv();
void primitiveQuo();
void primitiveBitAnd();
void primitiveBitOr();
void primitiveBitXor();
void primitiveBitShift();
void primitiveMakePoint();

// Float 40-59. The arithmetic ones are also the fallbacks of bytecodes
// 176, 177, 184, 185 (receiver and argument a Float or a SmallInteger).
void primitiveAsFloat();
void primitiveFloatAdd();
void primitiveFloatSubtract();
void primitiveFloatLessThan();
void primitiveFloatGreaterThan();
void primitiveFloatLessOrEqual();
void primitiveFloatGreaterOrEqual();
void primitiveFloatEqual();
void primitiveFloatNotEqual();
void primitiveFloatMultiply();
void primitiveFloatDivide();
void primitiveTruncated();
void primitiveFractionalPart();
void primitiveExponent();
void primitiveTimesTwoPower();
void primitiveSquareRoot();
void primitiveSine();
void primitiveArctan();
void primitiveLogN();
void primitiveExp();

// Float comparisons for the fused comparison bytecodes 178-183: operands
// passed in, nothing popped; they fail (success flag) unless both are
// Floats or SmallIntegers. <= is not (r > a), >= is not (r < a).
bool floatLess(oop r, oop a);
bool floatGreater(oop r, oop a);
bool floatEqual(oop r, oop a);

// Point coordinates for bytecodes 206/207: replace the Point on the top of
// the stack by its x (field 0) or y (field 1); fail unless it is a Point.
void primitivePointX();
void primitivePointY();

}  // namespace prims
