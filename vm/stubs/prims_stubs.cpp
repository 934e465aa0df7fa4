// TEMPORARY stubs until the interpreter, the periodic service and the host
// layer land; whoever implements a symbol deletes its stub here.
#include <chrono>
#include <cstdint>

#include "vm/primitives/interpreterServices.h"

namespace interp {
// TEMPORARY stub until the periodic service lands
int32_t interruptCheckCounter = 0;
// TEMPORARY stub until the periodic service lands
uint32_t nextWakeupTick = 0;
// TEMPORARY stub until the periodic service lands
void checkForInterrupts() {}
// TEMPORARY stub until the method cache lands
void flushMethodCache() { flushAtCache(); }
// TEMPORARY stub until the indexing cache lands
uint32_t atCache[atCacheEntries * atCacheEntryWords];
}  // namespace interp

namespace interp {
// TEMPORARY stubs until the interpreter registers land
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
}  // namespace interp

#include <cstdio>
#include <cstdlib>

#include "vm/memory/collector.h"

namespace memory {
// TEMPORARY stubs until the collector lands
oop rootTable[rootTableSize + 1];
int rootCount = 0;
}  // namespace memory
