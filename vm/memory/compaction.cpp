// Forwarding blocks, pointer remapping, one compaction pass and full
// compaction. The block and forwarded-header layouts are in collector.h.
#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace memory {

oop forwardNext = 0;
oop forwardLast = 0;
uint32_t bytesPerBlock = 8;
// Nothing below this is forwarded: remapping skips such referents without
// reading their headers (a compaction pass moves only from compactStart on).
static oop forwardedFloor = 0;

// --- forwarding ------------------------------------------------------------------
uint32_t setUpForwarding(uint32_t blockBytes) {
  bytesPerBlock = blockBytes;
  forwardedFloor = heapBase;
  longAtPut(freeTail, endMarker);  // the free tail shrinks to its header
  objectsEnd = freeTail + 4;
  longAtPut(objectsEnd, endMarker);
  forwardNext = (objectsEnd + 4 + 7) & ~oop{7};
  forwardLast = heapLimit - blockBytes;
  if (forwardLast < forwardNext) return 0;
  return (forwardLast - forwardNext) / blockBytes;
}

oop takeForwardingBlock() {
  if (forwardNext > forwardLast) return 0;
  forwardNext += bytesPerBlock;
  return forwardNext <= forwardLast ? forwardNext : 0;
}

// Saves the new address and the real header in a block and leaves a marked pointer to that block
// in o's header. The body stays where it is until the move loop of compactionPass. Answers false,
// with o unchanged, once the blocks run out.
bool forward(oop o, oop newAddress) {
  oop block = takeForwardingBlock();
  if (!block) return false;
  uint32_t header = longAt(o);
  longAtPut(block, newAddress);
  longAtPut(block + 4, header);
  if (bytesPerBlock == 16) longAtPut(block + 8, o);
  // Half of a multiple of 8 is still a multiple of 4, so the header type fits in the low bits:
  // block 0x1008 is stored as 0x804.
  longAtPut(o, (header & typeMask) | (block >> 1) | markBit);
  return true;
}

// --- sizes from a real header ----------------------------------------------------------
// The accessors of objectMemory.h read the base header in place, which is
// the forwarded one while an object is forwarded.
static inline uint32_t sizeWithHeader(oop o, uint32_t header) {
  return (header & typeMask) == headerTypeSizeAndClass ? longAt(o - 8) & ~typeMask
                                                      : header & sizeMask;
}
static inline uint32_t lastPointerWithHeader(oop o, uint32_t header) {
  uint32_t f = (header >> formatShift) & formatMask;
  if (f <= 4) {
    uint32_t bytes = sizeWithHeader(o, header) - 4;
    if (isContextHeader(header)) {
      oop sp = longAt(o + 4 + 4 * 2);  // the stack pointer field, read raw (the header is forwarded)
      int32_t n = isSmallInteger(sp) ? smallIntegerValue(sp) : 0;
      uint32_t slots = bytes / 4;
      uint32_t maxStack = slots > 6 ? slots - 6 : 0;
      uint32_t used = n < 0 ? 0 : static_cast<uint32_t>(n) > maxStack ? maxStack : static_cast<uint32_t>(n);
      return (used + 6) * 4;
    }
    return bytes;
  }
  if (f < 12) return 0;
  uint32_t last = (literalCountOfHeader(longAt(o + 4)) + 1) * 4;
  uint32_t bytes = sizeWithHeader(o, header) - 4;
  return last > bytes ? bytes : last;
}
// Chunk size and the address of the next chunk, seen through forwarding.
static inline oop nextChunkAfter(oop o) {
  uint32_t h = realHeaderOf(o);
  return o + ((h & typeMask) == headerTypeFree ? h & ~typeMask : sizeWithHeader(o, h));
}

// --- remapping ----------------------------------------------------------------------------
static inline bool isForwardedReference(oop v) {
  return (v & typeMask) == 0 && v >= forwardedFloor && v < objectsEnd && (longAt(v) & markBit);
}

// Records o in the root table; its real header may be in a block.
static void recordRootOfForwarded(oop o) {
  // For a forwarded object the bit has to go into the saved header, because the move loop writes
  // that one back over the word at o.
  oop headerAddress = (longAt(o) & markBit) ? forwardingBlockOf(o) + 4 : o;
  uint32_t h = longAt(headerAddress);
  if ((h & rootBit) || rootCount >= rootTableSize) return;
  longAtPut(headerAddress, h | rootBit);
  rootTable[++rootCount] = o;
}

// A young referent stored into a carded object by the remapping (become)
// dirties its card like a store would.
static inline bool updateField(oop a, bool carded) {
  oop v = longAt(a);
  if (!isForwardedReference(v)) return false;
  oop moved = longAt(forwardingBlockOf(v));
  longAtPut(a, moved);
  if (moved < youngBase) return false;
  if (carded) cardOf(a) = 1;
  return true;
}

static void updateCardedField(oop a) { updateField(a, false); }

static void updatePointersIn(oop o, bool cardsOnly = false) {
  uint32_t header = realHeaderOf(o);
  bool old = o < youngBase;
  bool carded = old && isCardedHeader(o, header);
  bool refersToYoung = false;
  if (cardsOnly && carded) {
    // Outside the range being remapped every young referent is in a dirty card.
    updateCardedRoot(o, updateCardedField);
  } else {
    uint32_t last = lastPointerWithHeader(o, header);
    for (oop a = o + 4; a <= o + last; a += 4) refersToYoung |= updateField(a, carded);
  }
  if ((header & typeMask) != headerTypeShort) {
    uint32_t classWord = longAt(o - 4);
    oop cls = classWord & ~typeMask;
    if (isForwardedReference(cls)) {
      oop moved = longAt(forwardingBlockOf(cls));
      longAtPut(o - 4, moved | (classWord & typeMask));
      refersToYoung |= moved >= youngBase;
    }
  }
  if (old && refersToYoung) recordRootOfForwarded(o);
}

void remapPointers(oop from, oop to) {
  if (interp::compilerHooksActive)
    interp::callCompilerHook(interp::hookPointersRemapped, static_cast<int32_t>(from), static_cast<int32_t>(to));
  remapRoots();
  int entries = rootCount;  // entries added below are already up to date
  for (int i = 1; i <= entries; i++) {
    oop r = rootTable[i];
    if (r < from || r >= to) updatePointersIn(r, true);
  }
  oop chunk = from;
  while (chunk < to) {
    oop o = firstObjectAt(chunk);
    // A forwarded header keeps its type bits, so only free chunks read 2.
    if ((longAt(o) & typeMask) != headerTypeFree) updatePointersIn(o);
    oop next = nextChunkAfter(o);
    if (next <= o) interp::fatalError("heap walk failed while remapping pointers");
    chunk = next;
  }
}

// --- compaction --------------------------------------------------------------------------
static bool lastPassMoved = false;
uint32_t lastFullCompactionPasses = 0;

oop compactionPass() {
  setUpForwarding(8);
  forwardedFloor = compactStart;
  uint32_t bytesFreed = 0;
  compactEnd = objectsEnd;
  for (oop chunk = compactStart; chunk < objectsEnd;) {
    oop o = firstObjectAt(chunk);
    uint32_t h = longAt(o);
    uint32_t size;
    if ((h & typeMask) == headerTypeFree) {
      size = h & ~typeMask;
      bytesFreed += size;
    } else {
      size = sizeBits(o);
      if (!forward(o, o - bytesFreed)) {
        compactEnd = chunk;
        break;
      }
    }
    chunk = o + size;
  }

  remapPointers(youngBase, objectsEnd);

  oop lastMoved = 0;
  for (oop chunk = compactStart; chunk < compactEnd;) {
    oop o = firstObjectAt(chunk);
    uint32_t h = longAt(o);
    if (h & markBit) {
      oop block = forwardingBlockOf(o);
      oop newAddress = longAt(block);
      uint32_t real = longAt(block + 4);
      longAtPut(o, real);
      uint32_t size = sizeWithHeader(o, real);
      uint32_t extra = o - chunk;
      oop next = o + size;
      uint32_t delta = o - newAddress;
      if (delta) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(pointerForOop(chunk - delta));
        const uint32_t* src = reinterpret_cast<const uint32_t*>(pointerForOop(chunk));
        for (uint32_t i = 0, n = (extra + size) / 4; i < n; i++) dst[i] = src[i];
      }
      lastMoved = newAddress;
      chunk = next;
    } else {
      chunk = o + ((h & typeMask) == headerTypeFree ? h & ~typeMask : sizeBits(o));
    }
  }

  oop newFree;
  lastPassMoved = lastMoved != 0;
  if (lastMoved) {
    newFree = lastMoved + sizeBits(lastMoved);
    longAtPut(newFree, bytesFreed | headerTypeFree);
  } else if (isFreeChunk(compactStart) && objectAfter(compactStart) == firstObjectAt(compactEnd)) {
    newFree = compactStart;
  } else {
    newFree = freeTail;
  }
  if (objectAfter(newFree) == objectsEnd)
    initializeFreeTail(newFree);
  else
    initializeFreeTail(freeTail);
  return newFree;
}

void fullCompaction() {
  oop start = 0;
  for (oop chunk = heapBase; chunk < objectsEnd;) {
    oop o = firstObjectAt(chunk);
    if (isFreeChunk(o)) {
      start = o;
      break;
    }
    chunk = o + sizeBits(o);
  }
  if (!start) interp::fatalError("expected to find at least one free object");
  compactStart = start;
  lastFullCompactionPasses = 0;
  if (compactStart == freeTail) {
    initializeFreeTail(freeTail);
    return;
  }
  // Each further pass resumes at the merged chunk, just below the first object that got no block.
  while (compactStart < freeTail) {
    oop before = compactStart;
    compactStart = compactionPass();
    lastFullCompactionPasses++;
    // A pass that could move nothing (no forwarding block left even for the
    // first object) would repeat forever: stop with the heap walkable; the
    // small free tail sends allocation to the low-space path.
    if (!lastPassMoved && compactStart == before) break;
  }
}

}  // namespace memory
