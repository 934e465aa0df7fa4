// Display primitives and the display routine (see displayPrimitives.h).
#include "vm/primitives/displayPrimitives.h"

#include <algorithm>

#include "platform/displayConversion.h"
#include "platform/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"
#include "vm/primitives/arithmeticPrimitives.h"

namespace prims {

using namespace memory;
using namespace interp;

namespace {

bool isBoolean(oop o) { return o == trueObject || o == falseObject; }
oop booleanFor(bool b) { return b ? trueObject : falseObject; }
bool isArray(oop o) { return !isSmallInteger(o) && classOf(o) == splObj(soClassArray); }
bool isPointerObject(oop o) { return !isSmallInteger(o) && isPointers(o); }
// A SmallInteger holds 31 signed bits, from -1073741824 to 1073741823. The parameter is 64 bits
// wide so that a sum can be tested before it is narrowed.
inline bool fitsSmallInteger(int64_t v) { return v >= -(int64_t{1} << 30) && v < (int64_t{1} << 30); }

// A form's field as a SmallInteger value, or false.
bool intField(oop form, uint32_t index, int32_t* value) {
  oop v = fetchPointer(index, form);
  if (!isSmallInteger(v)) return false;
  *value = smallIntegerValue(v);
  return true;
}

// Replaces the arguments and receiver with a new Point. When none can be made the primitive fails
// before anything is popped, so the operands are still on the stack.
void answerPoint(int32_t x, int32_t y) {
  oop p = newPoint(x, y);
  if (!p) return primitiveFail();
  popThenPush(argumentCount + 1, p);
}

// SurfacePlugin's ioShowSurface(id, left, top, width, height), found on
// first use and forgotten when that module is unloaded.
using ShowSurfaceFunction = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t);
void* showSurface = nullptr;

ShowSurfaceFunction showSurfaceFunction() {
  // A lookup that finds nothing leaves the pointer null, so the next call tries again. The unload
  // hook is registered just once per successful load.
  if (!showSurface) {
    showSurface = modules::loadFunctionFrom("ioShowSurface", "SurfacePlugin");
    if (showSurface) modules::forgetOnUnload("SurfacePlugin", &showSurface);
  }
  return reinterpret_cast<ShowSurfaceFunction>(showSurface);
}

// A cursor or mask form: 16 x 16 x 1 with bits of exactly 16 words.
// Answers the bits, or 0.
oop cursorBits(oop form) {
  // Five slots are required though fields 0 to 3 are all that is read here, because
  // primitiveBeCursor goes on to read the offset from field 4 without checking the size again.
  if (!isPointerObject(form) || slotCount(form) < 5) return 0;
  int32_t w, h, d;
  if (!intField(form, 1, &w) || !intField(form, 2, &h) || !intField(form, 3, &d)) return 0;
  if (w != 16 || h != 16 || d != 1) return 0;
  oop bits = fetchPointer(0, form);
  if (isSmallInteger(bits) || !isWords(bits) || slotCount(bits) != 16) return 0;
  return bits;
}

}  // namespace

// Answers notShown for a form that is not the current display, has unusable fields, or has nothing
// left after clipping; primitiveShowDisplayRect counts that as success. The answer failed is for a
// display whose bits or surface cannot be shown.
ShowResult showDisplayRect(oop form, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  oop display = splObj(soDisplayObject);
  if (form != display || !isPointerObject(form) || slotCount(form) < 4) return ShowResult::notShown;
  int32_t width, height, depth;
  if (!intField(form, 1, &width) || !intField(form, 2, &height) || !intField(form, 3, &depth))
    return ShowResult::notShown;
  if (width < 0 || height < 0) return ShowResult::notShown;
  // Clips to the form. With width 640, edges -10 and 700 become 0 and 640, while 700 and 800
  // become 700 and 640, which the crossed-edge test below rejects. Equal edges, an empty
  // rectangle, still go through.
  left = std::max(left, 0), right = std::min(right, width);
  top = std::max(top, 0), bottom = std::min(bottom, height);
  if (left > right || top > bottom) return ShowResult::notShown;
  oop bits = fetchPointer(0, form);
  // A SmallInteger in the bits field is a surface id, not an object, so SurfacePlugin does the
  // drawing. It takes an extent instead of far edges: left 10 and right 50 are passed as 10 and
  // 40.
  if (isSmallInteger(bits)) {
    ShowSurfaceFunction show = showSurfaceFunction();
    if (!show) return ShowResult::failed;
    // An id naming no registered surface fails the primitive.
    show(smallIntegerValue(bits), left, top, right - left, bottom - top);
    return failed() ? ShowResult::failed : ShowResult::shown;
  }
  // The host reads height rows of the form's pitch: the bits must hold them.
  if (!isWordsOrBytes(bits) || isCompiledMethod(bits) || !hostHasDisplayDepth(depth)) return ShowResult::failed;
  // Bits larger than needed are accepted here, unlike in primitiveFormPrint, which wants the exact
  // size.
  if (static_cast<uint64_t>(byteSizeOf(bits)) < display::formWords(width, height, depth) * 4)
    return ShowResult::failed;
  // The host takes both horizontal edges first, then both vertical ones, which differs from this
  // function's own parameter order.
  hostShowDisplay(reinterpret_cast<const uint32_t*>(firstIndexableBytes(bits)), width, height, depth, left,
                  right, top, bottom);
  return ShowResult::shown;
}

// Shows the whole display form and has the host update at once. An unusable display object is
// skipped quietly, and the result of showDisplayRect is ignored.
void fullDisplayUpdate() {
  oop display = splObj(soDisplayObject);
  if (!isPointerObject(display) || slotCount(display) < 4) return;
  int32_t width, height;
  if (!intField(display, 1, &width) || !intField(display, 2, &height)) return;
  showDisplayRect(display, 0, 0, width, height);
  hostForceDisplayUpdate();
}

void primitiveTestDisplayDepth() {
  oop depth = stackTop();
  if (argumentCount != 1 || !isSmallInteger(depth)) return primitiveFail();
  popThenPush(2, booleanFor(hostHasDisplayDepth(smallIntegerValue(depth)) != 0));
}

void primitiveSetDisplayMode() {
  if (argumentCount != 4) return primitiveFail();
  oop w = stackValue(3), h = stackValue(2), d = stackValue(1), flag = stackValue(0);
  if (!isSmallInteger(w) || !isSmallInteger(h) || !isSmallInteger(d) || !isBoolean(flag)) return primitiveFail();
  // The stack holds width, height, depth, flag, but the host takes the depth first. A mode the
  // host refuses is answered as false, not as a primitive failure.
  int32_t done = hostSetDisplayMode(smallIntegerValue(d), smallIntegerValue(w), smallIntegerValue(h),
                                    flag == trueObject);
  popThenPush(5, booleanFor(done != 0));
}

void primitiveBeCursor() {
  if (argumentCount > 1) return primitiveFail();
  // The receiver lies under the optional mask, so its depth equals the argument count.
  oop cursor = stackValue(argumentCount);
  oop bits = cursorBits(cursor);
  if (!bits) return primitiveFail();
  oop offset = fetchPointer(4, cursor);
  if (!isPointerObject(offset) || slotCount(offset) < 2) return primitiveFail();
  oop ox = fetchPointer(0, offset), oy = fetchPointer(1, offset);
  if (!isSmallInteger(ox) || !isSmallInteger(oy)) return primitiveFail();
  int32_t x = smallIntegerValue(ox), y = smallIntegerValue(oy);
  // Each offset coordinate must lie from -16 to 0: -8 @ -8 passes, 1 @ 0 fails.
  if (x < -16 || x > 0 || y < -16 || y > 0) return primitiveFail();
  const uint32_t* maskWords = nullptr;
  if (argumentCount == 1) {
    oop maskBits = cursorBits(stackTop());
    if (!maskBits) return primitiveFail();
    maskWords = reinterpret_cast<const uint32_t*>(firstIndexableBytes(maskBits));
  }
  // The mask has been checked by now too, so a failing call leaves the host's cursor as it was. A
  // null mask pointer means that no mask was given.
  hostSetCursor(reinterpret_cast<const uint32_t*>(firstIndexableBytes(bits)), x, y, maskWords);
  pop(argumentCount);
}

void primitiveBeDisplay() {
  oop form = stackValue(argumentCount);
  if (argumentCount != 0 || !isPointerObject(form) || slotCount(form) < 4) return primitiveFail();
  // showDisplayRect compares forms with this slot and checks the fields again on each call, since
  // they can change after this.
  storePointer(soDisplayObject, specialObjects, form);
}

void primitiveScreenSize() {
  // The host packs x into the high 16 bits and y into the low 16: 0x04000300 gives 1024 @ 768.
  // Unsigned, so the shift brings in zeros.
  uint32_t s = static_cast<uint32_t>(hostScreenSize());
  answerPoint(static_cast<int32_t>(s >> 16), static_cast<int32_t>(s & 0xFFFF));
}

void primitiveDeferDisplayUpdates() {
  oop flag = stackTop();
  if (argumentCount != 1 || !isBoolean(flag)) return primitiveFail();
  deferDisplayUpdates = flag == trueObject;
  pop(1);
}

void primitiveShowDisplayRect() {
  if (argumentCount != 4) return primitiveFail();
  // The arguments come as left, right, top, bottom, and are reordered for showDisplayRect below.
  oop l = stackValue(3), r = stackValue(2), t = stackValue(1), b = stackValue(0);
  if (!isSmallInteger(l) || !isSmallInteger(r) || !isSmallInteger(t) || !isSmallInteger(b))
    return primitiveFail();
  if (showDisplayRect(stackValue(4), smallIntegerValue(l), smallIntegerValue(t), smallIntegerValue(r),
                      smallIntegerValue(b)) == ShowResult::failed)
    return primitiveFail();
  hostForceDisplayUpdate();
  pop(4);
}

void primitiveForceDisplayUpdate() {
  hostForceDisplayUpdate();
  pop(argumentCount);
}

void primitiveFormPrint() {
  if (argumentCount != 3) return primitiveFail();
  oop hScale = stackValue(2), vScale = stackValue(1), landscape = stackValue(0), form = stackValue(3);
  // fetchFloat does no class check, so both scales must be proved Floats here.
  if (!isBoolean(landscape) || !isFloatObject(hScale) || !isFloatObject(vScale)) return primitiveFail();
  if (!isPointerObject(form) || slotCount(form) < 4) return primitiveFail();
  int32_t width, height, depth;
  if (!intField(form, 1, &width) || !intField(form, 2, &height) || !intField(form, 3, &depth))
    return primitiveFail();
  if (width < 1 || height < 1 || !display::depthSupported(depth)) return primitiveFail();
  oop bits = fetchPointer(0, form);
  if (isSmallInteger(bits) || !isWordsOrBytes(bits) || isCompiledMethod(bits)) return primitiveFail();
  if (static_cast<uint64_t>(byteSizeOf(bits)) != display::formWords(width, height, depth) * 4)
    return primitiveFail();
  if (!hostPrintForm(reinterpret_cast<const uint32_t*>(firstIndexableBytes(bits)), width, height, depth,
                     fetchFloat(hScale), fetchFloat(vScale), landscape == trueObject))
    return primitiveFail();
  pop(3);
}

void primitiveSetFullScreen() {
  oop flag = stackTop();
  if (argumentCount != 1 || !isBoolean(flag)) return primitiveFail();
  hostSetFullScreen(flag == trueObject);
  pop(1);
}

void primitiveScreenDepth() {
  int32_t depth = hostScreenDepth();
  if (depth <= 0) return primitiveFail();
  popThenPush(argumentCount + 1, smallIntegerFor(depth));
}

// Walks the string from start to stop, advancing destX by glyph widths, until a character has a
// stop entry, the right edge is crossed or the run ends. Scanner fields 0 and 1 receive the final
// destX and index, and the answer is the matching entry of stops.
void primitiveScanCharacters() {
  if (argumentCount != 6) return primitiveFail();
  oop scanner = stackValue(6), startOop = stackValue(5), stopOop = stackValue(4), string = stackValue(3),
      rightXOop = stackValue(2), stops = stackValue(1), kernOop = stackValue(0);
  if (!isSmallInteger(kernOop) || !isSmallInteger(rightXOop) || !isSmallInteger(stopOop) ||
      !isSmallInteger(startOop))
    return primitiveFail();
  // Entries 0 to 255 belong to the byte values, 256 is answered at the end of the run and 257 when
  // the right edge is crossed.
  if (!isArray(stops) || slotCount(stops) < 258) return primitiveFail();
  if (isSmallInteger(string) || !isBytes(string) || isCompiledMethod(string)) return primitiveFail();
  int64_t start = smallIntegerValue(startOop), stop = smallIntegerValue(stopOop);
  // A start beyond stop is accepted: the loop does not run, destX is unchanged, and entry 256 is
  // answered with index equal to stop.
  if (start < 1 || stop < 1 || stop > byteSizeOf(string)) return primitiveFail();
  if (!isPointerObject(scanner) || slotCount(scanner) < 5) return primitiveFail();
  oop destXOop = fetchPointer(0, scanner), xTable = fetchPointer(3, scanner), map = fetchPointer(4, scanner);
  if (!isSmallInteger(destXOop) || !isArray(xTable) || !isArray(map) || slotCount(map) != 256)
    return primitiveFail();
  const int64_t rightX = smallIntegerValue(rightXOop), kern = smallIntegerValue(kernOop);
  const int64_t xTableSize = slotCount(xTable);
  int64_t destX = smallIntegerValue(destXOop);
  const uint8_t* chars = firstIndexableBytes(string);

  oop answer = 0;
  int64_t index = stop;
  for (int64_t i = start; i <= stop && !answer; i++) {
    uint8_t c = chars[i - 1];
    // The stop test precedes the width lookup, so a stopping character adds nothing to destX and
    // needs no valid glyph.
    oop stopValue = fetchPointer(c, stops);
    if (stopValue != nilObject) {
      answer = stopValue, index = i;
      break;
    }
    oop glyph = fetchPointer(c, map);
    if (!isSmallInteger(glyph)) return primitiveFail();
    int64_t g = smallIntegerValue(glyph);
    // Entry g + 1 is read as well, so a table of 257 entries allows glyphs 0 to 255. With fewer
    // than two entries the limit is negative and every glyph fails.
    if (g < 0 || g > xTableSize - 2) return primitiveFail();
    oop x0 = fetchPointer(static_cast<uint32_t>(g), xTable), x1 = fetchPointer(static_cast<uint32_t>(g + 1), xTable);
    if (!isSmallInteger(x0) || !isSmallInteger(x1)) return primitiveFail();
    // The width is the difference of neighbouring entries. From destX 100 with entries 40 and 48,
    // next is 108: a rightX of 108 still fits, while 107 stops with destX left at 100. Kern is
    // added after the test, so it does not count against the edge for this character.
    int64_t next = destX + smallIntegerValue(x1) - smallIntegerValue(x0);
    if (next > rightX) {
      answer = fetchPointer(257, stops), index = i;
      break;
    }
    destX = next + kern;
  }
  if (!answer) answer = fetchPointer(256, stops);
  // The last check that can fail comes before the first store, so a failed call leaves the scanner
  // unchanged.
  if (!fitsSmallInteger(destX)) return primitiveFail();
  storePointer(0, scanner, smallIntegerFor(static_cast<int32_t>(destX)));
  storePointer(1, scanner, smallIntegerFor(static_cast<int32_t>(index)));
  popThenPush(7, answer);
}

namespace {
// This primitive is reached by name through the export table.
const modules::ExportRow displayExports[] = {
    modules::primitiveRow("", "primitiveScreenDepth", primitiveScreenDepth),
};
MORROW_EXPORTS(displayExports);
}  // namespace

}  // namespace prims
