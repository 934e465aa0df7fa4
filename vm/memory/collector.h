// Garbage collector interface: the write barrier, the root table and the
// two collections (young and full), plus their statistics.
//
// Write barrier rule: after storing a reference `value` into a field of an
// object below youngBase, call noteStore(object, value). Stores into young
// objects and stores of SmallIntegers need none. The interpreter writes into
// the active context and its home without the barrier; both are recorded
// with recordRootIfOld whenever they become active.
#pragma once

#include "vm/memory/objectMemory.h"

namespace memory {

constexpr int rootTableSize = 2500;
extern oop rootTable[rootTableSize + 1];  // counted from 1
extern int rootCount;

inline void recordRoot(oop object) {
  longAtPut(object, longAt(object) | rootBit);
  rootTable[++rootCount] = object;
}
inline void noteStore(oop object, oop value) {
  if (object < youngBase && !isSmallInteger(value) && value >= youngBase &&
      !(longAt(object) & rootBit) && rootCount < rootTableSize)
    recordRoot(object);
}
inline void recordRootIfOld(oop object) {
  if (!isSmallInteger(object) && object < youngBase && !(longAt(object) & rootBit) &&
      rootCount < rootTableSize)
    recordRoot(object);
}
// Store with the write barrier.
inline void storePointer(uint32_t index, oop object, oop value) {
  longAtPut(object + 4 + 4 * index, value);
  noteStore(object, value);
}

void youngCollect();
void fullCollect();

}  // namespace memory
