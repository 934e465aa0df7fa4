// Become: identities exchanged or redirected everywhere, identity hashes
// following the references, the remapped range, and the refusals.
#include <gtest/gtest.h>

#include "tests/support/gcTestSupport.h"

using namespace memory;
using gctest::expectHeapValid;

namespace {

// Checks become by giving each object a number as its contents and asking afterwards which number
// a reference reaches. Become changes what references mean and may move objects, so tests keep
// them in numbered slots with hold and fetch them with held after each step. The small identity
// set shows whether lookups by hash still work, and tests end by having the heap verified.
class Become : public gctest::HeapTest {
 protected:
  // A tiny identity set: the element with hash h sits at h mod 64.
  static int identitySetOf(std::initializer_list<int> slots) {
    oop set = fixture::newArray(64);
    // Two elements with the same hash modulo 64 would overwrite each other, so callers must rule
    // that out or pass a single element.
    for (int s : slots) storePointerUnchecked(hashOf(held(s)) % 64, set, held(s));
    return hold(set);
  }
  static oop tagged(int tag) {
    oop a = fixture::newArray(1);
    storePointerUnchecked(0, a, smallIntegerFor(tag));
    return a;
  }
  static int tagOf(oop o) { return smallIntegerValue(fetchPointer(0, o)); }
  static bool becomeSlots(std::initializer_list<int> first, std::initializer_list<int> second, bool twoWay) {
    // Both arrays are allocated and held before either is filled, and the elements are fetched
    // through held afterwards, since an allocation may collect and move objects.
    int a1 = hold(fixture::newArray(static_cast<uint32_t>(first.size())));
    int a2 = hold(fixture::newArray(static_cast<uint32_t>(second.size())));
    uint32_t i = 0;
    for (int s : first) storePointerUnchecked(i++, held(a1), held(s));
    i = 0;
    for (int s : second) storePointerUnchecked(i++, held(a2), held(s));
    bool ok = become(held(a1), held(a2), twoWay);
    // Releases the two array slots taken above. They are the newest ones, so the callers' slot
    // numbers stay valid.
    remapCount -= 2;
    return ok;
  }
};

TEST_F(Become, TwoWayExchangesReferencesAndHashedLookupsStillFindThem) {
  int a = hold(tagged(1)), b = hold(tagged(2));
  uint32_t hashA = hashOf(held(a)), hashB = hashOf(held(b));
  if (hashA % 64 == hashB % 64) GTEST_SKIP() << "hash collision in the fixture";
  int set = identitySetOf({a, b});
  ASSERT_TRUE(becomeSlots({a}, {b}, true));
  EXPECT_EQ(tagOf(held(a)), 2);  // the reference that was A now reaches B's contents
  EXPECT_EQ(tagOf(held(b)), 1);
  // Hashes stay with the references while the contents change places; otherwise the set would look
  // for both elements in the wrong slot.
  EXPECT_EQ(hashOf(held(a)), hashA);
  EXPECT_EQ(hashOf(held(b)), hashB);
  for (int s : {a, b}) EXPECT_EQ(fetchPointer(hashOf(held(s)) % 64, held(set)), held(s));
  expectHeapValid();
}

TEST_F(Become, OneWayRedirectsReferencesAndTheTargetTakesTheHash) {
  int a = hold(tagged(1)), b = hold(tagged(2));
  uint32_t hashA = hashOf(held(a));
  // Only A goes into the set: B takes over A's hash, so an entry filed under B's old hash could no
  // longer be found.
  int set = identitySetOf({a});
  ASSERT_TRUE(becomeSlots({a}, {b}, false));
  EXPECT_EQ(held(a), held(b));
  EXPECT_EQ(hashOf(held(b)), hashA);
  EXPECT_EQ(fetchPointer(hashA % 64, held(set)), held(b));
  expectHeapValid();
}

TEST_F(Become, OneWayWithSharedTargetsKeepsTheFirstElementsHash) {
  int a = hold(tagged(1)), b = hold(tagged(2)), c = hold(tagged(3));
  uint32_t hashA = hashOf(held(a));
  ASSERT_TRUE(becomeSlots({a, b}, {c, c}, false));
  EXPECT_EQ(held(a), held(c));
  EXPECT_EQ(held(b), held(c));
  // Both A and B now lead to C, which can take only one hash, and the first pair decides.
  EXPECT_EQ(hashOf(held(c)), hashA);
  expectHeapValid();
}

TEST_F(Become, AnOldElementRemapsTheWholeHeapAndRecordsNewYoungReferences) {
  oop holder = fixture::newArray(1);
  int a = hold(tagged(1));
  storePointerUnchecked(0, holder, held(a));
  fixture::makeOld();
  int b = hold(tagged(2));  // young
  ASSERT_TRUE(becomeSlots({a}, {b}, false));
  EXPECT_EQ(fetchPointer(0, holder), held(b));
  // The old holder pointed to an old object before and to a young one now. Unless become records
  // it as a root, the next young collection would miss that reference.
  EXPECT_TRUE(isRoot(holder));
  expectHeapValid();
}

TEST_F(Become, AFullRootTableRemapsTheWholeHeapForYoungElements) {
  oop holders = fixture::newArray(rootTableSize + 1);
  for (int i = 0; i <= rootTableSize; i++) storePointerUnchecked(i, holders, fixture::newArray(1));
  fixture::makeOld();
  int a = hold(tagged(1)), b = hold(tagged(2));
  // Each checked store puts a young reference into an old object and so records it, which fills
  // the table exactly.
  for (int i = 0; i < rootTableSize; i++) storePointer(0, fetchPointer(i, holders), held(b));
  ASSERT_EQ(rootCount, rootTableSize);
  oop unrecorded = fetchPointer(rootTableSize, holders);
  storePointer(0, unrecorded, held(a));  // the table is full: not recorded
  ASSERT_FALSE(isRoot(unrecorded));
  allocationsSinceGC = 0;  // no tenuring collection in become's own allocations
  ASSERT_TRUE(becomeSlots({a}, {b}, true));
  // A remap of young objects and recorded roots alone would have missed this holder, so with a
  // full table become has to visit the whole heap.
  EXPECT_EQ(fetchPointer(0, unrecorded), held(a));  // B's address, B's contents
  EXPECT_EQ(tagOf(fetchPointer(0, unrecorded)), 2);
  storePointerUnchecked(0, unrecorded, nilObject);  // unrecorded: not left for the verifier
  rootOverflowCount = 0;
  expectHeapValid();
}

TEST_F(Become, RefusesWhatWouldForwardAnObjectTwiceOrIsNotTwoArraysOfObjects) {
  int a = hold(tagged(1)), b = hold(tagged(2)), c = hold(tagged(3));
  struct Case {
    std::initializer_list<int> first, second;
    bool twoWay;
  };
  const Case refused[] = {
      {{a, a}, {b, c}, true},   // twice in the first array
      {{a, b}, {c, c}, true},   // twice in the second, two-way
      {{a, b}, {c, a}, true},   // in both arrays
      {{a, a}, {b, c}, false},  // twice in the first, one-way
      {{a, b}, {b, c}, false},  // a forwarded object is also a target
      {{a}, {b, c}, true},      // sizes differ
  };
  for (const Case& k : refused) {
    EXPECT_FALSE(becomeSlots(k.first, k.second, k.twoWay));
    // The tags 1, 2 and 3 read as the digits 123, so one comparison shows that a refusal has
    // changed none of the three.
    EXPECT_EQ(tagOf(held(a)) * 100 + tagOf(held(b)) * 10 + tagOf(held(c)), 123);
    expectHeapValid();
  }
  int array = hold(fixture::newArrayOf({held(a)}));
  // A small integer is a value inside the reference, with no object behind it that could be
  // forwarded.
  oop withInteger = fixture::newArrayOf({smallIntegerFor(3)});
  EXPECT_FALSE(become(held(array), withInteger, true));
  EXPECT_FALSE(become(held(array), fixture::newString("x"), true));
  expectHeapValid();
}

TEST_F(Become, FailsUnchangedWhenTheForwardingAreaCannotHoldTheBlocks) {
  int a = hold(tagged(1));
  // Both arrays are made before the free space is used up. For the same reason become is called
  // directly below, as becomeSlots would have to allocate.
  int pair1 = hold(fixture::newArrayOf({held(a)}));
  int pair2 = hold(fixture::newArrayOf({tagged(2)}));
  hold(gctest::fillFreeTail());
  // Ending the heap where its objects end leaves no room behind them for forwarding blocks.
  heapLimit = objectsEnd;
  EXPECT_FALSE(become(held(pair1), held(pair2), true));
  EXPECT_EQ(tagOf(held(a)), 1);
  EXPECT_EQ(freeBytes(), 4u);
  expectHeapValid();
}

}  // namespace
