// TEMPORARY weak stubs until the display primitives land. Every definition here is weak: the real one
// replaces it as soon as it is linked. Whoever lands a real definition
// deletes its stub here.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/objectMemory.h"
#include "vm/stubs/modules_stubs.h"

#define WEAK __attribute__((weak))

namespace interp {
// TEMPORARY stub until the display primitives land
WEAK bool deferDisplayUpdates = false;
}  // namespace interp


