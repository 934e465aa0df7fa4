// Running primitives on fixture heaps: a stack of its own (outside the
// heap, so nothing moves it), pushes, and a check that a failing primitive
// left the stack exactly as it was.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include "vm/interpreter/interpreter.h"
#include "vm/primitives/primitiveTable.h"

namespace primtest {

struct Stack {
  std::array<uint32_t, 32> slots{};
  Stack() { reset(); }
  void reset() { interp::stackPointer = slots.data(); }  // slot 0 is a guard
  size_t depth() const { return interp::stackPointer - slots.data(); }
};

// Pushes receiver and arguments, sets the argument count and runs
// primitive `index`. Answers the result, or nullopt after checking that
// the stack is unchanged.
inline std::optional<oop> run(int index, std::initializer_list<oop> receiverAndArgs) {
  static Stack stack;
  stack.reset();
  std::vector<oop> pushed(receiverAndArgs);
  for (oop o : pushed) interp::push(o);
  interp::argumentCount = static_cast<int32_t>(pushed.size()) - 1;
  bool ok = prims::dispatchPrimitive(index);
  if (!ok) {
    EXPECT_EQ(stack.depth(), pushed.size()) << "primitive " << index << " moved the stack on failure";
    for (size_t i = 0; i < pushed.size() && i < stack.depth(); i++)
      EXPECT_EQ(stack.slots[i + 1], pushed[i]) << "primitive " << index << " slot " << i;
    return std::nullopt;
  }
  EXPECT_EQ(stack.depth(), 1u) << "primitive " << index;
  return interp::stackTop();
}

}  // namespace primtest
