// The primitives that repeat one loaded transfer: line drawing (a pen at
// every point of a Bresenham walk) and string display (one glyph of a strip
// form per character).
#include <algorithm>

#include "plugins/bitblt/bitBltPlugin.h"
#include "plugins/bitblt/bitBltState.h"

namespace bitblt {
namespace {

// SmallIntegers are 31-bit signed values, so an int32_t coordinate can lie outside this range and
// must be tested before it is stored in a field.
constexpr int64_t smallIntegerMin = -(int64_t{1} << 30), smallIntegerMax = (int64_t{1} << 30) - 1;

bool fitsSmallInteger(int64_t v) { return v >= smallIntegerMin && v <= smallIntegerMax; }

int32_t sign(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Zero or inverted extents both count as empty, which is what lets drawLoop start from an inverted
// rectangle.
bool isEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Walks the line from the loaded destination point by (xDelta, yDelta),
// drawing neither end; answers false when a transfer failed.
bool drawLoop(int32_t xDelta, int32_t yDelta) {
  Transfer& t = transfer;
  const int32_t dx1 = sign(xDelta), dy1 = sign(yDelta);
  // px is the distance in y and py the distance in x. Both are widened before the negation,
  // because negating INT32_MIN in 32 bits would overflow.
  const int64_t px = yDelta < 0 ? -int64_t{yDelta} : yDelta;
  const int64_t py = xDelta < 0 ? -int64_t{xDelta} : xDelta;
  // Inverted on purpose: isEmpty holds for it until the first drawn rectangle has been merged in.
  Rect acc{9999, 9999, -9999, -9999};
  auto drawPoint = [&]() {
    if (!copyBitsNow()) return false;
    const Rect& r = t.affected;
    if (!isEmpty(r)) {
      acc.left = std::min(acc.left, r.left), acc.top = std::min(acc.top, r.top);
      acc.right = std::max(acc.right, r.right), acc.bottom = std::max(acc.bottom, r.bottom);
      // Flushes the accumulated area once it passes 4000 pixels, so 101 x 40 (4040) is shown and
      // 100 x 40 is not yet. The accumulation then restarts, and the caller shows only what came
      // after the last flush.
      if (int64_t{acc.right - acc.left} * (acc.bottom - acc.top) > 4000) {
        t.affected = acc;
        vm->showDisplayRect(destFormOop, acc.left, acc.top, acc.right, acc.bottom);
        acc = Rect{9999, 9999, -9999, -9999};
      }
    }
    return true;
  };
  // x is the longer axis and steps every time; p decides when y follows. For (4, 2), p starts at 2
  // and the walk visits (1,0), (2,1), (3,1) and ends on (4,2).
  if (py > px) {
    int64_t p = py / 2;
    for (int64_t i = 1; i <= py; i++) {
      t.destX += dx1;
      p -= px;
      // As px < py here, one correction brings p back into 0..py-1.
      if (p < 0) t.destY += dy1, p += py;
      // The move comes before the drawing, so the start is not drawn, and the last step moves
      // without drawing.
      if (i < py && !drawPoint()) return false;
    }
  } else {
    // Also takes equal distances, where x and y step together each time, and a zero delta, where
    // the loop does not run.
    int64_t p = px / 2;
    for (int64_t i = 1; i <= px; i++) {
      t.destY += dy1;
      p -= py;
      if (p < 0) t.destX += dx1, p += px;
      if (i < px && !drawPoint()) return false;
    }
  }
  // An empty accumulation is reported as the empty rectangle at the origin.
  t.affected = isEmpty(acc) ? Rect{} : acc;
  // The transfer now stands on the end point, whose range primitiveDrawLoop checked before the
  // walk.
  vm->storeIntegerIntoField(bitBltField::destX, bitBltOop, t.destX);
  vm->storeIntegerIntoField(bitBltField::destY, bitBltOop, t.destY);
  return true;
}

}  // namespace

// BitBlt; xDelta, yDelta -> the receiver, its destination moved to the end
void primitiveDrawLoop() {
  if (vm->currentArgumentCount() != 2) return vm->failPrimitive();
  const int32_t yDelta = vm->stackIntegerAt(0);
  const int32_t xDelta = vm->stackIntegerAt(1);
  if (vm->hasFailed() || !loadBitBltFrom(vm->stackAt(2))) return vm->failPrimitive();
  Transfer& t = transfer;
  // The end point is written back as SmallIntegers.
  if (!fitsSmallInteger(int64_t{t.destX} + xDelta) || !fitsSmallInteger(int64_t{t.destY} + yDelta))
    return vm->failPrimitive();
  if (!drawLoop(xDelta, yDelta)) {
    vm->showDisplayRect(destFormOop, t.affected.left, t.affected.top, t.affected.right, t.affected.bottom);
    return vm->failPrimitive();
  }
  vm->showDisplayRect(destFormOop, t.affected.left, t.affected.top, t.affected.right, t.affected.bottom);
  // Dropping the two arguments leaves the receiver on top of the stack as the answer.
  if (!vm->hasFailed()) vm->pop(2);
}

// BitBlt; string, start, stop, glyph map, x table, kern -> the receiver
void primitiveDisplayString() {
  if (vm->currentArgumentCount() != 6) return vm->failPrimitive();
  const int32_t kern = vm->stackIntegerAt(0);
  const oop xTable = vm->stackObjectAt(1);
  const oop glyphMap = vm->stackObjectAt(2);
  if (vm->hasFailed()) return;
  if (vm->classOf(xTable) != vm->classArray() || vm->classOf(glyphMap) != vm->classArray() ||
      vm->slotCountOf(glyphMap) != 256)
    return vm->failPrimitive();
  // Glyph g reads x table entries g and g + 1, so a table of 10 entries serves glyphs 0 to 8.
  const int32_t maxGlyph = vm->slotCountOf(xTable) - 2;
  const int32_t stop = vm->stackIntegerAt(3);
  const int32_t start = vm->stackIntegerAt(4);
  const oop string = vm->stackObjectAt(5);
  if (vm->hasFailed()) return;
  // A start beyond stop passes this test; the loop then draws nothing and an empty rectangle is
  // shown.
  if (!vm->isByteObject(string) || start <= 0 || stop <= 0 || stop > vm->byteCountOf(string))
    return vm->failPrimitive();
  if (!loadBitBltFrom(vm->stackObjectAt(6))) return vm->failPrimitive();
  Transfer& t = transfer;
  if (t.rule == 30 || t.rule == 31) return vm->failPrimitive();
  // The direct path calls clipping, mask setup and the pixel loop itself instead of copyBitsNow
  // for each glyph. It needs two different forms without surfaces, and a reason to convert pixels:
  // a map, or a difference in depth or msb.
  const bool quick = !t.dest.surface && !t.source.surface && t.sourceUsed && !t.sameForm &&
                     (t.map.flags != 0 || t.source.depth != t.dest.depth || t.source.msb != t.dest.msb);
  const int32_t left = t.destX;
  const auto* bytes = static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(string));
  Rect last{};  // the last glyph drawn
  bool drawn = false;
  for (int32_t k = start; k <= stop; k++) {
    // The map is indexed by the byte's value, hence its required 256 slots; k counts from 1 and
    // the bytes from 0.
    const int32_t glyph = vm->integerOfField(bytes[k - 1], glyphMap);
    if (vm->hasFailed()) return;
    if (glyph < 0 || glyph > maxGlyph) return vm->failPrimitive();
    const int32_t sourceX = vm->integerOfField(glyph, xTable);
    // Neighbouring entries bound a glyph: 12 and 19 give a strip 7 pixels wide.
    const int32_t width = vm->integerOfField(glyph + 1, xTable) - sourceX;
    if (vm->hasFailed()) return;
    t.sourceX = sourceX;
    t.width = width;
    if (quick) {
      // A glyph clipped away entirely is skipped here, but the position still advances below. The
      // masks are set after clipping because the clipped extent changes from glyph to glyph.
      if (clipRange(t)) {
        setupDestMasks(t);
        pixelMappingLoop(t);
        last = t.affected = {t.dx, t.dy, t.dx + t.bbW, t.dy + t.bbH};
        drawn = true;
      }
    } else {
      if (!copyBitsNow()) return;
      if (!isEmpty(t.affected)) last = t.affected, drawn = true;
    }
    // From 100, a width of 7 and a kern of 1 lead to 108. The sum is taken in 64 bits and clamped,
    // so long strings cannot overflow destX.
    t.destX = static_cast<int32_t>(std::clamp<int64_t>(int64_t{t.destX} + width + kern, INT32_MIN, INT32_MAX));
  }
  // Only the horizontal position changes between glyphs, so the last drawn glyph supplies top and
  // bottom, while the left edge is the starting position.
  const Rect r = drawn ? Rect{left, last.top, last.right, last.bottom} : Rect{};
  vm->showDisplayRect(destFormOop, r.left, r.top, r.right, r.bottom);
  if (!vm->hasFailed()) vm->pop(6);
}

}  // namespace bitblt
