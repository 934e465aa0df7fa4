// TEMPORARY stubs until the interpreter, the periodic service and the host
// layer land; whoever implements a symbol deletes its stub here.
#include <chrono>
#include <cstdint>

#include "vm/primitives/interpreterServices.h"

namespace interp {
// TEMPORARY stub until the periodic service lands
uint32_t nextWakeupTick = 0;
// TEMPORARY stub until the periodic service lands
// (reloads the countdown so the loop does not call it on every check)
void checkForInterrupts() { interruptCheckCounter = 1000; }
}  // namespace interp

