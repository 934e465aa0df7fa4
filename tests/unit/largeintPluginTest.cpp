// The LargeIntegers primitives through the real interpreter proxy on fixture
// heaps, against GMP: values, classes and exact byte counts of the results
// for random operands (SmallIntegers, large integers of 1 to 300 bytes of
// either sign, leading zeros, the SmallInteger edges), and failures that
// leave the stack as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "plugins/largeint/largeIntegersPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/largeintReference.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/modules/namedPrimitives.h"
#include "tests/unit/pluginCall.h"

using namespace memory;
using largeintReference::bytesOf;
using largeintReference::byteLength;
using largeintReference::Mpz;
using Magnitude = std::vector<uint8_t>;

namespace {

constexpr int32_t smallMax = (1 << 30) - 1, smallMin = -(1 << 30);

class LargeIntPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 8u << 20});
    ASSERT_EQ(largeint::setInterpreter(modules::buildInterpreterProxy()), 1);
    // The fixture's integer classes hang off Object; the primitives want a
    // kind of Integer.
    oop integer = fixture::newClass("Integer", fixture::classNamed("Object"), 0, 0);
    storePointer(classSuperclassIndex, fixture::classNamed("SmallInteger"), integer);
    storePointer(classSuperclassIndex, fixture::classNamed("LargePositiveInteger"), integer);
    fixture::makeOld();
  }

 public:
  static oop lpi() { return splObj(soClassLargePositiveInteger); }
  static oop lni() { return splObj(soClassLargeNegativeInteger); }

  static oop large(const Magnitude& bytes, bool negative = false) {
    oop o = instantiateClass(negative ? lni() : lpi(), static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(firstIndexableBytes(o), bytes.data(), bytes.size());
    return o;
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  static Magnitude digits(oop o) { return {firstIndexableBytes(o), firstIndexableBytes(o) + byteSizeOf(o)}; }

 protected:

  // Runs a primitive with receiver and arguments; on failure checks the
  // stack and the operands are as they were and answers 0.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }

  pluginCall::Stack stack;
};

// An operand as the primitives see it: sign, magnitude and byte count.
struct Operand {
  oop object;
  bool small, negative;
  Magnitude magnitude;  // as the large integer it is or converts to
  Mpz value() const {
    Mpz v(magnitude);
    if (negative) mpz_neg(v.v, v.v);
    return v;
  }
  Mpz abs() const { return Mpz(magnitude); }
};

Operand smallOperand(int32_t v) {
  uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  size_t n = m <= 0xFF ? 1 : m <= 0xFFFF ? 2 : m <= 0xFFFFFF ? 3 : 4;
  Magnitude bytes;
  for (size_t i = 0; i < n; i++) bytes.push_back(static_cast<uint8_t>(m >> (8 * i)));
  return {smallIntegerFor(v), true, v < 0, bytes};
}

// SmallIntegers (edges included), large integers of either sign and the
// large edges FF FF FF 3F, 00 00 00 40, 01 00 00 40.
Operand randomOperand(largeintReference::Operands& gen) {
  static const Magnitude edges[] = {{0xFF, 0xFF, 0xFF, 0x3F}, {0x00, 0x00, 0x00, 0x40}, {0x01, 0x00, 0x00, 0x40}};
  static const int32_t smallEdges[] = {0, 1, -1, 255, 256, -256, 65535, 65536, 0xFFFFFF, 0x1000000,
                                       smallMax, smallMin, smallMin + 1};
  const bool negative = gen.below(2);
  switch (gen.below(6)) {
    case 0: return smallOperand(smallEdges[gen.below(std::size(smallEdges))]);
    case 1: return smallOperand(static_cast<int32_t>(gen.below(uint64_t{1} << 31)) + smallMin);
    case 2: {
      const Magnitude& m = edges[gen.below(3)];
      return {0, false, negative, m};
    }
    default: return {0, false, negative, gen.magnitude(300)};
  }
}

void materialize(Operand& x) {
  if (!x.small) x.object = LargeIntPlugin::large(x.magnitude, x.negative);
}

// The answer is a normalized integer of this value: a SmallInteger in range,
// else a large integer of its sign without leading zero bytes.
void expectNormalized(oop result, const Mpz& value) {
  ASSERT_NE(result, 0u);
  if (mpz_cmp_si(value.v, smallMin) >= 0 && mpz_cmp_si(value.v, smallMax) <= 0) {
    ASSERT_TRUE(isSmallInteger(result)) << value.hex();
    EXPECT_EQ(smallIntegerValue(result), mpz_get_si(value.v));
    return;
  }
  ASSERT_FALSE(isSmallInteger(result)) << value.hex();
  EXPECT_EQ(classOf(result), mpz_sgn(value.v) < 0 ? splObj(soClassLargeNegativeInteger) : splObj(soClassLargePositiveInteger));
  EXPECT_EQ(LargeIntPlugin::digits(result), bytesOf(value, byteLength(value))) << value.hex();
}

// The answer is a large integer of exactly this class, byte count and magnitude.
void expectLarge(oop result, oop cls, size_t length, const Mpz& magnitude) {
  ASSERT_NE(result, 0u);
  ASSERT_FALSE(isSmallInteger(result));
  EXPECT_EQ(classOf(result), cls);
  EXPECT_EQ(LargeIntPlugin::digits(result), bytesOf(magnitude, length)) << magnitude.hex();
}

TEST_F(LargeIntPlugin, IsAModuleWithItsNameAndExports) {
  EXPECT_EQ(modules::loadFunctionFrom("primDigitAdd", "LargeIntegers"), reinterpret_cast<void*>(largeint::primDigitAdd));
  EXPECT_EQ(modules::loadFunctionFrom("_primDigitBitShift", "LargeIntegers"),
            reinterpret_cast<void*>(largeint::_primDigitBitShift));
  EXPECT_STREQ(largeint::getModuleName(), "LargeIntegers v1.2 3 May 2002 (i)");
  oop name = run(largeint::primGetModuleName, {nilObject});
  ASSERT_NE(name, 0u);
  EXPECT_EQ(classOf(name), splObj(soClassString));
  const Magnitude text = digits(name);
  EXPECT_EQ(std::string(text.begin(), text.end()), "LargeIntegers v1.2 3 May 2002 (i)");
  EXPECT_EQ(run(largeint::primCheckIfCModuleExists, {nilObject}), trueObject);
}

TEST_F(LargeIntPlugin, ArithmeticMatchesGmp) {
  largeintReference::Operands gen(56);
  for (int round = 0; round < 1500; round++) {
    Operand a = randomOperand(gen), b = randomOperand(gen);
    materialize(a);
    materialize(b);
    const Mpz x = a.abs(), y = b.abs();
    SCOPED_TRACE((a.negative ? "-" : "") + x.hex() + " , " + (b.negative ? "-" : "") + y.hex());
    const oop classA = a.small ? (a.negative ? lni() : lpi()) : classOf(a.object);
    const bool with = round % 2;  // alternate the forms that ignore the receiver

    // The primitives allocate, so collections move the operands: they are
    // held on the remap stack and read back for every call.
    pushRemappableOop(a.object);
    pushRemappableOop(b.object);
    auto A = [&] { return remapStack[remapCount - 1]; };
    auto B = [&] { return remapStack[remapCount]; };

    // Sum of magnitudes: a's class, the longer byte count, one more on a carry.
    Mpz sum;
    mpz_add(sum.v, x.v, y.v);
    const size_t n = std::max(a.magnitude.size(), b.magnitude.size());
    oop r = with ? run(largeint::primDigitAddWith, {nilObject, A(), B()})
                 : run(largeint::primDigitAdd, {A(), B()});
    expectLarge(r, classA, byteLength(sum) > n ? n + 1 : n, sum);

    // Difference: sign(a) * (|a| - |b|), normalized.
    Mpz difference;
    mpz_sub(difference.v, x.v, y.v);
    if (a.negative) mpz_neg(difference.v, difference.v);
    r = with ? run(largeint::primDigitSubtractWith, {nilObject, A(), B()})
             : run(largeint::primDigitSubtract, {A(), B()});
    expectNormalized(r, difference);

    // Product with the sign the neg argument gives.
    const bool neg = gen.below(2);
    Mpz product;
    mpz_mul(product.v, x.v, y.v);
    if (neg) mpz_neg(product.v, product.v);
    const oop negOop = neg ? trueObject : falseObject;
    r = with ? run(largeint::primDigitMultiplyWithNegative, {nilObject, A(), B(), negOop})
             : run(largeint::primDigitMultiplyNegative, {A(), B(), negOop});
    expectNormalized(r, product);

    // Quotient (neg's class, len a - len b + 1 bytes) and remainder (a's
    // class, len b bytes), the divisor by its effective length.
    r = with ? run(largeint::primDigitDivWithNegative, {nilObject, A(), B(), negOop})
             : run(largeint::primDigitDivNegative, {A(), B(), negOop});
    const size_t lb = byteLength(y);
    if (lb == 0) {
      EXPECT_EQ(r, 0u);
    } else if (a.magnitude.size() < lb) {
      ASSERT_NE(r, 0u);
      ASSERT_EQ(classOf(r), splObj(soClassArray));
      EXPECT_EQ(fetchPointer(0, r), integer(0));
      if (a.small) {
        expectLarge(fetchPointer(1, r), classA, a.magnitude.size(), x);
      } else {
        EXPECT_EQ(fetchPointer(1, r), A());
      }
    } else {
      Mpz q, rem;
      mpz_tdiv_qr(q.v, rem.v, x.v, y.v);
      ASSERT_NE(r, 0u);
      ASSERT_EQ(classOf(r), splObj(soClassArray));
      expectLarge(fetchPointer(0, r), neg ? lni() : lpi(), a.magnitude.size() - lb + 1, q);
      expectLarge(fetchPointer(1, r), classA, lb, rem);
    }

    // Comparison: values of two SmallIntegers, magnitudes otherwise.
    const int order = a.small && b.small ? mpz_cmp(a.value().v, b.value().v) : mpz_cmp(x.v, y.v);
    r = with ? run(largeint::primDigitCompareWith, {nilObject, A(), B()})
             : run(largeint::primDigitCompare, {A(), B()});
    EXPECT_EQ(r, integer(order > 0 ? 1 : order < 0 ? -1 : 0));

    // Bitwise logic on non-negative operands only.
    Mpz logic;
    mpz_xor(logic.v, x.v, y.v);
    r = with ? run(largeint::primDigitBitLogicWithOp, {nilObject, A(), B(), integer(2)})
             : run(largeint::primDigitBitXor, {A(), B()});
    if (a.negative || b.negative) {
      EXPECT_EQ(r, 0u);
    } else {
      expectNormalized(r, logic);
      mpz_and(logic.v, x.v, y.v);
      expectNormalized(run(largeint::primDigitBitAnd, {A(), B()}), logic);
      mpz_ior(logic.v, x.v, y.v);
      expectNormalized(run(largeint::primDigitBitOr, {A(), B()}), logic);
    }

    // Shifts of the magnitude: left unnormalized, right normalized by class.
    const int32_t shift = static_cast<int32_t>(gen.below(1400)) - 700;
    r = with ? run(largeint::_primDigitBitShift, {nilObject, A(), integer(shift)})
             : run(round % 4 ? largeint::primDigitBitShift : largeint::primDigitBitShiftMagnitude,
                   {A(), integer(shift)});
    Mpz shifted;
    if (shift >= 0) {
      mpz_mul_2exp(shifted.v, x.v, static_cast<uint32_t>(shift));
      if (mpz_sgn(x.v) == 0) {
        EXPECT_EQ(r, integer(0));
      } else {
        expectLarge(r, classA, (shift + mpz_sizeinbase(x.v, 2) + 7) / 8, shifted);
      }
    } else {
      mpz_tdiv_q_2exp(shifted.v, x.v, static_cast<uint32_t>(-shift));
      if (a.negative) mpz_neg(shifted.v, shifted.v);
      expectNormalized(r, shifted);
    }

    // Any bit in a range of positions, counted from 1.
    const int32_t from = 1 + static_cast<int32_t>(gen.below(a.magnitude.size() * 8 + 16));
    const int32_t to = 1 + static_cast<int32_t>(gen.below(a.magnitude.size() * 8 + 16));
    bool any = false;
    for (int32_t bit = from; bit <= to && !any; bit++) any = mpz_tstbit(x.v, bit - 1);
    EXPECT_EQ(run(largeint::primAnyBitFromTo, {A(), integer(from), integer(to)}), any ? trueObject : falseObject)
        << from << ".." << to;

    // Normalization answers SmallIntegers unchanged.
    r = run(largeint::primNormalize, {nilObject, A()});
    if (a.small) {
      EXPECT_EQ(r, A());
    } else {
      expectNormalized(r, a.value());
    }
    remapCount -= 2;
  }
  std::string error;
  EXPECT_TRUE(verifyHeap(&error)) << error;
}

TEST_F(LargeIntPlugin, TheEdgesOfNormalizationAndConversion) {
  oop r = run(largeint::primDigitAdd, {large({0xFF, 0xFF, 0xFF, 0xFF}), integer(1)});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(digits(r), (Magnitude{0, 0, 0, 0, 1}));

  EXPECT_EQ(run(largeint::primNormalizePositive, {large({0xFF, 0xFF, 0xFF, 0x3F, 0x00})}), integer(smallMax));
  oop itself = large({0x00, 0x00, 0x00, 0x40});
  EXPECT_EQ(run(largeint::primNormalizePositive, {itself}), itself);
  EXPECT_EQ(run(largeint::primNormalizeNegative, {large({0x00, 0x00, 0x00, 0x40}, true)}), integer(smallMin));
  itself = large({0x01, 0x00, 0x00, 0x40}, true);
  EXPECT_EQ(run(largeint::primNormalizeNegative, {itself}), itself);
  // A shorter copy of the same class when only leading zeros are dropped.
  r = run(largeint::primNormalizeNegative, {large({1, 2, 3, 4, 5, 0, 0}, true)});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(classOf(r), lni());
  EXPECT_EQ(digits(r), (Magnitude{1, 2, 3, 4, 5}));
  EXPECT_EQ(run(largeint::primNormalizePositive, {large({0, 0})}), integer(0));
  EXPECT_EQ(run(largeint::primNormalizePositive, {integer(3)}), 0u);
  EXPECT_EQ(run(largeint::primNormalizeNegative, {large({1, 2, 3, 4, 5})}), 0u);

  EXPECT_EQ(run(largeint::primDigitSubtract, {large({5}), integer(7)}), integer(-2));
  oop dividend = large({1, 2, 3});
  r = run(largeint::primDigitDivNegative, {dividend, large({1, 2, 3, 4}), falseObject});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(fetchPointer(0, r), integer(0));
  EXPECT_EQ(fetchPointer(1, r), dividend);

  EXPECT_EQ(run(largeint::primDigitCompare, {integer(-5), integer(3)}), integer(-1));
  EXPECT_EQ(run(largeint::primDigitCompare, {large({0, 0, 0, 0, 0, 1}, true), large({0, 0, 0, 0, 1})}), integer(1));
  oop twoTo40 = large({0, 0, 0, 0, 0, 1});
  EXPECT_EQ(run(largeint::primAnyBitFromTo, {twoTo40, integer(41), integer(100)}), trueObject);
  EXPECT_EQ(run(largeint::primAnyBitFromTo, {twoTo40, integer(1), integer(40)}), falseObject);
  EXPECT_EQ(run(largeint::primDigitBitShift, {large({1, 0, 0, 0x80}, true), integer(-1)}), integer(smallMin));
  // Shifted right to nothing.
  EXPECT_EQ(run(largeint::primDigitBitShift, {large({1, 2}, true), integer(-16)}), integer(0));

  // SmallIntegers as large integers: 1 to 4 bytes of the magnitude.
  for (auto [value, bytes, negative] : {std::tuple{0, Magnitude{0}, false}, {-255, Magnitude{0xFF}, true},
                                        {256, Magnitude{0, 1}, false}, {-0x1000000, Magnitude{0, 0, 0, 1}, true},
                                        {smallMin, Magnitude{0, 0, 0, 0x40}, true}}) {
    r = run(largeint::primAsLargeInteger, {nilObject, integer(value)});
    ASSERT_NE(r, 0u);
    EXPECT_EQ(classOf(r), negative ? lni() : lpi()) << value;
    EXPECT_EQ(digits(r), bytes) << value;
  }
  oop big = large({1, 2, 3, 4, 5});
  EXPECT_EQ(run(largeint::primAsLargeInteger, {nilObject, big}), big);
}

TEST_F(LargeIntPlugin, FailuresLeaveTheStackAsItWas) {
  oop integerClass = fixture::classNamed("Integer");
  // Integer subclasses whose bodies are not bytes: fields and words.
  oop pointerInteger = fixture::newInstance(fixture::newClass("PointerInteger", integerClass, 2, 0), 4);
  oop wordInteger = fixture::newInstance(fixture::newClass("WordInteger", integerClass, 6, 0), 2);
  const uint8_t text[] = {1, 2, 3};
  oop notInteger = fixture::newByteArray(text);
  oop a = large({1, 2, 3, 4, 5}), negative = large({1, 2, 3, 4, 5}, true);

  struct Case {
    const char* what;
    void (*primitive)();
    std::vector<oop> stack;
  };
  const Case cases[] = {
      {"pointer-format Integer", largeint::primDigitAdd, {a, pointerInteger}},
      {"word-format Integer", largeint::primDigitMultiplyNegative, {wordInteger, a, falseObject}},
      {"not an Integer", largeint::primDigitSubtract, {notInteger, a}},
      {"pointer-format Integer normalized", largeint::primNormalize, {nilObject, pointerInteger}},
      {"non-Boolean neg", largeint::primDigitMultiplyNegative, {a, a, nilObject}},
      {"zero SmallInteger divisor", largeint::primDigitDivNegative, {a, integer(0), falseObject}},
      {"all-zero large divisor", largeint::primDigitDivWithNegative, {nilObject, a, large({0, 0, 0, 0, 0}), trueObject}},
      {"negative SmallInteger and", largeint::primDigitBitAnd, {a, integer(-1)}},
      {"negative large or", largeint::primDigitBitOr, {negative, a}},
      {"negative large xor", largeint::primDigitBitLogicWithOp, {nilObject, a, negative, integer(2)}},
      {"op 3", largeint::primDigitBitLogicWithOp, {nilObject, a, a, integer(3)}},
      {"op -1", largeint::primDigitBitLogicWithOp, {nilObject, a, a, integer(-1)}},
      {"large shift count", largeint::primDigitBitShift, {a, large({0, 0, 0, 0, 1})}},
      {"from 0", largeint::primAnyBitFromTo, {a, integer(0), integer(5)}},
      {"to 0", largeint::primAnyBitFromTo, {a, integer(1), integer(0)}},
      {"compare with nil", largeint::primDigitCompare, {a, nilObject}},
      {"too few arguments", largeint::primDigitAdd, {a}},
      {"too many arguments", largeint::primDigitAddWith, {nilObject, a, a, a}},
  };
  for (const Case& c : cases) {
    interp::stackPointer = stack.slots.data();
    for (oop o : c.stack) interp::push(o);
    interp::argumentCount = static_cast<int32_t>(c.stack.size()) - 1;
    interp::successFlag = true;
    c.primitive();
    EXPECT_FALSE(interp::successFlag) << c.what;
    EXPECT_EQ(interp::stackPointer, stack.slots.data() + c.stack.size()) << c.what;
    for (size_t i = 0; i < c.stack.size(); i++) EXPECT_EQ(stack.slots[i + 1], c.stack[i]) << c.what;
  }
}

TEST_F(LargeIntPlugin, AShiftTooLargeForTheHeapFails) {
  oop a = large({1, 2, 3});
  EXPECT_EQ(run(largeint::primDigitBitShift, {a, integer(smallMax)}), 0u);
  EXPECT_EQ(run(largeint::primDigitBitShift, {integer(1), integer(100000000)}), 0u);
  // Still room for an ordinary one afterwards.
  oop r = run(largeint::primDigitBitShift, {a, integer(8)});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(digits(r), (Magnitude{0, 1, 2, 3}));
}

TEST_F(LargeIntPlugin, OperandsSurviveACollectionDuringTheirPrimitive) {
  // Young operands, and a young collection at the primitive's first allocation.
  fixture::newArray(100);  // garbage below the operand, so it moves
  oop shifted = large({9, 8, 7, 6, 5, 4, 3, 2, 1});
  allocationsSinceGC = allocationsPerGC;
  oop r = run(largeint::primDigitBitShift, {shifted, integer(8)});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(digits(r), (Magnitude{0, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  fixture::newArray(100);
  oop a = large({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), b = large({0, 0, 0, 0, 0, 1});
  allocationsSinceGC = allocationsPerGC;
  r = run(largeint::primDigitDivNegative, {a, b, falseObject});
  ASSERT_NE(r, 0u);
  EXPECT_EQ(digits(fetchPointer(0, r)), (Magnitude{6, 7, 8, 9, 10}));
  EXPECT_EQ(digits(fetchPointer(1, r)), (Magnitude{1, 2, 3, 4, 5, 0}));
  std::string error;
  EXPECT_TRUE(verifyHeap(&error)) << error;
}

}  // namespace
