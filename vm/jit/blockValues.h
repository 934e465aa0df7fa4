// Block evaluation in compiled code: `value` and `value:` sent to a block
// context enter it inline, as the bytecode loop's primitiveValue does.
#pragma once

#include <cstdint>

namespace Xbyak {
class Label;
}

namespace jit {
class Emitter;
}

namespace jit::blockValues {

// The block under `nargs` arguments on the stack entered, then on in its
// code; to `slow` (nothing changed) unless it is the common case: a block
// context taking nargs arguments, not running, with room for them, whose
// code has been entered before. `next` is the body offset after the send.
void emitValue(Emitter& e, int32_t nargs, uint32_t next, Xbyak::Label& slow);

}  // namespace jit::blockValues
