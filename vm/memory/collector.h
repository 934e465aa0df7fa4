// Garbage collector interface: the write barrier, the root table and the
// two collections (young and full), plus their statistics; the forwarding
// machinery shared by compaction and become; enumeration.
//
// Write barrier rule: after storing a reference `value` into a field of an
// object below youngBase, call noteStore(object, value). Stores into young
// objects and stores of SmallIntegers need none. The interpreter writes into
// the active context and its home without the barrier; both are recorded
// with recordRootIfOld whenever they become active.
//
// Between collections every mark bit is clear and every header type is the
// one the header type rule (objectFormat.h) gives. During marking the type
// bits of an object whose fields are being traced are 2 and the reversed
// pointer chain lives in the traced fields (collector.cpp).
//
// Forwarding (compaction.cpp): the area from objectsEnd up to heapLimit
// holds 8-byte aligned blocks, [0] new address, [1] real base header,
// [2] the forwarded object (one-way become only, 16-byte blocks). A
// forwarded object's base header is
//   (real header & 3) | (block address >> 1) | markBit
// so blocks must lie below 2^31. Forwarding exists only inside one
// compaction pass or one become; both end with initializeFreeTail.
#pragma once

#include "vm/memory/objectMemory.h"

namespace memory {

constexpr int rootTableSize = 2500;
extern oop rootTable[rootTableSize + 1];  // counted from 1
extern int rootCount;

// A root table this full asks for a young collection that tenures (which
// empties the table) at the next allocation, before the table overflows
// into a full collection.
constexpr int rootTableTenureLevel = rootTableSize * 4 / 5;
extern bool tenureRequested;
void requestTenure();
inline void recordRoot(oop object) {
  longAtPut(object, longAt(object) | rootBit);
  rootTable[++rootCount] = object;
  if (rootCount == rootTableTenureLevel) requestTenure();
}

// Cards: large old pointer objects (arrays of thousands of slots) are
// remembered by the 512-byte cards their young references were stored in,
// so a young collection traces and remaps only the cards written since
// the last tenure, not the whole object. The card table lives outside the
// heap, one byte per card; the image format is unchanged.
constexpr uint32_t cardShift = 9;
constexpr uint32_t cardedMinBytes = 4096;
extern uint8_t* cardTable;
inline uint8_t& cardOf(oop address) { return cardTable[(address - heapBase) >> cardShift]; }
// Only size-and-class headers can be this large: the cheap test first.
inline bool isCardedHeader(oop o, uint32_t header) {
  uint32_t format = (header >> formatShift) & formatMask;
  return (header & typeMask) == headerTypeSizeAndClass && (format == 2 || (format == 3 && !isContextHeader(header))) &&
         (longAt(o - 8) & ~typeMask) >= cardedMinBytes;
}
inline bool isCarded(oop o) { return isCardedHeader(o, longAt(o)); }
// The slow half of the write barrier: the root table, and the card of
// `field` (0: any field, so every card of the object).
void rememberStore(oop object, oop field);

// After storing `value` into the field at address `field` of `object`.
inline void noteStoreAt(oop object, oop field, oop value) {
  if (object < youngBase && !isSmallInteger(value) && value >= youngBase) {
    uint32_t h = longAt(object);
    if (!(h & rootBit) || (h & typeMask) == headerTypeSizeAndClass) rememberStore(object, field);
  }
}
inline void noteStore(oop object, oop value) { noteStoreAt(object, 0, value); }
inline void recordRootIfOld(oop object) {
  if (!isSmallInteger(object) && object < youngBase && !(longAt(object) & rootBit) &&
      rootCount < rootTableSize)
    recordRoot(object);
}
// Store with the write barrier.
inline void storePointer(uint32_t index, oop object, oop value) {
  oop field = object + 4 + 4 * index;
  longAtPut(field, value);
  noteStoreAt(object, field, value);
}

// The cards of a carded root: its young referents marked, or remapped.
void markCardedRoot(oop root);
void updateCardedRoot(oop root, void (*update)(oop field));
// Clears the cards of every carded root (all its referents are old now),
// or only the inner cards that no longer refer to young objects.
void clearCardsOfRoots(bool all);

// --- collector state (collector.cpp) ---------------------------------------
extern uint32_t tenureSurvivorLimit;  // default 2000
extern uint32_t growReserve;          // VM parameter 25, bytes
extern uint32_t shrinkLimit;          // VM parameter 24, bytes
extern oop compactStart;              // set by the sweep
extern oop compactEnd;                // set by each compaction pass
extern uint32_t finalizationSignalsPending;
extern uint32_t sweptObjects;             // the objects the last sweep freed

// Statistics; milliseconds from a 30-bit millisecond clock.
extern uint32_t fullGCCount;
extern uint32_t fullGCMillis;
extern uint32_t youngGCCount;
extern uint32_t youngGCMillis;
extern uint32_t tenureCount;
extern uint32_t rootOverflowCount;
// Finer pause figures for benchmarks (not seen by the image).
extern uint64_t youngGCMicros;
extern uint64_t fullGCMicros;
extern uint64_t lastYoungGCMicros;

// Resets the root table, the forwarding registers and the statistics, and
// sets the tunable parameters to their defaults (done after every load).
void initializeCollector();

void youngCollect();
void fullCollect();

// The pieces, for tests and for the snapshot and segment code.
void markAndTrace(oop root);
uint32_t sweepYoungSpace();  // answers the survivor count
void finalizeWeakObject(oop o);
uint32_t nonWeakFieldCount(oop o);

// --- GC stress mode ----------------------------------------------------------
// When on, every allocation is preceded by a young collection, every
// gcStressFullEvery-th collection is a full one, and the heap verifier runs
// after each (a failure is fatal). Set by start-up (the --gc-stress option or
// MORROW_GC_STRESS) or by tests.
extern bool gcStressMode;
extern uint32_t gcStressFullEvery;
void setGCStressMode(bool on, uint32_t fullEvery = 50);

// --- roots (gcRoots.cpp) -------------------------------------------------------
// Every root of a collection: the special objects array, the interpreter's
// object registers, the remap stack, then the root table.
void markRoots();
// The same without the root table (the image segment store marks the whole
// heap as young from these alone).
void markRegisterRoots();
// Notes the compact classes' shapes that markAndTrace needs for weak
// objects; a collection does it itself, other callers of markAndTrace first.
void prepareMarking();
// After objects moved: every register holding an oop outside the heap's
// objects (nil/false/true, specialObjects, interpreter registers, remap
// stack) is replaced by its forwarded address and the caches are flushed.
void remapRoots();
// True when `o` can be read as an object of the current heap.
inline bool isHeapObject(oop o) {
  return !isSmallInteger(o) && (o & 3) == 0 && o >= heapBase && o < objectsEnd;
}

// --- forwarding and compaction (compaction.cpp) -------------------------------
extern oop forwardNext;  // the last block handed out
extern oop forwardLast;  // highest address at which a block may start
extern uint32_t bytesPerBlock;

uint32_t setUpForwarding(uint32_t blockBytes);  // answers the block count
oop takeForwardingBlock();                      // 0 when none is left
// Forwards o to newAddress; false when no block is left.
bool forward(oop o, oop newAddress);
inline bool isForwarded(oop o) { return (longAt(o) & markBit) != 0; }
inline oop forwardingBlockOf(oop o) { return (longAt(o) & ~typeMask) << 1; }
inline uint32_t realHeaderOf(oop o) {
  uint32_t h = longAt(o);
  return (h & markBit) ? longAt(((h & ~typeMask) << 1) + 4) : h;
}
inline oop remap(oop o) {
  if (isSmallInteger(o) || !(longAt(o) & markBit)) return o;
  return longAt(forwardingBlockOf(o));
}
void remapPointers(oop from, oop to);
oop compactionPass();
void fullCompaction();
extern uint32_t lastFullCompactionPasses;  // passes the last full compaction took

// --- become and enumeration (become.cpp) ---------------------------------------
// Exchanges (twoWay) or redirects the identities of the elements of two
// Arrays. Fails without changing anything unless both are Arrays of equal
// size holding only objects, the elements are distinct (two-way: all of
// both arrays; one-way: the first array's, none of which is in the second)
// and the forwarding area holds the blocks needed.
bool become(oop array1, oop array2, bool twoWay);
// The first object after o in heap order that is not a free chunk, or 0.
oop accessibleObjectAfter(oop o);
// The first object of the heap, or 0 when it holds none.
oop firstAccessibleObject();

}  // namespace memory
