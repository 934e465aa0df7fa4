// Primitives 70, 71, 79, 148, 124, 125: object creation and low space.
#include "vm/primitives/allocationPrimitives.h"

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"

namespace prims {

using namespace memory;
using interp::popThenPush;
using interp::primitiveFail;
using interp::stackTop;
using interp::stackValue;

namespace {

bool isPointerObject(oop o) { return !isSmallInteger(o) && isPointers(o); }
bool isNilOrPointerObject(oop o) { return o == nilObject || isPointerObject(o); }

// A receiver that can be instantiated: a class (its metaclass's thisClass,
// a metaclass whose thisClass is an instance of it, or a metaclass still
// being built, thisClass nil: an instance of the class of metaclasses, which
// is the class of its own metaclass's class) with superclass and
// method dictionary of the right kinds and an instance specification that
// decodes to a real format. Anything else would be read as garbage.
bool looksLikeClass(oop cls) {
  constexpr int thisClassIndex = 5;
  if (!isPointerObject(cls) || slotCount(cls) <= classInstanceSpecIndex) return false;
  oop spec = fetchPointer(classInstanceSpecIndex, cls);
  if (!isSmallInteger(spec) || !isNilOrPointerObject(fetchPointer(classSuperclassIndex, cls)) ||
      !isNilOrPointerObject(fetchPointer(classMethodDictIndex, cls)))
    return false;
  uint32_t bits = spec - 1, format = (bits >> formatShift) & formatMask;
  uint32_t words = ((bits >> 2) & 63) + ((bits >> 11) & 192);  // fixed fields + 1
  if (format == 5 || format == 7 || words == 0 || (words > 1 && format != 1 && format != 3 && format != 4))
    return false;
  oop meta = classOf(cls);
  if (isPointerObject(meta) && slotCount(meta) > thisClassIndex && fetchPointer(thisClassIndex, meta) == cls)
    return true;
  if (slotCount(cls) <= thisClassIndex) return false;
  oop instance = fetchPointer(thisClassIndex, cls);
  if (instance == nilObject) return isPointerObject(meta) && classOf(classOf(meta)) == meta;
  return isPointerObject(instance) && classOf(instance) == cls;
}

uint32_t instanceFormatOf(oop cls) { return (instanceSpecOfClass(cls) >> formatShift) & formatMask; }

}  // namespace

void primitiveNew() {
  if (!looksLikeClass(stackTop())) return primitiveFail();
  if (!roomFor(0)) return primitiveFail();
  oop o = instantiateClass(stackTop(), 0);
  popThenPush(1, o);
}

void primitiveNewWithArg() {
  oop sizeOop = stackTop();
  oop cls = stackValue(1);
  uint64_t size;
  if (isSmallInteger(sizeOop)) {
    int32_t v = smallIntegerValue(sizeOop);
    if (v < 0) return primitiveFail();
    size = static_cast<uint32_t>(v);
  } else if (classOf(sizeOop) == splObj(soClassLargePositiveInteger) && isBytes(sizeOop) &&
             byteSizeOf(sizeOop) == 4) {
    size = uint64_t{fetchByte(0, sizeOop)} | uint64_t{fetchByte(1, sizeOop)} << 8 |
           uint64_t{fetchByte(2, sizeOop)} << 16 | uint64_t{fetchByte(3, sizeOop)} << 24;
    if (size >= (uint64_t{1} << 31)) return primitiveFail();
  } else {
    return primitiveFail();
  }
  if (!looksLikeClass(cls)) return primitiveFail();
  uint32_t format = instanceFormatOf(cls);
  // A compiled method needs its header from the start: primitive 79 makes it.
  if ((size > 0 && format < 2) || format >= 12) return primitiveFail();
  if (!roomFor(format >= 8 ? size : 4 * size)) return primitiveFail();
  oop o = instantiateClass(stackValue(1), static_cast<uint32_t>(size));
  popThenPush(2, o);
}

void primitiveNewMethod() {
  oop header = stackTop();
  oop byteCount = stackValue(1);
  oop cls = stackValue(2);
  if (!isSmallInteger(header) || !isSmallInteger(byteCount)) return primitiveFail();
  int32_t bytes = smallIntegerValue(byteCount);
  if (bytes < 0 || !looksLikeClass(cls) || instanceFormatOf(cls) < 12) return primitiveFail();
  uint32_t literalCount = literalCountOfHeader(header);
  uint64_t size = uint64_t(bytes) + 4 * (uint64_t{literalCount} + 1);
  if (!roomFor(size)) return primitiveFail();
  oop m = instantiateClass(stackValue(2), static_cast<uint32_t>(size));
  // The new method is young: its fields need no store check.
  storePointerUnchecked(0, m, stackTop());
  for (uint32_t i = 1; i <= literalCount; i++) storePointerUnchecked(i, m, nilObject);
  popThenPush(3, m);
}

void primitiveClone() {
  oop rcvr = stackTop();
  if (isSmallInteger(rcvr)) return;  // a SmallInteger is its own copy
  if (!roomFor(sizeBits(rcvr) + extraHeaderBytes(rcvr))) return primitiveFail();
  oop copy = cloneObject(stackTop());
  popThenPush(1, copy);
}

void primitiveLowSpaceSemaphore() {
  oop arg = stackTop();
  oop sema = classOf(arg) == splObj(soClassSemaphore) ? arg : nilObject;
  storePointer(soLowSpaceSemaphore, specialObjects, sema);
  interp::pop(1);
}

void primitiveSignalAtBytesLeft() {
  oop arg = stackTop();
  if (!isSmallInteger(arg)) {
    lowSpaceMargin = lowSpaceReserve = 0;
    return primitiveFail();
  }
  // A negative margin keeps nothing in reserve, the same as 0.
  int32_t v = smallIntegerValue(arg);
  lowSpaceMargin = lowSpaceReserve = v < 0 ? 0 : static_cast<uint32_t>(v);
  interp::pop(1);
}

}  // namespace prims
