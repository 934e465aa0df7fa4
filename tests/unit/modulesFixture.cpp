// The plugin machinery's test heap (see modulesFixture.h).
#include "modulesFixture.h"

#include <cstring>

#include "vm/interpreter/interpreter.h"
#include "vm/modules/namedPrimitives.h"

namespace modulestest {

using namespace memory;

namespace {

// Lays out by hand the smallest object graph the plugin tests need, then hands the rest of the
// space to the object memory's own allocator. Bootstrap objects come from a bump pointer, because
// classes, nil and the special objects array must exist before instantiateClass can work. Strings
// and methods are allocated normally afterwards. One static heap record is refilled on each build,
// so oops kept from an earlier build are stale.
Heap heap;
oop bump;

// A raw object with a class word; class filled in later for the bootstrap
// objects.
oop rawObject(oop cls, uint32_t fmt, uint32_t slots) {
  // The class word sits one word before the oop, and the size in the header counts the header word
  // but not the class word. Two slots give a size of 12 and move bump by 16 bytes.
  oop chunk = bump;
  oop o = chunk + 4;
  longAtPut(chunk, cls | headerTypeClass);
  longAtPut(o, (fmt << formatShift) | ((slots + 1) * 4) | headerTypeClass);
  for (uint32_t i = 0; i < slots; i++) longAtPut(o + 4 + 4 * i, nilObject);
  bump = o + 4 + 4 * slots;
  return o;
}
void setClass(oop o, oop cls) { longAtPut(o - 4, cls | headerTypeClass); }
// The result is already tagged as a SmallInteger by its low bit, and the size counts a header
// word. Format 1 with 2 fixed fields gives 256 + 12 + 1 = 269.
oop specFor(uint32_t fmt, uint32_t fixed) { return (fmt << 8) | ((fixed + 1) << 2) | 1; }
oop makeClass(uint32_t fmt, uint32_t fixed, oop superclass, const char* name) {
  oop c = rawObject(heap.classClass, 1, 7);
  storePointerUnchecked(0, c, superclass);
  storePointerUnchecked(2, c, specFor(fmt, fixed));
  uint32_t n = static_cast<uint32_t>(strlen(name));
  // The low format bits count the unused bytes of the last word. "Point" has 5 characters, so it
  // takes 2 words and format 8 + 3 = 11.
  oop s = rawObject(0, 8 | ((4 - n % 4) % 4), (n + 3) / 4);
  memcpy(pointerForOop(s + 4), name, n);
  storePointerUnchecked(6, c, s);
  return c;
}

}  // namespace

Heap& buildHeap() {
  allocateHeap(1 << 20);
  bump = heapBase;
  // nil must come first, since rawObject fills the slots of later objects with it. With no slots
  // of its own, it never reads the unset value.
  nilObject = rawObject(0, 0, 0);
  falseObject = rawObject(0, 0, 0);
  trueObject = rawObject(0, 0, 0);
  heap.classClass = rawObject(0, 1, 7);
  // The class of classes is its own class, so its class word can only be patched in once its
  // address is known.
  setClass(heap.classClass, heap.classClass);
  storePointerUnchecked(2, heap.classClass, specFor(1, 7));
  heap.classObject = makeClass(0, 0, nilObject, "Object");
  heap.classArray = makeClass(2, 0, heap.classObject, "Array");
  heap.classString = makeClass(8, 0, heap.classObject, "String");
  heap.classFloat = makeClass(6, 0, heap.classObject, "Float");
  heap.classPoint = makeClass(1, 2, heap.classObject, "Point");
  heap.classLargePositive = makeClass(8, 0, heap.classObject, "LargePositiveInteger");
  heap.classLargeNegative = makeClass(8, 0, heap.classObject, "LargeNegativeInteger");
  heap.classMethod = makeClass(12, 0, heap.classObject, "CompiledMethod");
  heap.classThing = makeClass(1, 2, heap.classObject, "Thing");
  heap.classSubThing = makeClass(1, 2, heap.classThing, "SubThing");
  // Class names were made before String existed.
  for (oop c : {heap.classObject, heap.classArray, heap.classString, heap.classFloat, heap.classPoint,
                heap.classLargePositive, heap.classLargeNegative, heap.classMethod, heap.classThing,
                heap.classSubThing})
    setClass(fetchPointer(6, c), heap.classString);
  specialObjects = rawObject(heap.classArray, 2, specialObjectCount);
  storePointerUnchecked(soNil, specialObjects, nilObject);
  storePointerUnchecked(soFalse, specialObjects, falseObject);
  storePointerUnchecked(soTrue, specialObjects, trueObject);
  storePointerUnchecked(soClassArray, specialObjects, heap.classArray);
  storePointerUnchecked(soClassString, specialObjects, heap.classString);
  storePointerUnchecked(soClassFloat, specialObjects, heap.classFloat);
  storePointerUnchecked(soClassPoint, specialObjects, heap.classPoint);
  storePointerUnchecked(soClassLargePositiveInteger, specialObjects, heap.classLargePositive);
  storePointerUnchecked(soClassLargeNegativeInteger, specialObjects, heap.classLargeNegative);
  // These three were made before any class existed, with a class word of 0.
  for (oop o : {nilObject, falseObject, trueObject}) setClass(o, heap.classObject);
  youngBase = bump;  // everything above is young
  // From here on allocation belongs to the object memory. bump does not follow it, so rawObject
  // must not be used after this.
  initializeFreeTail(bump);

  modules::resetModules();
  interp::successFlag = true;
  interp::argumentCount = 0;
  interp::primitiveIndex = 117;
  interp::messageSelector = nilObject;
  interp::lookupClass = heap.classObject;
  heap.stack[0] = nilObject;
  interp::stackPointer = &heap.stack[0];
  return heap;
}

oop newString(const std::string& s) {
  oop o = instantiateClass(heap.classString, static_cast<uint32_t>(s.size()));
  memcpy(pointerForOop(o + 4), s.data(), s.size());
  return o;
}

oop namedPrimitiveMethod(const std::string& module, const std::string& function, int32_t slot) {
  oop lit = instantiateClass(heap.classArray, 4);
  storePointerUnchecked(0, lit, module.empty() ? nilObject : newString(module));
  storePointerUnchecked(1, lit, newString(function));
  storePointerUnchecked(2, lit, smallIntegerFor(0));
  storePointerUnchecked(3, lit, smallIntegerFor(slot));
  oop m = instantiateClass(heap.classMethod, 8 + 4);  // header, one literal, 4 bytecodes
  // The primitive number is in the low bits and the literal count starts at bit 9: 117 + 512 =
  // 629.
  storePointerUnchecked(0, m, smallIntegerFor(117 | (1 << 9)));
  storePointerUnchecked(1, m, lit);
  return m;
}

oop literalOf(oop method) { return fetchPointer(1, method); }
int32_t slotOf(oop method) { return smallIntegerValue(fetchPointer(3, literalOf(method))); }

// Neither the stack pointer nor argumentCount is reset here, so a test that calls twice must
// restore them itself if it needs a known stack.
bool callNamed(oop method, oop selector) {
  interp::newMethod = method;
  interp::messageSelector = selector ? selector : nilObject;
  interp::successFlag = true;
  interp::primitiveIndex = 117;
  modules::primitiveExternalCall();
  return interp::successFlag;
}

}  // namespace modulestest
