// The 39 combination rules of a bit block transfer, indexed by rule number,
// and the tables the alpha fast paths share. A rule merges one source word
// (already ANDed with the halftone word) into one destination word; rules
// that depend on pixel boundaries read the destination depth from the
// transfer, and some read the current destination mask (the mask of the
// word being merged), the colour map, the source alpha or the bit count.
#pragma once

#include <array>
#include <cstdint>

#include "plugins/bitblt/blitTransfer.h"

namespace bitblt {

using RuleFunction = uint32_t (*)(uint32_t source, uint32_t dest, Transfer& t);

// Rules 16 and 17 are refused when loading; their entries hold rule 5.
extern const std::array<RuleFunction, ruleCount> ruleTable;

// Rule 34's premultiplied blend (also the fast paths' blend).
inline uint32_t blendPremultiplied(uint32_t s, uint32_t d) {
  const uint32_t u = 255 - (s >> 24);
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t v = ((s >> shift) & 0xFF) + ((((d >> shift) & 0xFF) * u) >> 8);
    r |= (v > 255 ? 255 : v) << shift;
  }
  return r;
}

extern const std::array<uint8_t, 16> ditherMatrix4x4;
extern const std::array<uint8_t, 8> ditherThresholds16;
extern const std::array<uint8_t, 32> ditherValues16;
extern const std::array<uint32_t, 256> defaultPalette;

// An RGB pixel from i to o bits per component (the tallies' index).
uint32_t rgbMapPixel(uint32_t p, int32_t i, int32_t o);

}  // namespace bitblt
