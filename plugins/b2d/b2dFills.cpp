// B2DPlugin's fills and the scan-line loop: gradient and bitmap fill
// objects, the fill list ordered by depth, the fill pass that paints the
// span buffer (with sub-pixel accumulation at AA levels 2 and 4), merging
// external fills, showing a finished pixel row, and the rendering loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "plugins/b2d/b2dEngine.h"
#include "plugins/b2d/b2dInternal.h"

namespace b2d {

namespace {

// --- fill list: 3-word entries (fill, depth, right x) from buffer top to the end;
// the entry at size - 3 is the top.

uint32_t size() { return engine.work[hw::size]; }
// The list lives at the end of the work buffer: bufferTop moves down by 3 for an added entry and
// up by 3 for a removed one, and the list is empty when it equals the buffer size. renderLoop
// resets it to the size around the fill pass.
uint32_t& top() { return engine.work[hw::bufferTop]; }
bool listEmpty() { return top() >= size(); }
uint32_t topFill() { return listEmpty() ? 0 : engine.work[size() - 3]; }
int32_t topDepth() { return listEmpty() ? -1 : static_cast<int32_t>(engine.work[size() - 2]); }
int32_t topRightX() { return listEmpty() ? noRightX : static_cast<int32_t>(engine.work[size() - 1]); }

// Greater depth comes first, and at equal depth the smaller fill value. The second test makes the
// choice independent of the order in which fills were switched on.
bool entrySortsBefore(uint32_t a, uint32_t b) {
  const auto& w = engine.work;
  const int32_t da = static_cast<int32_t>(w[a + 1]), db = static_cast<int32_t>(w[b + 1]);
  return da > db || (da == db && w[a] < w[b]);
}
void swapEntries(uint32_t a, uint32_t b) {
  auto& w = engine.work;
  for (int i = 0; i < 3; i++) std::swap(w[a + i], w[b + i]);
}
int64_t findFill(uint32_t fill, int32_t depth) {
  for (uint32_t i = top(); i + 3 <= size(); i += 3)
    if (engine.work[i] == fill && static_cast<int32_t>(engine.work[i + 1]) == depth) return i;
  return -1;
}
// Only the entry at size - 3 has a fixed role, as the one being painted; the rest are unsorted. A
// new entry is pushed at the low end, so one comparison with the top entry restores that rule.
bool showFill(uint32_t fill, int32_t depth, int32_t rightX) {
  if (!hasFreeWords(3)) {
    stop(outOfSpace);
    return false;
  }
  const bool wasEmpty = listEmpty();
  top() -= 3;
  auto& w = engine.work;
  w[top()] = fill, w[top() + 1] = static_cast<uint32_t>(depth), w[top() + 2] = static_cast<uint32_t>(rightX);
  if (!wasEmpty && entrySortsBefore(top(), size() - 3)) swapEntries(top(), size() - 3);
  return true;
}
// Removes an entry by copying the newest one over it and dropping the newest slot, then finds the
// best of what remains. With A, B, C at size - 9, size - 6, size - 3, hiding C puts A in its
// place, and A and B are compared for the top. False means the pair was not in the list.
bool hideFill(uint32_t fill, int32_t depth) {
  const int64_t found = findFill(fill, depth);
  if (found < 0) return false;
  const uint32_t i = static_cast<uint32_t>(found);
  if (i != top()) {
    for (int k = 0; k < 3; k++) engine.work[i + k] = engine.work[top() + k];
    top() += 3;
    if (size() - top() > 3) {
      uint32_t best = top();
      for (uint32_t j = top() + 3; j + 3 <= size(); j += 3)
        if (entrySortsBefore(j, best)) best = j;
      if (best != size() - 3) swapEntries(best, size() - 3);
    }
  } else {
    // The newest entry is the list's top only when it is alone, so dropping it needs no new
    // search.
    top() += 3;
  }
  return true;
}
// Edges bound areas, so meeting a pair once switches it on and meeting it again switches it off. A
// failure to add shows only as a stop, which fillPass tests after its toggles.
void toggleFill(uint32_t fill, int32_t depth, int32_t rightX) {
  if (listEmpty() || !hideFill(fill, depth)) showFill(fill, depth, rightX);
}
// Looks at the top entry only: an expired entry further down is not painted while it is covered,
// and is removed here once it surfaces.
void removeInvalidFills(int32_t x) {
  while (!listEmpty() && topRightX() <= x) hideFill(topFill(), topDepth());
}

// --- span painting ---------------------------------------------------------------------

int32_t& spanStart() { return reinterpret_cast<int32_t&>(engine.work[hw::spanStart]); }
int32_t& spanEnd() { return reinterpret_cast<int32_t&>(engine.work[hw::spanEnd]); }
int32_t& spanEndAA() { return reinterpret_cast<int32_t&>(engine.work[hw::spanEndAA]); }
// With no span buffer this is -1, which makes the end of a span in paintSpan negative, so nothing
// is written.
int32_t spanSize() { return static_cast<int32_t>(engine.spanBuffer.size()) - 1; }

// Paints sub-pixels x0 .. x1 - 1 with the colour sample(x) answers for a
// sub-pixel; at AA levels above 1 sub-pixels are accumulated, whole pixels
// in one addition sampled at their first sub-pixel.
template <typename Sample>
void paintSamples(int32_t x0, int32_t x1, Sample&& sample) {
  uint32_t* span = engine.spanBuffer.data();
  if (engine.aaLevel == 1) {
    for (int32_t x = x0; x < x1; x++) span[x] = sample(x);
    return;
  }
  const int32_t level = engine.aaLevel, s = engine.aaShift, cs = engine.aaColorShift;
  // Each channel is masked before the shift so that its low bits do not slide into the channel
  // below.
  const uint32_t cm = engine.aaColorMask, wholeMask = (cm >> s) | 0xF0F0F0F0;
  int32_t x = x0;
  const int32_t firstEnd = std::min(x1, (x0 + level - 1) & -level);
  for (; x < firstEnd; x++) span[x >> s] += (sample(x) & cm) >> cs;
  // Using x1 - 1 leaves the last pixel to the single loop even when it is complete: with x1 = 12
  // at level 4, whole pixels end at 8 and sub-pixels 8 to 11 are added one by one.
  const int32_t wholeEnd = (x1 - 1) & -level;
  for (; x < wholeEnd; x += level) span[x >> s] += (sample(x) & wholeMask) >> s;
  for (; x < x1; x++) span[x >> s] += (sample(x) & cm) >> cs;
}

void paintColor(uint32_t color, int32_t x0, int32_t x1) {
  if (engine.aaLevel == 1) {
    std::fill(engine.spanBuffer.data() + x0, engine.spanBuffer.data() + x1, color);
    return;
  }
  paintSamples(x0, x1, [color](int32_t) { return color; });
}

// a (x - ox) + b (y - oy) in 16.16, wrapping (forged words could overflow
// even 64 bits).
int64_t fillCoordinate(int32_t a, int32_t b, int64_t x, int64_t y, int32_t ox, int32_t oy) {
  // The products and the sum are unsigned because overflow of signed values would be undefined.
  const uint64_t sum = uint64_t(int64_t(a)) * uint64_t(x - ox) + uint64_t(int64_t(b)) * uint64_t(y - oy);
  return static_cast<int64_t>(sum);
}

void paintLinear(uint32_t f, int32_t x0, int32_t x1, int32_t y) {
  const uint32_t n = objWord(f, fw::rampSize);
  if (n == 0) return;
  const int32_t dirX = objInt(f, fw::dirX), dirY = objInt(f, fw::dirY);
  const int32_t ox = objInt(f, fw::originX), oy = objInt(f, fw::originY);
  const uint32_t* ramp = &objWord(f, fw::ramp);
  // The direction vector is scaled so that its full length gives the ramp size, so the upper bits
  // of ds are the ramp index. With 50 colours and an untransformed direction of (100, 0), dirX is
  // 32768: 10 to the right of the origin gives index 5, and 120 gives 60, held at 49. Left of the
  // origin the first colour continues.
  paintSamples(x0, x1, [&](int32_t x) {
    const int64_t ds = fillCoordinate(dirX, dirY, x, y, ox, oy);
    const int64_t index = ds < 0 ? 0 : std::min<int64_t>(ds >> 16, n - 1);
    return ramp[index];
  });
}

constexpr uint8_t smallRoots[32] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4,
                                    4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6};
// sqrt(q) rounded to the nearest integer.
int64_t root(int64_t q) {
  // paintRadial passes a sum of two squares, so q is not negative and can index the table.
  if (q < 32) return smallRoots[q];
  return static_cast<int64_t>(std::sqrt(double(q)) + 0.5);
}

void paintRadial(uint32_t f, int32_t x0, int32_t x1, int32_t y) {
  const uint32_t n = objWord(f, fw::rampSize);
  if (n == 0) return;
  const int32_t ox = objInt(f, fw::originX), oy = objInt(f, fw::originY);
  const int32_t dirX = objInt(f, fw::dirX), dirY = objInt(f, fw::dirY), normX = objInt(f, fw::normX),
                normY = objInt(f, fw::normY);
  const uint32_t* ramp = &objWord(f, fw::ramp);
  const int64_t last2 = int64_t(n - 1) * (n - 1);
  // The radius index of the previous sample stays while r^2 is within its
  // rounding interval [i^2 - i + 1, i^2 + i]: a square root starts each run.
  int64_t index = -1;
  // ds and dt are the distances along the direction and the normal, both in ramp steps, so the
  // root of their squares is the ramp index. Transformed vectors of unequal length therefore give
  // an ellipse.
  paintSamples(x0, x1, [&](int32_t x) {
    const int64_t ds = fillCoordinate(dirX, dirY, x, y, ox, oy) >> 16;
    const int64_t dt = fillCoordinate(normX, normY, x, y, ox, oy) >> 16;
    // Tested before squaring: with both values at most 2^30, the sum of squares is at most 2^61
    // and fits 64 bits.
    if (std::llabs(ds) > (int64_t(1) << 30) || std::llabs(dt) > (int64_t(1) << 30)) return ramp[n - 1];
    const int64_t r2 = ds * ds + dt * dt;
    if (r2 >= last2) return ramp[n - 1];
    // For index 5 the interval is 21 to 30, so neighbouring samples in it reuse 5 without a new
    // root.
    if (index < 0 || r2 < index * index - index + 1 || r2 > index * index + index) index = root(r2);
    return ramp[std::min<int64_t>(index, n - 1)];
  });
}

uint32_t transformPixel(uint32_t value) {
  if (!engine.work[hw::colorTransformFlag]) return value;
  auto f = [](int i) { return std::bit_cast<float>(engine.work[hw::colorTransform + i]); };
  // The transform words are pairs of factor and offset, starting at i. The result is held within a
  // byte: a channel of 200 with factor 1.5 and offset 0 gives 300, stored as 255.
  auto c = [&](int shift, int i) {
    const int32_t v = (value >> shift) & 0xFF;
    return static_cast<uint32_t>(std::clamp(truncToInt(double(float(v) * f(i) + f(i + 1))), 0, 255));
  };
  const uint32_t a = c(24, 6);
  // An alpha below 16 turns the whole pixel into 0, colour channels included.
  if (a < 16) return 0;
  return (a << 24) | (c(16, 0) << 16) | (c(8, 2) << 8) | c(0, 4);
}

// The remainder of a negative v is moved into 0 .. m - 1, so tiling continues left of and above
// the origin: -1 modulo 10 gives 9.
int64_t floorMod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

void paintBitmap(uint32_t f, int32_t x0, int32_t x1, int32_t y) {
  FormView form;
  if (!engine.callbacks.formAt || !engine.callbacks.formAt(objWord(f, fw::formNumber), form)) return;
  // The fill's own copy of the form's shape must still match the form.
  if (form.bitsWords != objWord(f, fw::bitsSize) || form.width != objInt(f, fw::width) ||
      form.height != objInt(f, fw::height) || form.depth != objInt(f, fw::depth) ||
      form.wordsPerRow != objWord(f, fw::wordsPerRow) || form.width <= 0 || form.height <= 0)
    return;
  const uint32_t mapSize = objWord(f, fw::colorMapSize);
  // A map must have exactly one entry for each value a pixel of this depth can hold, so the lookup
  // below needs no bound of its own. Deeper forms may not have a map.
  if (mapSize != 0 && (form.depth > 8 || mapSize != (1u << form.depth))) return;
  const uint32_t* map = &objWord(f, fw::colorMap);
  const bool tile = objWord(f, fw::tile) == 1;
  const int32_t ox = objInt(f, fw::originX), oy = objInt(f, fw::originY);
  const int32_t dirX = objInt(f, fw::dirX), dirY = objInt(f, fw::dirY), normX = objInt(f, fw::normX),
                normY = objInt(f, fw::normY);
  const int64_t w = form.width, h = form.height;
  paintSamples(x0, x1, [&](int32_t x) -> uint32_t {
    // u and v are form coordinates in 16.16, because setUpVectors scaled the vectors by the form's
    // width and height. They are wrapped or clamped into the form before a word is read.
    const int64_t u = fillCoordinate(dirX, dirY, x, y, ox, oy), v = fillCoordinate(normX, normY, x, y, ox, oy);
    int64_t xp, yp;
    if (tile) {
      xp = floorMod(u, w * 65536) >> 16;
      yp = floorMod(v, h * 65536) >> 16;
    } else {
      xp = u < 0 ? 0 : std::min(u >> 16, w - 1);
      yp = v < 0 ? 0 : std::min(v >> 16, h - 1);
    }
    uint32_t value;
    const uint64_t row = uint64_t(yp) * form.wordsPerRow;
    if (form.depth == 32) {
      value = form.bits[row + uint64_t(xp)];
      // A nonzero pixel without alpha counts as opaque, so 0x00123456 becomes 0xFF123456. Only an
      // all-zero pixel stays transparent.
      if (value != 0 && (value >> 24) == 0) value |= 0xFF000000;
    } else if (form.depth == 16) {
      const uint32_t word = form.bits[row + uint64_t(xp >> 1)];
      // The left pixel of a pair is in the upper half of the word. The top bit is dropped before
      // the test for 0, so it does not affect transparency.
      const uint32_t pixel = ((xp & 1) ? word : word >> 16) & 0x7FFF;
      if (pixel == 0) {
        value = 0;
      } else {
        // The top bits are repeated at the bottom so that the full range is reached: 31 becomes
        // 255, where a plain shift would give 248.
        auto widen = [](uint32_t c5) { return (c5 << 3) | (c5 >> 2); };
        value = 0xFF000000 | (widen((pixel >> 10) & 31) << 16) | (widen((pixel >> 5) & 31) << 8) | widen(pixel & 31);
      }
    } else {
      const int32_t d = form.depth, perWord = 32 / d;
      const uint32_t word = form.bits[row + uint64_t(xp / perWord)];
      // The leftmost pixel is in the highest bits. At depth 8, xp = 5 is the second pixel of word
      // 1, so the shift is 32 - 16 = 16.
      const uint32_t pixel = (word >> (32 - d * (xp % perWord + 1))) & ((1u << d) - 1);
      value = mapSize == 0 ? 0 : map[pixel];
    }
    return transformPixel(value);
  });
}

// The fill object that a fill value names, checked for its type's words.
int64_t checkedFill(uint32_t fill, uint32_t& type) {
  if (checkedObject(fill, 4) < 0) return -1;
  type = objWord(fill, 0) & 0xFFFF;
  switch (type) {
    case ot::linearGradient:
    case ot::radialGradient:
      return checkedObject(fill, 12 + std::min<uint32_t>(objWord(fill, fw::rampSize), 0x7FFFFFFF));
    case ot::bitmapFill:
    case ot::bitmapFill2:
      if (checkedObject(fill, 18) < 0) return -1;
      // The size is capped before the addition: 0xFFFFFFFF would otherwise wrap 18 + size to 17, a
      // length that the check could accept.
      return checkedObject(fill, 18 + std::min<uint32_t>(objWord(fill, fw::colorMapSize), 0x7FFFFFFF));
    default: return fill;
  }
}

// Answers false when the span met an external fill.
bool paintSpan(uint32_t fill, int32_t a, int32_t b) {
  const int32_t s = engine.aaShift;
  // spanEndAA is the end of what this scan line has already painted. Starting no earlier keeps a
  // sub-pixel from being added twice when spans overlap.
  int32_t x0 = std::max({a, spanEndAA(), wordInt(hw::fillMinX), 0});
  // spanSize counts pixels, so it is shifted to sub-pixels before the comparison; 64 bits keep the
  // shift from overflowing.
  const int32_t x1 = static_cast<int32_t>(
      std::min<int64_t>({int64_t(b), int64_t(spanSize()) << s, int64_t(wordInt(hw::fillMaxX))}));
  spanStart() = std::min(spanStart(), x0);
  spanEnd() = std::max(spanEnd(), x1);
  spanEndAA() = std::max(spanEndAA(), x1);
  if (x0 >= x1) return true;
  // A value with a nonzero top byte is a colour with alpha; smaller values are object indices.
  if (fill >= 0x1000000) {
    paintColor(fill, x0, x1);
    return true;
  }
  uint32_t type = 0;
  if (checkedFill(fill, type) < 0) return true;
  auto& w = engine.work;
  // Recorded before the type is looked at, because an external fill ends the pass here and
  // mergeFill later reads the left and right ends back from these words.
  w[hw::lastExportedFill] = fill;
  w[hw::lastExportedLeftX] = static_cast<uint32_t>(x0);
  w[hw::lastExportedRightX] = static_cast<uint32_t>(x1);
  const int32_t y = wordInt(hw::currentY);
  switch (type) {
    case ot::externalFill: return false;
    case ot::linearGradient: paintLinear(fill, x0, x1, y); break;
    case ot::radialGradient: paintRadial(fill, x0, x1, y); break;
    case ot::bitmapFill:
    case ot::bitmapFill2: paintBitmap(fill, x0, x1, y); break;
    default: break;
  }
  return true;
}

// Paints a .. b with the top fill, changing over wherever that fill ends. If a stroke ends at 14
// within 10 .. 20, it is painted over 10 .. 14 and the fill below it over 14 .. 20. On an external
// fill the list is left as it is, with that fill still on top.
bool paintAll(int32_t a, int32_t b) {
  int32_t startX = a;
  while (!listEmpty() && topRightX() < b) {
    if (topFill() != 0 && !paintSpan(topFill(), startX, topRightX())) return false;
    const int32_t stopX = topRightX();
    removeInvalidFills(stopX);
    startX = stopX;
  }
  if (!listEmpty() && topFill() != 0) return paintSpan(topFill(), startX, b);
  return true;
}

uint32_t edgeType(uint32_t e) { return objWord(e, 0) & 0xFFFF; }

}  // namespace

// Clears only the words touched since the last clear. The end gets one more word because the shift
// rounds down to a pixel that may be partly painted. The range is then set to empty, start high
// and end low, so that the min and max in paintSpan can widen it.
void clearSpanBuffer() {
  const int32_t s = engine.aaShift;
  const int64_t from = std::max(0, spanStart() >> s);
  const int64_t to = std::min<int64_t>(spanSize(), (int64_t(spanEnd()) >> s) + 1);
  if (from < to) std::fill(engine.spanBuffer.data() + from, engine.spanBuffer.data() + to, 0u);
  spanStart() = spanSize();
  spanEnd() = 0;
}

PassResult fillPass() {
  auto& w = engine.work;
  const int32_t fillMinX = wordInt(hw::fillMinX), fillMaxX = wordInt(hw::fillMaxX);
  // Stays at fillMaxX when no edge is left to visit, as on an empty line or when the pass resumes
  // after an external fill behind the last edge, so the final stretch is then not painted.
  int32_t rightX = fillMaxX;
  while (w[hw::aetStart] < w[hw::aetUsed]) {
    const uint32_t e = activeEdgeAt(w[hw::aetStart]);
    const int32_t leftX = objInt(e, ew::x);
    // The previous turn already called paintAll up to this edge, and paintSpan cuts spans at
    // fillMaxX, so no more painting is due.
    if (leftX >= fillMaxX) return PassResult::done;
    removeInvalidFills(leftX);
    const uint32_t t = edgeType(e);
    // Doubling leaves room for an edge's stroke between its own fills and those of the next z: at
    // z = 3 the fills have depth 6 and the stroke 7, while fills at z = 4 have 8 and cover both.
    const int32_t depth = static_cast<int32_t>(wrap(int64_t(objInt(e, ew::z)) * 2));
    if (t == ot::wideLine || t == ot::wideBezier) {
      const uint32_t stroke = objWord(e, ew::strokeFill);
      const int32_t right = wrap(int64_t(leftX) + objInt(e, ew::extent));
      if (stroke != 0) {
        if (!hasFreeWords(3)) {
          stop(outOfSpace);
          return PassResult::stopped;
        }
        // A stroke that is already on is lengthened, not added again. One from 10 with extent 4
        // ends at 14; another edge with the same stroke and z at 12 with extent 5 moves the end to
        // 17. The right end takes no part in the order, so the top entry stays valid.
        const int64_t found = findFill(stroke, wrap(int64_t(depth) + 1));
        if (found < 0) showFill(stroke, wrap(int64_t(depth) + 1), right);
        else if (static_cast<int32_t>(w[found + 2]) < right) w[found + 2] = static_cast<uint32_t>(right);
      }
      removeInvalidFills(leftX);
    }
    if (!(objWord(e, 0) & ot::fillsOffBit)) {
      // Room for both toggles is checked before either is made. A stop here leaves neither fill
      // half switched, and aetStart still names this edge.
      if (!hasFreeWords(6)) {
        stop(outOfSpace);
        return PassResult::stopped;
      }
      // Crossing the edge switches the fill on one side off and the other on. If both sides have
      // the same fill, the two toggles cancel and it continues unchanged.
      if (objWord(e, ew::leftFill)) toggleFill(objWord(e, ew::leftFill), depth, noRightX);
      if (objWord(e, ew::rightFill)) toggleFill(objWord(e, ew::rightFill), depth, noRightX);
      removeInvalidFills(leftX);
      if (stopped()) return PassResult::stopped;
    }
    // Advanced before painting, so a pass resumed after an external fill goes on with the next
    // edge and does not toggle this one again.
    w[hw::aetStart] += 1;
    if (w[hw::aetStart] < w[hw::aetUsed]) {
      rightX = objInt(activeEdgeAt(w[hw::aetStart]), ew::x);
      if (rightX >= fillMinX && !paintAll(leftX, rightX)) return PassResult::external;
    } else {
      // The last edge: what it leaves on is painted to the right end, also
      // when it is the only edge on the line (its partner culled beyond the
      // clip) or the pass resumed at it after an external fill.
      rightX = leftX;
    }
  }
  if (rightX < fillMaxX && !paintAll(rightX, fillMaxX)) return PassResult::external;
  return PassResult::done;
}

// Takes one pixel per sub-pixel of the stretch that paintSpan recorded, the first belonging to its
// left end. When false is returned, nothing has been written.
bool mergeFill(std::span<const uint32_t> pixels) {
  auto& w = engine.work;
  const int32_t left = wordInt(hw::lastExportedLeftX), right = wordInt(hw::lastExportedRightX);
  const int32_t s = engine.aaShift;
  // The exported stretch must lie inside the span buffer's painted part.
  if (left < 0 || right < left || (int64_t(right) >> s) > spanSize() || pixels.size() < size_t(right - left))
    return false;
  uint32_t* span = engine.spanBuffer.data();
  for (int32_t x = left; x < right; x++) {
    const uint32_t p = pixels[size_t(x - left)];
    if (engine.aaLevel == 1) span[x] = p;
    else span[x >> s] += (p & engine.aaColorMask) >> engine.aaColorShift;
  }
  spanEnd() = std::max(spanEnd(), right);
  spanEndAA() = std::max(spanEndAA(), right);
  (void)w;
  return true;
}

void showSpanBuffer() {
  const int32_t s = engine.aaShift, level = engine.aaLevel;
  const int32_t row = wordInt(hw::currentY) >> s;
  const int32_t clipMaxX = std::min(wordInt(hw::clipMaxX), spanSize());
  // The right end is rounded up and the left end down, so partly covered pixels are shown: at
  // level 4 an end of 13 gives (13 + 3) >> 2 = 4, which includes the pixel holding sub-pixel 12.
  const int32_t right = static_cast<int32_t>(std::min<int64_t>((int64_t(spanEnd()) + level - 1) >> s, clipMaxX));
  if (wordInt(hw::clipMinY) <= row && row < wordInt(hw::clipMaxY) && right >= wordInt(hw::clipMinX)) {
    const int32_t left = std::max({spanStart() >> s, wordInt(hw::clipMinX), 0});
    if (left < clipMaxX && engine.callbacks.showSpan) engine.callbacks.showSpan(left, right, row);
  }
}

void renderLoop(bool wholeImage) {
  auto& w = engine.work;
  if (state() == accepting) {
    ProfileScope p(profInit);
    initializeProcessing();
    if (stopped()) return;
    setState(addingFromGET);
  }
  // Each stage tests the state and sets the next one, so a call after a stop enters at the stage
  // that was interrupted and falls through the rest. Without wholeImage, one turn ends after at
  // most one scan line.
  do {
    if (state() == addingFromGET) {
      ProfileScope p(profGET);
      const PassResult r = globalEdgePass();
      if (r == PassResult::stopped) return;
      if (r == PassResult::external) {
        setState(waitingForEdge);
        return stop(externalEdgeAdd);
      }
      w[hw::aetStart] = 0;
      top() = size();
      w[hw::clearSpanBuffer] = 1;
      setState(scanningAET);
    }
    if (state() == scanningAET) {
      ProfileScope p(profFill);
      // Sub-lines of one pixel row add into the same words, so clearing happens only on the first
      // of them. The flag is dropped at once, so resuming after an external fill keeps what was
      // already painted.
      if (w[hw::clearSpanBuffer] && (wordInt(hw::currentY) & engine.aaScanMask) == 0) clearSpanBuffer();
      w[hw::clearSpanBuffer] = 0;
      const PassResult r = fillPass();
      if (r == PassResult::stopped) return;
      if (r == PassResult::external) {
        // The waiting state is set before stopping, so another call does not run the fill pass
        // until the state has been changed.
        setState(waitingForFill);
        return stop(externalFillMerge);
      }
      top() = size();
      // Belongs to one scan line only: left as it was, it would make paintSpan skip the start of
      // the next line.
      spanEndAA() = 0;
      setState(blitBuffer);
    }
    if (state() == blitBuffer) {
      ProfileScope p(profDisplay);
      // The row is shown, and the end tested, only after its last sub-line has been added.
      if ((wordInt(hw::currentY) & engine.aaScanMask) == engine.aaScanMask) {
        showSpanBuffer();
        if (finishedTest()) return;
      }
      // fillPass left this at the edge where it ended; the update pass has to begin at the first
      // active edge.
      w[hw::aetStart] = 0;
      w[hw::currentY] += 1;
      setState(updateEdges);
    }
    if (state() == updateEdges) {
      ProfileScope p(profUpdate);
      const PassResult r = activeEdgeUpdatePass();
      if (r == PassResult::stopped) return;
      if (r == PassResult::external) {
        setState(waitingChange);
        return stop(externalEdgeStep);
      }
      setState(addingFromGET);
    }
  } while (wholeImage && state() == addingFromGET);
}

// --- fill objects --------------------------------------------------------------------------

namespace {
// Direction and normal are offsets from the origin, so their end points are transformed and the
// transformed origin is subtracted again.
void setUpVectors(uint32_t f, Point origin, Point direction, Point normal, int64_t sx, int64_t sy) {
  const Point o = transformPoint(origin.x, origin.y);
  const Point d = transformPoint(double(origin.x) + direction.x, double(origin.y) + direction.y);
  const Point m = transformPoint(double(origin.x) + normal.x, double(origin.y) + normal.y);
  auto vector = [&](Point p, int64_t scale, int wx, int wy) {
    // length is the squared length, so a step along the whole vector adds up to scale in 16.16:
    // for (20, 0) and a form 10 wide, 20 * 10 * 65536 / 400 = 32768, half a form pixel per unit. A
    // vector of no length becomes zero, and its coordinate is then 0 everywhere.
    const double dx = double(p.x) - o.x, dy = double(p.y) - o.y, length = dx * dx + dy * dy;
    if (length >= 1) {
      objWord(f, wx) = static_cast<uint32_t>(truncToInt(dx * double(scale) * 65536.0 / length));
      objWord(f, wy) = static_cast<uint32_t>(truncToInt(dy * double(scale) * 65536.0 / length));
    } else {
      objWord(f, wx) = objWord(f, wy) = 0;
    }
  };
  vector(d, sx, fw::dirX, fw::dirY);
  vector(m, sy, fw::normX, fw::normY);
  objWord(f, fw::originX) = static_cast<uint32_t>(o.x);
  objWord(f, fw::originY) = static_cast<uint32_t>(o.y);
}
}  // namespace

int64_t addGradientFill(std::span<const uint32_t> ramp, Point origin, Point direction, Point normal, bool radial) {
  // The colours are transformed in a copy before the object is allocated, so a stop in
  // transformColor leaves no unfinished fill behind.
  std::vector<uint32_t> colors(ramp.begin(), ramp.end());
  for (uint32_t& c : colors)
    if (!transformColor(c, c)) return -1;
  if (ramp.size() > 0xFFFFFF) return stop(outOfSpace), -1;
  const int64_t f = allocateObject(static_cast<uint32_t>(12 + ramp.size()), radial ? ot::radialGradient : ot::linearGradient);
  if (f < 0) return -1;
  const uint32_t fill = static_cast<uint32_t>(f);
  objWord(fill, fw::rampSize) = static_cast<uint32_t>(ramp.size());
  std::copy(colors.begin(), colors.end(), &objWord(fill, fw::ramp));
  setUpVectors(fill, origin, direction, normal, int64_t(ramp.size()), int64_t(ramp.size()));
  return f;
}

int64_t addBitmapFill(const FormView& form, std::span<const uint32_t> colorMap, bool tile, Point origin,
                      Point direction, Point normal, uint32_t formNumber) {
  std::vector<uint32_t> colors(colorMap.begin(), colorMap.end());
  for (uint32_t& c : colors)
    if (!transformColor(c, c)) return -1;
  const int64_t f = allocateObject(static_cast<uint32_t>(18 + colorMap.size()), ot::bitmapFill);
  if (f < 0) return -1;
  const uint32_t fill = static_cast<uint32_t>(f);
  // The caller's number counts from 1, the stored one from 0: 3 is kept as 2, the value
  // paintBitmap hands to formAt.
  objWord(fill, fw::formNumber) = formNumber - 1;
  // These shape words are compared with the form at each painted span; a form that changed since
  // then is not painted.
  objWord(fill, fw::width) = static_cast<uint32_t>(form.width);
  objWord(fill, fw::height) = static_cast<uint32_t>(form.height);
  objWord(fill, fw::depth) = static_cast<uint32_t>(form.depth);
  objWord(fill, fw::bitsSize) = form.bitsWords;
  objWord(fill, fw::wordsPerRow) = form.wordsPerRow;
  objWord(fill, fw::colorMapSize) = static_cast<uint32_t>(colorMap.size());
  objWord(fill, fw::tile) = tile ? 1 : 0;
  std::copy(colors.begin(), colors.end(), &objWord(fill, fw::colorMap));
  setUpVectors(fill, origin, direction, normal, form.width, form.height);
  return f;
}

}  // namespace b2d
