// The baseline compiler's interface to the rest of the VM.
//
// Compiled code is a template translation of a method's bytecodes that works
// on the interpreter's own frames: contexts stay heap objects, the operand
// stack stays in the context, and ip/sp/home/method/receiver are the
// interpreter's registers. Code holds no heap address: it reads literals
// through the method register, so it stays valid wherever the method lives;
// only the map from methods to code must follow moves (see codeMap.cpp).
//
// The interpreter calls enter() where a method may become hot (activation,
// return, backward jump, a primitive that changed context) with its
// registers stored. Compiled code leaves for the interpreter at any bytecode
// it does not translate by storing the registers as the interpreter would
// have them there, so the two can hand over at every bytecode boundary.
// Sends and returns between methods with code stay in compiled code (see
// sendSites.h): the native stack does not grow with the Smalltalk one.
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace jit {

#if MORROW_JIT
// Set by start-up (options --no-jit, --jit-threshold, MORROW_JIT_THRESHOLD);
// off until then, so tests that drive the interpreter directly stay on it.
extern bool enabled;
// Entries into a method (activations, returns to it, backward jumps in it)
// before it is compiled; 0 compiles every method at once.
extern uint32_t threshold;

// Methods known to stay interpreted, by a hash of the oop: the interpreter
// skips enter() for them. A stale entry only leaves a method interpreted.
constexpr uint32_t interpretedFilterSize = 4096;
extern oop interpretedMethods[interpretedFilterSize];
inline bool mayHaveCode(oop method) { return interpretedMethods[(method >> 2) & (interpretedFilterSize - 1)] != method; }

// Runs compiled code from the interpreter's stored registers for as long as
// there is code for the active method at its pc. Answers whether any ran
// (the registers may then all have changed).
bool enter();

// Collector and cache hooks: before objects may move (saves the collection
// counters), after they moved (drops what the move invalidated), when one
// method's cache entries are flushed, and when the interpreter is reset.
void objectsWillMove();
void objectsMoved();
bool forgetMethod(oop method);  // whether the map held it
void reset();
// Any flush of the method cache: the send sites' caches are emptied too.
void methodCacheFlushed();

// Statistics for tests and benchmarks.
struct Statistics {
  uint64_t compiledMethods;
  uint64_t codeBytes;
  uint64_t flushes;
};
Statistics statistics();
#else
constexpr bool enabled = false;
inline bool mayHaveCode(oop) { return false; }
inline bool enter() { return false; }
inline void objectsWillMove() {}
inline void objectsMoved() {}
inline bool forgetMethod(oop) { return false; }
inline void reset() {}
inline void methodCacheFlushed() {}
#endif

}  // namespace jit
