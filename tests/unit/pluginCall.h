// Calls a plugin primitive the way primitive 117 does, on a fixture heap:
// pushes the receiver and arguments, sets the argument count and the
// success flag, runs it, and on failure checks that the stack and the
// bodies of every object on it are as they were; either way the remap stack
// must be balanced.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "vm/interpreter/interpreter.h"
#include "vm/memory/objectMemory.h"

namespace pluginCall {

inline std::vector<uint8_t> bodyOf(oop o) {
  if (memory::isSmallInteger(o)) return {};
  const uint8_t* body = memory::firstIndexableBytes(o);
  return {body, body + memory::sizeBits(o) - 4};
}

struct Stack {
  std::array<uint32_t, 16> slots{};

  // Answers the value the primitive left on top, or 0 when it failed.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    std::vector<std::vector<uint8_t>> before;
    for (oop o : receiverAndArgs) before.push_back(bodyOf(o));
    interp::stackPointer = slots.data();
    for (oop o : receiverAndArgs) interp::push(o);
    interp::argumentCount = static_cast<int32_t>(receiverAndArgs.size()) - 1;
    interp::successFlag = true;
    const int remaps = memory::remapCount;
    primitive();
    EXPECT_EQ(memory::remapCount, remaps) << "the primitive left the remap stack unbalanced";
    if (!interp::successFlag) {
      EXPECT_EQ(interp::stackPointer, slots.data() + receiverAndArgs.size());
      size_t i = 0;
      for (oop o : receiverAndArgs) {
        EXPECT_EQ(slots[i + 1], o) << "stack slot " << i;
        EXPECT_EQ(bodyOf(o), before[i]) << "operand " << i << " changed by a failing primitive";
        ++i;
      }
      return 0;
    }
    EXPECT_EQ(interp::stackPointer, slots.data() + 1) << "the primitive must leave one value";
    return interp::stackTop();
  }
};

inline int32_t intOf(oop o) { return memory::isSmallInteger(o) ? memory::smallIntegerValue(o) : -999999; }

}  // namespace pluginCall
