// The interpreter's registers, loading and saving them from contexts, the
// collector hooks and the fatal-error routine.
#include "vm/interpreter/interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/methodCache.h"
#include "vm/jit/jit.h"
#include "vm/memory/collector.h"

namespace interp {

using namespace memory;

// Holds the interpreter's global registers and moves them to and from contexts. The two host
// pointers are kept in a context as offsets, pc and stackp, which stay valid when objects move: a
// collection is bracketed by saveRegistersForGC and restoreRegistersAfterGC, with
// forEachObjectRegister updating the oops in between. Start-up goes through loadInitialContext,
// which resets everything and then loads the active process's context.
oop activeContext = 0;
oop theHomeContext = 0;
oop method = 0;
oop receiver = 0;
uint8_t* instructionPointer = nullptr;
uint32_t* stackPointer = nullptr;

oop messageSelector = 0;
int32_t argumentCount = 0;
oop lookupClass = 0;
oop receiverClass = 0;
oop newMethod = 0;
int32_t primitiveIndex = 0;
oop methodClass = 0;

bool successFlag = true;
int32_t reclaimableContextCount = 0;
int32_t interruptCheckCounter = 0;

bool stopInterpreting = false;
bool stopAtBottomReturn = false;
oop bottomReturnValue = 0;
bool traceBytecodes = false;
bool deferDisplayUpdates = false;

static bool stackPrinted = false;

// `context` must be the active one, since pc is taken relative to the global method. Both values
// are SmallIntegers, so the store creates no reference that a write barrier would have to record.
void storeContextRegisters(oop context) {
  storePointerUnchecked(instructionPointerIndex, context,
                        smallIntegerFor(static_cast<int32_t>(instructionPointer - (memoryBase + method) - 2)));
  uint32_t* firstSlot = reinterpret_cast<uint32_t*>(memoryBase + context + 4) + receiverIndex;
  storePointerUnchecked(stackPointerIndex, context, smallIntegerFor(static_cast<int32_t>(stackPointer - firstSlot)));
}

void fetchContextRegisters(oop context) {
  oop meth = fetchPointer(methodIndex, context);
  // A SmallInteger in field 3 is a block's argument count. Method and receiver then come from its
  // home, while pc and stackp are still the block's own.
  oop home = isSmallInteger(meth) ? fetchPointer(homeIndex, context) : context;
  recordRootIfOld(context);
  recordRootIfOld(home);
  activeContext = context;
  theHomeContext = home;
  receiver = fetchPointer(receiverIndex, home);
  method = fetchPointer(methodIndex, home);
  int32_t pc = smallIntegerValue(fetchPointer(instructionPointerIndex, context));
  uint32_t sp = contextStackPointerClamped(context);  // stackp may have been stored by the image
  // With pc 17 this points to method + 19, the byte before the next bytecode at method + 20. A
  // stackp of 0 puts stackPointer on field 5, the empty stack.
  instructionPointer = memoryBase + method + pc + 2;
  stackPointer = reinterpret_cast<uint32_t*>(memoryBase + context + 4) + receiverIndex + sp;
}

void forEachObjectRegister(void (*visit)(oop* reg), bool forMarking) {
  // Marking reaches these three through the active context's fields; when objects move, each
  // register needs its own update.
  if (!forMarking) {
    visit(&theHomeContext);
    visit(&method);
    visit(&receiver);
  }
  visit(&activeContext);
  visit(&messageSelector);
  visit(&newMethod);
  visit(&methodClass);
  visit(&lookupClass);
  visit(&receiverClass);
}

void saveRegistersForGC() {
  jit::objectsWillMove();
  if (activeContext != 0 && !isSmallInteger(activeContext)) storeContextRegisters(activeContext);
}

void restoreRegistersAfterGC() {
  flushCachesAfterMove();
  // activeContext must already hold the moved address here, because the other registers are
  // recomputed from it.
  if (activeContext != 0 && !isSmallInteger(activeContext)) fetchContextRegisters(activeContext);
}

void flushCachesAfterMove() {
  flushMethodCache();
  jit::objectsMoved();
}

void emptyFreeContextLists() {
  freeContexts = emptyFreeList;
  freeLargeContexts = emptyFreeList;
}

void initializeInterpreter() {
  activeContext = theHomeContext = method = receiver = 0;
  messageSelector = newMethod = methodClass = lookupClass = receiverClass = 0;
  instructionPointer = nullptr;
  stackPointer = nullptr;
  flushMethodCache();
  jit::reset();
  emptyFreeContextLists();
  reclaimableContextCount = 0;
  interruptCheckCounter = 0;
  stopInterpreting = false;
  stackPrinted = false;
  successFlag = true;
}

void loadInitialContext() {
  initializeInterpreter();
  oop nil = nilObject;
  activeContext = theHomeContext = method = receiver = nil;
  messageSelector = newMethod = methodClass = lookupClass = receiverClass = nil;
  // Slot 1 is followed three times: association to scheduler, scheduler to active process, process
  // to its suspended context.
  oop scheduler = fetchPointer(1, splObj(soSchedulerAssociation));
  oop process = fetchPointer(1, scheduler);
  fetchContextRegisters(fetchPointer(1, process));
}

void fatalError(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s\n\n", message);
  if (!stackPrinted) {
    // Set before printing, so that a fatal error raised while the stack is printed does not start
    // the printing again.
    stackPrinted = true;
    if (activeContext != 0 && memoryBase != nullptr) printContextStack();
  }
  std::fflush(stderr);
  std::exit(-1);
}

}  // namespace interp
