// Image segments: a group of objects exported into one word array and
// imported again in place (the primitives are in snapshotPrimitives.h).
//
// Segment (a word array, format 6) body:
//   word 0    the segment version: 6502 in the low 16 bits; bits 24-31 the
//             most significant byte of the first body word of special
//             object 20 (the doesNotUnderstand: selector) read as a native
//             word, which tells the writer's byte order
//   word 1..  object chunks laid out as in the heap, the first being the
//             copy of the roots array
// Reference words inside the chunks:
//   SmallInteger    unchanged
//   internal        byte offset of the object's base header from the
//                   segment's oop (low bits 00, bit 31 clear)
//   outside         0x80000000 | byte offset, from the out-pointer array's
//                   oop, of the out-pointer field that holds the object
// A class word keeps its two header type bits in either case.
//
// Out-pointer array (an Array of N fields): fields 0 .. N/2 - 2 receive the
// outside objects in the order first met; while storing, field N/2 + i
// holds the saved header of the object in field i.
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace memory {

constexpr uint32_t segmentVersionNumber = 6502;
constexpr uint32_t outPointerFlag = 0x80000000;

// This system's segment version word.
uint32_t imageSegmentVersion();

// Copies what is reachable from the roots Array and not from the rest of
// the system into the segment, the outside objects it refers to into the
// out-pointer array, and cuts both down to what they use (the rest of each
// becomes a separate word array). On failure every header in the heap is
// as it was, the out-pointer fields not taken are nil, and it answers false.
bool storeImageSegment(oop roots, oop segment, oop outPointers);

// Turns the segment's objects back into heap objects in place (byte order,
// relocation, object check) and cuts the segment down to its version word.
// Everything is checked before anything is written: on failure (answer 0)
// the segment is as it was. Answers the first object (the roots array).
oop loadImageSegment(oop segment, oop outPointers);

}  // namespace memory
