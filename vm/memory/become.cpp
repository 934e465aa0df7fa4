// Become (two-way exchange and one-way redirection of identities) and the
// heap-order enumeration of objects.
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace memory {

// Every element must be forwarded at most once, or its first block would
// be lost and its header never restored. Uses the mark bits, which are
// clear outside a collection, and clears them again before answering.
static bool elementsAreDistinct(oop array1, oop array2, uint32_t n, bool twoWay) {
  bool ok = true;
  uint32_t marked1 = 0, marked2 = 0;
  for (; marked1 < n && ok; marked1++) {
    oop e = fetchPointer(marked1, array1);
    if (isMarked(e)) {
      ok = false;
      break;
    }
    longAtPut(e, longAt(e) | markBit);
  }
  if (ok) {
    for (; marked2 < n; marked2++) {
      oop e = fetchPointer(marked2, array2);
      if (isMarked(e)) {
        ok = false;
        break;
      }
      // One-way targets may repeat: only check them against the first array.
      if (twoWay) longAtPut(e, longAt(e) | markBit);
    }
  }
  for (uint32_t i = 0; i < marked1; i++) {
    oop e = fetchPointer(i, array1);
    longAtPut(e, longAt(e) & ~markBit);
  }
  if (twoWay)
    for (uint32_t i = 0; i < marked2; i++) {
      oop e = fetchPointer(i, array2);
      longAtPut(e, longAt(e) & ~markBit);
    }
  return ok;
}

bool become(oop array1, oop array2, bool twoWay) {
  oop classArray = splObj(soClassArray);
  if (!isHeapObject(array1) || !isHeapObject(array2)) return false;
  if (classOf(array1) != classArray || classOf(array2) != classArray) return false;
  uint32_t last = lastPointerOf(array1);
  if (last != lastPointerOf(array2)) return false;
  uint32_t n = last / 4;
  bool allYoung = array1 >= youngBase && array2 >= youngBase;
  for (uint32_t i = 0; i < n; i++) {
    oop e1 = fetchPointer(i, array1), e2 = fetchPointer(i, array2);
    if (!isHeapObject(e1) || !isHeapObject(e2)) return false;
    // What reads a context (returns, the collector) must never meet another kind.
    if (isContext(e1) != isContext(e2)) return false;
    allYoung = allYoung && e1 >= youngBase && e2 >= youngBase;
  }
  if (!elementsAreDistinct(array1, array2, n, twoWay)) return false;

  uint64_t needed = twoWay ? 2ull * n : n;
  if (setUpForwarding(twoWay ? 8 : 16) < needed) {
    initializeFreeTail(freeTail);
    return false;
  }
  interp::saveRegistersForGC();
  oop firstBlock = forwardNext + bytesPerBlock;
  for (uint32_t i = n; i-- > 0;) {
    oop e1 = fetchPointer(i, array1), e2 = fetchPointer(i, array2);
    forward(e1, e2);
    if (twoWay) forward(e2, e1);
  }

  // Old objects may hold unrecorded young references once the root table
  // has filled up, so only a complete table allows remapping young space.
  if (allYoung && rootCount < rootTableSize)
    remapPointers(youngBase, objectsEnd);
  else
    remapPointers(heapBase, objectsEnd);

  // The blocks, not the arrays (whose elements are remapped by now), say
  // which headers to restore.
  if (twoWay) {
    for (oop b = firstBlock; b < firstBlock + 16 * n; b += 16) {
      oop e1 = longAt(b + 8), e2 = longAt(b);  // each block holds its target
      uint32_t h1 = longAt(b + 4), h2 = longAt(b + 12);
      longAtPut(e1, (h1 & ~hashField) | (h2 & hashField));
      longAtPut(e2, (h2 & ~hashField) | (h1 & hashField));
    }
  } else {
    for (oop b = firstBlock; b < firstBlock + 16 * n; b += 16) {
      oop target = longAt(b), e1 = longAt(b + 8);
      uint32_t h1 = longAt(b + 4);
      longAtPut(e1, h1);
      longAtPut(target, (longAt(target) & ~hashField) | (h1 & hashField));
    }
  }
  initializeFreeTail(freeTail);
  interp::restoreRegistersAfterGC();
  return true;
}

// --- enumeration ---------------------------------------------------------------------
oop accessibleObjectAfter(oop o) {
  for (oop next = objectAfter(o); next < objectsEnd; next = objectAfter(next))
    if (!isFreeChunk(next)) return next;
  return 0;
}

oop firstAccessibleObject() {
  oop o = firstObjectAt(heapBase);
  if (o >= objectsEnd) return 0;
  return isFreeChunk(o) ? accessibleObjectAfter(o) : o;
}

}  // namespace memory
