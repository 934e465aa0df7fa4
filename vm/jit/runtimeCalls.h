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
// What a send does once its method is known (the loop's executeMethod):
// a quick method, a primitive, a trivial setter or an activation; a quick
// method without arguments fills `cache` when there is one.
int64_t executeMethod(oop selector, int32_t argumentCount, oop cls, oop method, int32_t primitive, uint32_t native,
                      uint32_t setter, InlineCache* cache);
// Special selector k (bytecodes 176-207) with the loop's fast paths;
// exitSend when none answered (the send follows, nothing changed).
int64_t specialSend(int32_t k);
// Whether specialSend has fast paths for k (else it always answers exitSend).
constexpr bool hasFastPath(int32_t k) { return k <= 17 || (k >= 22 && k <= 26) || k >= 30; }
// What quick primitive `primitive` answers, as an InlineCache has it.
void quickAnswer(int32_t primitive, uint32_t* kind, uint32_t* value);
// No allocation: called without storing the registers.
void storeCheck(oop object, oop value);
oop classOfObject(oop object);

}  // namespace jit::runtime
