// TEMPORARY weak stubs until the interpreter, the process scheduler, become,
// allocation, the collector and the arithmetic primitives land. Every
// definition here is weak: the real one replaces it as soon as it is linked.
// Whoever lands a real definition deletes its stub here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/stubs/modules_stubs.h"

#define WEAK __attribute__((weak))

namespace interp {
// TEMPORARY stubs until the interpreter registers land
WEAK oop activeContext = 0;
WEAK oop theHomeContext = 0;
WEAK oop method = 0;
WEAK oop receiver = 0;
WEAK uint8_t* instructionPointer = nullptr;
WEAK uint32_t* stackPointer = nullptr;
WEAK oop messageSelector = 0;
WEAK int32_t argumentCount = 0;
WEAK oop lookupClass = 0;
WEAK oop receiverClass = 0;
WEAK oop newMethod = 0;
WEAK int32_t primitiveIndex = 0;
WEAK oop methodClass = 0;
WEAK bool successFlag = true;
WEAK int32_t reclaimableContextCount = 0;
// TEMPORARY stub until the method cache lands
WEAK uint32_t methodCache[512 * 8];
WEAK void flushMethodCache() { memset(methodCache, 0, sizeof methodCache); }
// TEMPORARY stub until the compiler hooks land
WEAK std::array<CompilerHook, 15> compilerHooks{};
WEAK bool compilerHooksActive = false;
// TEMPORARY stub until the process scheduler lands
WEAK bool signalExternalSemaphore(int32_t) { return false; }
// TEMPORARY stub until the display primitives land
WEAK bool deferDisplayUpdates = false;
// TEMPORARY stub until the interpreter lands
WEAK void fatalError(const char* message) {
  printf("\n%s\n\n", message);
  fflush(stdout);
  exit(-1);
}
}  // namespace interp

// TEMPORARY stub until the interpreter lands
WEAK void interp::interpret() {}

