// SoundPlugin's module entries, export rows and primitives: the thin layer
// between the image's sound buffers and the device sides in soundOutput.cpp
// and soundRecording.cpp.
//
// Sound buffers are word objects (format 6) of stereo frames, one frame a
// word. Every index and count is checked against the buffer in 64 bits
// before a device is touched; a failing primitive changes nothing.
#include "plugins/sound/soundPlugin.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "plugins/sound/soundOutput.h"
#include "plugins/sound/soundRecording.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace sound {
using pluginSupport::takes;
namespace {

InterpreterProxy* vm;

std::optional<std::span<uint32_t>> wordsAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isWordObject(o)) return std::nullopt;
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->slotCountOf(o)));
}

std::optional<bool> booleanAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (o == vm->trueObject()) return true;
  if (o == vm->falseObject()) return false;
  return std::nullopt;
}

// Answers the receiver.
void answerReceiver(int32_t arguments) { vm->pop(arguments); }
void answerInteger(int32_t arguments, int32_t value) {
  vm->pop(arguments + 1);
  vm->pushInteger(value);
}

// A volume argument: a Float (or SmallInteger) clamped to 0..1, NaN as 0.
std::optional<uint32_t> volumeAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  double v;
  if (vm->isSmallIntegerOop(o))
    v = vm->integerOf(o);
  else if (vm->isFloatObject(o))
    v = vm->floatOf(o);
  else
    return std::nullopt;
  if (std::isnan(v)) v = 0.0;
  return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 65535.0);
}

void start(int32_t semaphoreIndex, int32_t arguments) {
  const int32_t frames = vm->stackIntegerAt(arguments - 1);
  const int32_t rate = vm->stackIntegerAt(arguments - 2);
  const auto stereo = booleanAt(arguments - 3);
  if (vm->hasFailed() || !stereo || !startOutput(frames, rate, *stereo, semaphoreIndex))
    return vm->failPrimitive();
  answerReceiver(arguments);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SoundPlugin 3 May 2002 (i)"; }
int32_t initialiseModule() { return 1; }
int32_t shutdownModule() {
  closeOutput();
  stopRecording();
  return 1;
}

// bufferFrames, samplesPerSec, stereo -> the receiver; fails without a device
void primitiveSoundStart() {
  if (takes(vm, 3)) start(0, 3);
}

// bufferFrames, samplesPerSec, stereo, semaphoreIndex -> the receiver
void primitiveSoundStartWithSemaphore() {
  if (!takes(vm, 4)) return;
  const int32_t semaphoreIndex = vm->stackIntegerAt(0);
  if (vm->hasFailed()) return;
  start(semaphoreIndex, 4);
}

// -> bytes that can be written now
void primitiveSoundAvailableSpace() {
  if (takes(vm, 0)) answerInteger(0, availableSpace());
}

// frameCount, buffer (words), startIndex -> frames queued
void primitiveSoundPlaySamples() {
  if (!takes(vm, 3)) return;
  const int64_t startIndex = vm->stackIntegerAt(0);
  const auto buffer = wordsAt(1);
  const int64_t frameCount = vm->stackIntegerAt(2);
  if (vm->hasFailed() || !buffer || frameCount < 0 || startIndex < 1 ||
      startIndex + frameCount - 1 > static_cast<int64_t>(buffer->size()))
    return vm->failPrimitive();
  answerInteger(3, playSamples(buffer->subspan(static_cast<size_t>(startIndex - 1),
                                               static_cast<size_t>(frameCount))));
}

// -> frames of silence queued
void primitiveSoundPlaySilence() {
  if (takes(vm, 0)) answerInteger(0, playSilence());
}

// frameCount, buffer (words), leadFrames -> frames mixed into queued buffers
void primitiveSoundInsertSamples() {
  if (!takes(vm, 3)) return;
  const int64_t leadFrames = vm->stackIntegerAt(0);
  const auto buffer = wordsAt(1);
  const int64_t frameCount = vm->stackIntegerAt(2);
  if (vm->hasFailed() || !buffer || frameCount < 0 || leadFrames < 0 ||
      frameCount > static_cast<int64_t>(buffer->size()))
    return vm->failPrimitive();
  const int32_t mixed = insertSamples(buffer->first(static_cast<size_t>(frameCount)), leadFrames);
  if (mixed < 0) return vm->failPrimitive();
  answerInteger(3, mixed);
}

// -> the receiver
void primitiveSoundStop() {
  if (!takes(vm, 0)) return;
  stopOutput();
  answerReceiver(0);
}

// -> {left. right}, Floats 0.0-1.0
void primitiveSoundGetVolume() {
  if (!takes(vm, 0)) return;
  const uint32_t volume = hostAudioVolume();
  const double left = (volume & 0xFFFF) * (1.0 / 65535.0), right = (volume >> 16) * (1.0 / 65535.0);
  oop array = vm->instantiateWithSize(vm->classArray(), 2);
  if (!array || vm->hasFailed()) return vm->failPrimitive();
  const double values[2] = {left, right};
  for (int32_t i = 0; i < 2; ++i) {
    vm->pushRemappable(array);
    const oop f = vm->newFloat(values[i]);
    array = vm->popRemappable();
    if (!f || vm->hasFailed()) return vm->failPrimitive();
    vm->storePointerIntoField(i, array, f);
  }
  vm->popThenPush(1, array);
}

// left, right (Floats) -> the receiver
void primitiveSoundSetLeftVolume() {
  if (!takes(vm, 2)) return;
  const auto right = volumeAt(0), left = volumeAt(1);
  if (!left || !right) return vm->failPrimitive();
  hostAudioSetVolume(*left + *right * 65536u);
  answerReceiver(2);
}

// samplesPerSec, stereo, semaphoreIndex -> the receiver, even when no
// input device could be opened
void primitiveSoundStartRecording() {
  if (!takes(vm, 3)) return;
  const int32_t semaphoreIndex = vm->stackIntegerAt(0);
  const auto stereo = booleanAt(1);
  const int32_t rate = vm->stackIntegerAt(2);
  if (vm->hasFailed() || !stereo) return vm->failPrimitive();
  startRecording(rate, *stereo, semaphoreIndex);
  answerReceiver(3);
}

// buffer (words), startIndex (of a 16-bit sample) -> samples recorded
void primitiveSoundRecordSamples() {
  if (!takes(vm, 2)) return;
  const int64_t startIndex = vm->stackIntegerAt(0);
  const auto buffer = wordsAt(1);
  if (vm->hasFailed() || !buffer || startIndex < 1 ||
      2 * (startIndex - 1) >= static_cast<int64_t>(buffer->size_bytes()))
    return vm->failPrimitive();
  const auto bytes = std::as_writable_bytes(*buffer);
  const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * (startIndex - 1),
                               bytes.size() - static_cast<size_t>(2 * (startIndex - 1)));
  const int32_t samples = recordSamples(out);
  if (samples < 0) return vm->failPrimitive();
  answerInteger(2, samples);
}

// -> the input rate as a Float, 0.0 when not recording
void primitiveSoundGetRecordingSampleRate() {
  if (!takes(vm, 0)) return;
  const oop rate = vm->newFloat(recordingRate());
  if (!rate || vm->hasFailed()) return vm->failPrimitive();
  vm->popThenPush(1, rate);
}

// -> the receiver
void primitiveSoundStopRecording() {
  if (!takes(vm, 0)) return;
  stopRecording();
  answerReceiver(0);
}

// level -> the receiver; the level is not used
void primitiveSoundSetRecordLevel() {
  if (!takes(vm, 1)) return;
  vm->stackIntegerAt(0);
  if (vm->hasFailed()) return;
  answerReceiver(1);
}

namespace {
constexpr modules::ModuleRows rows{"SoundPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.primitive("primitiveSoundAvailableSpace", primitiveSoundAvailableSpace),
    rows.primitive("primitiveSoundGetRecordingSampleRate", primitiveSoundGetRecordingSampleRate),
    rows.primitive("primitiveSoundGetVolume", primitiveSoundGetVolume),
    rows.primitive("primitiveSoundInsertSamples", primitiveSoundInsertSamples),
    rows.primitive("primitiveSoundPlaySamples", primitiveSoundPlaySamples),
    rows.primitive("primitiveSoundPlaySilence", primitiveSoundPlaySilence),
    rows.primitive("primitiveSoundRecordSamples", primitiveSoundRecordSamples),
    rows.primitive("primitiveSoundSetLeftVolume", primitiveSoundSetLeftVolume),
    rows.primitive("primitiveSoundSetRecordLevel", primitiveSoundSetRecordLevel),
    rows.primitive("primitiveSoundStart", primitiveSoundStart),
    rows.primitive("primitiveSoundStartRecording", primitiveSoundStartRecording),
    rows.primitive("primitiveSoundStartWithSemaphore", primitiveSoundStartWithSemaphore),
    rows.primitive("primitiveSoundStop", primitiveSoundStop),
    rows.primitive("primitiveSoundStopRecording", primitiveSoundStopRecording),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace sound
