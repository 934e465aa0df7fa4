// FFTPlugin: the transform against a float32 model of its butterflies (bit
// for bit) and a direct DFT (within float error), forward and inverse; the
// FFT object's checks and the permutation's all-or-nothing failure.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "plugins/fft/fftPlugin.h"
#include "plugins/fft/fftTransform.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Floats = std::vector<float>;

namespace {

// The tables the image builds: sin(2 pi k / n) for k in 0..n/4, and the
// bit-reversal exchanges as 1-based pairs.
Floats sineTable(int nu) {
  // A quarter wave with both ends has n / 4 + 1 entries: for nu = 3 these are sin 0, sin 45° and
  // sin 90°. For n = 1 and 2 the division gives 0 and one entry, sin 0, is left.
  const size_t n = size_t{1} << nu;
  Floats t(n / 4 + 1);
  for (size_t k = 0; k < t.size(); ++k) t[k] = static_cast<float>(std::sin(2 * std::numbers::pi * double(k) / double(n)));
  return t;
}
// Bit b moves to place bits - 1 - b: with 3 bits, 1 (001) becomes 4 (100) and 6 (110) becomes 3
// (011).
uint32_t reversed(uint32_t i, int bits) {
  uint32_t r = 0;
  for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}
std::vector<uint32_t> permutationPairs(int nu) {
  std::vector<uint32_t> pairs;
  // i < j takes an exchange once and skips indices that are their own reversal; listing a pair
  // twice would undo it. For nu = 3 the exchanges 1-4 and 3-6 give {2, 5, 4, 7}.
  for (uint32_t i = 0; i < (1u << nu); ++i)
    if (uint32_t j = reversed(i, nu); i < j) pairs.insert(pairs.end(), {i + 1, j + 1});
  return pairs;
}

struct Signal {
  Floats re, im;
};
Signal randomSignal(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  Signal s{Floats(n), Floats(n)};
  for (size_t i = 0; i < n; ++i) s.re[i] = d(rng), s.im[i] = d(rng);
  return s;
}

// The model: bit-reversed input, then each level block by block with the
// twiddle of angle 2 pi m / n read from full cosine and sine tables that
// are unfolded from the quarter wave beforehand.
Signal modelTransform(Signal x, int nu, bool forward) {
  const size_t n = size_t{1} << nu;
  Signal y{Floats(n), Floats(n)};
  // Reordering the input first lets the butterflies leave the result in natural order.
  for (size_t i = 0; i < n; ++i) y.re[reversed(uint32_t(i), nu)] = x.re[i], y.im[reversed(uint32_t(i), nu)] = x.im[i];
  const Floats q = sineTable(nu);
  Floats cosine(n / 2), sine(n / 2);
  for (size_t m = 0; m < n / 2; ++m) {
    // With n = 2 the table has one entry, so the last branch would read q[1], past its end. The
    // only twiddle needed is 1 + 0i.
    if (n == 2) {
      cosine[m] = 1, sine[m] = 0;
    } else if (m < n / 4) {
      cosine[m] = q[n / 4 - m], sine[m] = q[m];
    } else {
      // In the second quarter cos(x) = -sin(x - 90°) and sin(x) = sin(180° - x). For n = 8 and m =
      // 3 that gives cosine -q[1] and sine q[1], the values for 135°.
      cosine[m] = -q[m - n / 4], sine[m] = q[n / 2 - m];
    }
  }
  for (size_t lev = 2; lev <= n; lev *= 2)
    for (size_t block = 0; block < n; block += lev)
      for (size_t j = 0; j < lev / 2; ++j) {
        // A level of block size lev uses every (n / lev)th twiddle: for n = 8 and lev = 4, j = 1
        // reads m = 2, a quarter turn. i and k are the two points of one butterfly.
        const size_t i = block + j, k = i + lev / 2, m = j * (n / lev);
        const float c = cosine[m], s = forward ? sine[m] : -sine[m];
        // v is the lower point times the twiddle. It is computed before either point changes, and
        // k is written before i because it needs the old value at i.
        const float vr = y.re[k] * c - y.im[k] * s, vi = y.im[k] * c + y.re[k] * s;
        y.re[k] = y.re[i] - vr, y.im[k] = y.im[i] - vi;
        y.re[i] = y.re[i] + vr, y.im[i] = y.im[i] + vi;
      }
  return y;
}

// Leaves x in natural order. The permutation must come before the butterflies, and the inverse
// ends with the division by n. A failed assertion only leaves this helper; the calling test goes
// on.
void transformInPlace(Signal& x, int nu, bool forward) {
  const Floats table = sineTable(nu);
  ASSERT_TRUE(fft::permute(permutationPairs(nu), x.re, x.im));
  fft::transform(nu, table, x.re, x.im, forward);
  if (!forward) fft::scale(x.re, x.im);
}

TEST(FftTransform, EqualsTheFloatModelBitForBit) {
  for (int nu : {1, 2, 3, 6, 10}) {
    for (bool forward : {true, false}) {
      Signal x = randomSignal(size_t{1} << nu, nu);
      Signal expected = modelTransform(x, nu, forward);
      transformInPlace(x, nu, forward);
      // The model does not divide by n, so its inverse goes through the plugin's own scale here;
      // the direct DFT test is the one that checks the scaling independently.
      if (!forward) fft::scale(expected.re, expected.im);
      // Comparing bytes is stricter than comparing floats: it also tells 0 from -0.
      ASSERT_EQ(std::memcmp(x.re.data(), expected.re.data(), x.re.size() * 4), 0) << "nu " << nu << " forward " << forward;
      ASSERT_EQ(std::memcmp(x.im.data(), expected.im.data(), x.im.size() * 4), 0) << "nu " << nu << " forward " << forward;
    }
  }
}

// Forward is X[k] = sum of x[m] e^(+2 pi i m k / n); inverse the conjugate
// sum divided by n.
TEST(FftTransform, EqualsADirectDftAndInvertsWithinFloatError) {
  for (int nu : {0, 1, 2, 5, 9}) {
    const size_t n = size_t{1} << nu;
    for (bool forward : {true, false}) {
      const Signal input = randomSignal(n, 100 + nu);
      Signal x = input;
      transformInPlace(x, nu, forward);
      for (size_t k = 0; k < n; ++k) {
        // The O(n²) sum in double precision. Reducing m * k mod n first keeps the angle below one
        // full turn, so no accuracy is lost to large arguments.
        std::complex<double> sum;
        for (size_t m = 0; m < n; ++m)
          sum += std::complex<double>(input.re[m], input.im[m]) *
                 std::polar(1.0, (forward ? 2 : -2) * std::numbers::pi * double(m * k % n) / double(n));
        if (!forward) sum /= double(n);
        // Rounding error grows with the number of levels, and an unscaled forward sum of random
        // values grows like sqrt(n). For nu = 9 this allows about 0.0023 forward and 0.0001
        // inverse.
        const double tolerance = 1e-5 * (nu + 1) * (forward ? std::sqrt(double(n)) : 1);
        ASSERT_NEAR(x.re[k], sum.real(), tolerance) << "nu " << nu << " k " << k;
        ASSERT_NEAR(x.im[k], sum.imag(), tolerance) << "nu " << nu << " k " << k;
      }
    }
    const Signal input = randomSignal(n, 200 + nu);
    Signal x = input;
    transformInPlace(x, nu, true);
    transformInPlace(x, nu, false);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(x.re[i], input.re[i], 1e-5 * (nu + 1));
      ASSERT_NEAR(x.im[i], input.im[i], 1e-5 * (nu + 1));
    }
  }
}

// Runs the primitives on heap-built FFT objects; as the tests use run(), an answer of 0 means
// failure and the object itself success.
class FftPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    ASSERT_EQ(fft::setInterpreter(modules::buildInterpreterProxy()), 1);
    fftClass = fixture::newClass("FFT", fixture::classNamed("Object"), 1, 7);
  }
  // A Bitmap of the words (of n = 1 and 2, the permutation has none).
  static oop words(const void* data, size_t count) {
    oop o = fixture::newInstance(fixture::classNamed("Bitmap"), static_cast<uint32_t>(count));
    // With no words the pointer may be null, which memcpy must not be given.
    if (count) std::memcpy(firstIndexableBytes(o), data, count * 4);
    return o;
  }
  static oop floats(const Floats& values) { return words(values.data(), values.size()); }
  static Floats floatsOf(oop o) {
    Floats f(slotCount(o));
    // The slots hold the raw 32 bits of each float, so this copies bits and converts nothing.
    std::memcpy(f.data(), firstIndexableBytes(o), f.size() * 4);
    return f;
  }
  // An FFT object as the image builds it for 2^nu points.
  oop fftObject(int nu, const Signal& s) {
    oop o = fixture::newInstance(fftClass);
    const std::vector<uint32_t> pairs = permutationPairs(nu);
    // The order is the layout the primitives read: nu, n, sine table, permutation, real parts,
    // imaginary parts. The class has a seventh field, which is left as created.
    const oop fields[] = {smallIntegerFor(nu), smallIntegerFor(1 << nu), floats(sineTable(nu)),
                          words(pairs.data(), pairs.size()), floats(s.re), floats(s.im)};
    for (uint32_t i = 0; i < 6; ++i) storePointerUnchecked(i, o, fields[i]);
    return o;
  }
  static Signal signalOf(oop o) { return {floatsOf(fetchPointer(4, o)), floatsOf(fetchPointer(5, o))}; }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
  oop fftClass = 0;
};

TEST_F(FftPlugin, TransformsThroughTheProxy) {
  EXPECT_EQ(modules::loadFunctionFrom("primitiveFFTTransformData", "FFTPlugin"),
            reinterpret_cast<void*>(fft::primitiveFFTTransformData));
  EXPECT_STREQ(fft::getModuleName(), "FFTPlugin 3 May 2002 (i)");
  const Signal input = randomSignal(16, 7);
  oop o = fftObject(4, input);
  EXPECT_EQ(run(fft::primitiveFFTTransformData, {o, trueObject}), o);
  // The object was given unpermuted input, so agreement with the model shows that the primitive
  // does the reordering itself.
  Signal expected = modelTransform(input, 4, true);
  EXPECT_EQ(signalOf(o).re, expected.re);
  EXPECT_EQ(signalOf(o).im, expected.im);

  // Permute twice is the identity; scaling by 1/16 is exact here.
  EXPECT_EQ(run(fft::primitiveFFTPermuteData, {o}), o);
  EXPECT_EQ(run(fft::primitiveFFTPermuteData, {o}), o);
  EXPECT_EQ(signalOf(o).re, expected.re);
  EXPECT_EQ(run(fft::primitiveFFTScaleData, {o}), o);
  EXPECT_EQ(signalOf(o).re[3], expected.re[3] / 16);
}

// n = 2 reads only its one-entry sine table; n = 1 is left alone.
TEST_F(FftPlugin, TwoPointsAndOnePoint) {
  oop two = fftObject(1, {{3, 5}, {1, -2}});
  EXPECT_EQ(run(fft::primitiveFFTTransformData, {two, trueObject}), two);
  // The sum and difference of the two points: (3 + i) + (5 - 2i) = 8 - i and (3 + i) - (5 - 2i) =
  // -2 + 3i.
  EXPECT_EQ(signalOf(two).re, (Floats{8, -2}));
  EXPECT_EQ(signalOf(two).im, (Floats{-1, 3}));
  oop one = fftObject(0, {{2.5f}, {-1}});
  EXPECT_EQ(run(fft::primitiveFFTTransformData, {one, falseObject}), one);
  EXPECT_EQ(run(fft::primitiveFFTScaleData, {one}), one);
  EXPECT_EQ(signalOf(one).re, Floats{2.5f});
}

TEST_F(FftPlugin, FailsForAnObjectOfTheWrongShape) {
  const Signal s = randomSignal(8, 3);
  struct Case {
    uint32_t field;
    oop value;
    const char* what;
  } cases[] = {
      {2, floats(Floats(2)), "sine table of n/4 entries"},
      {2, fixture::newArray(3), "sine table not words"},
      {0, smallIntegerFor(2), "2^nu is not n"},
      {0, smallIntegerFor(-1), "negative nu"},
      {0, smallIntegerFor(31), "nu above 30"},
      {1, fixture::newFloat(8), "n not a SmallInteger"},
      {3, fixture::newByteArray(std::vector<uint8_t>(8)), "permutation not words"},
      {4, floats(Floats(7)), "real parts short"},
      {5, floats(Floats(9)), "imaginary parts long"},
  };
  for (const Case& c : cases) {
    oop o = fftObject(3, s);
    // Spoils one field of an otherwise valid object, so a failure can be put down to that field.
    storePointerUnchecked(c.field, o, c.value);
    const Signal before = signalOf(o);
    EXPECT_EQ(run(fft::primitiveFFTTransformData, {o, trueObject}), 0u) << c.what;
    EXPECT_EQ(run(fft::primitiveFFTPermuteData, {o}), 0u) << c.what;
    EXPECT_EQ(run(fft::primitiveFFTScaleData, {o}), 0u) << c.what;
    if (c.field < 4) EXPECT_EQ(signalOf(o).re, before.re) << c.what;
  }
  oop o = fftObject(3, s);
  EXPECT_EQ(run(fft::primitiveFFTTransformData, {o, nilObject}), 0u);
  EXPECT_EQ(run(fft::primitiveFFTTransformData, {o}), 0u);
  // Five fields end before the imaginary parts, which sit at index 5.
  oop small = fixture::newInstance(fixture::newClass("FFTShort", fixture::classNamed("Object"), 1, 5));
  EXPECT_EQ(run(fft::primitiveFFTScaleData, {small}), 0u);
  EXPECT_EQ(run(fft::primitiveFFTScaleData, {smallIntegerFor(1)}), 0u);
}

// Every index is checked before the first exchange; a trailing odd entry
// is ignored.
TEST_F(FftPlugin, PermutationIsAllOrNothing) {
  const Signal s{{1, 2, 3, 4}, {5, 6, 7, 8}};
  // Indices run from 1 to 4 here, so 0 and 5 lie just outside. The valid pair 1, 2 comes first:
  // checking while exchanging would already have swapped it, and the comparisons with s would show
  // that.
  for (uint32_t bad : {0u, 5u}) {
    oop o = fftObject(2, s);
    storePointerUnchecked(3, o, fixture::newBitmap(std::vector<uint32_t>{1, 2, 3, bad}));
    EXPECT_EQ(run(fft::primitiveFFTPermuteData, {o}), 0u) << bad;
    EXPECT_EQ(run(fft::primitiveFFTTransformData, {o, trueObject}), 0u) << bad;
    EXPECT_EQ(signalOf(o).re, s.re) << bad;
    EXPECT_EQ(signalOf(o).im, s.im) << bad;
  }
  oop o = fftObject(2, s);
  // Three entries make one pair, so 99 is not used as an index although it is far out of range;
  // points 1 and 4 change places.
  storePointerUnchecked(3, o, fixture::newBitmap(std::vector<uint32_t>{1, 4, 99}));
  EXPECT_EQ(run(fft::primitiveFFTPermuteData, {o}), o);
  EXPECT_EQ(signalOf(o).re, (Floats{4, 2, 3, 1}));
  EXPECT_EQ(signalOf(o).im, (Floats{8, 6, 7, 5}));
}

}  // namespace
