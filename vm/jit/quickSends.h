// Quick methods and trivial setters answered at the send site: the site's
// cache (InlineCache, a few receiver classes) is probed inline and, on a
// hit, the method's effect is done without a lookup or a context, exactly
// as the interpreter's send of the same method would do it. The runtime
// fills an entry whenever a send from the site runs a quick method or a
// trivial setter.
#pragma once

#include <cstdint>

#include "vm/jit/compiledCode.h"
#include "vm/jit/emitter.h"

namespace jit::quickSends {

// Whether a literal send of nargs arguments gets a cache.
inline bool isCached(int32_t nargs) { return nargs == 0 || nargs == 1; }

// The receiver's entry on a hit, its effect done and on at `done`; else on
// at `miss` with nothing changed.
void emitProbe(Emitter& e, InlineCache* cache, int32_t nargs, Xbyak::Label& miss, Xbyak::Label& done);

// A send from the site ran quick primitive `prim` (no arguments) or the
// setter of field `field` (one argument) for receivers of class cls.
void noteQuick(InlineCache* cache, oop cls, int32_t prim);
void noteSetter(InlineCache* cache, oop cls, uint32_t field);

}  // namespace jit::quickSends
