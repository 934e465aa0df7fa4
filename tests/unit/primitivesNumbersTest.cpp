// 32-bit integer conversions, the primitives whose results are large
// integers, Floats and Points, on fixture heaps.
#include <cmath>
#include <limits>

#include "tests/support/heapBuilder.h"
#include "tests/unit/primitivesTestSupport.h"
#include "vm/primitives/arithmeticPrimitives.h"

using namespace memory;
using primtest::run;

namespace {

// Gives every test a newly built heap, plus helpers that make large integers and read back what a
// primitive answered. Large integers here have a 4-byte magnitude, and the class carries the sign.
class NumberPrimitives : public ::testing::Test {
 protected:
  void SetUp() override { fixture::buildHeap(); }

  static oop lpi(uint32_t v) { return fixture::newLargePositiveInteger(v); }
  // Takes the magnitude, not the signed value: lni(0x80000000) is INT32_MIN. Bytes go in lowest
  // first, so 0x80000001 is stored as 01 00 00 80.
  static oop lni(uint32_t magnitude) {
    oop o = fixture::newInstance(fixture::classNamed("LargeNegativeInteger"), 4);
    for (uint32_t i = 0; i < 4; i++) storeByte(i, o, static_cast<uint8_t>(magnitude >> (8 * i)));
    return o;
  }
  static bool isLarge(oop o, const char* className, uint32_t magnitude) {
    // The SmallInteger test comes first because such a value has no body whose size or bytes could
    // be read.
    if (isSmallInteger(o) || classOf(o) != fixture::classNamed(className) || byteSizeOf(o) != 4) return false;
    uint32_t m = 0;
    // Each byte is widened to unsigned before the shift; a byte of 0x80 moved up by 24 bits would
    // not fit a signed int.
    for (uint32_t i = 0; i < 4; i++) m |= uint32_t{fetchByte(i, o)} << (8 * i);
    return m == magnitude;
  }
  static double floatOf(oop o) {
    EXPECT_TRUE(prims::isFloatObject(o));
    return prims::fetchFloat(o);
  }
};

}  // namespace

TEST_F(NumberPrimitives, ThirtyTwoBitConversions) {
  EXPECT_EQ(prims::positive32BitIntegerFor(maxSmallInteger), smallIntegerFor(maxSmallInteger));
  // 0x40000000 is maxSmallInteger + 1, the first value that needs an object instead of a tagged
  // integer.
  EXPECT_TRUE(isLarge(prims::positive32BitIntegerFor(0x40000000), "LargePositiveInteger", 0x40000000));
  EXPECT_TRUE(isLarge(prims::positive32BitIntegerFor(0xFFFFFFFF), "LargePositiveInteger", 0xFFFFFFFF));
  EXPECT_TRUE(isLarge(prims::signed32BitIntegerFor(INT32_MIN), "LargeNegativeInteger", 0x80000000));
  EXPECT_TRUE(isLarge(prims::signed32BitIntegerFor(INT32_MAX), "LargePositiveInteger", 0x7FFFFFFF));
  EXPECT_EQ(prims::signed32BitIntegerFor(minSmallInteger), smallIntegerFor(minSmallInteger));

  // An empty column means that conversion must clear the success flag. The last lni row is
  // -2147483649, one below INT32_MIN, so neither conversion accepts it.
  struct Case { oop integer; std::optional<uint32_t> positive; std::optional<int32_t> signedValue; } cases[] = {
      {smallIntegerFor(-1), {}, -1},
      {smallIntegerFor(5), 5u, 5},
      {lpi(0xFFFFFFFF), 0xFFFFFFFFu, {}},  // beyond 2^31-1: no signed value, never wrapped
      {lpi(0x80000000), 0x80000000u, {}},
      {lpi(0x7FFFFFFF), 0x7FFFFFFFu, INT32_MAX},
      {lni(0x80000000), {}, INT32_MIN},
      {lni(0x80000001), {}, {}},
      {fixture::newString("abcd"), {}, {}},  // 4 bytes, but not an integer class
      {nilObject, {}, {}},
  };
  for (const Case& c : cases) {
    interp::successFlag = true;
    // Failure is reported through the success flag, not the returned number, so the number is
    // compared only where a value is expected.
    uint32_t p = prims::positive32BitValueOf(c.integer);
    EXPECT_EQ(interp::successFlag, c.positive.has_value());
    if (c.positive) {
      EXPECT_EQ(p, *c.positive);
    }
    // Set again because the unsigned conversion may just have cleared it, as it does for -1.
    interp::successFlag = true;
    int32_t s = prims::signed32BitValueOf(c.integer);
    EXPECT_EQ(interp::successFlag, c.signedValue.has_value());
    if (c.signedValue) {
      EXPECT_EQ(s, *c.signedValue);
    }
  }
  // A large integer of another size is no 32-bit integer.
  interp::successFlag = true;
  prims::positive32BitValueOf(fixture::newInstance(fixture::classNamed("LargePositiveInteger"), 5));
  EXPECT_FALSE(interp::successFlag);
}

TEST_F(NumberPrimitives, LargeResultsAndOperands) {
  // 1 << 31 is too big for a SmallInteger but still fits 32 unsigned bits, so the answer is a
  // large integer and not a failure.
  auto shifted = run(17, {smallIntegerFor(1), smallIntegerFor(31)});
  ASSERT_TRUE(shifted);
  EXPECT_TRUE(isLarge(*shifted, "LargePositiveInteger", 0x80000000));
  // The shift is unsigned: 0xFFFFFFFF >> 31 is 1, where a sign-extending shift would give -1. In
  // the next case the top bit would be lost, so the primitive fails instead of answering 0.
  EXPECT_EQ(run(17, {lpi(0xFFFFFFFF), smallIntegerFor(-31)}), smallIntegerFor(1));
  EXPECT_FALSE(run(17, {lpi(0x80000000), smallIntegerFor(1)}));

  auto anded = run(14, {lpi(0xF0F0F0F0), lpi(0xFF00FF00)});
  ASSERT_TRUE(anded);
  EXPECT_TRUE(isLarge(*anded, "LargePositiveInteger", 0xF000F000));
  EXPECT_EQ(run(15, {lpi(0x80000000), smallIntegerFor(1)}).has_value(), true);
  EXPECT_FALSE(run(16, {smallIntegerFor(-1), smallIntegerFor(1)}));

  // = compares 4-byte LargePositiveIntegers by value.
  EXPECT_EQ(run(7, {smallIntegerFor(7), lpi(0x80000000)}), falseObject);
  // The two calls to lpi make two distinct objects, so a true answer shows that values are
  // compared and not identities.
  EXPECT_EQ(run(7, {lpi(0x80000000), lpi(0x80000000)}), trueObject);
  EXPECT_EQ(run(8, {lpi(0x80000000), lpi(0x80000000)}), falseObject);
  // An operand without a positive 32-bit value makes the comparison fail; it does not answer
  // false.
  EXPECT_FALSE(run(7, {smallIntegerFor(-1), lpi(0x80000000)}));
  EXPECT_FALSE(run(7, {smallIntegerFor(1), nilObject}));
}

TEST_F(NumberPrimitives, FloatsKeepTheHighWordFirst) {
  oop f = prims::floatObjectOf(1.0);
  EXPECT_EQ(classOf(f), fixture::classNamed("Float"));
  // 1.0 has the bits 0x3FF0000000000000, and its high half must be in word 0. Copying a double
  // straight from memory on a little-endian machine would put the zero half there.
  EXPECT_EQ(fetchWord(0, f), 0x3FF00000u);
  EXPECT_EQ(fetchWord(1, f), 0u);
  EXPECT_EQ(prims::fetchFloat(fixture::newFloat(-2.5)), -2.5);
}

TEST_F(NumberPrimitives, FloatArithmeticAndComparison) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity and NaN are ordinary answers: 1e308 * 10 overflows to inf and still succeeds. Only
  // division by zero fails, including by -0.0, which compares equal to 0.0. Rows with intArg set
  // need a whole number in a, since it is passed as a SmallInteger.
  struct Case { int prim; double r; double a; bool intArg; std::optional<double> result; } cases[] = {
      {41, 1.5, 2, true, 3.5},   {42, 1.0, 0.25, false, 0.75}, {49, 1e308, 10, true, inf},
      {50, 1.0, 4, true, 0.25},  {50, 1.0, 0.0, false, {}},    {50, 1.0, 0, true, {}},
      {50, -1.0, -0.0, false, {}}, {41, inf, -inf, false, nan},
  };
  for (const Case& c : cases) {
    oop a = c.intArg ? smallIntegerFor(static_cast<int32_t>(c.a)) : fixture::newFloat(c.a);
    auto got = run(c.prim, {fixture::newFloat(c.r), a});
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.prim << " " << c.r << " " << c.a;
    if (!got) continue;
    double v = floatOf(*got);
    // NaN is unequal even to itself, so it needs its own test.
    if (std::isnan(*c.result)) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_EQ(v, *c.result) << c.prim;
    }
  }
  // A SmallInteger receiver works too; anything else fails.
  auto sum = run(41, {smallIntegerFor(3), fixture::newFloat(0.5)});
  ASSERT_TRUE(sum);
  EXPECT_EQ(floatOf(*sum), 3.5);
  EXPECT_FALSE(run(41, {fixture::newFloat(1.0), nilObject}));
  // The string has 8 bytes, as many as a Float's body, so the class has to be checked and not just
  // the size.
  EXPECT_FALSE(run(41, {fixture::newString("12345678"), fixture::newFloat(1.0)}));

  // With NaN every ordered comparison is false, so <= and >= (computed as
  // not > and not <) answer true, and ~= answers true.
  struct Cmp { int prim; double r, a; bool result; } comparisons[] = {
      {43, 1, 2, true},    {44, 1, 2, false},   {45, 2, 2, true},    {46, 1, 2, false},
      {47, 2, 2, true},    {48, 2, 2, false},   {43, nan, 1, false}, {44, nan, 1, false},
      {45, nan, 1, true},  {46, nan, 1, true},  {47, nan, nan, false}, {48, nan, nan, true},
      {43, -inf, inf, true}, {47, 0.0, -0.0, true},
  };
  for (const Cmp& c : comparisons) {
    EXPECT_EQ(run(c.prim, {fixture::newFloat(c.r), fixture::newFloat(c.a)}), c.result ? trueObject : falseObject)
        << c.prim << " " << c.r << " " << c.a;
  }
  interp::successFlag = true;
  // The integer is compared as a double; cutting 1.5 down to 1 would make this false.
  EXPECT_TRUE(prims::floatLess(smallIntegerFor(1), fixture::newFloat(1.5)));
  EXPECT_TRUE(interp::successFlag);
  // The answer is ignored, because an operand that is no number shows only in the success flag.
  prims::floatEqual(nilObject, smallIntegerFor(1));
  EXPECT_FALSE(interp::successFlag);
}

TEST_F(NumberPrimitives, FloatFunctions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 51 truncates towards zero, and the range applies to the truncated value: 1073741823.9 gives
  // maxSmallInteger, while 1073741824.0 fails. 53 answers the binary exponent: 0.75 is 1.5 * 2^-1,
  // so -1.
  struct Case { int prim; double r; std::optional<int32_t> integer; } integerResults[] = {
      {51, 1e10, {}},      {51, -0.5, 0},   {51, nan, {}},   {51, 1073741823.9, 1073741823},
      {51, -1073741824.9, -1073741824},    {51, 1073741824.0, {}},
      {53, 8.0, 3},        {53, 0.75, -1},  {53, 1.0, 0},
  };
  for (const Case& c : integerResults) {
    auto got = run(c.prim, {fixture::newFloat(c.r)});
    ASSERT_EQ(got.has_value(), c.integer.has_value()) << c.prim << " " << c.r;
    if (got) {
      EXPECT_EQ(*got, smallIntegerFor(*c.integer)) << c.prim << " " << c.r;
    }
  }
  // 52 keeps the sign of the receiver: -2.5 gives -0.5. 55 fails for negative numbers and NaN, but
  // 58 answers NaN for -1.0.
  struct FloatCase { int prim; double r; std::optional<double> result; } floatResults[] = {
      {52, -2.5, -0.5},  {52, 3.0, 0.0},     {55, 2.25, 1.5},    {55, -1.0, {}},    {55, nan, {}},
      {56, 0.5, std::sin(0.5)}, {57, 1.0, std::atan(1.0)}, {58, 2.0, std::log(2.0)},
      {58, -1.0, std::log(-1.0)}, {59, 1.0, std::exp(1.0)},
  };
  for (const FloatCase& c : floatResults) {
    auto got = run(c.prim, {fixture::newFloat(c.r)});
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.prim << " " << c.r;
    if (!got) continue;
    double v = floatOf(*got);
    if (std::isnan(*c.result)) {
      EXPECT_TRUE(std::isnan(v)) << c.prim;
    } else {
      // Compared without a tolerance, so the primitive must give the same double as the std
      // function in the table.
      EXPECT_EQ(v, *c.result) << c.prim << " " << c.r;
    }
  }
  // Scales by a power of two: 1.5 * 2^3 = 12. The exponent must be a SmallInteger, so 3.0 fails
  // below.
  auto scaled = run(54, {fixture::newFloat(1.5), smallIntegerFor(3)});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(floatOf(*scaled), 12.0);
  EXPECT_FALSE(run(54, {fixture::newFloat(1.5), fixture::newFloat(3.0)}));
  auto asFloat = run(40, {smallIntegerFor(-7)});
  ASSERT_TRUE(asFloat);
  EXPECT_EQ(floatOf(*asFloat), -7.0);
  // Unlike the arithmetic primitives, these do not convert a SmallInteger receiver.
  for (int prim : {51, 52, 53, 55, 56, 57, 58, 59}) EXPECT_FALSE(run(prim, {smallIntegerFor(2)})) << prim;
  EXPECT_FALSE(run(40, {fixture::newFloat(1.0)}));
}

TEST_F(NumberPrimitives, MakePointAndCoordinates) {
  auto p = run(18, {smallIntegerFor(3), fixture::newFloat(4.5)});
  ASSERT_TRUE(p);
  EXPECT_EQ(classOf(*p), fixture::classNamed("Point"));
  EXPECT_EQ(fetchPointer(0, *p), smallIntegerFor(3));
  EXPECT_EQ(floatOf(fetchPointer(1, *p)), 4.5);
  // Only the receiver has to be a number; the argument is stored as it is, even nil.
  auto q = run(18, {fixture::newFloat(3.5), nilObject});
  ASSERT_TRUE(q);
  EXPECT_EQ(fetchPointer(1, *q), nilObject);
  EXPECT_FALSE(run(18, {nilObject, smallIntegerFor(3)}));

  oop point = fixture::newPoint(7, 8);
  primtest::Stack stack;
  interp::push(point);
  // Called directly and not by number, so the test itself pushes the receiver and, for the second
  // call, sets the success flag.
  prims::primitivePointY();
  EXPECT_EQ(interp::stackTop(), smallIntegerFor(8));
  interp::successFlag = true;
  // An Array of two slots is as large as a Point, so size alone cannot tell them apart.
  interp::push(fixture::newArray(2));
  prims::primitivePointX();
  EXPECT_FALSE(interp::successFlag);
}
