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

#include <bit>
#include <cstdint>
#include <cstring>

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

// Float objects, inline for the bytecode loop. floatObjectOf allocates;
// newFloatIfRoom makes the same object when the allocation fast path has
// room (memory::canBumpAllocate), else answers 0.
[[gnu::always_inline]] inline bool isFloatObject(oop o) {
  return !memory::isSmallInteger(o) && memory::classOf(o) == memory::splObj(memory::soClassFloat) &&
         memory::isWords(o) && memory::slotCount(o) >= 2;
}
// The two words as one 64-bit access: on a little-endian host the halves
// come swapped, which one rotation undoes.
inline uint64_t hostOrderFloatBits(uint64_t words) {
  return std::endian::native == std::endian::little ? std::rotl(words, 32) : words;
}
// Which NaN an operation gives is the instruction's operand order, which
// the C++ compiler may swap for + and * from one inlined copy to the next;
// the system answers one NaN wherever the operation runs: the receiver's,
// else the argument's, quieted, else the default NaN (sign set, as x86
// makes it).
double nanResult(double x, double y);
inline double floatResult(double value, double x, double y) { return value == value ? value : nanResult(x, y); }
inline double fetchFloat(oop floatObject) {  // no class check
  uint64_t words;
  std::memcpy(&words, memory::pointerForOop(floatObject + 4), sizeof words);
  uint64_t bits = hostOrderFloatBits(words);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void storeFloat(oop floatObject, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint64_t words = hostOrderFloatBits(bits);
  std::memcpy(memory::pointerForOop(floatObject + 4), &words, sizeof words);
}
oop floatObjectOf(double value);
[[gnu::always_inline]] inline oop newFloatIfRoom(double value) {
  const oop floatClass = memory::splObj(memory::soClassFloat);
  const uint32_t spec = memory::instanceSpecOfClass(floatClass);
  const uint32_t total = memory::smallInstanceChunkBytes(spec, 12);
  if (!memory::canBumpAllocate(total)) return 0;
  oop f = memory::writeSmallInstanceHeaders(memory::bumpAllocate(total), floatClass, spec, 12);
  storeFloat(f, value);
  return f;
}
// The bytecode loop's Float test and allocation, in one header load and
// one header store. floatShape is the base header of every Float less its
// hash, root and mark bits (compact class, format, size, type) when Float
// is a compact class of 2-word instances, as the kernel has it; else 0, and
// the general tests apply.
constexpr uint32_t headerShapeMask =
    memory::compactClassField | (memory::formatMask << memory::formatShift) | memory::sizeMask | memory::typeMask;
inline uint32_t floatShape() {
  const oop floatClass = memory::splObj(memory::soClassFloat);
  const uint32_t spec = memory::instanceSpecOfClass(floatClass);
  const uint32_t cc = (spec >> memory::compactClassShift) & memory::compactClassMask;
  if (cc == 0 || ((spec >> memory::formatShift) & memory::formatMask) != 6 || memory::compactClassAt(cc) != floatClass)
    return 0;
  return (spec & (memory::compactClassField | (memory::formatMask << memory::formatShift))) | 12 | memory::headerTypeShort;
}
[[gnu::always_inline]] inline bool hasShape(oop o, uint32_t shape) {
  return !memory::isSmallInteger(o) && (memory::longAt(o) & headerShapeMask) == shape;
}
// floatOperandValues (below) for a non-zero floatShape.
[[gnu::always_inline]] inline bool shapedFloatOperandValues(oop r, oop a, uint32_t shape, double* x, double* y) {
  if (memory::isSmallInteger(r)) {
    if (!hasShape(a, shape)) return false;
    *x = memory::smallIntegerValue(r);
    *y = fetchFloat(a);
    return true;
  }
  if (!hasShape(r, shape)) return false;
  *x = fetchFloat(r);
  if (memory::isSmallInteger(a)) {
    *y = memory::smallIntegerValue(a);
    return true;
  }
  if (!hasShape(a, shape)) return false;
  *y = fetchFloat(a);
  return true;
}
// newFloatIfRoom for a non-zero floatShape. The identity hash comes from
// the address, which needs no state carried from one allocation to the next.
[[gnu::always_inline]] inline oop newShapedFloatIfRoom(double value, uint32_t shape) {
  if (!memory::canBumpAllocate(12)) return 0;
  oop f = memory::bumpAllocate(12);
  memory::longAtPut(f, shape | ((f >> 2) & memory::hashMask) << memory::hashShift);
  storeFloat(f, value);
  return f;
}
// A SmallInteger as a double, or a Float's value; anything else fails.
double loadFloatOrInt(oop o);
// For the bytecode loop: the values of r and a when each is a SmallInteger
// or a Float and not both SmallIntegers (what 41-50 accept beyond the
// loop's own integer paths); false otherwise, without failing.
[[gnu::always_inline]] inline bool floatOperandValues(oop r, oop a, double* x, double* y) {
  if (memory::isSmallInteger(r)) {
    if (!isFloatObject(a)) return false;
    *x = memory::smallIntegerValue(r);
    *y = fetchFloat(a);
    return true;
  }
  if (!isFloatObject(r)) return false;
  *x = fetchFloat(r);
  if (memory::isSmallInteger(a)) {
    *y = memory::smallIntegerValue(a);
    return true;
  }
  if (!isFloatObject(a)) return false;
  *y = fetchFloat(a);
  return true;
}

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
