// SoundCodecPrims' module entries and primitives around gsmState.h.
//
// Checks before any coding: the state is a byte object of exactly the
// library's state size (a state of another layout, such as one saved on
// another host, fails rather than being half read), the sample buffer a word
// object, the byte buffer a byte object, both indices >= 1. The frame count
// is reduced to what both buffers hold from their indices and never goes
// below 0. The answer Point is allocated before coding, so a failed
// allocation leaves the buffers and the state unchanged.
#include "plugins/gsm/soundCodecPrims.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "plugins/gsm/gsmState.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace gsmcodec {
using pluginSupport::takes;
using pluginSupport::isWords;
using pluginSupport::isBytes;
namespace {

InterpreterProxy* vm;

std::span<uint8_t, stateBytes> stateOf(oop o) {
  return std::span<uint8_t, stateBytes>(static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o)), stateBytes);
}
std::span<uint8_t> bytesOf(oop o) {
  return {static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->byteCountOf(o))};
}
std::span<int16_t> samplesOf(oop o) {
  return {static_cast<int16_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o)) * 2};
}

// Whole units of `unit` elements from 1-based index to the end, never negative.
int64_t unitsFrom(int64_t size, int64_t index, int64_t unit) { return std::max<int64_t>(0, (size - index + 1) / unit); }

enum class Direction { encode, decode };

// Encode: state; frames, samples, sample index, bytes, byte index.
// Decode: state; frames, bytes, byte index, samples, sample index.
void code(Direction direction) {
  if (!takes(vm, 5)) return;
  const bool encoding = direction == Direction::encode;
  const int32_t sampleDepth = encoding ? 3 : 1, byteDepth = encoding ? 1 : 3;
  const int64_t sampleIndex = vm->stackIntegerAt(sampleDepth - 1);
  const int64_t byteIndex = vm->stackIntegerAt(byteDepth - 1);
  const int64_t frames = vm->stackIntegerAt(4);
  oop state = vm->stackObjectAt(5), samples = vm->stackObjectAt(sampleDepth), bytes = vm->stackObjectAt(byteDepth);
  if (vm->hasFailed()) return;
  if (!isBytes(vm, state) || static_cast<size_t>(vm->byteCountOf(state)) != stateBytes || !isWords(vm, samples) ||
      !isBytes(vm, bytes) || sampleIndex < 1 || byteIndex < 1)
    return vm->failPrimitive();
  const int64_t count =
      std::min({std::max<int64_t>(frames, 0),
                unitsFrom(static_cast<int64_t>(samplesOf(samples).size()), sampleIndex, samplesPerFrame),
                unitsFrom(vm->byteCountOf(bytes), byteIndex, bytesPerFrame)});
  const int32_t sampleCount = static_cast<int32_t>(count * samplesPerFrame);
  const int32_t byteCount = static_cast<int32_t>(count * bytesPerFrame);
  const oop answer = encoding ? vm->newPoint(sampleCount, byteCount) : vm->newPoint(byteCount, sampleCount);
  if (vm->hasFailed() || !answer) return vm->failPrimitive();
  // The allocation may have moved the buffers.
  state = vm->stackObjectAt(5);
  samples = vm->stackObjectAt(sampleDepth);
  bytes = vm->stackObjectAt(byteDepth);
  const auto stateBody = stateOf(state);
  int16_t* s = samplesOf(samples).data() + (sampleIndex - 1);
  uint8_t* b = bytesOf(bytes).data() + (byteIndex - 1);
  for (int64_t i = 0; i < count; ++i, s += samplesPerFrame, b += bytesPerFrame) {
    if (encoding) {
      encodeFrame(stateBody, s, b);
    } else {
      decodeFrame(stateBody, b, s);
    }
  }
  vm->pop(6);
  vm->push(answer);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SoundCodecPrims 3 May 2002 (i)"; }

void primitiveGSMNewState() {
  if (!takes(vm, 0)) return;
  const oop state = vm->instantiateWithSize(vm->classByteArray(), static_cast<int32_t>(stateBytes));
  if (vm->hasFailed() || !state) return vm->failPrimitive();
  if (!newState(stateOf(state))) return vm->failPrimitive();
  vm->pop(1);
  vm->push(state);
}

void primitiveGSMEncode() { code(Direction::encode); }
void primitiveGSMDecode() { code(Direction::decode); }

namespace {
constexpr modules::ModuleRows rows{"SoundCodecPrims"};
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.primitive("primitiveGSMDecode", primitiveGSMDecode),
    rows.primitive("primitiveGSMEncode", primitiveGSMEncode),
    rows.primitive("primitiveGSMNewState", primitiveGSMNewState),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace gsmcodec
