// Compaction: objects slide down by the free space below them, full
// compaction in several passes over a tiny forwarding area, and a pass
// that can move nothing.
#include <gtest/gtest.h>

#include "tests/support/gcTestSupport.h"

using namespace memory;
using gctest::expectHeapValid;

namespace {

class Compaction : public gctest::HeapTest {};

// Walks upward from the heap base and answers the lowest free chunk, or 0 if there is none. The
// free tail itself does not count.
oop firstFreeChunkBelowFreeTail() {
  for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o))
    if (isFreeChunk(o)) return o;
  return 0;
}


TEST_F(Compaction, SurvivorsMoveDownByAllTheFreeSpaceBelowThem) {
  oop g1 = fixture::newArray(3);
  int s1 = hold(fixture::newArray(1));
  oop g2 = fixture::newArray(7);
  oop g3 = fixture::newString("garbage text");
  int s2 = hold(fixture::newString("kept"));
  oop before1 = held(s1), before2 = held(s2);
  // An object occupies its size plus any extra header words in front. This is measured before the
  // collection, while the dead objects can still be read.
  uint32_t gap1 = sizeBits(g1) + extraHeaderBytes(g1);
  uint32_t gap2 = gap1 + sizeBits(g2) + extraHeaderBytes(g2) + sizeBits(g3) + extraHeaderBytes(g3);
  youngCollect();
  // The first survivor slides over g1 only, the second over g1, g2 and g3 together.
  EXPECT_EQ(held(s1), before1 - gap1);
  EXPECT_EQ(held(s2), before2 - gap2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(firstIndexableBytes(held(s2))), 4), "kept");
  EXPECT_EQ(firstFreeChunkBelowFreeTail(), 0u);
  expectHeapValid();
}

TEST_F(Compaction, FullCompactionWithATinyForwardingAreaTakesSeveralPasses) {
  freshHeap({.heapBytes = 512u << 10});
  uint32_t count = 0;
  int holder = hold(fixture::newArray(12000));
  while (freeBytes() > 3000 && count < 12000) {
    oop element = fixture::newArray(8);
    storePointerUnchecked(0, element, smallIntegerFor(static_cast<int32_t>(count)));
    // The holder is read from its slot each time and stored into with the barrier, since
    // collections during the fill can move it or make it old.
    storePointer(count++, held(holder), element);
  }
  ASSERT_GT(count, 5000u);
  // Dropping every odd element leaves live and dead arrays alternating, so thousands of separate
  // objects need forwarding and the small area cannot take them at once.
  for (uint32_t i = 1; i < count; i += 2) storePointer(i, held(holder), nilObject);
  fullCollect();
  EXPECT_GT(lastFullCompactionPasses, 1u);
  EXPECT_EQ(firstFreeChunkBelowFreeTail(), 0u);
  for (uint32_t i = 0; i < count; i += 2)
    ASSERT_EQ(fetchPointer(0, fetchPointer(i, held(holder))), smallIntegerFor(static_cast<int32_t>(i)));
  expectHeapValid();
}

TEST_F(Compaction, APassThatCanMoveNothingEndsFullCompaction) {
  fixture::newArray(10);  // garbage: the free chunk nothing can be moved into
  int survivor = hold(fixture::newArray(1));
  storePointerUnchecked(0, held(survivor), smallIntegerFor(42));
  hold(gctest::fillFreeTail());
  heapLimit = objectsEnd;  // no forwarding reserve either
  ASSERT_EQ(freeBytes(), 4u);
  fullCollect();  // must return
  // The swept garbage stays behind as a free chunk, since nothing could slide into it.
  EXPECT_NE(firstFreeChunkBelowFreeTail(), 0u);
  EXPECT_EQ(fetchPointer(0, held(survivor)), smallIntegerFor(42));
  expectHeapValid();
  EXPECT_FALSE(sufficientSpaceAfterGC(100));  // allocation takes the low-space path
  expectHeapValid();
}

TEST_F(Compaction, AHeapWithOnlyTheFreeTailFreeIsLeftAlone) {
  fullCollect();
  // The first collection settles the heap. The second finds no gap below the tail and has to leave
  // its position and the object count as they are.
  oop tail = freeTail;
  uint32_t objects = objectCount;
  fullCollect();
  EXPECT_EQ(freeTail, tail);
  EXPECT_EQ(objectCount, objects);
  expectHeapValid();
}

}  // namespace
