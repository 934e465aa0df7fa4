// What the primitives need from the interpreter and the periodic service
// beyond interpreter.h: the indexing cache, the complete cache flush, the
// host clock, and the timer state the dispatcher checks around primitives.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"

namespace interp {

// Masked (0x1FFFFFFF) millisecond clock value at which the timer semaphore
// is signalled; 0 = no timer pending.
extern uint32_t nextWakeupTick;

}  // namespace interp
