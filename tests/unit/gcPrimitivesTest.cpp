// The memory primitives driven directly with a hand-made stack: collections,
// enumeration, objectPointsTo, identity hash and the VM parameters.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/gcTestSupport.h"
#include "vm/primitives/memoryPrimitives.h"

using namespace memory;
using namespace prims;
using gctest::expectHeapValid;

namespace {

// Drives the memory primitives without running any bytecodes: call lays out a receiver and its
// arguments on a small array, points the interpreter's stack pointer, argument count and success
// flag at them, and runs one primitive. The primitive's whole effect is then read back from the
// same array. Success must leave a single value in slot 0, and failure must leave the operands
// untouched, so that they are still there for whoever handles the failure. Objects can move in a
// collection, so a test that needs them across one keeps hold indexes and not bare oops.
class MemoryPrimitives : public gctest::HeapTest {
 protected:
  uint32_t stack[16] = {};
  void call(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    uint32_t n = 0;
    for (oop v : receiverAndArgs) stack[n++] = v;
    // The stack pointer addresses the top value itself, not the slot after it, and the argument
    // count leaves out the receiver: for {nilObject, n} the pointer is stack + 1 and the count is
    // 1.
    interp::stackPointer = stack + n - 1;
    interp::argumentCount = static_cast<int32_t>(n) - 1;
    interp::successFlag = true;
    primitive();
  }
  int depth() const { return static_cast<int>(interp::stackPointer - stack) + 1; }
  oop answer() {
    EXPECT_TRUE(interp::successFlag);
    // A depth of 1 means the arguments were popped and the result took the receiver's slot. These
    // are non-fatal checks, so slot 0 is returned even after a failure.
    EXPECT_EQ(depth(), 1);
    return stack[0];
  }
  void expectFailedWith(std::initializer_list<oop> values) {
    EXPECT_FALSE(interp::successFlag);
    // Fatal, so that the loop below compares only when the depth matches; it leaves this helper,
    // not the calling test.
    ASSERT_EQ(depth(), static_cast<int>(values.size()));
    int i = 0;
    for (oop v : values) EXPECT_EQ(stack[i++], v);
  }
};

TEST_F(MemoryPrimitives, CollectionsAnswerTheFreeBytes) {
  for (int i = 0; i < 50; i++) fixture::newArray(10);
  call(primitiveIncrementalGC, {nilObject});
  EXPECT_EQ(answer(), smallIntegerFor(static_cast<int32_t>(freeBytes())));
  EXPECT_EQ(youngGCCount, 1u);
  call(primitiveFullGC, {nilObject});
  EXPECT_EQ(answer(), smallIntegerFor(static_cast<int32_t>(freeBytes())));
  EXPECT_EQ(fullGCCount, 1u);
  expectHeapValid();
}

TEST_F(MemoryPrimitives, InstanceEnumerationReachesInstancesMadeDuringTheWalk) {
  oop cls = fixture::classNamed("Point");
  call(primitiveSomeInstance, {cls});
  expectFailedWith({cls});  // the fixture has no points yet
  oop p1 = fixture::newPoint(1, 1);
  call(primitiveSomeInstance, {cls});
  EXPECT_EQ(answer(), p1);
  oop p2 = fixture::newPoint(2, 2);  // made while enumerating
  // New objects are placed higher in the heap, so a walk resumed at p1 still meets p2, although p2
  // did not exist when the walk began.
  call(primitiveNextInstance, {p1});
  EXPECT_EQ(answer(), p2);
  call(primitiveNextInstance, {p2});
  expectFailedWith({p2});
  oop undefinedObject = classOf(nilObject);
  // Nil is itself an instance of this class, yet the primitive is expected to fail here and not to
  // answer nil.
  call(primitiveSomeInstance, {undefinedObject});
  expectFailedWith({undefinedObject});
  call(primitiveNextInstance, {smallIntegerFor(3)});
  expectFailedWith({smallIntegerFor(3)});
}

TEST_F(MemoryPrimitives, ObjectEnumerationWalksTheHeapInOrder) {
  call(primitiveSomeObject, {nilObject});
  oop first = answer();
  EXPECT_EQ(first, firstObjectAt(heapBase));
  uint32_t count = 1;
  for (oop o = first;;) {
    call(primitiveNextObject, {o});
    oop next = answer();
    // The end of the walk is a successful answer of small integer 0, unlike primitiveNextInstance,
    // which fails when nothing is left.
    if (next == smallIntegerFor(0)) break;
    EXPECT_GT(next, o);
    o = next;
    count++;
  }
  EXPECT_EQ(count, objectCount);
}

TEST_F(MemoryPrimitives, ObjectPointsToLooksAtReferenceFieldsOnly) {
  oop target = fixture::newArray(0);
  oop holder = fixture::newArrayOf({nilObject, target});
  // The second case uses another empty array, equal in content to target, to show that identity
  // decides; the string case shows that bytes are not taken for references.
  struct Case {
    oop receiver, argument, expected;
  } cases[] = {
      {holder, target, trueObject},
      {holder, fixture::newArray(0), falseObject},
      {holder, classOf(holder), falseObject},  // the class is not a field
      {smallIntegerFor(5), target, falseObject},
      {fixture::newString("ab"), smallIntegerFor(0), falseObject},
  };
  for (const Case& c : cases) {
    call(primitiveObjectPointsTo, {c.receiver, c.argument});
    EXPECT_EQ(answer(), c.expected);
  }
}

TEST_F(MemoryPrimitives, IdentityHashAndSpecialObjects) {
  oop a = fixture::newArray(0);
  call(primitiveAsOop, {a});
  EXPECT_EQ(answer(), smallIntegerFor(static_cast<int32_t>(hashOf(a))));
  call(primitiveAsOop, {smallIntegerFor(1)});
  expectFailedWith({smallIntegerFor(1)});
  call(primitiveSpecialObjectsOop, {nilObject});
  EXPECT_EQ(answer(), specialObjects);
}

TEST_F(MemoryPrimitives, VMParametersReadAsAnArrayOrOneByOne) {
  call(primitiveVMParameter, {nilObject});
  oop all = answer();
  ASSERT_EQ(classOf(all), splObj(soClassArray));
  ASSERT_EQ(slotCount(all), 25u);
  // Parameters are numbered from 1 and fields from 0, so parameter 24 is field 23 and parameter 25
  // is field 24.
  EXPECT_EQ(fetchPointer(23, all), smallIntegerFor(8388608));
  EXPECT_EQ(fetchPointer(24, all), smallIntegerFor(4194304));
  EXPECT_EQ(fetchPointer(1, all), smallIntegerFor(static_cast<int32_t>(freeTail - heapBase)));
  EXPECT_EQ(fetchPointer(15, all), smallIntegerFor(0));
  for (int n : {1, 5, 6, 23}) {
    call(primitiveVMParameter, {nilObject, smallIntegerFor(n)});
    EXPECT_EQ(answer(), fetchPointer(n - 1, all)) << n;
  }
  // 24 appears in the full array but cannot be read on its own, while 0 and 26 lie outside the
  // numbering and nil is no integer.
  for (oop bad : {smallIntegerFor(0), smallIntegerFor(24), smallIntegerFor(26), nilObject}) {
    call(primitiveVMParameter, {nilObject, bad});
    expectFailedWith({nilObject, bad});
  }
  call(primitiveVMParameter, {nilObject, smallIntegerFor(1), smallIntegerFor(2), smallIntegerFor(3)});
  EXPECT_FALSE(interp::successFlag);
}

TEST_F(MemoryPrimitives, VMParametersSetOnlyTheSettableOnes) {
  struct Case {
    int n;
    int32_t value;
    bool ok;
  } cases[] = {{6, 3000, true}, {23, -7, true}, {24, 1, true}, {25, 99, true},
               {24, 0, false},  {25, -1, false}, {1, 5, false},  {7, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    oop n = smallIntegerFor(c.n), v = smallIntegerFor(c.value);
    call(primitiveVMParameter, {nilObject, n});
    // Zero marks a parameter with no single read, such as 24 or 25; after a failed read slot 0
    // still holds the receiver, which must not be taken for the old value.
    oop before = c.n >= 1 && c.n <= 23 && interp::successFlag ? stack[0] : 0;
    call(primitiveVMParameter, {nilObject, n, v});
    if (!c.ok) {
      expectFailedWith({nilObject, n, v});
      continue;
    }
    // A successful set answers the value it replaced, which is why the new one has to be read
    // separately below.
    oop previous = answer();
    if (before) EXPECT_EQ(previous, before);
    if (c.n <= 23) {
      call(primitiveVMParameter, {nilObject, n});
      EXPECT_EQ(answer(), v);
    }
  }
  EXPECT_EQ(tenureSurvivorLimit, 3000u);
  EXPECT_EQ(growReserve, 99u);
}

TEST_F(MemoryPrimitives, SettingTheAllocationCountChangesWhenYoungCollectionsRun) {
  call(primitiveVMParameter, {nilObject, smallIntegerFor(5), smallIntegerFor(1000)});
  EXPECT_EQ(answer(), smallIntegerFor(static_cast<int32_t>(defaultAllocationsPerGC)));
  // Starts the allocation count afresh, so the 1000 allocations below fit the new limit exactly
  // and the 1001st is the one that collects first.
  youngCollect();
  uint32_t collections = youngGCCount;
  for (int i = 0; i < 1000; i++) fixture::newArray(0);
  EXPECT_EQ(youngGCCount, collections);
  fixture::newArray(0);
  EXPECT_EQ(youngGCCount, collections + 1);
}

TEST_F(MemoryPrimitives, BecomePrimitivesAnswerTheReceiverOrFailUnchanged) {
  int a = hold(fixture::newArray(0)), b = hold(fixture::newArray(1));
  int pair1 = hold(fixture::newArrayOf({held(a)}));
  int pair2 = hold(fixture::newArrayOf({held(b)}));
  call(primitiveArrayBecome, {held(pair1), held(pair2)});
  EXPECT_EQ(answer(), held(pair1));
  // The two arrays traded identities: the handle that had the empty array now leads to the one
  // with one slot.
  EXPECT_EQ(slotCount(held(a)), 1u);
  call(primitiveArrayBecomeOneWay, {held(pair1), nilObject});
  expectFailedWith({held(pair1), nilObject});
  call(primitiveArrayBecomeOneWay, {held(pair1), held(pair2)});
  EXPECT_EQ(answer(), held(pair1));
  // One-way become redirects references instead of exchanging them, so both handles end at the
  // same object.
  EXPECT_EQ(held(a), held(b));
  expectHeapValid();
}

}  // namespace
