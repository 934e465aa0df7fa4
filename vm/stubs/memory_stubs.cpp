// TEMPORARY stubs so the object memory links before the collector and the
// interpreter land. Whoever lands the real symbol deletes its stub here.
#include <cstdio>
#include <cstdlib>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace interp {

// TEMPORARY stubs until the process scheduler lands.
void resetInterruptState() {}

}  // namespace interp
