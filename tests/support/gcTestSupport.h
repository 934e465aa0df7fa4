// Helpers shared by the collector tests: holding oops across collections,
// liveness observed through weak arrays, and the heap verifier.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/interpreterServices.h"

namespace gctest {

inline void expectHeapValid() {
  std::string error;
  EXPECT_TRUE(memory::verifyHeap(&error)) << error;
}

// A fresh fixture heap whose kernel is old, with the interpreter's
// registers cleared so that no stale oop of an earlier heap is a root.
class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { freshHeap({}); }
  void TearDown() override {
    clearRegisters();
    memory::setGCStressMode(false);
  }
  void freshHeap(const fixture::HeapOptions& options) {
    clearRegisters();
    fixture::buildHeap(options);
    memory::initializeCollector();
    interp::interruptCheckCounter = 1000;
  }
  static void clearRegisters() {
    interp::activeContext = interp::theHomeContext = interp::method = interp::receiver = 0;
    interp::messageSelector = interp::newMethod = interp::methodClass = 0;
    interp::lookupClass = interp::receiverClass = 0;
    interp::instructionPointer = nullptr;
    interp::stackPointer = nullptr;
  }
  // Oops kept in C++ across a collection live on the remap stack.
  static int hold(oop o) {
    memory::pushRemappableOop(o);
    return memory::remapCount;
  }
  static oop held(int slot) { return memory::remapStack[slot]; }
  // A weak array observing `referents`: a field that reads nil after a
  // collection means its referent was freed. A root is traced strongly even
  // when it is weak, so the weak array is held through a strong one.
  static int observe(std::initializer_list<oop> referents) {
    for (oop r : referents) memory::pushRemappableOop(r);
    oop weak = fixture::newInstance(fixture::classNamed("WeakArray"), static_cast<uint32_t>(referents.size()));
    for (uint32_t i = static_cast<uint32_t>(referents.size()); i-- > 0;)
      memory::storePointer(i, weak, memory::popRemappableOop());
    return hold(weakHolder(weak));
  }
  static oop weakHolder(oop weak) {
    memory::pushRemappableOop(weak);
    oop holder = fixture::newArray(1);
    memory::storePointerUnchecked(0, holder, memory::popRemappableOop());
    return holder;
  }
  static oop observed(int observerSlot) { return memory::fetchPointer(0, held(observerSlot)); }
  static bool alive(int observerSlot, uint32_t index) {
    return memory::fetchPointer(index, observed(observerSlot)) != memory::nilObject;
  }
};

// Allocates a byte array that leaves exactly a 4-byte free tail.
inline oop fillFreeTail() {
  uint32_t total = memory::freeBytes() - 4;  // size word, class word, header, body
  return memory::instantiateClass(memory::splObj(memory::soClassByteArray), total - 12);
}

}  // namespace gctest
