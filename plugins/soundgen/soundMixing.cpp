// SoundGenerationPlugin's mixing loops; see soundMixing.h. The operation
// order of each step is the image's, so results are bit-exact.
#include "plugins/soundgen/soundMixing.h"

namespace soundgen {

// The loops walk slices start to start+n-1, work out a value from the sound's tables, ring or
// delay lines, add it to the buffer and advance the state in the struct passed by reference. The
// primitive layer fills that struct and stores the moved fields back, so a sound mixed over
// several calls continues where it stopped. Plucked sounds and the reverb also write into their
// own ring or lines, which later slices read again. Loops taking two volumes scale by shifts,
// which round down; those taking a pan divide, which truncates toward zero.
void mixFM(FMSound& fm, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol) {
  const bool modulated = fm.modulation != 0 && fm.offsetIncrement != 0;
  const int64_t size = fm.tableSize;
  for (int64_t s = start; s < start + n; ++s) {
    const int64_t v = (fm.envelope.volume * at(fm.table, (fm.index >> 15) + 1)) >> 15;
    if (modulated) {
      const int64_t offset = at(fm.table, (fm.offsetIndex >> 15) + 1);
      fm.offsetIndex = (fm.offsetIndex + fm.offsetIncrement) % size;
      // The remainder keeps the dividend's sign, so a negative one is lifted back into 0..size-1:
      // with size 100, -30 becomes 70.
      if (fm.offsetIndex < 0) fm.offsetIndex += size;
      fm.index = (fm.index + fm.modulation * offset + fm.increment) % size;
      if (fm.index < 0) fm.index += size;
    } else {
      fm.index = (fm.index + fm.increment) % size;
    }
    mixSlice(buffer, s, v, leftVol, rightVol);
    fm.envelope.step();
  }
}

void mixPlucked(PluckedSound& p, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol) {
  for (int64_t s = start; s < start + n; ++s) {
    int64_t next = p.index + p.increment;
    // Position 32768 is element 1, and the overshoot is kept: with limit 3309568 (101 x 32768),
    // 3309668 wraps to 32868.
    if (next >= p.limit) next = 32768 + (next - p.limit);
    const int64_t average = (at(p.ring, p.index >> 15) + at(p.ring, next >> 15)) >> 1;
    // The average replaces the element just read, so the next pass round the ring starts from
    // smoothed values.
    put(p.ring, p.index >> 15, average);
    mixSlice(buffer, s, (average * p.envelope.volume) >> 15, leftVol, rightVol);
    p.envelope.step();
    p.index = next;
  }
}

void mixSampled(SampledSound& sd, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol) {
  auto sampleIndex = [&] { return sd.highBits + (static_cast<uint32_t>(sd.scaledIndex) >> 16); };
  int64_t i = sampleIndex();
  // Past sampleCount the remaining slices stay untouched and the envelope stands still.
  for (int64_t s = start; i <= sd.sampleCount && s < start + n; ++s) {
    mixSlice(buffer, s, (at(sd.samples, i) * sd.envelope.volume) >> 15, leftVol, rightVol);
    sd.envelope.step();
    sd.scaledIndex += sd.increment;
    // Moving the whole part into highBits leaves the sample index unchanged but keeps scaledIndex
    // small enough to store back: 0x20008000 adds 8192 to highBits and leaves 0x8000.
    if (sd.scaledIndex > 0x1FFFFFFF) {
      sd.highBits += sd.scaledIndex >> 16;
      sd.scaledIndex &= 0xFFFF;
    }
    i = sampleIndex();
  }
}

bool mixLooped(LoopedSound& l, Samples buffer, int64_t start, int64_t n, int64_t leftVol, int64_t rightVol) {
  int64_t cl = (l.envelope.volume * leftVol) >> 15;
  int64_t cr = (l.envelope.volume * rightVol) >> 15;
  for (int64_t s = start; s < start + n; ++s) {
    l.index += l.increment;
    int64_t i = l.index >> 9;
    // The count does not fall inside this loop, so whether the sound still loops is settled for
    // the whole call.
    if (i > l.loopEnd && l.count > l.releaseCount) {
      l.index -= l.loopLength;
      i = l.index >> 9;
    }
    int64_t j = i + 1;
    if (j > l.lastSample) {
      if (i > l.lastSample) {
        l.count = 0;
        return false;
      }
      // At the last sample the neighbour comes from one loop earlier: with lastSample 1000,
      // loopLength 204800 and index 512128, j is 601. Without a loop the sample is its own
      // neighbour.
      j = l.loopLength == 0 ? i : ((l.index - l.loopLength) >> 9) + 1;
    }
    // The low 9 bits weigh the two neighbours: f = 128 between 100 and 200 gives (100 x 384 + 200
    // x 128) >> 9 = 125.
    const int64_t f = l.index & 511;
    const int64_t left = (at(l.left, i) * (512 - f) + at(l.left, j) * f) >> 9;
    const int64_t right = l.stereo ? (at(l.right, i) * (512 - f) + at(l.right, j) * f) >> 9 : left;
    if (leftVol > 0) mixInto(buffer, 2 * s - 1, (left * cl) >> 15);
    if (rightVol > 0) mixInto(buffer, 2 * s, (right * cr) >> 15);
    if (l.envelope.increment != 0) {
      l.envelope.step();
      cl = (l.envelope.volume * leftVol) >> 15;
      cr = (l.envelope.volume * rightVol) >> 15;
    }
  }
  return true;
}

void applyReverb(Reverb& r, Samples buffer, int64_t start, int64_t n) {
  for (int64_t s = start; s < start + n; ++s) {
    int64_t sumL = 0, sumR = 0;
    for (int64_t t = 1; t <= r.tapCount; ++t) {
      int64_t k = r.index - at(r.delays, t);
      // A tap reaching back before element 1 continues from the line's end: size 100, index 3 and
      // delay 10 give 93.
      if (k < 1) k += r.size;
      const int64_t gain = at(r.gains, t);
      sumL += gain * at(r.leftLine, k);
      sumR += gain * at(r.rightLine, k);
    }
    const size_t left = static_cast<size_t>(2 * s - 2);
    const int64_t l = clipSample(buffer[left] + (sumL >> 15));
    const int64_t rt = clipSample(buffer[left + 1] + (sumR >> 15));
    buffer[left] = static_cast<int16_t>(l);
    buffer[left + 1] = static_cast<int16_t>(rt);
    // The clipped output, echoes included, goes into the line, so echoes feed later echoes.
    put(r.leftLine, r.index, l);
    put(r.rightLine, r.index, rt);
    r.index = (r.index % r.size) + 1;
  }
}

void mixWaveTable(WaveTableSound& w, Samples buffer, int64_t start, int64_t n, int64_t pan) {
  for (int64_t s = start; s < start + n; ++s) {
    panSlice(buffer, s, at(w.table, w.index) * w.amplitude / 1000, pan);
    w.index += w.increment;
    if (w.index > w.size) w.index -= w.size;
  }
}

void mixOldFM(WaveTableSound& w, Samples buffer, int64_t start, int64_t n, int64_t pan) {
  for (int64_t s = start; s < start + n; ++s) {
    panSlice(buffer, s, at(w.table, w.index) * w.amplitude / 1000, pan);
    w.index += w.increment + (at(w.table, w.offsetIndex) * w.modulation) / 1000000;
    if (w.index > w.size) w.index -= w.size;
    // Modulation can make the step negative, so the index is wrapped at both ends; 0 becomes size.
    if (w.index < 1) w.index += w.size;
    w.offsetIndex += w.offsetIncrement;
    if (w.offsetIndex > w.size) w.offsetIndex -= w.size;
  }
}

void mixOldPlucked(OldPluckedSound& p, Samples buffer, int64_t start, int64_t n, int64_t pan) {
  for (int64_t s = start; s < start + n; ++s) {
    const int64_t next = (p.index % p.size) + 1;
    // Division truncates where mixPlucked shifts: 3 and -4 average to 0 here, to -1 there.
    const int64_t average = (at(p.ring, p.index) + at(p.ring, next)) / 2;
    put(p.ring, p.index, average);
    panSlice(buffer, s, average, pan);
    p.index = next;
  }
}

void mixOldSampled(OldSampledSound& sd, Samples buffer, int64_t start, int64_t n, int64_t pan) {
  // The index counts thousandths of a sample, so 2500 reads sample 2 without interpolation.
  for (int64_t s = start; sd.index / 1000 <= sd.sampleCount && s < start + n; ++s) {
    panSlice(buffer, s, at(sd.samples, sd.index / 1000), pan);
    sd.index += sd.increment;
  }
}

void mixOldSampledVolumes(OldSampledSound& sd, Samples buffer, int64_t start, int64_t n, int64_t leftVol,
                          int64_t rightVol) {
  for (int64_t s = start; sd.index / 1000 <= sd.sampleCount && s < start + n; ++s) {
    mixSlice(buffer, s, (at(sd.samples, sd.index / 1000) * sd.envelope.volume) >> 15, leftVol, rightVol);
    sd.envelope.step();
    sd.index += sd.increment;
  }
}

}  // namespace soundgen
