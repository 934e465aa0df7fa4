// Object format: how an oop is encoded and what every header bit means.
//
// This is the one place the layout is documented; everything else reads and
// writes objects through these accessors.
//
// oop: a 32-bit word in the 32-bit object space.
//   low bit 1  SmallInteger, value = (int32)oop >> 1, range -2^30 .. 2^30-1
//   low bit 0  address of the object's base header word (word aligned)
// A host pointer is memoryBase + oop; memoryBase = mmap block - heapBase.
//
// Chunk layout (lowest address first):
//   [size word]  [class word]  base header  body...
//   header type 0: size word (bytes incl. base header, low bits 00),
//                  class word (low bits 00), base header (size bits 0)
//   header type 1: class word (class | 01), base header
//   header type 3: base header only; class from compact class index
//   header type 2: free chunk; bits 2-31 = chunk size in bytes
// The first word of every chunk carries the same two type bits, so a heap
// walk can tell how far the base header lies behind the chunk start.
// Free chunk header 6 (a 4-byte free chunk) is the end-of-objects marker.
//
// Base header word:
//   bits  0-1  header type
//   bits  2-7  size in words incl. base header (byte size = hdr & 0xFC),
//              0 for header type 0 (the size word holds it)
//   bits  8-11 format (see below)
//   bits 12-16 compact class index (0 = class in class word)
//   bits 17-28 identity hash
//   bit  29    reserved, 0
//   bit  30    root bit (old object recorded in the root table)
//   bit  31    mark bit (only during GC, become, segment store)
// Header type rule: type 0 iff size bits are 0; else 3 iff compact index
// is non-zero; else 1. The collector restores type bits from this rule.
//
// Formats:
//   0 no fields; 1 fixed pointers; 2 indexable pointers;
//   3 fixed + indexable pointers (contexts: only up to the stack pointer);
//   4 fixed + indexable weak pointers; 5, 7 unused; 6 indexable words;
//   8-11 indexable bytes (low 2 bits = unused trailing bytes);
//   12-15 compiled method (header + literals are pointers, then bytes).
#pragma once

#include <cstdint>
#include <cstring>

using oop = uint32_t;

namespace memory {

// Fixed base of the object space. 0, 1 and 3 serve as sentinels, so the
// heap never starts at 0; the snapshot writes this base, so our own images
// reload with a shift of 0.
constexpr oop heapBaseAddress = 0x00010000;
// heapLimit stays below this, so forwarding blocks lie below 2^31 and byte
// counts of the VM parameters fit SmallIntegers.
constexpr uint64_t objectSpaceLimit = 1ull << 30;

constexpr uint32_t typeMask = 3;
constexpr uint32_t headerTypeSizeAndClass = 0;
constexpr uint32_t headerTypeClass = 1;
constexpr uint32_t headerTypeFree = 2;
constexpr uint32_t headerTypeShort = 3;

constexpr uint32_t sizeMask = 0xFC;
constexpr uint32_t formatShift = 8;
constexpr uint32_t formatMask = 0xF;
constexpr uint32_t compactClassShift = 12;
constexpr uint32_t compactClassMask = 0x1F;
constexpr uint32_t compactClassField = 0x1F000;
constexpr uint32_t hashShift = 17;
constexpr uint32_t hashMask = 0xFFF;
constexpr uint32_t hashField = 0x1FFE0000;
constexpr uint32_t rootBit = 0x40000000;
constexpr uint32_t markBit = 0x80000000;
constexpr uint32_t endMarker = 6;

constexpr int32_t minSmallInteger = -1073741824;
constexpr int32_t maxSmallInteger = 1073741823;

// Compact class indices the VM relies on.
constexpr uint32_t compactIndexPseudoContext = 4;
constexpr uint32_t compactIndexBlockContext = 13;
constexpr uint32_t compactIndexMethodContext = 14;

// Indices into the special objects array (counted from 0).
enum SpecialObject : uint32_t {
  soNil = 0,
  soFalse = 1,
  soTrue = 2,
  soSchedulerAssociation = 3,
  soClassBitmap = 4,
  soClassSmallInteger = 5,
  soClassString = 6,
  soClassArray = 7,
  soClassFloat = 9,
  soClassMethodContext = 10,
  soClassBlockContext = 11,
  soClassPoint = 12,
  soClassLargePositiveInteger = 13,
  soDisplayObject = 14,
  soClassMessage = 15,
  soLowSpaceSemaphore = 17,
  soClassSemaphore = 18,
  soClassCharacter = 19,
  soSelectorDoesNotUnderstand = 20,
  soSelectorCannotReturn = 21,
  soInputSemaphore = 22,
  soSpecialSelectors = 23,
  soCharacterTable = 24,
  soSelectorMustBeBoolean = 25,
  soClassByteArray = 26,
  soCompactClasses = 28,
  soTimerSemaphore = 29,
  soInterruptSemaphore = 30,
  soSelectorCannotInterpret = 34,
  soExternalObjects = 38,
  soFinalizationSemaphore = 41,
  soClassLargeNegativeInteger = 42,
  soClassExternalAddress = 43,
  soClassExternalStructure = 44,
  soClassExternalData = 45,
  soClassExternalFunction = 46,
  soClassExternalLibrary = 47,
  soSelectorAboutToReturn = 48,
  specialObjectCount = 49,
};

// Fields of a class and of a class's instance specification.
constexpr int classSuperclassIndex = 0;
constexpr int classMethodDictIndex = 1;
constexpr int classInstanceSpecIndex = 2;
constexpr int classNameIndex = 6;

// SmallIntegers ------------------------------------------------------------

inline bool isSmallInteger(oop o) { return (o & 1) != 0; }
inline bool isIntegerObject(oop o) { return (o & 1) != 0; }
inline int32_t smallIntegerValue(oop o) { return static_cast<int32_t>(o) >> 1; }
inline oop smallIntegerFor(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) | 1;
}
inline bool fitsSmallInteger(int64_t v) {
  return v >= minSmallInteger && v <= maxSmallInteger;
}

}  // namespace memory
