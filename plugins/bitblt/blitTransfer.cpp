// Colour map set-up, clipping, destination masks, the fill, same-depth and
// pixel-mapping word loops, and the choice among them and the fast paths.
//
// Addresses are word indices into the forms' bits (64-bit, so an index one
// word before a row or after the last one is representable). Source reads
// that can fall outside the source bits (the discarded edge word of the
// same-depth loop) go through fetchSource, which answers 0 there.
#include "plugins/bitblt/blitTransfer.h"

#include <algorithm>

#include "plugins/bitblt/alphaFastPaths.h"
#include "plugins/bitblt/combinationRules.h"

namespace bitblt {

// --- colour maps -------------------------------------------------------------------

void setupColorMasksFrom(ColorMap& map, int32_t source, int32_t target) {
  // Equal widths write nothing, so a map that was empty keeps flags 0 and runTransfer can still
  // pick the same-depth loop.
  if (source == target) return;
  const int32_t delta = target - source;
  auto& masks = map.ownMasks;
  auto& shifts = map.ownShifts;
  // Reducing keeps the top bits of each field. From 8 to 5 bits delta is -3: the red mask is 31 <<
  // 19 (bits 19-23) and its shift of -9 brings red to bits 10-14; green is 31 << 11 moved by -6,
  // blue 31 << 3 moved by -3.
  if (delta < 0) {
    const uint32_t m = pixelMask(target);
    masks = {shl(m, 2 * source - delta), shl(m, source - delta), shl(m, -delta), 0};
  } else {
    // Widening moves the whole field up and leaves the new low bits 0: from 5 to 8 bits, a field
    // of 31 becomes 248, not 255.
    const uint32_t m = pixelMask(source);
    masks = {shl(m, 2 * source), shl(m, source), m, 0};
  }
  shifts = {static_cast<uint32_t>(3 * delta), static_cast<uint32_t>(2 * delta), static_cast<uint32_t>(delta), 0};
  // These pointers refer to arrays inside this same record, so a copied ColorMap would still point
  // into the one it was copied from.
  map.masks = masks.data();
  map.shifts = shifts.data();
  map.flags |= mapFlag::present | mapFlag::fixedPart;
}

void setupImplicitColorMasks(ColorMap& map, int32_t sourceDepth, int32_t destDepth) {
  if (sourceDepth <= 8) return;
  const int32_t source = sourceDepth == 16 ? 5 : 8;
  // A table indexed by colour sets the field width, whatever the destination depth: with 4096
  // entries a 32-bit pixel is cut to 4 bits per field, a 12-bit index. bitsPerColor must therefore
  // be settled by setLookupSize first.
  int32_t target = map.bitsPerColor;
  if (target == 0) {
    if (destDepth <= 8) return;
    target = destDepth == 16 ? 5 : 8;
  }
  setupColorMasksFrom(map, source, target);
}

bool setLookupSize(ColorMap& map, uint64_t size) {
  // The test is 0 for powers of two and for 0 itself, which passes as "no table". A refused size
  // leaves the map untouched.
  if (size & (size - 1)) return false;
  map.indexMask = size == 0 ? 0 : static_cast<uint32_t>(size - 1);
  map.bitsPerColor = size == 512 ? 3 : size == 4096 ? 4 : size == 32768 ? 5 : 0;
  if (size != 0) map.flags |= mapFlag::indexedPart;
  else map.lookup = nullptr;
  return true;
}

void settleFixedPart(ColorMap& map) {
  constexpr uint32_t identityMasks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // Identity means four zero shifts and masks that pick the four bytes in place. A shifts or masks
  // array without its partner is dropped too, since mapPixel reads both.
  bool identity = map.shifts && map.masks;
  for (int i = 0; identity && i < 4; i++) identity = map.shifts[i] == 0 && map.masks[i] == identityMasks[i];
  if (map.shifts && map.masks && !identity) {
    map.flags |= mapFlag::fixedPart;
  } else {
    map.shifts = map.masks = nullptr;
  }
}

// --- clipping ----------------------------------------------------------------------

namespace {

// One axis of the clip: (dest, source, extent) against the clip range.
void clipAxis(int64_t requested, int64_t sourceRequested, int64_t extent, int64_t clipStart, int64_t clipExtent,
              int64_t& d, int64_t& s, int64_t& e) {
  // Cutting the front moves the source start by the same amount, cutting the tail does not. With
  // requested 2, source 0, extent 10 and a clip of 4 from 5: d = 5, s = 3, e = 7, then e = 9 - 5 =
  // 4. The extent may end up zero or negative; clipRange tests for that after all cuts.
  if (requested >= clipStart) {
    d = requested, s = sourceRequested, e = extent;
  } else {
    d = clipStart, s = sourceRequested + (clipStart - requested), e = extent - (clipStart - requested);
  }
  if (d + e > clipStart + clipExtent) e = clipStart + clipExtent - d;
}
void clipToSource(int64_t& d, int64_t& s, int64_t& e, int64_t sourceExtent) {
  // s must be zeroed last, because d and e are both adjusted by it: s = -3, d = 5, e = 10 becomes
  // d = 8, e = 7, s = 0.
  if (s < 0) d -= s, e += s, s = 0;
  if (s + e > sourceExtent) e = sourceExtent - s;
}

}  // namespace

void clipToDestination(Transfer& t) {
  int64_t x = t.clipX, y = t.clipY, w = t.clipWidth, h = t.clipHeight;
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > t.dest.width) w = t.dest.width - x;
  if (y + h > t.dest.height) h = t.dest.height - y;
  // After this the clip lies inside the destination (an empty clip may keep
  // an origin beyond it, with a non-positive extent).
  t.clipX = static_cast<int32_t>(x), t.clipY = static_cast<int32_t>(y);
  // The extent can fall below the 32-bit range; clamping keeps it negative, so clipRange still
  // finds nothing to draw.
  t.clipWidth = static_cast<int32_t>(std::max<int64_t>(w, INT32_MIN));
  t.clipHeight = static_cast<int32_t>(std::max<int64_t>(h, INT32_MIN));
}

bool clipRange(Transfer& t) {
  int64_t x, sx, w, y, sy, h;
  clipAxis(t.destX, t.sourceX, t.width, t.clipX, t.clipWidth, x, sx, w);
  clipAxis(t.destY, t.sourceY, t.height, t.clipY, t.clipHeight, y, sy, h);
  if (t.sourceUsed && !t.warping) {
    clipToSource(x, sx, w, t.source.width);
    clipToSource(y, sy, h, t.source.height);
  }
  if (w <= 0 || h <= 0) {
    // dx, dy, sx and sy keep their earlier values here, so only the false result and the zero
    // extents may be relied on.
    t.bbW = t.bbH = 0;
    return false;
  }
  // Every value is now inside the destination (and the source when it
  // limits the rectangle), so it fits 32 bits.
  t.dx = static_cast<int32_t>(x), t.dy = static_cast<int32_t>(y);
  t.bbW = static_cast<int32_t>(w), t.bbH = static_cast<int32_t>(h);
  // Without a source, or when warping, nothing above has bounded sx and sy, so they are clamped
  // instead of wrapping.
  t.sx = static_cast<int32_t>(std::clamp<int64_t>(sx, INT32_MIN, INT32_MAX));
  t.sy = static_cast<int32_t>(std::clamp<int64_t>(sy, INT32_MIN, INT32_MAX));
  return true;
}

// --- destination masks and overlap ---------------------------------------------------

namespace {

void setDestIndex(Transfer& t) {
  const int64_t pitchWords = t.dest.pitch / 4;
  t.destIndex = int64_t{t.dy} * pitchWords + t.dx / t.dest.pixPerWord;
  // A row moves the index by nWords * hStep; the delta covers the rest of the way to the next row.
  // With a pitch of 10 words and 3 words per row it is 7 going down and -13 going up.
  t.destDelta = pitchWords * t.vStep - int64_t{t.nWords} * t.hStep;
}

}  // namespace

void setupDestMasks(Transfer& t) {
  const int32_t d = t.dest.depth, ppw = t.dest.pixPerWord;
  // At depth 8 a word holds 4 pixels. dx = 5 and bbW = 10 give startBits 3, endBits 3 and nWords =
  // (10 - 3 + 3) / 4 + 1 = 3; most significant first, the masks are 0x00FFFFFF and 0xFFFFFF00.
  const int32_t startBits = ppw - t.dx % ppw;
  const int32_t endBits = (t.dx + t.bbW - 1) % ppw + 1;
  if (t.dest.msb) {
    t.firstMask = shr(0xFFFFFFFFu, 32 - startBits * d);
    t.lastMask = shl(0xFFFFFFFFu, 32 - endBits * d);
  } else {
    t.firstMask = shl(0xFFFFFFFFu, 32 - startBits * d);
    t.lastMask = shr(0xFFFFFFFFu, 32 - endBits * d);
  }
  // Both edges lie in the same word, so their masks are joined, and nWords = 1 makes the loops
  // skip the last-word step.
  if (t.bbW < startBits) {
    t.firstMask &= t.lastMask;
    t.lastMask = 0;
    t.nWords = 1;
  } else {
    t.nWords = (t.bbW - startBits + ppw - 1) / ppw + 1;
  }
  t.hStep = t.vStep = 1;
  setDestIndex(t);
}

namespace {

void checkOverlap(Transfer& t) {
  // Moving up, or left along the same rows, reads each word before it is overwritten, so the
  // forward order set by setupDestMasks stands.
  if (!t.sameForm || t.dy < t.sy) return;
  if (t.dy > t.sy) {
    // Moving down starts at the bottom row, or rows still to be read would be overwritten. dy and
    // sy now name the last row, which runTransfer allows for in the affected rectangle.
    t.vStep = -1;
    t.sy += t.bbH - 1;
    t.dy += t.bbH - 1;
  } else if (t.dx > t.sx) {
    // Moving right within the same rows runs right to left. The right edge word is now written
    // first, so the masks trade places; a single word already has both edges in firstMask.
    t.hStep = -1;
    t.sx += t.bbW - 1;
    t.dx += t.bbW - 1;
    if (t.nWords > 1) std::swap(t.firstMask, t.lastMask);
  }
  setDestIndex(t);
}

void setupSkew(Transfer& t) {
  const int32_t ppw = t.dest.pixPerWord, m = ppw - 1, d = t.dest.depth;
  const int32_t sLow = t.sx & m, dLow = t.dx & m;
  int32_t dWid;
  // Preloading is needed when the pixels of the first destination word reach the end of their
  // source word. At depth 8 with sx = 1, dx = 0 and bbW = 8, dWid is 4 and 1 + 4 > 3, so preload
  // is set and a most-significant-first skew becomes 8 - 32 = -24.
  if (t.hStep > 0) {
    dWid = std::min(t.bbW, ppw - dLow);
    t.preload = sLow + dWid > m;
  } else {
    dWid = std::min(t.bbW, dLow + 1);
    t.preload = sLow - dWid + 1 < 0;
  }
  t.skew = t.dest.msb ? (sLow - dLow) * d : (dLow - sLow) * d;
  if (t.preload) t.skew += t.skew < 0 ? 32 : -32;
  const int64_t pitchWords = t.source.pitch / 4;
  t.sourceIndex = int64_t{t.sy} * pitchWords + t.sx / t.source.pixPerWord;
  // A preloaded row reads one source word more than it writes, and the last term takes that step
  // back.
  t.sourceDelta = pitchWords * t.vStep - int64_t{t.nWords} * t.hStep - (t.preload ? t.hStep : 0);
}

inline uint32_t fetchSource(const Transfer& t, int64_t index) {
  // The cast turns a negative index into a huge one, so one comparison covers both ends.
  return static_cast<uint64_t>(index) < t.source.words ? t.source.bits[index] : 0;
}

inline uint32_t halftoneAt(const Transfer& t, int64_t y) {
  if (!t.halftone) return 0xFFFFFFFFu;
  int64_t i = y % t.halftoneHeight;
  if (i < 0) i += t.halftoneHeight;
  return t.halftone[i];
}

inline void maskedStore(uint32_t* word, uint32_t value, uint32_t mask) { *word = (mask & value) | (*word & ~mask); }

// --- the fill loop ------------------------------------------------------------------

void fillLoop(Transfer& t) {
  const RuleFunction rule = ruleTable[t.rule];
  uint32_t* bits = t.dest.bits;
  int64_t di = t.destIndex;
  for (int32_t i = 0; i < t.bbH; i++) {
    const uint32_t ht = halftoneAt(t, int64_t{t.dy} + i);
    // Some rules read t.destMask to count or blend only the pixels inside the rectangle, so it
    // must be set before each change of edge, not just passed to the store.
    t.destMask = t.firstMask;
    maskedStore(&bits[di], rule(ht, bits[di], t), t.firstMask);
    di++;
    t.destMask = 0xFFFFFFFFu;
    const int32_t middle = t.nWords - 2;
    if (t.rule == 3) {
      for (int32_t w = 0; w < middle; w++) bits[di++] = ht;
    } else {
      for (int32_t w = 0; w < middle; w++, di++) bits[di] = rule(ht, bits[di], t);
    }
    if (t.nWords > 1) {
      t.destMask = t.lastMask;
      maskedStore(&bits[di], rule(ht, bits[di], t), t.lastMask);
      di++;
    }
    di += t.destDelta;
  }
}

// --- the same-depth loop -----------------------------------------------------------

void sameDepthLoop(Transfer& t) {
  const RuleFunction rule = ruleTable[t.rule];
  uint32_t* dst = t.dest.bits;
  const uint32_t* src = t.source.bits;
  const int32_t step = t.hStep;
  int32_t skew = t.skew, unskew;
  uint32_t skewMask;
  // At -32 source and destination are aligned but the reads run one word ahead: a skewMask of 0
  // makes combine answer prev unchanged.
  if (skew == -32) {
    skew = unskew = 0;
    skewMask = 0;
  } else if (skew < 0) {
    unskew = skew + 32;
    // For a skew of -24, unskew is 8 and skewMask 0xFF000000: combine joins the low three bytes of
    // prev, moved up by 8, with the top byte of current, moved down by 24.
    skewMask = shl(0xFFFFFFFFu, -skew);
  } else if (skew == 0) {
    unskew = 0;
    skewMask = 0xFFFFFFFFu;
  } else {
    unskew = skew - 32;
    skewMask = shr(0xFFFFFFFFu, skew);
  }
  auto combine = [=](uint32_t prev, uint32_t current) {
    return shiftBy(prev & ~skewMask, unskew) | shiftBy(current & skewMask, skew);
  };
  uint32_t ht = t.halftone ? t.halftone[0] : 0xFFFFFFFFu;
  const bool plainHalftone = !t.halftone || t.halftoneHeight <= 1;
  int64_t y = t.dy;
  int64_t si = t.sourceIndex, di = t.destIndex;
  const int32_t middle = t.nWords - 2;
  for (int32_t row = 0; row < t.bbH; row++) {
    if (!plainHalftone) {
      ht = halftoneAt(t, y);
      y += t.vStep;
    }
    uint32_t prev = 0;
    if (t.preload) {
      prev = fetchSource(t, si);
      si += step;
    }
    // First word.
    uint32_t current = fetchSource(t, si);
    si += step;
    uint32_t skewed = combine(prev, current);
    prev = current;
    t.destMask = t.firstMask;
    maskedStore(&dst[di], rule(skewed & ht, dst[di], t), t.firstMask);
    di += step;
    // Middle words.
    t.destMask = 0xFFFFFFFFu;
    if (t.rule == 3) {
      // Running forward, middle words with skew 0 come from the -32 case, so prev is the word to
      // store and src[si] the one after it. Running backward, equal alignment never preloads, and
      // src[si] is itself the word to store.
      if (skew == 0 && ht == 0xFFFFFFFFu) {
        if (step < 0) {
          for (int32_t w = 0; w < middle; w++, si += step, di += step) dst[di] = src[si];
        } else {
          for (int32_t w = 0; w < middle; w++, si += step, di += step) {
            dst[di] = prev;
            prev = src[si];
          }
        }
      } else {
        for (int32_t w = 0; w < middle; w++, si += step, di += step) {
          current = src[si];
          dst[di] = combine(prev, current) & ht;
          prev = current;
        }
      }
    } else {
      for (int32_t w = 0; w < middle; w++, si += step, di += step) {
        current = src[si];
        skewed = combine(prev, current);
        prev = current;
        dst[di] = rule(skewed & ht, dst[di], t);
      }
    }
    // Last word.
    if (t.nWords > 1) {
      current = fetchSource(t, si);
      si += step;
      skewed = combine(prev, current);
      t.destMask = t.lastMask;
      maskedStore(&dst[di], rule(skewed & ht, dst[di], t), t.lastMask);
      di += step;
    }
    si += t.sourceDelta;
    di += t.destDelta;
  }
}

}  // namespace

// --- the pixel-mapping loop -----------------------------------------------------------

namespace {

// The loop, built once with the direct lookup (a map that is only an
// indexed table) and once with the general map.
template <bool directLookup>
void pixelMappingRows(Transfer& t) {
  const RuleFunction rule = ruleTable[t.rule];
  const FormBits& sf = t.source;
  const int32_t sd = sf.depth, sppw = sf.pixPerWord, d = t.dest.depth, ppw = t.dest.pixPerWord;
  const uint32_t srcPixMask = pixelMask(sd), dstPixMask = pixelMask(d);
  const int32_t startBits = std::min(t.bbW, ppw - t.dx % ppw);
  const int32_t endBits = (t.dx + t.bbW - 1) % ppw + 1;
  int32_t srcShift = (t.sx % sppw) * sd, srcShiftInc = sd;
  if (sf.msb) srcShift = 32 - sd - srcShift, srcShiftInc = -sd;
  int32_t dstShift = (t.dx % ppw) * d, dstShiftInc = d, dstShiftLeft = 0;
  if (t.dest.msb) dstShift = 32 - d - dstShift, dstShiftInc = -d, dstShiftLeft = 32 - d;
  const bool storeOnly = t.rule == 3;
  const uint32_t* lookup = t.map.lookup;
  const uint32_t indexMask = t.map.indexMask;
  const int64_t sourcePitchWords = sf.pitch / 4;
  uint32_t* dst = t.dest.bits;
  int64_t di = t.destIndex;
  for (int32_t row = 0; row < t.bbH; row++) {
    const uint32_t ht = halftoneAt(t, int64_t{t.dy} + row);
    // The source index is worked out afresh for each row, since with different depths a row covers
    // a different number of source and destination words.
    int64_t si = (int64_t{t.sy} + row) * sourcePitchWords + t.sx / sppw;
    int32_t s = srcShift, shift = dstShift, n = startBits, remaining = t.bbW;
    uint32_t mask = t.firstMask;
    for (int32_t word = 0; word < t.nWords; word++) {
      uint32_t sourceWord = sf.bits[si];
      uint32_t w = 0;
      for (int32_t k = 0; k < n; k++) {
        uint32_t pixel = (sourceWord >> s) & srcPixMask;
        pixel = directLookup ? lookup[pixel & indexMask] : mapPixel(t.map, pixel);
        w |= (pixel & dstPixMask) << shift;
        shift += dstShiftInc;
        s += srcShiftInc;
        remaining--;
        // The unsigned test catches a shift that has left the word at either end. The next word is
        // read only while pixels remain, because it may lie past the source bits.
        if (static_cast<uint32_t>(s) > 31) {
          s += sf.msb ? 32 : -32;
          si++;
          if (remaining > 0) sourceWord = sf.bits[si];
        }
      }
      shift = dstShiftLeft;
      t.destMask = mask;
      if (mask == 0xFFFFFFFFu) {
        // A full word under rule 3 needs no read of the old word.
        dst[di] = storeOnly ? w & ht : rule(w & ht, dst[di], t);
      } else {
        maskedStore(&dst[di], rule(w & ht, dst[di] & mask, t), mask);
      }
      di++;
      // This is the word before the last, so the mask and pixel count are prepared for the right
      // edge.
      if (word == t.nWords - 2) {
        mask = t.lastMask;
        n = endBits;
      } else {
        mask = 0xFFFFFFFFu;
        n = ppw;
      }
    }
    di += t.destDelta;
  }
}

}  // namespace

void pixelMappingLoop(Transfer& t) {
  // mapPixel does not look at fullStyle, so it is left out of the comparison.
  constexpr uint32_t lookupOnly = mapFlag::present | mapFlag::indexedPart;
  if ((t.map.flags & ~mapFlag::fullStyle) == lookupOnly) pixelMappingRows<true>(t);
  else pixelMappingRows<false>(t);
}

// --- the transfer ------------------------------------------------------------------

void runTransfer(Transfer& t) {
  // This path bypasses setupDestMasks and the loops, so it reports the rectangle straight from the
  // clipped values.
  if (t.sourceUsed && t.rule == 34 && t.source.depth == 32 && !t.sameForm && t.dest.depth >= 8 &&
      (t.dest.depth != 8 || (t.map.flags & mapFlag::present))) {
    alphaBlendFastPath(t);
    t.affected = {t.dx, t.dy, t.dx + t.bbW, t.dy + t.bbH};
    return;
  }
  t.bitCount = 0;
  setupDestMasks(t);
  if (!t.sourceUsed) {
    fillLoop(t);
  } else if (t.source.depth != t.dest.depth || t.map.flags != 0 || t.source.msb != t.dest.msb) {
    pixelMappingLoop(t);
  } else {
    checkOverlap(t);
    setupSkew(t);
    sameDepthLoop(t);
  }
  // After a backward run dx is the rightmost column: dx = 14 with bbW = 10 gives left 5 and right
  // 15.
  if (t.hStep > 0) t.affected.left = t.dx, t.affected.right = t.dx + t.bbW;
  else t.affected.left = t.dx - t.bbW + 1, t.affected.right = t.dx + 1;
  if (t.vStep > 0) t.affected.top = t.dy, t.affected.bottom = t.dy + t.bbH;
  else t.affected.top = t.dy - t.bbH + 1, t.affected.bottom = t.dy + 1;
}

}  // namespace bitblt
