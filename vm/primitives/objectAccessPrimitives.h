// Object access primitives: indexed, string and stream access (with the
// indexing cache), method literals, instance variables, a context's stack
// pointer, replace, identity, class, change class, 16- and 32-bit views of
// bit objects, constant fill and store from the stack.
//
// Sizes of an object o:
//   fixed fields   formats 0, 1: every slot; 3, 4: the class's fixed-field
//                  count (never more than the slots); otherwise 0
//   indexable size slots - fixed fields; for a context its stack pointer,
//                  clamped to the slots the object has
//   element i      formats 0-4: field (fixed + i - 1); 5-7: word i - 1;
//                  8 and above: byte i - 1 (compiled methods count from the
//                  header's first byte)
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace prims {

uint32_t fixedFieldsOf(oop o);
uint32_t stSizeOf(oop o);  // indexable size; 0 for SmallIntegers
// For the bytecode loop: what primitiveSize answers for an object without
// fixed fields (formats 2, 6 and 8 up: arrays, words, bytes, methods);
// false for anything else, which the primitive decides.
inline bool plainIndexableSize(oop o, uint32_t* size) {
  if (memory::isSmallInteger(o)) return false;
  const uint32_t fmt = memory::formatOf(o);
  if (fmt != 2 && fmt != 6 && fmt < 8) return false;
  *size = memory::slotCount(o);
  return *size <= static_cast<uint32_t>(memory::maxSmallInteger);
}
// Element `index` (1-based) by the rules above. Both fail (success flag)
// for an index out of range or a value that does not fit; stObjectAt may
// allocate (a 32-bit word above the SmallInteger range).
oop stObjectAt(oop o, int64_t index);
void stObjectAtPut(oop o, int64_t index, oop value);

void primitiveAt();              // 60
void primitiveAtPut();           // 61
void primitiveSize();            // 62
void primitiveStringAt();        // 63
void primitiveStringAtPut();     // 64
void primitiveNext();            // 65
void primitiveNextPut();         // 66
void primitiveAtEnd();           // 67
void primitiveObjectAt();        // 68
void primitiveObjectAtPut();     // 69
void primitiveInstVarAt();       // 73
void primitiveInstVarAtPut();    // 74
void primitiveStoreStackp();     // 76
void primitiveStringReplace();   // 105
void primitiveEquivalent();      // 110
void primitiveClass();           // 111
void primitiveChangeClass();     // 115
void primitiveShortAt();         // 143
void primitiveShortAtPut();      // 144
void primitiveConstantFill();    // 145
void primitiveIntegerAt();       // 165
void primitiveIntegerAtPut();    // 166
void primitiveStoreFieldsFromStack();  // 255

}  // namespace prims
