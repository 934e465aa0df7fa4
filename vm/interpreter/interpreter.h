// Interpreter registers and the stack operations primitives use.
//
// The registers are globals of this module, touched only by the interpreter
// thread. instructionPointer and stackPointer are host pointers into the
// heap: whenever objects may move they are saved into the active context as
// pc/stackp (storeContextRegisters) and recomputed afterwards
// (fetchContextRegisters).
//   instructionPointer = address of the last bytecode byte consumed
//                      = memoryBase + method + pc + 2
//   stackPointer       = address of the topmost used stack slot
//                      = memoryBase + context + 4 + 4 * (5 + stackp)
// Inside the bytecode loop ip, sp and the home context live in locals; the
// globals are exact only while the loop is in a call (send miss, primitive,
// periodic service, allocation), which is when every other module runs.
#pragma once

#include <cstdint>
#include <string>

#include "vm/memory/objectMemory.h"

namespace interp {

extern oop activeContext;
extern oop theHomeContext;
extern oop method;
extern oop receiver;
extern uint8_t* instructionPointer;
extern uint32_t* stackPointer;

extern oop messageSelector;
extern int32_t argumentCount;
extern oop lookupClass;
extern oop receiverClass;
extern oop newMethod;
extern int32_t primitiveIndex;
extern oop methodClass;  // class where the last lookup found its method

extern bool successFlag;
// Set while the image defers display updates: a plugin's showDisplayRect
// then shows nothing, and the image shows the display itself later.
extern bool deferDisplayUpdates;
extern int32_t reclaimableContextCount;

// Decreased on backward jumps and activations; at 0 or below the periodic
// service (checkForInterrupts) runs. Allocation and the collector set it to 0
// to have the service run at the next check.
extern int32_t interruptCheckCounter;

// --- stack -------------------------------------------------------------------
// The context field a stack pointer never goes below: the receiver's in a
// method context, the home's in a block context (an empty stack).
constexpr uint32_t stackBaseField = 5;
// Whether sp lies in the active context's stack (asserted by the stack
// operations and the loop). Stacks outside the heap, which tests use, pass.
inline bool stackPointerInBounds(const uint32_t* sp) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(sp);
  if (p < memory::memoryBase + memory::heapBase || p >= memory::memoryBase + memory::heapLimit) return true;
  const uint32_t* fields = reinterpret_cast<const uint32_t*>(memory::memoryBase + activeContext + 4);
  return activeContext != 0 && sp >= fields + stackBaseField && sp < fields + (memory::sizeBits(activeContext) - 4) / 4;
}
inline oop stackValue(int32_t offset) {
  MORROW_ASSERT(stackPointerInBounds(stackPointer - offset));
  return stackPointer[-offset];
}
inline oop stackTop() { return *stackPointer; }
inline void push(oop value) {
  MORROW_ASSERT(stackPointerInBounds(stackPointer + 1));
  *++stackPointer = value;
}
inline oop popStack() { return *stackPointer--; }
inline void pop(int32_t n) {
  stackPointer -= n;
  MORROW_ASSERT(stackPointerInBounds(stackPointer));
}
inline void popThenPush(int32_t n, oop value) {
  stackPointer -= n - 1;
  MORROW_ASSERT(stackPointerInBounds(stackPointer));
  *stackPointer = value;
}
inline void unPop(int32_t n) {
  stackPointer += n;
  MORROW_ASSERT(stackPointerInBounds(stackPointer));
}

// --- the success flag ----------------------------------------------------------
inline void primitiveFail() { successFlag = false; }
inline bool failed() { return !successFlag; }
inline void success(bool condition) { successFlag = successFlag && condition; }

// Save ip/sp into the active context as pc/stackp, and reload them (after
// a collection, a context switch or a become may have moved objects).
// fetchContextRegisters makes `context` the active context: it sets
// activeContext, theHomeContext, method, receiver, ip and sp, and records
// the context and its home as roots when they are old (the interpreter
// stores into them without the write barrier).
void storeContextRegisters(oop context);
void fetchContextRegisters(oop context);

// --- collector hooks (implemented by the interpreter, called by the GC) ------
// Every interpreter register that holds an object, for marking (forMarking:
// active context, message selector, new method, method class, lookup and
// receiver class) or for remapping after objects moved (all of them).
void forEachObjectRegister(void (*visit)(oop* reg), bool forMarking);
// Before a collection or become: save ip/sp into the active context.
void saveRegistersForGC();
// After objects moved: remap or flush the caches that hold oops and
// recompute ip/sp from the (moved) active context and method.
void restoreRegistersAfterGC();
void flushCachesAfterMove();
// The collector empties both free context lists before every collection.
void emptyFreeContextLists();

// The fatal-error routine: prints "\n%s\n\n", the context stack once, and
// ends the program with exit code -1. Never returns.
[[noreturn]] void fatalError(const char* message);

// --- running ------------------------------------------------------------------
// The bytecode loop. Starts from the registers (fetchContextRegisters of the
// active process's context must have run) and runs until the image quits,
// a fatal error, or stopInterpreting is set (checked after every primitive
// and periodic service; the quit primitive and tests use it), in which case
// it stores the registers and returns.
void interpret();
extern bool stopInterpreting;
// Test aid: when set, a return to nil from a context whose own sender is
// nil (the bottom context returning) stops interpret() instead of sending
// cannotReturn:, with the returned value in bottomReturnValue.
extern bool stopAtBottomReturn;
extern oop bottomReturnValue;
// Bytecode trace: every bytecode executed is printed with its context to
// stderr. Set by start-up (the option --trace or MORROW_TRACE) or by tests.
extern bool traceBytecodes;

// --- image load (called by the loader once the heap is relocated and the
// object memory initialised, after modules::buildInterpreterProxy and before
// modules::flushExternalPrimitives) ---------------------------------------------
// Every dynamic-compiler hook set to the routine that stops with
// "uninitialised compiler hook called", the active flag cleared.
void initializeCompilerHooks();
// Every object register := nilObject, method and indexing caches cleared,
// free context lists emptied, counters reset, then the suspended context of
// the active process made the active context with its registers loaded (and
// it and its home recorded as roots).
void loadInitialContext();
// Interrupt and timer state reset, finalizationSignalsPending := 0.
void resetInterruptState();
// The reset part of loadInitialContext alone (registers zeroed, caches, free
// lists, counters, stop flags), for tests that set up the
// registers themselves; the fixture heap builder calls it for every heap.
void initializeInterpreter();

// The periodic service of the process scheduler: clock, host events,
// semaphore signals, maybe a process switch. Runs with the registers stored.
void checkForInterrupts();

// Activation, for the send path and the perform primitives: activates
// newMethod with argumentCount arguments (the receiver and arguments are on
// the stack of the active context, registers stored in the globals).
void activateNewMethod();

// Prints one line per context from the active context along the senders.
void printContextStack();
// The frames a deep dump shows from its top and from its bottom.
constexpr uint32_t dumpTopFrames = 40, dumpBottomFrames = 10;
void printCallStackOf(oop context);
// "Class>>selector" of a method, the class found from the class of a
// receiver that runs it up the superclass chain (for profiles and tools).
std::string methodName(oop method, oop receiverClass);

}  // namespace interp
