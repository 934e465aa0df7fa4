// The bytecode loop: pushes, stores, jumps, the SmallInteger fast paths and
// their fallback sends, fused comparisons and the combined temporary
// arithmetic, run on hand-assembled methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "tests/support/heapBuilder.h"
#include "tests/support/interpreterHarness.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/primitives/objectAccessPrimitives.h"

using namespace memory;
using harness::define;
using harness::runCode;

namespace {

constexpr uint8_t pushLit0 = 32, pushLit1 = 33, pushLit2 = 34, pushTemp0 = 16, pushTemp1 = 17;
constexpr uint8_t popTemp0 = 104, popTemp1 = 105, pushSelf = 112, pushTrue = 113, pushNil = 115;
constexpr uint8_t pushOne = 118, pushTwo = 119, returnTop = 124, returnSelf = 120, pop = 135;

oop sentMarker() { return fixture::symbol("sent"); }
oop intOop(int32_t v) { return smallIntegerFor(v); }

class Bytecodes : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    // Every special selector that reaches SmallInteger (or nil) answers #sent,
    // so a test sees whether the loop answered or sent.
    for (const char* sel : {"+", "-", "*", "/", "\\\\", "//", "bitAnd:", "bitOr:", "bitShift:", "<", "="})
      for (const char* cls : {"SmallInteger", "UndefinedObject"})
        define(fixture::classNamed(cls), sel, {pushLit0, returnTop}, {sentMarker()}, 1);
    define(fixture::classNamed("UndefinedObject"), "mustBeBoolean", {pushLit0, returnTop},
           {fixture::symbol("notBoolean")});
  }
};

TEST_F(Bytecodes, SmallIntegerFastPathsAndTheirSends) {
  const oop sent = 0;  // placeholder: expect the #sent marker
  struct Case {
    int32_t r, a;
    uint8_t bytecode;
    oop expected;
  } cases[] = {
      {3, 4, 176, intOop(7)},
      {maxSmallInteger, 1, 176, sent},  // overflow sends at once
      {3, 10, 177, intOop(-7)},
      {minSmallInteger, 1, 177, sent},
      {6, 7, 184, intOop(42)},
      {65536, 65536, 184, sent},  // 32-bit overflow
      {32768, 32768, 184, sent},  // 2^30 does not fit
      {-32768, 32768, 184, intOop(minSmallInteger)},
      {6, 3, 185, intOop(2)},
      {7, 2, 185, sent},  // inexact
      {6, 0, 185, sent},
      {minSmallInteger, -1, 185, sent},
      {-7, 2, 186, intOop(1)},
      {7, -2, 186, intOop(-1)},
      {5, 0, 186, sent},
      {-7, 2, 189, intOop(-4)},
      {7, -2, 189, intOop(-4)},
      {-8, 2, 189, intOop(-4)},
      {minSmallInteger, -1, 189, sent},
      {12, 10, 190, intOop(8)},
      {12, 3, 191, intOop(15)},
      {-1, 1, 190, sent},  // negative: not a positive 32-bit value
      {1, 4, 188, intOop(16)},
      {16, -2, 188, intOop(4)},
      {-1, 1, 188, sent},
      {3, 4, 178, trueObject},
      {4, 3, 178, falseObject},
      {3, 3, 180, trueObject},
      {3, 3, 181, trueObject},
      {3, 4, 179, falseObject},
      {3, 3, 182, trueObject},
      {3, 4, 183, trueObject},
      {5, 5, 198, trueObject},
  };
  for (const Case& c : cases) {
    oop result = runCode({pushLit0, pushLit1, c.bytecode, returnTop}, {intOop(c.r), intOop(c.a)});
    oop expected = c.expected == sent ? sentMarker() : c.expected;
    EXPECT_EQ(result, expected) << c.r << " bytecode " << int(c.bytecode) << " " << c.a;
  }
}

TEST_F(Bytecodes, ConstantOperandsAnswerAsTheTwoBytecodesWould) {
  // "push constant; +/-/comparison" is done in one step when it can be;
  // every other case must still behave as the two bytecodes.
  struct Case {
    std::vector<uint8_t> code;
    oop receiver;
    oop expected;
  } cases[] = {
      {{pushLit0, pushTwo, 176, returnTop}, intOop(40), intOop(42)},
      {{pushLit0, pushOne, 177, returnTop}, intOop(minSmallInteger + 1), intOop(minSmallInteger)},
      {{pushLit0, pushOne, 176, returnTop}, intOop(maxSmallInteger), sentMarker()},
      {{pushLit0, pushOne, 177, returnTop}, intOop(minSmallInteger), sentMarker()},
      {{pushLit0, 116, 177, returnTop}, intOop(1), intOop(2)},  // minus -1
      {{pushLit0, pushOne, 176, returnTop}, nilObject, sentMarker()},
      {{pushLit0, pushTwo, 178, returnTop}, intOop(1), trueObject},
      {{pushLit0, pushTwo, 179, returnTop}, intOop(1), falseObject},
      {{pushLit0, pushTwo, 182, returnTop}, intOop(2), trueObject},
      {{pushLit0, pushTwo, 183, returnTop}, intOop(2), falseObject},
      {{pushLit0, pushTwo, 178, 153, pushOne, returnTop, pushTwo, returnTop}, intOop(1), intOop(1)},
      {{pushLit0, pushTwo, 178, 153, pushOne, returnTop, pushTwo, returnTop}, intOop(3), intOop(2)},
      {{pushLit0, pushTwo, 181, 172, 2, pushOne, returnTop, pushTwo, returnTop}, intOop(1), intOop(2)},
      {{pushLit0, pushTwo, 178, returnTop}, nilObject, sentMarker()},
      {{pushLit0, pushTwo, 184, returnTop}, intOop(21), intOop(42)},  // not fused
  };
  for (const Case& c : cases)
    EXPECT_EQ(runCode(c.code, {c.receiver}), c.expected) << int(c.code[1]) << " " << int(c.code[2]);
}

TEST_F(Bytecodes, FloatOperandsGoThroughTheFloatPrimitives) {
  oop half = fixture::newFloat(0.5);
  oop sum = runCode({pushLit0, pushLit1, 176, returnTop}, {intOop(3), half});
  ASSERT_FALSE(isSmallInteger(sum));
  ASSERT_EQ(classOf(sum), splObj(soClassFloat));
  double d;
  uint32_t words[2] = {fetchWord(1, sum), fetchWord(0, sum)};
  std::memcpy(&d, words, 8);
  EXPECT_EQ(d, 3.5);
  // A float comparison answers a boolean without a send.
  EXPECT_EQ(runCode({pushLit0, pushLit1, 178, returnTop}, {half, intOop(1)}), trueObject);
  // Neither a number: the primitive fails and the message is sent.
  EXPECT_EQ(runCode({pushNil, pushLit0, 176, returnTop}, {intOop(1)}), sentMarker());
}

// The Float and mixed paths of 176-185 against primitives 41-50 sent
// through a method: the same Float bit for bit, the same boolean (fused
// with a jump too), and a send exactly where the primitive fails.
TEST_F(Bytecodes, FloatBytecodesAnswerAsTheirPrimitives) {
  const char* selectors[] = {"+", "-", "<", ">", "<=", ">=", "=", "~=", "*", "/"};
  const oop failed = fixture::symbol("failed");
  std::vector<oop> viaPrimitive;
  for (int k = 0; k < 10; k++) {
    for (const char* cls : {"SmallInteger", "Float"})
      define(fixture::classNamed(cls), selectors[k], {pushLit0, returnTop}, {sentMarker()}, 1);
    std::string name = "p" + std::to_string(41 + k) + ":";
    define(fixture::classNamed("Object"), name, {pushLit0, returnTop}, {failed}, 1, 1, 41 + k);
    viaPrimitive.push_back(fixture::symbol(name));
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double snan = std::numeric_limits<double>::signaling_NaN();
  const double floats[] = {0.0, -0.0, inf, -inf, nan, -nan, snan, 5e-324, -5e-324, 2.2250738585072014e-308, 1.0, -1.5,
                           1.7976931348623157e308, 0.1, 1073741823.0};
  const int32_t integers[] = {0, 1, -1, 3, maxSmallInteger, minSmallInteger};
  std::vector<oop> operands;
  for (double d : floats) operands.push_back(fixture::newFloat(d));
  for (int32_t i : integers) operands.push_back(intOop(i));
  fixture::makeOld();  // young collections leave them in place
  // A send (or failure), true, false, or a Float's bits.
  auto outcome = [&](oop o) -> std::pair<oop, uint64_t> {
    if (o == sentMarker() || o == failed) return {sentMarker(), 0};
    if (isSmallInteger(o) || classOf(o) != splObj(soClassFloat)) return {o, 0};
    return {splObj(soClassFloat), uint64_t{fetchWord(0, o)} << 32 | fetchWord(1, o)};
  };
  for (oop r : operands) {
    for (oop a : operands) {
      if (isSmallInteger(r) && isSmallInteger(a)) continue;
      for (int k = 0; k < 10; k++) {
        const uint8_t bc = static_cast<uint8_t>(176 + k);
        const std::string where = std::string(selectors[k]) + " " + std::to_string(r) + " " + std::to_string(a);
        const auto expected = outcome(runCode({pushLit0, pushLit1, 226, returnTop}, {r, a, viaPrimitive[k]}));
        EXPECT_EQ(outcome(runCode({pushLit0, pushLit1, bc, returnTop}, {r, a})), expected) << where;
        if (expected.first == trueObject || expected.first == falseObject) {
          oop fused = runCode({pushLit0, pushLit1, bc, 153, pushOne, returnTop, pushTwo, returnTop}, {r, a});
          EXPECT_EQ(fused, intOop(expected.first == trueObject ? 1 : 2)) << where;
        } else if (expected.first == splObj(soClassFloat)) {
          // A collection due: the primitive makes the Float, the same.
          oop m = harness::method({pushLit0, pushLit1, bc, returnTop}, {r, a});
          fixture::makeOld();
          setGCStressMode(true, 1000);
          const auto viaCollection = outcome(harness::run(m));
          setGCStressMode(false);
          EXPECT_EQ(viaCollection, expected) << where << " (collection due)";
        }
      }
    }
  }
}

// A Float result used at once by the next operation stays unboxed: the
// three shapes that chain (result as argument, as receiver of a pushed
// operand, as receiver of a pushed operation) against the same bytecodes
// with every intermediate result stored into a temporary and pushed back,
// which runs each operation on its own. Failures (division by zero, a
// Symbol operand) send; Symbol answers #sent to every selector, so a send
// part-way shows in the outcome.
TEST_F(Bytecodes, ChainedFloatOperationsAnswerAsTheirSteps) {
  const char* selectors[] = {"+", "-", "<", ">", "<=", ">=", "=", "~=", "*", "/"};
  for (const char* sel : selectors)
    for (const char* cls : {"SmallInteger", "Float", "Symbol"})
      define(fixture::classNamed(cls), sel, {pushLit0, returnTop}, {sentMarker()}, 1);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<oop> operands;
  const double snan = std::numeric_limits<double>::signaling_NaN();
  for (double d : {0.0, -0.0, inf, nan, -nan, snan, 5e-324, 0.1, -1.5}) operands.push_back(fixture::newFloat(d));
  for (int32_t i : {0, 3, maxSmallInteger}) operands.push_back(intOop(i));
  operands.push_back(fixture::symbol("x"));
  fixture::makeOld();
  auto outcome = [&](oop o) -> std::pair<oop, uint64_t> {
    if (isSmallInteger(o) || classOf(o) != splObj(soClassFloat)) return {o, 0};
    return {splObj(soClassFloat), uint64_t{fetchWord(0, o)} << 32 | fetchWord(1, o)};
  };
  const uint8_t arithmetic[] = {176, 177, 184, 185};
  constexpr uint8_t pushLit3 = 35, popTemp1Code = popTemp1;
  uint32_t seed = 12345;
  auto pick = [&seed](size_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % n;
  };
  for (int sample = 0; sample < 6000; sample++) {
    const int shape = sample % 3;
    std::vector<oop> literals;
    for (int i = 0; i < 4; i++) literals.push_back(operands[pick(operands.size())]);
    const uint8_t op1 = arithmetic[pick(4)], op2 = arithmetic[pick(4)], last = static_cast<uint8_t>(176 + pick(10));
    std::vector<uint8_t> chained, stepwise;
    if (shape == 0) {  // (l0 op1 l1) last l2
      chained = {pushLit0, pushLit1, op1, pushLit2, last, returnTop};
      stepwise = {pushLit0, pushLit1, op1, popTemp0, pushTemp0, pushLit2, last, returnTop};
    } else if (shape == 1) {  // l0 last (l1 op1 l2)
      chained = {pushLit0, pushLit1, pushLit2, op1, last, returnTop};
      stepwise = {pushLit0, pushLit1, pushLit2, op1, popTemp0, pushTemp0, last, returnTop};
    } else {  // (l0 op1 l1) last (l2 op2 l3)
      chained = {pushLit0, pushLit1, op1, pushLit2, pushLit3, op2, last, returnTop};
      stepwise = {pushLit0, pushLit1, op1, popTemp0, pushLit2, pushLit3, op2, popTemp1Code, pushTemp0, pushTemp1,
                  last, returnTop};
    }
    const auto expected = outcome(runCode(stepwise, literals, 2));
    const std::string where = "shape " + std::to_string(shape) + " " + std::to_string(op1) + " " +
                              std::to_string(op2) + " " + std::to_string(last) + " sample " + std::to_string(sample);
    EXPECT_EQ(outcome(runCode(chained, literals, 2)), expected) << where;
    if (expected.first == trueObject || expected.first == falseObject) {
      chained.back() = 153;  // jump-if-false over "push 1, return"
      chained.insert(chained.end(), {pushOne, returnTop, pushTwo, returnTop});
      EXPECT_EQ(runCode(chained, literals, 2), intOop(expected.first == trueObject ? 1 : 2)) << where;
    } else if (sample < 90) {
      // A collection due when the result is boxed (on the first samples
      // only: makeOld keeps all garbage so far).
      oop m = harness::method(chained, literals, 0, 2);
      fixture::makeOld();
      setGCStressMode(true, 1000);
      const auto viaCollection = outcome(harness::run(m));
      setGCStressMode(false);
      EXPECT_EQ(viaCollection, expected) << where << " (collection due)";
    }
  }
}

// size (194) through a method with primitive 62: the loop answers the
// plain shapes itself, the primitive the rest, and a failure runs the code.
TEST_F(Bytecodes, SizeAnswersAsPrimitive62) {
  const oop failed = fixture::symbol("failed");
  define(fixture::classNamed("Object"), "size", {pushLit0, returnTop}, {failed}, 0, 0, 62);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  const uint32_t words[] = {7, 8, 9};
  oop context = fixture::newMethodContext(harness::method({returnSelf}), nilObject, {});
  struct Case {
    oop receiver;
    oop expected;
  } cases[] = {
      {fixture::newArray(4), intOop(4)},         {fixture::newArray(0), intOop(0)},
      {fixture::newString("hello"), intOop(5)},  {fixture::newByteArray(bytes), intOop(5)},
      {fixture::newBitmap(words), intOop(3)},    {harness::method({pushOne, returnTop}), 0},
      {context, 0},                              {fixture::newInstance(fixture::classNamed("Point")), failed},
      {intOop(3), failed},                       {nilObject, failed},
  };
  fixture::makeOld();
  for (const Case& c : cases) {
    oop expected = c.expected ? c.expected : intOop(static_cast<int32_t>(prims::stSizeOf(c.receiver)));
    EXPECT_EQ(runCode({pushLit0, 194, returnTop}, {c.receiver}), expected) << c.receiver;
  }
}

TEST_F(Bytecodes, ComparisonsFuseOnlyWithShortJumpIfFalseAnd172) {
  // r a cmp <jump> push1 ^ push2 ^   -> 1 when the comparison holds, else 2
  struct Case {
    std::vector<uint8_t> jump;
    int32_t r, a;
    int32_t expected;
  } cases[] = {
      {{153}, 3, 4, 1},      {{153}, 4, 3, 2},      // short jump-if-false +2
      {{172, 2}, 3, 4, 1},   {{172, 2}, 4, 3, 2},   // long jump-if-false
      {{173, 0}, 3, 4, 1},                          // not fused: 173 pops true
      {{169, 0}, 4, 3, 1},                          // jump-if-true, not fused, false falls through
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code{pushLit0, pushLit1, 178};
    code.insert(code.end(), c.jump.begin(), c.jump.end());
    code.insert(code.end(), {pushOne, returnTop, pushTwo, returnTop});
    EXPECT_EQ(runCode(code, {intOop(c.r), intOop(c.a)}), intOop(c.expected)) << int(c.jump[0]) << " " << c.r;
  }
}

TEST_F(Bytecodes, NonBooleanUnderAJumpSendsMustBeBoolean) {
  // nil jumpIfFalse: mustBeBoolean goes to nil and its answer replaces nil.
  // Execution continues after the jump with the answer on the stack.
  EXPECT_EQ(runCode({pushNil, 153, returnTop, pushOne, pushTwo, returnTop}), fixture::symbol("notBoolean"));
  EXPECT_EQ(runCode({pushNil, 172, 2, returnTop, pushOne, pushTwo, returnTop}), fixture::symbol("notBoolean"));
}

TEST_F(Bytecodes, JumpsAndLoops) {
  // t0 := 0. [t0 < 10] whileTrue: [t0 := t0 + 1]. ^t0   (backward long jump)
  std::vector<uint8_t> loop{117, popTemp0,                        // t0 := 0
                            pushTemp0, pushLit0, 178, 172, 6,     // t0 < 10 ifFalse: exit
                            pushTemp0, pushOne, 176, popTemp0,    // t0 := t0 + 1
                            163, 0xF5,                            // jump back to the test
                            pushTemp0, returnTop};
  EXPECT_EQ(runCode(loop, {intOop(10)}, 1), intOop(10));
  EXPECT_EQ(runCode({144, pushOne, pushTwo, returnTop}), intOop(2));  // short jump over one byte
  EXPECT_EQ(runCode({pushTrue, 168, 1, pushOne, pushTwo, returnTop}), intOop(2));
}

TEST_F(Bytecodes, PushesStoresAndExtendedForms) {
  oop assoc = fixture::newAssociation(fixture::symbol("G"), intOop(5));
  // literal variable, extended push of each kind, extended store into the
  // literal variable, dup and pop.
  EXPECT_EQ(runCode({64, returnTop}, {assoc}), intOop(5));
  EXPECT_EQ(runCode({119, 130, 0xC0, 128, 0xC0, returnTop}, {assoc}), intOop(2));
  EXPECT_EQ(fetchPointer(1, assoc), intOop(2));
  EXPECT_EQ(runCode({pushOne, 129, 0x40, 135, 128, 0x40, 128, 0x80, 176, returnTop}, {intOop(40)}, 1), intOop(41));
  EXPECT_EQ(runCode({pushTwo, 136, 176, returnTop}), intOop(4));
  // 132: push literal b2, store into the literal variable b2, pop.
  EXPECT_EQ(runCode({132, 0x60, 1, 132, 0xE0, 0, 132, 0x80, 0, returnTop}, {assoc, intOop(9)}), intOop(9));
  EXPECT_EQ(runCode({116, 117, 176, 199, returnTop}), splObj(soClassSmallInteger));
}

TEST_F(Bytecodes, ReceiverVariablesAndTheStoreCheck) {
  oop cls = fixture::newClass("Holder", fixture::classNamed("Object"), 1, 2);
  oop holder = fixture::newInstance(cls);
  fixture::makeOld();
  oop young = fixture::newArray(1);
  define(cls, "keep:", {pushTemp0, 96, pushTemp0, 132, 0xC0, 1, returnSelf}, {}, 1);
  harness::run(harness::method({pushLit1, pushLit2, 224, returnTop}, {fixture::symbol("keep:"), holder, young}));
  EXPECT_EQ(fetchPointer(0, holder), young);
  EXPECT_EQ(fetchPointer(1, holder), young);
  EXPECT_TRUE(isRoot(holder));  // old object now refers to a young one
}

TEST_F(Bytecodes, CombinedTemporaryArithmetic) {
  // Arguments t0, t1. Sequence (a): t0 + t1, stored or pushed.
  auto run2 = [](std::vector<uint8_t> code, oop a, oop b, std::vector<oop> literals = {}) {
    oop m = harness::method(code, literals, 2, 2);
    oop args[2] = {a, b};
    return harness::run(m, 0, args);
  };
  EXPECT_EQ(run2({138, pushTemp1, 176, popTemp1, pushTemp1, returnTop}, intOop(5), intOop(3)), intOop(8));
  EXPECT_EQ(run2({138, pushTemp1, 176, returnTop}, intOop(5), intOop(3)), intOop(8));
  EXPECT_EQ(run2({138, pushOne, 176, returnTop}, intOop(5), intOop(3)), intOop(6));  // b2 > 64: constant 1
  EXPECT_EQ(run2({138, pushLit0, 176, returnTop}, intOop(5), intOop(3), {intOop(30)}), intOop(35));
  EXPECT_EQ(run2({139, pushTemp0, 176, returnTop}, intOop(5), intOop(3)), intOop(8));  // temp 1 first
  // Sequence (b): t0 <= t1 with the long jump-if-false.
  std::vector<uint8_t> cmp{138, pushTemp1, 180, 172, 2, pushOne, returnTop, pushTwo, returnTop};
  EXPECT_EQ(run2(cmp, intOop(3), intOop(5)), intOop(1));
  EXPECT_EQ(run2(cmp, intOop(5), intOop(5)), intOop(1));
  EXPECT_EQ(run2(cmp, intOop(6), intOop(5)), intOop(2));
  // Not SmallIntegers, or an overflow: exactly push temporary, then the
  // ordinary bytecodes run (and here send).
  EXPECT_EQ(run2({138, pushTemp1, 176, returnTop}, nilObject, intOop(3)), sentMarker());
  EXPECT_EQ(run2({138, pushTemp1, 176, returnTop}, intOop(3), nilObject), sentMarker());
  EXPECT_EQ(run2({138, pushTemp1, 176, returnTop}, intOop(maxSmallInteger), intOop(1)), sentMarker());
  oop f = fixture::newFloat(1.5);
  oop fsum = run2({138, pushTemp1, 176, returnTop}, f, intOop(1));
  EXPECT_EQ(classOf(fsum), splObj(soClassFloat));  // as 16 then 176: the float add
}

TEST_F(Bytecodes, AtAndAtPutUseTheIndexingCacheOnlyOnAHit) {
  oop failed = fixture::symbol("failed");
  define(fixture::classNamed("Object"), "at:", {pushLit0, returnTop}, {failed}, 1, 1, 60);
  define(fixture::classNamed("Object"), "at:put:", {pushLit0, returnTop}, {failed}, 2, 2, 61);
  define(fixture::classNamed("String"), "at:", {pushLit0, returnTop}, {failed}, 1, 1, 63);
  define(fixture::classNamed("String"), "at:put:", {pushLit0, returnTop}, {failed}, 2, 2, 64);
  oop array = fixture::newArrayOf({intOop(10), intOop(20), intOop(30)});
  oop string = fixture::newString("abc");
  // The first at: misses the cache and sends at: (the primitive fills it);
  // later ones hit. Both must answer the same.
  for (int round = 0; round < 2; round++) {
    EXPECT_EQ(runCode({pushLit0, pushTwo, 192, returnTop}, {array}), intOop(20));
    EXPECT_EQ(runCode({pushLit0, pushTwo, 192, returnTop}, {string}), fixture::characterFor('b'));
    EXPECT_EQ(runCode({pushLit0, pushLit1, 192, returnTop}, {array, intOop(4)}), failed);  // out of range
    EXPECT_EQ(runCode({pushLit0, pushOne, pushLit1, 193, returnTop}, {array, intOop(7)}), intOop(7));
    // As a statement (at:put: then pop), under what the method pushed
    // before; the second one hits the cache the first one filled.
    EXPECT_EQ(runCode({pushTwo, pushLit0, pushLit2, pushLit1, 193, 135, pushLit0, pushLit2, pushLit1, 193, 135,
                       returnTop},
                      {array, intOop(8), intOop(3)}),
              intOop(2));
    EXPECT_EQ(runCode({pushLit0, pushOne, pushLit1, 193, returnTop}, {string, fixture::characterFor('z')}),
              fixture::characterFor('z'));
  }
  EXPECT_EQ(fetchPointer(2, array), intOop(8));
  EXPECT_EQ(fetchPointer(0, array), intOop(7));
  EXPECT_EQ(fetchByte(0, string), 'z');
  // A string refuses a non-Character even on a cache hit: at:put: is sent and fails in the primitive.
  uint32_t* entry = interp::atCacheEntryFor(string, true);
  entry[0] = string;
  entry[1] = 3;
  entry[2] = 8 + interp::atCacheCharacterFlag;
  entry[3] = 0;
  define(fixture::classNamed("String"), "at:put:", {pushLit0, returnTop}, {sentMarker()}, 2);
  EXPECT_EQ(runCode({pushLit0, pushOne, pushLit1, 193, returnTop}, {string, intOop(65)}), sentMarker());
  EXPECT_EQ(fetchByte(0, string), 'z');
}

// at: and at:put: (192, 193) against their primitives sent under other
// selectors, on every format the indexing cache holds and every bound: the
// same answer or failure on a hit (the first access of each method fills
// the cache, even when it fails on the bound), and the same elements left
// behind.
TEST_F(Bytecodes, IndexedAccessAnswersAsItsPrimitives) {
  const oop failed = fixture::symbol("failed");
  for (auto [cls, at, atPut] : {std::tuple{"Object", 60, 61}, std::tuple{"String", 63, 64}}) {
    define(fixture::classNamed(cls), "at:", {pushLit0, returnTop}, {failed}, 1, 1, at);
    define(fixture::classNamed(cls), "at:put:", {pushLit0, returnTop}, {failed}, 2, 2, atPut);
    define(fixture::classNamed(cls), "primAt:", {pushLit0, returnTop}, {failed}, 1, 1, at);
    define(fixture::classNamed(cls), "primAt:put:", {pushLit0, returnTop}, {failed}, 2, 2, atPut);
  }
  const oop pair = fixture::newClass("IndexedPair", fixture::classNamed("Object"), 3, 2);
  const std::vector<std::pair<const char*, std::function<oop()>>> receivers = {
      {"Array", [] { return fixture::newArrayOf({intOop(10), nilObject, intOop(30)}); }},
      {"fixed fields and indexed", [pair] {
         oop o = fixture::newInstance(pair, 3);
         for (uint32_t i = 0; i < 5; i++) storePointer(i, o, intOop(static_cast<int32_t>(i)));
         return o;
       }},
      {"Bitmap", [] { return fixture::newBitmap(std::vector<uint32_t>{1, 0x3FFFFFFF, 0x40000000}); }},
      {"ByteArray", [] { return fixture::newByteArray(std::vector<uint8_t>{1, 255, 0}); }},
      {"String", [] { return fixture::newString("abc"); }},
  };
  const oop indices[] = {intOop(0), intOop(1), intOop(3), intOop(4), intOop(-1), intOop(maxSmallInteger), nilObject};
  const oop values[] = {intOop(65), intOop(255), intOop(256), intOop(-1), intOop(maxSmallInteger),
                        fixture::characterFor('z'), nilObject, fixture::newPoint(65, 0)};
  // A large word by its value (each read makes a new one), else the object.
  auto outcome = [](oop e) -> uint64_t {
    if (isSmallInteger(e) || classOf(e) != splObj(soClassLargePositiveInteger)) return e;
    return uint64_t{1} << 40 | fetchByte(3, e) << 24 | fetchByte(2, e) << 16 | fetchByte(1, e) << 8 | fetchByte(0, e);
  };
  auto elements = [&outcome](oop o) {
    std::vector<uint64_t> all;
    for (int32_t i = 1; i <= 3; i++) all.push_back(outcome(harness::send(o, "primAt:", {intOop(i)})));
    return all;
  };
  for (const auto& [name, make] : receivers) {
    for (oop index : indices) {
      const std::string where = std::string(name) + " index " + std::to_string(index);
      const oop o = make();
      const uint64_t expected = outcome(harness::send(o, "primAt:", {index}));
      EXPECT_EQ(outcome(runCode({pushLit0, pushLit1, 192, pop, pushLit0, pushLit1, 192, returnTop}, {o, index})),
                expected)
          << where;
      for (oop value : values) {
        const oop viaPrimitive = make(), viaBytecode = make();
        const oop answer = harness::send(viaPrimitive, "primAt:put:", {index, value});
        EXPECT_EQ(runCode({pushLit0, pushLit1, pushLit2, 193, pop, pushLit0, pushLit1, pushLit2, 193, returnTop},
                          {viaBytecode, index, value}),
                  answer)
            << where << " value " << value;
        EXPECT_EQ(elements(viaBytecode), elements(viaPrimitive)) << where << " value " << value;
      }
    }
  }
}

TEST_F(Bytecodes, PointCoordinatesAndUnknownBytecodes) {
  oop p = fixture::newPoint(3, 4);
  EXPECT_EQ(runCode({pushLit0, 206, pushLit0, 207, 176, returnTop}, {p}), intOop(7));
  EXPECT_EXIT(runCode({126}), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(runCode({pushOne, 129, 0x80, returnTop}), ::testing::ExitedWithCode(255), "");
}

// A method the image builds may name literals it does not have; every
// bytecode that reads one stops the system rather than read past them.
TEST_F(Bytecodes, LiteralsBeyondTheMethodsAreFatal) {
  const std::vector<std::vector<uint8_t>> reads = {
      {0x21},                    // push literal 1
      {0x41},                    // push literal variable 1
      {128, 0x81},               // extended push literal 1
      {128, 0xC1},               // extended push literal variable 1
      {pushOne, 129, 0xC1},      // extended store into literal variable 1
      {pushSelf, 209},           // send literal 1
      {pushSelf, 131, 0x01},     // single extended send
      {pushSelf, 133, 0x01},     // single extended super send
      {pushSelf, 134, 0x01},     // second extended send
      {pushSelf, 132, 0x00, 1},  // double extended send
      {pushSelf, 132, 0x20, 1},  // double extended super send
      {132, 0x60, 1},            // double extended push literal
      {132, 0x80, 1},            // double extended push literal variable
      {pushOne, 132, 0xE0, 1},   // double extended store into literal variable
  };
  for (const auto& read : reads) {
    std::vector<uint8_t> code = read;
    code.push_back(returnTop);
    EXPECT_EXIT(runCode(code, {fixture::symbol("x")}), ::testing::ExitedWithCode(255), "names a literal")
        << "case " << &read - reads.data();
  }
  // The Float path's read-ahead over pushes leaves such a push to its handler.
  for (uint8_t push : {0x21, 0x41})
    EXPECT_EXIT(runCode({0x20, 0x20, 176, push, 176, returnTop}, {fixture::newFloat(1.5)}),
                ::testing::ExitedWithCode(255), "names a literal");
  // Literal 0 is there.
  EXPECT_EQ(runCode({0x20, returnTop}, {intOop(5)}), intOop(5));
}

}  // namespace

namespace {

TEST_F(Bytecodes, TraceModePrintsEachBytecodeWithItsContext) {
  interp::traceBytecodes = true;
  testing::internal::CaptureStderr();
  oop result = runCode({pushOne, pushTwo, 176, returnTop});
  std::string trace = testing::internal::GetCapturedStderr();
  interp::traceBytecodes = false;
  EXPECT_EQ(result, intOop(3));
  EXPECT_NE(trace.find("pushConstant 1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("pushConstant 2"), std::string::npos) << trace;
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 4) << trace;
  EXPECT_EQ(trace.rfind("ctx ", 0), 0u) << trace;

  // A temporary pushed before a constant and + : each of the three shown.
  interp::traceBytecodes = true;
  testing::internal::CaptureStderr();
  result = runCode({pushLit0, popTemp0, pushTemp0, pushOne, 176, returnTop}, {intOop(5)}, 1);
  trace = testing::internal::GetCapturedStderr();
  interp::traceBytecodes = false;
  EXPECT_EQ(result, intOop(6));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 6) << trace;
}

}  // namespace
