// The routines compiled code calls for what it does not do inline. Each runs
// with the interpreter's registers stored, as the bytecode loop's own calls
// do, and does what the loop's handler for the same bytecode does. The
// answers are Exit values: exitStateChanged when compiled code must not go
// on (the interpreter was asked to stop); otherwise compiled code reloads
// the registers and goes on only if method and pc are still its own.
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace jit {
struct InlineCache;
}

namespace jit::runtime {

// A send without arguments from a site with an inline cache fills it when
// the method found is quick.
int64_t send(oop selector, int32_t argumentCount, InlineCache* cache);
int64_t superSend(oop selector, int32_t argumentCount);
// Special selector k (bytecodes 176-207) with the loop's fast paths.
int64_t specialSend(int32_t k);
// No allocation: called without storing the registers.
void storeCheck(oop object, oop value);
oop classOfObject(oop object);

}  // namespace jit::runtime
