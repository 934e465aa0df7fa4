// Contexts: layouts, sizes, the free lists, and returns.
//
// Method context (compact class 14, class special object 10):
//   0 sender  1 pc (nil once returned)  2 stackp  3 method
//   4 nil at creation, never read  5 receiver  6.. temporaries, then stack
// Block context (compact class 13, class special object 11):
//   0 caller (nil while not running)  1 pc  2 stackp  3 argument count
//   (a SmallInteger here tells a block context from a method context)
//   4 initial pc  5 home  6.. arguments, then stack
// A small context is 92 bytes (header, 6 fixed fields, 16 slots), a large
// one 252 bytes (56 slots); a block context is as large as its home.
//
// Free lists: one per size, linked through field 0, empty = the oop 1. Only
// young method contexts of the two standard sizes go on them, and only while
// reclaimableContextCount is above 0 (no reference to them can exist); the
// collector empties both lists before every collection.
#pragma once

#include <cstdint>

#include "vm/interpreter/interpreter.h"

namespace interp {

enum : uint32_t {
  senderIndex = 0,
  instructionPointerIndex = 1,
  stackPointerIndex = 2,
  methodIndex = 3,
  receiverMapIndex = 4,
  receiverIndex = 5,
  tempFrameStart = 6,
  callerIndex = 0,
  blockArgumentCountIndex = 3,
  initialIPIndex = 4,
  homeIndex = 5,
};
static_assert(receiverIndex == stackBaseField && homeIndex == stackBaseField);
constexpr uint32_t smallContextBytes = 92;
constexpr uint32_t largeContextBytes = 252;
constexpr uint32_t smallContextSlots = 16;
constexpr uint32_t largeContextSlots = 56;
constexpr oop emptyFreeList = 1;

extern oop freeContexts;
extern oop freeLargeContexts;

// A new method context (field 4 nil) of the given size; may collect.
oop allocateNewContext(bool large);

inline bool isContextOop(oop o) {
  return !memory::isSmallInteger(o) && o != 0 && memory::isContext(o);
}
inline bool isMethodContext(oop o) {
  return memory::compactClassIndex(o) == memory::compactIndexMethodContext;
}
// Whether the image may store `value` into field `index` (0-based) of
// `context`: control fields are kept readable as the interpreter reads them
// (sender a context or nil, pc nil or inside the method, stackp within the
// frame and not below the temporaries, a method that fits). Other fields
// take anything.
bool contextFieldAccepts(oop context, uint32_t index, oop value);

// A method context whose method has primitive 198 (unwind) or 199 (handler).
bool isMarkedContext(oop context, int32_t primitive);
inline bool isUnwindMarked(oop context) { return isMarkedContext(context, 198); }

// Recycles `context` after it returned: decreases the reclaimable count and,
// when that was above 0, puts a young standard-size method context on its
// free list.
inline void recycleContextIfPossible(oop context, uint8_t* base) {
  if (reclaimableContextCount <= 0) return;
  reclaimableContextCount--;
  if (!memory::isYoung(context)) return;
  uint32_t* fields = reinterpret_cast<uint32_t*>(base + context);
  uint32_t header = fields[0];
  if ((header & memory::typeMask) == memory::headerTypeSizeAndClass) return;
  // Compact class and size in one comparison.
  constexpr uint32_t keyMask = memory::compactClassMask << memory::compactClassShift | memory::sizeMask;
  constexpr uint32_t methodContextKey = memory::compactIndexMethodContext << memory::compactClassShift;
  uint32_t key = header & keyMask;
  if (key == (methodContextKey | smallContextBytes)) {
    fields[1 + senderIndex] = freeContexts;
    freeContexts = context;
  } else if (key == (methodContextKey | largeContextBytes)) {
    fields[1 + senderIndex] = freeLargeContexts;
    freeLargeContexts = context;
  }
}
// The same, with the heap's base in hand (the bytecode loop keeps it local).
inline void recycleContextIfPossible(oop context) { recycleContextIfPossible(context, memory::memoryBase); }

// Returns `value` to context `target` from the active context (registers
// stored). Answers true when the return happened (target active, value
// pushed); false when a cannotReturn: or aboutToReturn:through: message was
// set up instead (messageSelector, argumentCount and the stack ready for an
// ordinary send to the active context).
bool returnValueTo(oop value, oop target);

}  // namespace interp
