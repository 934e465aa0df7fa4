// BitBltPlugin's module state and the steps its primitives share: the one
// loaded transfer, the oops it was loaded from, loading, surface locking and
// the transfer itself. Used by bitBltPlugin.cpp and the drawing primitives.
#pragma once

#include <cstdint>

#include "plugins/bitblt/blitTransfer.h"
#include "vm/modules/interpreterProxy.h"

namespace bitblt {

extern InterpreterProxy* vm;
extern Transfer transfer;
// The BitBlt object and its forms as loaded (0 when not loaded).
extern oop bitBltOop, destFormOop, sourceFormOop;

// A numeric field: SmallInteger, nil (the default, when allowed) or a Float
// truncated toward zero within the 32-bit range. Anything else clears the
// success flag and answers 0.
int32_t intOrFloatField(int32_t index, oop object, int32_t defaultValue, bool nilAllowed = true);
// Loads and checks a BitBlt object; warping locks the whole source surface.
bool loadTransfer(oop bitBlt, bool warping);
// Locks the surfaces of the clipped transfer; false if a lock failed (the
// caller unlocks what was taken).
bool lockSurfaces();
void unlockSurfaces();
// The whole transfer (clip, lock, run, unlock); answers 0 after failing
// the primitive, 1 otherwise.
int32_t copyBitsNow();

}  // namespace bitblt
