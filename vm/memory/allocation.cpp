// Allocation: new objects, contexts and copies are cut from the front of the
// free tail; this is also where young collections are triggered (by count)
// and where low space is detected.
#include <algorithm>
#include <cstring>

#include "vm/primitives/interpreterServices.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"

namespace memory {

oop remapStack[remapStackSize + 1];
int remapCount = 0;

uint32_t allocationsSinceGC = 0;
uint32_t allocationsPerGC = defaultAllocationsPerGC;
uint32_t lowSpaceMargin = 0;
uint32_t lowSpaceReserve = 0;
bool lowSpacePending = false;

void initializeFreeTail(oop firstFree) {
  // About one byte per object is kept beyond objectsEnd for forwarding blocks.
  uint64_t reserve = objectCount & ~3u;
  if (uint64_t{heapLimit} < uint64_t{firstFree} + 4 + reserve)
    reserve = uint64_t{heapLimit} - firstFree - 4;
  objectsEnd = static_cast<oop>(heapLimit - reserve);
  freeTail = firstFree;
  longAtPut(freeTail, (objectsEnd - firstFree) | headerTypeFree);
  longAtPut(objectsEnd, endMarker);
}

void rearmLowSpace() {
  if (lowSpaceMargin == 0 && lowSpaceReserve != 0 && !lowSpacePending &&
      freeBytes() >= 2 * uint64_t{lowSpaceReserve})
    lowSpaceMargin = lowSpaceReserve;
}

void signalLowSpace() {
  lowSpacePending = true;
  lowSpaceMargin = 0;
  interp::interruptCheckCounter = 0;
}

bool sufficientSpaceAfterGC(uint64_t minFree) {
  youngCollect();
  if (freeBytes() >= minFree) return true;
  if (lowSpacePending) return false;  // already reported
  fullCollect();
  return freeBytes() >= minFree + 15000;
}

// Space kept free beyond an object that a room check grants.
constexpr uint64_t roomCheckSlack = 2504;

uint32_t failRoomCheck = 0;

bool roomFor(uint64_t bytes) {
  if (failRoomCheck != 0 && --failRoomCheck == 0) return false;
  uint64_t needed = uint64_t{lowSpaceMargin} + roomCheckSlack + bytes;
  if (freeBytes() >= needed || sufficientSpaceAfterGC(needed)) return true;
  if (lowSpaceMargin == 0 || freeBytes() < roomCheckSlack + bytes) return false;
  signalLowSpace();
  return true;
}

bool sufficientSpaceToAllocate(uint64_t bytes) {
  uint64_t minFree = uint64_t{lowSpaceMargin} + bytes + 4;
  return freeBytes() >= minFree || sufficientSpaceAfterGC(minFree);
}

// Takes `total` bytes from the front of the free tail, collecting first when
// the counter says so, dipping into the reserve when space is short, and
// stopping the system when there is no room at all. Answers the chunk.
// Callers keep any oop they hold on the remap stack around this.
static oop takeChunk(uint64_t total) {
  if (allocationsSinceGC >= allocationsPerGC) youngCollect();
  uint64_t wanted = total + 4 + lowSpaceMargin;
  if (freeBytes() < wanted && !sufficientSpaceAfterGC(wanted) && lowSpaceMargin != 0) signalLowSpace();
  if (freeBytes() < total + 4) interp::fatalError("out of memory");
  return bumpAllocate(static_cast<uint32_t>(total));
}

static inline void fillWords(oop from, oop to, uint32_t value) {
  auto* p = reinterpret_cast<uint32_t*>(memoryBase + from);
  std::fill(p, p + (to - from) / 4, value);
}

// Writes the header words for an object of the given base header (type bits
// included) at chunk and answers its oop.
static inline oop writeHeaders(oop chunk, uint32_t header, oop cls, uint32_t byteSize) {
  switch (header & typeMask) {
    case headerTypeSizeAndClass:
      longAtPut(chunk, byteSize);
      longAtPut(chunk + 4, cls);
      longAtPut(chunk + 8, header);
      return chunk + 8;
    case headerTypeClass:
      longAtPut(chunk, cls | headerTypeClass);
      longAtPut(chunk + 4, header);
      return chunk + 4;
    default:
      longAtPut(chunk, header);
      return chunk;
  }
}

oop instantiateClass(oop cls, uint32_t size) {
  uint32_t hash = nextHash();
  uint32_t spec = instanceSpecOfClass(cls);
  uint32_t header = (spec & 0x1FFFF) | (hash << hashShift);
  uint64_t byteSize = (spec & 0xFC) + ((spec >> 9) & 0x300);
  uint32_t format = (header >> formatShift) & formatMask;
  if (format < 8) {
    byteSize += uint64_t{size} * 4;
  } else {
    byteSize += (uint64_t{size} + 3) & ~uint64_t{3};
    header += (3 - ((size - 1) & 3)) << formatShift;  // unused trailing bytes
  }
  // No heap is this large; the space check would fail anyway, but the sizes
  // below must not be truncated to 32 bits first.
  if (byteSize >= objectSpaceLimit) interp::fatalError("out of memory");
  uint32_t extra;
  if (byteSize > 255) {
    header &= ~sizeMask;  // type 0: the size word holds the size
    extra = 8;
  } else {
    header = (header & ~sizeMask) | static_cast<uint32_t>(byteSize);
    if (header & compactClassField) {
      header |= headerTypeShort;
      extra = 0;
    } else {
      header |= headerTypeClass;
      extra = 4;
    }
  }
  oop fill = format <= 4 ? nilObject : 0;
  oop chunk;
  {
    RemapGuard keep(cls);  // written into the class word (unless compact)
    chunk = takeChunk(extra + byteSize);
  }
  oop o = writeHeaders(chunk, header, cls, static_cast<uint32_t>(byteSize));
  fillWords(o + 4, o + static_cast<uint32_t>(byteSize), fill);
  return o;
}

static oop instantiateSmall(oop cls, uint32_t sizeInBytes) {
  uint32_t spec = instanceSpecOfClass(cls);
  oop chunk;
  {
    RemapGuard keep(cls);
    chunk = takeChunk(smallInstanceChunkBytes(spec, sizeInBytes));
  }
  return writeSmallInstanceHeaders(chunk, cls, spec, sizeInBytes);
}

oop instantiateSmallClass(oop cls, uint32_t sizeInBytes, oop fill) {
  oop o = instantiateSmall(cls, sizeInBytes);
  fillWords(o + 4, o + sizeInBytes, fill);
  return o;
}

oop instantiateContext(oop cls, uint32_t sizeInBytes) { return instantiateSmall(cls, sizeInBytes); }

oop newPoint(int32_t x, int32_t y) {
  constexpr uint32_t pointBytes = 4 + 2 * 4;  // the header and x, y
  if (!roomFor(pointBytes + 4)) return 0;
  oop p = instantiateSmall(splObj(soClassPoint), pointBytes);
  storePointerUnchecked(0, p, smallIntegerFor(x));
  storePointerUnchecked(1, p, smallIntegerFor(y));
  return p;
}

oop cloneObject(oop o) {
  uint32_t extra = extraHeaderBytes(o);
  uint32_t total = sizeBits(o) + extra;
  oop chunk;
  {
    RemapGuard keep(o);
    chunk = takeChunk(total);
  }
  std::memcpy(memoryBase + chunk, memoryBase + (o - extra), total);
  oop copy = chunk + extra;
  // Only the low 17 bits survive: a fresh hash, no mark or root bit.
  longAtPut(copy, (longAt(copy) & 0x1FFFF) | (nextHash() << hashShift));
  return copy;
}

}  // namespace memory
