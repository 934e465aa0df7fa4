// ADPCMCodecPlugin's coder loops; see adpcmCodec.h.
#include "plugins/adpcm/adpcmCodec.h"

#include <algorithm>
#include <array>
#include <type_traits>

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

namespace {

// The loops bit by bit, for states whose current byte holds stray bits.
void decodeMonoByBits(const Format& f, BitStream& in, Channel& c, std::span<int16_t> samples, int64_t& sampleIndex,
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

void decodeStereoByBits(const Format& f, BitStream& in, Channel& left, Channel& right, std::span<int16_t> leftSamples,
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

void encodeMonoByBits(const Format& f, BitStream& out, Channel& c, std::span<const int16_t> samples,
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

}  // namespace

// The usual loops keep the bit stream in a 64-bit accumulator and all state
// in locals: the build has no strict aliasing, so with state read through
// references every byte or sample store would force it to be reloaded.
// They produce the same bits and leave the same state as BitStream's
// reads and writes.
namespace {

// acc holds the `bits` unread bits (of the current byte and any fetched
// after it); a byte is fetched only when a read needs it.
struct Reader {
  const uint8_t* bytes;
  uint64_t acc;
  int64_t bits, index;
  int64_t read(int64_t n) {
    while (bits < n) {
      acc = acc << 8 | bytes[index++];
      bits += 8;
    }
    bits -= n;
    const auto result = static_cast<int64_t>(acc >> bits);
    acc &= (uint64_t{1} << bits) - 1;
    return result;
  }
  // n <= 8: one byte at most.
  int64_t readShort(int64_t n) {
    if (bits < n) {
      acc = acc << 8 | bytes[index++];
      bits += 8;
    }
    bits -= n;
    const auto result = static_cast<int64_t>(acc >> bits);
    acc &= (uint64_t{1} << bits) - 1;
    return result;
  }
};

// acc holds the `bits` bits written since the last stored byte; a byte is
// stored only when a write goes past it, so a full current byte stays
// current (bit position 8), as in BitStream::write.
struct Writer {
  uint8_t* bytes;
  uint64_t acc;
  int64_t bits, index;
  void write(int64_t n, int64_t value) {
    acc = acc << n | static_cast<uint64_t>(value & ((int64_t{1} << n) - 1));
    bits += n;
    while (bits > 8) {
      bits -= 8;
      bytes[index++] = static_cast<uint8_t>(acc >> bits);
      acc &= (uint64_t{1} << bits) - 1;
    }
  }
};

// Only a current byte without stray bits (beyond the unread ones, or below
// the written ones) is taken into an accumulator.
bool readable(const BitStream& s) { return s.currentByte < (int64_t{1} << s.bitPosition); }
bool writable(const BitStream& s) { return (s.currentByte & (255 >> s.bitPosition)) == 0; }

// The delta layout: B bits with the sign in the top bit and the magnitude
// below it (constants the loops unroll over), or for B = 0 the format's own.
struct Layout {
  int64_t bits, signMask, valueMask, highBit;
};
template <int B>
Layout layoutOf(const Format& f) {
  if constexpr (B == 0) {
    return {f.bitsPerSample, f.signMask, f.valueMask, f.highBit};
  } else {
    return {B, 1 << (B - 1), (1 << (B - 1)) - 1, B >= 2 ? 1 << (B - 2) : 0};
  }
}
int usualBits(const Format& f) {
  const int64_t b = f.bitsPerSample;
  if (b < 2 || b > 5) return 0;
  return f.signMask == int64_t{1} << (b - 1) && f.valueMask == (int64_t{1} << (b - 1)) - 1 &&
                 f.highBit == int64_t{1} << (b - 2)
             ? static_cast<int>(b)
             : 0;
}

struct Tables {
  const int16_t* steps;
  const int16_t* adjustments;
  explicit Tables(const Format& f) : steps(f.stepSizes.data()), adjustments(f.indexAdjustments.data()) {}
};

// Branch-free: the delta bits are noise to a branch predictor.
inline int64_t whenSet(int64_t condition, int64_t v) { return v & -condition; }
inline int64_t limit(int64_t v, int64_t low, int64_t high) { return std::min(std::max(v, low), high); }

// The prediction's change for a delta at a step.
inline int64_t changeFor(const Layout& l, int64_t step, int64_t delta) {
  int64_t diff = 0;
  for (int64_t bit = l.highBit; bit > 0; bit >>= 1) {
    diff += whenSet((delta & bit) != 0, step);
    step >>= 1;
  }
  diff += step;
  const int64_t negative = -int64_t{(delta & l.signMask) != 0};
  return (diff ^ negative) - negative;
}

inline int64_t nextIndex(const Tables& t, const Layout& l, int64_t index, int64_t delta) {
  return limit(index + t.adjustments[delta & l.valueMask], 0, maxStepIndex);
}

inline void applyDelta(const Layout& l, const Tables& t, Channel& c, int64_t delta) {
  c.predicted = limit(c.predicted + changeFor(l, t.steps[c.index], delta), -32768, 32767);
  c.index = nextIndex(t, l, c.index, delta);
}

// Every (step index, delta) pair's change of the prediction and next step
// index, for long runs without frame headers: one lookup per delta.
template <int B>
struct DeltaTable {
  static constexpr int64_t entries = (maxStepIndex + 1) << B;
  static constexpr int64_t worthwhileCount = 2 * entries;
  std::array<int32_t, entries> change;
  std::array<uint8_t, entries> next;
  DeltaTable(const Layout& l, const Tables& t) {
    for (int64_t e = 0; e < entries; ++e) {
      const int64_t index = e >> B, delta = e & ((1 << B) - 1);
      change[static_cast<size_t>(e)] = static_cast<int32_t>(changeFor(l, t.steps[index], delta));
      next[static_cast<size_t>(e)] = static_cast<uint8_t>(nextIndex(t, l, index, delta));
    }
  }
};

inline void readHeader(Reader& r, Channel& c) {
  c.predicted = r.read(16);
  if (c.predicted > 32767) c.predicted -= 65536;
  c.index = r.read(6);
}

Reader readerOf(const BitStream& s) {
  return {s.bytes.data(), static_cast<uint64_t>(s.currentByte), s.bitPosition, s.byteIndex};
}
void leave(const Reader& r, BitStream& s) {
  s.currentByte = static_cast<int64_t>(r.acc);
  s.bitPosition = r.bits;
  s.byteIndex = r.index;
}

template <int B>
void decodeMonoFast(const Format& f, BitStream& in, Channel& channel, std::span<int16_t> samples,
                    int64_t& sampleIndex, int64_t count) {
  const Layout l = layoutOf<B>(f);
  const Tables t(f);
  const int64_t frameMask = f.frameMask;
  Reader r = readerOf(in);
  Channel c = channel;
  int16_t* out = samples.data() + sampleIndex;
  if (B != 0 && frameMask == 0 && count >= DeltaTable<B>::worthwhileCount) {
    const DeltaTable<B> table(l, t);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t e = c.index << B | r.readShort(B);
      c.predicted = limit(c.predicted + table.change[e], -32768, 32767);
      c.index = table.next[e];
      out[i] = static_cast<int16_t>(c.predicted);
    }
  } else {
    for (int64_t i = 1; i <= count; ++i) {
      if ((i & frameMask) == 1) {
        readHeader(r, c);
      } else {
        applyDelta(l, t, c, B ? r.readShort(B) : r.read(l.bits));
      }
      out[i - 1] = static_cast<int16_t>(c.predicted);
    }
  }
  sampleIndex += count;
  leave(r, in);
  channel = c;
}

template <int B>
void decodeStereoFast(const Format& f, BitStream& in, Channel& leftChannel, Channel& rightChannel,
                      std::span<int16_t> leftSamples, std::span<int16_t> rightSamples, int64_t& sampleIndex,
                      int64_t count) {
  const Layout l = layoutOf<B>(f);
  const Tables t(f);
  const int64_t frameMask = f.frameMask;
  Reader r = readerOf(in);
  Channel left = leftChannel, right = rightChannel;
  int16_t* leftOut = leftSamples.data() + sampleIndex;
  int16_t* rightOut = rightSamples.data() + sampleIndex;
  for (int64_t i = 1; i <= count; ++i) {
    if ((i & frameMask) == 1) {
      readHeader(r, left);
      readHeader(r, right);
    } else {
      const int64_t leftDelta = B ? r.readShort(B) : r.read(l.bits);
      applyDelta(l, t, left, leftDelta);
      applyDelta(l, t, right, B ? r.readShort(B) : r.read(l.bits));
    }
    leftOut[i - 1] = static_cast<int16_t>(left.predicted);
    rightOut[i - 1] = static_cast<int16_t>(right.predicted);
  }
  sampleIndex += count;
  leave(r, in);
  leftChannel = left;
  rightChannel = right;
}

template <int B>
void encodeMonoFast(const Format& f, BitStream& out, Channel& channel, std::span<const int16_t> samples,
                    int64_t& sampleIndex, int64_t count) {
  const Layout l = layoutOf<B>(f);
  const Tables t(f);
  const int64_t frameMask = f.frameMask;
  const int16_t* in = samples.data();
  const auto size = static_cast<int64_t>(samples.size());
  // The partial byte stored by the previous call is completed in place.
  if (out.bitPosition > 0) --out.byteIndex;
  Writer w{out.bytes.data(), static_cast<uint64_t>(out.currentByte >> (8 - out.bitPosition)), out.bitPosition,
           out.byteIndex};
  Channel c = channel;
  int64_t at = sampleIndex;
  int64_t step = t.steps[c.index];
  for (int64_t i = 1; i <= count; ++i) {
    const int64_t s = in[at++];
    if ((i & frameMask) == 1) {
      c.predicted = s;
      w.write(16, s < 0 ? s + 65536 : s);
      // As in encodeMonoByBits: the index from the next sample, or the old
      // one limited to 6 bits.
      if (at < size) {
        const int64_t change = in[at] - s;
        const int64_t distance = change < 0 ? -change : change;
        int64_t k = 1;
        while (k <= 62 && distance > t.steps[k - 1]) ++k;
        c.index = k;
      } else if (c.index > 63) {
        c.index = 63;
      }
      w.write(6, c.index);
      step = t.steps[c.index];
      continue;
    }
    int64_t diff = s - c.predicted;
    const int64_t sign = whenSet(diff < 0, l.signMask);
    diff = diff < 0 ? -diff : diff;
    int64_t delta = 0, predictedDiff = 0;
    for (int64_t bit = l.highBit; bit > 0; bit >>= 1) {
      const int64_t fits = diff >= step;
      delta |= whenSet(fits, bit);
      predictedDiff += whenSet(fits, step);
      diff -= whenSet(fits, step);
      step >>= 1;
    }
    predictedDiff += step;
    const int64_t negative = -int64_t{sign != 0};
    c.predicted = limit(c.predicted + ((predictedDiff ^ negative) - negative), -32768, 32767);
    c.index = limit(c.index + t.adjustments[delta], 0, maxStepIndex);
    step = t.steps[c.index];
    w.write(l.bits, sign | delta);
  }
  out.currentByte = static_cast<int64_t>(w.acc << (8 - w.bits)) & 255;
  out.bitPosition = w.bits;
  out.byteIndex = w.index;
  if (out.bitPosition > 0) out.bytes[static_cast<size_t>(out.byteIndex++)] = static_cast<uint8_t>(out.currentByte);
  sampleIndex = at;
  channel = c;
}

}  // namespace

// Runs the loop for the delta layout at hand: unrolled for the usual ones.
template <typename Loop>
void withLayout(const Format& f, Loop loop) {
  switch (usualBits(f)) {
    case 2: return loop(std::integral_constant<int, 2>{});
    case 3: return loop(std::integral_constant<int, 3>{});
    case 4: return loop(std::integral_constant<int, 4>{});
    case 5: return loop(std::integral_constant<int, 5>{});
    default: return loop(std::integral_constant<int, 0>{});
  }
}

void decodeMono(const Format& f, BitStream& in, Channel& c, std::span<int16_t> samples, int64_t& sampleIndex,
                int64_t count) {
  if (!readable(in)) return decodeMonoByBits(f, in, c, samples, sampleIndex, count);
  withLayout(f, [&](auto b) { decodeMonoFast<b()>(f, in, c, samples, sampleIndex, count); });
}

void decodeStereo(const Format& f, BitStream& in, Channel& left, Channel& right, std::span<int16_t> leftSamples,
                  std::span<int16_t> rightSamples, int64_t& sampleIndex, int64_t count) {
  if (!readable(in)) return decodeStereoByBits(f, in, left, right, leftSamples, rightSamples, sampleIndex, count);
  withLayout(f, [&](auto b) {
    decodeStereoFast<b()>(f, in, left, right, leftSamples, rightSamples, sampleIndex, count);
  });
}

void encodeMono(const Format& f, BitStream& out, Channel& c, std::span<const int16_t> samples,
                int64_t& sampleIndex, int64_t count) {
  if (!writable(out)) return encodeMonoByBits(f, out, c, samples, sampleIndex, count);
  withLayout(f, [&](auto b) { encodeMonoFast<b()>(f, out, c, samples, sampleIndex, count); });
}

}  // namespace adpcm
