// Every root of the object memory, enumerated in one place: what marking
// starts from and what must be remapped when objects move. A module that
// keeps an oop outside the heap across an allocation either lists it here
// or pushes it on the remap stack.
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace memory {

static void markRegister(oop* reg) {
  if (isHeapObject(*reg)) markAndTrace(*reg);
}

void markRegisterRoots() {
  if (isHeapObject(specialObjects)) markAndTrace(specialObjects);
  interp::forEachObjectRegister(markRegister, true);
  for (int i = 1; i <= remapCount; i++)
    if (isHeapObject(remapStack[i])) markAndTrace(remapStack[i]);
}

void markRoots() {
  markRegisterRoots();
  for (int i = 1; i <= rootCount; i++) {
    oop root = rootTable[i];
    if (isCarded(root))
      markCardedRoot(root);
    else
      markAndTrace(root);
  }
}

static void remapRegister(oop* reg) {
  if (isHeapObject(*reg)) *reg = remap(*reg);
}

void remapRoots() {
  remapRegister(&nilObject);
  remapRegister(&falseObject);
  remapRegister(&trueObject);
  remapRegister(&specialObjects);
  interp::forEachObjectRegister(remapRegister, false);
  for (int i = 1; i <= remapCount; i++) remapRegister(&remapStack[i]);
  interp::flushCachesAfterMove();
}

}  // namespace memory
