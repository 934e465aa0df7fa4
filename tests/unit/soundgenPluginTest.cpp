// SoundGenerationPlugin through the real interpreter proxy on fixture heaps:
// each mixing primitive against an exact-integer model of the image's sound
// (buffer contents and written-back fields for random valid states), and
// every refused argument leaving the buffer, the sound and the stack alone.
#include <random>

#include "plugins/soundgen/soundGenerationPlugin.h"
#include "tests/unit/soundgenHarness.h"
#include "vm/modules/namedPrimitives.h"

using namespace soundTest;

namespace {

using Buffer = std::vector<int16_t>;

// The range is symmetric, so -32768 is never produced: 40000 becomes 32767 and -51128 becomes
// -32767.
int64_t clip(int64_t v) { return std::clamp<int64_t>(v, -32767, 32767); }
// 1-based reads of a model array: 0 outside.
int64_t at(const Buffer& a, int64_t i) { return i >= 1 && i <= int64_t(a.size()) ? a[i - 1] : 0; }
// An array with an odd number of samples reads back with a padding entry (the three-sample ring of
// the older primitives comes back as four), so the tail is cut before comparing with a model. n
// must not exceed the array's length.
Buffer prefix(oop samples, int64_t n) {
  Buffer all = PluginFixture::samplesOf(samples);
  return Buffer(all.begin(), all.begin() + n);
}
// The index is 1-based and unchecked. The sum is formed in 64 bits and clipped before it is
// narrowed, so it cannot wrap.
void add(Buffer& b, int64_t i, int64_t c) { b[i - 1] = int16_t(clip(b[i - 1] + c)); }
// Slice s owns the 1-based entries 2s-1 (left) and 2s (right). Volume 32768 stands for 1.0, and
// the shift rounds down, also for negative products. A volume of zero or less leaves its channel
// untouched.
void mix(Buffer& b, int64_t s, int64_t v, int64_t lv, int64_t rv) {
  if (lv > 0) add(b, 2 * s - 1, (v * lv) >> 15);
  if (rv > 0) add(b, 2 * s, (v * rv) >> 15);
}
// Field 3 is the volume, 4 its step per slice and 5 the limit. Reaching or passing the limit sets
// the volume to it exactly and zeroes the step, which makes later calls do nothing: 33768 + 1000
// passes 34000, so the volume stays at 34000. A volume that starts beyond its limit jumps to it on
// the first step.
void envelope(std::vector<int64_t>& f) {  // fields 3, 4, 5
  if (f[4] == 0) return;
  f[3] += f[4];
  if ((f[4] > 0 && f[3] >= f[5]) || (f[4] < 0 && f[3] <= f[5])) f[3] = f[5], f[4] = 0;
}

// Builds sounds as records of integer fields plus sample arrays, and draws random arguments that
// satisfy the primitives' range checks. The tests keep a C++ copy of the same state, advance it
// themselves and compare it with what the primitive left in the heap.
class SoundGeneration : public PluginFixture {
 public:
  void SetUp() override {
    PluginFixture::SetUp();
    // A fatal failure here keeps the test body from running with a plugin that has no interpreter.
    ASSERT_EQ(soundgen::setInterpreter(proxy()), 1);
  }
  // The fixed seed makes failures repeatable. GoogleTest constructs a new fixture per test, so the
  // draws of one test do not depend on which others ran before it.
  std::mt19937 random{16};
  // Both ends are included, which the index ranges below rely on.
  int64_t uniform(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); }
  Buffer noise(size_t n, int64_t amplitude = 32767) {
    Buffer b(n);
    for (auto& s : b) s = int16_t(uniform(-amplitude, amplitude));
    return b;
  }
  // A record whose integer fields are f, with sample arrays at the given fields.
  oop sound(const std::vector<int64_t>& f, std::initializer_list<std::pair<int, oop>> arrays) {
    oop r = newRecord({});
    // The integers go in first because the arrays then replace the placeholder zeros at their own
    // indices.
    for (size_t i = 0; i < f.size(); ++i) setField(r, uint32_t(i), f[i]);
    for (auto [i, a] : arrays) storePointerUnchecked(uint32_t(i), r, a);
    return r;
  }
  // Random mixing arguments for a buffer of `slices` stereo slices.
  struct Slice {
    int64_t start, n, left, right;
  };
  // The last slice, start + n - 1, never passes the end: with 40 slices and start 38, n is at most
  // 3. Zero slices are drawn too, and must succeed without mixing. Volumes run from slightly
  // negative, which mutes a channel, to above 1.0.
  Slice slice(int64_t slices) {
    int64_t start = uniform(1, slices);
    return {start, uniform(0, slices - start + 1), uniform(-100, 40000), uniform(-100, 40000)};
  }
  void randomEnvelope(std::vector<int64_t>& f) {
    f[3] = uniform(0, 40000);
    // One draw in three leaves the envelope off, so the volume then stays constant.
    f[4] = uniform(0, 2) ? uniform(-600, 600) : 0;
    f[5] = uniform(0, 40000);
    f[7] = uniform(0, 5000);
  }
  // The slice count comes before the buffer and the start after it. The receiver is the first
  // stack entry, and a successful mix normally answers it.
  oop mixWith(void (*primitive)(), oop s, oop buffer, const Slice& a) {
    return run(primitive, {s, integer(a.n), buffer, integer(a.start), integer(a.left), integer(a.right)});
  }
  void expectFields(oop s, const std::vector<int64_t>& expected, std::initializer_list<int> fields) {
    for (int i : fields) EXPECT_EQ(field(s, i), expected[i]) << "field " << i;
  }
};

TEST_F(SoundGeneration, IsFoundByNameAndByItsOldNumbers) {
  EXPECT_STREQ(soundgen::getModuleName(), "SoundGenerationPlugin 3 May 2002 (i)");
  // The other tests call the functions directly; this lookup ties the names an image uses to those
  // same functions.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveMixFMSound", "SoundGenerationPlugin"),
            reinterpret_cast<void*>(soundgen::primitiveMixFMSound));
  EXPECT_EQ(modules::loadFunctionFrom("primitiveWaveTableSoundMix", "SoundGenerationPlugin"),
            reinterpret_cast<void*>(soundgen::primitiveWaveTableSoundMix));
}

TEST_F(SoundGeneration, FMSoundMatchesTheModel) {
  for (int trial = 0; trial < 150; ++trial) {
    // Positions are fixed point with 15 fraction bits. For 8 entries the size is 262144, and the
    // highest position 262143 gives (262143 >> 15) + 1 = 8, the last entry.
    const int64_t entries = uniform(8, 64), size = entries * 32768;
    Buffer table = noise(entries), buffer = noise(2 * 40, 20000);
    std::vector<int64_t> f(17);
    randomEnvelope(f);
    f[9] = size;
    f[10] = uniform(0, size - 1);
    f[11] = uniform(0, 4 * 32768);
    // Fields 14 and 16 must both be nonzero for modulation. Zeroing one on multiples of 3 and the
    // other on multiples of 4 sends at least half of the trials through the plain path.
    f[14] = trial % 3 ? uniform(0, 40) : 0;
    f[15] = uniform(0, size - 1);
    f[16] = trial % 4 ? uniform(-3 * 32768, 3 * 32768) : 0;
    // The heap objects must be made before the model runs, because the model then changes f and
    // buffer into the expected results.
    oop s = sound(f, {{8, newSamples(table)}}), b = newSamples(buffer);
    const Slice a = slice(40);
    // The model.
    const bool fm = f[14] != 0 && f[16] != 0;
    for (int64_t i = a.start; i < a.start + a.n; ++i) {
      // The sample is taken at the current position and volume; position and envelope move on
      // afterwards for the next slice.
      int64_t v = (f[3] * at(table, (f[10] >> 15) + 1)) >> 15;
      if (fm) {
        int64_t offset = at(table, (f[15] >> 15) + 1);
        f[15] = (f[15] + f[16]) % size;
        if (f[15] < 0) f[15] += size;
        f[10] = (f[10] + f[14] * offset + f[11]) % size;
        // The modulated step can be negative and % keeps the sign, so the size is added back. With
        // size 262144, position and field 11 at 0, field 14 at 40 and an offset of -32767, the sum
        // -1310680 leaves -262104, which becomes 40.
        if (f[10] < 0) f[10] += size;
      } else {
        f[10] = (f[10] + f[11]) % size;
      }
      mix(buffer, i, v, a.left, a.right);
      envelope(f);
    }
    f[7] -= a.n;
    ASSERT_EQ(mixWith(soundgen::primitiveMixFMSound, s, b, a), s);
    EXPECT_EQ(samplesOf(b), buffer) << "trial " << trial;
    expectFields(s, f, {3, 4, 7, 10, 15});
  }
}

TEST_F(SoundGeneration, PluckedSoundAveragesItsRingInPlace) {
  for (int trial = 0; trial < 150; ++trial) {
    // Positions start at 32768, so position >> 15 is already a 1-based ring index, and limit is
    // the first position past the ring.
    const int64_t ringSize = uniform(4, 50), limit = (ringSize + 1) * 32768;
    Buffer ring = noise(ringSize), buffer = noise(2 * 40, 20000);
    std::vector<int64_t> f(12);
    randomEnvelope(f);
    // The step is at most one ring length, so a single wrap is enough. With 4 entries the limit is
    // 163840; position 163839 plus step 131072 is 294911, which wraps to 163839.
    f[10] = uniform(0, limit - 32768);
    f[9] = uniform(32768, limit - 1);
    f[11] = limit;
    oop r = newSamples(ring);
    oop s = sound(f, {{8, r}}), b = newSamples(buffer);
    const Slice a = slice(40);
    for (int64_t i = a.start; i < a.start + a.n; ++i) {
      int64_t next = f[9] + f[10];
      if (next >= limit) next = 32768 + (next - limit);
      // The shift rounds down, so -3 and 0 average to -2. The older plucked primitive truncates
      // and gets -1 from the same pair.
      int64_t average = (at(ring, f[9] >> 15) + at(ring, next >> 15)) >> 1;
      // The average replaces the sample just read, so a later pass round the ring averages values
      // that were already averaged.
      ring[(f[9] >> 15) - 1] = int16_t(average);
      mix(buffer, i, (average * f[3]) >> 15, a.left, a.right);
      envelope(f);
      f[9] = next;
    }
    f[7] -= a.n;
    ASSERT_EQ(mixWith(soundgen::primitiveMixPluckedSound, s, b, a), s);
    EXPECT_EQ(samplesOf(b), buffer) << "trial " << trial;
    EXPECT_EQ(prefix(r, ringSize), ring);
    expectFields(s, f, {3, 4, 7, 9});
  }
}

TEST_F(SoundGeneration, SampledSoundStopsAtItsLastSample) {
  for (int trial = 0; trial < 150; ++trial) {
    const int64_t count = uniform(1, 60);
    Buffer samples = noise(count), buffer = noise(2 * 40, 20000);
    std::vector<int64_t> f(14);
    randomEnvelope(f);
    f[10] = count + (trial % 5 == 0 ? 3 : 0);  // beyond the array reads 0
    f[11] = uniform(0, 0x1FFFFFFF);
    // The index is field 12 plus the upper 16 bits of field 11. This lower bound keeps the first
    // index at 0 or above, and index 0 reads as silence.
    f[12] = uniform(-(f[11] >> 16), 20);
    f[13] = uniform(0, 3 * 65536);
    oop s = sound(f, {{8, newSamples(samples)}}), b = newSamples(buffer);
    const Slice a = slice(40);
    auto index = [&] { return f[12] + (uint32_t(f[11]) >> 16); };
    // The end is tested before mixing, so a sound that starts past its last sample mixes nothing.
    for (int64_t i = a.start; index() <= f[10] && i < a.start + a.n; ++i) {
      mix(buffer, i, (at(samples, index()) * f[3]) >> 15, a.left, a.right);
      envelope(f);
      f[11] += f[13];
      // Moves the whole part into field 12 before field 11 outgrows its range, leaving the index
      // as it was: 0x20008000 adds 8192 to field 12 and leaves 0x8000.
      if (f[11] > 0x1FFFFFFF) f[12] += f[11] >> 16, f[11] &= 0xFFFF;
    }
    // The count drops by the full n even when the samples ran out earlier.
    f[7] -= a.n;
    ASSERT_EQ(mixWith(soundgen::primitiveMixSampledSound, s, b, a), s);
    EXPECT_EQ(samplesOf(b), buffer) << "trial " << trial;
    expectFields(s, f, {3, 4, 7, 11, 12});
  }
}

TEST_F(SoundGeneration, LoopedSoundLoopsUntilReleasedAndThenFinishes) {
  int finished = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int64_t last = uniform(4, 60);
    Buffer left = noise(last), right = noise(last), buffer = noise(2 * 40, 20000);
    const bool stereo = trial % 2;
    std::vector<int64_t> f(21);
    randomEnvelope(f);
    f[7] = uniform(0, 80);
    f[8] = uniform(0, 40);
    f[16] = last;
    f[17] = uniform(1, last);
    // The loop length has 9 fraction bits but is a whole number of samples, no longer than the
    // loop end in field 17. Zero means there is no loop.
    f[18] = uniform(0, f[17]) * 512;
    f[19] = uniform(0, last * 512);
    f[20] = uniform(0, 1500);
    oop l = newSamples(left);
    oop s = sound(f, {{10, l}, {11, stereo ? newSamples(right) : l}}), b = newSamples(buffer);
    const Slice a = slice(40);
    // Mono sounds hold one array in both channel fields, so the model must read the left samples
    // twice.
    if (!stereo) right = left;
    bool done = false;
    // Volume and channel level are multiplied and shifted first, then applied to the sample. The
    // rounding depends on this order, which is why mix() does not serve here.
    int64_t cl = (f[3] * a.left) >> 15, cr = (f[3] * a.right) >> 15;
    for (int64_t i = a.start; i < a.start + a.n && !done; ++i) {
      f[19] += f[20];
      int64_t k = f[19] >> 9;
      // Jumps back only while the remaining count exceeds the release count. Field 7 is not
      // changed inside the loop, so this holds for the whole call. With loop end 10, loop length
      // 2048 and position 5700, index 11 becomes position 3652, index 7.
      if (k > f[17] && f[7] > f[8]) f[19] -= f[18], k = f[19] >> 9;
      int64_t j = k + 1;
      if (j > last) {
        if (k > last) {
          // The call ends before this slice is mixed, but the position keeps the advance already
          // made.
          done = true;
          break;
        }
        // Here k is the last sample and needs a neighbour to interpolate with. Without a loop it
        // is paired with itself; with one, the partner is the sample the loop would play next. For
        // k = 10 and a loop of 4 samples that is 7.
        j = f[18] == 0 ? k : ((f[19] - f[18]) >> 9) + 1;
      }
      int64_t frac = f[19] & 511;
      // The two weights add up to 512: samples 100 and 200 at fraction 128 give (38400 + 25600) >>
      // 9 = 125.
      int64_t lv = (at(left, k) * (512 - frac) + at(left, j) * frac) >> 9;
      int64_t rv = (at(right, k) * (512 - frac) + at(right, j) * frac) >> 9;
      if (a.left > 0) add(buffer, 2 * i - 1, (lv * cl) >> 15);
      if (a.right > 0) add(buffer, 2 * i, (rv * cr) >> 15);
      envelope(f);
      cl = (f[3] * a.left) >> 15, cr = (f[3] * a.right) >> 15;
    }
    f[7] = done ? 0 : f[7] - a.n;
    // A finished sound answers 0 instead of the receiver, and its count is then 0 as well.
    const oop answer = mixWith(soundgen::primitiveMixLoopedSampledSound, s, b, a);
    ASSERT_EQ(answer, done ? integer(0) : s) << "trial " << trial;
    finished += done;
    EXPECT_EQ(samplesOf(b), buffer) << "trial " << trial;
    expectFields(s, f, {3, 4, 7, 19});
  }
  // Makes sure that the random draws reached the finishing branch often enough to test it.
  EXPECT_GT(finished, 10);
}

TEST_F(SoundGeneration, ReverbSumsItsTapsIntoTheDelayLines) {
  for (int trial = 0; trial < 100; ++trial) {
    const int64_t size = uniform(5, 60), taps = uniform(0, 4);
    std::vector<int32_t> delays, gains;
    // One more delay and gain than field 9 announces; the primitive must ignore the extra pair.
    for (int t = 0; t < taps + 1; ++t) delays.push_back(int32_t(uniform(1, size))), gains.push_back(int32_t(uniform(-40000, 40000)));
    Buffer leftLine = noise(size), rightLine = noise(size), buffer = noise(2 * 40);
    std::vector<int64_t> f(14);
    f[9] = taps;
    f[10] = size;
    f[11] = uniform(1, size);
    oop ll = newSamples(leftLine), rl = newSamples(rightLine);
    oop s = sound(f, {{7, newWords(delays)}, {8, newWords(gains)}, {12, ll}, {13, rl}}), b = newSamples(buffer);
    const Slice a = slice(40);
    for (int64_t i = a.start; i < a.start + a.n; ++i) {
      int64_t sumL = 0, sumR = 0;
      for (int64_t t = 0; t < taps; ++t) {
        int64_t k = f[11] - delays[t];
        // With size 5, write position 2 and delay 4, index -2 becomes 3. A delay equal to the size
        // reads the entry about to be overwritten, the oldest one.
        if (k < 1) k += size;
        sumL += gains[t] * at(leftLine, k);
        sumR += gains[t] * at(rightLine, k);
      }
      // The products are summed at full precision and shifted once; shifting them one by one would
      // round differently.
      add(buffer, 2 * i - 1, sumL >> 15);
      add(buffer, 2 * i, sumR >> 15);
      // The clipped output, not the input, enters the delay line, so echoes feed back.
      leftLine[f[11] - 1] = buffer[2 * i - 2];
      rightLine[f[11] - 1] = buffer[2 * i - 1];
      f[11] = f[11] % size + 1;
    }
    ASSERT_EQ(run(soundgen::primitiveApplyReverb, {s, b, integer(a.start), integer(a.n)}), s);
    EXPECT_EQ(samplesOf(b), buffer) << "trial " << trial;
    EXPECT_EQ(prefix(ll, size), leftLine);
    expectFields(s, f, {11});
  }
}

TEST_F(SoundGeneration, ClipsAndStopsTheEnvelopeAtItsLimit) {
  // A constant table at full scale, volume 1.0 rising by 1000 to 34000.
  std::vector<int64_t> f(17);
  f[3] = 32768, f[4] = 1000, f[5] = 34000, f[7] = 10, f[9] = 4 * 32768, f[11] = 32768;
  oop s = sound(f, {{8, newSamples({30000, 30000, -30000, -30000})}});
  oop b = newSamples({10000, -1, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(run(soundgen::primitiveMixFMSound, {s, integer(4), b, integer(1), integer(32768), integer(0)}), s);
  // Right volume 0 keeps the -1. On the left, 10000 + 30000 clips to 32767; 30000 at volume 33768
  // gives 30915; -30000 at the limit 34000 gives -31127.9, rounded down to -31128.
  EXPECT_EQ(samplesOf(b), (Buffer{32767, -1, 30915, 0, -31128, 0, -31128, 0}));
  EXPECT_EQ(field(s, 3), 34000);
  EXPECT_EQ(field(s, 4), 0);
  EXPECT_EQ(field(s, 7), 6);
  oop low = newSamples({-20000, 0});
  // Selects the third table entry, -30000. The volume is still 34000 from the first call, so
  // -20000 - 31128 clips to -32767.
  setField(s, 10, 2 * 32768);
  ASSERT_EQ(run(soundgen::primitiveMixFMSound, {s, integer(1), low, integer(1), integer(32768), integer(32768)}), s);
  EXPECT_EQ(samplesOf(low), (Buffer{-32767, -31128}));
}

TEST_F(SoundGeneration, OlderPrimitivesPanBetweenTheChannels) {
  // Wave table: v = table[index] x amplitude / 1000, index wrapping past the size.
  oop w = sound({0, 0, 3, 0, 5, 0, 500, 0, 2, 2}, {{1, newSamples({1000, -2001, 3000})}});
  oop b = newSamples({1, 1, 1, 1, 1, 1});
  ASSERT_EQ(run(soundgen::primitiveWaveTableSoundMix, {w, integer(3), b, integer(1), integer(1000)}), w);
  // The index goes 2, 4 wrapped to 1, then 3. Entry 2 gives -2001 x 500 / 1000, truncated to
  // -1000, and 1 - 1000 is -999.
  EXPECT_EQ(samplesOf(b), (Buffer{1, -999, 1, 501, 1, 1501}));  // left untouched at pan 1000
  EXPECT_EQ(field(w, 4), 2);
  EXPECT_EQ(field(w, 9), 2);
  ASSERT_EQ(run(soundgen::primitiveWaveTableSoundMix, {w, integer(1), b, integer(3), integer(250)}), w);
  EXPECT_EQ(samplesOf(b)[4], 1 + (-1000 * 750) / 1000);
  EXPECT_EQ(samplesOf(b)[5], 1501 + (-1000 * 250) / 1000);

  // Plucked: averages truncate towards zero, the ring changes in place.
  oop ring = newSamples({-3, 0, 7});
  oop p = sound({0, 0, 10, 0, 0, 3, 1}, {{4, ring}});
  oop c = newSamples({0, 0, 0, 0});
  ASSERT_EQ(run(soundgen::primitivePluckedSoundMix, {p, integer(2), c, integer(1), integer(0)}), p);
  EXPECT_EQ(samplesOf(c), (Buffer{-1, 0, 3, 0}));
  EXPECT_EQ(samplesOf(ring), (Buffer{-1, 3, 7, 0}));
  EXPECT_EQ(field(p, 2), 8);
  EXPECT_EQ(field(p, 6), 3);

  // Sampled, 1000-scaled index: stops after the last sample.
  oop sd = sound({0, 0, 2, 1500, 0, 9, 1000}, {{1, newSamples({100, 200})}});
  oop d = newSamples(Buffer(8));
  ASSERT_EQ(run(soundgen::primitiveSampledSoundMix, {sd, integer(4), d, integer(1), integer(500)}), sd);
  // Index 1000 reads sample 1 and 2500 reads sample 2, both halved by pan 500. Index 4000 is past
  // the two samples and stops the mix, yet the count still falls by 4, from 9 to 5.
  EXPECT_EQ(samplesOf(d), (Buffer{50, 50, 100, 100, 0, 0, 0, 0}));
  EXPECT_EQ(field(sd, 5), 5);
  EXPECT_EQ(field(sd, 6), 4000);
}

TEST_F(SoundGeneration, RefusedArgumentsTouchNothing) {
  std::vector<int64_t> f(17);
  f[3] = 32768, f[7] = 100, f[9] = 4 * 32768, f[11] = 32768;
  const Buffer original = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    void (*change)(SoundGeneration&, oop& sound, oop& buffer, int64_t& start, int64_t& n);
  };
  const Case cases[] = {
      {"start 0", [](SoundGeneration&, oop&, oop&, int64_t& start, int64_t&) { start = 0; }},
      {"slices past the buffer", [](SoundGeneration&, oop&, oop&, int64_t& start, int64_t&) { start = 2; }},
      {"negative n", [](SoundGeneration&, oop&, oop&, int64_t&, int64_t& n) { n = -1; }},
      {"a byte buffer", [](SoundGeneration&, oop&, oop& b, int64_t&, int64_t&) {
         // Twelve bytes are as many as six samples, so the size matches and the format alone is
         // wrong.
         b = fixture::newByteArray(std::vector<uint8_t>(12));
       }},
      {"table size 0", [](SoundGeneration&, oop& s, oop&, int64_t&, int64_t&) { setField(s, 9, 0); }},
      {"a table that is not samples", [](SoundGeneration&, oop& s, oop&, int64_t&, int64_t&) {
         storePointerUnchecked(8, s, fixture::newArray(4));
       }},
      {"a nil field", [](SoundGeneration&, oop& s, oop&, int64_t&, int64_t&) { storePointerUnchecked(16, s, nilObject); }},
      {"count overflowing", [](SoundGeneration&, oop& s, oop&, int64_t&, int64_t&) { setField(s, 7, -(1 << 30)); }},
      {"too few fields", [](SoundGeneration& t, oop& s, oop&, int64_t&, int64_t&) { s = t.newRecord({}, 16); }},
  };
  // The cases start from fresh objects and alter one thing in a call whose three slices exactly
  // fill the buffer. The overflow case puts the count at the lowest SmallInteger, from which n can
  // no longer be subtracted.
  for (const Case& c : cases) {
    oop s = sound(f, {{8, newSamples({1, 2, 3, 4})}}), b = newSamples(original);
    int64_t start = 1, n = 3;
    c.change(*this, s, b, start, n);
    // Taken after the change, so the comparison shows what the primitive did and not what the case
    // did.
    const auto fields = integerFields(s);
    const auto before = isWords(b) ? samplesOf(b) : Buffer{};
    EXPECT_EQ(run(soundgen::primitiveMixFMSound, {s, integer(n), b, integer(start), integer(100), integer(100)}), 0u)
        << c.what;
    EXPECT_EQ(integerFields(s), fields) << c.what;
    if (isWords(b)) EXPECT_EQ(samplesOf(b), before) << c.what;
  }
  // Reverb taps beyond the delay array; a pan beyond 1000.
  oop r = sound({0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 10, 1}, {{7, newWords({1, 2})}, {8, newWords({1, 2, 3})},
                                                        {12, newSamples(Buffer(10))}, {13, newSamples(Buffer(10))}});
  oop b = newSamples(original);
  EXPECT_EQ(run(soundgen::primitiveApplyReverb, {r, b, integer(1), integer(3)}), 0u);
  oop w = sound({0, 0, 3, 0, 5, 0, 500, 0, 1, 1}, {{1, newSamples({1, 2, 3})}});
  EXPECT_EQ(run(soundgen::primitiveWaveTableSoundMix, {w, integer(3), b, integer(1), integer(1001)}), 0u);
  // The buffer served both refused calls, so one comparison covers them.
  EXPECT_EQ(samplesOf(b), original);
  EXPECT_EQ(field(w, 4), 5);
}

}  // namespace
