// primitiveWarpBits: fills the destination rectangle by sampling a
// quadrilateral of the source form, optionally averaging n x n sub-samples
// per pixel. Corner points are fixed point with 14 fraction bits (16384 is
// one source pixel); all fixed-point arithmetic is done in 64 bits.
#include <algorithm>
#include <array>

#include "plugins/bitblt/bitBltPlugin.h"
#include "plugins/bitblt/bitBltState.h"
#include "plugins/bitblt/combinationRules.h"

namespace bitblt {
namespace {

constexpr int32_t maxSmoothing = 256;  // n x n sub-samples per pixel at most

// Fixed-point sums and products wrap around in 64 bits: far-out corners and
// clipped-off rows give meaningless sample points (which read as outside the
// source), never undefined arithmetic.
int64_t add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// The per-row or per-pixel step from a to b over n steps (n >= 1).
int64_t stepOf(int64_t a, int64_t b, int64_t n) {
  // Equal ends need their own case, since the 1 added below would otherwise give a step that
  // drifts.
  if (b == a) return 0;
  const uint64_t distance = b > a ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a)
                                  : static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
  // From 0 to 65536 (4 pixels) in 3 steps, this gives (65536 + 16384) / 4 + 1 = 20481. The samples
  // 0, 20481, 40962 and 61443 then fall in source pixels 0, 1, 2 and 3.
  const int64_t step = add(static_cast<int64_t>((distance + 16384) / static_cast<uint64_t>(n + 1)), 1);
  return b > a ? step : sub(0, step);
}

// How to read source pixels; warpLoop fills it in before the first fetch and leaves it unchanged
// through the rows.
struct Warp {
  // Base-2 logarithms of the source depth and of the pixels per word: 3 and 2 for 8-bit pixels.
  int32_t srcShift = 0, alignShift = 0;
  uint32_t srcMask = 0, alignMask = 0;
  // Bit offset of each pixel within a word; 32 entries suffice for depth 1.
  std::array<int32_t, 32> shifts{};
  const uint32_t* sourceMap = nullptr;  // 32-bit colours per source pixel value
  int32_t n = 1;
};

uint32_t fetchPixel(const Transfer& t, const Warp& w, int64_t x, int64_t y) {
  // Points outside the source read as 0, which rule 25 in smoothedPixel treats as no sample.
  if (x < 0 || y < 0) return 0;
  const int64_t px = x >> 14, py = y >> 14;
  if (px >= t.source.width || py >= t.source.height) return 0;
  // The pitch is in bytes, so it is divided by 4 to index words. At depth 8, pixel 6 is in word 1
  // of its row, at position 2.
  const uint32_t word = t.source.bits[py * (t.source.pitch / 4) + (px >> w.alignShift)];
  return (word >> w.shifts[px & w.alignMask]) & w.srcMask;
}

// Divides a sub-step; by two with an arithmetic shift.
int64_t subStep(int64_t v, int32_t n) { return n == 2 ? v >> 1 : v / n; }

// Averages n x n samples around one destination pixel: k moves along the row by fractions of
// xDelta and yDelta, j along the edge direction by fractions of deltaP12.
uint32_t smoothedPixel(const Transfer& t, const Warp& w, int64_t sx, int64_t sy, int64_t xDelta, int64_t yDelta,
                       int64_t deltaP12x, int64_t deltaP12y) {
  const int32_t n = w.n;
  const int64_t xdh = subStep(xDelta, n), ydh = subStep(yDelta, n);
  const int64_t xdv = subStep(deltaP12x, n), ydv = subStep(deltaP12y, n);
  uint64_t sums[4] = {0, 0, 0, 0};
  int64_t count = 0;
  const int32_t depth = t.source.depth;
  for (int32_t j = 0; j < n; j++) {
    for (int32_t k = 0; k < n; k++) {
      uint32_t p = fetchPixel(t, w, add(sx, add(mul(j, xdv), mul(k, xdh))), add(sy, add(mul(j, ydv), mul(k, ydh))));
      // Under rule 25 zero pixels are left out of both the sum and the count, so they do not
      // darken the average.
      if (t.rule == 25 && p == 0) continue;
      count++;
      // Averaging needs 8-bit components. Indexed pixels get them from the source map, and 16-bit
      // pixels have each 5-bit component moved to the top of its byte, so 31 becomes 248.
      if (depth < 16) p = w.sourceMap[p];
      else if (depth == 16) p = ((p & 0x1F) << 3) | ((p & 0x3E0) << 6) | ((p & 0x7C00) << 9);
      for (int b = 0; b < 4; b++) sums[b] += (p >> (8 * b)) & 255;
    }
  }
  // Rule 25 wants at least half of the samples, rounded down: with n = 3, four nonzero samples
  // give a colour and three give 0.
  if (count == 0 || (t.rule == 25 && count < int64_t{n} * n / 2)) return 0;
  uint32_t r = 0;
  for (int b = 0; b < 4; b++) r |= static_cast<uint32_t>(sums[b] / count) << (8 * b);
  // Keeps a faint colour distinct from 0: component values 3, 0, 0, 0 average to 0 and are
  // answered as 1.
  if (r == 0 && (sums[0] | sums[1] | sums[2] | sums[3])) r = 1;
  return mapPixel(t.map, r);
}

// Answers false after failing the primitive (the caller unlocks).
bool warpLoop(int32_t argumentCount) {
  Transfer& t = transfer;
  setupDestMasks(t);
  // The corner fields are read by index below, so the receiver must be long enough first.
  if (vm->slotCountOf(bitBltOop) < bitBltField::warpCount) {
    vm->failPrimitive();
    return false;
  }
  // The corners lie three fields apart in the object, and two of each three are kept.
  int64_t corner[8];  // x, y of each corner (z is not read)
  for (int32_t i = 0; i < 4; i++)
    for (int32_t c = 0; c < 2; c++) corner[2 * i + c] = intOrFloatField(bitBltField::warpCorners + 3 * i + c, bitBltOop, 0, false);
  if (vm->hasFailed()) return false;
  // Steps are counted between rows, hence one fewer. The unclipped height is used so that clipping
  // does not change the slope.
  const int64_t nStepsV = int64_t{t.height} - 1 > 0 ? int64_t{t.height} - 1 : 1;
  auto edge = [&](int64_t from, int64_t to, int64_t& start) {
    const int64_t delta = stepOf(from, to, nStepsV);
    // A falling edge is started so that its last step lands exactly on its end: 65536 to 0 in 3
    // steps starts at 61443 and visits the rising edge's samples in reverse.
    start = delta < 0 ? sub(to, mul(nStepsV, delta)) : from;
    return delta;
  };
  int64_t pAx, pAy, pBx, pBy;
  // pA runs from corner 0 to corner 1 and pB from corner 3 to corner 2; each destination row
  // samples the line between them.
  const int64_t deltaP12x = edge(corner[0], corner[2], pAx), deltaP12y = edge(corner[1], corner[3], pAy);
  const int64_t deltaP43x = edge(corner[6], corner[4], pBx), deltaP43y = edge(corner[7], corner[5], pBy);

  Warp w;
  if (argumentCount == 2) {
    w.n = vm->stackIntegerAt(1);
    const oop map = vm->stackAt(0);
    if (vm->hasFailed() || w.n < 1 || w.n > maxSmoothing) {
      vm->failPrimitive();
      return false;
    }
    // Without a map only depths 16 and 32 can be smoothed, as smoothedPixel looks up shallower
    // pixels in it.
    if (map == vm->nilObject()) {
      if (t.source.depth < 16) {
        vm->failPrimitive();
        return false;
      }
    } else {
      // One entry per possible pixel value, 256 at depth 8, keeps the lookup in smoothedPixel
      // within the map. The shift is done in 64 bits because depth 32 needs 2^32.
      if (vm->isSmallIntegerOop(map) || !vm->isWordObject(map) ||
          int64_t{vm->slotCountOf(map)} < (int64_t{1} << t.source.depth)) {
        vm->failPrimitive();
        return false;
      }
      w.sourceMap = static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(map));
    }
  }
  const int64_t nStepsH = int64_t{t.width} - 1 > 0 ? int64_t{t.width} - 1 : 1;
  const int32_t d = t.dest.depth, ppw = t.dest.pixPerWord;
  // Pixels in the first word: with 4 per word, dx = 6 and bbW = 10, this is 2. The last word then
  // holds 4, and one full word lies between.
  const int32_t startBits = std::min(t.bbW, ppw - t.dx % ppw);
  const int32_t endBits = (t.dx + t.bbW - 1) % ppw + 1;
  // Rows above the clip rectangle are skipped by moving both edge points ahead.
  if (t.destY < t.clipY) {
    const int64_t rows = int64_t{t.clipY} - t.destY;
    pAx = add(pAx, mul(rows, deltaP12x)), pAy = add(pAy, mul(rows, deltaP12y));
    pBx = add(pBx, mul(rows, deltaP43x)), pBy = add(pBy, mul(rows, deltaP43y));
  }
  w.srcShift = t.source.depth == 1 ? 0 : t.source.depth == 2 ? 1 : t.source.depth == 4 ? 2
             : t.source.depth == 8 ? 3 : t.source.depth == 16 ? 4 : 5;
  w.srcMask = pixelMask(t.source.depth);
  w.alignShift = 5 - w.srcShift;
  w.alignMask = (1u << w.alignShift) - 1;
  // At depth 8 pixel 0 sits at bit 24 with msb set and at bit 0 otherwise.
  for (uint32_t i = 0; i <= w.alignMask; i++)
    w.shifts[i] = t.source.msb ? 32 - static_cast<int32_t>((i + 1) << w.srcShift) : static_cast<int32_t>(i << w.srcShift);
  // Smoothed pixels have 8 bits per component, whatever the source depth, so the colour masks are
  // rebuilt to start from 8 bits.
  if (w.n > 1 && !(t.map.flags & mapFlag::fullStyle)) {
    if (!(t.map.flags & mapFlag::indexedPart)) {
      if (d == 16) setupColorMasksFrom(t.map, 8, 5);
    } else {
      setupColorMasksFrom(t.map, 8, t.map.bitsPerColor);
    }
  }
  int32_t dstShiftInc = d, dstShiftLeft = 0;
  if (t.dest.msb) dstShiftInc = -d, dstShiftLeft = 32 - d;
  const RuleFunction rule = ruleTable[t.rule];
  const uint32_t dstPixMask = pixelMask(d);
  uint32_t* dst = t.dest.bits;
  int64_t di = t.destIndex;
  for (int32_t i = 1; i <= t.bbH; i++) {
    int64_t sx, sy;
    // Recomputed for each row, because the distance between the two edges may change from row to
    // row.
    const int64_t xDelta = stepOf(pAx, pBx, nStepsH);
    sx = xDelta < 0 ? sub(pBx, mul(nStepsH, xDelta)) : pAx;
    const int64_t yDelta = stepOf(pAy, pBy, nStepsH);
    sy = yDelta < 0 ? sub(pBy, mul(nStepsH, yDelta)) : pAy;
    int32_t shift = t.dest.msb ? 32 - (t.dx % ppw + 1) * d : (t.dx % ppw) * d;
    if (t.destX < t.clipX) {
      const int64_t columns = int64_t{t.clipX} - t.destX;
      sx = add(sx, mul(columns, xDelta)), sy = add(sy, mul(columns, yDelta));
    }
    uint32_t ht = 0xFFFFFFFFu;
    if (t.halftone) {
      // The halftone row follows the destination y, so the pattern does not shift with the clipped
      // top of the rectangle.
      int64_t hi = (int64_t{t.dy} + i - 1) % t.halftoneHeight;
      ht = t.halftone[hi];
    }
    uint32_t mask = t.firstMask;
    int32_t npix = startBits;
    for (int32_t word = 0; word < t.nWords; word++) {
      uint32_t value = 0;
      for (int32_t k = 0; k < npix; k++) {
        const uint32_t pixel = w.n == 1 ? mapPixel(t.map, fetchPixel(t, w, sx, sy))
                                        : smoothedPixel(t, w, sx, sy, xDelta, yDelta, deltaP12x, deltaP12y);
        value |= (pixel & dstPixMask) << shift;
        shift += dstShiftInc;
        sx = add(sx, xDelta), sy = add(sy, yDelta);
      }
      shift = dstShiftLeft;
      // Must be set before the rule runs, since some rules read the mask of the word being merged.
      t.destMask = mask;
      // In a partial word the rule sees only the destination bits under the mask, and the bits
      // outside it are put back unchanged.
      if (mask == 0xFFFFFFFFu) dst[di] = rule(value & ht, dst[di], t);
      else dst[di] = (mask & rule(value & ht, dst[di] & mask, t)) | (dst[di] & ~mask);
      di++;
      // Prepares the next word. A row of a single word never gets here in time and uses only
      // firstMask and startBits.
      if (word == t.nWords - 2) mask = t.lastMask, npix = endBits;
      else mask = 0xFFFFFFFFu, npix = ppw;
    }
    pAx = add(pAx, deltaP12x), pAy = add(pAy, deltaP12y), pBx = add(pBx, deltaP43x), pBy = add(pBy, deltaP43y);
    di += t.destDelta;
  }
  t.affected = {t.dx, t.dy, t.dx + t.bbW, t.dy + t.bbH};
  return true;
}

}  // namespace

// BitBlt [; smoothing, source map] -> the receiver
void primitiveWarpBits() {
  const int32_t argumentCount = vm->currentArgumentCount();
  if (!loadTransfer(vm->stackAt(argumentCount), true)) return vm->failPrimitive();
  Transfer& t = transfer;
  // If clipping leaves nothing, this empty rectangle is what gets shown.
  t.affected = Rect{};
  if (t.sourceUsed && clipRange(t)) {
    if (!lockSurfaces()) {
      unlockSurfaces();
      return vm->failPrimitive();
    }
    const bool ok = warpLoop(argumentCount);
    // Unlocks before the result is examined, so a failed warp does not leave the surfaces locked.
    unlockSurfaces();
    if (!ok) return;
  }
  if (vm->hasFailed()) return;
  vm->showDisplayRect(destFormOop, t.affected.left, t.affected.top, t.affected.right, t.affected.bottom);
  if (vm->hasFailed()) return;
  vm->pop(argumentCount);
}

}  // namespace bitblt
