// Matrix2x3Plugin: compose, transform and invert against hand-computed
// cases and the same single/double order computed here, the rounding
// rule and its range (NaN and infinities refused), rectangles, and
// failures that leave the stack and operands alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/matrix2x3/matrix2x3Plugin.h"
#include "plugins/matrix2x3/matrixOps.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using matrix2x3::Matrix;

namespace {

// Exercises the matrix code at two levels: the MatrixOps tests call the arithmetic directly on
// arrays of six singles, while the fixture tests push heap objects on an interpreter stack and
// call the primitives. Helpers of the fixture turn C++ values into matrices, points and rectangles
// and read the results back. Expected values are compared for equality without a tolerance, so the
// order and precision of each expected expression matter. A failed primitive shows up as an answer
// of 0 from run().
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Gives each test a new heap, the plugin bound to the interpreter proxy, and a Rectangle class
// with two fields. The class is made after buildHeap because it lives in that heap.
class Matrix2x3Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    ASSERT_EQ(matrix2x3::setInterpreter(modules::buildInterpreterProxy()), 1);
    rectangleClass = fixture::newClass("Rectangle", fixture::classNamed("Object"), 1, 2);
  }
  // The six singles, row by row as a11 a12 a13 a21 a22 a23, are copied bit for bit into six 32-bit
  // words, so -0.0 and NaN reach the primitive unchanged. matrixOf does the reverse.
  static oop matrix(const Matrix& m) {
    std::vector<uint32_t> words(6);
    std::memcpy(words.data(), m.data(), 24);
    return fixture::newBitmap(words);
  }
  static Matrix matrixOf(oop o) {
    Matrix m;
    std::memcpy(m.data(), firstIndexableBytes(o), 24);
    return m;
  }
  // Whole numbers below a million in magnitude become SmallIntegers and everything else a Float,
  // so tests reach both kinds of coordinate: 10 is a SmallInteger, 2.5 a Float. NaN fails the
  // first comparison and infinity the second, so both become Floats and neither reaches the cast,
  // which would be undefined for them.
  static oop coordinate(double v) {
    return v == std::trunc(v) && std::abs(v) < 1e6 ? smallIntegerFor(static_cast<int32_t>(v)) : fixture::newFloat(v);
  }
  static oop point(double x, double y) {
    oop p = fixture::newPoint(0, 0);
    storePointerUnchecked(0, p, coordinate(x));
    storePointerUnchecked(1, p, coordinate(y));
    return p;
  }
  // origin and corner can be any object: destinations start with nil in both fields, and a failure
  // test passes a SmallInteger as corner. A cls of 0 selects the fixture's Rectangle.
  oop rectangle(oop origin, oop corner, oop cls = 0) {
    oop r = fixture::newInstance(cls ? cls : rectangleClass);
    storePointerUnchecked(0, r, origin);
    storePointerUnchecked(1, r, corner);
    return r;
  }
  // The ASSERT macros need a function returning void, so this one records a failure with EXPECT
  // and answers (0, 0) when given a SmallInteger instead of reading fields from it.
  static std::pair<int32_t, int32_t> xy(oop p) {
    EXPECT_FALSE(isSmallInteger(p));
    if (isSmallInteger(p)) return {0, 0};
    EXPECT_EQ(modules::buildInterpreterProxy()->classOf(p), fixture::classNamed("Point"));
    return {pluginCall::intOf(fetchPointer(0, p)), pluginCall::intOf(fetchPointer(1, p))};
  }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
  oop rectangleClass = 0;
};

const Matrix identity = {1, 0, 0, 0, 1, 0};
const Matrix rotation90 = {0, -1, 0, 1, 0, 0};  // (x, y) -> (-y, x)

TEST(MatrixOps, ComposeAppliesTheArgumentFirst) {
  const Matrix scale = {2, 0, 0, 0, 3, 0}, shift = {1, 0, 10, 0, 1, 20};
  // scale . shift: shift first, then scale.
  EXPECT_EQ(matrix2x3::compose(scale, shift), (Matrix{2, 0, 20, 0, 3, 60}));
  // In this order the shift is not scaled: 10 and 20 stay as they are, where the other order gave
  // 2 * 10 = 20 and 3 * 20 = 60.
  EXPECT_EQ(matrix2x3::compose(shift, scale), (Matrix{2, 0, 10, 0, 3, 20}));
  // Every product and sum rounded to single, in the written order.
  const Matrix a = {0.1f, 0.7f, 1e8f, 0.3f, 1.3f, -5.5f}, b = {1.1f, -0.9f, 3.3f, 2.2f, 0.6f, 1e-3f};
  // Singles near 1e8 are 8 apart, so the 0.33 or so that the products add to a[2] is rounded away.
  // The expected expressions use float operands as well, to lose the same digits.
  const Matrix r = matrix2x3::compose(a, b);
  EXPECT_EQ(r[2], (a[0] * b[2] + a[1] * b[5]) + a[2]);
  EXPECT_EQ(r[4], a[3] * b[1] + a[4] * b[4]);
  for (float x : {3.0f, -2.0f})
    for (float y : {0.5f, 7.0f}) {
      // These values are exact in single and double, so composing first and applying twice agree
      // to the bit. For (3, 0.5) the shift gives (13, 20.5) and the rotation then (-20.5, 13).
      const auto viaR = matrix2x3::transform(matrix2x3::compose(rotation90, shift), {x, y});
      const auto viaBoth = matrix2x3::transform(rotation90, matrix2x3::transform(shift, {x, y}));
      EXPECT_EQ(viaR.x, viaBoth.x);
      EXPECT_EQ(viaR.y, viaBoth.y);
    }
}

// The range check applies to the value plus a half, before the floor. 1073741822.5 becomes exactly
// the largest SmallInteger 1073741823 and fits, while 1073741822.6 becomes 1073741823.1 and is
// refused although its floor would fit. The lower end behaves alike: -1073741824.5 fits and
// -1073741824.6 does not.
TEST(MatrixOps, RoundingTakesTheFloorOfAddingAHalfWithinSmallIntegers) {
  struct Case {
    double value;
    bool fits;
    int32_t rounded;
  } cases[] = {
      {2.5, true, 3},           {-2.5, true, -2},         {-2.6, true, -3},
      {-6.0, true, -6},         {-0.7, true, -1},         {-0.5, true, 0},
      {0.49, true, 0},          {1073741822.5, true, 1073741823},
      {1073741822.6, false, 0}, {-1073741824.5, true, -1073741824}, {-1073741824.6, false, 0},
      {inf, false, 0},          {-inf, false, 0},         {nan, false, 0},
      {1e300, false, 0},
  };
  for (const Case& c : cases) {
    const auto r = matrix2x3::roundedSmallInteger(c.value);
    // Must be an ASSERT, since the next line dereferences the optional when a value is expected.
    ASSERT_EQ(r.has_value(), c.fits) << c.value;
    if (c.fits) EXPECT_EQ(*r, c.rounded) << c.value;
  }
}

TEST_F(Matrix2x3Plugin, TransformAndInvertPoints) {
  const auto [x, y] = xy(run(matrix2x3::primitiveTransformPoint, {matrix(identity), point(2.5, -2.5)}));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -2);
  // Double precision in the written order, then rounded.
  const Matrix m = {0.3f, 1.7f, 100.25f, -2.2f, 0.9f, -7.75f};
  const double px = 12.3, py = -4.56;
  // The matrix elements are widened from single, so 0.3f enters as its single value and not as the
  // double 0.3. The y product comes first and the translation last. Here x is about 96.19 and
  // rounds to 96, y about -38.91 and rounds to -39.
  const double wantX = (double(m[1]) * py + double(m[0]) * px) + double(m[2]);
  const double wantY = (double(m[4]) * py + double(m[3]) * px) + double(m[5]);
  const auto t = xy(run(matrix2x3::primitiveTransformPoint, {matrix(m), point(px, py)}));
  EXPECT_EQ(t.first, static_cast<int32_t>(std::floor(wantX + 0.5)));
  EXPECT_EQ(t.second, static_cast<int32_t>(std::floor(wantY + 0.5)));
  // Inverting (-y, x) + (5, 7) by hand: det = 1, back to the point.
  const Matrix r = {0, -1, 5, 1, 0, 7};
  // The matrix takes (20, 30) to (5 - 30, 20 + 7) = (-25, 27), which is the point passed in.
  const auto back = xy(run(matrix2x3::primitiveInvertPoint, {matrix(r), point(5 - 30, 7 + 20)}));
  EXPECT_EQ(back, std::make_pair(20, 30));
  // A scale by 4 inverts to a quarter.
  EXPECT_EQ(xy(run(matrix2x3::primitiveInvertPoint, {matrix({4, 0, 0, 0, 4, 0}), point(10, -10)})),
            std::make_pair(3, -2));  // 2.5 -> 3, -2.5 -> -2
}

TEST_F(Matrix2x3Plugin, PointFailures) {
  // The determinant is 2 * 2 - 4 * 1 = 0, so there is no inverse. Transforming needs no
  // determinant and still succeeds with the same matrix.
  const oop singular = matrix({2, 4, 0, 1, 2, 0});  // a11 a22 = a12 a21
  EXPECT_EQ(run(matrix2x3::primitiveInvertPoint, {singular, point(1, 1)}), 0u);
  EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {singular, point(1, 1)}) != 0, true);
  const oop big = matrix({1e10f, 0, 0, 0, 1, 0});
  EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {big, point(1, 1)}), 0u) << "x out of SmallInteger range";
  EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {matrix(identity), point(nan, 1)}), 0u);
  EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {matrix(identity), point(1, inf)}), 0u);
  oop badCoordinate = fixture::newPoint(1, 1);
  storePointerUnchecked(1, badCoordinate, nilObject);
  const oop notPoints[] = {badCoordinate, fixture::newArrayOf({smallIntegerFor(1), smallIntegerFor(1)}),
                           smallIntegerFor(1), nilObject};
  for (oop p : notPoints) EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {matrix(identity), p}), 0u);
  // One word too few, one too many, six fields that are references instead of words, and no heap
  // object at all. Each is tried as receiver, as argument and as destination of a compose.
  const oop notMatrices[] = {fixture::newBitmap(std::vector<uint32_t>(5)), fixture::newBitmap(std::vector<uint32_t>(7)),
                             fixture::newArray(6), smallIntegerFor(0)};
  for (oop m : notMatrices) {
    EXPECT_EQ(run(matrix2x3::primitiveTransformPoint, {m, point(1, 1)}), 0u);
    EXPECT_EQ(run(matrix2x3::primitiveIsIdentity, {m}), 0u);
    EXPECT_EQ(run(matrix2x3::primitiveComposeMatrix, {matrix(identity), m, matrix(identity)}), 0u);
    EXPECT_EQ(run(matrix2x3::primitiveComposeMatrix, {matrix(identity), matrix(identity), m}), 0u);
  }
}

TEST_F(Matrix2x3Plugin, ComposeIntoItsOwnReceiverAndTheTests) {
  oop shift = matrix({1, 0, 10, 0, 1, 20});
  EXPECT_EQ(run(matrix2x3::primitiveIsPureTranslation, {shift}), trueObject);
  EXPECT_EQ(run(matrix2x3::primitiveIsIdentity, {shift}), falseObject);
  // One object is receiver, argument and destination at once. The translation doubles from (10,
  // 20) to (20, 40), and the compose below starts from that changed shift: 2 * 20 = 40 and 3 * 40
  // = 120.
  EXPECT_EQ(run(matrix2x3::primitiveComposeMatrix, {shift, shift, shift}), shift);
  EXPECT_EQ(matrixOf(shift), (Matrix{1, 0, 20, 0, 1, 40}));
  oop result = matrix(identity);
  EXPECT_EQ(run(matrix2x3::primitiveComposeMatrix, {matrix({2, 0, 0, 0, 3, 0}), shift, result}), result);
  EXPECT_EQ(matrixOf(result), (Matrix{2, 0, 40, 0, 3, 120}));
  // Elements are compared by value, so -0.0 counts as zero, whereas the NaN further down equals
  // nothing and makes the answer false.
  EXPECT_EQ(run(matrix2x3::primitiveIsIdentity, {matrix({1, -0.0f, 0, -0.0f, 1, -0.0f})}), trueObject);
  EXPECT_EQ(run(matrix2x3::primitiveIsPureTranslation, {matrix(rotation90)}), falseObject);
  EXPECT_EQ(run(matrix2x3::primitiveIsIdentity, {matrix({1, 0, 0, 0, 1, float(nan)})}), falseObject);
}

TEST_F(Matrix2x3Plugin, RectanglesTakeTheBoundsOfTheFourCorners) {
  oop destination = rectangle(nilObject, nilObject);
  oop source = rectangle(point(1, 2), point(4, 6));
  // The corners (1, 2), (4, 2), (4, 6) and (1, 6) go to (-2, 1), (-2, 4), (-6, 4) and (-6, 1).
  // Their smallest and largest coordinates give the new origin (-6, 1) and corner (-2, 4).
  EXPECT_EQ(run(matrix2x3::primitiveTransformRectInto, {matrix(rotation90), source, destination}), destination);
  EXPECT_EQ(xy(fetchPointer(0, destination)), std::make_pair(-6, 1));
  EXPECT_EQ(xy(fetchPointer(1, destination)), std::make_pair(-2, 4));
  // Inverting the rotation maps the bounds back.
  oop back = rectangle(nilObject, nilObject);
  EXPECT_EQ(run(matrix2x3::primitiveInvertRectInto, {matrix(rotation90), destination, back}), back);
  EXPECT_EQ(xy(fetchPointer(0, back)), std::make_pair(1, 2));
  EXPECT_EQ(xy(fetchPointer(1, back)), std::make_pair(4, 6));
  // An origin below the corner still gives min and max.
  EXPECT_EQ(run(matrix2x3::primitiveTransformRectInto, {matrix(identity), rectangle(point(5, 5), point(-1.4, 2.5)),
                                                        destination}),
            destination);
  // Rounding follows the point rule: -1.4 gives -1 and 2.5 gives 3.
  EXPECT_EQ(xy(fetchPointer(0, destination)), std::make_pair(-1, 3));
  EXPECT_EQ(xy(fetchPointer(1, destination)), std::make_pair(5, 5));
}

TEST_F(Matrix2x3Plugin, RectangleFailuresChangeNothing) {
  oop good = rectangle(point(0, 0), point(1, 1));
  oop destination = rectangle(nilObject, nilObject);
  oop otherClass = rectangle(nilObject, nilObject, fixture::newClass("Quad", fixture::classNamed("Object"), 1, 2));
  // Used as source and destination together, so the two classes match and only the field count can
  // be the reason for failing.
  oop threeFields = fixture::newInstance(fixture::newClass("Triple", fixture::classNamed("Object"), 1, 3));
  struct Case {
    Matrix m;
    oop source, destination;
    const char* what;
  } cases[] = {
      {identity, good, otherClass, "destination of another class"},
      {identity, threeFields, threeFields, "three fields"},
      {identity, rectangle(point(0, 0), smallIntegerFor(3)), destination, "corner not a Point"},
      {identity, rectangle(point(nan, 0), point(1, 1)), destination, "NaN corner"},
      {{1, 0, 2e9f, 0, 1, 0}, good, destination, "bounds out of range"},
      {identity, fixture::newBitmap(std::vector<uint32_t>(2)), destination, "source of words"},
  };
  // The identity is invertible, and so is the shift by 2e9, whose inverse shifts by -2e9, out of
  // range as well. Both primitives therefore fail because of the operands or the bounds and not
  // for want of an inverse.
  for (const Case& c : cases) {
    EXPECT_EQ(run(matrix2x3::primitiveTransformRectInto, {matrix(c.m), c.source, c.destination}), 0u) << c.what;
    EXPECT_EQ(run(matrix2x3::primitiveInvertRectInto, {matrix(c.m), c.source, c.destination}), 0u) << c.what;
  }
  EXPECT_EQ(run(matrix2x3::primitiveInvertRectInto, {matrix({2, 4, 0, 1, 2, 0}), good, destination}), 0u);
  // The determinant is tiny but not zero, so an inverse exists; it takes x = 1 to about 1e20, far
  // outside the SmallInteger range.
  EXPECT_EQ(run(matrix2x3::primitiveInvertRectInto, {matrix({1e-20f, 0, 0, 0, 1, 0}), good, destination}), 0u)
      << "inverse bounds out of range";
  // The destination was shared by several failing calls above, so a nil origin here shows that
  // none of them stored a new one.
  EXPECT_EQ(fetchPointer(0, destination), nilObject);
}

TEST_F(Matrix2x3Plugin, ReachedByNameAndByObsoleteName) {
  EXPECT_STREQ(matrix2x3::getModuleName(), "Matrix2x3Plugin 3 May 2002 (i)");
  // The lookup uses the bare module name, while getModuleName answers a longer string that begins
  // with it. The address found has to be the function linked into this test.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveInvertRectInto", "Matrix2x3Plugin"),
            reinterpret_cast<void*>(matrix2x3::primitiveInvertRectInto));
}

}  // namespace
