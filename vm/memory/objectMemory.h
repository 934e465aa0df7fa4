// Object memory: the heap's globals and the accessors every module uses.
//
// Heap layout (object-space addresses, unsigned):
//   heapBase <= youngBase <= freeTail < objectsEnd <= heapLimit
//   [old objects][young objects][free tail chunk][end marker 6][forwarding reserve]
// Objects below youngBase are old; stores of references into old objects go
// through noteStore (the write barrier, in collector.h).
//
// Every body address taken from an object must be re-read after anything
// that may allocate: a collection can move every young object. Code that
// holds an oop across an allocation pushes it on the remap stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/memory/methodHeader.h"
#include "vm/memory/morrowAssert.h"
#include "vm/memory/objectFormat.h"

namespace memory {

// --- heap registers --------------------------------------------------------
extern uint8_t* memoryBase;  // host address of object-space address 0
extern oop heapBase;
extern oop youngBase;
extern oop freeTail;
extern oop objectsEnd;
extern oop heapLimit;

extern oop specialObjects;
extern oop nilObject;
extern oop falseObject;
extern oop trueObject;

extern uint32_t hashSeed;
extern uint32_t objectCount;
extern uint32_t extraHeaderValue;

// --- raw access ------------------------------------------------------------
inline uint8_t* pointerForOop(oop address) { return memoryBase + address; }
inline uint32_t longAt(oop address) {
  return *reinterpret_cast<uint32_t*>(memoryBase + address);
}
inline void longAtPut(oop address, uint32_t value) {
  *reinterpret_cast<uint32_t*>(memoryBase + address) = value;
}
inline uint8_t byteAt(oop address) { return memoryBase[address]; }
inline void byteAtPut(oop address, uint8_t value) { memoryBase[address] = value; }
// Object-space address of a host pointer into the heap.
inline oop oopForPointer(const void* p) {
  return static_cast<oop>(static_cast<const uint8_t*>(p) - memoryBase);
}

// --- headers ---------------------------------------------------------------
inline uint32_t baseHeader(oop o) { return longAt(o); }
inline uint32_t headerType(oop o) { return longAt(o) & typeMask; }
inline uint32_t formatOf(oop o) { return (longAt(o) >> formatShift) & formatMask; }
inline uint32_t compactClassIndex(oop o) {
  return (longAt(o) >> compactClassShift) & compactClassMask;
}
inline uint32_t hashOf(oop o) { return (longAt(o) >> hashShift) & hashMask; }
inline bool isMarked(oop o) { return (longAt(o) & markBit) != 0; }
inline bool isRoot(oop o) { return (longAt(o) & rootBit) != 0; }
inline bool isYoung(oop o) { return o >= youngBase; }
inline bool isOld(oop o) { return o < youngBase; }

// Size in bytes including the base header word.
inline uint32_t sizeBits(oop o) {
  uint32_t h = longAt(o);
  return (h & typeMask) == headerTypeSizeAndClass ? longAt(o - 8) & ~typeMask
                                                   : h & sizeMask;
}
// Bytes of extra header words before the base header (0, 4 or 8).
inline uint32_t extraHeaderBytes(oop o) {
  static constexpr uint8_t extra[4] = {8, 4, 0, 0};
  return extra[longAt(o) & typeMask];
}
inline oop chunkOf(oop o) { return o - extraHeaderBytes(o); }

// Whether `bytes` bytes at body offset `offset` lie inside object o: the
// field accessors assert it (MORROW_ASSERT).
inline bool bodyHolds(oop o, uint64_t offset, uint64_t bytes) {
  return !(o & 1) && 4 + offset + bytes <= sizeBits(o);
}
inline oop fetchPointer(uint32_t index, oop o) {
  MORROW_ASSERT(bodyHolds(o, 4 * uint64_t{index}, 4));
  return longAt(o + 4 + 4 * index);
}
// Store without the write barrier: for young objects, SmallIntegers, and
// freshly allocated objects only.
inline void storePointerUnchecked(uint32_t index, oop o, oop value) {
  MORROW_ASSERT(bodyHolds(o, 4 * uint64_t{index}, 4));
  longAtPut(o + 4 + 4 * index, value);
}
inline uint8_t fetchByte(uint32_t index, oop o) {
  MORROW_ASSERT(bodyHolds(o, index, 1));
  return byteAt(o + 4 + index);
}
inline void storeByte(uint32_t index, oop o, uint8_t v) {
  MORROW_ASSERT(bodyHolds(o, index, 1));
  byteAtPut(o + 4 + index, v);
}
inline uint32_t fetchWord(uint32_t index, oop o) {
  MORROW_ASSERT(bodyHolds(o, 4 * uint64_t{index}, 4));
  return longAt(o + 4 + 4 * index);
}
inline void storeWord(uint32_t index, oop o, uint32_t v) {
  MORROW_ASSERT(bodyHolds(o, 4 * uint64_t{index}, 4));
  longAtPut(o + 4 + 4 * index, v);
}
inline uint8_t* firstIndexableBytes(oop o) { return memoryBase + o + 4; }

inline bool isPointersFormat(uint32_t fmt) { return fmt <= 4; }
inline bool isPointers(oop o) { return formatOf(o) <= 4; }
inline bool isWords(oop o) { return formatOf(o) == 6; }
inline bool isBytes(oop o) { return formatOf(o) >= 8; }
inline bool isWordsOrBytes(oop o) {
  uint32_t f = formatOf(o);
  return f == 6 || (f >= 8 && f <= 11);
}
inline bool isWeak(oop o) { return formatOf(o) == 4; }
inline bool isIndexable(oop o) { return formatOf(o) >= 2; }
inline bool isCompiledMethod(oop o) { return formatOf(o) >= 12; }
inline bool isContextHeader(uint32_t header) {
  uint32_t cc = (header >> compactClassShift) & compactClassMask;
  return ((header >> formatShift) & formatMask) == 3 &&
         (cc == compactIndexMethodContext || cc == compactIndexBlockContext ||
          cc == compactIndexPseudoContext);
}
inline bool isContext(oop o) { return isContextHeader(longAt(o)); }

// Slot count: words for formats below 8, bytes for 8 and above.
inline uint32_t slotCount(oop o) {
  uint32_t f = formatOf(o);
  uint32_t bytes = sizeBits(o) - 4;
  return f < 8 ? bytes / 4 : bytes - (f & 3);
}
inline uint32_t byteSizeOf(oop o) {
  uint32_t f = formatOf(o);
  uint32_t bytes = sizeBits(o) - 4;
  return f < 8 ? bytes : bytes - (f & 3);
}

// Literal count of a compiled method, from its header word as stored (the
// tagged SmallInteger; methodHeader.h has the bits).
inline uint32_t literalCountOfHeader(oop header) {
  return static_cast<uint32_t>(literalCountOfMethodHeader(static_cast<int32_t>(header >> 1)));
}
inline uint32_t literalCountOf(oop method) {
  return literalCountOfHeader(fetchPointer(0, method));
}
// The header's value, for the decoders of methodHeader.h.
inline int32_t methodHeaderValue(oop method) { return smallIntegerValue(fetchPointer(0, method)); }

// Number of stack slots a context uses, clamped to the object so a bad
// stack pointer can neither read past it nor hide live fields.
inline uint32_t contextStackPointerClamped(oop ctx) {
  oop sp = fetchPointer(2, ctx);
  if (!isSmallInteger(sp)) return 0;
  int32_t n = smallIntegerValue(sp);
  if (n < 0) return 0;
  uint32_t slots = (sizeBits(ctx) - 4) / 4;
  uint32_t maxStack = slots > 6 ? slots - 6 : 0;
  return static_cast<uint32_t>(n) > maxStack ? maxStack : static_cast<uint32_t>(n);
}

// Byte offset from the oop of the last word that may hold a reference.
inline uint32_t lastPointerOf(oop o) {
  uint32_t h = longAt(o);
  uint32_t f = (h >> formatShift) & formatMask;
  if (f <= 4) {
    if (isContextHeader(h)) return (contextStackPointerClamped(o) + 6) * 4;
    return sizeBits(o) - 4;
  }
  if (f < 12) return 0;
  return (literalCountOf(o) + 1) * 4;
}

inline oop compactClassAt(uint32_t index) {
  return longAt(fetchPointer(soCompactClasses, specialObjects) + 4 * index);
}
inline oop splObj(uint32_t index) { return fetchPointer(index, specialObjects); }

inline oop classOf(oop o) {
  if (isSmallInteger(o)) return splObj(soClassSmallInteger);
  uint32_t cc = compactClassIndex(o);
  if (cc != 0) return compactClassAt(cc);
  return longAt(o - 4) & ~typeMask;
}

// The instance specification word of a class with its tag bit cleared.
inline uint32_t instanceSpecOfClass(oop cls) {
  return fetchPointer(classInstanceSpecIndex, cls) - 1;
}
inline uint32_t fixedFieldCountOfSpec(uint32_t spec) {
  return ((spec >> 2) & 63) + ((spec >> 11) & 192) - 1;
}
inline uint32_t fixedFieldCountOfClass(oop cls) {
  return fixedFieldCountOfSpec(instanceSpecOfClass(cls));
}

// Chunk walk.
inline oop firstObjectAt(oop chunk) {
  uint32_t t = longAt(chunk) & typeMask;
  return t == headerTypeSizeAndClass ? chunk + 8 : t == headerTypeClass ? chunk + 4 : chunk;
}
inline bool isFreeChunk(oop o) { return headerType(o) == headerTypeFree; }
inline uint32_t chunkSize(oop o) {
  return isFreeChunk(o) ? longAt(o) & ~typeMask : sizeBits(o);
}
inline oop objectAfter(oop o) { return firstObjectAt(o + chunkSize(o)); }

// --- allocation (allocation.cpp) -------------------------------------------
// Every allocation bumps freeTail. An allocation first runs a young
// collection when allocationsSinceGC >= allocationsPerGC (compared before the
// count is increased). When the free tail cannot keep lowSpaceMargin in
// reserve it collects; if that is not enough it uses the reserve, sets
// lowSpacePending, drops lowSpaceMargin to 0 and zeroes the interrupt-check
// countdown; with no room at all it ends with "out of memory".
// The remap stack (counted from 1, at most 25 entries) holds oops across
// allocations; the collector treats the entries as roots and updates them.
constexpr int remapStackSize = 25;
extern oop remapStack[remapStackSize + 1];
extern int remapCount;
inline void pushRemappableOop(oop o) {
  MORROW_ASSERT(remapCount < remapStackSize);
  remapStack[++remapCount] = o;
}
inline oop popRemappableOop() {
  MORROW_ASSERT(remapCount > 0);
  return remapStack[remapCount--];
}

// Keeps the oop variables it is given (or a span of them) on the remap stack
// for its scope and writes their (possibly moved) values back when the scope
// ends:
//   { RemapGuard keep(cls, args); message = instantiateClass(...); }
//   { RemapGuard keep(std::span(values, n)); big = positive32BitIntegerFor(...); }
// Guards end in the reverse order they began, so nested ones pair up. The
// values need not be objects (SmallIntegers are kept as they are), so a
// guard is never conditional.
class RemapGuard {
 public:
  template <typename... Oops>
  explicit RemapGuard(Oops&... oops) : count(sizeof...(oops)), slots{&oops...} {
    static_assert(sizeof...(oops) >= 1 && sizeof...(oops) <= maxSlots);
    pushAll();
  }
  explicit RemapGuard(std::span<oop> oops) : count(static_cast<int>(oops.size())) {
    MORROW_ASSERT(oops.size() <= maxSlots);
    for (int i = 0; i < count; i++) slots[i] = &oops[static_cast<size_t>(i)];
    pushAll();
  }
  ~RemapGuard() {
    MORROW_ASSERT(remapCount == depth);  // whatever was pushed inside was popped
    for (int i = count; i-- > 0;) *slots[i] = popRemappableOop();
  }
  RemapGuard(const RemapGuard&) = delete;
  RemapGuard& operator=(const RemapGuard&) = delete;

 private:
  static constexpr int maxSlots = 8;
  void pushAll() {
    for (int i = 0; i < count; i++) pushRemappableOop(*slots[i]);
    depth = remapCount;
  }
  int count;
  int depth = 0;
  oop* slots[maxSlots] = {};
};

inline uint32_t freeBytes() { return longAt(freeTail) & ~typeMask; }
extern uint32_t allocationsSinceGC;
extern uint32_t allocationsPerGC;
// Chosen by bench-gcBench (its sweep of counts): against 4000, about 30%
// more objects per second at the same mean pause (about 11 us, the sweep
// visiting only survivors when they are few); 32000 and 64000 add only a
// few percent more and none to the suite's programs, while a collection
// with many survivors, which walks young space, pauses longer in
// proportion. The image may set another (VM parameter 5).
constexpr uint32_t defaultAllocationsPerGC = 16000;
extern uint32_t lowSpaceMargin;
extern bool lowSpacePending;
// The reserve is given up: the margin drops to 0 and the image's low-space
// semaphore is signalled at the next interrupt check.
void signalLowSpace();
// The margin the image set last (primitive 125); after a collection that
// leaves twice that much free, a margin given up is kept again, so the
// next shortage is signalled too.
extern uint32_t lowSpaceReserve;
void rearmLowSpace();

// Advances hashSeed and answers the next 12-bit identity hash.
inline uint32_t nextHash() {
  hashSeed = (hashSeed * 27181 + 13849) & 0xFFFF;
  return hashSeed & hashMask;
}
// The allocation fast path, for the interpreter's inline results: true when
// `total` bytes can be cut from the free tail with no collection due and
// lowSpaceMargin left free, so that bumpAllocate does what the general path
// would.
inline bool canBumpAllocate(uint32_t total) {
  return allocationsSinceGC < allocationsPerGC && uint64_t{freeBytes()} >= uint64_t{total} + 4 + lowSpaceMargin;
}
// Cuts `total` bytes (room checked) from the front of the free tail and
// counts the allocation; answers the chunk.
inline oop bumpAllocate(uint32_t total) {
  uint32_t free = freeBytes();
  oop chunk = freeTail;
  freeTail = chunk + total;
  longAtPut(freeTail, (free - total) | headerTypeFree);
  allocationsSinceGC++;
  objectCount++;  // sizes the forwarding reserve (young collections take the dead off)
  return chunk;
}
// The chunk size of a small instance (<= 252 bytes with its base header) of
// a class with instance specification spec: a class word unless compact.
inline uint32_t smallInstanceChunkBytes(uint32_t spec, uint32_t sizeInBytes) {
  return sizeInBytes + ((spec & compactClassField) ? 0 : 4);
}
// Writes the headers of a small instance into its chunk (sized by
// smallInstanceChunkBytes) with the next hash; answers the object, body
// unwritten.
inline oop writeSmallInstanceHeaders(oop chunk, oop cls, uint32_t spec, uint32_t sizeInBytes) {
  uint32_t header = (((spec & 0x1FFFF) | (nextHash() << hashShift)) & ~sizeMask) | (sizeInBytes & sizeMask);
  if (header & compactClassField) {
    longAtPut(chunk, header | headerTypeShort);
    return chunk;
  }
  longAtPut(chunk, cls | headerTypeClass);
  longAtPut(chunk + 4, header | headerTypeClass);
  return chunk + 4;
}
// Makes the chunk at firstFree the free tail, leaving about one byte per
// object (objectCount) between objectsEnd and heapLimit for forwarding.
void initializeFreeTail(oop firstFree);
// A new instance with `size` indexable elements (bytes for byte formats,
// words otherwise); pointer fields nil, other words 0.
oop instantiateClass(oop cls, uint32_t size);
// A new instance of a known byte size (including the base header, <= 252)
// with every body word set to fill.
oop instantiateSmallClass(oop cls, uint32_t sizeInBytes, oop fill);
// A new Point of two SmallIntegers, or 0 when there is no room.
oop newPoint(int32_t x, int32_t y);
// As instantiateSmallClass, but the body is left for the caller to fill.
oop instantiateContext(oop cls, uint32_t sizeInBytes);
// A shallow copy (all header words too) with a new hash, no mark/root bit.
oop cloneObject(oop o);
// True when at least minFree bytes are free, collecting to get them.
bool sufficientSpaceAfterGC(uint64_t minFree);
// The room check of everything that may fail for want of space (the
// creation primitives, the plugins' instantiation, strings and Points made
// for the image): whether an object of `bytes` (headers included) fits above
// the low-space margin, collecting if not. One that fits only in the reserve
// below the margin is granted, once: the reserve goes to the image, which
// hears of it through its low-space semaphore, so that handling the shortage
// itself can allocate. Objects may have moved afterwards: callers re-read
// what they hold.
bool roomFor(uint64_t bytes);
// Debug aid for tests: set to n > 0, the n-th room check from then on fails
// (and the switch is off again), so that failure paths run without filling
// the heap. The allocator itself never fails: room checks are where a lack
// of space is a primitive failure.
extern uint32_t failRoomCheck;
// True when lowSpaceMargin + bytes + 4 bytes are free or can be freed.
bool sufficientSpaceToAllocate(uint64_t bytes);

// --- heap block (heap.cpp) ---------------------------------------------------
// Obtain the one heap block of `size` bytes at object-space heapBaseAddress;
// sets memoryBase, heapBase and heapLimit. False if the host gives none.
// The heap starts pageOffset bytes into a page (the rest of that page lies
// before it, unused), so that a file whose data starts as far into a page
// can be mapped in place.
bool allocateHeap(uint64_t size, uint32_t pageOffset = 0);
// The collector's card table for a heap of that size, all cards clean.
void allocateCardTable(uint64_t heapBytes);

}  // namespace memory
