// The collector: marking by pointer reversal, weak fields, the sweep, and
// the two collection drivers with their statistics and tenuring.
#include "vm/memory/collector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/verifier.h"

namespace memory {

oop rootTable[rootTableSize + 1];
int rootCount = 0;

uint32_t tenureSurvivorLimit = 2000;
uint32_t growReserve = 4194304;
uint32_t shrinkLimit = 8388608;
oop compactStart = 0;
oop compactEnd = 0;
uint32_t finalizationSignalsPending = 0;
bool tenureRequested = false;

void requestTenure() {
  tenureRequested = true;
  allocationsSinceGC = allocationsPerGC;
}

uint32_t fullGCCount = 0;
uint32_t fullGCMillis = 0;
uint32_t youngGCCount = 0;
uint32_t youngGCMillis = 0;
uint32_t tenureCount = 0;
uint32_t rootOverflowCount = 0;
uint64_t youngGCMicros = 0;
uint64_t fullGCMicros = 0;
uint64_t lastYoungGCMicros = 0;

// The young objects after the last collection: with the allocations since,
// the objects a sweep of the survivors alone takes young space to hold.
static uint32_t youngObjectsAfterCollection = 0;

bool gcStressMode = false;
uint32_t gcStressFullEvery = 50;
static uint32_t stressCollections = 0;

// Tenuring may grow old space by as much as a full collection left in it
// (at least fullGrowthFloor) before it asks for another: garbage that long
// lived objects tenured is then reclaimed at a cost linear in what is
// allocated, and a steady load's memory stays bounded well below the heap.
constexpr uint64_t fullGrowthFloor = 16u << 20;
static uint64_t oldBytesAfterFull = 0;  // 0: not known yet (taken at the first tenure)

void initializeCollector() {
  rootCount = 0;
  tenureRequested = false;
  compactStart = compactEnd = forwardNext = forwardLast = 0;
  finalizationSignalsPending = 0;
  fullGCCount = fullGCMillis = youngGCCount = youngGCMillis = 0;
  tenureCount = rootOverflowCount = 0;
  youngGCMicros = fullGCMicros = lastYoungGCMicros = 0;
  tenureSurvivorLimit = 2000;
  growReserve = 4194304;
  shrinkLimit = 8388608;
  stressCollections = 0;
  youngObjectsAfterCollection = 0;
  oldBytesAfterFull = 0;
}

// --- clocks -------------------------------------------------------------------
static uint64_t microsecondClock() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
// The statistics are kept in milliseconds of a 30-bit clock, as the image
// sees them; the difference is taken modulo 2^30.
static uint32_t millisecondsBetween(uint64_t startMicros, uint64_t endMicros) {
  uint32_t a = static_cast<uint32_t>(startMicros / 1000) & 0x3FFFFFFF;
  uint32_t b = static_cast<uint32_t>(endMicros / 1000) & 0x3FFFFFFF;
  return (b - a) & 0x3FFFFFFF;
}

// --- marking --------------------------------------------------------------------
static inline uint32_t typeByRule(uint32_t header) {
  if ((header & sizeMask) == 0) return headerTypeSizeAndClass;
  return (header & compactClassField) ? headerTypeShort : headerTypeClass;
}
static inline void restoreTypeBits(oop o) {
  uint32_t h = longAt(o);
  longAtPut(o, (h & ~typeMask) | typeByRule(h));
}

uint32_t nonWeakFieldCount(oop o) {
  if (!isWeak(o)) interp::fatalError("Called fixedFieldsOfWeak: with a non-weak oop");
  return fixedFieldCountOfClass(classOf(o));
}

// The fixed field counts of the compact classes, taken before marking: while
// the compact classes array is being traced one of its fields may hold a
// reversed pointer, so a weak instance of a compact class cannot look its
// class up through it.
static uint32_t compactClassFixedFields[32];
void prepareMarking() {
  oop classes = isHeapObject(specialObjects) ? fetchPointer(soCompactClasses, specialObjects) : 0;
  bool ok = isHeapObject(classes);
  uint32_t n = ok ? slotCount(classes) : 0;
  for (uint32_t k = 1; k < 32; k++) {
    oop cls = k <= n ? fetchPointer(k - 1, classes) : 0;
    compactClassFixedFields[k] =
        isHeapObject(cls) && isPointers(cls) && slotCount(cls) > 2 &&
                isSmallInteger(fetchPointer(classInstanceSpecIndex, cls))
            ? fixedFieldCountOfClass(cls)
            : 0;
  }
}
// Byte offset of the last field of o that marking traces when o is reached
// through a reference (weak objects: their fixed fields only).
static inline uint32_t tracedExtent(oop o, uint32_t header) {
  if (((header >> formatShift) & formatMask) != 4) return lastPointerOf(o);
  uint32_t cc = (header >> compactClassShift) & compactClassMask;
  uint32_t fixed = cc ? compactClassFixedFields[cc] : fixedFieldCountOfClass(longAt(o - 4) & ~typeMask);
  uint32_t last = sizeBits(o) - 4;
  return fixed * 4 > last ? last : fixed * 4;
}

// The young objects marking marks, in the order it finds them, so that a
// young sweep with few survivors visits those only and not every dead
// object between them (the count runs past the list's size on overflow).
static constexpr uint32_t survivorListSize = 4096;
static oop survivorList[survivorListSize];
static uint32_t survivorCount = 0;
static inline void noteSurvivor(oop o) {
  if (survivorCount < survivorListSize) survivorList[survivorCount] = o;
  survivorCount++;
}

// Marks everything reachable from root through young objects without a
// stack. field walks down an object's fields towards its header; the chain
// of parents runs through the fields being traced (parentField points at
// the field in the parent, 3 marks the bottom, and an odd value a - 1 is a
// class word at a whose owner's class is being traced). An object whose
// fields are being traced has header type bits 2, which is how the walk
// recognises that it has reached its header.
void markAndTrace(oop root) {
  uint32_t h = longAt(root);
  if (h & markBit) return;
  oop field = root + lastPointerOf(root);
  h = (h & ~typeMask) | headerTypeFree;
  if (root >= youngBase) {
    h |= markBit;
    noteSurvivor(root);
  }
  longAtPut(root, h);
  oop parentField = 3;
  const oop young = youngBase;
  const oop end = objectsEnd;
  oop child;

  for (;;) {
    // StartField
    child = longAt(field);
    if (child & 1) {
      field -= 4;
      continue;
    }
    if ((child & typeMask) == 0) {
      longAtPut(field, parentField);
      parentField = field;
    } else {
      // Reached the header of the object being traced: its fields are done.
      if (child & compactClassField) {
        restoreTypeBits(field);
        goto upward;
      }
      oop classWord = field - 4;
      child = longAt(classWord) & ~typeMask;
      longAtPut(classWord, parentField);
      parentField = classWord | 1;
    }
    // StartObject with child
    {
      uint32_t ch;
      if (child < young || child >= end || ((ch = longAt(child)) & markBit)) {
        field = child;
        goto upward;
      }
      uint32_t extent = tracedExtent(child, ch);
      longAtPut(child, (ch & ~typeMask) | headerTypeFree | markBit);
      noteSurvivor(child);
      field = child + extent;
      continue;
    }

  upward:
    // field holds an object whose tracing is complete.
    for (;;) {
      if (parentField == 3) {
        restoreTypeBits(field);
        return;
      }
      if (parentField & 1) {
        oop a = parentField - 1;
        parentField = longAt(a);
        uint32_t owner = longAt(a + 4);
        uint32_t type = typeByRule(owner);
        longAtPut(a, field + type);
        longAtPut(a + 4, (owner & ~typeMask) + type);
        field = a + 4;
        continue;
      }
      oop next = longAt(parentField);
      longAtPut(parentField, field);
      field = parentField - 4;
      parentField = next;
      break;
    }
  }
}

static void markPhase() {
  survivorCount = 0;
  interp::emptyFreeContextLists();
  if (interp::compilerHooksActive) interp::callCompilerHook(interp::hookMarkRoots);
  prepareMarking();
  markRoots();
}

// --- weak fields ------------------------------------------------------------------
// Runs during the sweep on a survivor whose mark bit was just cleared.
// Referents above it are not swept yet (dead = unmarked); referents below it
// are (dead = the first word of their chunk is a free header). With
// allMarked (before a sweep) every young survivor is still marked.
static void nilDeadReferents(oop o, bool allMarked) {
  uint32_t first = nonWeakFieldCount(o);
  uint32_t n = slotCount(o);
  for (uint32_t i = first; i < n; i++) {
    oop ref = fetchPointer(i, o);
    if (ref == nilObject || !isHeapObject(ref) || ref < youngBase || ref == o) continue;
    bool dead = ref > o || allMarked ? !(longAt(ref) & markBit)
                                     : (longAt(chunkOf(ref)) & typeMask) == headerTypeFree;
    if (dead) {
      storePointerUnchecked(i, o, nilObject);
      finalizationSignalsPending++;
      interp::interruptCheckCounter = 0;
    }
  }
}
void finalizeWeakObject(oop o) { nilDeadReferents(o, false); }

// --- sweep --------------------------------------------------------------------------
// Frees every unmarked chunk of young space, coalescing neighbours, and
// sets compactStart: the first free chunk when the forwarding area can hold
// a block for every survivor, otherwise the free chunk before the last
// survivors that find no block, so that one compaction pass moves only the
// last objects of the heap. The free chunk that reaches objectsEnd becomes
// the free tail (garbage just below the free tail joins it).
uint32_t sweptObjects = 0;

static uint64_t forwardingBlocksAvailable() {
  int64_t forwardStart = (static_cast<int64_t>(freeTail) + 8 + 7) & ~int64_t{7};
  int64_t blocks = (static_cast<int64_t>(heapLimit) - 8 - forwardStart) / 8;
  return blocks > 0 ? static_cast<uint64_t>(blocks) : 0;
}

// Sorts the survivor list; false unless it names each marked young object
// once (marking outside a collection may leave it stale).
static bool survivorListHolds() {
  std::sort(survivorList, survivorList + survivorCount);
  oop previous = 0;
  for (uint32_t i = 0; i < survivorCount; i++) {
    oop o = survivorList[i];
    if (o == previous || o < youngBase || !(longAt(o) & markBit)) return false;
    previous = o;
  }
  return true;
}

// The free chunks a young sweep leaves: each run of dead space between
// survivors becomes one free chunk, and compaction starts at the first free
// chunk that has no forwarding block left for the survivors after it.
namespace {
struct YoungSweep {
  uint64_t available = forwardingBlocksAvailable();
  oop freeChunk = 0;
  uint32_t freeSize = 0;
  oop firstFree = 0;

  void freeSpan(oop from, uint32_t size) {
    if (size == 0) return;
    if (freeChunk) {
      freeSize += size;
      return;
    }
    longAtPut(from, headerTypeFree);
    freeChunk = from;
    freeSize = size;
    if (!firstFree) firstFree = from;
  }
  void keepSurvivor() {
    oop before = freeChunk;
    if (freeChunk) {
      longAtPut(freeChunk, freeSize | headerTypeFree);
      freeChunk = 0;
    }
    if (available > 0)
      available--;
    else
      firstFree = before;
  }
  void finish() {
    if (freeChunk) longAtPut(freeChunk, freeSize | headerTypeFree);
    if (!firstFree) interp::fatalError("expected to find at least one free object");
    if (freeChunk) freeTail = freeChunk;
    compactStart = firstFree;
  }
};
}  // namespace

// sweepYoungSpace from the survivor list: the same free chunks, survivors
// and compactStart, each gap between survivors freed as one chunk.
static uint32_t sweepSurvivors() {
  for (uint32_t i = 0; i < survivorCount; i++)
    if (((longAt(survivorList[i]) >> formatShift) & formatMask) == 4) nilDeadReferents(survivorList[i], true);
  YoungSweep sweep;
  oop position = youngBase;
  for (uint32_t i = 0; i < survivorCount; i++) {
    oop o = survivorList[i];
    oop chunk = chunkOf(o);
    if (chunk < position) interp::fatalError("young survivors overlap");
    sweep.freeSpan(position, chunk - position);
    longAtPut(o, longAt(o) & ~markBit);
    sweep.keepSurvivor();
    position = o + sizeBits(o);
  }
  if (position > objectsEnd) interp::fatalError("sweep failed to find exact end of memory");
  sweep.freeSpan(position, objectsEnd - position);
  sweep.finish();
  uint32_t survivors = survivorCount, young = youngObjectsAfterCollection + allocationsSinceGC;
  sweptObjects = young > survivors ? young - survivors : 0;
  survivorCount = 0;
  return survivors;
}

uint32_t sweepYoungSpace() {
  // The list when it holds every survivor and sorting it costs less than
  // walking what was allocated.
  if (youngBase != heapBase && survivorCount <= survivorListSize &&
      uint64_t{survivorCount} * 8 <= allocationsSinceGC && survivorListHolds())
    return sweepSurvivors();
  survivorCount = 0;
  YoungSweep sweep;
  uint32_t survivors = 0, dead = 0;
  oop chunk = youngBase;
  const oop end = objectsEnd;
  while (chunk < end) {
    oop o = firstObjectAt(chunk);
    uint32_t h = longAt(o);
    uint32_t size, extra;
    if ((h & typeMask) == headerTypeFree) {
      size = h & ~typeMask;
      extra = 0;
    } else {
      size = sizeBits(o);
      extra = o - chunk;
    }
    if (size == 0 || static_cast<uint64_t>(o) + size > end) break;
    if ((h & typeMask) != headerTypeFree && (h & markBit)) {
      longAtPut(o, h & ~markBit);
      if (((h >> formatShift) & formatMask) == 4) finalizeWeakObject(o);
      sweep.keepSurvivor();
      survivors++;
    } else {
      dead += (h & typeMask) != headerTypeFree;
      longAtPut(chunk, headerTypeFree);
      sweep.freeSpan(chunk, extra + size);
    }
    chunk = o + size;
  }
  if (chunk != end) interp::fatalError("sweep failed to find exact end of memory");
  sweep.finish();
  sweptObjects = dead;
  return survivors;
}

// --- drivers ------------------------------------------------------------------------
static void clearRootTable() {
  clearCardsOfRoots(true);
  tenureRequested = false;
  for (int i = 1; i <= rootCount; i++) {
    oop r = rootTable[i];
    longAtPut(r, longAt(r) & ~rootBit);
  }
  rootCount = 0;
}

// A dynamic compiler saves and restores its own state through the hooks
// before a collection (argument 0 young, 1 full) and after it.
static void saveInterpreterState(bool full) {
  if (interp::compilerHooksActive)
    interp::callCompilerHook(interp::hookBeforeCollection, full ? 1 : 0);
  else
    interp::saveRegistersForGC();
}

static void recordActiveContexts() {
  if (interp::compilerHooksActive) {
    interp::callCompilerHook(interp::hookAfterCollection);
    return;
  }
  if (isHeapObject(interp::activeContext)) recordRootIfOld(interp::activeContext);
  if (isHeapObject(interp::theHomeContext)) recordRootIfOld(interp::theHomeContext);
}

static void afterStressCollection() {
  std::string error;
  if (!verifyHeap(&error)) {
    std::string message = "heap verification failed after a collection: " + error;
    interp::fatalError(message.c_str());
  }
  // The next allocation collects again.
  allocationsSinceGC = allocationsPerGC;
}

void youngCollect() {
  if (rootCount >= rootTableSize) {
    rootOverflowCount++;
    fullCollect();
    return;
  }
  if (gcStressMode && gcStressFullEvery > 0 && ++stressCollections % gcStressFullEvery == 0) {
    fullCollect();
    return;
  }
  saveInterpreterState(false);
  uint64_t start = microsecondClock();
  markPhase();
  uint32_t survivors = sweepYoungSpace();
  objectCount -= std::min(objectCount, sweptObjects);
  if (compactStart == freeTail)
    initializeFreeTail(freeTail);
  else
    compactionPass();
  clearCardsOfRoots(false);
  allocationsSinceGC = 0;
  youngGCCount++;
  uint64_t stop = microsecondClock();
  youngGCMillis += millisecondsBetween(start, stop);
  lastYoungGCMicros = stop - start;
  youngGCMicros += lastYoungGCMicros;
  youngObjectsAfterCollection = survivors;
  bool fullDue = false;
  if (survivors > tenureSurvivorLimit || tenureRequested) {
    tenureCount++;
    clearRootTable();
    youngBase = freeTail;
    youngObjectsAfterCollection = 0;
    uint64_t oldBytes = youngBase - heapBase;
    if (oldBytesAfterFull == 0) oldBytesAfterFull = oldBytes;
    fullDue = oldBytes > oldBytesAfterFull + std::max(oldBytesAfterFull, fullGrowthFloor);
  }
  rearmLowSpace();
  interp::restoreRegistersAfterGC();
  recordActiveContexts();
  if (gcStressMode) afterStressCollection();
  if (fullDue) fullCollect();
}

void fullCollect() {
  saveInterpreterState(true);
  uint64_t start = microsecondClock();
  clearRootTable();
  youngBase = heapBase;
  markPhase();
  objectCount = sweepYoungSpace();
  fullCompaction();
  allocationsSinceGC = 0;
  fullGCCount++;
  uint64_t stop = microsecondClock();
  fullGCMillis += millisecondsBetween(start, stop);
  fullGCMicros += stop - start;
  youngBase = freeTail;
  youngObjectsAfterCollection = 0;
  oldBytesAfterFull = youngBase - heapBase;
  rearmLowSpace();
  interp::restoreRegistersAfterGC();
  recordActiveContexts();
  if (gcStressMode) afterStressCollection();
}

// --- stress mode --------------------------------------------------------------------
void setGCStressMode(bool on, uint32_t fullEvery) {
  gcStressMode = on;
  gcStressFullEvery = fullEvery;
  stressCollections = 0;
  if (on) allocationsSinceGC = allocationsPerGC;
}

}  // namespace memory
