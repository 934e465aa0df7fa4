// What the primitives need from the interpreter and the periodic service
// beyond interpreter.h: the indexing cache, the complete cache flush, and
// the timer state the dispatcher checks around every primitive.
#pragma once

#include <cstdint>

#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "platform/host.h"

namespace interp {

// Decreased on backward jumps and activations; at 0 or below the periodic
// service runs. Set to 0 to make it run at the next check.
extern int32_t interruptCheckCounter;
// Masked (0x1FFFFFFF) millisecond clock value at which the timer semaphore
// is signalled; 0 = no timer pending.
extern uint32_t nextWakeupTick;
// The periodic service; runs with the registers stored in the globals.
void checkForInterrupts();
// Complete method-cache flush; also clears the indexing cache.
void flushMethodCache();

}  // namespace interp
