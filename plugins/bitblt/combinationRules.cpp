// The combination rules, the dither tables and the default palette.
#include "plugins/bitblt/combinationRules.h"

namespace bitblt {
namespace {

// --- per-field arithmetic (rules 20, 21, 27, 28, 29, 37) -----------------------
// Below depth 16 every pixel is a field; at 16 each half holds three 5-bit
// fields (bit 15 of each half cleared); at 32 three 8-bit fields (alpha
// cleared).
template <typename Op>
inline uint32_t perField(uint32_t s, uint32_t d, int32_t depth, Op op) {
  // Each field is computed alone and masked before it is joined in, so no carry or borrow reaches
  // a neighbour.
  uint32_t r = 0;
  if (depth <= 8) {
    const uint32_t m = pixelMask(depth);
    for (int32_t shift = 0; shift < 32; shift += depth)
      r |= (op((s >> shift) & m, (d >> shift) & m, depth) & m) << shift;
  } else if (depth == 16) {
    for (int32_t shift : {0, 5, 10, 16, 21, 26}) r |= (op((s >> shift) & 31, (d >> shift) & 31, 5) & 31) << shift;
  } else {
    for (int32_t shift : {0, 8, 16}) r |= (op((s >> shift) & 255, (d >> shift) & 255, 8) & 255) << shift;
  }
  return r;
}

uint32_t addWithSaturation(uint32_t s, uint32_t d, Transfer& t) {
  return perField(s, d, t.dest.depth, [](uint32_t a, uint32_t b, int32_t n) {
    // Two 5-bit fields of 20 and 15 add up to 35, which is held at 31.
    uint32_t sum = a + b, top = pixelMask(n);
    return sum > top ? top : sum;
  });
}
uint32_t absoluteDifference(uint32_t s, uint32_t d, Transfer& t) {
  return perField(s, d, t.dest.depth, [](uint32_t a, uint32_t b, int32_t) { return a > b ? a - b : b - a; });
}
uint32_t maximum(uint32_t s, uint32_t d, Transfer& t) {
  return perField(s, d, t.dest.depth, [](uint32_t a, uint32_t b, int32_t) { return a > b ? a : b; });
}
uint32_t minimum(uint32_t s, uint32_t d, Transfer& t) {
  return perField(s, d, t.dest.depth, [](uint32_t a, uint32_t b, int32_t) { return a < b ? a : b; });
}
// The whole word is inverted, unused bits included; perField drops those again at depths 16 and
// 32.
uint32_t minimumOfInverted(uint32_t s, uint32_t d, Transfer& t) { return minimum(~s, d, t); }
uint32_t multiply(uint32_t s, uint32_t d, Transfer& t) {
  return perField(s, d, t.dest.depth, [](uint32_t a, uint32_t b, int32_t n) {
    // The added ones keep full intensity full: 255 with 255 gives (256 * 256 - 1) >> 8 = 255,
    // where a plain 255 * 255 >> 8 would give 254. A zero field still gives 0.
    return static_cast<uint32_t>(((uint64_t{a} + 1) * (uint64_t{b} + 1) - 1) >> n);
  });
}

// --- logic ---------------------------------------------------------------------
uint32_t clearWord(uint32_t, uint32_t, Transfer&) { return 0; }
uint32_t bitAnd(uint32_t s, uint32_t d, Transfer&) { return s & d; }
uint32_t bitAndInvert(uint32_t s, uint32_t d, Transfer&) { return s & ~d; }
uint32_t sourceWord(uint32_t s, uint32_t, Transfer&) { return s; }
uint32_t bitInvertAnd(uint32_t s, uint32_t d, Transfer&) { return ~s & d; }
uint32_t destinationWord(uint32_t, uint32_t d, Transfer&) { return d; }
uint32_t bitXor(uint32_t s, uint32_t d, Transfer&) { return s ^ d; }
uint32_t bitOr(uint32_t s, uint32_t d, Transfer&) { return s | d; }
uint32_t bitInvertAndInvert(uint32_t s, uint32_t d, Transfer&) { return ~s & ~d; }
uint32_t bitInvertXor(uint32_t s, uint32_t d, Transfer&) { return ~s ^ d; }
uint32_t bitInvertDestination(uint32_t, uint32_t d, Transfer&) { return ~d; }
uint32_t bitOrInvert(uint32_t s, uint32_t d, Transfer&) { return s | ~d; }
uint32_t bitInvertSource(uint32_t s, uint32_t, Transfer&) { return ~s; }
uint32_t bitInvertOr(uint32_t s, uint32_t d, Transfer&) { return ~s | d; }
uint32_t bitInvertOrInvert(uint32_t s, uint32_t d, Transfer&) { return ~s | ~d; }
// This adds whole words, so a carry out of one pixel runs into the next, unlike addWithSaturation;
// subWord borrows in the same way.
uint32_t addWord(uint32_t s, uint32_t d, Transfer&) { return s + d; }
uint32_t subWord(uint32_t s, uint32_t d, Transfer&) { return s - d; }

// --- paint and erase -------------------------------------------------------------
uint32_t eraseWhereSource(uint32_t s, uint32_t d, Transfer& t) {
  const int32_t depth = t.dest.depth;
  const uint32_t m = pixelMask(depth);
  uint32_t r = 0;
  for (int32_t shift = 0; shift < 32; shift += depth)
    if (((s >> shift) & m) == 0) r |= d & (m << shift);
  return r;
}
uint32_t paint(uint32_t s, uint32_t d, Transfer& t) { return s == 0 ? d : s | eraseWhereSource(s, d, t); }

// --- alpha ---------------------------------------------------------------------------
uint32_t blendByte(uint32_t sf, uint32_t df, uint32_t a) { return (sf * a + df * (255 - a) + 254) / 255; }

uint32_t alphaBlend(uint32_t s, uint32_t d, Transfer&) {
  const uint32_t a = s >> 24;
  // The formula would give the same words for 0 and 255; the two returns only save the work.
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) r |= blendByte((s >> shift) & 255, (d >> shift) & 255, a) << shift;
  return r;
}
uint32_t alphaBlendScaled(uint32_t s, uint32_t d, Transfer&) { return blendPremultiplied(s, d); }

// Blends the three colour fields of one pixel with a constant alpha.
uint32_t blendColours(uint32_t sp, uint32_t dp, uint32_t a, int32_t fieldBits) {
  // Just three fields are rebuilt, so bit 15 of a 16-bit pixel and the alpha byte of a 32-bit
  // pixel come back as 0.
  const uint32_t m = pixelMask(fieldBits);
  uint32_t r = 0;
  for (int32_t i = 0; i < 3; i++) {
    const int32_t shift = i * fieldBits;
    r |= (blendByte((sp >> shift) & m, (dp >> shift) & m, a) & m) << shift;
  }
  return r;
}
uint32_t constantAlpha(uint32_t s, uint32_t d, Transfer& t, bool paintOnly) {
  const int32_t depth = t.dest.depth;
  // Below depth 16 pixels are indices, which cannot be blended as colours, so the destination
  // stays as it is.
  if (depth < 16) return d;
  if (paintOnly && s == 0) return d;
  const uint32_t a = t.sourceAlpha;
  if (depth == 32) {
    if (t.destMask == 0) return d;
    return blendColours(s, d, a, 8);
  }
  // Starting from d means that a half skipped below keeps its old pixel, either because it lies
  // outside destMask or because paintOnly finds a zero source pixel there.
  uint32_t r = d;
  for (int32_t shift : {0, 16}) {
    if (((t.destMask >> shift) & 0xFFFF) == 0) continue;
    const uint32_t sp = (s >> shift) & 0xFFFF;
    if (paintOnly && sp == 0) continue;
    const uint32_t v = blendColours(sp, (d >> shift) & 0xFFFF, a, 5);
    r = (r & ~(0xFFFFu << shift)) | (v << shift);
  }
  return r;
}
uint32_t alphaBlendConst(uint32_t s, uint32_t d, Transfer& t) { return constantAlpha(s, d, t, false); }
uint32_t alphaPaintConst(uint32_t s, uint32_t d, Transfer& t) { return constantAlpha(s, d, t, true); }

// --- counting and tallies --------------------------------------------------------
uint32_t colourDifference(uint32_t sp, uint32_t dp, int32_t fieldBits) {
  const uint32_t m = pixelMask(fieldBits);
  uint32_t sum = 0;
  // This sums the distances of the three colour fields; alpha or bit 15 is not compared. At 5 bits
  // the largest sum is 93 per pixel.
  for (int32_t i = 0; i < 3; i++) {
    const uint32_t a = (sp >> (i * fieldBits)) & m, b = (dp >> (i * fieldBits)) & m;
    sum += a > b ? a - b : b - a;
  }
  return sum;
}
// Despite its name this clears nothing: it adds the differences to bitCount and answers d, so the
// destination stays unchanged. It ignores destMask, so in the fill and same-depth loops the pixels
// of an edge word outside the rectangle are counted too.
uint32_t pixelClear(uint32_t s, uint32_t d, Transfer& t) {  // rule 22
  const int32_t depth = t.dest.depth;
  if (depth < 16) {
    const uint32_t m = pixelMask(depth), x = s ^ d;
    for (int32_t shift = 0; shift < 32; shift += depth)
      if ((x >> shift) & m) t.bitCount++;
  } else if (depth == 16) {
    t.bitCount += colourDifference(s & 0xFFFF, d & 0xFFFF, 5) + colourDifference(s >> 16, d >> 16, 5);
  } else {
    t.bitCount += colourDifference(s, d, 8);
  }
  return d;
}
uint32_t pixelDifference(uint32_t s, uint32_t d, Transfer& t) {  // rule 32
  const int32_t depth = t.dest.depth;
  const uint32_t m = pixelMask(depth);
  for (int32_t shift = 0; shift < 32; shift += depth) {
    // Unlike rule 22, pixels outside the edge mask are left out of the count.
    if (((t.destMask >> shift) & m) == 0) continue;
    const uint32_t sp = (s >> shift) & m, dp = (d >> shift) & m;
    if (depth < 16) t.bitCount += sp != dp;
    else t.bitCount += colourDifference(sp, dp, depth == 16 ? 5 : 8);
  }
  return d;
}
bool tallies(const Transfer& t) {
  // Tallying writes into the lookup table, so both flags are required; without them rules 23 and
  // 33 just answer the destination.
  constexpr uint32_t both = mapFlag::present | mapFlag::indexedPart;
  return (t.map.flags & both) == both;
}
// The table entries serve as counters here, and indexMask keeps the index inside the table.
void tally(Transfer& t, uint32_t index) { t.map.lookup[index & t.map.indexMask]++; }
uint32_t tallyIndexOf(const Transfer& t, uint32_t pixel) {
  const int32_t depth = t.dest.depth;
  // Index pixels count under their own value; colours are first reduced to the field width that
  // the table is indexed by.
  if (depth < 16) return pixel;
  return rgbMapPixel(pixel, depth == 16 ? 5 : 8, t.map.bitsPerColor);
}
uint32_t tallyPixels(uint32_t, uint32_t d, Transfer& t) {  // rule 23
  if (!tallies(t)) return d;
  const int32_t depth = t.dest.depth;
  const int32_t step = depth == 32 ? 32 : depth;
  const uint32_t m = pixelMask(depth);
  // Each pixel of the word is tallied, whatever destMask says; rule 33 below tallies only those
  // inside the mask.
  for (int32_t shift = 0; shift < 32; shift += step) tally(t, tallyIndexOf(t, (d >> shift) & m));
  return d;
}
uint32_t tallyIntoMap(uint32_t, uint32_t d, Transfer& t) {  // rule 33
  if (!tallies(t)) return d;
  const int32_t depth = t.dest.depth;
  const uint32_t m = pixelMask(depth);
  for (int32_t shift = 0; shift < 32; shift += depth)
    if ((t.destMask >> shift) & m) tally(t, tallyIndexOf(t, (d >> shift) & m));
  return d;
}

// --- pixel order ---------------------------------------------------------------
uint32_t pixelSwap(uint32_t, uint32_t d, Transfer& t) {
  const int32_t depth = t.dest.depth;
  if (depth == 32) return d;
  const uint32_t m = pixelMask(depth);
  uint32_t r = 0;
  // lo climbs while hi falls, which reverses the pixel order within the word: at depth 8,
  // 0x11223344 becomes 0x44332211. One 32-bit pixel fills the word and has nothing to swap with.
  for (int32_t lo = 0, hi = 32 - depth; lo < 32; lo += depth, hi -= depth) r |= ((d >> lo) & m) << hi;
  return r;
}

}  // namespace

uint32_t rgbMapPixel(uint32_t p, int32_t i, int32_t o) {
  const int32_t delta = o - i;
  if (delta > 0) {
    // For 5 to 8 bits delta is 3 and m is 0xF8: blue moves up by 3, green by 6 and red by 9, each
    // to the top of its new field, with zeros below.
    const uint32_t m = pixelMask(i) << delta;
    return (shl(p, delta) & m) + (shl(p, 2 * delta) & shl(m, o)) + (shl(p, 3 * delta) & shl(m, 2 * o));
  }
  // Equal widths still strip what is not colour: bit 15 at 5 bits, the alpha byte at 8.
  if (delta == 0) return i == 5 ? p & 0x7FFF : i == 8 ? p & 0xFFFFFF : p;
  if (p == 0) return 0;
  const int32_t e = i - o;
  const uint32_t m = pixelMask(o);
  const uint32_t r = (shr(p, e) & m) + (shr(p, 2 * e) & shl(m, o)) + (shr(p, 3 * e) & shl(m, 2 * o));
  // Zero would mean transparent, so a dark colour that reduces to nothing becomes 1: from 8 to 5
  // bits, 0x070707 loses all its bits and answers 1. Only a pixel that was 0 to begin with stays
  // 0.
  return r == 0 ? 1 : r;
}

// The position in the table is the rule number, so entries must not be moved. Rules 5 and 15 to 17
// share the function that keeps the destination, and 34 to 36 share one blend.
const std::array<RuleFunction, ruleCount> ruleTable = {
    clearWord,          bitAnd,            bitAndInvert,       sourceWord,         bitInvertAnd,
    destinationWord,    bitXor,            bitOr,              bitInvertAndInvert, bitInvertXor,
    bitInvertDestination, bitOrInvert,     bitInvertSource,    bitInvertOr,        bitInvertOrInvert,
    destinationWord,    destinationWord,   destinationWord,    addWord,            subWord,
    addWithSaturation,  absoluteDifference, pixelClear,        tallyPixels,        alphaBlend,
    paint,              eraseWhereSource,  maximum,            minimum,            minimumOfInverted,
    alphaBlendConst,    alphaPaintConst,   pixelDifference,    tallyIntoMap,       alphaBlendScaled,
    alphaBlendScaled,   alphaBlendScaled,  multiply,           pixelSwap,
};

const std::array<uint8_t, 16> ditherMatrix4x4 = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
const std::array<uint8_t, 8> ditherThresholds16 = {0, 2, 4, 6, 8, 12, 14, 16};
const std::array<uint8_t, 32> ditherValues16 = [] {
  std::array<uint8_t, 32> v{};
  // The loop starts at 1 because entry 0 stays 0 rather than going below it; entries 0 and 1 are
  // therefore both 0, and 31 holds 30.
  for (int i = 1; i < 32; i++) v[i] = static_cast<uint8_t>(i - 1);
  return v;
}();

const std::array<uint32_t, 256> defaultPalette = [] {
  std::array<uint32_t, 256> p{};
  auto grey = [](uint32_t g) { return 0xFF000000u + g * 0x010101u; };
  const uint32_t firstColours[] = {0xFF000001, 0xFFFFFFFF, 0xFF808080, 0xFFFF0000, 0xFF00FF00,
                                   0xFF0000FF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  // Entry 0 keeps its initial 0, the transparent pixel. The nine colours then take 1-9 and the six
  // greys 10-15.
  int n = 1;
  for (uint32_t c : firstColours) p[n++] = c;
  for (uint32_t g : {0x20u, 0x40u, 0x60u, 0x9Fu, 0xBFu, 0xDFu}) p[n++] = grey(g);
  // Multiples of 4 are left out because their greys are already present: k = 4 would give 0x20 and
  // k = 16 would give 0x80. The 24 others fill entries 16-39, right up to the colour cube.
  for (uint32_t k = 1; k < 32; k++)
    if (k % 4 != 0) p[n++] = grey((k * 255 + 16) / 32);
  // The cube has six levels per colour in steps of 0x33, with green varying fastest, then blue,
  // then red. It fills 40 to 255: r = b = g = 5 lands on 40 + 180 + 30 + 5 = 255, which is white.
  for (uint32_t r = 0; r < 6; r++)
    for (uint32_t b = 0; b < 6; b++)
      for (uint32_t g = 0; g < 6; g++)
        p[40 + 36 * r + 6 * b + g] = 0xFF000000u | (r * 0x33) << 16 | (g * 0x33) << 8 | (b * 0x33);
  // The cube's black gets the same value as entry 1, so its colour bits are not all zero.
  p[40] = 0xFF000001;
  return p;
}();

}  // namespace bitblt
