// The digit routines of the LargeIntegers module against GMP: random
// magnitudes of 1 to 300 bytes with leading zeros and runs of 00 and FF,
// outputs of exactly the sizes the primitives use, and the division cases
// that need the estimate's corrections.
#include <gtest/gtest.h>

#include <random>

#include "plugins/largeint/digitArithmetic.h"
#include "tests/unit/largeintReference.h"

using largeintReference::bytesOf;
using largeintReference::byteLength;
using largeintReference::Mpz;

namespace {

using Magnitude = std::vector<uint8_t>;

// Output buffers carry guard bytes so that writing past out.size() shows.
struct Guarded {
  std::vector<uint8_t> bytes;
  size_t size;
  // The whole buffer starts as 0xA5, the result part too, so bytes a routine leaves unwritten can
  // show up as wrong values, and the 16 after size reveal an overrun.
  explicit Guarded(size_t n) : bytes(n + 16, 0xA5), size(n) {}
  largeint::OutBytes out() { return {bytes.data(), size}; }
  Magnitude value() const { return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size)}; }
  bool guardsIntact() const {
    for (size_t i = size; i < bytes.size(); i++)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
};

// Lays the values out least significant limb first and each limb low byte first, whatever the
// host's byte order: limbs({1, 2}) is 1 + 2 * 2^64 in 16 bytes.
Magnitude limbs(std::initializer_list<uint64_t> values) {
  Magnitude m;
  for (uint64_t v : values)
    for (int i = 0; i < 8; i++) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return m;
}

void expectDivision(const Magnitude& a, const Magnitude& b) {
  const size_t lb = largeint::effectiveLength(b);
  ASSERT_GT(lb, 0u);
  // A dividend shorter than the divisor still gets a one-byte quotient of 0. Otherwise the size
  // follows a.size(), leading zeros included, while the divisor counts only its effective bytes:
  // five bytes by a one-byte divisor ask for five.
  const size_t qn = a.size() >= lb ? a.size() - lb + 1 : 1;
  Guarded q(qn), r(lb);
  largeint::divideMagnitudes(a, b, q.out(), r.out());
  Mpz x(a), y(b), eq, er;
  mpz_tdiv_qr(eq.v, er.v, x.v, y.v);
  EXPECT_EQ(q.value(), bytesOf(eq, qn)) << x.hex() << " / " << y.hex();
  EXPECT_EQ(r.value(), bytesOf(er, lb)) << x.hex() << " rem " << y.hex();
  EXPECT_TRUE(q.guardsIntact() && r.guardsIntact());
}

TEST(LargeIntDigits, ArithmeticMatchesGmpOverRandomMagnitudes) {
  largeintReference::Operands gen(12);
  for (int round = 0; round < 3000; round++) {
    const Magnitude a = gen.magnitude(300), b = gen.magnitude(round % 4 ? 300 : 12);
    const Mpz x(a), y(b);
    SCOPED_TRACE(x.hex() + " , " + y.hex());
    const size_t n = std::max(a.size(), b.size());

    // The output is only as long as the longer operand, so a last carry comes back as the return
    // value: FF + 01 in one byte leaves 00 and answers 1.
    Guarded sum(n);
    Mpz s;
    mpz_add(s.v, x.v, y.v);
    const uint8_t carry = largeint::addMagnitudes(a, b, sum.out());
    EXPECT_EQ(sum.value(), bytesOf(s, n));
    EXPECT_EQ(carry, byteLength(s) > n ? 1 : 0);

    const int order = largeint::compareMagnitudes(a, b);
    // mpz_cmp promises only a sign, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ(order, mpz_cmp(x.v, y.v) > 0 ? 1 : mpz_cmp(x.v, y.v) < 0 ? -1 : 0);
    // The smaller operand must be the one subtracted; order picks it, and the output has room for
    // the larger one's effective bytes only.
    const Magnitude& big = order < 0 ? b : a;
    const Magnitude& small = order < 0 ? a : b;
    Guarded difference(largeint::effectiveLength(big));
    Mpz d;
    mpz_sub(d.v, Mpz(big).v, Mpz(small).v);
    largeint::subtractMagnitudes(big, small, difference.out());
    EXPECT_EQ(difference.value(), bytesOf(d, difference.size));

    Guarded product(a.size() + b.size());
    Mpz p;
    mpz_mul(p.v, x.v, y.v);
    largeint::multiplyMagnitudes(a, b, product.out());
    EXPECT_EQ(product.value(), bytesOf(p, product.size));
    EXPECT_TRUE(sum.guardsIntact() && difference.guardsIntact() && product.guardsIntact());

    // A zero divisor is left out: GMP raises an error on it, and expectDivision requires a nonzero
    // one.
    if (mpz_sgn(y.v) != 0) expectDivision(a, b);
  }
}

TEST(LargeIntDigits, ShortProductsOfEveryLengthPair) {
  // Up to eight limbs a side the product has its own unrolled paths: every
  // pair of byte lengths there, all-FF operands for the longest carries,
  // and outputs longer than the operands' limbs (zero-extended).
  std::mt19937_64 random(5);
  // 66 bytes is just past eight limbs (64 bytes), so the pairs also cross into the lengths beyond
  // the unrolled paths.
  for (size_t la = 1; la <= 66; la++) {
    for (size_t lb = 1; lb <= 66; lb++) {
      Magnitude a(la), b(lb);
      const bool ones = (la + lb) % 3 == 0;
      for (auto& x : a) x = ones ? 0xFF : static_cast<uint8_t>(random());
      for (auto& x : b) x = ones ? 0xFF : static_cast<uint8_t>(random());
      // The last byte is the most significant; setting its low bit keeps it nonzero, so the
      // operand really has the length under test.
      a.back() |= 1;
      b.back() |= 1;
      const size_t extra = (la * lb) % 11;
      Guarded product(la + lb + extra);
      Mpz p;
      mpz_mul(p.v, Mpz(a).v, Mpz(b).v);
      largeint::multiplyMagnitudes(a, b, product.out());
      ASSERT_EQ(product.value(), bytesOf(p, product.size)) << la << " x " << lb;
      ASSERT_TRUE(product.guardsIntact()) << la << " x " << lb;
    }
  }
}

TEST(LargeIntDigits, DivisionCorrectsItsEstimate) {
  const uint64_t top = uint64_t{1} << 63, ones = ~uint64_t{0};
  const std::pair<Magnitude, Magnitude> cases[] = {
      {limbs({0, 0, top, top - 1}), limbs({1, 0, top})},        // estimate one too large: add back
      {limbs({0, 0, top}), limbs({ones, top})},                // top remainder limb equals the divisor's
      {limbs({3, 0, top, 0}), limbs({1, 0, top})},
      {limbs({0, ones, ones - 1}), limbs({ones, ones})},
      {limbs({ones, ones, ones, ones}), limbs({1, ones})},
      {limbs({5, 7, 9}), limbs({5, 7, 9})},                    // quotient 1, remainder 0
      {limbs({1, 2}), limbs({2, 2})},                          // dividend below the divisor
      {Magnitude{0x34, 0x12, 0, 0, 0}, Magnitude{0x07, 0, 0}}, // leading zeros on both
      {Magnitude{0xFF}, Magnitude{0x01}},
  };
  // In the case with leading zeros, 0x1234 / 7 must give 665 remainder 5: the five quotient bytes
  // 99 02 00 00 00 and a single remainder byte 05.
  for (const auto& [a, b] : cases) expectDivision(a, b);
}

TEST(LargeIntDigits, ShiftsLogicAndBitRanges) {
  largeintReference::Operands gen(34);
  for (int round = 0; round < 1500; round++) {
    const Magnitude a = gen.magnitude(300), b = gen.magnitude(300);
    const Mpz x(a), y(b);
    SCOPED_TRACE(x.hex() + " , " + y.hex());
    const uint64_t shift = gen.below(700);
    const uint64_t bits = largeint::bitLength(a);
    // mpz_sizeinbase answers 1 for zero, where bitLength has to answer 0.
    EXPECT_EQ(bits, mpz_sgn(x.v) ? mpz_sizeinbase(x.v, 2) : 0u);

    Mpz expected;
    // Rounds shift + bits up to whole bytes: FF shifted by 3 has 11 bits and takes two bytes, F8
    // 07.
    const size_t leftLength = static_cast<size_t>((shift + bits + 7) / 8);
    Guarded left(leftLength);
    largeint::shiftLeft(a, shift, left.out());
    mpz_mul_2exp(expected.v, x.v, shift);
    EXPECT_EQ(left.value(), bytesOf(expected, leftLength));

    // Whole bytes shifted out shorten the output, and a shift past the end leaves none. Three
    // bytes shifted by 17 leave one.
    const size_t rightLength = shift / 8 < a.size() ? a.size() - shift / 8 : 0;
    Guarded right(rightLength);
    largeint::shiftRight(a, shift, right.out());
    mpz_tdiv_q_2exp(expected.v, x.v, shift);
    EXPECT_EQ(right.value(), bytesOf(expected, rightLength));
    EXPECT_TRUE(left.guardsIntact() && right.guardsIntact());

    const size_t n = std::max(a.size(), b.size());
    for (auto op : {largeint::LogicOp::bitAnd, largeint::LogicOp::bitOr, largeint::LogicOp::bitXor}) {
      Guarded out(n);
      largeint::bitLogic(a, b, op, out.out());
      if (op == largeint::LogicOp::bitAnd) mpz_and(expected.v, x.v, y.v);
      if (op == largeint::LogicOp::bitOr) mpz_ior(expected.v, x.v, y.v);
      if (op == largeint::LogicOp::bitXor) mpz_xor(expected.v, x.v, y.v);
      EXPECT_EQ(out.value(), bytesOf(expected, n));
    }

    // Bit positions count from 1, hence bit - 1 for GMP. Both ends may lie above the top bit, and
    // from may exceed to, an empty range that must answer false.
    const uint64_t from = 1 + gen.below(bits + 20), to = 1 + gen.below(bits + 20);
    bool any = false;
    for (uint64_t bit = from; bit <= to && !any; bit++) any = mpz_tstbit(x.v, bit - 1);
    EXPECT_EQ(largeint::anyBitInRange(a, from, to), any) << from << ".." << to;
  }
}

}  // namespace
