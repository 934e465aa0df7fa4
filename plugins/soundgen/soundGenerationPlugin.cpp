// SoundGenerationPlugin: the mixing primitives of the image's sound objects.
// Each reads its arguments and the sound's fields through the interpreter
// proxy, validates all of them, runs one loop of soundMixing.h and writes the
// sound's running state back.
//
// Validation happens before anything is touched, so a failing primitive
// leaves the buffer, the sound and the stack as they were (the image's
// fallback then mixes the slice itself, once): the buffer must be a word
// object holding every slice of the range, startIndex >= 1, n >= 0, moduli
// above 0, the sound must have all the fields the primitive reads, tap
// counts must lie within the delay and gain arrays, the older primitives'
// pan must lie in 0..1000 (beyond it the products leave 64 bits), and the
// state values the loop moves must stay SmallIntegers for n slices, so that
// writing them back cannot fail afterwards.
#include "plugins/soundgen/soundGenerationPlugin.h"

#include <optional>

#include "plugins/soundgen/soundMixing.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace soundgen {
using pluginSupport::takes;
using pluginSupport::isWords;
namespace {

InterpreterProxy* vm;

constexpr int64_t smallIntegerMin = -(int64_t{1} << 30), smallIntegerMax = (int64_t{1} << 30) - 1;
bool fits(int64_t v) { return v >= smallIntegerMin && v <= smallIntegerMax; }
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }
// |start| + n x |step| stays a SmallInteger: any walk of n steps of at most
// |step| from start does.
bool walkFits(int64_t start, int64_t n, int64_t step) {
  return magnitude(start) + n * magnitude(step) <= smallIntegerMax;
}

std::span<int16_t> samplesOf(oop o) {
  return {static_cast<int16_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o)) * 2};
}

// The sound object's fields, remembering any that is of the wrong kind.
struct Fields {
  oop record;
  bool ok;
  Fields(oop r, int32_t fieldCount)
      : record(r), ok(!vm->isSmallIntegerOop(r) && vm->isPointerObject(r) && vm->slotCountOf(r) >= fieldCount) {}
  int64_t integer(int32_t i) {
    if (!ok) return 0;
    const oop v = vm->pointerOfField(i, record);
    ok = vm->isSmallIntegerOop(v);
    return ok ? vm->integerOf(v) : 0;
  }
  oop object(int32_t i) {
    if (!ok) return 0;
    const oop v = vm->pointerOfField(i, record);
    ok = isWords(vm, v);
    return ok ? v : 0;
  }
  std::span<int16_t> samples(int32_t i) {
    const oop o = object(i);
    return ok ? samplesOf(o) : std::span<int16_t>{};
  }
  Words words(int32_t i) {
    const oop o = object(i);
    if (!ok) return {};
    return {static_cast<const int32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o))};
  }
  void require(bool condition) { ok = ok && condition; }
  void store(int32_t i, int64_t v) { vm->storeIntegerIntoField(i, record, static_cast<int32_t>(v)); }
};

Envelope envelopeOf(Fields& f) {  // fields 3, 4, 5 of every newer sound
  return {f.integer(3), f.integer(4), f.integer(5)};
}

// The slices start .. start+n-1 of a buffer, or nothing when they do not fit.
std::optional<Samples> slicesOf(oop buffer, int64_t start, int64_t n) {
  if (!isWords(vm, buffer) || start < 1 || n < 0) return std::nullopt;
  const Samples samples = samplesOf(buffer);
  if (2 * (start + n - 1) > static_cast<int64_t>(samples.size())) return std::nullopt;
  return samples;
}

// The arguments of the newer mixing primitives: receiver; n, buffer,
// startIndex, leftVol, rightVol.
struct MixArguments {
  oop receiver = 0;
  int64_t n = 0, start = 0, leftVol = 0, rightVol = 0;
  Samples buffer;
};
std::optional<MixArguments> mixArguments() {
  if (!takes(vm, 5)) return std::nullopt;
  MixArguments a;
  a.rightVol = vm->stackIntegerAt(0);
  a.leftVol = vm->stackIntegerAt(1);
  a.start = vm->stackIntegerAt(2);
  a.n = vm->stackIntegerAt(4);
  a.receiver = vm->stackAt(5);
  if (vm->hasFailed()) return std::nullopt;
  auto buffer = slicesOf(vm->stackAt(3), a.start, a.n);
  if (!buffer) return vm->failPrimitive(), std::nullopt;
  a.buffer = *buffer;
  return a;
}

// The older primitives: receiver; n, buffer, startIndex, pan.
struct PanArguments {
  oop receiver = 0;
  int64_t n = 0, start = 0, pan = 0;
  Samples buffer;
};
std::optional<PanArguments> panArguments() {
  if (!takes(vm, 4)) return std::nullopt;
  PanArguments a;
  a.pan = vm->stackIntegerAt(0);
  a.start = vm->stackIntegerAt(1);
  a.n = vm->stackIntegerAt(3);
  a.receiver = vm->stackAt(4);
  if (vm->hasFailed()) return std::nullopt;
  auto buffer = slicesOf(vm->stackAt(2), a.start, a.n);
  if (!buffer || a.pan < 0 || a.pan > 1000) return vm->failPrimitive(), std::nullopt;
  a.buffer = *buffer;
  return a;
}

// Checks the collected conditions; fails the primitive when one is false.
bool valid(Fields& f) {
  if (f.ok && !vm->hasFailed()) return true;
  vm->failPrimitive();
  return false;
}

void storeEnvelope(Fields& f, const Envelope& e) {
  f.store(3, e.volume);
  f.store(4, e.increment);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SoundGenerationPlugin 3 May 2002 (i)"; }

void primitiveMixFMSound() {
  auto a = mixArguments();
  if (!a) return;
  Fields f(a->receiver, 17);
  FMSound fm;
  fm.envelope = envelopeOf(f);
  const int64_t count = f.integer(7);
  fm.table = f.samples(8);
  fm.tableSize = f.integer(9);
  fm.index = f.integer(10);
  fm.increment = f.integer(11);
  fm.modulation = f.integer(14);
  fm.offsetIndex = f.integer(15);
  fm.offsetIncrement = f.integer(16);
  f.require(fm.tableSize > 0 && fits(count - a->n));
  if (!valid(f)) return;
  mixFM(fm, a->buffer, a->start, a->n, a->leftVol, a->rightVol);
  storeEnvelope(f, fm.envelope);
  f.store(7, count - a->n);
  f.store(10, fm.index);
  f.store(15, fm.offsetIndex);
  vm->pop(5);
}

void primitiveMixPluckedSound() {
  auto a = mixArguments();
  if (!a) return;
  Fields f(a->receiver, 12);
  PluckedSound p;
  p.envelope = envelopeOf(f);
  const int64_t count = f.integer(7);
  p.ring = f.samples(8);
  p.index = f.integer(9);
  p.increment = f.integer(10);
  p.limit = f.integer(11);
  // Bounded either by the walk or by the wrap back to 32768.
  const bool wraps = p.increment >= 0 && p.increment <= p.limit - 32768 && fits(p.index + p.increment);
  f.require(fits(count - a->n) && (wraps || walkFits(p.index, a->n, p.increment)));
  if (!valid(f)) return;
  mixPlucked(p, a->buffer, a->start, a->n, a->leftVol, a->rightVol);
  storeEnvelope(f, p.envelope);
  f.store(7, count - a->n);
  f.store(9, p.index);
  vm->pop(5);
}

void primitiveMixSampledSound() {
  auto a = mixArguments();
  if (!a) return;
  Fields f(a->receiver, 14);
  SampledSound s;
  s.envelope = envelopeOf(f);
  const int64_t count = f.integer(7);
  s.samples = f.samples(8);
  s.sampleCount = f.integer(10);
  s.scaledIndex = f.integer(11);
  s.highBits = f.integer(12);
  s.increment = f.integer(13);
  // A forward walk folds its index into the high bits, which stop just past
  // the sample count.
  const bool forward = s.increment >= 0 && s.sampleCount <= smallIntegerMax - 0x10000 && s.highBits >= smallIntegerMin / 2;
  f.require(fits(count - a->n) && (forward || walkFits(s.scaledIndex, a->n, s.increment)));
  if (!valid(f)) return;
  mixSampled(s, a->buffer, a->start, a->n, a->leftVol, a->rightVol);
  storeEnvelope(f, s.envelope);
  f.store(7, count - a->n);
  f.store(11, s.scaledIndex);
  f.store(12, s.highBits);
  vm->pop(5);
}

void primitiveMixLoopedSampledSound() {
  auto a = mixArguments();
  if (!a) return;
  Fields f(a->receiver, 21);
  LoopedSound l;
  l.envelope = envelopeOf(f);
  l.count = f.integer(7);
  l.releaseCount = f.integer(8);
  const oop left = f.object(10), right = f.object(11);
  l.left = f.samples(10);
  l.right = f.samples(11);
  l.stereo = left != right;
  l.lastSample = f.integer(16);
  l.loopEnd = f.integer(17);
  l.loopLength = f.integer(18);
  l.index = f.integer(19);
  l.increment = f.integer(20);
  // A forward walk ends one step past the last sample; a loop steps back
  // by a non-negative length and never below the loop end.
  const bool forward = l.increment >= 0 && l.loopLength >= 0 && l.loopEnd >= 0 &&
                       fits(l.index + l.increment) && fits((l.lastSample + 1) * 512 + l.increment);
  f.require(fits(l.count - a->n) &&
            (forward || walkFits(l.index, a->n, magnitude(l.increment) + magnitude(l.loopLength))));
  if (!valid(f)) return;
  const int64_t count = l.count;
  if (!mixLooped(l, a->buffer, a->start, a->n, a->leftVol, a->rightVol)) {
    storeEnvelope(f, l.envelope);
    f.store(19, l.index);
    f.store(7, 0);
    vm->pop(6);
    vm->pushInteger(0);
    return;
  }
  storeEnvelope(f, l.envelope);
  f.store(7, count - a->n);
  f.store(19, l.index);
  vm->pop(5);
}

// reverb; buffer, startIndex, n -> the receiver
void primitiveApplyReverb() {
  if (!takes(vm, 3)) return;
  const int64_t n = vm->stackIntegerAt(0);
  const int64_t start = vm->stackIntegerAt(1);
  const oop receiver = vm->stackAt(3);
  if (vm->hasFailed()) return;
  auto buffer = slicesOf(vm->stackAt(2), start, n);
  if (!buffer) return vm->failPrimitive();
  Fields f(receiver, 14);
  Reverb r;
  r.delays = f.words(7);
  r.gains = f.words(8);
  r.tapCount = f.integer(9);
  r.size = f.integer(10);
  r.index = f.integer(11);
  r.leftLine = f.samples(12);
  r.rightLine = f.samples(13);
  f.require(r.size > 0 && r.tapCount >= 0 && r.tapCount <= static_cast<int64_t>(r.delays.size()) &&
            r.tapCount <= static_cast<int64_t>(r.gains.size()));
  if (!valid(f)) return;
  applyReverb(r, *buffer, start, n);
  f.store(11, r.index);
  vm->pop(3);
}

// The fields an FM sound shares with a wave-table sound: table 1, size 2,
// amplitude 6, increment 8, index 9; answers the count of field 4.
int64_t readWaveTableFields(Fields& f, WaveTableSound& w) {
  w.table = f.samples(1);
  w.size = f.integer(2);
  w.amplitude = f.integer(6);
  w.increment = f.integer(8);
  w.index = f.integer(9);
  return f.integer(4);
}

void primitiveWaveTableSoundMix() {
  auto a = panArguments();
  if (!a) return;
  Fields f(a->receiver, 10);
  WaveTableSound w;
  const int64_t count = readWaveTableFields(f, w);
  f.require(fits(count - a->n) && walkFits(w.index, a->n, w.increment));
  if (!valid(f)) return;
  mixWaveTable(w, a->buffer, a->start, a->n, a->pan);
  f.store(4, count - a->n);
  f.store(9, w.index);
  vm->pop(4);
}

void primitiveFMSoundMix() {
  auto a = panArguments();
  if (!a) return;
  Fields f(a->receiver, 16);
  WaveTableSound w;
  const int64_t count = readWaveTableFields(f, w);
  w.modulation = f.integer(11);
  w.offsetIncrement = f.integer(14);
  w.offsetIndex = f.integer(15);
  const int64_t step = magnitude(w.increment) + (32768 * magnitude(w.modulation)) / 1000000 + 1 + magnitude(w.size);
  f.require(fits(count - a->n) && walkFits(w.index, a->n, step) &&
            walkFits(w.offsetIndex, a->n, w.offsetIncrement));
  if (!valid(f)) return;
  mixOldFM(w, a->buffer, a->start, a->n, a->pan);
  f.store(4, count - a->n);
  f.store(9, w.index);
  f.store(15, w.offsetIndex);
  vm->pop(4);
}

void primitivePluckedSoundMix() {
  auto a = panArguments();
  if (!a) return;
  Fields f(a->receiver, 7);
  OldPluckedSound p;
  const int64_t count = f.integer(2);
  p.ring = f.samples(4);
  p.size = f.integer(5);
  p.index = f.integer(6);
  f.require(p.size > 0 && fits(count - a->n));
  if (!valid(f)) return;
  mixOldPlucked(p, a->buffer, a->start, a->n, a->pan);
  f.store(2, count - a->n);
  f.store(6, p.index);
  vm->pop(4);
}

void primitiveSampledSoundMix() {
  auto a = panArguments();
  if (!a) return;
  Fields f(a->receiver, 7);
  OldSampledSound s;
  s.samples = f.samples(1);
  s.sampleCount = f.integer(2);
  s.increment = f.integer(3);
  const int64_t count = f.integer(5);
  s.index = f.integer(6);
  f.require(fits(count - a->n) && walkFits(s.index, a->n, s.increment));
  if (!valid(f)) return;
  mixOldSampled(s, a->buffer, a->start, a->n, a->pan);
  f.store(5, count - a->n);
  f.store(6, s.index);
  vm->pop(4);
}

void primitiveOldSampledSoundMix() {
  auto a = mixArguments();
  if (!a) return;
  Fields f(a->receiver, 13);
  OldSampledSound s;
  s.envelope = envelopeOf(f);
  const int64_t count = f.integer(7);
  s.samples = f.samples(8);
  s.sampleCount = f.integer(10);
  s.increment = f.integer(11);
  s.index = f.integer(12);
  f.require(fits(count - a->n) && walkFits(s.index, a->n, s.increment));
  if (!valid(f)) return;
  mixOldSampledVolumes(s, a->buffer, a->start, a->n, a->leftVol, a->rightVol);
  storeEnvelope(f, s.envelope);
  f.store(7, count - a->n);
  f.store(12, s.index);
  vm->pop(5);
}

namespace {
constexpr modules::ModuleRows rows{"SoundGenerationPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.primitive("primitiveApplyReverb", primitiveApplyReverb),
    rows.primitive("primitiveFMSoundMix", primitiveFMSoundMix),
    rows.primitive("primitiveMixFMSound", primitiveMixFMSound),
    rows.primitive("primitiveMixLoopedSampledSound", primitiveMixLoopedSampledSound),
    rows.primitive("primitiveMixPluckedSound", primitiveMixPluckedSound),
    rows.primitive("primitiveMixSampledSound", primitiveMixSampledSound),
    rows.primitive("primitiveOldSampledSoundMix", primitiveOldSampledSoundMix),
    rows.primitive("primitivePluckedSoundMix", primitivePluckedSoundMix),
    rows.primitive("primitiveSampledSoundMix", primitiveSampledSoundMix),
    rows.primitive("primitiveWaveTableSoundMix", primitiveWaveTableSoundMix),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace soundgen
