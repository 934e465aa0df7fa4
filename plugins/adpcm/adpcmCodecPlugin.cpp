// ADPCMCodecPlugin: reads the codec object's fields through the interpreter
// proxy, validates them all, runs one loop of adpcmCodec.h and writes the
// state back. Nothing is touched when a check fails: bits per sample 1..16,
// masks within those bits, step indices 0..88, a step table of at least 89
// entries and an index table covering every delta magnitude, the current
// byte and bit position in range, and sample and byte arrays large enough
// for the whole count.
#include "plugins/adpcm/adpcmCodecPlugin.h"

#include <algorithm>
#include <optional>

#include "plugins/adpcm/adpcmCodec.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace adpcm {
using pluginSupport::takes;
using pluginSupport::isWords;
using pluginSupport::isBytes;
namespace {

// The decoders and the mono encoder copy the codec object's fields into plain structs, run one
// adpcmCodec.h loop and write the changed state back. readCodec gathers the fields they share,
// each caller adds its channel state, and the checks build up in one flag that valid turns into a
// primitive failure. The loops work directly on the image's arrays, so valid has to pass before
// one runs. They all reach the image through the proxy held here, so setInterpreter must run
// before any primitive.
InterpreterProxy* vm;
namespace F = codecField;

// Counts two samples to a slot: a step table of 45 slots gives 90 entries and passes the check for
// 89, while 44 slots give 88 and are refused. The caller has already checked that the object is a
// word array.
std::span<int16_t> samplesOf(oop o) {
  return {static_cast<int16_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o)) * 2};
}

// The flag ok only ever goes from true to false. After the first bad field every later read
// answers zero or an empty span without touching the object, so callers can read a whole run of
// fields and test once at the end.
struct Fields {
  oop record;
  bool ok;
  // The order matters: a small integer is no object, so it has to be ruled out before its slots
  // are counted.
  explicit Fields(oop r)
      : record(r), ok(!vm->isSmallIntegerOop(r) && vm->isPointerObject(r) && vm->slotCountOf(r) >= F::count) {}
  int64_t integer(int32_t i) {
    if (!ok) return 0;
    const oop v = vm->pointerOfField(i, record);
    ok = vm->isSmallIntegerOop(v);
    return ok ? vm->integerOf(v) : 0;
  }
  std::span<int16_t> samples(int32_t i) {
    if (!ok) return {};
    const oop v = vm->pointerOfField(i, record);
    ok = isWords(vm, v);
    return ok ? samplesOf(v) : std::span<int16_t>{};
  }
  std::span<uint8_t> bytes(int32_t i) {
    if (!ok) return {};
    const oop v = vm->pointerOfField(i, record);
    ok = isBytes(vm, v);
    if (!ok) return {};
    return {static_cast<uint8_t*>(vm->firstIndexableFieldAddress(v)), static_cast<size_t>(vm->byteCountOf(v))};
  }
  // The condition is worked out by the caller even when ok is already false, so it must cope with
  // the zeros and empty spans that failed reads answer.
  void require(bool condition) { ok = ok && condition; }
  // Does not look at ok, so it may be called only once valid has answered true.
  void store(int32_t i, int64_t v) { vm->storeIntegerIntoField(i, record, static_cast<int32_t>(v)); }
};

// The spans in format and stream point into the image's own objects rather than at copies, so a
// Codec is meant for a single primitive call.
struct Codec {
  Fields fields;
  int64_t count = 0;
  Format format;
  BitStream stream;
  int64_t sampleIndex = 0;
};

// The receiver and count, and the fields every coder reads.
std::optional<Codec> readCodec() {
  // An empty result means the arguments could not be read, and callers just return. A bad field
  // still gives a Codec, with fields.ok false, which valid reports later.
  if (!takes(vm, 1)) return std::nullopt;
  const int64_t count = vm->stackIntegerAt(0);
  const oop receiver = vm->stackAt(1);
  if (vm->hasFailed()) return std::nullopt;
  Codec c{Fields(receiver), 0, {}, {}, 0};
  Fields& f = c.fields;
  c.count = count;
  Format& fm = c.format;
  fm.signMask = f.integer(F::deltaSignMask);
  fm.valueMask = f.integer(F::deltaValueMask);
  fm.highBit = f.integer(F::deltaValueHighBit);
  fm.frameMask = f.integer(F::frameSizeMask);
  fm.bitsPerSample = f.integer(F::bitsPerSample);
  fm.stepSizes = f.samples(F::stepSizeTable);
  fm.indexAdjustments = f.samples(F::indexTable);
  c.stream.currentByte = f.integer(F::currentByte);
  c.stream.bitPosition = f.integer(F::bitPosition);
  c.stream.byteIndex = f.integer(F::byteIndex);
  c.stream.bytes = f.bytes(F::encodedBytes);
  c.sampleIndex = f.integer(F::sampleIndex);
  const int64_t bits = fm.bitsPerSample;
  // With 4 bits the limit is 16, so masks may reach 15. A size outside 1..16 gives 0, which avoids
  // an invalid shift and then fails the limit > 0 test.
  const int64_t limit = bits >= 1 && bits <= 16 ? int64_t{1} << bits : 0;
  // The high bit and all bits below it: highBit 4 gives 7, so with a valueMask of 7 the index
  // table needs at least 8 entries.
  const int64_t largestDelta = fm.highBit > 0 ? 2 * fm.highBit - 1 : 0;  // what the encoder builds
  f.require(count >= 0 && limit > 0 && fm.signMask >= 0 && fm.signMask < limit && fm.valueMask >= 0 &&
            fm.valueMask < limit && fm.highBit >= 0 && largestDelta < limit && fm.frameMask >= 0 &&
            fm.stepSizes.size() > maxStepIndex &&
            static_cast<int64_t>(fm.indexAdjustments.size()) > std::max(fm.valueMask, largestDelta) &&
            c.stream.currentByte >= 0 && c.stream.currentByte <= 255 && c.stream.bitPosition >= 0 &&
            c.stream.bitPosition <= 8 && c.stream.byteIndex >= 0 && c.sampleIndex >= 0);
  return c;
}

bool validIndex(int64_t k) { return k >= 0 && k <= maxStepIndex; }

// sampleIndex counts the samples already handled: with 100 samples and an index of 96, a count of
// 4 fits and 5 does not. The sum is taken in 64 bits so that it cannot wrap.
bool sampleRoom(std::span<int16_t> samples, int64_t sampleIndex, int64_t count) {
  return sampleIndex + count <= static_cast<int64_t>(samples.size());
}
bool byteRoom(const BitStream& s, int64_t bytes) {
  return s.byteIndex + bytes <= static_cast<int64_t>(s.bytes.size());
}

bool valid(Fields& f) {
  if (f.ok && !vm->hasFailed()) return true;
  vm->failPrimitive();
  return false;
}

// The partial byte and its bit count go back together, so that the next call can resume in the
// middle of a byte.
void storeStream(Codec& c) {
  c.fields.store(F::currentByte, c.stream.currentByte);
  c.fields.store(F::bitPosition, c.stream.bitPosition);
  c.fields.store(F::byteIndex, c.stream.byteIndex);
  c.fields.store(F::sampleIndex, c.sampleIndex);
}

// One channel decoded or encoded: the state's predicted value and index go
// in and come back.
void codeMono(bool encoding) {
  auto c = readCodec();
  if (!c) return;
  Fields& f = c->fields;
  Channel channel{f.integer(F::predicted), f.integer(F::index)};
  const auto samples = f.samples(F::samples);
  auto streamRoom = [&] {
    const auto bits = bitsFor(c->format, c->count);
    if (!encoding) return byteRoom(c->stream, bytesToRead(c->stream, bits));
    // Bits already used in currentByte belong to the byte at the 1-based byteIndex, which is
    // filled in place. An index of 0 would then name a byte before the array.
    return (c->stream.bitPosition == 0 || c->stream.byteIndex >= 1) && byteRoom(c->stream, bytesToWrite(c->stream, bits));
  };
  // streamRoom comes last so that bits are counted only once the step index and the sample range
  // have passed.
  f.require(validIndex(channel.index) && sampleRoom(samples, c->sampleIndex, c->count) && streamRoom());
  if (!valid(f)) return;
  if (encoding) encodeMono(c->format, c->stream, channel, samples, c->sampleIndex, c->count);
  else decodeMono(c->format, c->stream, channel, samples, c->sampleIndex, c->count);
  f.store(F::predicted, channel.predicted);
  f.store(F::index, channel.index);
  storeStream(*c);
  // Removes the count and leaves the receiver as the answer.
  vm->pop(1);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "ADPCMCodecPlugin 3 May 2002 (i)"; }

void primitiveDecodeMono() { codeMono(false); }

void primitiveDecodeStereo() {
  auto c = readCodec();
  if (!c) return;
  Fields& f = c->fields;
  const auto predicted = f.samples(F::predicted);
  const auto indices = f.samples(F::index);
  const auto left = f.samples(F::samples);
  const auto right = f.samples(F::rightSamples);
  f.require(predicted.size() >= 2 && indices.size() >= 2);
  // The first of two checks: elements 0 and 1 are read just below, and the spans are empty if any
  // earlier field was bad.
  if (!valid(f)) return;
  Channel l{predicted[0], indices[0]}, r{predicted[1], indices[1]};
  // Both channels share one byte stream and one sampleIndex, hence twice the bits of a single
  // channel and the same range in both sample arrays.
  f.require(validIndex(l.index) && validIndex(r.index) && sampleRoom(left, c->sampleIndex, c->count) &&
            sampleRoom(right, c->sampleIndex, c->count) &&
            byteRoom(c->stream, bytesToRead(c->stream, 2 * bitsFor(c->format, c->count))));
  if (!valid(f)) return;
  decodeStereo(c->format, c->stream, l, r, left, right, c->sampleIndex, c->count);
  // These spans are the image's arrays, so the assignments are the write-back; storeStream leaves
  // fields 0 and 1 alone.
  predicted[0] = static_cast<int16_t>(l.predicted);
  predicted[1] = static_cast<int16_t>(r.predicted);
  indices[0] = static_cast<int16_t>(l.index);
  indices[1] = static_cast<int16_t>(r.index);
  storeStream(*c);
  vm->pop(1);
}

void primitiveEncodeMono() { codeMono(true); }

void primitiveEncodeStereo() {
  if (!takes(vm, 1)) return;
  vm->stackIntegerAt(0);
  vm->stackAt(1);
  vm->failPrimitive();
}

namespace {
constexpr modules::ModuleRows rows{"ADPCMCodecPlugin"};
// The entry rows hold functions with arguments or results of their own; the primitive rows hold
// functions that take and return nothing and work on the interpreter's stack.
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.primitive("primitiveDecodeMono", primitiveDecodeMono),
    rows.primitive("primitiveDecodeStereo", primitiveDecodeStereo),
    rows.primitive("primitiveEncodeMono", primitiveEncodeMono),
    rows.primitive("primitiveEncodeStereo", primitiveEncodeStereo),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace adpcm
