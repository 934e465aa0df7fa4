// Fixture for the sound plugins' tests (soundgen, adpcm, gsm): a fixture
// heap with a 21-field record class for sound and codec objects, 16-bit
// sample buffers, and a runner that calls a primitive with receiver and
// arguments and, when it fails, checks the stack is as it was.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/interpreterProxy.h"

namespace soundTest {

using namespace memory;

class PluginFixture : public ::testing::Test {
 public:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 8u << 20});
    record = fixture::newClass("SoundTestRecord", fixture::classNamed("Object"), 1, 21);
  }
  static InterpreterProxy* proxy() { return modules::buildInterpreterProxy(); }

  oop newRecord(std::initializer_list<oop> fields, uint32_t size = 21) {
    oop cls = size == 21 ? record : fixture::newClass("SmallRecord", fixture::classNamed("Object"), 1, size);
    oop r = fixture::newInstance(cls);
    uint32_t i = 0;
    for (oop f : fields) storePointerUnchecked(i++, r, f);
    for (; i < size; ++i) storePointerUnchecked(i, r, smallIntegerFor(0));
    return r;
  }
  static oop integer(int64_t v) { return smallIntegerFor(static_cast<int32_t>(v)); }
  static int64_t field(oop o, uint32_t i) { return smallIntegerValue(fetchPointer(i, o)); }
  static void setField(oop o, uint32_t i, int64_t v) { storePointerUnchecked(i, o, integer(v)); }
  static std::vector<int64_t> integerFields(oop o) {
    std::vector<int64_t> v;
    for (uint32_t i = 0; i < slotCount(o); ++i) {
      oop f = fetchPointer(i, o);
      v.push_back(isSmallInteger(f) ? smallIntegerValue(f) : int64_t{f} << 32);
    }
    return v;
  }

  // A word object of 16-bit samples (an odd count is padded with 0).
  static oop newSamples(const std::vector<int16_t>& samples) {
    std::vector<uint32_t> words((samples.size() + 1) / 2);
    std::memcpy(words.data(), samples.data(), samples.size() * 2);
    return fixture::newBitmap(words);
  }
  static oop newWords(const std::vector<int32_t>& values) {
    std::vector<uint32_t> words(values.begin(), values.end());
    return fixture::newBitmap(words);
  }
  static std::vector<int16_t> samplesOf(oop o) {
    std::vector<int16_t> v(slotCount(o) * 2);
    std::memcpy(v.data(), firstIndexableBytes(o), v.size() * 2);
    return v;
  }
  static std::vector<uint8_t> bytesOf(oop o) {
    return {firstIndexableBytes(o), firstIndexableBytes(o) + byteSizeOf(o)};
  }

  // Runs a primitive with receiver and arguments; answers the top of the
  // stack, or 0 after a failure (checking the stack is unchanged).
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    interp::stackPointer = stack.data();
    for (oop o : receiverAndArgs) interp::push(o);
    interp::argumentCount = static_cast<int32_t>(receiverAndArgs.size()) - 1;
    interp::successFlag = true;
    primitive();
    if (!interp::successFlag) {
      EXPECT_EQ(interp::stackPointer, stack.data() + receiverAndArgs.size());
      size_t i = 1;
      for (oop o : receiverAndArgs) EXPECT_EQ(stack[i++], o);
      return 0;
    }
    EXPECT_EQ(interp::stackPointer, stack.data() + 1);
    return interp::stackTop();
  }

  std::array<uint32_t, 16> stack{};
  oop record = 0;
};

}  // namespace soundTest
