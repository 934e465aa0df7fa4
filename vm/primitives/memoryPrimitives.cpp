// The memory primitives. Each replaces the receiver and arguments by its
// result on success and leaves the stack as it found it on failure.
#include "vm/primitives/memoryPrimitives.h"

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace prims {

using namespace memory;
using interp::popThenPush;
using interp::primitiveFail;
using interp::stackValue;

static void answerFreeBytes() { popThenPush(1, smallIntegerFor(static_cast<int32_t>(freeBytes()))); }

void primitiveFullGC() {
  youngCollect();
  fullCollect();
  answerFreeBytes();
}

void primitiveIncrementalGC() {
  youngCollect();
  answerFreeBytes();
}

// Swaps (two way) or forwards (one way) the elements of the receiver, at stackValue(1), and the
// argument array, at stackValue(0). A refused become leaves both on the stack.
static void becomePrimitive(bool twoWay) {
  if (!become(stackValue(1), stackValue(0), twoWay)) return primitiveFail();
  interp::pop(1);  // the receiver stays, remapped with the stack
}
void primitiveArrayBecome() { becomePrimitive(true); }
void primitiveArrayBecomeOneWay() { becomePrimitive(false); }

void primitiveAsOop() {
  oop rcv = stackValue(0);
  // A SmallInteger has no object header to take a hash from.
  if (isSmallInteger(rcv)) return primitiveFail();
  popThenPush(1, smallIntegerFor(static_cast<int32_t>(hashOf(rcv))));
}

// nil answers failure to the enumerating image code, so it is never an
// answer itself.
static void answerInstanceFrom(oop o, oop cls) {
  // Walks the heap from o, inclusive, until an object's class is exactly cls; subclasses do not
  // match. A 0 from accessibleObjectAfter ends the heap, and that falls through to failure just as
  // meeting nil does.
  for (; o; o = accessibleObjectAfter(o)) {
    if (classOf(o) != cls) continue;
    if (o == nilObject) break;
    popThenPush(1, o);
    return;
  }
  primitiveFail();
}

void primitiveSomeInstance() {
  oop first = firstAccessibleObject();
  if (!first) interp::fatalError("heap is empty");
  answerInstanceFrom(first, stackValue(0));
}

void primitiveNextInstance() {
  oop rcv = stackValue(0);
  if (!isHeapObject(rcv)) return primitiveFail();
  // The receiver is itself the position of the enumeration: the search resumes just after it, and
  // no state is kept between calls.
  answerInstanceFrom(accessibleObjectAfter(rcv), classOf(rcv));
}

void primitiveSomeObject() {
  oop first = firstAccessibleObject();
  if (!first) interp::fatalError("heap is empty");
  popThenPush(1, first);
}

void primitiveNextObject() {
  oop rcv = stackValue(0);
  if (!isHeapObject(rcv)) return primitiveFail();
  oop next = accessibleObjectAfter(rcv);
  // The SmallInteger 0 marks the end of the heap. It cannot be mistaken for an object, so unlike
  // primitiveNextInstance this succeeds at the end.
  popThenPush(1, next ? next : smallIntegerFor(0));
}

void primitiveObjectPointsTo() {
  oop rcv = stackValue(1), target = stackValue(0);
  bool found = false;
  if (!isSmallInteger(rcv)) {
    uint32_t last = lastPointerOf(rcv);
    // Offset 0 is the base header, so the fields start at 4, and lastPointerOf bounds the scan to
    // pointer fields, leaving raw data out. Words are compared as they are, so a SmallInteger
    // target is found too. The class is not counted as a reference.
    for (uint32_t offset = 4; offset <= last && !found; offset += 4) found = longAt(rcv + offset) == target;
  }
  popThenPush(2, found ? trueObject : falseObject);
}

void primitiveSpecialObjectsOop() { popThenPush(1, specialObjects); }

// --- VM parameters ---------------------------------------------------------------
constexpr int vmParameterCount = 25;

static uint32_t vmParameter(int n) {
  switch (n) {
    // Parameters 1 to 3 are byte distances from heapBase, not addresses.
    case 1: return youngBase - heapBase;
    case 2: return freeTail - heapBase;
    case 3: return objectsEnd - heapBase;
    case 4: return allocationsSinceGC;
    case 5: return allocationsPerGC;
    case 6: return tenureSurvivorLimit;
    case 7: return fullGCCount;
    case 8: return fullGCMillis;
    case 9: return youngGCCount;
    case 10: return youngGCMillis;
    case 11: return tenureCount;
    case 21: return static_cast<uint32_t>(rootCount);
    case 22: return rootOverflowCount;
    case 23: return extraHeaderValue;
    case 24: return shrinkLimit;
    case 25: return growReserve;
    default: return 0;  // 12-20
  }
}
// Parameters hold 32-bit words; the settable ones were set from
// SmallIntegers, so they read back as the same signed value. Only the image
// header's extra value can hold a word no SmallInteger represents: it then
// reads as a 4-byte large integer (this allocates).
static oop vmParameterOop(int n) {
  // The word is reinterpreted as signed: 0xFFFFFFFF reads as -1, while 0x80000000 is below the
  // SmallInteger range and becomes a large integer.
  int32_t v = static_cast<int32_t>(vmParameter(n));
  return fitsSmallInteger(v) ? smallIntegerFor(v) : signed32BitIntegerFor(v);
}

// Stores a settable parameter and hands back the old word through previous. When it answers false,
// neither the parameter nor previous has been written.
static bool setVMParameter(int n, int32_t value, uint32_t* previous) {
  uint32_t* slot;
  switch (n) {
    case 5: slot = &allocationsPerGC; break;
    case 6: slot = &tenureSurvivorLimit; break;
    case 23: slot = &extraHeaderValue; break;
    case 24: slot = &shrinkLimit; break;
    case 25: slot = &growReserve; break;
    default: return false;
  }
  // Parameters 24 and 25 must be positive. The test comes before the store, so a refused value
  // changes nothing.
  if ((n == 24 || n == 25) && value <= 0) return false;
  *previous = *slot;
  *slot = static_cast<uint32_t>(value);
  return true;
}

void primitiveVMParameter() {
  // The argument count selects the operation: none answers an array of all parameters, one reads a
  // parameter, two set one and answer its old value.
  switch (interp::argumentCount) {
    case 0: {
      oop array = instantiateClass(splObj(soClassArray), vmParameterCount);
      for (int n = 1; n <= vmParameterCount; n++) {
        oop value;
        {
          // vmParameterOop may allocate and so move the array; the guard keeps the local variable
          // current. The new value needs no guard, as it is stored before the next allocation.
          RemapGuard keep(array);
          value = vmParameterOop(n);
        }
        // Parameters count from 1 and slots from 0, so parameter 1 lands in slot 0.
        storePointer(n - 1, array, value);
      }
      popThenPush(1, array);
      return;
    }
    case 1: {
      oop arg = stackValue(0);
      if (!isSmallInteger(arg)) return primitiveFail();
      int32_t n = smallIntegerValue(arg);
      if (n < 1 || n > 23) return primitiveFail();
      popThenPush(2, vmParameterOop(n));
      return;
    }
    case 2: {
      oop index = stackValue(1), value = stackValue(0);
      if (!isSmallInteger(index) || !isSmallInteger(value)) return primitiveFail();
      int32_t n = smallIntegerValue(index);
      uint32_t previous;
      if (n <= 0 || !setVMParameter(n, smallIntegerValue(value), &previous)) return primitiveFail();
      // The old value is held as a plain number rather than an oop, so making a large integer for
      // the answer cannot invalidate it.
      int32_t p = static_cast<int32_t>(previous);
      popThenPush(3, fitsSmallInteger(p) ? smallIntegerFor(p) : signed32BitIntegerFor(p));
      return;
    }
    default:
      primitiveFail();
  }
}

}  // namespace prims
