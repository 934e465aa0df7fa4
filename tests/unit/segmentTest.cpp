// Image segments: store and load round trips, outside references, byte
// order, a segment without room, and corrupted segments refused unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/gcTestSupport.h"
#include "vm/memory/imageSegments.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

// Copies the bytes out of the heap, so the answer stays valid when a later collection moves or
// frees the object.
std::string stringOf(oop s) {
  return std::string(reinterpret_cast<const char*>(firstIndexableBytes(s)), byteSizeOf(s));
}

// Every object's header words in heap order, to show nothing was changed.
std::vector<uint32_t> allHeaders() {
  // Each object adds its address and the word at that address, so comparing two lists also catches
  // an object that appeared, vanished or moved. Field contents are not recorded; bodyWords covers
  // those where a test needs them.
  std::vector<uint32_t> headers;
  for (oop o = firstAccessibleObject(); o; o = accessibleObjectAfter(o)) {
    headers.push_back(o);
    headers.push_back(longAt(o));
  }
  return headers;
}

// sizeBits counts the 4-byte header, so the range from o + 4 to o + sizeBits(o) is exactly the
// body. For a segment it begins with the version word.
std::vector<uint32_t> bodyWords(oop o) {
  return std::vector<uint32_t>(reinterpret_cast<uint32_t*>(pointerForOop(o + 4)),
                               reinterpret_cast<uint32_t*>(pointerForOop(o + sizeBits(o))));
}

class SegmentTest : public gctest::HeapTest {
 protected:
  // Word arrays and Arrays of more than 63 fields have size words, as the
  // store needs.
  static oop newSegment(uint32_t words) { return fixture::newInstance(fixture::classNamed("Bitmap"), words); }

  // roots: Array(inner, 'world'); inner: Array('hello', 3@4, shared, inner)
  // where `shared` is also reachable from outside (the remap stack).
  struct Graph {
    // These are plain oops, good only until a collection moves the objects; a test that collects
    // has to go through hold and held afterwards.
    oop roots, inner, shared;
  };
  Graph buildGraph() {
    Graph g;
    g.shared = fixture::newString("shared outside");
    // Without this hold the string would be reachable through the roots alone, and the store would
    // copy it into the segment instead of listing it as an out-pointer.
    hold(g.shared);
    g.inner = fixture::newArrayOf({fixture::newString("hello"), fixture::newPoint(3, 4), g.shared});
    // An Array cannot name itself in newArrayOf, so the three fields move to a larger Array whose
    // fourth field can then refer to it. The first Array stays behind, unreachable from the roots,
    // and must not turn up among the copies.
    oop grown = fixture::newArray(4);
    for (uint32_t i = 0; i < 3; i++) storePointerUnchecked(i, grown, fetchPointer(i, g.inner));
    storePointerUnchecked(3, grown, grown);  // a cycle inside the segment
    g.inner = grown;
    g.roots = fixture::newArrayOf({g.inner, fixture::newString("world")});
    return g;
  }

  // Byte-for-byte what a writer of the other byte order makes of a segment.
  static void toOtherByteOrder(oop segment) {
    oop end = segment + sizeBits(segment);
    // The walk has to finish before the whole body is reversed below, because it reads sizes and
    // formats from headers that are still in native order. It starts 8 bytes in, past the
    // segment's header and its version word.
    for (oop chunk = segment + 8; chunk < end;) {
      // Objects of format 8 and up hold bytes, whose order does not depend on the machine. Their
      // bodies are reversed here and again with the whole segment, which cancels out: 'hell'
      // becomes 'lleh' and then 'hell' again. Their headers, at o, are reversed only once.
      oop o = firstObjectAt(chunk);
      if (formatOf(o) >= 8)
        for (oop a = o + 4; a < o + sizeBits(o); a += 4) longAtPut(a, __builtin_bswap32(longAt(a)));
      chunk = o + sizeBits(o);
    }
    // Its version carries the other order's byte of the selector.
    storeWord(0, segment, segmentVersionNumber | (uint32_t{fetchByte(0, splObj(soSelectorDoesNotUnderstand))} << 24));
    // The segment's own header, at offset 0, stays native because the running heap still has to
    // read it.
    for (oop a = segment + 4; a < end; a += 4) longAtPut(a, __builtin_bswap32(longAt(a)));
  }
};

TEST_F(SegmentTest, StoreAndLoadGiveEqualStructuresWithOutsideReferencesResolved) {
  for (bool otherOrder : {false, true}) {
    SCOPED_TRACE(otherOrder ? "other byte order" : "native byte order");
    freshHeap({});
    Graph g = buildGraph();
    oop segment = newSegment(400), outs = fixture::newArray(100);
    ASSERT_TRUE(storeImageSegment(g.roots, segment, outs));
    gctest::expectHeapValid();
    EXPECT_EQ(fetchWord(0, segment), imageSegmentVersion());
    EXPECT_EQ(fetchWord(0, segment) & 0xFFFF, 6502u);
    // The originals are untouched; the out-pointers are the outside objects.
    EXPECT_EQ(fetchPointer(2, g.inner), g.shared);
    EXPECT_EQ(stringOf(fetchPointer(1, g.roots)), "world");
    std::vector<oop> outside;
    // A successful store cuts the out-pointer array to the fields it used, so slotCount is the
    // number of outside references and no longer 100.
    for (uint32_t i = 0; i < slotCount(outs); i++) outside.push_back(fetchPointer(i, outs));
    EXPECT_NE(std::find(outside.begin(), outside.end(), g.shared), outside.end());
    for (oop o : outside) EXPECT_NE(o, fetchPointer(0, g.inner)) << "'hello' is copied, not outside";
    // Five copies: roots, inner, 'hello', 3@4, 'world'; the classes are compact.
    uint32_t copies = 0;
    for (oop chunk = segment + 8; chunk < segment + sizeBits(segment); copies++)
      chunk = firstObjectAt(chunk) + sizeBits(firstObjectAt(chunk));
    EXPECT_EQ(copies, 5u);

    if (otherOrder) toOtherByteOrder(segment);
    // A load uses the segment up, which is why each byte order starts on a fresh heap with its own
    // store.
    oop loaded = loadImageSegment(segment, outs);
    ASSERT_NE(loaded, 0u);
    gctest::expectHeapValid();
    EXPECT_EQ(sizeBits(segment), 8u) << "cut to its version word";
    ASSERT_EQ(slotCount(loaded), 2u);
    EXPECT_NE(loaded, g.roots);
    oop inner = fetchPointer(0, loaded);
    ASSERT_EQ(slotCount(inner), 4u);
    EXPECT_EQ(stringOf(fetchPointer(0, inner)), "hello");
    oop point = fetchPointer(1, inner);
    EXPECT_EQ(classOf(point), fixture::classNamed("Point"));
    EXPECT_EQ(fetchPointer(0, point), smallIntegerFor(3));
    EXPECT_EQ(fetchPointer(1, point), smallIntegerFor(4));
    EXPECT_EQ(fetchPointer(2, inner), g.shared) << "resolved through the out-pointer array";
    // The cycle must close on the loaded copy; a reference back to g.inner would mean the field
    // had escaped the segment.
    EXPECT_EQ(fetchPointer(3, inner), inner);
    EXPECT_EQ(stringOf(fetchPointer(1, loaded)), "world");
    EXPECT_EQ(classOf(fetchPointer(1, loaded)), splObj(soClassString));

    // The loaded objects are ordinary heap objects.
    int slot = hold(loaded);
    youngCollect();
    fullCollect();
    gctest::expectHeapValid();
    EXPECT_EQ(stringOf(fetchPointer(0, fetchPointer(0, held(slot)))), "hello");
  }
}

TEST_F(SegmentTest, RootsReachingOnlySharedObjectsCopyOnlyTheRoots) {
  oop a = fixture::newString("a"), b = fixture::newString("b");
  hold(a);
  hold(b);
  // The small integers 7 and 5 are immediate values: they need neither a copy nor an out-pointer,
  // so they must not show up in either count below.
  oop root = fixture::newArrayOf({a, b, smallIntegerFor(7)});
  oop roots = fixture::newArrayOf({root, smallIntegerFor(5)});
  oop segment = newSegment(200), outs = fixture::newArray(100);
  ASSERT_TRUE(storeImageSegment(roots, segment, outs));
  // The 8 bytes are the segment's header and version word. With 4 bytes for each header and field,
  // roots takes 12 and root 16, which makes 36 in all.
  EXPECT_EQ(sizeBits(segment), 8 + sizeBits(roots) + sizeBits(root)) << "the roots array and its root only";
  ASSERT_EQ(slotCount(outs), 2u) << "a and b (the classes are compact)";
  EXPECT_EQ(fetchPointer(0, outs), a);
  EXPECT_EQ(fetchPointer(1, outs), b);
  gctest::expectHeapValid();
}

TEST_F(SegmentTest, StoreWithoutRoomChangesNoHeaderAndNilsTheOutPointersTail) {
  struct Case {
    const char* name;
    uint32_t segmentWords, sharedCount;
    bool big;
  };
  // In the first case the 70 words give 280 bytes, too few for the 300-character string. In the
  // second there is room for the copies, but 60 shared strings exceed the 49 out-pointers that 100
  // fields may take (100 / 2 - 1).
  const Case cases[] = {
      {"segment too small", 70, 2, true},
      {"out-pointer array full", 400, 60, false},
  };
  constexpr uint32_t outFields = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHeap({});
    // The shared strings are reachable from outside through a holder.
    int holder = hold(fixture::newArray(c.sharedCount));
    for (uint32_t i = 0; i < c.sharedCount; i++) storePointer(i, held(holder), fixture::newString("shared"));
    oop big = c.big ? fixture::newString(std::string(300, 'x')) : nilObject;
    // The shared strings come first and the big one last, so the store has already recorded
    // out-pointers when it runs out of room. That is what makes the check for taken above zero
    // meaningful.
    oop root = fixture::newArray(c.sharedCount + 1);
    for (uint32_t i = 0; i < c.sharedCount; i++) storePointerUnchecked(i, root, fetchPointer(i, held(holder)));
    storePointerUnchecked(c.sharedCount, root, big);
    oop roots = fixture::newArrayOf({root});
    oop segment = newSegment(c.segmentWords), outs = fixture::newArray(outFields);
    // A new Array already holds nil, so the fields are filled with 9 first; a nil found afterwards
    // was then written by the store.
    for (uint32_t i = 0; i < outFields; i++) storePointerUnchecked(i, outs, smallIntegerFor(9));
    // Taken after the last allocation, since any later new object would lengthen the list and
    // break the comparison.
    std::vector<uint32_t> before = allHeaders();
    uint32_t segmentSize = sizeBits(segment), outSize = sizeBits(outs);

    EXPECT_FALSE(storeImageSegment(roots, segment, outs));
    EXPECT_EQ(allHeaders(), before);
    EXPECT_EQ(sizeBits(segment), segmentSize);
    ASSERT_EQ(sizeBits(outs), outSize);
    // The used fields form a prefix that ends at the first nil. Unlike a successful store, a
    // failed one leaves the array at its full length.
    uint32_t taken = 0;
    while (taken < outFields && fetchPointer(taken, outs) != nilObject) taken++;
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, outFields / 2 - 1);
    for (uint32_t i = 0; i < taken; i++) EXPECT_EQ(fetchPointer(i, outs), fetchPointer(i, root)) << i;
    for (uint32_t i = taken; i < outFields; i++) EXPECT_EQ(fetchPointer(i, outs), nilObject) << i;
    gctest::expectHeapValid();
  }
}

TEST_F(SegmentTest, StoreRefusesWrongKindsOfArguments) {
  oop roots = fixture::newArrayOf({fixture::newString("r")});
  oop segment = newSegment(200), outs = fixture::newArray(100);
  oop smallSegment = newSegment(10);  // no size word
  oop string = fixture::newString("x"), smallOuts = fixture::newArray(10);
  // One snapshot serves all six calls: a refused call that changed a header would show in the
  // comparison at the end.
  std::vector<uint32_t> before = allHeaders();
  EXPECT_FALSE(storeImageSegment(string, segment, outs));
  EXPECT_FALSE(storeImageSegment(roots, outs, outs));
  EXPECT_FALSE(storeImageSegment(roots, smallSegment, outs));
  EXPECT_FALSE(storeImageSegment(roots, segment, smallOuts));
  EXPECT_FALSE(storeImageSegment(roots, segment, roots));
  EXPECT_FALSE(storeImageSegment(smallIntegerFor(3), segment, outs));
  EXPECT_EQ(allHeaders(), before);
  gctest::expectHeapValid();
}

// Each corruption of a stored segment is refused with the segment left
// word for word as it was.
TEST_F(SegmentTest, CorruptSegmentsAreRefusedUnchanged) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain pointer. Each changes a single
    // word and expects native order. For example, setting 0xFC in the first header makes it claim
    // 252 bytes, more than the five small copies take together.
    void (*corrupt)(oop segment, oop outs);
  };
  // The first object, the copy of the roots array, has a short header at
  // segment + 8; its field 0 (at + 12) refers to the inner Array.
  const Case cases[] = {
      {"version neither order", [](oop s, oop) { storeWord(0, s, 0x12345678); }},
      {"offset inside an object", [](oop s, oop) { longAtPut(s + 12, longAt(s + 12) + 4); }},
      {"offset to the segment itself", [](oop s, oop) { longAtPut(s + 12, 0); }},
      {"offset past the segment", [](oop s, oop) { longAtPut(s + 12, 0x7FFFFFF0); }},
      {"out-pointer past its array", [](oop s, oop o) { longAtPut(s + 12, outPointerFlag | (sizeBits(o) + 4)); }},
      {"out-pointer to the array's header", [](oop s, oop) { longAtPut(s + 12, outPointerFlag); }},
      {"unaligned word", [](oop s, oop) { longAtPut(s + 12, outPointerFlag | 6); }},
      {"object runs past the end", [](oop s, oop) { longAtPut(s + 8, longAt(s + 8) | 0xFC); }},
      {"free chunk inside", [](oop s, oop) { longAtPut(s + 8, (sizeBits(s + 8) & ~3u) | 2); }},
      {"inconsistent header type", [](oop s, oop) { longAtPut(s + 8, (longAt(s + 8) & ~3u) | 1); }},
      {"class of the wrong format", [](oop s, oop) {
         // The roots copy (format 2) claims the compact class String.
         longAtPut(s + 8, (longAt(s + 8) & ~compactClassField) | (11u << compactClassShift));
       }},
      {"compact index naming no class", [](oop s, oop) {
         longAtPut(s + 8, (longAt(s + 8) & ~compactClassField) | (31u << compactClassShift));
       }},
  };
  // Applying this twice restores the body, so it can bring a foreign segment to native order for
  // the corruption and back again.
  auto reverseAll = [](oop s) {
    for (oop a = s + 4; a < s + sizeBits(s); a += 4) longAtPut(a, __builtin_bswap32(longAt(a)));
  };
  for (const Case& c : cases) {
    for (bool otherOrder : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (otherOrder ? ", other byte order" : ""));
      freshHeap({});
      Graph g = buildGraph();
      oop segment = newSegment(400), outs = fixture::newArray(100);
      ASSERT_TRUE(storeImageSegment(g.roots, segment, outs));
      // The conversion must precede the corruption, because it walks the objects and needs sound
      // headers. Reversing afterwards lets the same lambdas write native values.
      if (otherOrder) toOtherByteOrder(segment), reverseAll(segment);
      c.corrupt(segment, outs);
      // Back to the foreign order, now with the damage in it. The bad version 0x12345678 becomes
      // 0x78563412, which matches neither order either.
      if (otherOrder) reverseAll(segment);
      // Both snapshots are taken after the damage, so they also catch a loader that reversed the
      // body for its checks and did not put it back.
      std::vector<uint32_t> words = bodyWords(segment);
      std::vector<uint32_t> before = allHeaders();
      EXPECT_EQ(loadImageSegment(segment, outs), 0u);
      EXPECT_EQ(bodyWords(segment), words);
      EXPECT_EQ(allHeaders(), before);
      gctest::expectHeapValid();
    }
  }
}

// The primitives on the interpreter's stack: 98 answers its receiver, 99
// the roots copy; both refuse wrong arguments with the stack unchanged.
TEST_F(SegmentTest, PrimitivesThroughTheTable) {
  Graph g = buildGraph();
  oop segment = newSegment(400), outs = fixture::newArray(100);
  // The method is not run here; its context only provides a stack for the pushes below.
  fixture::MethodSpec spec;
  spec.bytecodes = {0x70, 0x7C};
  spec.numTemps = 0;
  oop ctx = fixture::newMethodContext(fixture::newMethod(spec), nilObject);
  fixture::setSuspendedContext(ctx);
  interp::initializeInterpreter();
  interp::fetchContextRegisters(ctx);

  for (oop v : {nilObject, g.roots, segment, outs}) interp::push(v);
  interp::argumentCount = 3;
  // Recorded with the receiver and three arguments pushed. Success drops the three arguments and
  // leaves the answer in the receiver's slot, hence sp - 3.
  uint32_t* sp = interp::stackPointer;
  ASSERT_TRUE(prims::dispatchPrimitive(98));
  EXPECT_EQ(interp::stackPointer, sp - 3);
  EXPECT_EQ(interp::stackTop(), nilObject);

  // The nil that primitive 98 left on the stack serves as the receiver of 99, so only the two
  // arguments are pushed.
  interp::push(segment);
  interp::push(outs);
  interp::argumentCount = 2;
  sp = interp::stackPointer;
  ASSERT_TRUE(prims::dispatchPrimitive(99));
  EXPECT_EQ(interp::stackPointer, sp - 2);
  EXPECT_EQ(slotCount(interp::stackTop()), 2u);

  // The roots copy answered by the last call is now the receiver, and argumentCount is still 2.
  interp::push(segment);  // now only its version word: nothing to load
  interp::push(outs);
  sp = interp::stackPointer;
  EXPECT_FALSE(prims::dispatchPrimitive(99));
  EXPECT_EQ(interp::stackPointer, sp);
  gctest::expectHeapValid();
}

}  // namespace
