// Primitives as the image sees them: sent from hand-assembled methods in
// the real bytecode loop, with the method's own code as the fallback; and
// the indexing cache across a collection.
#include <gtest/gtest.h>

#include "tests/support/gcTestSupport.h"
#include "tests/support/interpreterHarness.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

constexpr uint8_t pushLiteral0 = 0x20, pushLiteral1 = 0x21, pushTwo = 0x77;
constexpr uint8_t returnTop = 0x7C, returnNil = 0x7B;
constexpr uint8_t sendPlus = 0xB0, sendFloorDivide = 0xBD, sendAt = 0xC0, sendAtPut = 0xC1;

class PrimitivesThroughInterpreter : public gctest::HeapTest {
 protected:
  static oop si(int32_t v) { return smallIntegerFor(v); }
  // A method whose fallback code answers nil, so a failed primitive shows.
  static void definePrimitive(const char* className, const char* selector, uint32_t numArgs, uint32_t prim) {
    harness::define(fixture::classNamed(className), selector, {returnNil}, {}, numArgs, numArgs, prim);
  }
};

}  // namespace

TEST_F(PrimitivesThroughInterpreter, StringAtAnswersCharactersAndFillsTheCache) {
  definePrimitive("String", "at:", 1, 63);
  oop s = fixture::newString("abc");
  // The first at: is sent (the primitive fills the entry), the second is
  // answered by the loop from the entry: both give the Character.
  for (int run = 0; run < 2; run++)
    EXPECT_EQ(harness::runCode({pushLiteral0, pushTwo, sendAt, returnTop}, {s}), fixture::characterFor('b'));
  const uint32_t* e = interp::atCacheEntryFor(s, false);
  EXPECT_EQ(e[interp::atCacheOop], s);
  EXPECT_EQ(e[interp::atCacheFormat], formatOf(s) + interp::atCacheCharacterFlag);
}

TEST_F(PrimitivesThroughInterpreter, FailedPrimitivesRunTheMethod) {
  definePrimitive("ByteArray", "at:put:", 2, 61);
  const uint8_t bytes[] = {1, 2};
  oop ba = fixture::newByteArray(bytes);
  EXPECT_EQ(harness::runCode({pushLiteral0, pushTwo, pushLiteral1, sendAtPut, returnTop}, {ba, si(256)}), nilObject);
  EXPECT_EQ(fetchByte(1, ba), 2);
  EXPECT_EQ(harness::runCode({pushLiteral0, pushTwo, pushLiteral1, sendAtPut, returnTop}, {ba, si(255)}), si(255));
  EXPECT_EQ(fetchByte(1, ba), 255);
}

TEST_F(PrimitivesThroughInterpreter, ArithmeticFallbacks) {
  definePrimitive("SmallInteger", "+", 1, 1);
  definePrimitive("SmallInteger", "//", 1, 12);
  // An overflowing sum fails primitive 1 as well: the method answers nil.
  EXPECT_EQ(harness::runCode({pushLiteral0, pushLiteral1, sendPlus, returnTop}, {si(maxSmallInteger), si(1)}),
            nilObject);
  // 3 + 0.5 goes through the loop's float fallback.
  oop sum = harness::runCode({pushLiteral0, pushLiteral1, sendPlus, returnTop}, {si(3), fixture::newFloat(0.5)});
  ASSERT_TRUE(prims::isFloatObject(sum));
  EXPECT_EQ(prims::fetchFloat(sum), 3.5);
  EXPECT_EQ(harness::runCode({pushLiteral0, pushLiteral1, sendFloorDivide, returnTop}, {si(-7), si(2)}), si(-4));
  EXPECT_EQ(harness::runCode({pushLiteral0, pushLiteral1, sendFloorDivide, returnTop}, {si(-7), si(0)}), nilObject);
}

TEST_F(PrimitivesThroughInterpreter, IndexingCacheIsRefilledAfterACollection) {
  for (int i = 0; i < 4; i++) fixture::newArray(8);  // garbage below the string, so it moves
  oop s = fixture::newString("abc");
  int slot = hold(s);
  interp::messageSelector = fetchPointer(32, splObj(soSpecialSelectors));
  interp::lookupClass = classOf(s);
  uint32_t stack[4] = {0, s, si(1), 0};
  interp::stackPointer = &stack[2];
  interp::argumentCount = 1;
  ASSERT_TRUE(prims::dispatchPrimitive(63));
  ASSERT_EQ(interp::atCacheEntryFor(s, false)[interp::atCacheOop], s);

  youngCollect();
  oop moved = held(slot);
  ASSERT_NE(moved, s) << "the young string should have moved";
  EXPECT_NE(interp::atCacheEntryFor(s, false)[interp::atCacheOop], s);  // no stale oop survives
  interp::lookupClass = classOf(moved);
  stack[1] = moved;
  stack[2] = si(3);
  interp::stackPointer = &stack[2];
  interp::argumentCount = 1;
  ASSERT_TRUE(prims::dispatchPrimitive(63));
  EXPECT_EQ(stack[1], fixture::characterFor('c'));
  EXPECT_EQ(interp::atCacheEntryFor(moved, false)[interp::atCacheOop], moved);
  gctest::expectHeapValid();
}
