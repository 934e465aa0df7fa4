// The card table of the large old objects in the root table (collector.h):
// the slow half of the write barrier, and the card walks of a young
// collection.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vm/memory/collector.h"
#include "vm/primitives/interpreterServices.h"

namespace memory {

uint8_t* cardTable = nullptr;

// calloc, not a filled vector: a table this large comes zeroed from the
// system, so only the cards a program dirties ever cost a page.
void allocateCardTable(uint64_t heapBytes) {
  free(cardTable);
  cardTable = static_cast<uint8_t*>(calloc((heapBytes >> cardShift) + 2, 1));
  if (!cardTable) interp::fatalError("out of memory");
}

namespace {

struct CardRange {
  oop firstField, lastField;  // addresses of the object's first and last traced fields
  uint32_t first, last;       // card indices
};
CardRange cardRangeOf(oop o) {
  CardRange r;
  r.firstField = o + 4;
  r.lastField = o + lastPointerOf(o);
  r.first = (r.firstField - heapBase) >> cardShift;
  r.last = (r.lastField - heapBase) >> cardShift;
  return r;
}
// The object's fields within card c.
inline void fieldsInCard(const CardRange& r, uint32_t c, oop* from, oop* to) {
  oop start = heapBase + (c << cardShift);
  *from = std::max(r.firstField, start);
  *to = std::min(r.lastField, start + (1u << cardShift) - 4);
}
inline bool isYoungReference(oop v) { return !isSmallInteger(v) && v >= youngBase && v < objectsEnd; }

}  // namespace

void rememberStore(oop object, oop field) {
  uint32_t h = longAt(object);
  if (!(h & rootBit) && rootCount < rootTableSize) recordRoot(object);
  if (!isCardedHeader(object, h)) return;
  if (field) {
    cardOf(field) = 1;
    return;
  }
  CardRange r = cardRangeOf(object);
  std::memset(cardTable + r.first, 1, r.last - r.first + 1);
}

void markCardedRoot(oop root) {
  CardRange r = cardRangeOf(root);
  for (uint32_t c = r.first; c <= r.last; c++) {
    if (!cardTable[c]) continue;
    oop from, to;
    fieldsInCard(r, c, &from, &to);
    for (oop a = from; a <= to; a += 4) {
      oop v = longAt(a);
      if (isYoungReference(v)) markAndTrace(v);
    }
  }
}

void updateCardedRoot(oop root, void (*update)(oop field)) {
  CardRange r = cardRangeOf(root);
  for (uint32_t c = r.first; c <= r.last; c++) {
    if (!cardTable[c]) continue;
    oop from, to;
    fieldsInCard(r, c, &from, &to);
    for (oop a = from; a <= to; a += 4) update(a);
  }
}

void clearCardsOfRoots(bool all) {
  for (int i = 1; i <= rootCount; i++) {
    oop root = rootTable[i];
    if (!isCarded(root)) continue;
    CardRange r = cardRangeOf(root);
    if (all) {
      std::memset(cardTable + r.first, 0, r.last - r.first + 1);
      continue;
    }
    // The first and last cards may be shared with a neighbour: left dirty.
    for (uint32_t c = r.first + 1; c < r.last; c++) {
      if (!cardTable[c]) continue;
      oop from, to;
      fieldsInCard(r, c, &from, &to);
      bool young = false;
      for (oop a = from; a <= to && !young; a += 4) young = isYoungReference(longAt(a));
      if (!young) cardTable[c] = 0;
    }
  }
}

}  // namespace memory
