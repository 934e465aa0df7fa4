// SmallInteger, 32-bit integer, Float and Point primitives.
//
// Results are computed from the operands first; only then is anything
// allocated, and the operands are popped afterwards, because an allocation
// may collect and move every young object (the stack pointer is recomputed
// by the collector's register hooks).
#include "vm/primitives/arithmeticPrimitives.h"

#include <cmath>

#include "vm/memory/collector.h"

namespace prims {

using namespace memory;
using interp::popThenPush;
using interp::primitiveFail;
using interp::stackValue;

// --- conversions -------------------------------------------------------------

static oop fourByteInteger(uint32_t classIndex, uint32_t magnitude) {
  // The class is taken by its special-object index, and only the plain magnitude crosses the
  // allocation, so no oop held here can go stale. Both callers have already ruled out values that
  // fit a SmallInteger.
  oop result = instantiateSmallClass(splObj(classIndex), 8, 0);
  // Lowest byte first: 0x40000000 is stored as 00 00 00 40. fourByteMagnitude reads the same order
  // back.
  for (uint32_t i = 0; i < 4; i++) storeByte(i, result, static_cast<uint8_t>(magnitude >> (8 * i)));
  return result;
}

// The magnitude of a 4-byte large integer of class `classIndex`; false for
// anything else.
static bool fourByteMagnitude(oop o, uint32_t classIndex, uint32_t* magnitude) {
  // The SmallInteger test comes first because the later tests look at an object. The size must be
  // exactly 4 bytes, so a large integer of any other length is refused, and *magnitude is left
  // untouched.
  if (isSmallInteger(o) || classOf(o) != splObj(classIndex) || !isBytes(o) || byteSizeOf(o) != 4)
    return false;
  uint32_t m = 0;
  for (uint32_t i = 0; i < 4; i++) m |= static_cast<uint32_t>(fetchByte(i, o)) << (8 * i);
  *magnitude = m;
  return true;
}

oop positive32BitIntegerFor(uint32_t value) {
  // 1073741823 still becomes a SmallInteger; 1073741824 is the first value that allocates. A
  // caller must therefore treat its own oops as possibly moved after this call.
  if (value <= static_cast<uint32_t>(maxSmallInteger)) return smallIntegerFor(static_cast<int32_t>(value));
  return fourByteInteger(soClassLargePositiveInteger, value);
}

// Failure is reported through the success flag and not the result: 0 is also a valid value, so
// callers test interp::failed() before using it. A negative SmallInteger falls through to the
// failure at the end.
uint32_t positive32BitValueOf(oop integer) {
  if (isSmallInteger(integer)) {
    int32_t v = smallIntegerValue(integer);
    if (v >= 0) return static_cast<uint32_t>(v);
  } else {
    uint32_t m;
    if (fourByteMagnitude(integer, soClassLargePositiveInteger, &m)) return m;
  }
  primitiveFail();
  return 0;
}

oop signed32BitIntegerFor(int32_t value) {
  if (fitsSmallInteger(value)) return smallIntegerFor(value);
  // The sign lives in the class and the bytes hold only the magnitude, so the two signs differ
  // just in the class chosen.
  if (value >= 0) return fourByteInteger(soClassLargePositiveInteger, static_cast<uint32_t>(value));
  // Negating in 64 bits keeps -2^31 defined: its magnitude 0x80000000 does not fit an int32_t.
  return fourByteInteger(soClassLargeNegativeInteger, static_cast<uint32_t>(-static_cast<int64_t>(value)));
}

// Values outside -2^31..2^31-1 fail rather than wrap.
int32_t signed32BitValueOf(oop integer) {
  if (isSmallInteger(integer)) return smallIntegerValue(integer);
  uint32_t m;
  if (fourByteMagnitude(integer, soClassLargePositiveInteger, &m)) {
    // The two limits differ by one because the negative range reaches one further: magnitude
    // 0x80000000 fails in the positive class but gives -2^31 in the negative one. A magnitude over
    // its limit drops to the failure below.
    if (m <= 0x7FFFFFFFu) return static_cast<int32_t>(m);
  } else if (fourByteMagnitude(integer, soClassLargeNegativeInteger, &m)) {
    if (m <= 0x80000000u) return static_cast<int32_t>(-static_cast<int64_t>(m));
  }
  primitiveFail();
  return 0;
}

// --- floats ------------------------------------------------------------------

oop floatObjectOf(double value) {
  oop result = instantiateSmallClass(splObj(soClassFloat), 12, 0);
  storeFloat(result, value);
  return result;
}

// Lets the Float primitives mix Floats and SmallIntegers, for example 1.5 + 2. After a failure the
// 0.0 means nothing; callers must check the success flag.
double loadFloatOrInt(oop o) {
  if (isSmallInteger(o)) return smallIntegerValue(o);
  if (isFloatObject(o)) return fetchFloat(o);
  primitiveFail();
  return 0.0;
}

// --- SmallInteger primitives -------------------------------------------------

namespace {

// Receiver and argument as SmallInteger values; false (success flag
// cleared) unless both are SmallIntegers.
bool integerOperands(int32_t* r, int32_t* a) {
  // The argument is on top of the stack with the receiver beneath it. Nothing is popped here, so a
  // failing primitive leaves both in place.
  oop ro = stackValue(1), ao = stackValue(0);
  if (!isSmallInteger(ro) || !isSmallInteger(ao)) {
    primitiveFail();
    return false;
  }
  *r = smallIntegerValue(ro);
  *a = smallIntegerValue(ao);
  return true;
}

// Takes 64 bits so that the range test sees the true result before it is narrowed: 1073741823 + 1
// arrives as 1073741824 and fails with the operands still on the stack. It never makes a large
// integer.
void answerInteger(int64_t result) {
  if (!fitsSmallInteger(result)) {
    primitiveFail();
    return;
  }
  popThenPush(2, smallIntegerFor(static_cast<int32_t>(result)));
}

void answerBoolean(bool b) { popThenPush(2, b ? trueObject : falseObject); }

template <typename Compare>
void compareIntegers(Compare compare) {
  int32_t r, a;
  if (integerOperands(&r, &a)) answerBoolean(compare(r, a));
}

// Equality of SmallIntegers by identity, otherwise of positive 32-bit values.
void integerEquality(bool negate) {
  oop ro = stackValue(1), ao = stackValue(0);
  bool equal;
  if (isSmallInteger(ro) && isSmallInteger(ao)) {
    equal = ro == ao;
  } else {
    // Reached when at least one operand is not a SmallInteger. Large integers are compared by
    // value, since two objects may hold the same number; a negative SmallInteger on either side
    // makes the primitive fail.
    uint32_t r = positive32BitValueOf(ro);
    uint32_t a = positive32BitValueOf(ao);
    if (interp::failed()) return;
    equal = r == a;
  }
  answerBoolean(equal != negate);
}

template <typename Op>
void bitOperation(Op op) {
  // Both operands become plain numbers before the result is made, so an allocation for a result
  // above 1073741823 cannot disturb them. Negative operands fail.
  uint32_t r = positive32BitValueOf(stackValue(1));
  uint32_t a = positive32BitValueOf(stackValue(0));
  if (interp::failed()) return;
  oop result = positive32BitIntegerFor(op(r, a));
  popThenPush(2, result);
}

}  // namespace

void primitiveAdd() {
  int32_t r, a;
  if (integerOperands(&r, &a)) answerInteger(int64_t{r} + a);
}
void primitiveSubtract() {
  int32_t r, a;
  if (integerOperands(&r, &a)) answerInteger(int64_t{r} - a);
}
void primitiveLessThan() { compareIntegers([](int32_t r, int32_t a) { return r < a; }); }
void primitiveGreaterThan() { compareIntegers([](int32_t r, int32_t a) { return r > a; }); }
void primitiveLessOrEqual() { compareIntegers([](int32_t r, int32_t a) { return r <= a; }); }
void primitiveGreaterOrEqual() { compareIntegers([](int32_t r, int32_t a) { return r >= a; }); }
void primitiveEqual() { integerEquality(false); }
void primitiveNotEqual() { integerEquality(true); }

// In 64 bits the product never wraps, so "product / a = r" and "fits in 31
// bits" reduce to the second test.
void primitiveMultiply() {
  // The largest magnitude is (-2^30) * (-2^30) = 2^60, well inside 64 bits.
  int32_t r, a;
  if (integerOperands(&r, &a)) answerInteger(int64_t{r} * a);
}

void primitiveDivide() {
  int32_t r, a;
  if (!integerOperands(&r, &a)) return;
  // Only exact division succeeds: 6 / 2 answers 3, 7 / 2 fails. The zero test must stand first,
  // because % by zero is undefined. -1073741824 / -1 passes here but is then refused by
  // answerInteger as too large.
  if (a == 0 || int64_t{r} % a != 0) return primitiveFail();
  answerInteger(int64_t{r} / a);
}

void primitiveMod() {
  int32_t r, a;
  if (!integerOperands(&r, &a)) return;
  if (a == 0) return primitiveFail();
  answerInteger(moduloOf(r, a));
}

void primitiveDiv() {
  int32_t r, a;
  if (!integerOperands(&r, &a)) return;
  if (a == 0) return primitiveFail();
  answerInteger(flooredQuotientOf(r, a));
}

void primitiveQuo() {
  int32_t r, a;
  if (!integerOperands(&r, &a)) return;
  if (a == 0) return primitiveFail();
  // C++ division truncates toward zero, so -7 and 2 answer -3.
  answerInteger(int64_t{r} / a);
}

void primitiveBitAnd() { bitOperation([](uint32_t r, uint32_t a) { return r & a; }); }
void primitiveBitOr() { bitOperation([](uint32_t r, uint32_t a) { return r | a; }); }
void primitiveBitXor() { bitOperation([](uint32_t r, uint32_t a) { return r ^ a; }); }

void primitiveBitShift() {
  oop ao = stackValue(0);
  uint32_t r = positive32BitValueOf(stackValue(1));
  if (interp::failed()) return;
  if (!isSmallInteger(ao)) return primitiveFail();
  int32_t a = smallIntegerValue(ao);
  uint32_t result;
  if (a >= 0) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so both directions are bounded
    // before shifting.
    if (a >= 32) return primitiveFail();
    result = r << a;
    // Shifting back reveals lost bits: 3 << 31 keeps 0x80000000, which shifts back to 1 and not 3,
    // so it fails; 1 << 31 survives and is answered as a large integer.
    if ((result >> a) != r) return primitiveFail();  // a set bit would be lost
  } else {
    if (a < -31) return primitiveFail();
    result = r >> -a;
  }
  oop answer = positive32BitIntegerFor(result);
  popThenPush(2, answer);
}

void primitiveMakePoint() {
  oop r = stackValue(1);
  if (!isSmallInteger(r) && !isFloatObject(r)) return primitiveFail();
  oop pointClass = splObj(soClassPoint);
  uint32_t spec = instanceSpecOfClass(pointClass);
  // Checks that instances have fixed pointer fields, at least two of them, so that the two
  // unchecked stores below stay inside the new object.
  if (((spec >> formatShift) & formatMask) != 1 || fixedFieldCountOfSpec(spec) < 2) return primitiveFail();
  oop point = instantiateClass(pointClass, 0);
  // The operands may have moved: read them again from the stack.
  storePointerUnchecked(0, point, stackValue(1));
  storePointerUnchecked(1, point, stackValue(0));
  popThenPush(2, point);
}

// --- Float primitives --------------------------------------------------------

namespace {

// Both operands are loaded before the flag is tested once; a failure in either one leaves it set.
bool floatOperands(double* r, double* a) {
  *r = loadFloatOrInt(stackValue(1));
  *a = loadFloatOrInt(stackValue(0));
  return !interp::failed();
}

void answerFloat(int32_t popCount, double value) {
  oop result = floatObjectOf(value);
  popThenPush(popCount, result);
}

template <typename Op>
void floatArithmetic(Op op) {
  double r, a;
  if (floatOperands(&r, &a)) answerFloat(2, floatResult(op(r, a), r, a));
}

// The receiver of 51-59 must be a Float.
bool floatReceiver(double* value) {
  oop r = stackValue(0);
  if (!isFloatObject(r)) {
    primitiveFail();
    return false;
  }
  *value = fetchFloat(r);
  return true;
}

template <typename F>
void floatFunction(F f) {
  double v;
  if (floatReceiver(&v)) answerFloat(1, f(v));
}

}  // namespace

// Chooses the NaN to answer: the receiver's if it is one, otherwise the argument's, otherwise a
// fixed quiet NaN, as when infinity is subtracted from itself. Comparing a value with itself is
// unequal only for NaN.
__attribute__((noinline)) double nanResult(double x, double y) {
  auto quiet = [](double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // Setting the top fraction bit makes the NaN quiet and keeps its sign and other bits:
    // 0x7FF0000000000001 becomes 0x7FF8000000000001.
    bits |= uint64_t{1} << 51;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  };
  if (x != x) return quiet(x);
  if (y != y) return quiet(y);
  return std::bit_cast<double>(uint64_t{0xFFF8000000000000});
}

void primitiveAsFloat() {
  oop r = stackValue(0);
  if (!isSmallInteger(r)) return primitiveFail();
  answerFloat(1, static_cast<double>(smallIntegerValue(r)));
}

void primitiveFloatAdd() { floatArithmetic([](double r, double a) { return r + a; }); }
void primitiveFloatSubtract() { floatArithmetic([](double r, double a) { return r - a; }); }
void primitiveFloatMultiply() { floatArithmetic([](double r, double a) { return r * a; }); }
void primitiveFloatDivide() {
  double r, a;
  if (!floatOperands(&r, &a)) return;
  // Negative zero compares equal to 0.0, so it fails as well.
  if (a == 0.0) return primitiveFail();
  answerFloat(2, floatResult(r / a, r, a));
}

// Works on oops and pops nothing. An operand of the wrong kind clears the success flag and the
// result is then meaningless, which is why floatComparison tests the flag before answering.
bool floatLess(oop r, oop a) {
  double x = loadFloatOrInt(r), y = loadFloatOrInt(a);
  return x < y;
}
bool floatGreater(oop r, oop a) {
  double x = loadFloatOrInt(r), y = loadFloatOrInt(a);
  return x > y;
}
bool floatEqual(oop r, oop a) {
  double x = loadFloatOrInt(r), y = loadFloatOrInt(a);
  return x == y;
}

namespace {
void floatComparison(bool (*compare)(oop, oop), bool negate) {
  bool result = compare(stackValue(1), stackValue(0));
  if (interp::failed()) return;
  answerBoolean(result != negate);
}
}  // namespace

void primitiveFloatLessThan() { floatComparison(floatLess, false); }
void primitiveFloatGreaterThan() { floatComparison(floatGreater, false); }
// Built by negating the opposite test: for 3.0 and 3.0 floatGreater is false, so the answer is
// true.
void primitiveFloatLessOrEqual() { floatComparison(floatGreater, true); }
void primitiveFloatGreaterOrEqual() { floatComparison(floatLess, true); }
void primitiveFloatEqual() { floatComparison(floatEqual, false); }
void primitiveFloatNotEqual() { floatComparison(floatEqual, true); }

void primitiveTruncated() {
  double v;
  if (!floatReceiver(&v)) return;
  double t = std::trunc(v);
  // The range is tested after truncation, so 1073741823.9 still succeeds, and before the cast,
  // which is undefined for values an int32_t cannot hold.
  if (!(t >= -1073741824.0 && t <= 1073741823.0)) return primitiveFail();  // NaN fails too
  popThenPush(1, smallIntegerFor(static_cast<int32_t>(t)));
}

void primitiveFractionalPart() {
  floatFunction([](double v) {
    double integral;
    // The fraction keeps the receiver's sign: -2.75 answers -0.75.
    return std::modf(v, &integral);
  });
}

void primitiveExponent() {
  double v;
  if (!floatReceiver(&v)) return;
  int e = 0;
  std::frexp(v, &e);
  // frexp scales the fraction to 0.5 up to 1, while the answer counts from a fraction of 1 up to
  // 2, hence the minus one: 8.0 is 0.5 * 2^4 and answers 3. For 0.0 frexp gives 0, so the answer
  // is -1.
  popThenPush(1, smallIntegerFor(e - 1));
}

void primitiveTimesTwoPower() {
  oop ao = stackValue(0);
  oop r = stackValue(1);
  if (!isSmallInteger(ao) || !isFloatObject(r)) return primitiveFail();
  // 1.5 with argument 3 answers 12.0. The receiver is read into a double before answerFloat
  // allocates.
  answerFloat(2, std::ldexp(fetchFloat(r), smallIntegerValue(ao)));
}

void primitiveSquareRoot() {
  double v;
  if (!floatReceiver(&v)) return;
  // Written as a negated test so that NaN fails along with negative numbers.
  if (!(v >= 0.0)) return primitiveFail();
  answerFloat(1, std::sqrt(v));
}

void primitiveSine() { floatFunction([](double v) { return std::sin(v); }); }
void primitiveArctan() { floatFunction([](double v) { return std::atan(v); }); }
void primitiveLogN() { floatFunction([](double v) { return std::log(v); }); }
void primitiveExp() { floatFunction([](double v) { return std::exp(v); }); }

// --- Point coordinates -------------------------------------------------------

static void pointField(uint32_t index) {
  oop p = stackValue(0);
  // The class must be Point itself; an instance of a subclass fails. The kind and slot count are
  // checked as well, so that index 0 or 1 is a real field.
  if (isSmallInteger(p) || classOf(p) != splObj(soClassPoint) || !isPointers(p) || slotCount(p) < 2)
    return primitiveFail();
  popThenPush(1, fetchPointer(index, p));
}

void primitivePointX() { pointField(0); }
void primitivePointY() { pointField(1); }

}  // namespace prims
