// Sends: lookup through superclasses, super sends, doesNotUnderstand: and
// cannotInterpret: with their Messages, quick methods, primitive indices out
// of range, and the method cache's probes, install rule and flushes.
#include <gtest/gtest.h>

#include "tests/support/heapBuilder.h"
#include "tests/support/interpreterHarness.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/methodCache.h"

using namespace memory;
using harness::define;

namespace {

constexpr uint8_t pushLit0 = 32, pushLit1 = 33, pushLit2 = 34, pushTemp0 = 16, pushSelf = 112;
constexpr uint8_t pushOne = 118, pushTwo = 119, returnTop = 124, returnSelf = 120;
oop intOop(int32_t v) { return smallIntegerFor(v); }

class Sends : public ::testing::Test {
 protected:
  oop base, derived, instance;
  void SetUp() override {
    fixture::buildHeap();
    base = fixture::newClass("Base", fixture::classNamed("Object"), 1, 2);
    derived = fixture::newClass("Derived", base, 1, 2);
    instance = fixture::newInstance(derived);
    storePointerUnchecked(0, instance, intOop(11));
    storePointerUnchecked(1, instance, intOop(22));
    // Object>>doesNotUnderstand: aMessage  ^aMessage
    define(fixture::classNamed("Object"), "doesNotUnderstand:", {pushTemp0, returnTop}, {}, 1);
  }
  oop send(oop rcvr, const char* selector, std::vector<oop> args = {}) {
    return harness::send(rcvr, selector, std::move(args));
  }
};

TEST_F(Sends, LookupThroughSuperclassesAndSuperSends) {
  define(base, "value", {pushOne, returnTop});
  define(derived, "twice", {pushSelf, 208, pushSelf, 208, 176, returnTop}, {fixture::symbol("value")});
  EXPECT_EQ(send(instance, "twice"), intOop(2));
  // Derived>>value ^super value + 1 ; the last literal holds Derived.
  define(derived, "value", {pushSelf, 133, 0, pushOne, 176, returnTop},
         {fixture::symbol("value"), fixture::newAssociation(fixture::symbol("Derived"), derived)});
  EXPECT_EQ(send(instance, "value"), intOop(2));
  EXPECT_EQ(send(instance, "twice"), intOop(4));
  // A super send with arguments through 132 op 1.
  define(base, "plus:", {pushTemp0, pushOne, 176, returnTop}, {}, 1);
  define(derived, "plus:", {pushSelf, pushTemp0, 132, 0x21, 0, returnTop},
         {fixture::symbol("plus:"), fixture::newAssociation(fixture::symbol("Derived"), derived)}, 1);
  EXPECT_EQ(send(instance, "plus:", {intOop(40)}), intOop(41));
}

TEST_F(Sends, DoesNotUnderstandGetsTheMessage) {
  oop message = send(instance, "frob:with:", {intOop(1), intOop(2)});
  ASSERT_EQ(classOf(message), splObj(soClassMessage));
  EXPECT_EQ(fetchPointer(0, message), fixture::symbol("frob:with:"));
  oop args = fetchPointer(1, message);
  ASSERT_EQ(slotCount(args), 2u);
  EXPECT_EQ(fetchPointer(0, args), intOop(1));
  EXPECT_EQ(fetchPointer(1, args), intOop(2));
  EXPECT_EQ(fetchPointer(2, message), derived);  // the lookup class
  // Cached under doesNotUnderstand:, so a second send misses and builds a new Message.
  oop again = send(instance, "frob:with:", {intOop(1), intOop(2)});
  EXPECT_NE(again, message);
  EXPECT_EQ(fetchPointer(0, again), fixture::symbol("frob:with:"));
}

TEST_F(Sends, RecursiveDoesNotUnderstandIsFatal) {
  fixture::buildHeap();  // no doesNotUnderstand: anywhere
  EXPECT_EXIT(send(nilObject, "nothing"), ::testing::ExitedWithCode(255), "");
}

TEST_F(Sends, NilMethodDictionarySendsCannotInterpret) {
  oop broken = fixture::newClass("Broken", derived, 1, 2);
  storePointerUnchecked(classMethodDictIndex, broken, nilObject);
  oop victim = fixture::newInstance(broken);
  // Found in Derived, the superclass of the class without a dictionary.
  define(derived, "cannotInterpret:", {pushTemp0, returnTop}, {}, 1);
  oop message = send(victim, "poke:", {intOop(5)});
  ASSERT_EQ(classOf(message), splObj(soClassMessage));
  EXPECT_EQ(fetchPointer(0, message), fixture::symbol("poke:"));
  EXPECT_EQ(fetchPointer(0, fetchPointer(1, message)), intOop(5));
}

TEST_F(Sends, QuickMethodsAnswerWithoutActivation) {
  struct Case {
    uint32_t primitive;
    oop expected;
  } cases[] = {{256, 0},           {257, trueObject},  {258, falseObject}, {259, nilObject},
               {260, intOop(-1)},  {261, intOop(0)},   {262, intOop(1)},   {263, intOop(2)},
               {264, intOop(11)},  {265, intOop(22)}};
  int i = 0;
  for (const Case& c : cases) {
    std::string selector = "quick" + std::to_string(i++);
    // The code would answer 99 if the method were activated.
    define(derived, selector, {pushLit0, returnTop}, {intOop(99)}, 0, 0, c.primitive);
    EXPECT_EQ(send(instance, selector.c_str()), c.expected ? c.expected : instance) << c.primitive;
  }
  // 264 on a context answers its sender.
  oop sender = fixture::newArray(0);
  oop ctx = fixture::newMethodContext(harness::method({returnSelf}), nilObject, {}, sender);
  define(fixture::classNamed("MethodContext"), "sender", {pushLit0, returnTop}, {intOop(99)}, 0, 0, 264);
  EXPECT_EQ(send(ctx, "sender"), sender);
}

// A quick field method (primitive 264-519 declared by hand) whose receiver
// has no such field runs as if its primitive failed, on the first send and
// from the cache.
TEST_F(Sends, QuickFieldMethodsOfReceiversWithoutTheFieldRunTheirCode) {
  oop object = fixture::classNamed("Object");
  define(object, "field0", {pushLit0, returnTop}, {intOop(99)}, 0, 0, 264);
  define(object, "field1", {pushLit0, returnTop}, {intOop(98)}, 0, 0, 265);
  for (int repeat = 0; repeat < 2; repeat++) {
    EXPECT_EQ(send(intOop(3), "field0"), intOop(99));
    EXPECT_EQ(send(fixture::newString("abcd"), "field0"), intOop(99));
    EXPECT_EQ(send(fixture::newArrayOf({intOop(7)}), "field0"), intOop(99));  // indexable, no named field
    EXPECT_EQ(send(fixture::newPoint(5, 6), "field1"), intOop(6));
    EXPECT_EQ(send(fixture::newAssociation(intOop(1), intOop(2)), "field1"), intOop(2));
  }
}

TEST_F(Sends, TrivialSettersAreRecognisedByTheirBytecodes) {
  constexpr uint8_t popRcvr0 = 96, popRcvr1 = 97, popTemp0 = 104, extendedPopStore = 130, pushNil = 115;
  struct Case {
    std::vector<uint8_t> code;
    uint32_t args, primitive, field;  // field + 1, 0 when not a setter
  } cases[] = {
      {{pushTemp0, popRcvr0, returnSelf}, 1, 0, 1},
      {{pushTemp0, popRcvr1, returnSelf, pushNil}, 1, 0, 2},  // bytes after the return do not count
      {{pushTemp0, extendedPopStore, 40, returnSelf}, 1, 0, 41},
      {{pushTemp0, extendedPopStore, 0x40 | 1, returnSelf}, 1, 0, 0},  // a temporary
      {{pushTemp0, extendedPopStore, 0xC0 | 1, returnSelf}, 1, 0, 0},  // a literal variable
      {{pushTemp0, popRcvr0, returnTop}, 1, 0, 0},
      {{pushTemp0, popTemp0, returnSelf}, 1, 0, 0},
      {{pushTemp0 + 1, popRcvr0, returnSelf}, 2, 0, 0},
      {{pushTemp0, popRcvr0, returnSelf}, 2, 0, 0},
      {{pushTemp0, popRcvr0, returnSelf}, 1, 60, 0},
      {{pushTemp0, popRcvr0}, 1, 0, 0},
      {{pushTemp0, extendedPopStore}, 1, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interp::trivialSetterField(harness::method(c.code, {intOop(7)}, c.args, c.args, c.primitive)), c.field)
        << int(c.code[1]) << " " << c.args;
}

TEST_F(Sends, TrivialSettersStoreAndAnswerTheReceiverFromTheCache) {
  define(base, "a:", {pushTemp0, 96, returnSelf}, {}, 1);
  define(base, "b:", {pushTemp0, 130, 1, returnSelf}, {}, 1);
  constexpr uint8_t send1 = 131, pop = 135;
  // rcvr a: v1. rcvr a: v2 (a cache hit). rcvr b: v1. ^rcvr b: v2 (a hit)
  auto twice = [&](oop rcvr, oop v1, oop v2) {
    return harness::runCode({pushLit0, pushLit1, send1, 0x23, pop, pushLit0, pushLit2, send1, 0x23, pop,
                             pushLit0, pushLit1, send1, 0x24, pop, pushLit0, pushLit2, send1, 0x24, returnTop},
                            {rcvr, v1, v2, fixture::symbol("a:"), fixture::symbol("b:")});
  };
  EXPECT_EQ(twice(instance, intOop(1), intOop(2)), instance);
  EXPECT_EQ(fetchPointer(0, instance), intOop(2));
  EXPECT_EQ(fetchPointer(1, instance), intOop(2));
  // An old receiver of a young value is remembered, as the store bytecode does.
  fixture::makeOld();
  oop young = fixture::newArray(1);
  EXPECT_EQ(twice(instance, intOop(3), young), instance);
  EXPECT_EQ(fetchPointer(0, instance), young);
  EXPECT_TRUE(isRoot(instance));
}

TEST_F(Sends, PrimitivesAboveSevenHundredAreIgnored) {
  define(derived, "odd", {pushTwo, returnTop}, {}, 0, 0, 701);
  EXPECT_EQ(send(instance, "odd"), intOop(2));
  interp::messageSelector = fixture::symbol("odd");
  interp::lookupMethodInClass(derived);
  EXPECT_EQ(interp::primitiveIndex, 0);
  // A failing primitive runs the method's code.
  define(derived, "failing", {pushOne, returnTop}, {}, 0, 0, 19);
  EXPECT_EQ(send(instance, "failing"), intOop(1));
}

TEST_F(Sends, DictionaryLookupWrapsOnceAndHashesSmallIntegerSelectors) {
  oop dictClass = fixture::classNamed("MethodDictionary");
  oop meth = harness::method({pushOne, returnTop});
  // Four selector slots, all taken by other selectors: the search must end.
  oop full = fixture::newInstance(dictClass, 4);
  oop methods = fixture::newArray(4);
  for (uint32_t i = 0; i < 4; i++) {
    storePointerUnchecked(2 + i, full, fixture::symbol("s" + std::to_string(i)));
    storePointerUnchecked(i, methods, meth);
  }
  storePointerUnchecked(1, full, methods);
  oop lonely = fixture::newClass("Lonely", fixture::classNamed("Object"), 1, 0);
  storePointerUnchecked(classMethodDictIndex, lonely, full);
  oop message = send(fixture::newInstance(lonely), "absent");
  EXPECT_EQ(classOf(message), splObj(soClassMessage));
  // A SmallInteger selector hashes by its value: 6 & 3 = 2, slot 4.
  oop byValue = fixture::newInstance(dictClass, 4);
  storePointerUnchecked(1, byValue, methods);
  storePointerUnchecked(4, byValue, intOop(6));
  storePointerUnchecked(classMethodDictIndex, lonely, byValue);
  interp::messageSelector = intOop(6);
  interp::lookupMethodInClass(lonely);
  EXPECT_EQ(interp::newMethod, meth);
  EXPECT_EQ(interp::methodClass, lonely);
}

TEST(MethodCache, ThreeCollidingEntriesThenAFourth) {
  fixture::buildHeap();
  interp::flushMethodCache();
  // Selector XOR class is the same for every pair; the probes differ.
  const uint32_t h = 0x00ABC5F0;
  auto install = [&](uint32_t cls, uint32_t meth) {
    interp::messageSelector = h ^ cls;
    interp::lookupClass = cls;
    interp::newMethod = meth;
    interp::primitiveIndex = 0;
    interp::newNativeMethod = 0;
    interp::addNewMethodToCache();
  };
  auto hits = [&](uint32_t cls) { return interp::lookupInMethodCache(h ^ cls, cls); };
  // Stand-ins for methods (installing reads a method's header).
  oop methods[6];
  for (oop& m : methods) m = fixture::newArray(1);
  for (uint32_t i = 1; i <= 3; i++) install(0x1000 * i, methods[i]);
  for (uint32_t i = 1; i <= 3; i++) {
    ASSERT_TRUE(hits(0x1000 * i)) << i;
    EXPECT_EQ(interp::newMethod, methods[i]);
  }
  install(0x4000, methods[4]);
  EXPECT_TRUE(hits(0x4000));
  EXPECT_FALSE(hits(0x1000));  // overwritten in probe 0
  EXPECT_FALSE(hits(0x2000));  // probes 1 and 2 emptied
  EXPECT_FALSE(hits(0x3000));
  // Selective flushes.
  install(0x5000, methods[5]);
  interp::flushMethodCacheForMethod(methods[4]);
  EXPECT_FALSE(hits(0x4000));
  EXPECT_TRUE(hits(0x5000));
  interp::flushMethodCacheForSelector(h ^ 0x5000);
  EXPECT_FALSE(hits(0x5000));
}

}  // namespace
