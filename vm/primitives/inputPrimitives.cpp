// Input primitives (see inputPrimitives.h).
#include "vm/primitives/inputPrimitives.h"

#include "platform/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/modules/moduleTable.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace prims {

using namespace memory;
using namespace interp;

namespace {

// A new Point (x, y) replacing the receiver; fails when there is no room.
void answerPoint(int32_t x, int32_t y) {
  oop p = newPoint(x, y);
  if (!p) return primitiveFail();
  // Popping argumentCount + 1 slots removes the receiver along with however many arguments were
  // sent, so the stack stays balanced for every arity.
  popThenPush(argumentCount + 1, p);
}

// The range of a 31-bit signed SmallInteger, -1073741824 to 1073741823. The parameter is 64 bits
// wide so that no caller's value is cut before the test.
inline bool fitsSmallInteger(int64_t v) { return v >= -(int64_t{1} << 30) && v < (int64_t{1} << 30); }

}  // namespace

void primitiveMousePoint() {
  int32_t p = hostGetMousePoint();
  // The host packs x in the high half and y in the low half, both signed. For example 0x0010FFFE
  // gives (16, -2); without the int16_t cast y would come out as 65534.
  answerPoint(p >> 16, static_cast<int16_t>(p & 0xFFFF));
}

void primitiveMouseButtons() { popThenPush(argumentCount + 1, smallIntegerFor(hostGetButtonState())); }

namespace {
void answerKey(int32_t key) {
  // A negative key means there is no keystroke and answers nil. The mask keeps the low 30 bits, so
  // the result is a non-negative SmallInteger.
  popThenPush(argumentCount + 1, key < 0 ? nilObject : smallIntegerFor(key & 0x3FFFFFFF));
}
}  // namespace

void primitiveKbdNext() { answerKey(hostGetKeystroke()); }
void primitiveKbdPeek() { answerKey(hostPeekKeystroke()); }

void primitiveInputWord() { popThenPush(argumentCount + 1, smallIntegerFor(0)); }

void primitiveInputSemaphore() {
  if (argumentCount != 1) return primitiveFail();
  oop arg = stackTop();
  // A SmallInteger is handed to the host, which may refuse it; the argument is then still on the
  // stack, as failure requires. On success only the argument is popped, leaving the receiver as
  // the answer.
  if (isSmallInteger(arg)) {
    if (!hostSetInputSemaphore(smallIntegerValue(arg))) return primitiveFail();
    pop(1);
    return;
  }
  bool semaphore = classOf(arg) == splObj(soClassSemaphore);
  // Anything but a direct instance of Semaphore stores nil, which unregisters the previous
  // semaphore instead of failing.
  storePointer(soInputSemaphore, specialObjects, semaphore ? arg : nilObject);
  pop(1);
}

// (aBoolean): wheel records on the event path, or Control with the arrows.
void primitiveSetWheelEvents() {
  if (argumentCount != 1) return primitiveFail();
  oop flag = stackTop();
  if (flag != trueObject && flag != falseObject) return primitiveFail();
  hostSetWheelEvents(flag == trueObject);
  pop(1);
}

void primitiveGetNextEvent() {
  if (argumentCount != 1) return primitiveFail();
  oop array = stackTop();
  if (isSmallInteger(array) || classOf(array) != splObj(soClassArray) || slotCount(array) != 8)
    return primitiveFail();
  int32_t record[8] = {};
  hostGetNextEvent(record);
  if (!fitsSmallInteger(record[0])) return primitiveFail();
  // Values that need a LargePositiveInteger are made first (the array is
  // re-read from the stack after each allocation), then everything stored.
  oop values[8];
  values[0] = smallIntegerFor(record[0]);
  // Masked to 29 bits, so it fits a SmallInteger and needs no allocation.
  values[1] = smallIntegerFor(record[1] & 0x1FFFFFFF);
  // 0 marks an entry that still needs a large integer, for example 1073741824, one past the
  // SmallInteger range.
  for (int i = 2; i < 8; i++) values[i] = fitsSmallInteger(record[i]) ? smallIntegerFor(record[i]) : 0;
  for (int i = 2; i < 8; i++) {
    if (values[i]) continue;
    oop big;
    {
      // The allocation below can move objects, so the large integers made so far must be remapped.
      // Only entries 2 to i - 1 can hold any; the later ones are still SmallIntegers or 0. At i =
      // 2 the span is empty.
      RemapGuard keep(std::span(values + 2, static_cast<size_t>(i - 2)));
      big = positive32BitIntegerFor(static_cast<uint32_t>(record[i]));
    }
    if (!big) return primitiveFail();
    values[i] = big;
  }
  array = stackTop();
  for (int i = 0; i < 8; i++) storePointer(static_cast<uint32_t>(i), array, values[i]);
  pop(1);
}

namespace {
const modules::ExportRow inputExports[] = {
    modules::primitiveRow("", "primitiveSetWheelEvents", primitiveSetWheelEvents),
};
MORROW_EXPORTS(inputExports);
}  // namespace

}  // namespace prims
