// B2DPlugin's module entries and named primitives: every argument, the
// engine object and its buffers are checked through the proxy before the
// renderer core (b2dEngine.h) touches the work buffer. A primitive that
// fails leaves the stack as it was.
#include "plugins/b2d/b2dPlugin.h"

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "plugins/b2d/b2dEngine.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace b2d {
using pluginSupport::takes;
using pluginSupport::isWords;

namespace {

// Filled in by setInterpreter. The helpers and primitives below go through this pointer, so none
// of them may run before the proxy has been accepted.
InterpreterProxy* vm;
using LoadBitBltFunction = int32_t (*)(oop bitBlt);
using CopyBitsFromToAtFunction = int32_t (*)(int32_t startX, int32_t stopX, int32_t y);
// Both pointers belong together: they start out null, lookUpBitBlt sets them as a pair and
// moduleUnloaded clears them as a pair. Code that needs them goes through bitBltFunctionsKnown,
// which treats a single missing one as both missing.
LoadBitBltFunction loadBitBltFrom;
CopyBitsFromToAtFunction copyBitsFromtoat;
std::string bitBltModuleName = "BitBltPlugin";
// The forms array of the engine being painted, kept here because the formAt callback has no engine
// argument. loadForms sets it anew in both paths that run the fill pass from here,
// primitiveNextFillEntry and renderPrimitive.
oop currentForms = 0;

// Overwrites both pointers even when the lookup fails, so a caller that wants the previous
// functions back has to look them up again, as primitiveSetBitBltPlugin does.
bool lookUpBitBlt() {
  loadBitBltFrom = reinterpret_cast<LoadBitBltFunction>(
      vm->loadFunctionFromModule("loadBitBltFrom", bitBltModuleName.c_str()));
  copyBitsFromtoat = reinterpret_cast<CopyBitsFromToAtFunction>(
      vm->loadFunctionFromModule("copyBitsFromtoat", bitBltModuleName.c_str()));
  return loadBitBltFrom && copyBitsFromtoat;
}
// Looks the functions up again on demand, which is how drawing recovers after moduleUnloaded has
// cleared the pointers.
bool bitBltFunctionsKnown() { return (loadBitBltFrom && copyBitsFromtoat) || lookUpBitBlt(); }

int32_t clockNow() { return vm->millisecondClock(); }

void fail() { vm->failPrimitive(); }
// The SmallInteger test must come first: a SmallInteger is a tagged value with no object behind
// it, so there is no header for the second test to read.
bool isPointers(oop o) { return !vm->isSmallIntegerOop(o) && vm->isPointerObject(o); }
bool isBitmap(oop o) { return !vm->isSmallIntegerOop(o) && vm->classOf(o) == vm->classBitmap(); }
// A view straight into the object's memory, not a copy: writes reach the image's object. The
// caller must have checked that the object holds 32-bit words, and must not keep the view across
// an allocation, which may move objects.
std::span<uint32_t> wordsOf(oop o) {
  return {static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o))};
}
std::optional<bool> booleanIn(oop o) {
  if (o == vm->trueObject()) return true;
  if (o == vm->falseObject()) return false;
  return std::nullopt;
}
std::optional<int32_t> smallIntegerIn(oop o) {
  if (!vm->isSmallIntegerOop(o)) return std::nullopt;
  return vm->integerOf(o);
}
// A SmallInteger or a Float (truncated toward zero).
std::optional<double> numberIn(oop o) {
  // The value comes back with its fraction. Truncation happens later, in pointIn, while numbersIn
  // keeps the fraction for the transforms.
  if (vm->isSmallIntegerOop(o)) return vm->integerOf(o);
  if (vm->isFloatObject(o)) return vm->floatOf(o);
  return std::nullopt;
}
// Casting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled first: NaN gives 0 and large values saturate. For example 2.9 gives 2, -2.9 gives -2 and
// 3e9 gives 2147483647.
int32_t truncated(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
// Accepts exactly the class Point, not a subclass, and checks the slot count before reading fields
// 0 and 1. Coordinates may be SmallIntegers or Floats, mixed freely.
std::optional<Point> pointIn(oop p) {
  if (vm->isSmallIntegerOop(p) || vm->classOf(p) != vm->classPoint() || vm->slotCountOf(p) < 2) return std::nullopt;
  const auto x = numberIn(vm->pointerOfField(0, p)), y = numberIn(vm->pointerOfField(1, p));
  if (!x || !y) return std::nullopt;
  return Point{truncated(*x), truncated(*y)};
}
// The conversion reports a bad value through the proxy's failure flag rather than its result, so
// the flag is read right after it. A failure already pending before the call gives nothing as
// well.
std::optional<uint32_t> fillIn(oop o) {
  const uint32_t v = vm->positive32BitOf(o);
  if (vm->hasFailed()) return std::nullopt;
  return v;
}

// --- the engine object -----------------------------------------------------------

oop engineObject() { return vm->stackAt(vm->currentArgumentCount()); }

// Field 0 of the engine object is the work buffer, 1 the span buffer, 2 the BitBlt and 3 the forms
// array. The slot count checked here is what lets loadSpanBuffer, loadBitBlt and loadForms read
// their fields without a check of their own, so this must run before them.
bool loadEngine(oop engine, bool keepStopReason = false) {
  if (!isPointers(engine) || vm->slotCountOf(engine) < 12) return false;
  const oop buffer = vm->pointerOfField(0, engine);
  if (!isWords(vm, buffer)) return false;
  return loadWorkBuffer(wordsOf(buffer), keepStopReason);
}
// Loads the receiver and requires a state (stop reason 2 otherwise).
bool loadEngineIn(uint32_t required) {
  if (!loadEngine(engineObject())) return false;
  if (state() != required) {
    // The reason goes into the header of the buffer just loaded, where primitiveGetFailureReason
    // can fetch it after the primitive has failed.
    stop(wrongState);
    return false;
  }
  return true;
}

// Needs loadEngine to have accepted the receiver first. An empty bitmap is refused, since the span
// buffer sets its last word aside.
bool loadSpanBuffer() {
  const oop span = vm->pointerOfField(1, engineObject());
  return isBitmap(span) && vm->slotCountOf(span) >= 1 && useSpanBuffer(wordsOf(span));
}
bool loadForms() {
  const oop forms = vm->pointerOfField(3, engineObject());
  if (!isPointers(forms)) return false;
  currentForms = forms;
  return true;
}
// The loaded BitBlt stays set up inside the other module, and showSpan relies on it later in the
// same primitive. Its loader can refuse by its result or by the failure flag, so both are checked.
bool loadBitBlt() {
  if (!bitBltFunctionsKnown()) return false;
  const oop bitBlt = vm->pointerOfField(2, engineObject());
  return loadBitBltFrom(bitBlt) && !vm->hasFailed();
}

// These depths divide 32 evenly, so formIn can work out whole pixels per word with a plain
// division.
constexpr bool validDepth(int32_t d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32; }

// Checks a form completely before giving out a raw pointer to its bits: field 0 is the bitmap,
// then width, height and depth as SmallIntegers. The view points into the image's bitmap and must
// not outlive an allocation.
std::optional<FormView> formIn(oop form) {
  if (!isPointers(form) || vm->slotCountOf(form) < 5) return std::nullopt;
  const oop bits = vm->pointerOfField(0, form);
  const auto width = smallIntegerIn(vm->pointerOfField(1, form)), height = smallIntegerIn(vm->pointerOfField(2, form)),
             depth = smallIntegerIn(vm->pointerOfField(3, form));
  if (!isBitmap(bits) || !width || !height || !depth || *width < 0 || *height < 0 || !validDepth(*depth))
    return std::nullopt;
  // Rows are padded to whole words. A width of 10 at depth 8 has 4 pixels per word and (10 + 3) /
  // 4 = 3 words per row, so a height of 5 needs 15 words.
  const int64_t perWord = 32 / *depth;
  const int64_t wordsPerRow = (int64_t(*width) + perWord - 1) / perWord;
  const int64_t slots = vm->slotCountOf(bits);
  // The bitmap must match the dimensions exactly. The product is taken in 64 bits, so a huge width
  // and height cannot wrap round to a small number that happens to match.
  if (slots != int64_t(*height) * wordsPerRow) return std::nullopt;
  return FormView{static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(bits)), static_cast<uint32_t>(slots),
                  *width, *height, *depth, static_cast<uint32_t>(wordsPerRow)};
}

// The callback through which the core reaches a bitmap fill's pixels. The form is checked anew on
// each request, because the image may have changed the array or the form since the fill was added.
bool formAt(uint32_t n, FormView& out) {
  if (!currentForms || n >= uint32_t(vm->slotCountOf(currentForms))) return false;
  const auto form = formIn(vm->pointerOfField(static_cast<int32_t>(n), currentForms));
  if (!form) return false;
  out = *form;
  return true;
}
// The callback that puts finished pixels on the destination. The primitives that display call
// loadBitBlt first, so the BitBlt state is ready by the time this runs.
void showSpan(int32_t left, int32_t right, int32_t y) {
  if (copyBitsFromtoat) copyBitsFromtoat(left, right, y);
}

// Pops the arguments, leaving the receiver as the answer.
void answerReceiver() { vm->pop(vm->currentArgumentCount()); }
// Pops one more than the arguments, because the answer replaces the receiver too. Used at the end,
// once nothing can fail any more.
void answerBoolean(bool b) {
  vm->pop(vm->currentArgumentCount() + 1);
  vm->pushBoolean(b);
}
void answerInteger(int32_t v) {
  vm->pop(vm->currentArgumentCount() + 1);
  vm->pushInteger(v);
}

// --- exporting and importing edges and fills ------------------------------------------

bool isEdgeObject(oop o) { return isPointers(o) && vm->slotCountOf(o) >= 6; }

// Hands an external edge to the image: its index, x, current line, z and remaining line count. The
// edge's place in the buffer is remembered in the header, as that is how importEdge finds it again
// when the image answers.
void exportEdge(uint32_t e, oop edgeObject) {
  word(hw::lastExportedEdge) = e;
  vm->storeIntegerIntoField(0, edgeObject, objInt(e, 2));
  vm->storeIntegerIntoField(1, edgeObject, objInt(e, ew::x));
  // The line being processed, not the y stored in the edge.
  vm->storeIntegerIntoField(2, edgeObject, wordInt(hw::currentY));
  vm->storeIntegerIntoField(3, edgeObject, objInt(e, ew::z));
  vm->storeIntegerIntoField(4, edgeObject, objInt(e, ew::lineCount));
}
// The index and the two x limits written here are compared with the header again in
// primitiveMergeFillFrom, so the image has to give them back unchanged.
void exportFill(uint32_t f, oop fillObject) {
  vm->storeIntegerIntoField(0, fillObject, objInt(f, 2));
  vm->storeIntegerIntoField(1, fillObject, wordInt(hw::lastExportedLeftX));
  vm->storeIntegerIntoField(2, fillObject, wordInt(hw::lastExportedRightX));
  vm->storeIntegerIntoField(3, fillObject, wordInt(hw::currentY));
}
// The last exported edge, checked, with fields 1-4 of the edge object read back.
std::optional<uint32_t> importEdge(oop edgeObject) {
  if (!isEdgeObject(edgeObject)) return std::nullopt;
  // The recorded index lies in a buffer the image can write between two primitives, so it is
  // checked like any other index. Ten words reach up to the right fill, which covers the four
  // words stored below.
  const uint32_t e = word(hw::lastExportedEdge);
  if (checkedObject(e, 10) < 0 || !isEdge(e)) return std::nullopt;
  // All four fields are read before any is stored, so a bad field leaves the edge as it was.
  int32_t v[4];
  for (int i = 0; i < 4; i++) {
    const auto f = smallIntegerIn(vm->pointerOfField(i + 1, edgeObject));
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  objWord(e, ew::x) = static_cast<uint32_t>(v[0]);
  objWord(e, ew::y) = static_cast<uint32_t>(v[1]);
  objWord(e, ew::z) = static_cast<uint32_t>(v[2]);
  objWord(e, ew::lineCount) = static_cast<uint32_t>(v[3]);
  return e;
}

// --- point lists ---------------------------------------------------------------------

std::optional<std::vector<Point>> pointList(oop points, int64_t n, bool wordsOnly) {
  // Accepts three layouts, told apart by size: n words with two 16-bit coordinates each, 2n words
  // with one 32-bit coordinate each, or, unless wordsOnly is set, a pointer object holding n
  // Points. The size must match exactly, so no list is read past its end.
  if (n < 0 || vm->isSmallIntegerOop(points)) return std::nullopt;
  std::vector<Point> out;
  if (vm->isWordObject(points)) {
    const auto w = wordsOf(points);
    if (int64_t(w.size()) == n) {
      // The low half is x and the high half y, both signed: 0xFFFE0005 becomes x = 5, y = -2.
      for (uint32_t v : w) out.push_back({int16_t(v & 0xFFFF), int16_t(v >> 16)});
      return out;
    }
    if (int64_t(w.size()) == 2 * n) {
      for (int64_t i = 0; i < n; i++) out.push_back({int32_t(w[2 * i]), int32_t(w[2 * i + 1])});
      return out;
    }
    return std::nullopt;
  }
  if (wordsOnly || !vm->isPointerObject(points) || vm->slotCountOf(points) != n) return std::nullopt;
  for (int64_t i = 0; i < n; i++) {
    const auto p = pointIn(vm->pointerOfField(static_cast<int32_t>(i), points));
    if (!p) return std::nullopt;
    out.push_back(*p);
  }
  return out;
}

Point transformed(Point p) { return transformPoint(p.x, p.y); }

// Adds a shape segment: a line when the via point meets an end, a curve otherwise.
bool addSegment(Point p0, Point p1, Point p2, int32_t width, uint32_t stroke, uint32_t leftFill, uint32_t rightFill) {
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  // Compared before the transform, on the coordinates the image gave. A control point lying on an
  // end makes the curve straight.
  if (same(p0, p1) || same(p1, p2)) {
    // All three points coincide, so there is nothing to draw. That counts as success and the shape
    // goes on with its next segment.
    if (same(p0, p2)) return true;
    return addLine(transformed(p0), transformed(p2), width, stroke, leftFill, rightFill);
  }
  // The last argument turns off the piece-space check that primitiveAddBezier asks for; the shape
  // primitives have already tested for room across their segments.
  return addCurve(transformed(p0), transformed(p1), transformed(p2), width, stroke, leftFill, rightFill, false);
}

struct ShapeFills {
  uint32_t fill, border;
  int32_t width;
};
// The common fill and width handling of polygons and Bézier shapes; false
// when it stopped. `nothing` is set when the shape adds no edges.
bool prepareShape(ShapeFills& s, bool& nothing) {
  // Both colours are replaced in place before the tests below, so a colour that transforms to 0
  // counts as no colour.
  if (!transformColor(s.border, s.border) || !transformColor(s.fill, s.fill)) return false;
  nothing = false;
  // With a border and a width the shape is stroked. Without a stroke and without a fill it adds
  // nothing. A fill alone still gets its nonzero width transformed, but the border of 0 keeps it
  // from being stroked.
  if (s.border != 0 && s.width != 0) s.width = transformWidth(s.width);
  else if (s.fill == 0) nothing = true;
  else if (s.width != 0) s.width = transformWidth(s.width);
  return true;
}

// Unlike a bare hasFreeWords, this also records the reason, so the image can tell a full buffer
// from a bad argument and retry with a larger one through primitiveCopyBuffer.
bool hasFree(uint64_t n) {
  if (hasFreeWords(n)) return true;
  stop(outOfSpace);
  return false;
}

// Reads n numbers (a word object of n floats, or n SmallIntegers/Floats).
std::optional<std::vector<float>> numbersIn(oop o, int n) {
  if (vm->isSmallIntegerOop(o) || vm->slotCountOf(o) != n) return std::nullopt;
  std::vector<float> out;
  if (vm->isWordObject(o)) {
    // The words hold 32-bit float bit patterns, so they are reinterpreted, not converted:
    // 0x3F800000 is 1.0.
    for (uint32_t w : wordsOf(o)) out.push_back(std::bit_cast<float>(w));
    return out;
  }
  if (!vm->isPointerObject(o)) return std::nullopt;
  for (int i = 0; i < n; i++) {
    const auto v = numberIn(vm->pointerOfField(i, o));
    if (!v) return std::nullopt;
    out.push_back(static_cast<float>(*v));
  }
  return out;
}

}  // namespace

// --- module entries ------------------------------------------------------------------

int32_t setInterpreter(InterpreterProxy* proxy) {
  const int32_t ok = acceptInterpreterProxy(proxy, vm);
  setCallbacks({formAt, showSpan});
  profileClock = clockNow;
  return ok;
}
const char* getModuleName() { return "B2DPlugin 3 May 2002 (i)"; }
// Answers 0 when the BitBlt functions cannot be found, which tells the virtual machine that the
// module could not start.
int32_t initialiseModule() { return lookUpBitBlt() ? 1 : 0; }
// The pointers lead into the code of the module that is going away, so they must be dropped before
// anything calls them. The next loadBitBlt looks them up again.
void moduleUnloaded(const char* moduleName) {
  if (moduleName && std::string(moduleName) == "BitBltPlugin") loadBitBltFrom = nullptr, copyBitsFromtoat = nullptr;
}

// --- buffer and settings ----------------------------------------------------------------

void primitiveInitializeBuffer() {
  if (!takes(vm, 1)) return;
  const oop buffer = vm->stackAt(0);
  // The argument is the raw buffer, not an engine, and has no valid header yet. So its size is
  // checked here instead of through loadEngine.
  if (!isWords(vm, buffer) || vm->slotCountOf(buffer) < int32_t(minimumBufferSize)) return fail();
  initializeBuffer(wordsOf(buffer));
  // Replaces receiver and argument together, so the answer is the buffer itself.
  vm->popThenPush(2, buffer);
}

void primitiveCopyBuffer() {
  if (!takes(vm, 2)) return;
  const oop from = vm->stackAt(1), to = vm->stackAt(0);
  // The source must already be a valid work buffer. The target needs only the same class and at
  // least the same size, since its old contents do not matter.
  if (!isWords(vm, from) || !isWords(vm, to) || vm->classOf(from) != vm->classOf(to) ||
      vm->slotCountOf(to) < vm->slotCountOf(from) || !isValidWorkBuffer(wordsOf(from)))
    return fail();
  if (!copyBuffer(wordsOf(from), wordsOf(to))) return fail();
  answerReceiver();
}

void primitiveSetAALevel() {
  if (!takes(vm, 1)) return;
  const auto level = smallIntegerIn(vm->stackAt(0));
  // The argument is parsed before the engine is loaded, so a bad one fails without touching the
  // header. The state must still accept shapes.
  if (!level || !loadEngineIn(accepting)) return fail();
  setAALevel(*level);
  answerReceiver();
}

void primitiveSetClipRect() {
  if (!takes(vm, 1)) return;
  const oop rect = vm->stackAt(0);
  if (!isPointers(rect) || vm->slotCountOf(rect) < 2) return fail();
  const auto origin = pointIn(vm->pointerOfField(0, rect)), corner = pointIn(vm->pointerOfField(1, rect));
  if (!origin || !corner || !loadEngineIn(accepting)) return fail();
  word(hw::clipMinX) = uint32_t(origin->x), word(hw::clipMinY) = uint32_t(origin->y);
  word(hw::clipMaxX) = uint32_t(corner->x), word(hw::clipMaxY) = uint32_t(corner->y);
  answerReceiver();
}

void primitiveSetOffset() {
  if (!takes(vm, 1)) return;
  const auto p = pointIn(vm->stackAt(0));
  if (!p || !loadEngineIn(accepting)) return fail();
  word(hw::destOffsetX) = uint32_t(p->x), word(hw::destOffsetY) = uint32_t(p->y);
  answerReceiver();
}

void primitiveSetDepth() {
  if (!takes(vm, 1)) return;
  const auto d = smallIntegerIn(vm->stackAt(0));
  if (!d || !loadEngineIn(accepting)) return fail();
  word(hw::currentZ) = uint32_t(*d);
  answerReceiver();
}

void primitiveSetEdgeTransform() {
  if (!takes(vm, 1)) return;
  const oop t = vm->stackAt(0);
  std::optional<std::vector<float>> values;
  // For nil the conversion is skipped and values stays empty, which below means that the transform
  // is switched off.
  if (t != vm->nilObject() && !(values = numbersIn(t, 6))) return fail();
  if (!loadEngineIn(accepting)) return fail();
  // The flag is 0 while the matrix words change and goes back to 1 only when all six are stored.
  // For nil the old words stay but are disregarded.
  word(hw::edgeTransformFlag) = 0;
  // The current destination offset is added into the third and sixth numbers. With an x offset of
  // 10, a third number of 2.5 is stored as 12.5. A later primitiveSetOffset does not change a
  // stored transform, so the offset has to be set first.
  if (values) {
    (*values)[2] += float(wordInt(hw::destOffsetX));
    (*values)[5] += float(wordInt(hw::destOffsetY));
    for (int i = 0; i < 6; i++) word(hw::edgeTransform + i) = std::bit_cast<uint32_t>((*values)[i]);
    word(hw::edgeTransformFlag) = 1;
  }
  answerReceiver();
}

void primitiveSetColorTransform() {
  if (!takes(vm, 1)) return;
  const oop t = vm->stackAt(0);
  std::optional<std::vector<float>> values;
  if (t != vm->nilObject() && !(values = numbersIn(t, 8))) return fail();
  if (!loadEngineIn(accepting)) return fail();
  word(hw::colorTransformFlag) = 0;
  if (values) {
    // Every second number, at positions 1, 3, 5 and 7, is scaled by 256 before it is stored: 0.5
    // becomes 128.0. The numbers between them stay as given.
    for (int i = 1; i < 8; i += 2) (*values)[i] *= 256.0f;
    for (int i = 0; i < 8; i++) word(hw::colorTransform + i) = std::bit_cast<uint32_t>((*values)[i]);
    word(hw::colorTransformFlag) = 1;
  }
  answerReceiver();
}

// --- shapes -------------------------------------------------------------------------------

void primitiveAddLine() {
  if (!takes(vm, 4)) return;
  const auto p = pointIn(vm->stackAt(3)), q = pointIn(vm->stackAt(2));
  const auto left = fillIn(vm->stackAt(1)), right = fillIn(vm->stackAt(0));
  // The fills are tested after the engine is loaded, because a fill may be an index into this very
  // buffer. The short-circuit order of the condition ensures it.
  if (!p || !q || !left || !right || !loadEngineIn(accepting) || !fillPasses(*left) || !fillPasses(*right))
    return fail();
  uint32_t l, r;
  // Fails when the core stops for a translucent colour while a flush is pending. The image can see
  // this from the stop reason, flush and try again.
  if (!transformColor(*left, l) || !transformColor(*right, r)) return fail();
  if (!addLine(transformed(*p), transformed(*q), 0, 0, l, r)) return fail();
  answerReceiver();
}

void primitiveAddBezier() {
  if (!takes(vm, 5)) return;
  // The arguments come in the order start, end, control point, while addCurve wants the control
  // point in the middle. Hence stack positions 4, 3 and 2 go to p0, p2 and p1.
  const auto p0 = pointIn(vm->stackAt(4)), p2 = pointIn(vm->stackAt(3)), p1 = pointIn(vm->stackAt(2));
  const auto left = fillIn(vm->stackAt(1)), right = fillIn(vm->stackAt(0));
  if (!p0 || !p1 || !p2 || !left || !right || !loadEngineIn(accepting) || !fillPasses(*left) || !fillPasses(*right))
    return fail();
  uint32_t l, r;
  if (!transformColor(*left, l) || !transformColor(*right, r)) return fail();
  if (!addCurve(transformed(*p0), transformed(*p1), transformed(*p2), 0, 0, l, r, true)) return fail();
  answerReceiver();
}

namespace {
// Fill, border width, border fill: the last three arguments of the filled shapes.
std::optional<ShapeFills> shapeFillArguments() {
  // Position 0 is the top of the stack, so the last argument is the border fill, the one before it
  // the width and the third from last the fill.
  const auto fill = fillIn(vm->stackAt(2)), border = fillIn(vm->stackAt(0));
  const auto width = smallIntegerIn(vm->stackAt(1));
  if (!fill || !border || !width) return std::nullopt;
  return ShapeFills{*fill, *border, *width};
}
}  // namespace

void primitiveAddPolygon() {
  if (!takes(vm, 5)) return;
  const auto count = smallIntegerIn(vm->stackAt(3));
  auto fills = shapeFillArguments();
  if (!count || !fills) return fail();
  const auto points = pointList(vm->stackAt(4), *count, false);
  if (!points || !loadEngineIn(accepting) || !fillPasses(fills->fill) || !fillPasses(fills->border)) return fail();
  bool nothing;
  if (!prepareShape(*fills, nothing)) return fail();
  // Set after the colours are transformed, since transformColor stops on a translucent colour
  // while this is set. Setting it sooner would make a translucent shape fail because of its own
  // flag.
  word(hw::needsFlush) = 1;
  if (!nothing) {
    const bool stroked = fills->border != 0 && fills->width != 0;
    // A plain line takes 16 words and a wide one 21, as the edge word layout shows. The test
    // counts points rather than lines: five stroked points ask for 105 words. pointList has
    // already refused a negative count.
    if (!hasFree(uint64_t(*count) * (stroked ? 21 : 16))) return fail();
    // Joins neighbouring points only and adds no closing edge: n points give n - 1 lines. A closed
    // outline must repeat its first point at the end, and a list of one point adds nothing.
    for (size_t i = 1; i < points->size(); i++)
      if (!addLine(transformed((*points)[i - 1]), transformed((*points)[i]), fills->width, fills->border, fills->fill, 0))
        return fail();
  }
  answerReceiver();
}

namespace {
// A rectangle's or oval's arguments (origin, corner, fill, width, border),
// the engine loaded to accept shapes and both colours transformed; nothing
// when any of that fails.
struct BoxShape {
  Point origin, corner;
  uint32_t fill, border;
  int32_t width;
};
// Does the work common to the rectangle and the oval up to the point where they differ. The width
// is passed on untransformed, and each caller transforms it only if it draws a border.
std::optional<BoxShape> boxShapeArguments() {
  if (!takes(vm, 5)) return std::nullopt;
  const auto origin = pointIn(vm->stackAt(4)), corner = pointIn(vm->stackAt(3));
  auto fills = shapeFillArguments();
  if (!origin || !corner || !fills || !loadEngineIn(accepting) || !fillPasses(fills->fill) ||
      !fillPasses(fills->border))
    return std::nullopt;
  BoxShape box{*origin, *corner, 0, 0, fills->width};
  if (!transformColor(fills->border, box.border) || !transformColor(fills->fill, box.fill)) return std::nullopt;
  word(hw::needsFlush) = 1;
  return box;
}
}  // namespace

void primitiveAddRect() {
  const auto box = boxShapeArguments();
  if (!box) return fail();
  const uint32_t f = box->fill, b = box->border;
  // With no fill and no visible border there is nothing to add, and the primitive succeeds.
  if (!(f == 0 && (b == 0 || box->width == 0))) {
    if (!hasFree(64)) return fail();
    const int32_t w = box->width > 0 && b != 0 ? transformWidth(box->width) : 0;
    // Four corners with the first repeated, so the loop closes the outline. Origin 0@0 and corner
    // 10@20 give (0,0), (10,0), (10,20), (0,20), (0,0). Each corner is transformed by itself, so a
    // rotating transform gives a slanted shape, not an upright box.
    const Point c[5] = {box->origin, {box->corner.x, box->origin.y}, box->corner, {box->origin.x, box->corner.y},
                        box->origin};
    for (int i = 0; i < 4; i++)
      if (!addLine(transformed(c[i]), transformed(c[i + 1]), w, b, 0, f)) return fail();
  }
  answerReceiver();
}

void primitiveAddOval() {
  const auto box = boxShapeArguments();
  if (!box) return fail();
  const uint32_t f = box->fill, b = box->border;
  if (!(f == 0 && (b == 0 || box->width < 1))) {
    if (!hasFree(256)) return fail();
    const int32_t w = box->width > 0 && b != 0 ? transformWidth(box->width) : 0;
    // The box corners go in untransformed, unlike those of the rectangle, which are transformed
    // before addLine.
    if (!addOval(box->origin, box->corner, f, w, b)) return fail();
  }
  answerReceiver();
}

void primitiveAddBezierShape() {
  if (!takes(vm, 5)) return;
  const auto segments = smallIntegerIn(vm->stackAt(3));
  auto fills = shapeFillArguments();
  // A negative count is refused here, before it is multiplied by three. The product below is taken
  // in 64 bits, so a large count cannot wrap.
  if (!segments || !fills || *segments < 0) return fail();
  const auto points = pointList(vm->stackAt(4), int64_t(*segments) * 3, false);
  if (!points || !loadEngineIn(accepting) || !fillPasses(fills->fill) || !fillPasses(fills->border)) return fail();
  bool nothing;
  if (!prepareShape(*fills, nothing)) return fail();
  word(hw::needsFlush) = 1;
  if (!nothing) {
    const bool stroked = fills->border != 0 && fills->width != 0;
    if (!hasFree(uint64_t(*segments) * (stroked ? 21 : 16))) return fail();
    // Three points per segment, in the order start, control, end; segment 2 uses points 6, 7 and
    // 8. This differs from the argument order of primitiveAddBezier.
    for (int64_t i = 0; i < *segments; i++)
      if (!addSegment((*points)[3 * i], (*points)[3 * i + 1], (*points)[3 * i + 2], fills->width, fills->border,
                      fills->fill, 0))
        return fail();
  }
  answerReceiver();
}

namespace {
// A run-length list (length << 16 | value) whose lengths add up to n, each
// value at most maxValue: expanded.
std::optional<std::vector<uint32_t>> runs(oop list, int64_t n, uint32_t maxValue) {
  if (!isWords(vm, list)) return std::nullopt;
  std::vector<uint32_t> out;
  for (uint32_t run : wordsOf(list)) {
    const uint32_t length = run >> 16, value = run & 0xFFFF;
    // Tested before the run is expanded, so the result never grows past n, whatever lengths the
    // list claims. For n = 5 the runs 0x00030001 and 0x00020000 expand to 1, 1, 1, 0, 0.
    if (value > maxValue || int64_t(out.size()) + length > n) return std::nullopt;
    out.insert(out.end(), length, value);
  }
  // A list that ends early is refused too, so callers may index the result up to n - 1 without
  // further checks.
  if (int64_t(out.size()) != n) return std::nullopt;
  return out;
}
}  // namespace

void primitiveAddCompressedShape() {
  if (!takes(vm, 7)) return;
  const auto segments = smallIntegerIn(vm->stackAt(5));
  const oop fillList = vm->stackAt(0);
  if (!segments || *segments < 0 || !isWords(vm, fillList)) return fail();
  // Points must come as words here; a pointer object of Points is refused.
  const auto points = pointList(vm->stackAt(6), int64_t(*segments) * 3, true);
  const uint32_t fillCount = uint32_t(vm->slotCountOf(fillList));
  // Fills are given as positions in the fill list, so their limit is the list's size. The widths
  // are limited just by their 16 bits.
  const auto lefts = runs(vm->stackAt(4), *segments, fillCount), rights = runs(vm->stackAt(3), *segments, fillCount),
             widths = runs(vm->stackAt(2), *segments, 0xFFFF), strokes = runs(vm->stackAt(1), *segments, fillCount);
  if (!points || !lefts || !rights || !widths || !strokes || !loadEngineIn(accepting)) return fail();
  const std::vector<uint32_t> fillIndex(wordsOf(fillList).begin(), wordsOf(fillList).end());
  for (uint32_t f : fillIndex)
    if (!fillPasses(f)) return fail();
  word(hw::needsFlush) = 1;
  if (!hasFree(uint64_t(*segments) * 16)) return fail();
  // Positions count from 1 and 0 means no fill: value 2 reads fillIndex[1]. The limit given to
  // runs keeps the subtraction and the index in range.
  auto listed = [&](uint32_t v) { return v == 0 ? 0u : fillIndex[v - 1]; };
  for (int64_t i = 0; i < *segments; i++) {
    uint32_t l, r;
    if (!transformColor(listed((*lefts)[i]), l) || !transformColor(listed((*rights)[i]), r)) return fail();
    const uint32_t stroke = listed((*strokes)[i]);
    const int32_t w = (*widths)[i] ? transformWidth(int32_t((*widths)[i])) : 0;
    // With the same fill on both sides and no stroke, crossing the segment would change nothing in
    // the picture, so no edge is spent on it.
    if (l == r && !(w != 0 && stroke != 0)) continue;
    if (!addSegment((*points)[3 * i], (*points)[3 * i + 1], (*points)[3 * i + 2], w, stroke, l, r)) return fail();
  }
  answerReceiver();
}

void primitiveRegisterExternalEdge() {
  if (!takes(vm, 6)) return;
  const auto index = smallIntegerIn(vm->stackAt(5)), x = smallIntegerIn(vm->stackAt(4)),
             y = smallIntegerIn(vm->stackAt(3)), z = smallIntegerIn(vm->stackAt(2));
  const auto left = fillIn(vm->stackAt(1)), right = fillIn(vm->stackAt(0));
  if (!index || !x || !y || !z || !left || !right || !loadEngineIn(accepting) || !fillPasses(*left) ||
      !fillPasses(*right))
    return fail();
  uint32_t l, r;
  if (!transformColor(*left, l) || !transformColor(*right, r)) return fail();
  // The position goes in as given, without the edge transform that points of ordinary shapes go
  // through.
  if (!addExternalEdge(*index, *x, *y, *z, l, r)) return fail();
  answerReceiver();
}

void primitiveRegisterExternalFill() {
  if (!takes(vm, 1)) return;
  const auto index = smallIntegerIn(vm->stackAt(0));
  if (!index || !loadEngineIn(accepting)) return fail();
  const int64_t f = addExternalFill(*index);
  if (f < 0) return fail();
  // The answer is the new fill's index, which the image can then use as a fill value in the shape
  // primitives.
  answerInteger(static_cast<int32_t>(f));
}

void primitiveAddGradientFill() {
  if (!takes(vm, 5)) return;
  const oop ramp = vm->stackAt(4);
  const auto origin = pointIn(vm->stackAt(3)), direction = pointIn(vm->stackAt(2)), normal = pointIn(vm->stackAt(1));
  const auto radial = booleanIn(vm->stackAt(0));
  if (!isBitmap(ramp) || !origin || !direction || !normal || !radial || !loadEngineIn(accepting)) return fail();
  // Works on a copy, so the colours stay the same while the core writes into the work buffer, even
  // if the image passed one object as both.
  const std::vector<uint32_t> colors(wordsOf(ramp).begin(), wordsOf(ramp).end());
  const int64_t f = addGradientFill(colors, *origin, *direction, *normal, *radial);
  if (f < 0) return fail();
  vm->pop(6);
  // Makes a 32-bit positive integer, since a fill index need not fit into a SmallInteger.
  vm->push(vm->positive32BitFor(static_cast<uint32_t>(f)));
}

void primitiveAddBitmapFill() {
  if (!takes(vm, 7)) return;
  const auto form = formIn(vm->stackAt(6));
  const oop map = vm->stackAt(5);
  const auto tile = booleanIn(vm->stackAt(4));
  const auto origin = pointIn(vm->stackAt(3)), direction = pointIn(vm->stackAt(2)), normal = pointIn(vm->stackAt(1));
  const auto number = smallIntegerIn(vm->stackAt(0));
  if (!form || !tile || !origin || !direction || !normal || !number || *number < 1) return fail();
  std::vector<uint32_t> colors;
  if (map != vm->nilObject()) {
    // A colour map is accepted for depths up to 8 and must have one entry per pixel value: 16
    // entries for depth 4, 256 for depth 8. This also keeps the shift small. For nil the map stays
    // empty.
    if (!isBitmap(map) || form->depth > 8 || vm->slotCountOf(map) != (1 << form->depth)) return fail();
    colors.assign(wordsOf(map).begin(), wordsOf(map).end());
  }
  if (!loadEngineIn(accepting)) return fail();
  const int64_t f = addBitmapFill(*form, colors, *tile, *origin, *direction, *normal, uint32_t(*number));
  if (f < 0) return fail();
  vm->pop(8);
  vm->push(vm->positive32BitFor(static_cast<uint32_t>(f)));
}

// --- processing -----------------------------------------------------------------------------

void primitiveInitializeProcessing() {
  if (!takes(vm, 0)) return;
  if (!loadEngineIn(accepting) || !loadSpanBuffer()) return fail();
  {
    // The inner block ends the time measurement before the result is handled, so just the core's
    // pass is counted. The other primitives with such a block do the same.
    ProfileScope p(profInit);
    initializeProcessing();
  }
  // When the core stopped, the state stays at accepting and rendering has not begun.
  if (stopped()) return fail();
  setState(addingFromGET);
  answerReceiver();
}

void primitiveNextGlobalEdgeEntry() {
  // Answers true when the global edges for this line are done, and false when an external edge was
  // written into the argument. The image then steps that edge, gives it back through
  // primitiveAddActiveEdgeEntry and calls this again.
  if (!takes(vm, 1)) return;
  const oop edgeObject = vm->stackAt(0);
  if (!isEdgeObject(edgeObject) || !loadEngineIn(addingFromGET)) return fail();
  PassResult r;
  {
    ProfileScope p(profGET);
    r = globalEdgePass();
  }
  if (r == PassResult::stopped) return fail();
  if (r == PassResult::external) {
    // Must come before the start is advanced, as the entry is read at the start. Advancing it
    // afterwards makes the next pass go on behind this edge instead of exporting it again.
    exportEdge(globalEdgeAt(word(hw::getStart)), edgeObject);
    word(hw::getStart) += 1;
    setState(waitingForEdge);
    return answerBoolean(false);
  }
  // Prepares the fill phase: ask for a cleared span buffer, begin at the first active edge and
  // empty the top area, which grows down from the end of the buffer.
  setState(scanningAET);
  word(hw::clearSpanBuffer) = 1;
  word(hw::aetStart) = 0;
  word(hw::bufferTop) = word(hw::size);
  answerBoolean(true);
}

void primitiveAddActiveEdgeEntry() {
  if (!takes(vm, 1)) return;
  if (!loadEngineIn(waitingForEdge)) return fail();
  ProfileScope p(profAddAET);
  const auto e = importEdge(vm->stackAt(0));
  if (!e) return fail();
  // Room for the one entry by which the active edge table may grow.
  if (!hasFree(1)) return fail();
  // An edge the image returns with no lines left is finished and never becomes active.
  if (objInt(*e, ew::lineCount) > 0) insertActiveEdge(*e);
  if (stopped()) return fail();
  // Back to the global edges, since more of them may start on the same line.
  setState(addingFromGET);
  answerReceiver();
}

void primitiveNextFillEntry() {
  if (!takes(vm, 1)) return;
  const oop fillObject = vm->stackAt(0);
  if (!isEdgeObject(fillObject) || !loadEngineIn(scanningAET) || !loadSpanBuffer() || !loadForms()) return fail();
  PassResult r;
  {
    ProfileScope p(profFill);
    if (word(hw::clearSpanBuffer) && (wordInt(hw::currentY) & aaScanMaskNow()) == 0) clearSpanBuffer();
    // Reset even if nothing was cleared. When the image calls again after merging an external
    // fill, the pass resumes on the same line and the pixels painted so far must survive.
    word(hw::clearSpanBuffer) = 0;
    r = fillPass();
  }
  if (r == PassResult::stopped) return fail();
  if (r == PassResult::external) {
    exportFill(word(hw::lastExportedFill), fillObject);
    setState(waitingForFill);
    return answerBoolean(false);
  }
  word(hw::bufferTop) = word(hw::size);
  word(hw::spanEndAA) = 0;
  setState(blitBuffer);
  answerBoolean(true);
}

void primitiveMergeFillFrom() {
  if (!takes(vm, 2)) return;
  const oop fillObject = vm->stackAt(1), bitmap = vm->stackAt(0);
  if (!isEdgeObject(fillObject) || !isBitmap(bitmap) || !loadEngineIn(waitingForFill) || !loadSpanBuffer())
    return fail();
  ProfileScope p(profMerge);
  const uint32_t f = word(hw::lastExportedFill);
  if (checkedObject(f, 4) < 0) return fail();
  const auto index = smallIntegerIn(vm->pointerOfField(0, fillObject)),
             left = smallIntegerIn(vm->pointerOfField(1, fillObject)),
             right = smallIntegerIn(vm->pointerOfField(2, fillObject));
  // The image must return the fill and the x limits just as exportFill wrote them. This ties the
  // pixels to the span that is waiting for them.
  if (!index || !left || !right || *index != objInt(f, 2) || *left != wordInt(hw::lastExportedLeftX) ||
      *right != wordInt(hw::lastExportedRightX))
    return fail();
  if (!mergeFill(wordsOf(bitmap))) return fail();
  // The line is not finished: primitiveNextFillEntry has to be called again to go on with the
  // remaining active edges.
  setState(scanningAET);
  answerReceiver();
}

void primitiveDisplaySpanBuffer() {
  if (!takes(vm, 0)) return;
  if (!loadEngineIn(blitBuffer) || !loadSpanBuffer() || !loadBitBlt()) return fail();
  ProfileScope p(profDisplay);
  const int32_t mask = aaScanMaskNow();
  if ((wordInt(hw::currentY) & mask) == mask) {
    showSpanBuffer();
    ProfileScope f(profFinish);
    finishedTest();
  }
  // finishedTest may just have set the completed state, which must not be overwritten. Otherwise
  // the next line begins with an update pass from the first active edge.
  if (state() != completed) {
    word(hw::aetStart) = 0;
    word(hw::currentY) += 1;
    setState(updateEdges);
  }
  answerReceiver();
}

void primitiveNextActiveEdgeEntry() {
  if (!takes(vm, 1)) return;
  const oop edgeObject = vm->stackAt(0);
  if (!isEdgeObject(edgeObject) || !loadEngine(engineObject())) return fail();
  // Completion is a normal answer here, not a failure, so an image that drives the steps itself
  // can leave its loop. That is why the state is tested by hand instead of with loadEngineIn.
  if (state() == completed) return answerBoolean(true);
  if (state() != updateEdges) return stop(wrongState), fail();
  PassResult r;
  {
    ProfileScope p(profUpdate);
    r = activeEdgeUpdatePass();
  }
  if (r == PassResult::stopped) return fail();
  if (r == PassResult::external) {
    // The active start is not advanced, in contrast to the export of global edges:
    // changedActiveEdge works on the edge at that very position once the image has stepped it.
    exportEdge(activeEdgeAt(word(hw::aetStart)), edgeObject);
    setState(waitingChange);
    return answerBoolean(false);
  }
  // Closes the cycle: the next line starts again with the global edges.
  setState(addingFromGET);
  answerBoolean(true);
}

void primitiveChangedActiveEdgeEntry() {
  if (!takes(vm, 1)) return;
  if (!loadEngineIn(waitingChange)) return fail();
  ProfileScope p(profChanged);
  const auto e = importEdge(vm->stackAt(0));
  if (!e || !changedActiveEdge(*e)) return fail();
  setState(updateEdges);
  answerReceiver();
}

namespace {
void renderPrimitive(bool wholeImage) {
  if (!takes(vm, 2)) return;
  const oop edgeObject = vm->stackAt(1), fillObject = vm->stackAt(0);
  if (!isEdgeObject(edgeObject) || !isEdgeObject(fillObject) || !loadEngine(engineObject())) return fail();
  const uint32_t s = state();
  // In these states the image still owes an answer for an external edge or fill. It must give it
  // through the matching import primitive before the loop can go on.
  if (s == waitingForEdge || s == waitingForFill || s == waitingChange) return stop(wrongState), fail();
  if (!loadSpanBuffer() || !loadBitBlt() || !loadForms()) return fail();
  renderLoop(wholeImage);
  // For an external object, fills in the argument that the image has to work on. The import
  // primitives insist on the matching waiting state, which is not set here, so it has to come out
  // of renderLoop. Any other reason is just answered: 0 when nothing stopped the loop, 1 for lack
  // of space.
  switch (word(hw::stopReason)) {
    case externalEdgeAdd:
      exportEdge(globalEdgeAt(word(hw::getStart)), edgeObject);
      word(hw::getStart) += 1;
      break;
    case externalFillMerge: exportFill(word(hw::lastExportedFill), fillObject); break;
    case externalEdgeStep: exportEdge(activeEdgeAt(word(hw::aetStart)), edgeObject); break;
  }
  if (vm->hasFailed()) return;
  answerInteger(wordInt(hw::stopReason));
}
}  // namespace

void primitiveRenderScanline() { renderPrimitive(false); }
void primitiveRenderImage() { renderPrimitive(true); }

// --- queries -------------------------------------------------------------------------------

void primitiveFinishedProcessing() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  ProfileScope p(profFinish);
  answerBoolean(state() == completed);
}
void primitiveAbortProcessing() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  // Works from any state. Afterwards primitives that need another state refuse, and
  // primitiveNextActiveEdgeEntry answers true.
  setState(completed);
  answerReceiver();
}
void primitiveNeedsFlush() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  answerBoolean(word(hw::needsFlush) != 0);
}
void primitiveNeedsFlushPut() {
  if (!takes(vm, 1)) return;
  const auto flag = booleanIn(vm->stackAt(0));
  if (!flag || !loadEngine(engineObject())) return fail();
  word(hw::needsFlush) = *flag ? 1 : 0;
  answerReceiver();
}
void primitiveGetDepth() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  answerInteger(wordInt(hw::currentZ));
}
void primitiveGetAALevel() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  answerInteger(wordInt(hw::aaLevel));
}
void primitiveGetFailureReason() {
  if (!takes(vm, 0)) return;
  // Keeps the stop reason, which an ordinary load resets. So the image must ask right after the
  // failure, before it calls another primitive that loads the engine.
  if (!loadEngine(engineObject(), true)) return fail();
  answerInteger(wordInt(hw::stopReason));
}
void primitiveGetOffset() {
  if (!takes(vm, 0)) return;
  if (!loadEngine(engineObject())) return fail();
  // Both values are read before the point is allocated, since the allocation may move the work
  // buffer that the core's view points into.
  const int32_t x = wordInt(hw::destOffsetX), y = wordInt(hw::destOffsetY);
  const oop p = vm->newPoint(x, y);
  if (vm->hasFailed() || !p) return;
  vm->popThenPush(1, p);
}
void primitiveGetClipRect() {
  if (!takes(vm, 1)) return;
  oop rect = vm->stackAt(0);
  if (!isPointers(rect) || vm->slotCountOf(rect) < 2 || !loadEngine(engineObject())) return fail();
  // Read out before the first allocation, after which the view of the work buffer can no longer be
  // relied on.
  const int32_t minX = wordInt(hw::clipMinX), minY = wordInt(hw::clipMinY), maxX = wordInt(hw::clipMaxX),
                maxY = wordInt(hw::clipMaxY);
  // Each newPoint may move objects, so the rectangle and the first point are parked where the
  // collector updates them. They come back in reverse order, origin first, then the rectangle.
  vm->pushRemappable(rect);
  const oop origin = vm->newPoint(minX, minY);
  vm->pushRemappable(origin);
  const oop corner = vm->newPoint(maxX, maxY);
  const oop o = vm->popRemappable();
  rect = vm->popRemappable();
  // Tested after both pops, so a failed allocation still leaves the remap stack balanced.
  if (vm->hasFailed() || !o || !corner) return;
  vm->storePointerIntoField(0, rect, o);
  vm->storePointerIntoField(1, rect, corner);
  vm->popThenPush(2, rect);
}
namespace {
// Shared by the three statistics primitives: reads count header words beginning at first, step
// words apart, after checking that the output has room for them.
void addStatistics(int first, int step, int count) {
  if (!takes(vm, 1)) return;
  const oop out = vm->stackAt(0);
  if (!isWords(vm, out) || vm->slotCountOf(out) < count || !loadEngine(engineObject())) return fail();
  const auto w = wordsOf(out);
  // Adds to what the array already holds, so the image can total several engines or frames. It
  // must start from zeros for plain figures.
  for (int i = 0; i < count; i++) w[size_t(i)] += word(first + step * i);
  answerReceiver();
}
}  // namespace
// Counts and times are interleaved in pairs: the counts are header words 91, 93 up to 107, the
// times words 90, 92 up to 106.
void primitiveGetCounts() { addStatistics(hw::profile + 1, 2, 9); }
void primitiveGetTimes() { addStatistics(hw::profile, 2, 9); }
void primitiveGetBezierStats() { addStatistics(hw::bezierStats, 1, 4); }

// The switch is one global for all engines, so no engine is loaded. The previous setting is
// answered so that the caller can restore it.
void primitiveDoProfileStats() {
  if (!takes(vm, 1)) return;
  const auto flag = booleanIn(vm->stackAt(0));
  if (!flag) return fail();
  const bool old = profiling;
  profiling = *flag;
  answerBoolean(old);
}

void primitiveSetBitBltPlugin() {
  if (!takes(vm, 1)) return;
  const oop name = vm->stackAt(0);
  if (vm->isSmallIntegerOop(name) || !vm->isByteObject(name)) return fail();
  const int32_t length = vm->byteCountOf(name);
  if (length > 255) return fail();
  const std::string newName(static_cast<const char*>(vm->firstIndexableFieldAddress(name)), size_t(length));
  // Naming the module already in use succeeds without a new lookup.
  if (newName != bitBltModuleName) {
    const std::string oldName = bitBltModuleName;
    bitBltModuleName = newName;
    if (!lookUpBitBlt()) {
      // The failed lookup has overwritten the function pointers, so restoring the name is not
      // enough: the old module is looked up again to get its functions back.
      bitBltModuleName = oldName;
      lookUpBitBlt();
      return fail();
    }
  }
  answerReceiver();
}

namespace {
constexpr modules::ModuleRows rows{"B2DPlugin"};
// Builds the exported name from the function's own name, so the two cannot drift apart.
#define B2D_ROW(name) rows.primitive(#name, name)
// The names under which the virtual machine finds this module's functions. A new primitive needs a
// row here to be callable from the image.
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("moduleUnloaded", moduleUnloaded),
    B2D_ROW(primitiveInitializeBuffer), B2D_ROW(primitiveCopyBuffer), B2D_ROW(primitiveSetAALevel),
    B2D_ROW(primitiveSetClipRect), B2D_ROW(primitiveSetOffset), B2D_ROW(primitiveSetDepth),
    B2D_ROW(primitiveSetEdgeTransform), B2D_ROW(primitiveSetColorTransform), B2D_ROW(primitiveAddLine),
    B2D_ROW(primitiveAddBezier), B2D_ROW(primitiveAddPolygon), B2D_ROW(primitiveAddRect), B2D_ROW(primitiveAddOval),
    B2D_ROW(primitiveAddBezierShape), B2D_ROW(primitiveAddCompressedShape), B2D_ROW(primitiveAddGradientFill),
    B2D_ROW(primitiveAddBitmapFill), B2D_ROW(primitiveRegisterExternalEdge), B2D_ROW(primitiveRegisterExternalFill),
    B2D_ROW(primitiveInitializeProcessing), B2D_ROW(primitiveNextGlobalEdgeEntry),
    B2D_ROW(primitiveAddActiveEdgeEntry), B2D_ROW(primitiveNextFillEntry), B2D_ROW(primitiveMergeFillFrom),
    B2D_ROW(primitiveDisplaySpanBuffer), B2D_ROW(primitiveNextActiveEdgeEntry),
    B2D_ROW(primitiveChangedActiveEdgeEntry), B2D_ROW(primitiveRenderScanline), B2D_ROW(primitiveRenderImage),
    B2D_ROW(primitiveFinishedProcessing), B2D_ROW(primitiveAbortProcessing), B2D_ROW(primitiveNeedsFlush),
    B2D_ROW(primitiveNeedsFlushPut), B2D_ROW(primitiveGetDepth), B2D_ROW(primitiveGetAALevel),
    B2D_ROW(primitiveGetFailureReason), B2D_ROW(primitiveGetOffset), B2D_ROW(primitiveGetClipRect),
    B2D_ROW(primitiveGetCounts), B2D_ROW(primitiveGetTimes), B2D_ROW(primitiveGetBezierStats),
    B2D_ROW(primitiveDoProfileStats), B2D_ROW(primitiveSetBitBltPlugin),
};
#undef B2D_ROW
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace b2d
