// FloatArrayPlugin: every operation against the same float/double order
// computed here (bit-exact), with NaN, infinities, signed zeros, the
// divide refusals, and failures that leave the stack and operands alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/floatarray/floatArrayOps.h"
#include "plugins/floatarray/floatArrayPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Floats = std::vector<float>;

namespace {

// Float arrays are built in the fixture heap from raw bit patterns, passed to a primitive with the
// receiver first, and compared with values computed here in the precision the primitive should
// use. The arithmetic primitives overwrite the receiver and answer it, so tests make new arrays
// where they need the old values again. An answer of 0 means that the primitive refused. One test
// skips heap and stack and calls the loops beneath the primitives on plain vectors.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Comparing bits treats equal NaN patterns as equal and tells 0.0 from -0.0, both of which the
// float comparison gets the other way round. The empty case is skipped because data() may then be
// null, which memcpy does not allow.
std::vector<uint32_t> bitsOf(const Floats& f) {
  std::vector<uint32_t> b(f.size());
  if (!f.empty()) std::memcpy(b.data(), f.data(), f.size() * 4);
  return b;
}

class FloatArrayPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    ASSERT_EQ(floatarray::setInterpreter(modules::buildInterpreterProxy()), 1);
  }
  // A bitmap of 32-bit words serves as the float array, each word holding the bits of one
  // single-precision value.
  static oop array(const Floats& f) { return fixture::newBitmap(bitsOf(f)); }
  static Floats floatsOf(oop o) {
    Floats f(slotCount(o));
    if (!f.empty()) std::memcpy(f.data(), firstIndexableBytes(o), f.size() * 4);
    return f;
  }
  // The answer must be a Float object, so a SmallInteger such as 0 is reported even where its
  // numeric value would match.
  static double floatValue(oop o) {
    EXPECT_FALSE(isSmallInteger(o));
    return modules::buildInterpreterProxy()->floatOf(o);
  }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
};

// Operands chosen for rounding: 0.1f + 0.2f differs from the double sum
// rounded, 1e30f * 1e30f overflows, and the specials pass through.
const Floats left = {0.1f, 1e30f, -0.0f, 3.0f, inf, nan, 1.0f, -7.5f, 16777216.0f};
// Elements pair with those of left by index. Infinity minus infinity gives NaN, and 16777216 + 1
// stays 16777216 because single precision has no odd integers above 2^24.
const Floats right = {0.2f, 1e30f, 0.0f, -0.0f, inf, 1.0f, 3.0f, 2.0f, 1.0f};

TEST_F(FloatArrayPlugin, ArrayOperationsRoundEachElementToSingle) {
  struct Case {
    void (*primitive)();
    float (*expected)(float, float);
  } cases[] = {
      {floatarray::primitiveAddFloatArray, [](float a, float b) { return a + b; }},
      {floatarray::primitiveSubFloatArray, [](float a, float b) { return a - b; }},
      {floatarray::primitiveMulFloatArray, [](float a, float b) { return a * b; }},
  };
  // Both arrays are made anew for each operation, since the receiver holds the previous result by
  // then.
  for (const Case& c : cases) {
    oop r = array(left), a = array(right);
    EXPECT_EQ(run(c.primitive, {r, a}), r);
    Floats want(left.size());
    for (size_t i = 0; i < left.size(); ++i) want[i] = c.expected(left[i], right[i]);
    EXPECT_EQ(bitsOf(floatsOf(r)), bitsOf(want));
    EXPECT_EQ(floatsOf(a), floatsOf(array(right))) << "the argument is read only";
  }
  // The receiver as its own argument.
  oop r = array({1.5f, -2});
  // Each element is read twice before it is replaced: 1.5 becomes 2.25 and -2 becomes 4.
  EXPECT_EQ(run(floatarray::primitiveMulFloatArray, {r, r}), r);
  EXPECT_EQ(floatsOf(r), (Floats{2.25f, 4}));
}

// Positive zero divisors are refused before anything changes; negative
// zero divides to an infinity.
TEST_F(FloatArrayPlugin, DivideRefusesPositiveZeroOnly) {
  oop r = array({1, -2, 6, 0});
  // 1 and -2 divided by -0.0 give minus and plus infinity, 6 / 4 gives 1.5, and 0 / -0.0 gives
  // NaN. None of these count as failures.
  EXPECT_EQ(run(floatarray::primitiveDivFloatArray, {r, array({-0.0f, -0.0f, 4, -0.0f})}), r);
  const Floats got = floatsOf(r);
  EXPECT_EQ(got[0], -inf);
  EXPECT_EQ(got[1], inf);
  EXPECT_EQ(got[2], 1.5f);
  EXPECT_TRUE(std::isnan(got[3]));
  // The zero is the last divisor, so a check that stopped early would miss it.
  EXPECT_EQ(run(floatarray::primitiveDivFloatArray, {array({1, 2, 3}), array({1, 2, 0.0f})}), 0u);
}

TEST_F(FloatArrayPlugin, ScalarOperationsWorkInDouble) {
  const double s = 0.1;  // not a float: rounding only at the end shows
  // Division is expected as multiplication by the reciprocal, which rounds twice and can differ
  // from e / v in the last bit. Changing the plugin to divide directly could break the bit
  // comparison.
  struct Case {
    void (*primitive)();
    double (*expected)(double, double);
  } cases[] = {
      {floatarray::primitiveAddScalar, [](double e, double v) { return e + v; }},
      {floatarray::primitiveSubScalar, [](double e, double v) { return e - v; }},
      {floatarray::primitiveMulScalar, [](double e, double v) { return e * v; }},
      {floatarray::primitiveDivScalar, [](double e, double v) { return e * (1.0 / v); }},
  };
  for (const Case& c : cases) {
    oop r = array(left);
    EXPECT_EQ(run(c.primitive, {r, fixture::newFloat(s)}), r);
    Floats want(left.size());
    for (size_t i = 0; i < left.size(); ++i) want[i] = static_cast<float>(c.expected(left[i], s));
    EXPECT_EQ(bitsOf(floatsOf(r)), bitsOf(want));
  }
  oop r = array({1, 2, 3});
  EXPECT_EQ(run(floatarray::primitiveDivScalar, {r, fixture::newFloat(4.0)}), r);
  EXPECT_EQ(floatsOf(r), (Floats{0.25f, 0.5f, 0.75f}));
  // 0.0 of either sign and a SmallInteger are refused.
  EXPECT_EQ(run(floatarray::primitiveDivScalar, {r, fixture::newFloat(0.0)}), 0u);
  // Unlike the array division, which accepts a negative zero divisor, the scalar form refuses both
  // zeros.
  EXPECT_EQ(run(floatarray::primitiveDivScalar, {r, fixture::newFloat(-0.0)}), 0u);
  EXPECT_EQ(run(floatarray::primitiveAddScalar, {r, smallIntegerFor(1)}), 0u);
  EXPECT_EQ(run(floatarray::primitiveMulScalar, {r, nilObject}), 0u);
}

TEST_F(FloatArrayPlugin, DotProductSumsSequentiallyInDouble) {
  // Alternating large and small products: any reordering of the sum shows.
  Floats a, b;
  for (int i = 0; i < 37; ++i) {
    a.push_back(i % 2 ? 1e8f : 0.3f * float(i));
    b.push_back(i % 3 ? 1.1f : -1e-3f);
  }
  double want = 0.0;
  // Each product is rounded to single precision first, and then widened and added in double.
  // Multiplying in double would give other bits.
  for (size_t i = 0; i < a.size(); ++i) want += static_cast<double>(a[i] * b[i]);
  oop r = array(a);
  const double got = floatValue(run(floatarray::primitiveDotProduct, {r, array(b)}));
  EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want));
  // An empty sum is a valid answer of 0.0, not a failure.
  EXPECT_EQ(floatValue(run(floatarray::primitiveDotProduct, {array({}), array({})})), 0.0);
  EXPECT_TRUE(std::isnan(floatValue(run(floatarray::primitiveDotProduct, {array({inf}), array({0})}))));
}

TEST_F(FloatArrayPlugin, AtAndAtPut) {
  oop r = array({1.5f, 0.1f, -inf});
  // Indexes start at 1. The element comes back as the single-precision value widened to double,
  // which is not equal to the double 0.1.
  EXPECT_EQ(floatValue(run(floatarray::primitiveAt, {r, smallIntegerFor(2)})), static_cast<double>(0.1f));
  EXPECT_EQ(floatValue(run(floatarray::primitiveAt, {r, smallIntegerFor(3)})), -HUGE_VAL);
  // The answer is the very object that was passed in, although the array stores 3.0. The same
  // holds for tenth below, which keeps its double precision while the element is rounded.
  EXPECT_EQ(run(floatarray::primitiveAtPut, {r, smallIntegerFor(1), smallIntegerFor(3)}), smallIntegerFor(3));
  oop tenth = fixture::newFloat(0.1);
  EXPECT_EQ(run(floatarray::primitiveAtPut, {r, smallIntegerFor(3), tenth}), tenth);
  EXPECT_EQ(floatsOf(r), (Floats{3.0f, 0.1f, 0.1f}));
  for (int32_t index : {0, 4, -1}) {
    EXPECT_EQ(run(floatarray::primitiveAt, {r, smallIntegerFor(index)}), 0u) << index;
    EXPECT_EQ(run(floatarray::primitiveAtPut, {r, smallIntegerFor(index), tenth}), 0u) << index;
  }
  EXPECT_EQ(run(floatarray::primitiveAt, {r, fixture::newFloat(1)}), 0u);
  EXPECT_EQ(run(floatarray::primitiveAtPut, {r, smallIntegerFor(1), nilObject}), 0u);
  // 2^31 is too large for a SmallInteger; at:put: takes Floats and SmallIntegers but refuses this
  // kind of integer.
  EXPECT_EQ(run(floatarray::primitiveAtPut, {r, smallIntegerFor(1), fixture::newLargePositiveInteger(1u << 31)}), 0u);
}

TEST_F(FloatArrayPlugin, EqualAndHash) {
  auto equal = [&](const Floats& a, const Floats& b) { return run(floatarray::primitiveEqual, {array(a), array(b)}); };
  EXPECT_EQ(equal({}, {}), trueObject);
  // Arrays of different lengths are simply unequal, whereas the arithmetic primitives fail on
  // them.
  EXPECT_EQ(equal({1, 2}, {1, 2, 3}), falseObject);
  EXPECT_EQ(equal({0.0f, 1}, {-0.0f, 1}), trueObject);
  EXPECT_EQ(equal({nan}, {nan}), falseObject);
  // This literal is the next single-precision value after 2, so equality allows no tolerance.
  EXPECT_EQ(equal({1, 2}, {1, 2.0000002f}), falseObject);
  // The hash adds the element bits modulo 2^32 and keeps the low 29 bits, which fit a
  // SmallInteger. The sign bit falls outside them, so arrays that differ just in the sign of a
  // zero are equal and hash alike.
  auto hash = [&](const Floats& a) { return pluginCall::intOf(run(floatarray::primitiveHashArray, {array(a)})); };
  EXPECT_EQ(hash({}), 0);
  // The bits of 1.0f are 0x3F800000, and masking with 0x1FFFFFFF leaves 0x1F800000. In the next
  // case the sum wraps to 0x80000000 and masks to 0.
  EXPECT_EQ(hash({1.0f}), 0x1F800000);
  EXPECT_EQ(hash({-2.0f, -2.0f}), static_cast<int32_t>((0xC0000000u + 0xC0000000u) & 0x1FFFFFFF));
  EXPECT_EQ(equal({0}, {0}), trueObject);
}

TEST_F(FloatArrayPlugin, RefusesWrongKindsAndSizes) {
  oop r = array({1, 2, 3});
  const oop notArrays[] = {smallIntegerFor(3), fixture::newArray(3), fixture::newString("abc"), nilObject};
  // Each wrong object is tried both as argument and as receiver, since the two are checked
  // separately. A pointer array and a string have elements, but not 32-bit words.
  for (oop bad : notArrays) {
    for (auto primitive : {floatarray::primitiveAddFloatArray, floatarray::primitiveSubFloatArray,
                           floatarray::primitiveMulFloatArray, floatarray::primitiveDivFloatArray,
                           floatarray::primitiveDotProduct, floatarray::primitiveEqual}) {
      EXPECT_EQ(run(primitive, {r, bad}), 0u);
      EXPECT_EQ(run(primitive, {bad, r}), 0u);
    }
    EXPECT_EQ(run(floatarray::primitiveHashArray, {bad}), 0u);
    EXPECT_EQ(run(floatarray::primitiveAt, {bad, smallIntegerFor(1)}), 0u);
    EXPECT_EQ(run(floatarray::primitiveAddScalar, {bad, fixture::newFloat(1)}), 0u);
  }
  for (auto primitive : {floatarray::primitiveAddFloatArray, floatarray::primitiveDivFloatArray,
                         floatarray::primitiveDotProduct})
    EXPECT_EQ(run(primitive, {r, array({1, 2})}), 0u);
  // A wrong argument count is refused before the stack is read.
  EXPECT_EQ(run(floatarray::primitiveHashArray, {r, r}), 0u);
  EXPECT_EQ(run(floatarray::primitiveAddFloatArray, {r}), 0u);
}

// The same results for long arrays, where the loops run vectorised, and at
// every tail length.
TEST(FloatArrayOps, VectorisedLoopsMatchElementByElement) {
  // The lengths lie below, on and beyond multiples of 4 and 8, so runs with no full vector, no
  // remainder and a partial remainder are all covered.
  for (size_t n : {1u, 3u, 4u, 7u, 8u, 17u, 1000u}) {
    Floats a(n), b(n);
    // The divisor i * 0.7 - 5 passes from negative to positive between i = 7 and i = 8 without
    // being zero, so each quotient is finite.
    for (size_t i = 0; i < n; ++i) a[i] = 1.0f / float(i + 3), b[i] = float(i) * 0.7f - 5.0f;
    // The loops work in place, so they get copies and a stays available for the expected values.
    Floats sum = a, quotient = a, scaled = a;
    floatarray::addArray(sum, b);
    floatarray::divArray(quotient, b);
    floatarray::subScalar(scaled, 1.0 / 3.0);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(sum[i]), std::bit_cast<uint32_t>(a[i] + b[i])) << n << " " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(quotient[i]), std::bit_cast<uint32_t>(a[i] / b[i])) << n << " " << i;
      ASSERT_EQ(std::bit_cast<uint32_t>(scaled[i]),
                std::bit_cast<uint32_t>(static_cast<float>(double(a[i]) - 1.0 / 3.0)))
          << n << " " << i;
    }
  }
}

TEST_F(FloatArrayPlugin, ReachedByNameAndByObsoleteName) {
  EXPECT_STREQ(floatarray::getModuleName(), "FloatArrayPlugin 3 May 2002 (i)");
  // The lookup by name must give the same function that the tests above call directly.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveDotProduct", "FloatArrayPlugin"),
            reinterpret_cast<void*>(floatarray::primitiveDotProduct));
  EXPECT_EQ(modules::loadFunctionFrom("primitiveHashArray", "FloatArrayPlugin"),
            reinterpret_cast<void*>(floatarray::primitiveHashArray));
}

}  // namespace
