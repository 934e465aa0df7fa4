// Allocation, instantiation, cloning and the allocation primitives on
// fixture heaps.
#include <gtest/gtest.h>

#include "tests/support/heapBuilder.h"
#include "vm/primitives/interpreterServices.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/allocationPrimitives.h"

using namespace memory;

namespace {

// Checks how objects are sized, filled, hashed and cloned on a small heap, then drives the
// allocation primitives on the same heap. Each test starts from a freshly built heap and may set
// shared globals such as hashSeed, objectCount, allocationsSinceGC or lowSpaceMargin by hand to
// force a case. The primitive tests add an array that serves as the interpreter's stack: setStack
// places the receiver and arguments, the primitive runs, and then either stack[0] holds the answer
// or expectFailedWith checks that nothing moved. Most tests finish by running the verifier, whose
// message is printed when it finds a fault.
void expectHeapValid() {
  std::string error;
  EXPECT_TRUE(verifyHeap(&error)) << error;
}

class Allocation : public ::testing::Test {
 protected:
  void SetUp() override { fixture::buildHeap(); }
};

TEST_F(Allocation, FixtureHeapIsSound) {
  expectHeapValid();
  EXPECT_EQ(classOf(nilObject), fixture::classNamed("UndefinedObject"));
  EXPECT_EQ(classOf(trueObject), fixture::classNamed("True"));
  EXPECT_EQ(splObj(soClassArray), fixture::classNamed("Array"));
  EXPECT_EQ(classOf(fixture::classNamed("Metaclass")), fixture::metaclassOf(fixture::classNamed("Metaclass")));
  EXPECT_EQ(classOf(classOf(splObj(soClassArray))), fixture::classNamed("Metaclass"));
  EXPECT_EQ(compactClassAt(compactIndexMethodContext), splObj(soClassMethodContext));
  EXPECT_EQ(fixture::symbol("at:put:"), fixture::symbol("at:put:"));
  EXPECT_EQ(fetchPointer(0, fixture::characterFor('a')), smallIntegerFor('a'));
  EXPECT_TRUE(isContext(fetchPointer(1, fixture::activeProcess())));
  // The fixture's own objects lie below youngBase, so whatever a test allocates is young while
  // classes reached through splObj are old.
  EXPECT_EQ(youngBase, freeTail);
  EXPECT_GT(objectCount, 300u);
  // The space past objectsEnd is held back at one byte per object, rounded down to a whole word.
  EXPECT_EQ(heapLimit - objectsEnd, objectCount & ~3u);
}

TEST_F(Allocation, HeaderFormsAndSizes) {
  // The two classes sit on either side of the size limit of the base header. With the header word
  // counted, 62 fields take 62 * 4 + 4 = 252 bytes and 63 take 256.
  oop big = fixture::newClass("Big", splObj(soClassArray), 1, 62, 20);
  oop bigger = fixture::newClass("Bigger", splObj(soClassArray), 1, 63, 21);
  oop plain = fixture::newClass("Plain", nilObject, 1, 3);
  // For byte objects the format also records the unused bytes of the last word, as 8 plus that
  // number. Five bytes need two body words, so 12 bytes in total, and leave 3 unused: format 11.
  // Eight bytes fill the same two words and give format 8.
  struct Case {
    const char* what;
    oop cls;
    uint32_t size, headerType, format, sizeBits, slots;
  } cases[] = {
      {"compact, 252 bytes", big, 0, headerTypeShort, 1, 252, 62},
      {"compact, 256 bytes", bigger, 0, headerTypeSizeAndClass, 1, 256, 63},
      {"non-compact", plain, 0, headerTypeClass, 1, 16, 3},
      {"bytes 0", splObj(soClassByteArray), 0, headerTypeClass, 8, 4, 0},
      {"bytes 1", splObj(soClassByteArray), 1, headerTypeClass, 11, 8, 1},
      {"bytes 5", splObj(soClassByteArray), 5, headerTypeClass, 11, 12, 5},
      {"bytes 8", splObj(soClassByteArray), 8, headerTypeClass, 8, 12, 8},
      {"compact string 300", splObj(soClassString), 300, headerTypeSizeAndClass, 8, 304, 300},
      {"words 3", splObj(soClassBitmap), 3, headerTypeClass, 6, 16, 3},
      {"array 70", splObj(soClassArray), 70, headerTypeSizeAndClass, 2, 284, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oop o = instantiateClass(c.cls, c.size);
    EXPECT_EQ(headerType(o), c.headerType);
    EXPECT_EQ(formatOf(o), c.format);
    EXPECT_EQ(sizeBits(o), c.sizeBits);
    EXPECT_EQ(slotCount(o), c.slots);
    EXPECT_EQ(classOf(o), c.cls);
    if (c.headerType == headerTypeSizeAndClass) {
      // The base header's size field stays zero here. The size stands eight bytes before the
      // object and the class word four bytes before it, and both are compared without masking, so
      // this header type adds no tag bits to them.
      EXPECT_EQ(baseHeader(o) & sizeMask, 0u);
      EXPECT_EQ(longAt(o - 8), c.sizeBits);
      EXPECT_EQ(longAt(o - 4), c.cls);  // written even for a compact class
    }
    // Formats up to 4 hold pointers and start as nil, the rest start as zero. The loop counts
    // allocated words rather than slots, so it also checks padding: a one-byte object has one
    // whole word to compare.
    oop fill = c.format <= 4 ? nilObject : 0;
    for (uint32_t i = 0; i < (c.sizeBits - 4) / 4; i++) ASSERT_EQ(fetchPointer(i, o), fill) << i;
    // Nothing may lie between the new object and the free chunk. Both sides are object addresses,
    // past any extra header words, so they can be compared directly.
    EXPECT_EQ(objectAfter(o), firstObjectAt(freeTail));
  }
  expectHeapValid();
}

TEST_F(Allocation, HashesComeFromTheSeed) {
  // From a zero seed one step gives 0 * 27181 + 13849, and the object takes the low 12 bits, 13849
  // & 0xFFF = 1561.
  hashSeed = 0;
  oop a = fixture::newArray(1);
  EXPECT_EQ(hashSeed, 13849u);
  EXPECT_EQ(hashOf(a), 13849u & 0xFFF);
  // The second step works from the full 16-bit seed, not from the 12-bit hash: it gives 4734,
  // whose low 12 bits are 638.
  uint32_t next = (13849u * 27181 + 13849) & 0xFFFF;
  EXPECT_EQ(hashOf(fixture::newPoint(1, 2)), next & 0xFFF);
}

TEST_F(Allocation, SmallInstancesAndContexts) {
  oop f = fixture::newFloat(1.5);
  EXPECT_EQ(headerType(f), headerTypeShort);
  EXPECT_EQ(sizeBits(f), 12u);
  // 1.5 is 0x3FF8000000000000 as an IEEE double, and its high half is stored in the first word
  // whatever the host's byte order.
  EXPECT_EQ(fetchWord(0, f), 0x3FF80000u);
  EXPECT_EQ(fetchWord(1, f), 0u);
  oop assoc = fixture::newAssociation(smallIntegerFor(1), nilObject);
  EXPECT_EQ(classOf(assoc), fixture::classNamed("Association"));
  // The size argument is in bytes and includes the header, so 16 means three fields. The last
  // argument fills them, which the check on field 2, the final one, confirms.
  oop sema = instantiateSmallClass(splObj(soClassSemaphore), 16, smallIntegerFor(7));
  EXPECT_EQ(headerType(sema), headerTypeClass);
  EXPECT_EQ(fetchPointer(2, sema), smallIntegerFor(7));
  // A context's body is the caller's to fill: the allocator leaves it.
  oop freeStart = freeTail;
  // A context of this size has no extra header words, so its base header lands on freeStart itself
  // and freeStart + 4 becomes its field 0. The planted value shows whether that field gets
  // written.
  longAtPut(freeStart + 4, 0xDEADBEE0);
  oop ctx = instantiateContext(splObj(soClassMethodContext), 92);
  EXPECT_EQ(ctx, freeStart);
  EXPECT_TRUE(isContext(ctx));
  EXPECT_EQ(fetchPointer(0, ctx), 0xDEADBEE0u);
  // The 92 bytes are one header word and 22 fields. They must be filled before the verifier runs,
  // because the planted value would be read as a reference to no object.
  for (uint32_t i = 0; i < 22; i++) storePointerUnchecked(i, ctx, nilObject);
  expectHeapValid();
}

TEST_F(Allocation, YoungCollectionRunsOnTheCountBeforeTaking) {
  // One below the limit, so the first allocation only brings the counter up to it. The second
  // finds the limit reached, collects, which resets the counter, and then counts itself, leaving
  // 1.
  allocationsSinceGC = allocationsPerGC - 1;
  fixture::newArray(1);
  EXPECT_EQ(allocationsSinceGC, allocationsPerGC);
  fixture::newArray(1);  // compared before increased: this one collects
  EXPECT_EQ(allocationsSinceGC, 1u);
  EXPECT_EQ(remapCount, 0);
}

TEST_F(Allocation, LowSpaceUsesTheReserveAndReportsIt) {
  interp::interruptCheckCounter = 500;
  // The margin is already larger than the free space, so even a small array has to dip into it.
  // The nonzero check counter set above makes its drop to 0 visible, which brings the next
  // interrupt check forward.
  lowSpaceMargin = freeBytes() + 1000;
  oop a = fixture::newArray(10);
  EXPECT_EQ(slotCount(a), 10u);
  EXPECT_TRUE(lowSpacePending);
  EXPECT_EQ(lowSpaceMargin, 0u);
  EXPECT_EQ(interp::interruptCheckCounter, 0);
  expectHeapValid();
}

TEST_F(Allocation, FreeTailKeepsTheForwardingReserve) {
  // 1003 objects give a reserve of 1003 & ~3 = 1000 bytes.
  objectCount = 1003;
  initializeFreeTail(freeTail);
  EXPECT_EQ(heapLimit - objectsEnd, 1000u);
  EXPECT_EQ(longAt(objectsEnd), endMarker);
  // Near the limit the reserve shrinks so the free chunk keeps its header.
  objectCount = 0x7FFFFFFF;
  initializeFreeTail(freeTail);
  EXPECT_EQ(objectsEnd, freeTail + 4);
  EXPECT_EQ(freeBytes(), 4u);
  expectHeapValid();
}

TEST_F(Allocation, CloneCopiesAllHeaderWords) {
  oop source = fixture::newArray(100);  // size-and-class header
  storePointerUnchecked(5, source, smallIntegerFor(42));
  // Sets both bits by hand to show that the copy does not inherit them. They have to be cleared
  // again before the verifier runs, since it rejects a marked object and a young one with a root
  // bit.
  longAtPut(source, longAt(source) | rootBit | markBit);
  oop copy = cloneObject(source);
  longAtPut(source, longAt(source) & ~(rootBit | markBit));
  EXPECT_EQ(headerType(copy), headerTypeSizeAndClass);
  EXPECT_EQ(longAt(copy - 8), longAt(source - 8));
  EXPECT_EQ(classOf(copy), splObj(soClassArray));
  EXPECT_EQ(fetchPointer(5, copy), smallIntegerFor(42));
  // Only the low 17 bits are compared, because the copy draws a hash of its own and the whole
  // words therefore differ.
  EXPECT_EQ(baseHeader(copy) & 0x1FFFF, baseHeader(source) & 0x1FFFF);
  EXPECT_NE(hashOf(copy), hashOf(source));
  EXPECT_FALSE(isRoot(copy) || isMarked(copy));
  oop shortCopy = cloneObject(fixture::newPoint(3, 4));
  EXPECT_EQ(headerType(shortCopy), headerTypeShort);
  EXPECT_EQ(fetchPointer(1, shortCopy), smallIntegerFor(4));
  expectHeapValid();
}

TEST_F(Allocation, NoRoomAtAllIsFatal) {
  // More than the whole heap: no collection can make room for it.
  EXPECT_EXIT(instantiateClass(splObj(soClassByteArray), heapLimit - heapBase), ::testing::ExitedWithCode(255),
              "") ;
  // In 32-bit arithmetic 0xFFFFFFFF * 4 + 4 wraps to 0, so this request must not be mistaken for a
  // tiny one. EXPECT_EXIT runs the statement in a child process, which leaves this test's heap
  // usable.
  EXPECT_EXIT(instantiateClass(splObj(soClassArray), 0xFFFFFFFF), ::testing::ExitedWithCode(255), "");
}

// --- primitives ------------------------------------------------------------------

class AllocationPrimitives : public Allocation {
 protected:
  uint32_t stack[16] = {};
  // Needs at least one value, since stackPointer addresses the top entry itself, not the slot
  // after it. The success flag is set again so that a failure from an earlier call cannot carry
  // over.
  void setStack(std::initializer_list<oop> values) {
    uint32_t n = 0;
    for (oop v : values) stack[n++] = v;
    interp::stackPointer = stack + n - 1;
    interp::successFlag = true;
  }
  int depth() const { return static_cast<int>(interp::stackPointer - stack) + 1; }
  // After a failure the stack must be exactly as it was.
  void expectFailedWith(std::initializer_list<oop> values) {
    EXPECT_FALSE(interp::successFlag);
    // A wrong depth ends the helper here, before entries are compared; the calling test goes on.
    ASSERT_EQ(depth(), static_cast<int>(values.size()));
    int i = 0;
    for (oop v : values) EXPECT_EQ(stack[i++], v);
  }
};

TEST_F(AllocationPrimitives, New) {
  oop point = splObj(soClassPoint);
  setStack({point});
  prims::primitiveNew();
  ASSERT_TRUE(interp::successFlag);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(classOf(stack[0]), point);
  EXPECT_EQ(fetchPointer(1, stack[0]), nilObject);

  setStack({smallIntegerFor(3)});
  prims::primitiveNew();
  expectFailedWith({smallIntegerFor(3)});

  // Needing the reserve: granted once, the margin gone and low space signalled.
  lowSpaceMargin = lowSpaceReserve = freeBytes();
  // With the margin equal to the free space, an allocation of any size must use the reserve.
  setStack({point});
  prims::primitiveNew();
  ASSERT_TRUE(interp::successFlag);
  EXPECT_TRUE(lowSpacePending);
  EXPECT_EQ(lowSpaceMargin, 0u);
  // Kept again only once signalled and a collection leaves twice as much free.
  lowSpaceReserve = freeBytes() / 4;
  fullCollect();
  // The reserve is now a quarter of the free space, so there is room enough, but lowSpacePending
  // is still set and the margin stays 0. Clearing the flag lets the next collection restore it.
  EXPECT_EQ(lowSpaceMargin, 0u);
  lowSpacePending = false;
  fullCollect();
  EXPECT_EQ(lowSpaceMargin, lowSpaceReserve);
  // Now the reserve equals the free space, less than the required double, so the margin is not
  // restored although nothing is pending.
  lowSpaceReserve = freeBytes();
  lowSpaceMargin = 0;
  fullCollect();
  EXPECT_EQ(lowSpaceMargin, 0u);
}

TEST_F(AllocationPrimitives, NewWithArg) {
  oop array = splObj(soClassArray), point = splObj(soClassPoint), bytes = splObj(soClassByteArray);
  oop large = fixture::newLargePositiveInteger(10);
  // One more than the largest signed 32-bit value, so it is refused as a size although the object
  // is a valid integer. The large integer 10 above is accepted: the value decides, not the class.
  oop tooLarge = fixture::newLargePositiveInteger(0x80000000u);
  // A class without indexed fields accepts only size 0, and its slots are then the named ones, two
  // for a point. A size with no room makes the primitive fail, where instantiateClass would end
  // the process.
  struct Case {
    const char* what;
    oop cls, size;
    bool ok;
    uint32_t slots;
  } cases[] = {
      {"array 5", array, smallIntegerFor(5), true, 5},
      {"bytes 7", bytes, smallIntegerFor(7), true, 7},
      {"non-indexable 0", point, smallIntegerFor(0), true, 2},
      {"non-indexable 1", point, smallIntegerFor(1), false, 0},
      {"negative", array, smallIntegerFor(-1), false, 0},
      {"large positive", array, large, true, 10},
      {"large positive 2^31", array, tooLarge, false, 0},
      {"not an integer", array, nilObject, false, 0},
      {"huge, no room", array, smallIntegerFor(maxSmallInteger), false, 0},
      {"receiver no class", smallIntegerFor(1), smallIntegerFor(1), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setStack({c.cls, c.size});
    prims::primitiveNewWithArg();
    if (c.ok) {
      ASSERT_TRUE(interp::successFlag);
      EXPECT_EQ(depth(), 1);
      EXPECT_EQ(classOf(stack[0]), c.cls);
      EXPECT_EQ(slotCount(stack[0]), c.slots);
    } else {
      expectFailedWith({c.cls, c.size});
    }
  }
  expectHeapValid();
}

TEST_F(AllocationPrimitives, NewMethod) {
  oop methodClass = fixture::classNamed("CompiledMethod");
  fixture::MethodSpec spec;
  spec.literals = {nilObject, nilObject, nilObject};
  oop header = fixture::methodHeader(spec);
  setStack({methodClass, smallIntegerFor(6), header});
  prims::primitiveNewMethod();
  ASSERT_TRUE(interp::successFlag);
  oop m = stack[0];
  EXPECT_EQ(depth(), 1);
  // The header and three literals take 4 * 4 = 16 bytes, and the six requested bytes follow them.
  EXPECT_EQ(slotCount(m), 6u + 16);
  EXPECT_EQ(fetchPointer(0, m), header);
  EXPECT_EQ(literalCountOf(m), 3u);
  for (uint32_t i = 1; i <= 3; i++) EXPECT_EQ(fetchPointer(i, m), nilObject);
  for (uint32_t i = 16; i < 22; i++) EXPECT_EQ(fetchByte(i, m), 0);
  // This 16 is an offset from the base header: field 3, the last literal, lies at 4 + 3 * 4. Byte
  // 16 of the body, the first one after the literals, lies four bytes further on.
  EXPECT_EQ(lastPointerOf(m), 16u);

  // The count of -8 needs a check of its own: added to the 16 bytes of header and literals it
  // would still give a positive size.
  struct Case {
    const char* what;
    oop cls, count, header;
  } failures[] = {
      {"header not an integer", methodClass, smallIntegerFor(6), nilObject},
      {"count not an integer", methodClass, nilObject, header},
      {"negative count", methodClass, smallIntegerFor(-8), header},
      {"not a method class", splObj(soClassByteArray), smallIntegerFor(6), header},
      {"huge count", methodClass, smallIntegerFor(maxSmallInteger), header},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    setStack({c.cls, c.count, c.header});
    prims::primitiveNewMethod();
    expectFailedWith({c.cls, c.count, c.header});
  }
  expectHeapValid();
}

TEST_F(AllocationPrimitives, Clone) {
  // A SmallInteger has no body to copy, so the primitive succeeds and answers the receiver itself.
  setStack({smallIntegerFor(9)});
  prims::primitiveClone();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(stack[0], smallIntegerFor(9));
  oop s = fixture::newString("hello");
  setStack({s});
  prims::primitiveClone();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_NE(stack[0], s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(firstIndexableBytes(stack[0])), 5), "hello");
}

TEST_F(AllocationPrimitives, LowSpaceSemaphoreAndMargin) {
  oop sema = fixture::newSemaphore();
  setStack({nilObject, sema});
  prims::primitiveLowSpaceSemaphore();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(splObj(soLowSpaceSemaphore), sema);
  EXPECT_TRUE(isRoot(specialObjects));  // old array now refers to a young object
  expectHeapValid();
  // An argument that is not a semaphore is no failure: it clears the registration by storing nil.
  setStack({nilObject, fixture::newArray(1)});
  prims::primitiveLowSpaceSemaphore();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(splObj(soLowSpaceSemaphore), nilObject);

  setStack({nilObject, smallIntegerFor(5000)});
  prims::primitiveSignalAtBytesLeft();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(lowSpaceMargin, 5000u);
  EXPECT_EQ(depth(), 1);
  setStack({nilObject, smallIntegerFor(-5)});
  prims::primitiveSignalAtBytesLeft();
  EXPECT_EQ(lowSpaceMargin, 0u);
  // A nonzero margin shows that the failing call below still resets it to 0, even though the stack
  // is left as it was.
  lowSpaceMargin = 77;
  setStack({nilObject, nilObject});
  prims::primitiveSignalAtBytesLeft();
  expectFailedWith({nilObject, nilObject});
  EXPECT_EQ(lowSpaceMargin, 0u);
}

}  // namespace
