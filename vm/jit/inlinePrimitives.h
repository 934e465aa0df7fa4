// The special selectors compiled code answers inline beyond SmallInteger
// arithmetic: Float and mixed arithmetic and comparisons (results boxed by
// bump allocation, kept unboxed along a chain of operations as the
// bytecode loop keeps them), and at: / at:put: through the indexing cache.
// Each path answers exactly as the bytecode loop does and jumps to the
// caller's `slow` label, before changing anything, wherever the loop would
// send or call the primitive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vm/jit/emitter.h"

namespace jit::inlinePrimitives {

// What the method compiler knows of the method, for paths that read the
// bytecodes after their own.
struct MethodView {
  std::span<const uint8_t> body;
  uint32_t first, end;
  uint32_t literalCount;
  std::vector<Xbyak::Label>* labels;  // one per body offset from first
  const std::vector<bool>* boundary;  // where an instruction starts

  Xbyak::Label& label(uint32_t b) const { return (*labels)[b - first]; }
  bool isBoundary(int64_t b) const { return b >= first && b < end && (*boundary)[b - first]; }
};

// Arithmetic or comparison k (0-9) at b, its operands on the stack and not
// both SmallIntegers: the Float path, then on at the bytecode after it (or
// after the operations that used its result unboxed). Arithmetic starts
// only when the free tail has room for its result, so nothing on the path
// allocates through the general path (or collects).
void floatOperation(Emitter& e, const MethodView& m, uint32_t k, uint32_t b, Xbyak::Label& slow);

// at: (k 16) and at:put: (17) through the indexing cache; on at `done`.
void indexedAccess(Emitter& e, bool atPut, Xbyak::Label& slow, Xbyak::Label& done);

// The Float header compiled code tests against. Every flush of the method
// cache (each move and become flushes it, the first in the middle of a
// collection) leaves it to refresh, which the next Float path does.
void floatClassMayHaveChanged();
void refreshFloatShapeIfPending();

}  // namespace jit::inlinePrimitives
