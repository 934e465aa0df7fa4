// TEMPORARY stubs so the interpreter links before the primitive table and
// the process scheduler land. Whoever lands the real symbol deletes its stub.
#include "vm/interpreter/contextPrimitives.h"
#include "vm/interpreter/interpreter.h"
#include "vm/primitives/primitiveTable.h"

namespace interp {

// TEMPORARY stub until the process scheduler lands: the periodic service
// only reloads the countdown.
void checkForInterrupts() { interruptCheckCounter = 1000; }

}  // namespace interp

namespace prims {

// TEMPORARY stub until the primitive table lands: only the interpreter's own
// context primitives; every other index fails.
void dispatchPrimitive(int32_t index) {
  interp::successFlag = true;
  switch (index) {
    case 80: interp::primitiveBlockCopy(); break;
    case 81: interp::primitiveValue(); break;
    case 82: interp::primitiveValueWithArgs(); break;
    case 195: interp::primitiveFindNextUnwindContext(); break;
    case 196: interp::primitiveTerminateTo(); break;
    case 197: interp::primitiveFindHandlerContext(); break;
    default: interp::primitiveFail(); break;
  }
}

}  // namespace prims
