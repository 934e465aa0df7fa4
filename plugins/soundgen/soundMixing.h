// The inner loops of SoundGenerationPlugin over plain buffers: each mixes n
// stereo slices of one sound into a buffer of 16-bit samples and updates the
// sound's running state, in the integer fixed point the image's sound
// objects use.
//
// Buffers: 16-bit samples, stereo interleaved; slice s (1-based) is the left
// sample 2s-1 and the right sample 2s (1-based). Tables, rings and sample
// arrays are 1-based too.
//
// Preconditions (checked by the primitive layer before any loop runs):
// start >= 1, n >= 0, slices start..start+n-1 lie inside the buffer, every
// modulus (table size, ring size, delay-line size) is above 0, tap counts lie
// within the delay and gain arrays, and the state values cannot leave the
// SmallInteger range in n slices. Indices that move inside a loop are not
// bounded: a read outside its array answers 0 and a write outside is
// skipped. Products and sums are 64-bit; each stored sample is clipped to
// -32767..32767.
#pragma once

#include <cstdint>
#include <span>

namespace soundgen {

using Samples = std::span<int16_t>;
using Words = std::span<const int32_t>;

constexpr int64_t sampleLimit = 32767;

inline int64_t clipSample(int64_t v) { return v > sampleLimit ? sampleLimit : v < -sampleLimit ? -sampleLimit : v; }

// 1-based element i of a, or 0 outside it.
inline int64_t at(std::span<const int16_t> a, int64_t i) {
  return i >= 1 && i <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(i - 1)] : 0;
}
inline int64_t at(Words a, int64_t i) {
  return i >= 1 && i <= static_cast<int64_t>(a.size()) ? a[static_cast<size_t>(i - 1)] : 0;
}
inline void put(Samples a, int64_t i, int64_t v) {
  if (i >= 1 && i <= static_cast<int64_t>(a.size())) a[static_cast<size_t>(i - 1)] = static_cast<int16_t>(v);
}
// Adds a contribution to 1-based sample i of the buffer, clipped.
inline void mixInto(Samples buffer, int64_t i, int64_t contribution) {
  int16_t& s = buffer[static_cast<size_t>(i - 1)];
  s = static_cast<int16_t>(clipSample(s + contribution));
}

// Scaled volume (32768 = 1.0) moving by increment until it reaches limit.
struct Envelope {
  int64_t volume = 0, increment = 0, limit = 0;
  void step() {
    if (increment == 0) return;
    volume += increment;
    if ((increment > 0 && volume >= limit) || (increment < 0 && volume <= limit)) {
      volume = limit;
      increment = 0;
    }
  }
};

// Adds v scaled by the two 15-bit volumes to slice s (volumes <= 0 skip).
inline void mixSlice(Samples buffer, int64_t s, int64_t v, int64_t leftVol, int64_t rightVol) {
  if (leftVol > 0) mixInto(buffer, 2 * s - 1, (v * leftVol) >> 15);
  if (rightVol > 0) mixInto(buffer, 2 * s, (v * rightVol) >> 15);
}

// Older primitives: pan 0 (left) .. 1000 (right), truncating divisions.
inline void panSlice(Samples buffer, int64_t s, int64_t v, int64_t pan) {
  if (pan > 0) mixInto(buffer, 2 * s, (v * pan) / 1000);
  if (pan < 1000) mixInto(buffer, 2 * s - 1, (v * (1000 - pan)) / 1000);
}

struct FMSound {
  Envelope envelope;
  std::span<const int16_t> table;
  int64_t tableSize = 0;  // scaled by 32768
  int64_t index = 0, increment = 0;
  int64_t modulation = 0, offsetIndex = 0, offsetIncrement = 0;
};
void mixFM(FMSound& fm, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol);

struct PluckedSound {
  Envelope envelope;
  Samples ring;
  int64_t index = 0, increment = 0, limit = 0;  // scaled by 32768
};
void mixPlucked(PluckedSound& p, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol);

struct SampledSound {
  Envelope envelope;
  std::span<const int16_t> samples;
  int64_t sampleCount = 0;
  int64_t scaledIndex = 0, highBits = 0, increment = 0;  // 16 fraction bits
};
void mixSampled(SampledSound& s, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol);

struct LoopedSound {
  Envelope envelope;
  int64_t count = 0, releaseCount = 0;
  std::span<const int16_t> left, right;
  bool stereo = false;  // right is a different object from left
  int64_t lastSample = 0, loopEnd = 0;
  int64_t loopLength = 0, index = 0, increment = 0;  // 9 fraction bits
};
// Answers false when the sound finished inside the slice (count is then 0).
bool mixLooped(LoopedSound& l, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol);

struct Reverb {
  Words delays, gains;
  int64_t tapCount = 0, size = 0, index = 0;
  Samples leftLine, rightLine;
};
void applyReverb(Reverb& r, Samples buffer, int64_t start, int64_t n);

// The older sounds: decimal scaling (1000, 1000000), no envelope.
struct WaveTableSound {
  std::span<const int16_t> table;
  int64_t size = 0, amplitude = 0, increment = 0, index = 0;
  // FM variant only
  int64_t modulation = 0, offsetIncrement = 0, offsetIndex = 0;
};
void mixWaveTable(WaveTableSound& w, Samples buffer, int64_t start, int64_t n, int64_t pan);
void mixOldFM(WaveTableSound& w, Samples buffer, int64_t start, int64_t n, int64_t pan);

struct OldPluckedSound {
  Samples ring;
  int64_t size = 0, index = 0;
};
void mixOldPlucked(OldPluckedSound& p, Samples buffer, int64_t start, int64_t n, int64_t pan);

struct OldSampledSound {
  Envelope envelope;  // primitiveOldSampledSoundMix only
  std::span<const int16_t> samples;
  int64_t sampleCount = 0, increment = 0, index = 0;  // both scaled by 1000
};
void mixOldSampled(OldSampledSound& s, Samples buffer, int64_t start, int64_t n, int64_t pan);
void mixOldSampledVolumes(OldSampledSound& s, Samples buffer, int64_t start, int64_t n, int64_t leftVol,
                          int64_t rightVol);

}  // namespace soundgen
