// TEMPORARY weak stubs until the interpreter, the process scheduler, become,
// allocation, the collector and the arithmetic primitives land. Every
// definition here is weak: the real one replaces it as soon as it is linked.
// Whoever lands a real definition deletes its stub here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/stubs/modules_stubs.h"

#define WEAK __attribute__((weak))

namespace interp {
// TEMPORARY stubs until the interpreter registers land
WEAK oop activeContext = 0;
WEAK oop theHomeContext = 0;
WEAK oop method = 0;
WEAK oop receiver = 0;
WEAK uint8_t* instructionPointer = nullptr;
WEAK uint32_t* stackPointer = nullptr;
WEAK oop messageSelector = 0;
WEAK int32_t argumentCount = 0;
WEAK oop lookupClass = 0;
WEAK oop receiverClass = 0;
WEAK oop newMethod = 0;
WEAK int32_t primitiveIndex = 0;
WEAK oop methodClass = 0;
WEAK bool successFlag = true;
WEAK int32_t reclaimableContextCount = 0;
// TEMPORARY stub until the method cache lands
WEAK uint32_t methodCache[512 * 8];
WEAK void flushMethodCache() { memset(methodCache, 0, sizeof methodCache); }
// TEMPORARY stub until the compiler hooks land
WEAK std::array<CompilerHook, 15> compilerHooks{};
WEAK bool compilerHooksActive = false;
// TEMPORARY stub until the process scheduler lands
WEAK bool signalExternalSemaphore(int32_t) { return false; }
// TEMPORARY stub until the display primitives land
WEAK bool deferDisplayUpdates = false;
// TEMPORARY stub until the interpreter lands
WEAK void fatalError(const char* message) {
  printf("\n%s\n\n", message);
  fflush(stdout);
  exit(-1);
}
}  // namespace interp

namespace memory {
// TEMPORARY stub until become lands
WEAK bool become(oop, oop, bool) { return false; }
// TEMPORARY stubs until the collector lands
WEAK oop rootTable[rootTableSize + 1];
WEAK int rootCount = 0;
WEAK void youngCollect() {}
WEAK void fullCollect() {}

// TEMPORARY stubs until allocation lands: a bump allocator in the free tail.
WEAK oop remapStack[remapStackSize + 1];
WEAK int remapCount = 0;
WEAK void initializeFreeTail(oop firstFree) {
  freeTail = firstFree;
  objectsEnd = heapLimit - 4;
  longAtPut(freeTail, (objectsEnd - freeTail) | headerTypeFree);
  longAtPut(objectsEnd, endMarker);
}
static oop allocateChunk(oop cls, uint32_t fmt, uint32_t bodyBytes) {
  uint32_t bytes = 4 + bodyBytes;
  bool small = bytes / 4 < 64;
  uint32_t extra = small ? 4 : 8;
  if (freeTail + extra + bytes + 4 > objectsEnd) return 0;
  oop chunk = freeTail;
  oop o = chunk + extra;
  if (small) {
    longAtPut(chunk, cls | headerTypeClass);
    longAtPut(o, (fmt << formatShift) | bytes | headerTypeClass);
  } else {
    longAtPut(chunk, bytes);
    longAtPut(chunk + 4, cls);
    longAtPut(o, (fmt << formatShift) | headerTypeSizeAndClass);
  }
  initializeFreeTail(o + bytes);
  return o;
}
WEAK oop instantiateClass(oop cls, uint32_t size) {
  uint32_t spec = instanceSpecOfClass(cls);
  uint32_t fmt = (spec >> formatShift) & formatMask;
  uint32_t fixed = fixedFieldCountOfSpec(spec);
  uint32_t body = fmt < 8 ? (fixed + size) * 4 : (size + 3) & ~3u;
  if (fmt >= 8) fmt = (fmt & ~3u) | ((body - size) & 3);
  oop o = allocateChunk(cls, fmt, body);
  if (o) {
    uint32_t fill = fmt < 8 && fmt != 6 ? nilObject : 0;
    for (uint32_t i = 0; i < body / 4; i++) longAtPut(o + 4 + 4 * i, fill);
  }
  return o;
}
WEAK oop instantiateSmallClass(oop cls, uint32_t sizeInBytes, oop fill) {
  uint32_t fmt = (instanceSpecOfClass(cls) >> formatShift) & formatMask;
  oop o = allocateChunk(cls, fmt, sizeInBytes - 4);
  if (o)
    for (uint32_t i = 0; i < (sizeInBytes - 4) / 4; i++) longAtPut(o + 4 + 4 * i, fill);
  return o;
}
WEAK oop cloneObject(oop) { return 0; }
}  // namespace memory

namespace prims {
using namespace memory;
// TEMPORARY stubs until the arithmetic primitives land
static oop largeInteger(uint32_t cls, uint32_t magnitude) {
  oop o = instantiateClass(splObj(cls), 4);
  if (o)
    for (uint32_t i = 0; i < 4; i++) storeByte(i, o, static_cast<uint8_t>(magnitude >> (8 * i)));
  return o;
}
static bool largeMagnitude(oop o, uint32_t cls, uint32_t* magnitude) {
  if (isSmallInteger(o) || classOf(o) != splObj(cls) || byteSizeOf(o) != 4) return false;
  *magnitude = 0;
  for (uint32_t i = 0; i < 4; i++) *magnitude |= static_cast<uint32_t>(fetchByte(i, o)) << (8 * i);
  return true;
}
WEAK oop positive32BitIntegerFor(uint32_t value) {
  return value <= static_cast<uint32_t>(maxSmallInteger) ? smallIntegerFor(static_cast<int32_t>(value))
                                                          : largeInteger(soClassLargePositiveInteger, value);
}
WEAK uint32_t positive32BitValueOf(oop o) {
  if (isSmallInteger(o) && smallIntegerValue(o) >= 0) return static_cast<uint32_t>(smallIntegerValue(o));
  uint32_t m;
  if (largeMagnitude(o, soClassLargePositiveInteger, &m)) return m;
  interp::primitiveFail();
  return 0;
}
WEAK oop signed32BitIntegerFor(int32_t value) {
  if (fitsSmallInteger(value)) return smallIntegerFor(value);
  if (value > 0) return largeInteger(soClassLargePositiveInteger, static_cast<uint32_t>(value));
  return largeInteger(soClassLargeNegativeInteger, 0u - static_cast<uint32_t>(value));
}
WEAK int32_t signed32BitValueOf(oop o) {
  if (isSmallInteger(o)) return smallIntegerValue(o);
  uint32_t m;
  if (largeMagnitude(o, soClassLargePositiveInteger, &m) && m <= 0x7FFFFFFFu) return static_cast<int32_t>(m);
  if (largeMagnitude(o, soClassLargeNegativeInteger, &m) && m <= 0x80000000u)
    return static_cast<int32_t>(0u - m);
  interp::primitiveFail();
  return 0;
}
WEAK double fetchFloat(oop f) {
  uint64_t bits = (static_cast<uint64_t>(fetchWord(0, f)) << 32) | fetchWord(1, f);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}
WEAK oop floatObjectOf(double value) {
  oop f = instantiateSmallClass(splObj(soClassFloat), 12, 0);
  if (!f) return 0;
  uint64_t bits;
  memcpy(&bits, &value, 8);
  storeWord(0, f, static_cast<uint32_t>(bits >> 32));
  storeWord(1, f, static_cast<uint32_t>(bits));
  return f;
}
}  // namespace prims
