// Perform and primitive invocation by number through the interpreter:
// primitives run inside perform, unknown selectors of any arity reach
// doesNotUnderstand:, wrong argument counts and bad arguments fail with the
// stack as it was (the fallback code sees the original arguments).
#include <gtest/gtest.h>

#include "tests/support/heapBuilder.h"
#include "tests/support/interpreterHarness.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/methodCache.h"
#include "vm/memory/collector.h"

using namespace memory;
using harness::define;

namespace {

constexpr uint8_t pushLit0 = 32, pushTemp0 = 16, pushTemp1 = 17, pushSelf = 112, returnTop = 124;
oop intOop(int32_t v) { return smallIntegerFor(v); }
constexpr int32_t failed = -99;

class Perform : public ::testing::Test {
 protected:
  oop object, base, derived, instance;
  void SetUp() override {
    fixture::buildHeap();
    object = fixture::classNamed("Object");
    base = fixture::newClass("Base", object, 1, 0);
    derived = fixture::newClass("Derived", base, 1, 0);
    instance = fixture::newInstance(derived);
    define(object, "doesNotUnderstand:", {pushTemp0, returnTop}, {}, 1);
    define(fixture::classNamed("SmallInteger"), "+", {pushLit0, returnTop}, {intOop(failed)}, 1, 1, 1);
    // The perform family; each fallback answers its first argument, so a
    // failure shows what it left on the stack.
    for (const char* sel : {"perform:", "perform:with:", "perform:with:with:", "perform:with:with:with:",
                            "perform:with:with:with:with:"}) {
      uint32_t nargs = 0;
      for (const char* c = sel; *c; c++) nargs += *c == ':';
      define(object, sel, {pushTemp0, returnTop}, {}, nargs, nargs, 83);
    }
    define(object, "performNothing", {pushLit0, returnTop}, {intOop(failed)}, 0, 0, 83);
    define(object, "perform:withArguments:", {pushTemp1, returnTop}, {}, 2, 2, 84);
    define(object, "perform:withArguments:inSuperclass:", {pushTemp0, returnTop}, {}, 3, 3, 100);
    define(object, "doPrimitive:withArguments:", {pushTemp1, returnTop}, {}, 2, 2, 118);
    define(base, "who", {pushLit0, returnTop}, {intOop(1)});
    define(derived, "who", {pushLit0, returnTop}, {intOop(2)});
    define(base, "sum:and:", {pushTemp0, pushTemp1, 176, returnTop}, {}, 2, 2);
  }
  oop send(oop rcvr, const char* selector, std::vector<oop> args = {}) {
    return harness::send(rcvr, selector, std::move(args));
  }
  oop sym(const char* s) { return fixture::symbol(s); }
};

TEST_F(Perform, RunsThePrimitiveOrActivatesTheMethod) {
  EXPECT_EQ(send(intOop(3), "perform:with:", {sym("+"), intOop(4)}), intOop(7));
  EXPECT_EQ(send(instance, "perform:", {sym("who")}), intOop(2));
  EXPECT_EQ(send(instance, "perform:with:with:", {sym("sum:and:"), intOop(5), intOop(6)}), intOop(11));
  // The primitive fails inside perform: the method's code runs.
  EXPECT_EQ(send(intOop(3), "perform:with:", {sym("+"), nilObject}), intOop(failed));
}

TEST_F(Perform, AnActivationThatEndsTheCountdownRunsThePeriodicService) {
  // The run starts with the countdown at 0 and no activation in the loop:
  // only the one inside perform: counts it down.
  EXPECT_EQ(send(instance, "perform:", {sym("who")}), intOop(2));
  EXPECT_GT(interp::interruptCheckCounter, 0);  // reset by the service
}

TEST_F(Perform, UnknownSelectorsOfAnyArityReachDoesNotUnderstand) {
  struct Case {
    const char* selector;
    std::vector<oop> args;
  };
  const Case cases[] = {{"zork", {}}, {"zork:", {intOop(1)}}, {"a:b:c:", {intOop(1), intOop(2), intOop(3)}}};
  for (const Case& c : cases) {
    std::vector<oop> sendArgs{sym(c.selector)};
    sendArgs.insert(sendArgs.end(), c.args.begin(), c.args.end());
    const char* performs[] = {"perform:", "perform:with:", "perform:with:with:", "perform:with:with:with:"};
    oop message = send(instance, performs[c.args.size()], sendArgs);
    ASSERT_FALSE(isSmallInteger(message)) << c.selector;
    ASSERT_EQ(classOf(message), splObj(soClassMessage)) << c.selector;
    EXPECT_EQ(fetchPointer(0, message), sym(c.selector));
    oop args = fetchPointer(1, message);
    ASSERT_EQ(slotCount(args), c.args.size()) << c.selector;
    for (size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(fetchPointer(static_cast<uint32_t>(i), args), c.args[i]);
    // Through perform:withArguments: as well.
    oop array = fixture::newArray(static_cast<uint32_t>(c.args.size()));
    for (size_t i = 0; i < c.args.size(); i++) storePointer(static_cast<uint32_t>(i), array, c.args[i]);
    message = send(instance, "perform:withArguments:", {sym(c.selector), array});
    ASSERT_EQ(classOf(message), splObj(soClassMessage)) << c.selector;
    EXPECT_EQ(slotCount(fetchPointer(1, message)), c.args.size());
  }
}

TEST_F(Perform, WrongArgumentCountsFailWithTheStackAsItWas) {
  // sum:and: takes two arguments: sent with one, the fallback sees the selector.
  EXPECT_EQ(send(instance, "perform:with:", {sym("sum:and:"), intOop(1)}), sym("sum:and:"));
  EXPECT_EQ(send(instance, "perform:", {sym("sum:and:")}), sym("sum:and:"));
  EXPECT_EQ(send(instance, "performNothing"), intOop(failed));
  oop one = fixture::newArrayOf({intOop(1)});
  EXPECT_EQ(send(instance, "perform:withArguments:", {sym("sum:and:"), one}), one);
  EXPECT_EQ(send(instance, "perform:withArguments:", {sym("who"), intOop(3)}), intOop(3));  // not an Array
  // More elements than the context's stack can take.
  oop many = fixture::newArray(40);
  EXPECT_EQ(send(instance, "perform:withArguments:", {sym("who"), many}), many);
  // The loop goes on normally afterwards.
  EXPECT_EQ(send(instance, "perform:withArguments:", {sym("sum:and:"), fixture::newArrayOf({intOop(2), intOop(3)})}),
            intOop(5));
}

TEST_F(Perform, InSuperclassStartsTheLookupThereAndOnlyInTheReceiversChain) {
  oop none = fixture::newArray(0);
  EXPECT_EQ(send(instance, "perform:withArguments:inSuperclass:", {sym("who"), none, base}), intOop(1));
  EXPECT_EQ(send(instance, "perform:withArguments:inSuperclass:", {sym("who"), none, derived}), intOop(2));
  oop unrelated = fixture::newClass("Unrelated", object, 1, 0);
  define(unrelated, "who", {pushLit0, returnTop}, {intOop(3)});
  EXPECT_EQ(send(instance, "perform:withArguments:inSuperclass:", {sym("who"), none, unrelated}), sym("who"));
  EXPECT_EQ(send(instance, "perform:withArguments:inSuperclass:", {sym("who"), none, intOop(5)}), sym("who"));
}

TEST_F(Perform, DoPrimitiveRunsANumberedPrimitiveWithoutTheIndexingCache) {
  define(fixture::classNamed("Array"), "at:", {pushLit0, returnTop}, {intOop(failed)}, 1, 1, 60);
  EXPECT_EQ(send(intOop(3), "doPrimitive:withArguments:", {intOop(1), fixture::newArrayOf({intOop(4)})}), intOop(7));
  oop array = fixture::newArrayOf({intOop(10), intOop(20)});
  interp::flushAtCache();
  EXPECT_EQ(send(array, "doPrimitive:withArguments:", {intOop(60), fixture::newArrayOf({intOop(2)})}), intOop(20));
  EXPECT_NE(interp::atCacheEntryFor(array, false)[interp::atCacheOop], array);
  // Failures hand the fallback the original arguments.
  oop args = fixture::newArrayOf({intOop(9)});
  EXPECT_EQ(send(array, "doPrimitive:withArguments:", {intOop(60), args}), args);
  EXPECT_EQ(send(array, "doPrimitive:withArguments:", {intOop(0), args}), args);
  EXPECT_EQ(send(array, "doPrimitive:withArguments:", {intOop(701), args}), args);
  EXPECT_EQ(send(array, "doPrimitive:withArguments:", {nilObject, args}), args);
}

}  // namespace
