// ADPCMCodecPlugin's coder loops; see adpcmCodec.h.
#include "plugins/adpcm/adpcmCodec.h"

namespace adpcm {
namespace {

int64_t clamp(int64_t v, int64_t low, int64_t high) { return v < low ? low : v > high ? high : v; }

void decodeDelta(const Format& f, Channel& c, int64_t delta) {
  int64_t step = f.stepSizes[static_cast<size_t>(c.index)];
  int64_t diff = 0;
  for (int64_t bit = f.highBit; bit > 0; bit >>= 1) {
    if (delta & bit) diff += step;
    step >>= 1;
  }
  diff += step;
  if (delta & f.signMask) diff = -diff;
  c.predicted = clamp(c.predicted + diff, -32768, 32767);
  c.index = clamp(c.index + f.indexAdjustments[static_cast<size_t>(delta & f.valueMask)], 0, maxStepIndex);
}

void readHeader(BitStream& in, Channel& c) {
  c.predicted = in.read(16);
  if (c.predicted > 32767) c.predicted -= 65536;
  c.index = in.read(6);
}

}  // namespace

int64_t BitStream::read(int64_t n) {
  int64_t result = 0;
  for (;;) {
    const int64_t shift = n - bitPosition;
    if (shift > 0) {
      result += currentByte << shift;
      n = shift;
      currentByte = bytes[static_cast<size_t>(byteIndex++)];  // byte byteIndex + 1, 1-based
      bitPosition = 8;
    } else {
      result += currentByte >> -shift;
      bitPosition -= n;
      currentByte &= 255 >> (8 - bitPosition);
      return result;
    }
  }
}

void BitStream::write(int64_t n, int64_t value) {
  value &= (int64_t{1} << n) - 1;  // a value wider than n bits must not spill into other bytes
  for (;;) {
    const int64_t free = 8 - bitPosition;
    const int64_t shift = free - n;
    currentByte += shift >= 0 ? value << shift : value >> -shift;
    if (shift >= 0) {
      bitPosition += n;
      return;
    }
    bytes[static_cast<size_t>(byteIndex++)] = static_cast<uint8_t>(currentByte);
    bitPosition = 0;
    currentByte = 0;
    value &= (int64_t{1} << -shift) - 1;
    n -= free;
  }
}

int64_t bitsFor(const Format& f, int64_t count) {
  int64_t bits = 0;
  for (int64_t i = 1; i <= count; ++i) bits += f.startsFrame(i) ? 22 : f.bitsPerSample;
  return bits;
}

int64_t bytesToRead(const BitStream& s, int64_t bits) {
  return bits > s.bitPosition ? (bits - s.bitPosition + 7) / 8 : 0;
}

int64_t bytesToWrite(const BitStream& s, int64_t bits) {
  // A stored partial byte is filled in place (see encodeMono).
  return (s.bitPosition + bits + 7) / 8 - (s.bitPosition > 0 ? 1 : 0);
}

void decodeMono(const Format& f, BitStream& in, Channel& c, std::span<int16_t> samples, int64_t& sampleIndex,
                int64_t count) {
  for (int64_t i = 1; i <= count; ++i) {
    if (f.startsFrame(i)) {
      readHeader(in, c);
    } else {
      decodeDelta(f, c, in.read(f.bitsPerSample));
    }
    samples[static_cast<size_t>(sampleIndex++)] = static_cast<int16_t>(c.predicted);
  }
}

void decodeStereo(const Format& f, BitStream& in, Channel& left, Channel& right, std::span<int16_t> leftSamples,
                  std::span<int16_t> rightSamples, int64_t& sampleIndex, int64_t count) {
  for (int64_t i = 1; i <= count; ++i) {
    if (f.startsFrame(i)) {
      readHeader(in, left);
      readHeader(in, right);
    } else {
      const int64_t leftDelta = in.read(f.bitsPerSample);
      const int64_t rightDelta = in.read(f.bitsPerSample);
      decodeDelta(f, left, leftDelta);
      decodeDelta(f, right, rightDelta);
    }
    leftSamples[static_cast<size_t>(sampleIndex)] = static_cast<int16_t>(left.predicted);
    rightSamples[static_cast<size_t>(sampleIndex)] = static_cast<int16_t>(right.predicted);
    ++sampleIndex;
  }
}

void encodeMono(const Format& f, BitStream& out, Channel& c, std::span<const int16_t> samples,
                int64_t& sampleIndex, int64_t count) {
  // The partial byte stored by the previous call is completed in place.
  if (out.bitPosition > 0) --out.byteIndex;
  int64_t step = f.stepSizes[static_cast<size_t>(c.index)];
  for (int64_t i = 1; i <= count; ++i) {
    const int64_t s = samples[static_cast<size_t>(sampleIndex++)];
    if (f.startsFrame(i)) {
      c.predicted = s;
      out.write(16, s < 0 ? s + 65536 : s);
      // The index is chosen from the next sample, also when it lies beyond
      // this call's count (a later call encodes it), so split encodings
      // write the same headers. Without a next sample the old index is
      // written, limited to the 6 bits the decoder reads back.
      if (sampleIndex < static_cast<int64_t>(samples.size())) {
        const int64_t change = samples[static_cast<size_t>(sampleIndex)] - s;
        const int64_t distance = change < 0 ? -change : change;
        int64_t k = 1;
        while (k <= 62 && distance > f.stepSizes[static_cast<size_t>(k - 1)]) ++k;
        c.index = k;  // 63 when no step is large enough
      } else if (c.index > 63) {
        c.index = 63;
      }
      out.write(6, c.index);
      step = f.stepSizes[static_cast<size_t>(c.index)];
      continue;
    }
    int64_t diff = s - c.predicted;
    const int64_t sign = diff < 0 ? f.signMask : 0;
    if (diff < 0) diff = -diff;
    int64_t delta = 0, predictedDiff = 0;
    for (int64_t bit = f.highBit; bit > 0; bit >>= 1) {
      if (diff >= step) {
        delta += bit;
        predictedDiff += step;
        diff -= step;
      }
      step >>= 1;
    }
    predictedDiff += step;
    c.predicted = clamp(sign ? c.predicted - predictedDiff : c.predicted + predictedDiff, -32768, 32767);
    c.index = clamp(c.index + f.indexAdjustments[static_cast<size_t>(delta)], 0, maxStepIndex);
    step = f.stepSizes[static_cast<size_t>(c.index)];
    out.write(f.bitsPerSample, sign | delta);
  }
  if (out.bitPosition > 0) out.bytes[static_cast<size_t>(out.byteIndex++)] = static_cast<uint8_t>(out.currentByte);
}

}  // namespace adpcm
