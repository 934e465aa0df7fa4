// The interpreter proxy: its version check and the operations whose edges
// plugins rely on (integer conversions, checked accessors, class names).
#include <gtest/gtest.h>

#include "modulesFixture.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/objectMemory.h"
#include "vm/modules/interpreterProxy.h"

using namespace memory;
using namespace modulestest;

namespace {

// Calls the interpreter proxy's functions directly, as a plugin would, against the small heap of
// the fixture. Failure is reported through the shared interp::successFlag, which stays false once
// cleared. Tests that go on after an expected failure therefore set it to true again first. Each
// test starts on a newly built heap, but the proxy itself is one object shared by all of them.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    heap = &buildHeap();
    vm = modules::buildInterpreterProxy();
  }
  std::vector<uint8_t> bytesOf(oop o) {
    // byteSizeOf leaves out the header and the padding of the last word, so the result compares
    // exactly with the expected bytes.
    return std::vector<uint8_t>(pointerForOop(o + 4), pointerForOop(o + 4) + byteSizeOf(o));
  }
  Heap* heap;
  InterpreterProxy* vm;
};

int32_t major2() { return 2; }
int32_t minor3() { return 3; }

TEST_F(Proxy, BuiltOnceWithTheVersionPluginsAccept) {
  EXPECT_EQ(modules::buildInterpreterProxy(), vm);
  InterpreterProxy* kept = nullptr;
  EXPECT_EQ(acceptInterpreterProxy(vm, kept), 1);
  EXPECT_EQ(kept, vm);
  // Changes are made to a copy, because the real proxy is shared with the other tests.
  InterpreterProxy wrong = *vm;
  wrong.proxyMajorVersion = major2;
  EXPECT_EQ(acceptInterpreterProxy(&wrong, kept), 0);
  // Copying afresh restores the major version, so the minor version alone causes the second
  // refusal.
  wrong = *vm;
  wrong.proxyMinorVersion = minor3;
  EXPECT_EQ(acceptInterpreterProxy(&wrong, kept), 0);
}

TEST_F(Proxy, ThirtyTwoBitIntegers) {
  // 1073741823 is 2^30 - 1, the largest SmallInteger. One more needs a large integer, whose bytes
  // are stored lowest first: 0x40000000 becomes 0, 0, 0, 0x40.
  EXPECT_EQ(vm->positive32BitFor(1073741823), smallIntegerFor(1073741823));
  oop large = vm->positive32BitFor(1073741824);
  EXPECT_EQ(classOf(large), heap->classLargePositive);
  EXPECT_EQ(bytesOf(large), (std::vector<uint8_t>{0, 0, 0, 0x40}));
  EXPECT_EQ(vm->positive32BitOf(large), 1073741824u);

  oop minimum = vm->signed32BitFor(INT32_MIN);
  EXPECT_EQ(classOf(minimum), heap->classLargeNegative);
  // The sign lives in the class and the bytes hold the magnitude, 2^31, which is one more than a
  // positive int32_t can hold.
  EXPECT_EQ(bytesOf(minimum), (std::vector<uint8_t>{0, 0, 0, 0x80}));
  EXPECT_EQ(vm->signed32BitOf(minimum), INT32_MIN);
  EXPECT_TRUE(interp::successFlag);

  vm->positive32BitOf(smallIntegerFor(-1));
  EXPECT_TRUE(vm->hasFailed());
}

TEST_F(Proxy, CheckedAccessorsFailWithZero) {
  oop point = vm->newPoint(3, 4);
  EXPECT_EQ(classOf(point), heap->classPoint);
  EXPECT_EQ(vm->integerOfField(1, point), 4);

  interp::push(smallIntegerFor(5));
  // A SmallInteger is not an object with a header, so the accessor fails and answers 0 instead of
  // the value.
  EXPECT_EQ(vm->stackObjectAt(0), 0u);
  EXPECT_TRUE(vm->hasFailed());
  interp::successFlag = true;
  EXPECT_EQ(vm->stackIntegerAt(0), 5);
  EXPECT_EQ(vm->stackIntegerAt(1), 0);  // nil
  EXPECT_TRUE(vm->hasFailed());

  interp::successFlag = true;
  // 2^30 is one past the SmallInteger range, so the check has to come before the store.
  vm->storeIntegerIntoField(0, point, 1073741824);
  EXPECT_TRUE(vm->hasFailed());
  EXPECT_EQ(fetchPointer(0, point), smallIntegerFor(3)) << "nothing stored";

  interp::successFlag = true;
  EXPECT_EQ(vm->booleanOf(trueObject), 1);
  EXPECT_EQ(vm->booleanOf(nilObject), 0);
  EXPECT_TRUE(vm->hasFailed());
}

TEST_F(Proxy, ClassNamesAndInheritance) {
  oop thing = instantiateClass(heap->classSubThing, 0);
  EXPECT_FALSE(vm->isMemberOfClassNamed(thing, "Thing"));
  EXPECT_TRUE(vm->isKindOfClassNamed(thing, "Thing"));
  EXPECT_TRUE(vm->isMemberOfClassNamed(thing, "SubThing"));
  // Names are compared over their whole length; a prefix is not a match.
  EXPECT_FALSE(vm->isKindOfClassNamed(thing, "Thin"));
  EXPECT_TRUE(vm->inheritsFrom(heap->classSubThing, heap->classObject));
  EXPECT_FALSE(vm->inheritsFrom(heap->classThing, heap->classSubThing));
  // A cyclic superclass chain (a broken image) ends instead of hanging.
  storePointerUnchecked(0, heap->classThing, heap->classSubThing);
  // The name must be one that no class has. "Thing" would be found on the way and never send the
  // walk round the loop.
  EXPECT_FALSE(vm->isKindOfClassNamed(thing, "Nothing"));
}

TEST_F(Proxy, IndexedAccessAndAddresses) {
  oop a = instantiateClass(heap->classArray, 3);
  // Indexes count from 1, so 4 is the first one past the end of this array.
  vm->indexedAtPut(a, 2, smallIntegerFor(9));
  EXPECT_EQ(vm->indexedAt(a, 2), smallIntegerFor(9));
  EXPECT_EQ(vm->indexedSizeOf(a), 3);
  vm->indexedAt(a, 4);
  EXPECT_TRUE(vm->hasFailed());
  interp::successFlag = true;
  oop s = newString("abc");
  // 256 is one more than a byte can hold.
  vm->indexedAtPut(s, 1, smallIntegerFor(256));
  EXPECT_TRUE(vm->hasFailed());
  interp::successFlag = true;
  void* bits = vm->indexableBitsOf(s);
  // Works back from the address of the first field to the object's header, which is only possible
  // for addresses inside the heap.
  EXPECT_EQ(vm->slotCountFromFieldAddress(bits), 3);
  EXPECT_TRUE(vm->isAddressInHeap(bits));
  int local;
  EXPECT_FALSE(vm->isAddressInHeap(&local));
  vm->slotCountFromFieldAddress(&local);
  EXPECT_TRUE(vm->hasFailed());
}

TEST_F(Proxy, FloatsRoundTrip) {
  oop f = vm->newFloat(-2.5);
  EXPECT_TRUE(vm->isFloatObject(f));
  EXPECT_EQ(vm->floatOf(f), -2.5);
  // -2.5 is 0xC004000000000000 as an IEEE double, so its upper half comes in word 0.
  EXPECT_EQ(fetchWord(0, f), 0xC0040000u) << "high word first";
  // An integer is not converted to a float; the accessor fails.
  vm->floatOf(smallIntegerFor(1));
  EXPECT_TRUE(vm->hasFailed());
}

}  // namespace
