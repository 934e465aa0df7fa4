// Method activation outside the bytecode loop, for the perform primitives:
// the same steps as the loop's own activation, on the stored registers.
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"

namespace interp {

using namespace memory;

void activateNewMethod() {
  int32_t header = methodHeaderValue(newMethod);
  int32_t nargs = argumentCount;
  uint32_t ntemps = static_cast<uint32_t>(temporaryCountOfHeader(header));
  uint32_t needed = ntemps > static_cast<uint32_t>(nargs) ? ntemps : static_cast<uint32_t>(nargs);
  bool large = isLargeContextHeader(header) || needed > smallContextSlots;
  if (needed > largeContextSlots) fatalError("Method needs more temporaries than a large context holds");
  oop context;
  oop* freeList = large ? &freeLargeContexts : &freeContexts;
  if (*freeList != emptyFreeList) {
    context = *freeList;
    *freeList = fetchPointer(senderIndex, context);
  } else {
    // May collect: the registers are stored, newMethod is remapped.
    context = allocateNewContext(large);
  }
  oop meth = newMethod;
  uint32_t literals = static_cast<uint32_t>(literalCountOfMethodHeader(header));
  // The context is young (new or from a free list): no store checks.
  storePointerUnchecked(senderIndex, context, activeContext);
  storePointerUnchecked(instructionPointerIndex, context, smallIntegerFor(static_cast<int32_t>(4 * literals + 5)));
  storePointerUnchecked(stackPointerIndex, context, smallIntegerFor(static_cast<int32_t>(ntemps)));
  storePointerUnchecked(methodIndex, context, meth);
  for (int32_t i = 0; i <= nargs; i++)
    storePointerUnchecked(receiverIndex + static_cast<uint32_t>(i), context, stackValue(nargs - i));
  for (uint32_t i = static_cast<uint32_t>(nargs) + 1; i <= ntemps; i++)
    storePointerUnchecked(receiverIndex + i, context, nilObject);
  pop(nargs + 1);
  reclaimableContextCount++;
  storeContextRegisters(activeContext);
  fetchContextRegisters(context);
  // As after an activation in the loop: the periodic service runs when the
  // countdown reaches zero (it may switch processes; the primitive that
  // called this still succeeds).
  if (--interruptCheckCounter <= 0) {
    bool succeeded = successFlag;
    checkForInterrupts();
    successFlag = succeeded;
  }
}

}  // namespace interp
