// TEMPORARY stubs so the object memory links before the collector and the
// interpreter land. Whoever lands the real symbol deletes its stub here.
#include <cstdio>
#include <cstdlib>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace interp {

// TEMPORARY stubs until the interpreter proxy, external primitives and the
// process scheduler land.
void buildInterpreterProxy() {}
void flushExternalPrimitives() {}
void resetInterruptState() {}

}  // namespace interp
