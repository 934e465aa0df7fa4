// SmallInteger primitives through the dispatcher, on a hand-made stack:
// results at the 31-bit boundaries, and failures that leave the stack as
// it was.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "vm/interpreter/interpreter.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

// A stack outside the heap: enough for primitives that never allocate.
struct Stack {
  std::array<uint32_t, 16> slots{};
  // A push advances the pointer before it stores, so the first operand lands in slot 1 and depth()
  // is 0 for an empty stack. The interpreter's pointer is global: constructing a Stack redirects
  // it to this array, which must outlive any use of it.
  Stack() { interp::stackPointer = slots.data(); }  // slot 0 is a guard
  void push(oop o) { interp::push(o); }
  size_t depth() const { return interp::stackPointer - slots.data(); }
};

// Runs primitive `index` on (r, a); the answer, or nullopt on failure
// after checking that the stack is exactly as it was.
std::optional<oop> run(int index, oop r, oop a) {
  Stack s;
  s.push(r);
  s.push(a);
  // The receiver is not counted, so two pushed operands mean one argument.
  interp::argumentCount = 1;
  if (!prims::dispatchPrimitive(index)) {
    EXPECT_EQ(s.depth(), 2u) << "primitive " << index;
    EXPECT_EQ(interp::stackValue(1), r);
    EXPECT_EQ(interp::stackValue(0), a);
    return std::nullopt;
  }
  // Success replaces receiver and argument by a single answer.
  EXPECT_EQ(s.depth(), 1u) << "primitive " << index;
  return interp::stackTop();
}

// The bounds are 2^30 - 1 and -2^30, that is 1073741823 and -1073741824.
constexpr int32_t maxSI = maxSmallInteger, minSI = minSmallInteger;

}  // namespace

TEST(IntegerPrimitives, ArithmeticAtTheBoundaries) {
  // An empty result means the primitive must fail. For 9, 32768 * 32768 is 2^30, one too large,
  // while -32768 * 32768 is exactly the minimum; 65536 * 65536 would wrap to 0 in 32 bits.
  // Primitive 10 divides only without remainder, 12 rounds down (-7 by 2 gives -4, with 11
  // answering the matching remainder 1), and 13 rounds towards zero (-3). Primitive 17 shifts left
  // for positive counts and right for negative ones.
  struct Case { int prim; int32_t r, a; std::optional<int32_t> result; } cases[] = {
      {1, 3, 4, 7},           {1, maxSI, 1, {}},        {1, minSI, -1, {}},
      {2, minSI, 1, {}},      {2, 5, 7, -2},            {2, -1, maxSI, minSI},
      {9, 65536, 65536, {}},  {9, 32768, 32768, {}},    {9, -32768, 32768, minSI},
      {9, 0, minSI, 0},       {9, 7, -6, -42},
      {10, 6, 3, 2},          {10, 7, 2, {}},           {10, 6, 0, {}},        {10, minSI, -1, {}},
      {11, -7, 2, 1},         {11, 7, -2, -1},          {11, 7, 2, 1},         {11, -7, -2, -1},  {11, 3, 0, {}},
      {12, -7, 2, -4},        {12, 7, -2, -4},          {12, 7, 2, 3},         {12, -7, -2, 3},
      {12, 0, -5, 0},         {12, minSI, -1, {}},      {12, 1, 0, {}},
      {13, -7, 2, -3},        {13, 7, -2, -3},          {13, minSI, -1, {}},   {13, 1, 0, {}},
      {16, 12, 10, 6},        {15, 12, 10, 14},         {14, 12, 10, 8},
      {17, 1, 29, 1 << 29},     {17, 3, 31, {}},       {17, 1, 32, {}},
      {17, -1, 1, {}},        {17, 1024, -10, 1},       {17, 5, -32, {}},      {17, maxSI, -31, 0},
  };
  for (const Case& c : cases) {
    std::optional<oop> got = run(c.prim, smallIntegerFor(c.r), smallIntegerFor(c.a));
    // Stops on a mismatch, so the expected value is read below only when there is one.
    ASSERT_EQ(got.has_value(), c.result.has_value()) << "primitive " << c.prim << " " << c.r << " " << c.a;
    if (got) {
      EXPECT_EQ(smallIntegerValue(*got), *c.result) << "primitive " << c.prim << " " << c.r << " " << c.a;
    }
  }
}

TEST(IntegerPrimitives, ComparisonsAnswerBooleans) {
  trueObject = 0x1000;  // any distinct oops will do: nothing reads them
  falseObject = 0x2000;
  // Equal operands tell the strict comparisons 3 and 4 from 5 and 6, which accept equality.
  struct Case { int prim; int32_t r, a; bool result; } cases[] = {
      {3, -1, 0, true}, {3, 0, 0, false}, {4, 1, 0, true},  {4, minSI, maxSI, false},
      {5, 0, 0, true},  {5, 1, 0, false}, {6, 0, 0, true},  {6, -1, 0, false},
      {7, 5, 5, true},  {7, 5, 6, false}, {8, 5, 5, false}, {8, 5, 6, true},
  };
  for (const Case& c : cases) {
    std::optional<oop> got = run(c.prim, smallIntegerFor(c.r), smallIntegerFor(c.a));
    ASSERT_TRUE(got) << c.prim;
    EXPECT_EQ(*got, c.result ? trueObject : falseObject) << "primitive " << c.prim << " " << c.r << " " << c.a;
  }
}

TEST(IntegerPrimitives, NonIntegerOperandsFail) {
  oop object = 0x1234;  // never dereferenced: the tag test comes first
  for (int prim : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13}) {
    // The foreign operand is tried in both positions, and run() also checks that both operands are
    // still on the stack.
    EXPECT_FALSE(run(prim, smallIntegerFor(1), object)) << prim;
    EXPECT_FALSE(run(prim, object, smallIntegerFor(1))) << prim;
  }
}

TEST(IntegerPrimitives, HelpersMatchThePrimitives) {
  EXPECT_TRUE(prims::isIntegerValue(maxSI));
  // 2^30 still fits an int32_t, so the argument itself does not overflow.
  EXPECT_FALSE(prims::isIntegerValue(maxSI + 1));
  EXPECT_TRUE(prims::isIntegerValue(minSI));
  EXPECT_FALSE(prims::isIntegerValue(minSI - 1));
  EXPECT_EQ(prims::flooredQuotientOf(minSI, 1), minSI);
  // The quotient is 2^30, which the 64-bit answer can hold but a SmallInteger cannot; this is why
  // primitive 12 fails for the same operands.
  EXPECT_EQ(prims::flooredQuotientOf(minSI, -1), int64_t{maxSI} + 1);
  EXPECT_EQ(prims::moduloOf(minSI, -1), 0);
}

TEST(PrimitiveTable, RowsAndFailingNumbers) {
  EXPECT_STREQ(prims::primitiveNameFor(1), "primitiveAdd");
  EXPECT_STREQ(prims::primitiveNameFor(96), "primitiveCopyBits");
  EXPECT_TRUE(prims::primitiveTable[96].forwarded);
  // 553 and 554 are neighbours on either side of a boundary between forwarded and other rows.
  EXPECT_TRUE(prims::primitiveTable[553].forwarded);
  EXPECT_FALSE(prims::primitiveTable[554].forwarded);
  EXPECT_EQ(prims::primitiveNameFor(701), nullptr);
  // Numbers that always fail, so the method's own code runs.
  for (int prim : {0, 19, 39, 167, 168, 186, 198, 199, 226, 242, 248, 530, 554, 574, 700, 701, -1}) {
    EXPECT_EQ(prims::primitiveFunctionFor(prim), nullptr) << prim;
    // Dispatching such a number must fail with the operands untouched, since the method's own code
    // then needs them; -1 must be refused like the others.
    EXPECT_FALSE(run(prim, smallIntegerFor(1), smallIntegerFor(2))) << prim;
  }
}
