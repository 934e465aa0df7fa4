// TEMPORARY stubs so the object memory links before the collector and the
// interpreter land. Whoever lands the real symbol deletes its stub here.
#include <cstdio>
#include <cstdlib>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"

namespace memory {

// TEMPORARY stub until the collector lands: a collection that frees nothing.
void youngCollect() { allocationsSinceGC = 0; }
void fullCollect() { allocationsSinceGC = 0; }

}  // namespace memory

namespace interp {

// TEMPORARY stubs until the interpreter lands.
[[noreturn]] void fatalError(const char* message) {
  printf("\n%s\n\n", message);
  fflush(stdout);
  exit(-1);
}
void buildInterpreterProxy() {}
void initializeCompilerHooks() {}
void flushExternalPrimitives() {}
void loadInitialContext() {}
void resetInterruptState() {}

}  // namespace interp
