// Object access primitives on fixture heaps: indexed and string access with
// the indexing cache, streams, literals, instance variables, contexts,
// replace, change class, 16/32-bit views, fill and store from the stack.
#include <cstring>

#include "tests/support/heapBuilder.h"
#include "tests/unit/primitivesTestSupport.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/objectAccessPrimitives.h"

using namespace memory;
using primtest::run;

namespace {

oop specialSelector(uint32_t index) { return fetchPointer(index, splObj(soSpecialSelectors)); }
constexpr uint32_t atSelector = 32, atPutSelector = 34;

class ObjectAccessPrimitives : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    interp::flushAtCache();
    interp::messageSelector = nilObject;
    interp::lookupClass = nilObject;
  }
  // As if sent with the at: or at:put: selector to rcvr (the cache path).
  static void sendAs(uint32_t selector, oop rcvr) {
    interp::messageSelector = specialSelector(selector);
    interp::lookupClass = classOf(rcvr);
  }
  static const uint32_t* entry(oop o, bool atPut) { return interp::atCacheEntryFor(o, atPut); }
  static oop si(int32_t v) { return smallIntegerFor(v); }
};

}  // namespace

TEST_F(ObjectAccessPrimitives, StringAtFillsTheCacheWithCharacters) {
  oop s = fixture::newString("abc");
  sendAs(atSelector, s);
  EXPECT_EQ(run(63, {s, si(2)}), fixture::characterFor('b'));
  const uint32_t* e = entry(s, false);
  EXPECT_EQ(e[interp::atCacheOop], s);
  EXPECT_EQ(e[interp::atCacheSize], 3u);
  EXPECT_EQ(e[interp::atCacheFormat], formatOf(s) + interp::atCacheCharacterFlag);
  EXPECT_EQ(e[interp::atCacheFixedFields], 0u);

  // Not sent as at: (perform, another selector): read directly, cache untouched.
  oop t = fixture::newString("xyz");
  interp::messageSelector = nilObject;
  EXPECT_EQ(run(60, {t, si(1)}), si('x'));
  EXPECT_EQ(run(63, {t, si(3)}), fixture::characterFor('z'));
  EXPECT_NE(entry(t, false)[interp::atCacheOop], t);
  EXPECT_FALSE(run(63, {fixture::newArray(2), si(1)}));  // only byte objects hold characters
}

TEST_F(ObjectAccessPrimitives, IndexRangeAndValueRulesOnEveryPath) {
  const uint8_t bytes[] = {1, 2, 3};
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "through the cache" : "direct");
    oop ba = fixture::newByteArray(bytes);
    oop array = fixture::newArrayOf({si(10), si(20)});
    auto as = [&](uint32_t selector, oop rcvr) {
      if (cached) sendAs(selector, rcvr);
      else interp::messageSelector = nilObject;
    };
    as(atPutSelector, ba);
    EXPECT_FALSE(run(61, {ba, si(1), si(256)}));
    EXPECT_FALSE(run(61, {ba, si(1), si(-1)}));
    EXPECT_FALSE(run(61, {ba, si(4), si(1)}));
    EXPECT_EQ(run(61, {ba, si(1), si(255)}), si(255));
    EXPECT_EQ(fetchByte(0, ba), 255);
    as(atSelector, array);
    EXPECT_FALSE(run(60, {array, si(0)}));
    EXPECT_FALSE(run(60, {array, si(3)}));
    EXPECT_FALSE(run(60, {array, nilObject}));
    EXPECT_EQ(run(60, {array, si(2)}), si(20));
    as(atPutSelector, array);
    oop young = fixture::newArray(1);
    EXPECT_EQ(run(61, {array, si(1), young}), young);
    EXPECT_EQ(fetchPointer(0, array), young);
    EXPECT_FALSE(run(60, {si(3), si(1)}));
  }
  // Words answer positive 32-bit integers, and take them.
  const uint32_t words[] = {0xFFFFFFFF, 5};
  oop bitmap = fixture::newBitmap(words);
  auto big = run(60, {bitmap, si(1)});
  ASSERT_TRUE(big);
  interp::successFlag = true;
  EXPECT_EQ(prims::positive32BitValueOf(*big), 0xFFFFFFFFu);
  EXPECT_FALSE(run(61, {bitmap, si(2), si(-1)}));
  EXPECT_TRUE(run(61, {bitmap, si(2), fixture::newLargePositiveInteger(0x80000000)}));
  EXPECT_EQ(fetchWord(1, bitmap), 0x80000000u);
}

TEST_F(ObjectAccessPrimitives, StringAtPutTakesCharactersOnly) {
  oop s = fixture::newString("abc");
  for (bool cached : {true, false}) {
    if (cached) sendAs(atPutSelector, s);
    else interp::messageSelector = nilObject;
    EXPECT_FALSE(run(64, {s, si(1), si('z')}));
    EXPECT_EQ(run(64, {s, si(1), fixture::characterFor('z')}), fixture::characterFor('z'));
    EXPECT_EQ(fetchByte(0, s), 'z');
    storeByte(0, s, 'a');
  }
}

TEST_F(ObjectAccessPrimitives, ContextsUseTheirStackPointer) {
  fixture::MethodSpec spec;
  spec.numTemps = 2;
  spec.bytecodes = {0x78};
  oop ctx = fixture::newMethodContext(fixture::newMethod(spec), nilObject);
  ASSERT_EQ(fetchPointer(2, ctx), si(2));
  EXPECT_EQ(run(62, {ctx}), si(2));
  EXPECT_EQ(run(60, {ctx, si(2)}), nilObject);
  EXPECT_FALSE(run(60, {ctx, si(3)}));
  // A stack pointer beyond the object is clamped to its slots.
  storePointerUnchecked(2, ctx, si(1000));
  EXPECT_EQ(run(62, {ctx}), si(static_cast<int32_t>(slotCount(ctx) - 6)));
  storePointerUnchecked(2, ctx, nilObject);
  EXPECT_EQ(run(62, {ctx}), si(0));
  // The cache never holds a context: its size changes as it runs.
  sendAs(atSelector, ctx);
  EXPECT_FALSE(run(60, {ctx, si(1)}));
  EXPECT_NE(entry(ctx, false)[interp::atCacheOop], ctx);
  EXPECT_FALSE(run(62, {fixture::newPoint(1, 2)}));  // fixed fields only
}

TEST_F(ObjectAccessPrimitives, StoreStackPointer) {
  fixture::MethodSpec spec;
  spec.bytecodes = {0x78};
  oop ctx = fixture::newMethodContext(fixture::newMethod(spec), nilObject);
  uint32_t stackSlots = slotCount(ctx) - 6;
  storePointerUnchecked(6, ctx, si(99));
  storePointerUnchecked(7, ctx, si(99));
  EXPECT_EQ(run(76, {ctx, si(2)}), ctx);
  EXPECT_EQ(fetchPointer(2, ctx), si(2));
  EXPECT_EQ(fetchPointer(6, ctx), nilObject);  // newly exposed slots are nil
  EXPECT_EQ(fetchPointer(7, ctx), nilObject);
  EXPECT_TRUE(run(76, {ctx, si(static_cast<int32_t>(stackSlots))}));
  EXPECT_FALSE(run(76, {ctx, si(static_cast<int32_t>(stackSlots) + 1)}));
  EXPECT_FALSE(run(76, {ctx, si(-1)}));
  EXPECT_FALSE(run(76, {fixture::newArray(20), si(1)}));  // not a context
}

TEST_F(ObjectAccessPrimitives, Streams) {
  oop stream = fixture::newInstance(fixture::classNamed("Message"));  // any 3-field object
  oop s = fixture::newString("abc");
  storePointer(0, stream, s);
  auto setState = [&](int32_t position, int32_t limit) {
    storePointerUnchecked(1, stream, si(position));
    storePointerUnchecked(2, stream, si(limit));
  };
  setState(0, 3);
  EXPECT_FALSE(run(65, {stream}));  // collection not cached: the image's code runs
  sendAs(atSelector, s);
  ASSERT_TRUE(run(63, {s, si(1)}));
  EXPECT_EQ(run(65, {stream}), fixture::characterFor('a'));
  EXPECT_EQ(fetchPointer(1, stream), si(1));
  setState(-1, 3);
  EXPECT_FALSE(run(65, {stream}));  // position + 1 below 1
  setState(3, 5);
  EXPECT_FALSE(run(65, {stream}));  // beyond the collection
  setState(2, 2);
  EXPECT_FALSE(run(65, {stream}));  // at the limit
  EXPECT_EQ(run(67, {stream}), trueObject);
  setState(1, 2);
  EXPECT_EQ(run(67, {stream}), falseObject);
  storePointerUnchecked(2, stream, nilObject);
  EXPECT_FALSE(run(67, {stream}));
  EXPECT_FALSE(run(65, {stream}));

  setState(1, 3);
  EXPECT_FALSE(run(66, {stream, fixture::characterFor('q')}));  // at:put: entry empty
  sendAs(atPutSelector, s);
  ASSERT_TRUE(run(64, {s, si(1), fixture::characterFor('a')}));
  EXPECT_FALSE(run(66, {stream, si('q')}));  // a Character is needed
  EXPECT_EQ(run(66, {stream, fixture::characterFor('q')}), fixture::characterFor('q'));
  EXPECT_EQ(fetchByte(1, s), 'q');
  EXPECT_EQ(fetchPointer(1, stream), si(2));
}

TEST_F(ObjectAccessPrimitives, MethodLiteralsAndTheirHeader) {
  fixture::MethodSpec spec;
  spec.literals = {si(7), nilObject};
  spec.bytecodes = {0x78, 0, 0, 0};
  oop m = fixture::newMethod(spec);
  oop header = fetchPointer(0, m);
  EXPECT_EQ(run(68, {m, si(1)}), header);
  EXPECT_EQ(run(68, {m, si(2)}), si(7));
  EXPECT_FALSE(run(68, {m, si(4)}));
  EXPECT_FALSE(run(69, {m, si(1), si(0)}));  // the header is never written
  EXPECT_EQ(fetchPointer(0, m), header);
  EXPECT_EQ(run(69, {m, si(3), si(5)}), si(5));
  EXPECT_FALSE(run(68, {fixture::newArray(3), si(1)}));

  // Byte stores keep off the header and the literals.
  uint32_t firstBytecode = (literalCountOf(m) + 1) * 4 + 1;
  sendAs(atPutSelector, m);
  EXPECT_FALSE(run(61, {m, si(1), si(0)}));
  EXPECT_FALSE(run(61, {m, si(static_cast<int32_t>(firstBytecode) - 1), si(0)}));
  EXPECT_TRUE(run(61, {m, si(static_cast<int32_t>(firstBytecode) + 1), si(9)}));
  EXPECT_EQ(fetchPointer(0, m), header);
  oop source = fixture::newMethod(spec);  // same format
  EXPECT_FALSE(run(105, {m, si(1), si(4), source, si(1)}));
  EXPECT_EQ(fetchPointer(0, m), header);
  int32_t first = static_cast<int32_t>(firstBytecode);
  EXPECT_TRUE(run(105, {m, si(first), si(first + 3), source, si(first)}));
}

TEST_F(ObjectAccessPrimitives, InstanceVariables) {
  oop p = fixture::newPoint(1, 2);
  EXPECT_EQ(run(73, {p, si(2)}), si(2));
  EXPECT_FALSE(run(73, {p, si(3)}));
  EXPECT_FALSE(run(73, {p, si(0)}));
  EXPECT_EQ(run(74, {p, si(1), nilObject}), nilObject);
  EXPECT_EQ(fetchPointer(0, p), nilObject);
  EXPECT_FALSE(run(73, {fixture::newArray(3), si(1)}));   // no fixed fields
  EXPECT_FALSE(run(73, {fixture::newString("ab"), si(1)}));
}

TEST_F(ObjectAccessPrimitives, Replace) {
  oop s = fixture::newString("hello");
  const uint8_t bytes[] = {'W', 'O', 'R'};
  oop ba = fixture::newByteArray(bytes);
  EXPECT_EQ(run(105, {s, si(2), si(3), ba, si(2)}), s);  // bytes from bytes: any byte formats
  EXPECT_EQ(std::memcmp(firstIndexableBytes(s), "hORlo", 5), 0);
  EXPECT_FALSE(run(105, {s, si(1), si(0), ba, si(1)}));  // empty range fails
  EXPECT_FALSE(run(105, {s, si(4), si(6), ba, si(1)}));  // past the receiver
  EXPECT_FALSE(run(105, {s, si(1), si(3), ba, si(2)}));  // past the replacement
  EXPECT_FALSE(run(105, {s, si(1), si(1), ba, si(0)}));

  // Overlapping ranges in one object copy forwards, element by element.
  oop a = fixture::newArrayOf({si(1), si(2), si(3), si(4)});
  EXPECT_TRUE(run(105, {a, si(2), si(4), a, si(1)}));
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(fetchPointer(i, a), si(1));
  // Bytes and words too, whether the move goes up (forward copy repeats the
  // first element) or down (a plain move).
  struct Overlap { int start, stop, repStart; const char* bytes; uint32_t words[4]; };
  for (const Overlap& t : {Overlap{2, 4, 1, "aaaa", {1, 1, 1, 1}}, Overlap{1, 3, 2, "bcdd", {2, 3, 4, 4}}}) {
    oop str = fixture::newString("abcd");
    EXPECT_TRUE(run(105, {str, si(t.start), si(t.stop), str, si(t.repStart)}));
    EXPECT_EQ(std::memcmp(firstIndexableBytes(str), t.bytes, 4), 0) << t.bytes;
    const uint32_t four[] = {1, 2, 3, 4};
    oop w = fixture::newBitmap(four);
    EXPECT_TRUE(run(105, {w, si(t.start), si(t.stop), w, si(t.repStart)}));
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(fetchWord(i, w), t.words[i]) << t.bytes << " word " << i;
  }

  const uint32_t words[] = {1, 2};
  oop bitmap = fixture::newBitmap(words);
  EXPECT_FALSE(run(105, {bitmap, si(1), si(1), fixture::newArrayOf({si(9)}), si(1)}));
  // Old receiver, young elements: the store check records the receiver.
  oop old = fixture::newArray(1);
  fixture::makeOld();
  int roots = rootCount;
  oop young = fixture::newArrayOf({fixture::newArray(0)});
  EXPECT_TRUE(run(105, {old, si(1), si(1), young, si(1)}));
  EXPECT_TRUE(isRoot(old));
  EXPECT_EQ(rootCount, roots + 1);
}

TEST_F(ObjectAccessPrimitives, IdentityAndClass) {
  oop a = fixture::newArray(1);
  EXPECT_EQ(run(110, {a, a}), trueObject);
  EXPECT_EQ(run(110, {a, fixture::newArray(1)}), falseObject);
  EXPECT_EQ(run(111, {si(3)}), fixture::classNamed("SmallInteger"));
  EXPECT_EQ(run(111, {a}), fixture::classNamed("Array"));
}

TEST_F(ObjectAccessPrimitives, ChangeClass) {
  oop pointClass = fixture::classNamed("Point");
  oop other = fixture::newClass("OtherPoint", fixture::classNamed("Object"), 1, 2);
  oop p = fixture::newPoint(1, 2);  // compact: short header
  oop q = fixture::newInstance(other);  // class header

  // Another format, or another size, fails and leaves both caches alone.
  oop a = fixture::newArray(2);
  sendAs(atSelector, a);
  ASSERT_TRUE(run(60, {a, si(1)}));
  EXPECT_FALSE(run(115, {a, p}));
  oop threeFields = fixture::newClass("Triple", fixture::classNamed("Object"), 1, 3);
  EXPECT_FALSE(run(115, {q, fixture::newInstance(threeFields)}));
  EXPECT_EQ(entry(a, false)[interp::atCacheOop], a);
  // A short header needs a compact class.
  EXPECT_FALSE(run(115, {p, q}));
  EXPECT_EQ(classOf(p), pointClass);

  EXPECT_EQ(run(115, {q, p}), q);
  EXPECT_EQ(classOf(q), pointClass);
  EXPECT_EQ(compactClassIndex(q), 0u);  // a class header keeps index 0
  EXPECT_EQ(entry(a, false)[interp::atCacheOop], 0u);  // the cache was flushed
  // ... and is filled again by the next at:.
  sendAs(atSelector, a);
  ASSERT_TRUE(run(60, {a, si(1)}));
  EXPECT_EQ(entry(a, false)[interp::atCacheOop], a);

  // A large instance of a compact class takes the new class's compact index
  // (or 0), or classOf would still answer the old class.
  oop arrayClass = fixture::classNamed("Array");
  oop bigArray = fixture::newArray(100);
  ASSERT_EQ(headerType(bigArray), headerTypeSizeAndClass);
  ASSERT_NE(compactClassIndex(bigArray), 0u);
  oop plainArrayClass = fixture::newClass("PlainArray", fixture::classNamed("Object"), 2, 0);
  EXPECT_TRUE(run(115, {bigArray, fixture::newInstance(plainArrayClass, 1)}));
  EXPECT_EQ(classOf(bigArray), plainArrayClass);
  EXPECT_EQ(compactClassIndex(bigArray), 0u);
  EXPECT_TRUE(run(115, {bigArray, fixture::newArray(1)}));
  EXPECT_EQ(classOf(bigArray), arrayClass);

  // The slots must cover the new class's fixed fields.
  oop oneFixed = fixture::newClass("Fixed1Indexable", fixture::classNamed("Object"), 3, 1);
  oop threeFixed = fixture::newClass("Fixed3Indexable", fixture::classNamed("Object"), 3, 3);
  oop small = fixture::newInstance(oneFixed, 1);  // 2 slots
  EXPECT_FALSE(run(115, {small, fixture::newInstance(threeFixed, 0)}));
  EXPECT_EQ(classOf(small), oneFixed);
  EXPECT_TRUE(run(115, {fixture::newInstance(oneFixed, 2), fixture::newInstance(threeFixed, 0)}));
  EXPECT_FALSE(run(115, {si(1), p}));
}

TEST_F(ObjectAccessPrimitives, ShortAndIntegerViews) {
  const uint32_t words[] = {0xFFFFFFFF, 0x00018000};
  oop bitmap = fixture::newBitmap(words);
  EXPECT_EQ(run(165, {bitmap, si(1)}), si(-1));
  EXPECT_EQ(run(165, {bitmap, si(2)}), si(0x18000));
  EXPECT_FALSE(run(165, {bitmap, si(3)}));
  EXPECT_FALSE(run(165, {fixture::newString("abcd"), si(1)}));  // words only
  EXPECT_FALSE(run(166, {bitmap, si(1), fixture::newLargePositiveInteger(0x80000000)}));
  EXPECT_EQ(fetchWord(0, bitmap), 0xFFFFFFFFu);
  auto lni = prims::signed32BitIntegerFor(INT32_MIN);
  EXPECT_EQ(run(166, {bitmap, si(1), lni}), lni);
  EXPECT_EQ(fetchWord(0, bitmap), 0x80000000u);
  auto minimum = run(165, {bitmap, si(1)});
  ASSERT_TRUE(minimum);
  interp::successFlag = true;
  EXPECT_EQ(prims::signed32BitValueOf(*minimum), INT32_MIN);

  // 16-bit elements in machine order over every body byte.
  EXPECT_EQ(run(143, {bitmap, si(4)}), si(1));
  EXPECT_EQ(run(143, {bitmap, si(3)}), si(-32768));
  EXPECT_FALSE(run(143, {bitmap, si(5)}));
  oop s = fixture::newString("abc");  // 3 bytes, 4 in the body: 2 elements
  EXPECT_TRUE(run(143, {s, si(2)}));
  EXPECT_FALSE(run(143, {s, si(3)}));
  EXPECT_EQ(run(144, {bitmap, si(1), si(-2)}), bitmap);
  EXPECT_EQ(fetchWord(0, bitmap) & 0xFFFF, 0xFFFEu);
  EXPECT_FALSE(run(144, {bitmap, si(1), si(32768)}));
  EXPECT_FALSE(run(143, {fixture::newArray(2), si(1)}));
}

TEST_F(ObjectAccessPrimitives, ConstantFill) {
  oop s = fixture::newString("abcde");
  EXPECT_FALSE(run(145, {s, si(256)}));
  EXPECT_EQ(fetchByte(0, s), 'a');
  EXPECT_EQ(run(145, {s, si(7)}), s);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(fetchByte(i, s), 7) << i;  // padding too
  const uint32_t words[] = {1, 2};
  oop bitmap = fixture::newBitmap(words);
  EXPECT_TRUE(run(145, {bitmap, fixture::newLargePositiveInteger(0xDEADBEEF)}));
  EXPECT_EQ(fetchWord(1, bitmap), 0xDEADBEEFu);
  EXPECT_FALSE(run(145, {fixture::newArray(2), si(1)}));
}

TEST_F(ObjectAccessPrimitives, StoreFieldsFromTheStack) {
  // Literal 0 packs field numbers: arg from the top -> field 2, next -> 0.
  fixture::MethodSpec spec;
  spec.numArgs = 2;
  spec.literals = {si(0x0002)};
  spec.bytecodes = {0x78};
  spec.primitive = 255;
  interp::newMethod = fixture::newMethod(spec);
  oop rcvr = fixture::newInstance(fixture::classNamed("Message"));
  EXPECT_EQ(run(255, {rcvr, si(10), si(20)}), rcvr);
  EXPECT_EQ(fetchPointer(2, rcvr), si(20));
  EXPECT_EQ(fetchPointer(0, rcvr), si(10));
  // A field number beyond the receiver fails before anything is stored.
  spec.literals = {si(0x0300)};
  interp::newMethod = fixture::newMethod(spec);
  oop fresh = fixture::newInstance(fixture::classNamed("Message"));
  EXPECT_FALSE(run(255, {fresh, si(10), si(20)}));
  EXPECT_EQ(fetchPointer(0, fresh), nilObject);
}

TEST_F(ObjectAccessPrimitives, QuickPrimitivesThroughTheDispatcher) {
  oop p = fixture::newPoint(5, 6);
  EXPECT_EQ(run(256, {p}), p);
  EXPECT_EQ(run(257, {p}), trueObject);
  EXPECT_EQ(run(259, {p}), nilObject);
  EXPECT_EQ(run(260, {p}), si(-1));
  EXPECT_EQ(run(263, {p}), si(2));
  EXPECT_EQ(run(265, {p}), si(6));
  EXPECT_FALSE(run(266, {p}));  // Point has two fields
  EXPECT_FALSE(run(264, {si(3)}));
}

TEST_F(ObjectAccessPrimitives, InstanceCreationThroughTheTable) {
  oop pointClass = fixture::classNamed("Point");
  EXPECT_FALSE(run(71, {pointClass, si(1)}));  // not indexable
  auto p = run(71, {pointClass, si(0)});
  ASSERT_TRUE(p);
  EXPECT_EQ(classOf(*p), pointClass);
  EXPECT_FALSE(run(70, {nilObject}));  // not a class
  EXPECT_FALSE(run(70, {si(3)}));
  EXPECT_FALSE(run(71, {fixture::newArray(3), si(2)}));
}

// Objects that only look like classes (a SmallInteger in field 2) are
// refused: their "format" would size the new object from garbage.
TEST_F(ObjectAccessPrimitives, InstanceCreationRefusesWhatIsNotAClass) {
  oop object = fixture::classNamed("Object");
  oop bogusFormat = fixture::newClass("Bogus", object, 1, 0);
  storePointer(classInstanceSpecIndex, bogusFormat, si(5 << formatShift));  // format 5, no header word
  oop forged = fixture::newArrayOf({object, nilObject, fetchPointer(classInstanceSpecIndex, object)});
  oop ctx = fixture::newMethodContext(fixture::newMethod({}), nilObject);
  for (oop notAClass : {fixture::newArrayOf({nilObject, nilObject, si(0x7FFF)}), forged, fixture::newSemaphore(),
                        ctx, bogusFormat}) {
    EXPECT_FALSE(run(70, {notAClass}));
    EXPECT_FALSE(run(71, {notAClass, si(3)}));
  }
  EXPECT_TRUE(run(70, {object}));
  EXPECT_TRUE(run(70, {fixture::metaclassOf(object)}));  // a metaclass is a class too
  // a metaclass being built (thisClass still nil) makes its class; an
  // object of another class with the same fields does not
  oop objectClass = fixture::metaclassOf(object);
  for (oop cls : {classOf(objectClass), splObj(soClassArray)}) {
    oop fresh = fixture::newInstance(cls, cls == splObj(soClassArray) ? slotCount(objectClass) : 0);
    for (uint32_t i = 0; i <= classInstanceSpecIndex; ++i) storePointer(i, fresh, fetchPointer(i, objectClass));
    EXPECT_EQ(run(70, {fresh}).has_value(), cls != splObj(soClassArray));
  }
  EXPECT_TRUE(run(71, {splObj(soClassArray), si(3)}));
  EXPECT_FALSE(run(71, {fixture::classNamed("CompiledMethod"), si(2)}));  // no room for a header: only 79 makes methods
}

// A primitive called with another argument count than its own fails before
// it touches the stack; with its own count the same operands work.
TEST_F(ObjectAccessPrimitives, ArgumentCountsOtherThanThePrimitivesOwnFail) {
  oop array = fixture::newArray(3);
  oop arrayClass = splObj(soClassArray);
  oop ctx = fixture::newMethodContext(fixture::newMethod({}), nilObject);
  oop pair = fixture::newAssociation(si(1), si(2));
  struct Case {
    int prim;
    std::vector<oop> wrong, right;
  } cases[] = {
      {1, {si(3)}, {si(3), si(4)}},
      {1, {si(3), si(4), si(5)}, {si(3), si(4)}},
      {60, {array}, {array, si(1)}},
      {61, {array, si(1)}, {array, si(1), si(7)}},
      {62, {array, si(1)}, {array}},
      {70, {arrayClass, si(2)}, {arrayClass}},
      {71, {arrayClass}, {arrayClass, si(2)}},
      {73, {pair, si(1), si(1)}, {pair, si(1)}},
      {74, {pair, si(1)}, {pair, si(1), si(9)}},
      {76, {ctx, si(1), si(1)}, {ctx, si(0)}},
      {110, {array}, {array, array}},
      {111, {array, array}, {array}},
      {196, {ctx}, {ctx, nilObject}},
      {264, {array, si(1)}, {array}},
  };
  for (const Case& c : cases) {
    auto call = [&](const std::vector<oop>& operands) {
      return operands.size() == 1   ? run(c.prim, {operands[0]})
             : operands.size() == 2 ? run(c.prim, {operands[0], operands[1]})
                                    : run(c.prim, {operands[0], operands[1], operands[2]});
    };
    EXPECT_FALSE(call(c.wrong)) << "primitive " << c.prim << " with " << c.wrong.size() - 1 << " arguments";
    EXPECT_TRUE(call(c.right)) << "primitive " << c.prim << " with " << c.right.size() - 1 << " arguments";
  }
}

// What the image stores into a context's control fields stays readable by
// the interpreter: checked at the store, the same through 74, 76 and 196.
TEST_F(ObjectAccessPrimitives, ContextControlFieldsTakeOnlyWhatTheInterpreterCanRead) {
  // Three temporaries, one literal: bytecodes at pc 9 .. 11, the end at 12.
  oop meth = fixture::newMethod({.numTemps = 3, .literals = {si(0)}, .bytecodes = {0x70, 0x70, 0x7C}});
  oop other = fixture::newMethodContext(meth, nilObject);
  oop ctx = fixture::newMethodContext(meth, nilObject, {}, other);
  oop text = fixture::newString("not a context");
  struct Case {
    int field;  // 1-based, as instVarAt:put: counts
    oop value;
    bool accepted;
  } cases[] = {
      {1, text, false},       {1, si(3), false},   {1, other, true},     {1, nilObject, true},
      {2, si(1000000), false}, {2, si(8), false},  {2, si(13), false},   {2, text, false},
      {2, si(9), true},        {2, si(12), true},  {2, nilObject, true}, {3, si(2), false},
      {3, si(-1), false},      {3, si(80), false}, {3, nilObject, false}, {3, si(5), true},
      {4, text, false},        {4, meth, true},    {5, text, true},      {6, text, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(74, {ctx, si(c.field), c.value}).has_value(), c.accepted)
        << "field " << c.field << " value " << c.value;
  EXPECT_FALSE(run(76, {ctx, si(2)}));  // below the temporaries
  EXPECT_TRUE(run(76, {ctx, si(3)}));
  EXPECT_FALSE(run(196, {ctx, text}));
  EXPECT_EQ(fetchPointer(0, ctx), nilObject);
  // A sender chain the image closed into a ring: the walk ends.
  storePointer(0, ctx, other);
  storePointer(0, other, ctx);
  EXPECT_FALSE(run(196, {ctx, fixture::newMethodContext(meth, nilObject)}));
  EXPECT_FALSE(run(195, {ctx, si(1)}));
  EXPECT_FALSE(run(197, {ctx}));
  // Nothing becomes a context, or stops being one, by changing its class.
  EXPECT_FALSE(run(115, {ctx, fixture::newArray(2)}));
}
