// B2DPlugin's edges: lines and quadratic curves made from shapes (curves cut
// on the point stack into pieces monotone in y and short enough), the global
// edge table, the active edge table, and stepping edges from line to line.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "plugins/b2d/b2dEngine.h"
#include "plugins/b2d/b2dInternal.h"

namespace b2d {

namespace {

// Stepping loops of forged or absurd edges stop after this many steps per
// call (no real picture has edges this tall in sub-pixels).
constexpr int64_t stepBudget = int64_t(1) << 18;

uint32_t type(uint32_t e) { return objWord(e, 0) & 0xFFFF; }
int32_t get(uint32_t e, int w) { return objInt(e, w); }
// Takes a 64-bit value so that callers can add and multiply without signed overflow; the result is
// cut to one 32-bit word here.
void put(uint32_t e, int w, int64_t v) { objWord(e, w) = static_cast<uint32_t>(wrap(v)); }
bool isWide(uint32_t e) { return type(e) == ot::wideLine || type(e) == ot::wideBezier; }
bool isExternal(uint32_t e) { return type(e) == ot::externalEdge || type(e) == ot::externalEdge2; }
void setFillsOn(uint32_t e, bool on) {
  if (on) objWord(e, 0) &= ~ot::fillsOffBit;
  else objWord(e, 0) |= ot::fillsOffBit;
}

// --- point stack (top area, entries of 6 words addressed by distance k from the end)

uint32_t size() { return engine.work[hw::size]; }
// An entry is found by its distance from the end of the work area, so its k stays valid while
// further entries are pushed below it. Words 0-1 are the start point, 2-3 the via point, 4-5 the
// end point.
int32_t& stackWord(uint32_t k, int i) {
  return reinterpret_cast<int32_t&>(engine.work[size() - k + static_cast<uint32_t>(i)]);
}
// The stack grows downwards from the end of the work area, and bufferTop marks its lowest used
// word. A failed push stops the engine and leaves the stack as it was.
bool pushPoints(Point a, Point b, Point c) {
  if (!hasFreeWords(6)) {
    stop(outOfSpace);
    return false;
  }
  engine.work[hw::bufferTop] -= 6;
  const uint32_t k = size() - engine.work[hw::bufferTop];
  const int32_t v[6] = {a.x, a.y, b.x, b.y, c.x, c.y};
  for (int i = 0; i < 6; i++) stackWord(k, i) = v[i];
  return true;
}
// Counted in words, so straight after a push this is also the k of the new entry.
uint32_t stackDepth() { return size() - engine.work[hw::bufferTop]; }

void countStat(int i) { engine.work[hw::bezierStats + i] += 1; }

// Splits the piece at k at parameter t; coordinate `c` (0 x, 1 y) is
// clamped to stay monotone. The right half is pushed.
bool splitAt(uint32_t k, double t, int c) {
  // Works on a copy, because the left half is written back into the entry the values came from.
  int32_t p[6];
  for (int i = 0; i < 6; i++) p[i] = stackWord(k, i);
  int32_t leftVia[2], rightVia[2], mid[2];
  for (int i = 0; i < 2; i++) {
    // Each in-between point is truncated to an integer by itself. With start 0, via 10 and t 0.25
    // the left via is 2, not 2.5.
    leftVia[i] = wrap(int64_t(p[i]) + truncToInt((double(p[2 + i]) - p[i]) * t));
    rightVia[i] = wrap(int64_t(p[2 + i]) + truncToInt((double(p[4 + i]) - p[2 + i]) * t));
  }
  for (int i = 0; i < 2; i++) mid[i] = wrap(int64_t(leftVia[i]) + truncToInt((double(rightVia[i]) - leftVia[i]) * t));
  auto clampBetween = [](int32_t v, int32_t a, int32_t b) { return std::clamp(v, std::min(a, b), std::max(a, b)); };
  // Truncation can leave a via point slightly outside its half's end points, which would make that
  // half turn back again. Clamping between the ends keeps both halves monotone in c.
  leftVia[c] = clampBetween(leftVia[c], p[c], mid[c]);
  rightVia[c] = clampBetween(rightVia[c], mid[c], p[4 + c]);
  if (!pushPoints({mid[0], mid[1]}, {rightVia[0], rightVia[1]}, {p[4], p[5]})) return false;
  stackWord(k, 2) = leftVia[0], stackWord(k, 3) = leftVia[1], stackWord(k, 4) = mid[0], stackWord(k, 5) = mid[1];
  return true;
}

// Halves the piece with integer shifts that round down; the left half stays at k and the right
// half is pushed. For y values 0, 10, 30 the left via is 5, the right via 20 and the middle 20 +
// (-15 >> 1) = 12.
bool splitInMiddle(uint32_t k) {
  int64_t p[6];
  for (int i = 0; i < 6; i++) p[i] = stackWord(k, i);
  int32_t leftVia[2], rightVia[2], mid[2];
  for (int i = 0; i < 2; i++) {
    leftVia[i] = wrap(p[i] + (wrap(p[2 + i] - p[i]) >> 1));
    rightVia[i] = wrap(p[2 + i] + (wrap(p[4 + i] - p[2 + i]) >> 1));
    mid[i] = wrap(int64_t(rightVia[i]) + (wrap(int64_t(leftVia[i]) - rightVia[i]) >> 1));
  }
  if (!pushPoints({mid[0], mid[1]}, {rightVia[0], rightVia[1]}, {int32_t(p[4]), int32_t(p[5])})) return false;
  stackWord(k, 2) = leftVia[0], stackWord(k, 3) = leftVia[1], stackWord(k, 4) = mid[0], stackWord(k, 5) = mid[1];
  return true;
}

// Cuts the piece at its turning point in coordinate c if it has one. A zero difference on either
// side counts as monotone, so the division in the split parameter never sees 0. False means that
// the push failed and the engine is stopped.
bool makeMonotone(uint32_t k, int c) {
  const int64_t d1 = int64_t(stackWord(k, 2 + c)) - stackWord(k, c);
  const int64_t d2 = int64_t(stackWord(k, 4 + c)) - stackWord(k, 2 + c);
  if (!((d1 < 0 && d2 > 0) || (d1 > 0 && d2 < 0))) return true;
  countStat(0);
  // The derivative is zero at |d1| / |d2 - d1|. For values 0, 30, 10 the differences are 30 and
  // -20, which gives t = 30 / 50 = 0.6.
  return splitAt(k, double(std::llabs(d1)) / double(std::llabs(d2 - d1)), c);
}

// The words a new line or curve edge ends with: depth, fills and, for a wide
// one, its stroke.
void finishEdge(uint32_t edge, bool wide, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill) {
  put(edge, ew::z, engine.work[hw::currentZ]);
  objWord(edge, ew::leftFill) = leftFill;
  objWord(edge, ew::rightFill) = rightFill;
  if (wide) {
    objWord(edge, ew::strokeFill) = stroke;
    put(edge, ew::extent, width);
    put(edge, ew::width, width);
  }
}

// Turns the stack entry at k into an edge object, which needs a piece already monotone in y. A
// stroke counts only when both width and fill are set; otherwise the shorter plain object is made.
bool makeCurveEdge(uint32_t k, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill) {
  const bool wide = width != 0 && stroke != 0;
  const int64_t e = allocateObject(wide ? 28 : 16, wide ? ot::wideBezier : ot::bezier);
  if (e < 0) return false;
  const uint32_t o = wide ? static_cast<uint32_t>(width >> 1) : 0;
  Point p0{stackWord(k, 0), stackWord(k, 1)}, p1{stackWord(k, 2), stackWord(k, 3)}, p2{stackWord(k, 4), stackWord(k, 5)};
  // Stepping runs downwards, so the upper end must come first. Exchanging the ends with the same
  // via point leaves the curve's shape unchanged.
  if (p2.y < p0.y) std::swap(p0, p2);
  const uint32_t edge = static_cast<uint32_t>(e);
  put(edge, ew::x, p0.x);
  // A wide edge starts half its width higher, so that the stroke is centred on the curve.
  put(edge, ew::y, int64_t(p0.y) - o);
  put(edge, ew::viaX, p1.x);
  put(edge, ew::viaY, int64_t(p1.y) - o);
  put(edge, ew::endX, p2.x);
  put(edge, ew::endY, int64_t(p2.y) - o);
  finishEdge(edge, wide, width, stroke, leftFill, rightFill);
  return true;
}

// --- line stepping ---------------------------------------------------------------------

// Sets up the integer walk from the line's start: words 10, 12-15 and the count.
void initLine(uint32_t e) {
  // Splits dx into a whole step per line and a remainder collected in the error term. For dx = 3,
  // dy = 10 the whole step is 0 and the remainder 3; for dx = -7, dy = 3 they are -2 and 1.
  const int64_t x = get(e, ew::x), y = get(e, ew::y);
  const int64_t dy = int64_t(get(e, ew::endY)) - y, dx = int64_t(get(e, ew::endX)) - x;
  const int64_t xDir = dx < 0 ? -1 : 1;
  int64_t err = 0, step = 0, inc = 0;
  if (dy > 0) {
    // The different start values make x round up to a whole number in both directions: a rightward
    // line takes its extra pixel as soon as the error passes 0, a leftward one only after a full
    // pixel has been collected.
    err = dx < 0 ? 1 - dy : 0;
    const int64_t adx = std::llabs(dx);
    if (adx >= dy) step = (adx / dy) * xDir, inc = adx % dy;
    else inc = adx;
  } else {
    // A horizontal line steps its whole length at once, so that a wide one's
    // stroke (extent w + x step) covers it end to end.
    step = dx;
  }
  put(e, ew::xDirection, xDir);
  put(e, ew::xIncrement, step);
  put(e, ew::error, err);
  put(e, ew::errorAdjUp, inc);
  put(e, ew::errorAdjDown, dy);
  put(e, ew::lineCount, dy);
}

// n line steps at once: the error term crosses 0 exactly ceil(S / dec) times.
void stepLine(uint32_t e, int64_t n) {
  // With dx = 3, dy = 10 and n = 10 from error 0, s is 30 and c is 3, so x moves by 3 and the
  // error returns to 0. The line count is left to the caller.
  if (n <= 0) return;
  const int64_t inc = get(e, ew::errorAdjUp), dec = get(e, ew::errorAdjDown);
  int64_t err = get(e, ew::error), x = get(e, ew::x);
  const int64_t xStep = get(e, ew::xIncrement), xDir = get(e, ew::xDirection);
  // The closed form holds only for an error above -dec and at most 0. With inc below dec and n
  // below 2^31 the product n * inc also fits in 64 bits.
  if (dec > 0 && inc >= 0 && inc < dec && err <= 0 && err > -dec && n < (int64_t(1) << 31)) {
    const int64_t s = err + n * inc;
    const int64_t c = s > 0 ? (s + dec - 1) / dec : 0;
    x += n * xStep + c * xDir;
    err = s - c * dec;
  } else {
    // A state the walk itself never makes: step one by one, within budget.
    for (int64_t i = 0; i < std::min(n, stepBudget); i++) {
      err = wrap(err + inc);
      x = wrap(x + xStep);
      if (err > 0) err = wrap(err - dec), x = wrap(x + xDir);
    }
  }
  put(e, ew::x, x);
  put(e, ew::error, err);
}

void stepToFirstLine(uint32_t e, int32_t y) {
  if (y >= get(e, ew::endY)) {
    // A count of 0 keeps the edge out of the active table, see globalEdgePass.
    put(e, ew::lineCount, 0);
    return;
  }
  const int64_t y0 = get(e, ew::y);
  initLine(e);
  const int64_t dy = get(e, ew::lineCount);
  stepLine(e, int64_t(y) - y0);
  // What remains is the distance from y to the end. A line from 5 to 20 first met at y = 8 has
  // walked 3 lines and keeps 12.
  put(e, ew::lineCount, y0 + dy - y);
}

// Here x is the left side of the stroke and extent its horizontal reach. While the stroke begins,
// its trailing side stands still and the extent grows; while it ends, the leading side stands
// still and the extent shrinks. A rightward line moving from 100 to 103 during entry keeps x at
// 100 and gains 3.
void adjustWideExtent(uint32_t e, int64_t lastX) {
  const int64_t w = get(e, ew::width), half = w >> 1, entry = get(e, ew::entry), exit = get(e, ew::exit);
  const int64_t x = get(e, ew::x), xDir = get(e, ew::xDirection), xStep = get(e, ew::xIncrement);
  int64_t extent = get(e, ew::extent), newX = x;
  const int64_t deltaX = x - lastX;
  if (entry > w && exit + half < 0) return;
  if (entry < w) {
    if (xDir < 0) extent -= deltaX;
    else newX = lastX, extent += deltaX;
  }
  // Since exit starts at -half - n, this is true on exactly the line where entry equals n, the
  // line's own height. The whole step per line that was added to the extent at the start is taken
  // off again here.
  if (half == -exit) {
    if (xDir < 1) newX = lastX, extent += xStep;
    else extent -= xStep;
  }
  // On short lines the beginning and the end overlap, so this may add to what the entry case has
  // just changed.
  if (exit + half > 0) {
    if (xDir < 0) newX = lastX, extent += deltaX;
    else extent -= deltaX;
  }
  put(e, ew::x, newX);
  put(e, ew::extent, extent);
}

// The fills belong to the centre line, which runs half a width below the edge's raised start. With
// width 4 and height 10 they go on at entry 2 and off at entry 12, where exit reaches 0. The off
// test comes last and so wins when both hold.
void updateWideFills(uint32_t e) {
  const int64_t half = get(e, ew::width) >> 1;
  if (get(e, ew::entry) >= half) setFillsOn(e, true);
  if (get(e, ew::exit) >= 0) setFillsOn(e, false);
}

void stepWideLine(uint32_t e, int64_t n) {
  const int64_t w = get(e, ew::width), half = w >> 1;
  for (int64_t done = 0; done < std::min(n, stepBudget);) {
    const int64_t entry = get(e, ew::entry), exit = get(e, ew::exit);
    // In the middle stretch a step is a plain line step: take them together.
    if (entry + 1 > w && exit + 1 + half < 0) {
      // Stops with exit at -half - 1, the last line before the end phase. Across this stretch the
      // fills do not change and adjustWideExtent would return at once, so one update serves all k
      // steps. The condition above makes k at least 1, so the loop advances.
      const int64_t k = std::min(n - done, -half - exit - 1);
      put(e, ew::entry, entry + k);
      put(e, ew::exit, exit + k);
      updateWideFills(e);
      stepLine(e, k);
      done += k;
      continue;
    }
    // The counters move before the line step, because the fills and the extent both depend on the
    // phase of the line being entered.
    put(e, ew::entry, entry + 1);
    put(e, ew::exit, exit + 1);
    updateWideFills(e);
    const int64_t lastX = get(e, ew::x);
    stepLine(e, 1);
    adjustWideExtent(e, lastX);
    done++;
  }
}

void stepToFirstWideLine(uint32_t e, int32_t y) {
  const int64_t w = get(e, ew::width), half = w >> 1, y0 = get(e, ew::y);
  // Must come first: the extent, the line count and exit below are all built from the step and
  // height it computes.
  initLine(e);
  const int64_t n = get(e, ew::lineCount);
  int64_t x = int64_t(get(e, ew::x)) - half;
  const int64_t xStep = get(e, ew::xIncrement);
  int64_t extent;
  // The extent covers the width plus one line's whole step. A leftward line also moves x back by
  // that step, so that the reach lies on the side it is heading for.
  if (get(e, ew::xDirection) > 0) extent = w + xStep;
  else extent = w - xStep, x += xStep;
  put(e, ew::x, x);
  // The stroke is as many lines taller than its centre line as it is wide.
  put(e, ew::lineCount, w + n);
  put(e, ew::extent, extent);
  put(e, ew::entry, 0);
  put(e, ew::exit, -half - n);
  // A stroke of width 1 has half = 0, so its centre line begins on the very first line and the
  // fills must be on before any step. A horizontal one has no centre line to fill.
  setFillsOn(e, w < 2 && -half - n < 0);
  const int64_t steps = int64_t(y) - y0;
  stepWideLine(e, steps);
  if (steps > 0) put(e, ew::lineCount, int64_t(get(e, ew::lineCount)) - steps);
}

// --- curve stepping ------------------------------------------------------------------------

// Forward differences from the start, via and end points (words 4, 5, 12-15).
void initCurve(uint32_t e) {
  const int64_t x0 = get(e, ew::x), y0 = get(e, ew::y), x1 = get(e, ew::viaX), y1 = get(e, ew::viaY),
                x2 = get(e, ew::endX), y2 = get(e, ew::endY);
  const int64_t dy = y2 - y0;
  // The curve parameter advances by 1 / (2 * dy) per step, held with 24 fraction bits; dy = 4
  // gives 2097152, an eighth. The lower bound of 2 avoids a division by zero for flat curves.
  const int64_t h = 16777216 / std::max<int64_t>(2, 2 * dy);
  const int64_t hh = (h >> 16) & 0xFF, hl = h & 0xFFFF;
  // This is h * h / 2^24, computed from the high and low parts of h. For h = 2^21 the result is
  // 2^18.
  const int64_t sq = wrap((hh * (hl + hh * 32768) * 2 + ((hl * hl) >> 16)) >> 8);
  const int32_t ddx = wrap((x0 + x2 - 2 * x1) * sq * 2), ddy = wrap((y0 + y2 - 2 * y1) * sq * 2);
  // The first difference is the start slope times the step plus half the second difference.
  // Differences have 24 fraction bits, positions only 8, hence the shift by 16 in advanceCurve.
  put(e, ew::dx, h * 2 * (x1 - x0) + (ddx >> 1));
  put(e, ew::dy, h * 2 * (y1 - y0) + (ddy >> 1));
  put(e, ew::ddx, ddx);
  put(e, ew::ddy, ddy);
  put(e, ew::fx, x0 * 256);
  put(e, ew::fy, y0 * 256);
  put(e, ew::lineCount, dy);
}

// Advances the boundary curve in words base .. base + 5 to scan line y.
void advanceCurve(uint32_t e, int base, int64_t y) {
  int32_t fx = get(e, base), fy = get(e, base + 1), dx = get(e, base + 2), dy = get(e, base + 3);
  const int32_t ddx = get(e, base + 4), ddy = get(e, base + 5);
  const int64_t target = y * 256;
  // A negative dy would carry the curve away from the target, so the walk ends there as well.
  // Several parameter steps may be needed for one line, or none if fy is already past it.
  for (int64_t i = 0; fy < target && dy >= 0 && i < stepBudget; i++) {
    fx = wrap(int64_t(fx) + ((int64_t(dx) + 32768) >> 16));
    fy = wrap(int64_t(fy) + ((int64_t(dy) + 32768) >> 16));
    dx = wrap(int64_t(dx) + ddx);
    dy = wrap(int64_t(dy) + ddy);
  }
  put(e, base, fx), put(e, base + 1, fy), put(e, base + 2, dx), put(e, base + 3, dy);
}

// On its own first line the edge keeps its start x and full count; only a later entry has to walk
// the curve down to y.
void stepToFirstCurve(uint32_t e, int32_t y) {
  if (y >= get(e, ew::endY)) {
    put(e, ew::lineCount, 0);
    return;
  }
  const int64_t y0 = get(e, ew::y);
  initCurve(e);
  const int64_t dy = get(e, ew::lineCount);
  if (y != y0) {
    advanceCurve(e, ew::fx, y);
    put(e, ew::x, get(e, ew::fx) >> 8);
    put(e, ew::lineCount, dy + y0 - y);
  }
}

// The stroke spans whatever lies between the two boundary curves, but never less than its width.
// Boundaries at 120 and 131 with width 4 give x = 120 and extent 11.
void wideCurveFinal(uint32_t e) {
  const int64_t a = get(e, ew::fx2) >> 8, b = get(e, ew::fx) >> 8;
  put(e, ew::x, std::min(a, b));
  put(e, ew::extent, std::max<int64_t>(get(e, ew::width), std::llabs(a - b)));
}

void wideCurveStep(uint32_t e, int64_t y) {
  const int64_t half = get(e, ew::width) >> 1;
  put(e, ew::entry, int64_t(get(e, ew::entry)) + 1);
  put(e, ew::exit, int64_t(get(e, ew::exit)) + 1);
  updateWideFills(e);
  // The first boundary reaches the end of the curve before the second. From then on it is held at
  // finalX while the second catches up and closes the stroke.
  if (get(e, ew::exit) + half < 0) advanceCurve(e, ew::fx, y);
  else put(e, ew::fx, int64_t(get(e, ew::finalX)) * 256);
  advanceCurve(e, ew::fx2, y);
  wideCurveFinal(e);
}

void stepToFirstWideCurve(uint32_t e, int32_t y) {
  const int64_t w = get(e, ew::width), half = w >> 1, endX = get(e, ew::endX), y0 = get(e, ew::y);
  initCurve(e);
  const int64_t n = get(e, ew::lineCount);
  // Both boundaries walk the same curve, so the second starts as a copy of the first's six words
  // and is then shifted.
  for (int i = 0; i < 6; i++) objWord(e, ew::fx2 + i) = objWord(e, ew::fx + i);
  // The start direction decides which side leads. It holds for the whole piece because addCurve
  // cuts wide curves to be monotone in x too. Width 5 heading left puts the first boundary 2 to
  // the left and the second 3 to the right.
  if (get(e, ew::dx) < 0) {
    put(e, ew::fx, get(e, ew::fx) - half * 256);
    put(e, ew::fx2, get(e, ew::fx2) + (w - half) * 256);
    put(e, ew::finalX, endX - half);
  } else {
    put(e, ew::fx, get(e, ew::fx) + half * 256);
    put(e, ew::fx2, get(e, ew::fx2) + (half - w) * 256);
    put(e, ew::finalX, endX + w - half);
  }
  // Starts the second boundary one stroke width lower, so advanceCurve leaves it at its start x
  // until the scan line gets there.
  put(e, ew::fx2 + 1, get(e, ew::fx2 + 1) + w * 256);
  // A flat curve has no lines to walk, so the first boundary goes straight to its end and the
  // extent covers the full length.
  if (n == 0) put(e, ew::fx, int64_t(get(e, ew::finalX)) * 256);
  put(e, ew::lineCount, w + n);
  put(e, ew::entry, 0);
  put(e, ew::exit, -half - n);
  setFillsOn(e, w < 2 && -half - n < 0);
  wideCurveFinal(e);
  const int64_t last = std::min<int64_t>(y, y0 + stepBudget);
  // Repeats the per-line step for each line above y, because entry, exit and the fills have to
  // pass through every phase.
  for (int64_t yy = y0; yy < last; yy++) wideCurveStep(e, yy);
  if (y > y0) put(e, ew::lineCount, int64_t(get(e, ew::lineCount)) - (int64_t(y) - y0));
}

// External edges match no case; globalEdgePass hands them to the caller before getting here.
void stepToFirst(uint32_t e, int32_t y) {
  switch (type(e)) {
    case ot::line: return stepToFirstLine(e, y);
    case ot::wideLine: return stepToFirstWideLine(e, y);
    case ot::bezier: return stepToFirstCurve(e, y);
    case ot::wideBezier: return stepToFirstWideCurve(e, y);
  }
}

// Lines advance by one step whatever y is, while curves walk until they reach y.
void stepToNext(uint32_t e, int32_t y) {
  switch (type(e)) {
    case ot::line: return stepLine(e, 1);
    case ot::wideLine: return stepWideLine(e, 1);
    case ot::bezier:
      advanceCurve(e, ew::fx, y);
      put(e, ew::x, get(e, ew::fx) >> 8);
      return;
    case ot::wideBezier: return wideCurveStep(e, y);
  }
}

// --- edge tables ------------------------------------------------------------------------------

uint32_t* tableBase() { return engine.work.data() + headerSize + objUsed(); }
// The active table lies directly behind the global one, and both lie behind the objects. Pointers
// into either are therefore fetched anew and must not be kept while objects or global entries are
// added.
uint32_t* aetBase() { return tableBase() + engine.work[hw::getUsed]; }
uint32_t aetUsed() { return engine.work[hw::aetUsed]; }

// Orders by start y, then by current x. Two different edges equal in both give false either way
// round.
bool sortsBefore(uint32_t a, uint32_t b) {
  if (a == b) return true;
  const int32_t ya = get(a, ew::y), yb = get(b, ew::y);
  return ya < yb || (ya == yb && get(a, ew::x) < get(b, ew::x));
}

}  // namespace

// Advances x and the error term only; the line count stays as it is.
void stepLineOnce(uint32_t edge) { stepLine(edge, 1); }

// --- shapes ------------------------------------------------------------------------------------

bool addLine(Point p, Point q, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill) {
  const bool wide = width != 0 && stroke != 0;
  const int64_t e = allocateObject(wide ? 21 : 16, wide ? ot::wideLine : ot::line);
  if (e < 0) return false;
  const uint32_t edge = static_cast<uint32_t>(e);
  const int64_t o = wide ? (width >> 1) : 0;
  // The upper end becomes the start, and yDirection remembers whether the ends were exchanged.
  // From (10, 30) to (4, 12) with width 5 the edge runs from (4, 10) to (10, 28) with direction
  // -1.
  const bool pUpper = p.y <= q.y;
  const Point upper = pUpper ? p : q, lower = pUpper ? q : p;
  put(edge, ew::x, upper.x);
  put(edge, ew::y, upper.y - o);
  put(edge, ew::endX, lower.x);
  put(edge, ew::endY, lower.y - o);
  put(edge, ew::yDirection, pUpper ? 1 : -1);
  finishEdge(edge, wide, width, stroke, leftFill, rightFill);
  return true;
}

// Empties the whole stack, including entries that were there before the caller pushed its own.
void releasePointStack() { engine.work[hw::bufferTop] = engine.work[hw::size]; }

// Pushes the curve, cuts it on the stack until each piece can be stepped, then makes one edge per
// piece. Every way out empties the stack; edges made before a failure are not taken back.
bool addCurve(Point p0, Point p1, Point p2, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill,
              bool checkPieceSpace) {
  const bool wide = width != 0 && stroke != 0;
  auto fail = [] {
    releasePointStack();
    return false;
  };
  const uint32_t base = stackDepth();
  if (!pushPoints(p0, p1, p2)) return fail();
  const uint32_t first = base + 6;
  if (!makeMonotone(first, 1)) return fail();
  if (wide) {
    const uint32_t pieces = stackDepth();
    // The count is taken before the loop, since the halves pushed here are already monotone in x
    // and need no second look.
    for (uint32_t k = first; k <= pieces; k += 6)
      if (!makeMonotone(k, 0)) return fail();
  }
  // The depth is read again each time, so right halves pushed by the inner loop get their own
  // turn, while the left half stays at k and is tested again at once.
  for (uint32_t k = first; k <= stackDepth(); k += 6) {
    for (;;) {
      const int64_t y0 = stackWord(k, 1), y2 = stackWord(k, 5);
      // A horizontal piece is never cut, however long it is.
      if (y0 == y2) break;
      // Pieces are halved until they are less than 256 high and not too flat. Height 3 with a
      // width of 100 is cut, as 32 * 3 = 96 is below 100; a width of 96 is left alone.
      const int64_t height = std::llabs(y2 - y0);
      if (height >= 256) countStat(1);
      else if (32 * height < std::llabs(int64_t(stackWord(k, 4)) - stackWord(k, 0))) countStat(2);
      else break;
      if (!splitInMiddle(k)) return fail();
    }
  }
  const uint32_t pieces = (stackDepth() - base) / 6;
  // Asks for the space of all pieces in advance, counted at the 16 words of a plain curve edge.
  if (checkPieceSpace && !hasFreeWords(uint64_t(pieces) * 16)) {
    stop(outOfSpace);
    return fail();
  }
  // first is at least 6, so the unsigned k ends at first - 6 and cannot wrap below 0.
  for (uint32_t k = stackDepth(); k >= first; k -= 6)
    if (!makeCurveEdge(k, width, stroke, leftFill, rightFill)) return fail();
  releasePointStack();
  return true;
}

// Builds the oval from 16 curves of 22.5 degrees each, computed in untransformed coordinates and
// then transformed point by point. The first arc that fails ends the loop without removing the
// earlier ones.
bool addOval(Point origin, Point corner, uint32_t fill, int32_t width, uint32_t border) {
  const int64_t hw2 = (int64_t(corner.x) - origin.x) >> 1, hh = (int64_t(corner.y) - origin.y) >> 1;
  const int64_t cx = (int64_t(corner.x) + origin.x) >> 1, cy = (int64_t(corner.y) + origin.y) >> 1;
  auto at = [&](int k) {
    const double angle = k * M_PI / 16;
    return Point{truncToInt(std::cos(angle) * double(hw2) + double(cx)),
                 truncToInt(std::sin(angle) * double(hh) + double(cy))};
  };
  for (int i = 0; i < 16; i++) {
    const Point start = at(2 * i), end = at(2 * i + 2), m = at(2 * i + 1);
    // Choosing twice the arc's middle minus the mean of its ends makes the curve pass through that
    // middle at t = 0.5. For radius 100 around 0 the first arc has x values 100, 98 and 92, so the
    // via x is 196 - 96 = 100.
    const Point via{wrap(2 * int64_t(m.x) - ((int64_t(start.x) + end.x) >> 1)),
                    wrap(2 * int64_t(m.y) - ((int64_t(start.y) + end.y) >> 1))};
    if (!addCurve(transformPoint(start.x, start.y), transformPoint(via.x, via.y), transformPoint(end.x, end.y), width,
                  border, 0, fill, false))
      return false;
  }
  return true;
}

bool addExternalEdge(int32_t index, int32_t x, int32_t y, int32_t z, uint32_t leftFill, uint32_t rightFill) {
  const int64_t e = allocateObject(10, ot::externalEdge);
  if (e < 0) return false;
  const uint32_t edge = static_cast<uint32_t>(e);
  objWord(edge, 2) = static_cast<uint32_t>(index);
  put(edge, ew::x, x);
  put(edge, ew::y, y);
  put(edge, ew::z, z);
  objWord(edge, ew::leftFill) = leftFill;
  objWord(edge, ew::rightFill) = rightFill;
  return true;
}

// --- processing ------------------------------------------------------------------------------

void initializeProcessing() {
  auto& w = engine.work;
  deriveAA();
  const int32_t s = engine.aaShift;
  const int32_t spanSize = static_cast<int32_t>(w[hw::spanSize]);
  w[hw::clipMinX] = static_cast<uint32_t>(std::max(0, wordInt(hw::clipMinX)));
  w[hw::clipMaxX] = static_cast<uint32_t>(std::min(wordInt(hw::clipMaxX), spanSize));
  // Relies on the four clip words and the four fill words each lying in a row in the same order.
  // With a shift of 2, a clip edge at 10 becomes 40 sub-pixels.
  for (int i = 0; i < 4; i++)
    w[hw::fillMinX + i] = static_cast<uint32_t>(wrap(int64_t(wordInt(hw::clipMinX + i)) * (int64_t(1) << s)));
  w[hw::getUsed] = w[hw::getStart] = w[hw::aetUsed] = w[hw::aetStart] = 0;
  const int32_t fillMinY = wordInt(hw::fillMinY), fillMaxY = wordInt(hw::fillMaxY), fillMaxX = wordInt(hw::fillMaxX);
  for (uint32_t o = 0; o + 4 <= objUsed();) {
    const uint32_t length = objWord(o, 1);
    // A length below 4 would let the scan stand still or land inside an object, so the scan ends
    // at the first such header.
    if (length < 4 || checkedObject(o, 4) < 0) break;
    const uint32_t t = type(o);
    // The object must be long enough for its type before its coordinates are read: 10 words for
    // external edges, 16 for plain ones, 21 for wide lines and 28 for wide curves.
    if (isEdge(o) && (t < ot::line ? checkedObject(o, 10) >= 0 : checkedObject(o, t == ot::wideBezier ? 28 : t == ot::wideLine ? 21 : 16) >= 0) &&
        t <= ot::wideBezier && get(o, ew::y) < fillMaxY) {
      bool skip = false;
      if (t >= ot::line) {
        const int64_t wd = isWide(o) ? get(o, ew::width) : 0;
        // Leaves out edges that end above the fill area or lie wholly to its right. Edges to its
        // left stay, as their fills can reach into it. With the area starting at 40, an edge
        // ending at 30 with width 8 is dropped, since 38 is below 40.
        skip = int64_t(get(o, ew::endY)) + wd < fillMinY ||
               (int64_t(get(o, ew::x)) - wd >= fillMaxX && int64_t(get(o, ew::endX)) - wd >= fillMaxX);
      }
      if (!skip) {
        if (!hasFreeWords(1)) return stop(outOfSpace);
        tableBase()[w[hw::getUsed]] = o;
        w[hw::getUsed] += 1;
      }
    }
    o += length;
  }
  uint32_t* get0 = tableBase();
  const uint32_t used = w[hw::getUsed];
  if (used == 0) {
    // With no edges the current line is put at the bottom, so finishedTest reports completion at
    // once.
    w[hw::currentY] = static_cast<uint32_t>(fillMaxY);
    return;
  }
  // A stable sort keeps edges with equal y and x in the order of their objects.
  std::stable_sort(get0, get0 + used, [](uint32_t a, uint32_t b) {
    const int32_t ya = get(a, ew::y), yb = get(b, ew::y);
    return ya < yb || (ya == yb && get(a, ew::x) < get(b, ew::x));
  });
  w[hw::currentY] = static_cast<uint32_t>(std::max(get(get0[0], ew::y), fillMinY));
  w[hw::spanStart] = 0;
  w[hw::spanEnd] = static_cast<uint32_t>(wrap((int64_t(spanSize) << s) - 1));
  clearSpanBuffer();
}

void insertActiveEdge(uint32_t e) {
  if (!hasFreeWords(1)) return stop(outOfSpace);
  uint32_t* aet = aetBase();
  const uint32_t used = aetUsed();
  const int32_t x = get(e, ew::x);
  // Goes past smaller x first, then, among equal x, past edges that started higher. On a full tie
  // the new edge goes in front.
  uint32_t pos = 0;
  while (pos < used && get(aet[pos], ew::x) < x) pos++;
  while (pos < used && get(aet[pos], ew::x) == x && sortsBefore(aet[pos], e)) pos++;
  // Copies from the back, because source and target overlap by all but one entry.
  std::copy_backward(aet + pos, aet + used, aet + used + 1);
  aet[pos] = e;
  engine.work[hw::aetUsed] = used + 1;
}

// Moves each edge that has started by the current line into the active table. On an external edge
// it returns with getStart still on that edge, so the position is not lost.
PassResult globalEdgePass() {
  auto& w = engine.work;
  const int32_t y = wordInt(hw::currentY);
  while (w[hw::getStart] < w[hw::getUsed]) {
    const uint32_t e = tableBase()[w[hw::getStart]];
    if (get(e, ew::y) > y) break;
    if (isExternal(e)) return PassResult::external;
    if (!hasFreeWords(1)) {
      stop(outOfSpace);
      return PassResult::stopped;
    }
    stepToFirst(e, y);
    // An edge with no lines left is passed over without entering the active table.
    if (get(e, ew::lineCount) > 0) insertActiveEdge(e);
    if (stopped()) return PassResult::stopped;
    w[hw::getStart] += 1;
  }
  return PassResult::done;
}

void removeActiveAt(uint32_t i) {
  uint32_t* aet = aetBase();
  const uint32_t used = aetUsed();
  std::copy(aet + i + 1, aet + used, aet + i);
  engine.work[hw::aetUsed] = used - 1;
}

// Moves the edge at the active start left to its x position; advances.
void resortActiveStart() {
  // One step of an insertion sort: the entries before the start already hold their x for this
  // line. The strict comparison leaves edges with equal x in their order.
  uint32_t* aet = aetBase();
  uint32_t j = engine.work[hw::aetStart];
  const uint32_t e = aet[j];
  const int32_t x = get(e, ew::x);
  while (j > 0 && get(aet[j - 1], ew::x) > x) {
    aet[j] = aet[j - 1];
    j--;
  }
  aet[j] = e;
  engine.work[hw::aetStart] += 1;
}

PassResult activeEdgeUpdatePass() {
  auto& w = engine.work;
  const int32_t y = wordInt(hw::currentY);
  while (w[hw::aetStart] < w[hw::aetUsed]) {
    const uint32_t e = aetBase()[w[hw::aetStart]];
    const int32_t count = get(e, ew::lineCount);
    if (count == 1) {
      // A count of 1 means that the edge has covered its last line. The start does not move,
      // because the next edge slides into this place.
      removeActiveAt(w[hw::aetStart]);
      continue;
    }
    // Lowered before the external check, so an external edge is handed out with its count already
    // updated and the start still on it.
    put(e, ew::lineCount, int64_t(count) - 1);
    if (isExternal(e)) return PassResult::external;
    stepToNext(e, y);
    resortActiveStart();
  }
  return PassResult::done;
}

// Finishes the work on an edge that activeEdgeUpdatePass handed out. Only the edge at the active
// start is accepted; it is dropped when its count is 0 and otherwise sorted in, and either way the
// next edge is up.
bool changedActiveEdge(uint32_t e) {
  auto& w = engine.work;
  if (w[hw::aetStart] >= w[hw::aetUsed] || aetBase()[w[hw::aetStart]] != e) return false;
  if (get(e, ew::lineCount) == 0) removeActiveAt(w[hw::aetStart]);
  else resortActiveStart();
  return true;
}

// Done when no edge is waiting or active, or when the current line has reached the bottom of the
// fill area.
bool finishedTest() {
  const auto& w = engine.work;
  if ((w[hw::getStart] >= w[hw::getUsed] && w[hw::aetUsed] == 0) || wordInt(hw::currentY) >= wordInt(hw::fillMaxY)) {
    setState(completed);
    return true;
  }
  return false;
}

}  // namespace b2d
