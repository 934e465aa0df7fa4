// The rule-34 fast paths for 32-bit sources.
#include "plugins/bitblt/alphaFastPaths.h"

#include "plugins/bitblt/combinationRules.h"

namespace bitblt {
namespace {

// Pitch is in bytes and bits points to words, hence the division by 4. The row offset is computed
// in 64 bits so that a large row times pitch cannot overflow.
const uint32_t* sourceRow(const Transfer& t, int32_t row) {
  return t.source.bits + (int64_t{t.sy} + row) * (t.source.pitch / 4) + t.sx;
}
// Points to the word that holds the first pixel, not to the pixel itself: at 16 bits, dx = 5 gives
// word 2, and the caller selects the half within it.
uint32_t* destRow(const Transfer& t, int32_t row, int32_t pixPerWord) {
  return t.dest.bits + (int64_t{t.dy} + row) * (t.dest.pitch / 4) + t.dx / pixPerWord;
}

void blendInto32(Transfer& t) {
  for (int32_t row = 0; row < t.bbH; row++) {
    const uint32_t* s = sourceRow(t, row);
    uint32_t* d = destRow(t, row, 1);
    int32_t i = 0;
    while (i < t.bbW) {
      // Runs of opaque and of transparent pixels, then one blended pixel.
      while (i < t.bbW && (s[i] >> 24) == 255) d[i] = s[i], i++;
      while (i < t.bbW && (s[i] >> 24) == 0) i++;
      // The run of transparent pixels may have ended at an opaque one; that pixel is left for the
      // next round's copy loop.
      if (i < t.bbW && (s[i] >> 24) != 255) d[i] = blendPremultiplied(s[i], d[i]), i++;
    }
  }
}

// Each 8-bit component splits into a 5-bit table index and a 3-bit remainder: 100 gives index 12
// and remainder 4. The remainder's table entry is compared with the threshold to decide whether
// the field goes up by one. Alpha is dropped, and bit 15 stays 0.
uint32_t dither16(uint32_t c, uint32_t threshold) {
  uint32_t out = 0;
  for (int32_t i = 0; i < 3; i++) {
    const uint32_t v = (c >> (8 * i)) & 255;
    const uint32_t field = ditherValues16[v >> 3] + (threshold < ditherThresholds16[v & 7] ? 1 : 0);
    out |= field << (5 * i);
  }
  return out;
}

void blendInto16(Transfer& t) {
  const bool msb = t.dest.msb;
  // shift0 is the bit position of the first pixel, and keep0 masks its neighbour. With msb the
  // even pixel is in the high half: dx = 0 gives shift 16 and keep 0x0000FFFF.
  uint32_t shift0 = (t.dx & 1) * 16;
  if (msb) shift0 = 16 - shift0;
  const uint32_t keep0 = 0xFFFFu << (16 - shift0);
  for (int32_t row = 0; row < t.bbH; row++) {
    const uint32_t* s = sourceRow(t, row);
    uint32_t* d = destRow(t, row, 2);
    const uint32_t ditherRow = ((t.dy + row) & 3) * 4;
    uint32_t column = t.sx & 3;
    uint32_t keep = keep0;
    uint32_t shift = keep == 0xFFFF ? 16 : 0;
    for (int32_t i = 0; i < t.bbW; i++) {
      const uint32_t threshold = ditherMatrix4x4[ditherRow + column];
      column = (column + 1) & 3;
      const uint32_t pixel = s[i], alpha = pixel >> 24;
      if (alpha != 0) {
        uint32_t p;
        if (alpha == 255) {
          p = dither16(pixel, threshold);
        } else {
          const uint32_t old = (*d & ~keep) >> shift;
          // Widens the three 5-bit fields to the tops of their bytes, so 0x1F becomes 0xF8, and
          // marks the old pixel opaque for the blend.
          const uint32_t expanded =
              ((old & 0x1F) << 3) | ((old & 0x3E0) << 6) | ((old & 0x7C00) << 9) | 0xFF000000u;
          p = dither16(blendPremultiplied(pixel, expanded), threshold);
        }
        // A drawn pixel is never stored as 0; black becomes 1, the lowest step of blue.
        if (p == 0) p = 1;
        *d = (*d & keep) | (p << shift);
      }
      // Moves on after the second pixel of a word, which is the high half, or the low half with
      // msb.
      if (shift == (msb ? 0u : 16u)) d++;
      shift ^= 16;
      keep = ~keep;
    }
  }
}

void blendInto8(Transfer& t) {
  const bool msb = t.dest.msb;
  uint32_t shift0 = (t.dx & 3) * 8;
  if (msb) shift0 = 24 - shift0;
  const uint32_t keep0 = ~(0xFFu << shift0);
  constexpr uint32_t fives = 0x1F1F1F1F;
  uint32_t adjust = (t.dx & 1) ? fives : 0;
  if ((t.dy & 1) == 0) adjust ^= fives;
  for (int32_t row = 0; row < t.bbH; row++) {
    adjust ^= fives;
    const uint32_t* s = sourceRow(t, row);
    uint32_t* d = destRow(t, row, 4);
    uint32_t shift = shift0, keep = keep0;
    for (int32_t i = 0; i < t.bbW; i++) {
      // Sets the low five bits of every byte on alternate pixels without any carry: 0x64 becomes
      // 0x7F. Alpha changes too, so 10 becomes 31 and the pixel is still skipped by the test
      // below.
      uint32_t pixel = (s[i] & ~adjust) + adjust;
      const uint32_t alpha = pixel >> 24;
      if (alpha > 31) {
        // Alpha of 224 or more counts as opaque and skips the blend. Otherwise the old pixel's
        // index is turned into a color through the default palette first.
        if (alpha < 224) pixel = blendPremultiplied(pixel, defaultPalette[(*d & ~keep) >> shift]);
        // Masked to the pixel so that a map with wider entries cannot spill
        // into the neighbours.
        const uint32_t p = mapPixel(t.map, pixel) & 0xFF;
        *d = (*d & keep) | (p << shift);
      }
      adjust ^= fives;
      if (msb) {
        // With msb the pixels run from the top byte down, so the word is finished at shift 0. keep
        // follows shift, always clearing just the current pixel's byte.
        if (shift == 0) d++, shift = 24, keep = 0x00FFFFFF;
        else shift -= 8, keep = (keep >> 8) | 0xFF000000u;
      } else {
        if (shift == 24) d++, shift = 0, keep = 0xFFFFFF00u;
        else shift += 8, keep = (keep << 8) | 0xFF;
      }
    }
  }
}

}  // namespace

void alphaBlendFastPath(Transfer& t) {
  switch (t.dest.depth) {
    case 32: return blendInto32(t);
    case 16: return blendInto16(t);
    default: return blendInto8(t);
  }
}

}  // namespace bitblt
