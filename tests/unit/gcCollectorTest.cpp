// Young and full collections on fixture heaps: roots and the write
// barrier, weak fields, class words, tenuring, contexts, stress mode.
#include <gtest/gtest.h>

#include "tests/support/gcTestSupport.h"

using namespace memory;
using gctest::expectHeapValid;

namespace {

class Collector : public gctest::HeapTest {};

oop arrayOf(std::initializer_list<oop> elements) { return fixture::newArrayOf(elements); }

TEST_F(Collector, YoungCycleSurvivesOnlyThroughARecordedOldObject) {
  // The two rounds differ only in how the old holder gets its reference to A: with the write
  // barrier or without it.
  for (bool recorded : {true, false}) {
    // A fresh heap also restarts the slot numbers, which is why held(1) below is the first object
    // held in the round.
    freshHeap({});
    oop holder = fixture::newArray(1);
    fixture::makeOld();
    oop a = fixture::newArray(1);
    hold(a);
    oop b = arrayOf({a});
    a = held(1);
    // Releases the hold on A, so that the slots do not keep the cycle alive and the holder's field
    // is the only way in.
    remapCount = 0;
    storePointerUnchecked(0, a, b);
    fixture::newArray(30);  // garbage below the cycle, so that it moves
    // The observer reports whether the pair is alive and where it is now, without keeping it
    // alive.
    int seen = observe({a, b});
    if (recorded)
      storePointer(0, holder, a);
    else
      storePointerUnchecked(0, holder, a);
    youngCollect();
    if (recorded) {
      EXPECT_TRUE(alive(seen, 0) && alive(seen, 1));
      oop movedA = fetchPointer(0, holder);
      EXPECT_EQ(movedA, fetchPointer(0, observed(seen)));
      // Following A to B and back to A shows that both inner references were updated to the new
      // addresses.
      EXPECT_EQ(fetchPointer(0, fetchPointer(0, movedA)), movedA);
      EXPECT_TRUE(isRoot(holder));
    } else {
      EXPECT_FALSE(alive(seen, 0) || alive(seen, 1));
      // The field still has the address of a dead object. It is set to nil because the heap check
      // would otherwise follow it.
      storePointerUnchecked(0, holder, nilObject);  // the reference was never recorded
    }
    expectHeapValid();
  }
}

TEST_F(Collector, WeakFieldsAreClearedWhenOnlyTheyHoldTheReferent) {
  for (bool full : {false, true}) {
    freshHeap({});
    // One dead referent lies below the weak array and one above it, so clearing has to work
    // whether the sweep meets the referent before or after the array.
    oop deadBelow = fixture::newArray(2);  // swept before the weak array
    hold(deadBelow);
    oop strong = fixture::newArray(1);
    hold(strong);
    oop weak = fixture::newInstance(fixture::classNamed("WeakArray"), 5);
    oop deadAbove = fixture::newArray(3);  // swept after it
    storePointerUnchecked(0, weak, held(1));
    storePointerUnchecked(1, weak, held(2));
    storePointerUnchecked(2, weak, deadAbove);
    storePointerUnchecked(3, weak, smallIntegerFor(7));
    storePointerUnchecked(4, weak, splObj(soClassArray));  // old
    // Releases the holds used during setup. From here the two dead arrays are referenced by weak
    // fields alone, while slot s keeps the referent of field 1 alive.
    remapCount = 0;
    int s = hold(fetchPointer(1, weak));
    int w = hold(weakHolder(weak));
    full ? fullCollect() : youngCollect();
    oop after = observed(w);
    EXPECT_EQ(fetchPointer(0, after), nilObject);
    EXPECT_EQ(fetchPointer(1, after), held(s));
    EXPECT_EQ(fetchPointer(2, after), nilObject);
    EXPECT_EQ(fetchPointer(3, after), smallIntegerFor(7));
    EXPECT_EQ(fetchPointer(4, after), splObj(soClassArray));
    // One signal for each cleared field, 0 and 2. The live referent, the integer and the old
    // object add none.
    EXPECT_EQ(finalizationSignalsPending, 2u);
    EXPECT_EQ(interp::interruptCheckCounter, 0);
    expectHeapValid();
  }
}

TEST_F(Collector, AWeakArrayInTheRootTableKeepsItsReferents) {
  oop weak = fixture::newInstance(fixture::classNamed("WeakArray"), 1);
  fixture::makeOld();
  fixture::newArray(10);  // garbage
  // The store records the old weak array as a root. In a young collection its fields then count as
  // strong, so the new array survives although nothing else refers to it.
  storePointer(0, weak, fixture::newArray(2));
  ASSERT_TRUE(isRoot(weak));
  youngCollect();
  oop referent = fetchPointer(0, weak);
  ASSERT_NE(referent, nilObject);
  // Class and size are read through the field to show that it has the referent's new address and
  // not the one from before the move.
  EXPECT_EQ(classOf(referent), splObj(soClassArray));
  EXPECT_EQ(slotCount(referent), 2u);
  EXPECT_EQ(finalizationSignalsPending, 0u);
  expectHeapValid();
}

TEST_F(Collector, AClassReachableOnlyThroughAnInstancesClassWordSurvives) {
  fixture::newArray(20);  // garbage, so that both move
  oop cls = cloneObject(fixture::classNamed("Message"));  // young, unregistered, not compact
  int seen = observe({cls});
  // The class is read back through the observer because observe() allocates and may have moved it.
  // From here the instance's header is its only strong reference.
  int inst = hold(instantiateClass(fetchPointer(0, observed(seen)), 0));
  for (bool full : {false, true}) {
    full ? fullCollect() : youngCollect();
    ASSERT_TRUE(alive(seen, 0));
    EXPECT_EQ(classOf(held(inst)), fetchPointer(0, observed(seen)));
    // This header type means that the instance carries a full class word, the word the collector
    // has to trace and update.
    EXPECT_EQ(headerType(held(inst)), headerTypeClass);
    expectHeapValid();
  }
}

TEST_F(Collector, TenuresWhenMoreThanTheLimitSurvive) {
  // The holder array is a survivor too: 2000 elements make 2001 survivors.
  for (uint32_t elements : {1999u, 2000u}) {
    freshHeap({});
    oop holder = fixture::newArray(1);
    fixture::makeOld();
    oop array = fixture::newArray(elements);
    storePointer(0, holder, array);
    for (uint32_t i = 0; i < elements; i++) storePointerUnchecked(i, fetchPointer(0, holder), fixture::newArray(0));
    oop youngBefore = youngBase;
    youngCollect();
    // With 1999 elements there are 2000 survivors, which only equals the limit, so nothing is
    // tenured.
    if (elements == 2000) {
      EXPECT_EQ(tenureCount, 1u);
      // Tenuring raises the young boundary to the free tail. The survivors are old from then on,
      // the holder no longer refers to a young object, and its root entry can go.
      EXPECT_EQ(youngBase, freeTail);
      EXPECT_EQ(rootCount, 0);
      EXPECT_FALSE(isRoot(holder));
    } else {
      EXPECT_EQ(tenureCount, 0u);
      EXPECT_EQ(youngBase, youngBefore);
      // The array is still young here, so the holder has to stay recorded for the next young
      // collection.
      EXPECT_EQ(rootCount, 1);
    }
    expectHeapValid();
  }
}

TEST_F(Collector, WordsAboveAContextsStackPointerDoNotKeepObjectsAlive) {
  oop m = fixture::newMethod({.numTemps = 1, .bytecodes = {0x78}});
  int ctx = hold(fixture::newMethodContext(m, nilObject));
  // The stack starts at field 6, so a stack pointer of 2 covers fields 6 and 7, and field 8 is the
  // first one above it.
  storePointerUnchecked(2, held(ctx), smallIntegerFor(2));  // stack slots 6 and 7 in use
  oop below = fixture::newArray(1);
  storePointerUnchecked(7, held(ctx), below);
  oop above = fixture::newArray(1);
  storePointerUnchecked(8, held(ctx), above);
  int seen = observe({below, above});
  youngCollect();
  EXPECT_TRUE(alive(seen, 0));
  EXPECT_FALSE(alive(seen, 1));
  EXPECT_EQ(fetchPointer(7, held(ctx)), fetchPointer(0, observed(seen)));
  // Without an integer stack pointer even field 7 is no longer traced, so the object that survived
  // the young collection now dies.
  storePointerUnchecked(2, held(ctx), nilObject);  // counts as an empty stack
  fullCollect();
  EXPECT_FALSE(alive(seen, 0));
  expectHeapValid();
}

TEST_F(Collector, RootTableOverflowTurnsTheNextYoungCollectionFull) {
  oop holders = fixture::newArray(rootTableSize + 1);
  for (int i = 0; i <= rootTableSize; i++) storePointerUnchecked(i, holders, fixture::newArray(1));
  fixture::makeOld();
  // Young referents made first, with no collection: an allocation after
  // the table is four fifths full would collect and tenure, emptying it.
  allocationsSinceGC = 0;
  oop young = fixture::newArray(rootTableSize + 1);
  for (int i = 0; i <= rootTableSize; i++) storePointerUnchecked(i, young, fixture::newArray(0));
  for (int i = 0; i <= rootTableSize; i++) storePointer(0, fetchPointer(i, holders), fetchPointer(i, young));
  EXPECT_EQ(rootCount, rootTableSize);
  oop unrecorded = fetchPointer(rootTableSize, holders);
  EXPECT_FALSE(isRoot(unrecorded));
  int h = hold(holders);
  youngCollect();
  holders = held(h);
  EXPECT_EQ(rootOverflowCount, 1u);
  EXPECT_EQ(fullGCCount, 1u);
  EXPECT_EQ(rootCount, 0);
  EXPECT_EQ(classOf(fetchPointer(0, fetchPointer(rootTableSize, holders))), splObj(soClassArray));
  expectHeapValid();
}

TEST_F(Collector, FreeSpaceBelowTheFreeTailJoinsIt) {
  uint32_t before = freeBytes();
  for (int i = 0; i < 100; i++) fixture::newArray(5);
  youngCollect();
  EXPECT_EQ(freeTail, youngBase);
  // All hundred arrays are garbage, so their whole space returns to the tail and the free byte
  // count is the same as before.
  EXPECT_EQ(freeBytes(), before);
  expectHeapValid();
}

// Few survivors among many allocations: the sweep visits the survivors
// alone. The same heap swept by the walk over every object must come out
// byte for byte the same (free chunks, moved survivors, weak fields).
TEST_F(Collector, ASweepOfTheSurvivorsAloneLeavesTheHeapTheWalkLeaves) {
  std::vector<uint8_t> heaps[2];
  oop tails[2];
  uint32_t signals[2];
  for (int survivorsOnly = 0; survivorsOnly < 2; survivorsOnly++) {
    freshHeap({});
    int keeper = hold(fixture::newArray(40));
    int deadBelow = hold(fixture::newArray(2));
    int weakSlot = hold(fixture::newInstance(fixture::classNamed("WeakArray"), 7));
    storePointerUnchecked(6, held(weakSlot), held(deadBelow));
    for (uint32_t i = 0; i < 300; i++) {
      // Short, class and size-and-class headers; every ninth kept.
      oop o = i % 3 == 0 ? fixture::newArray(i % 5 == 0 ? 70 : 1 + i % 6) : fixture::newFloat(i);
      if (i % 9 == 0) storePointerUnchecked(i / 9 % 40, held(keeper), o);
      if (i % 50 == 0) storePointerUnchecked(i / 50, held(weakSlot), o);  // kept: i = 0
    }
    oop keeperArray = held(keeper), weakArray = held(weakSlot);
    remapCount = 0;
    hold(keeperArray);
    hold(weakHolder(weakArray));
    allocationsSinceGC = survivorsOnly ? 1u << 20 : 0;
    youngCollect();
    tails[survivorsOnly] = freeTail;
    signals[survivorsOnly] = finalizationSignalsPending;
    heaps[survivorsOnly].assign(memoryBase + heapBase, memoryBase + freeTail);
    expectHeapValid();
  }
  EXPECT_EQ(tails[0], tails[1]);
  EXPECT_EQ(signals[0], signals[1]);
  EXPECT_EQ(signals[0], 6u);
  EXPECT_TRUE(heaps[0] == heaps[1]);
}

TEST_F(Collector, LongRunAllocatesManyTimesTheHeapAndFinishes) {
  freshHeap({.heapBytes = 1u << 20});
  oop ring = fixture::newArray(64);
  fixture::makeOld();
  uint64_t allocated = 0;
  // The total is 24 times the heap size, so the loop can finish only if the space of dead arrays
  // is used again.
  for (uint32_t i = 0; allocated < 24ull * (heapLimit - heapBase); i++) {
    oop a = fixture::newArray(1 + i % 12);
    storePointerUnchecked(0, a, smallIntegerFor(static_cast<int32_t>(i)));
    allocated += sizeBits(a);
    // Every seventh array goes into the ring and displaces an older one, which becomes garbage.
    // Array 455 is the 65th step and lands at index 65 % 64 = 1.
    if (i % 7 == 0) storePointer(i / 7 % 64, ring, a);
  }
  EXPECT_GT(youngGCCount, 10u);
  for (uint32_t k = 0; k < 64; k++) {
    oop a = fetchPointer(k, ring);
    ASSERT_EQ(classOf(a), splObj(soClassArray));
    // The number stored in the array has to lead back to its index: 455 / 7 % 64 is 1.
    EXPECT_EQ(smallIntegerValue(fetchPointer(0, a)) / 7 % 64, static_cast<int32_t>(k));
  }
  expectHeapValid();
}

TEST_F(Collector, StressModeCollectsBeforeEveryAllocationAndVerifies) {
  setGCStressMode(true, 5);
  int chain = hold(nilObject);
  for (int i = 0; i < 60; i++) {
    oop link = fixture::newArray(2);
    // The chain head is read after the allocation, which may have moved it. The new link then
    // replaces it in the same slot, so one slot keeps the whole chain alive.
    storePointerUnchecked(0, link, held(chain));
    storePointerUnchecked(1, link, smallIntegerFor(i));
    remapStack[chain] = link;
  }
  setGCStressMode(false);
  EXPECT_GE(youngGCCount + fullGCCount, 59u);
  EXPECT_GE(fullGCCount, 10u);
  // The newest link is the head, so the walk meets 59 down to 0 and leaves n at -1. A lost or
  // repeated link would give another value.
  int n = 59;
  for (oop link = held(chain); link != nilObject; link = fetchPointer(0, link))
    EXPECT_EQ(fetchPointer(1, link), smallIntegerFor(n--));
  EXPECT_EQ(n, -1);
  expectHeapValid();
}

TEST_F(Collector, InterpreterRegistersFollowTheirObjects) {
  fixture::newArray(40);  // garbage, so that the method and context move
  oop m = fixture::newMethod({.numTemps = 0, .bytecodes = {0x70, 0x70, 0x78}});
  hold(m);
  oop ctx = fixture::newMethodContext(m, nilObject);
  // Making the context may have moved the method, so it is read back from its slot before the
  // slots are released. After that the interpreter registers keep both objects alive.
  m = held(1);
  remapCount = 0;
  oop marker = fixture::newArray(0);
  storePointerUnchecked(6, ctx, marker);
  interp::activeContext = interp::theHomeContext = ctx;
  interp::method = m;
  interp::receiver = nilObject;
  interp::instructionPointer = memoryBase + m + 4 + 4 + 1;  // second bytecode
  // Address of field 6: 4 header bytes plus six fields of 4 bytes, 28 in all. The same distance is
  // expected after the move.
  interp::stackPointer = reinterpret_cast<uint32_t*>(memoryBase + ctx + 4 + 4 * 6);
  youngCollect();
  EXPECT_NE(interp::activeContext, ctx);
  EXPECT_EQ(interp::theHomeContext, interp::activeContext);
  // Pointers into an object have to move with it: 4 header bytes, 4 for the first field and 1
  // bytecode make 9, measured from the new method address.
  EXPECT_EQ(interp::instructionPointer - (memoryBase + interp::method), 9);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(interp::stackPointer) - (memoryBase + interp::activeContext), 28);
  // The stack top still reads the marker array, so the field was updated as well as the pointer to
  // it.
  EXPECT_EQ(classOf(*interp::stackPointer), splObj(soClassArray));
  EXPECT_EQ(fetchPointer(3, interp::activeContext), interp::method);
  expectHeapValid();
}

}  // namespace

namespace {

// A large old array remembers its young referents by card: each survives
// young collections (moved, and found again through the card) whichever
// barrier recorded it, the cards go clean once nothing young is left in
// them, and a tenure leaves every card clean.
TEST_F(Collector, LargeOldArraysRememberYoungReferentsByCard) {
  for (bool wholeObjectBarrier : {false, true}) {
    freshHeap({});
    const uint32_t slots = 3 * cardedMinBytes / 4;
    oop big = fixture::newArray(slots);
    fixture::makeOld();
    ASSERT_TRUE(isCarded(big));
    const uint32_t written[] = {0, 700, slots / 2, slots - 1};
    for (uint32_t index : written) {
      fixture::newArray(5);  // garbage below, so that the referent moves
      oop young = fixture::newArrayOf({smallIntegerFor(static_cast<int32_t>(index))});
      if (wholeObjectBarrier) {
        storePointerUnchecked(index, big, young);
        noteStore(big, young);
      } else {
        storePointer(index, big, young);
      }
    }
    youngCollect();
    expectHeapValid();
    youngCollect();
    for (uint32_t index : written) {
      oop o = fetchPointer(index, big);
      ASSERT_FALSE(isSmallInteger(o));
      EXPECT_EQ(fetchPointer(0, o), smallIntegerFor(static_cast<int32_t>(index)));
    }
    expectHeapValid();
    // Nothing young left in an inner card: it goes clean.
    storePointer(slots / 2, big, nilObject);
    youngCollect();
    EXPECT_EQ(cardOf(big + 4 + 4 * (slots / 2)), 0) << wholeObjectBarrier;
    EXPECT_NE(cardOf(big + 4 + 4 * 700), 0);
    fullCollect();  // nothing is young now (big lies below every freed object, so it stays)
    EXPECT_EQ(cardOf(big + 4 + 4 * 700), 0);
    expectHeapValid();
  }
}

}  // namespace

namespace {

// Four fifths of the root table in use: the next allocation collects young
// space and tenures its survivors, which empties the table long before it
// could overflow into a full collection.
TEST_F(Collector, AFillingRootTableTenuresInsteadOfOverflowing) {
  const int n = rootTableTenureLevel;
  oop holders = fixture::newArray(n);
  for (int i = 0; i < n; i++) storePointerUnchecked(i, holders, fixture::newArray(1));
  fixture::makeOld();
  allocationsSinceGC = 0;
  oop young = fixture::newArray(n);
  for (int i = 0; i < n; i++) storePointerUnchecked(i, young, fixture::newArray(0));
  for (int i = 0; i < n; i++) storePointer(0, fetchPointer(i, holders), fetchPointer(i, young));
  EXPECT_EQ(rootCount, n);
  int h = hold(holders);
  fixture::newArray(1);
  holders = held(h);
  EXPECT_EQ(rootCount, 0);
  EXPECT_EQ(fullGCCount, 0u);
  EXPECT_EQ(tenureCount, 1u);
  EXPECT_LT(fetchPointer(0, fetchPointer(n - 1, holders)), youngBase);
  expectHeapValid();
}

}  // namespace
