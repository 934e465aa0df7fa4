// Interpreter registers and the stack operations primitives use.
//
// The registers are globals of this module, touched only by the interpreter
// thread. instructionPointer and stackPointer are host pointers into the
// heap: whenever objects may move they are saved into the active context as
// pc/stackp (storeContextRegisters) and recomputed afterwards
// (fetchContextRegisters).
//   instructionPointer = address of the last bytecode byte consumed
//   stackPointer       = address of the topmost used stack slot
#pragma once

#include <cstdint>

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
extern int32_t reclaimableContextCount;

// --- stack -------------------------------------------------------------------
inline oop stackValue(int32_t offset) { return stackPointer[-offset]; }
inline oop stackTop() { return *stackPointer; }
inline void push(oop value) { *++stackPointer = value; }
inline oop popStack() { return *stackPointer--; }
inline void pop(int32_t n) { stackPointer -= n; }
inline void popThenPush(int32_t n, oop value) {
  stackPointer -= n - 1;
  *stackPointer = value;
}
inline void unPop(int32_t n) { stackPointer += n; }

// --- the success flag ----------------------------------------------------------
inline void primitiveFail() { successFlag = false; }
inline bool failed() { return !successFlag; }
inline void success(bool condition) { successFlag = successFlag && condition; }

// Save ip/sp into the active context as pc/stackp, and reload them (after
// a collection, a context switch or a become may have moved objects).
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

// --- image load (called by the loader, in this order, once the heap is
// relocated and the object memory initialised) ---------------------------------
// Build the interpreter proxy handed to plugins.
void buildInterpreterProxy();
// Every dynamic-compiler hook set to the routine that stops with
// "uninitialised compiler hook called", the active flag cleared; and every
// external primitive cache flushed.
void initializeCompilerHooks();
void flushExternalPrimitives();
// Every object register := nilObject, method and indexing caches cleared,
// then the suspended context of the active process made the active context
// with its registers loaded (and it and its home recorded as roots).
void loadInitialContext();
// Interrupt and timer state reset, finalizationSignalsPending := 0.
void resetInterruptState();

// The fatal-error routine: prints "\n%s\n\n", the context stack once, and
// ends the program with exit code -1. Never returns.
[[noreturn]] void fatalError(const char* message);

}  // namespace interp
