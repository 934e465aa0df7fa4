// Primitives that create objects and set the low-space margin and
// semaphore: 70 new, 71 new:, 79 new method, 148 clone, 124 low-space
// semaphore, 125 signal at bytes left. Each replaces receiver and arguments
// by its result, or fails leaving the stack as it was.
#pragma once

namespace prims {

void primitiveNew();                  // 70
void primitiveNewWithArg();           // 71
void primitiveNewMethod();            // 79
void primitiveClone();                // 148
void primitiveLowSpaceSemaphore();    // 124
void primitiveSignalAtBytesLeft();    // 125

}  // namespace prims
