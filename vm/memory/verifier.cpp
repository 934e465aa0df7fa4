// Heap verifier (see verifier.h).
#include "vm/memory/verifier.h"

#include <cstdio>
#include <vector>

#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"

namespace memory {

namespace {

// A message longer than the 160-byte buffer is cut short by snprintf, not overrun. The text is
// returned as a std::string, so nothing refers to the local buffer afterwards.
std::string describe(const char* what, oop at) {
  char buf[160];
  snprintf(buf, sizeof buf, "%s (at 0x%08x)", what, at);
  return buf;
}

}  // namespace

bool verifyHeap(std::string* error) {
  // Its answer is false, so a check can report and leave in one statement. A null error pointer is
  // accepted: the caller then learns just that the heap failed.
  auto fail = [&](const char* what, oop at) {
    if (error) *error = describe(what, at);
    return false;
  };
  // This must come first: the vector below is sized from freeTail - heapBase, an unsigned
  // difference that would wrap if the registers were out of order.
  if (!(heapBase <= youngBase && youngBase <= freeTail && freeTail < objectsEnd &&
        objectsEnd <= heapLimit))
    return fail("heap registers out of order", freeTail);

  // Pass 1: walk the chunks, check headers, note where objects start.
  std::vector<bool> isObject((freeTail - heapBase) / 4 + 1, false);
  // True for the base header address of an object that pass 1 accepted; addresses inside an object
  // or in a free chunk answer false. Address heapBase + 8 maps to entry 2.
  auto objectAt = [&](oop o) {
    return o >= heapBase && o < freeTail && (o & 3) == 0 && isObject[(o - heapBase) / 4];
  };
  oop chunk = heapBase;
  while (chunk < freeTail) {
    uint32_t first = longAt(chunk);
    uint32_t type = first & typeMask;
    if (type == headerTypeFree) {
      uint32_t size = first & ~typeMask;
      // The sum is made in 64 bits because a corrupt size could wrap a 32-bit address. A size of 0
      // would keep the walk on the same chunk for ever.
      if (size < 4 || uint64_t{chunk} + size > freeTail) return fail("bad free chunk size", chunk);
      chunk += size;
      continue;
    }
    // Extra header words precede the base header, so a chunk at 0x1000 with one class word has its
    // object at 0x1004, and with size and class words at 0x1008.
    oop o = type == headerTypeSizeAndClass ? chunk + 8 : type == headerTypeClass ? chunk + 4 : chunk;
    if (o + 4 > freeTail) return fail("header runs past the free tail", chunk);
    uint32_t h = longAt(o);
    if ((h & typeMask) != type) return fail("chunk and base header disagree on the header type", o);
    // A zero size field means the size has its own word; otherwise a compact class index makes the
    // class word unnecessary.
    uint32_t expected = (h & sizeMask) == 0 ? headerTypeSizeAndClass
                        : (h & compactClassField) ? headerTypeShort
                                                  : headerTypeClass;
    if (type != expected) return fail("header type breaks the header type rule", o);
    if (type == headerTypeSizeAndClass && (longAt(o - 4) & typeMask) != 0)
      return fail("class word of a size-and-class header has type bits", o);
    uint32_t size = sizeBits(o);
    if (size < 4 || uint64_t{o} + size > freeTail) return fail("object size runs past the free tail", o);
    if (h & markBit) return fail("mark bit set outside a collection", o);
    if (h & (1u << 29)) return fail("reserved header bit set", o);
    uint32_t fmt = (h >> formatShift) & formatMask;
    // The added one is the method header word, and size - 4 leaves out the object header: 3
    // literals take 16 bytes, so the object needs at least 20.
    if (fmt >= 12 && (literalCountOf(o) + 1) * 4 > size - 4) return fail("literals run past the method", o);
    isObject[(o - heapBase) / 4] = true;
    chunk = o + size;
  }
  if (chunk != freeTail) return fail("chunk walk does not end at the free tail", chunk);

  // Pass 2: classes and references are objects; root bits match the table.
  int rootBits = 0;
  // This walk relies on header types and sizes, which pass 1 has proved, and on isObject being
  // complete, so forward references can be judged too.
  for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o)) {
    if (isFreeChunk(o)) continue;
    uint32_t cc = compactClassIndex(o);
    if (cc != 0) {
      oop compact = splObj(soCompactClasses);
      // Compact indices start at 1, so index 5 needs an array of at least 5 slots. The array is
      // tested before compactClassAt reads from it.
      if (!objectAt(compact) || slotCount(compact) < cc) return fail("no compact classes array", o);
      oop cls = compactClassAt(cc);
      if (!objectAt(cls) || cls == nilObject) return fail("compact class index names no class", o);
    }
    if (headerType(o) != headerTypeShort && !objectAt(longAt(o - 4) & ~typeMask))
      return fail("class word is not an object", o);
    // The write barrier: an old object holding a young one is in the root
    // table, unless the table filled up. Contexts are exempt: the bytecodes
    // store into them without the barrier, and the collector records the
    // active one before it starts.
    const bool barrierApplies = o < youngBase && !isRoot(o) && rootCount < rootTableSize && !isContext(o);
    for (oop a = o + 4, last = o + lastPointerOf(o); a <= last; a += 4) {
      oop v = longAt(a);
      if (isSmallInteger(v)) continue;
      if (!objectAt(v)) return fail("field refers to no object", a);
      if (barrierApplies && v >= youngBase) return fail("old object refers to a young one without its root bit", o);
    }
    // For a carded old object each field that holds a young reference must also have its card set.
    if (o < youngBase && isCarded(o))
      for (oop a = o + 4, last = o + lastPointerOf(o); a <= last; a += 4) {
        oop v = longAt(a);
        if (!isSmallInteger(v) && v >= youngBase && !cardOf(a)) return fail("young referent in a clean card", a);
      }
    if (isRoot(o)) {
      if (o >= youngBase) return fail("root bit on a young object", o);
      rootBits++;
    }
  }
  for (int i = 1; i <= rootCount; i++) {
    oop r = rootTable[i];
    if (!objectAt(r) || !isRoot(r)) return fail("root table entry without root bit", r);
  }
  // With two table entries but three objects carrying the bit, rootBits is 3 and rootCount 2, so
  // the stray bit is caught without searching the table.
  if (rootBits != rootCount) return fail("root bit on an object missing from the root table", 0);

  if (longAt(freeTail) != ((objectsEnd - freeTail) | headerTypeFree))
    return fail("free tail chunk does not reach objectsEnd", freeTail);
  if (longAt(objectsEnd) != endMarker) return fail("end marker missing", objectsEnd);
  if (!objectAt(specialObjects)) return fail("special objects array is not an object", specialObjects);
  return true;
}

}  // namespace memory
