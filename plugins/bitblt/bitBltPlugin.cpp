// BitBltPlugin's module entries, export rows, loading of BitBlt objects,
// surface locking and primitiveCopyBits. Everything read from the image is
// checked here, before the first pixel is written; blitTransfer.cpp then
// works on plain buffers.
//
// Form bits are taken only from word objects (format 6) and byte objects of
// formats 8-11 (never a compiled method) whose size is exactly pitch x
// height. The addresses in the loaded transfer stay valid while nothing is
// allocated: callers of loadBitBltFrom run their copyBits calls before
// anything can allocate.
#include "plugins/bitblt/bitBltPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugins/bitblt/bitBltState.h"
#include "plugins/bitblt/blitTransfer.h"
#include "plugins/surface/surfacePlugin.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace bitblt {
using pluginSupport::isWords;

InterpreterProxy* vm = nullptr;
// One transfer is shared by all entries: loadTransfer fills it, and later copies reuse it until
// the next load. This lets another module load a BitBlt once and then copy many lines.
Transfer transfer;
// The forms behind the loaded transfer; destFormOop is what showDisplayRect receives after a copy.
oop bitBltOop = 0, destFormOop = 0, sourceFormOop = 0;

namespace {

// The surface plugin's functions, looked up together on first need.
surface::GetSurfaceFormatFunction querySurfaceFn = nullptr;
surface::LockSurfaceFunction lockSurfaceFn = nullptr;
surface::UnlockSurfaceFunction unlockSurfaceFn = nullptr;
// Set as soon as a lock call has been made, even if its answer is then refused, so that
// unlockSurfaces still gives the surface back.
bool surfacesLocked = false;

// The pointers are stored only when all three lookups succeed, so a failed lookup leaves no
// partial set and the next call tries again.
bool loadSurfaceFunctions() {
  if (querySurfaceFn && lockSurfaceFn && unlockSurfaceFn) return true;
  auto query = vm->loadFunctionFromModule("ioGetSurfaceFormat", "SurfacePlugin");
  auto lock = vm->loadFunctionFromModule("ioLockSurface", "SurfacePlugin");
  auto unlock = vm->loadFunctionFromModule("ioUnlockSurface", "SurfacePlugin");
  if (!query || !lock || !unlock) return false;
  querySurfaceFn = reinterpret_cast<surface::GetSurfaceFormatFunction>(query);
  lockSurfaceFn = reinterpret_cast<surface::LockSurfaceFunction>(lock);
  unlockSurfaceFn = reinterpret_cast<surface::UnlockSurfaceFunction>(unlock);
  return true;
}

bool isObject(oop o) { return !vm->isSmallIntegerOop(o); }
bool isRecord(oop o, int32_t fields) {
  return isObject(o) && vm->isPointerObject(o) && vm->slotCountOf(o) >= fields;
}

}  // namespace

// Floats are truncated toward zero: 3.7 gives 3 and -3.7 gives -3. A failure also answers 0, which
// is a legal value, so callers must look at the failure flag before relying on the result.
int32_t intOrFloatField(int32_t index, oop object, int32_t defaultValue, bool nilAllowed) {
  const oop value = vm->pointerOfField(index, object);
  if (vm->isSmallIntegerOop(value)) return vm->integerOf(value);
  if (nilAllowed && value == vm->nilObject()) return defaultValue;
  if (vm->isFloatObject(value)) {
    const double f = vm->floatOf(value);
    // The range is tested before the conversion, which is undefined for values outside it. NaN
    // fails both comparisons and so ends in the failure below.
    if (f >= -2147483648.0 && f <= 2147483647.0) return static_cast<int32_t>(std::trunc(f));
  }
  vm->failPrimitive();
  return 0;
}

namespace {

// Reads a form's format and bits (steps 4 and 5 of loading, and their
// source-form counterparts).
bool loadForm(oop form, FormBits& f, bool isSource) {
  // Fills f either from a form with bits in object memory or from a surface. For a surface, bits
  // stays null until lockSurfaces supplies an address.
  if (!isRecord(form, formField::count)) return false;
  const oop bits = vm->pointerOfField(formField::bits, form);
  int32_t width, height;
  // A source form may give its extent as Floats, which are truncated; the destination's extent is
  // read as integers only.
  if (isSource) {
    width = intOrFloatField(formField::width, form, 0, false);
    height = intOrFloatField(formField::height, form, 0, false);
  } else {
    width = vm->integerOfField(formField::width, form);
    height = vm->integerOfField(formField::height, form);
  }
  if (width < 0 || height < 0) return false;
  int32_t depth = vm->integerOfField(formField::depth, form);
  if (vm->hasFailed()) return false;
  f = FormBits{};
  // The sign of the depth carries the pixel order: -8 means depth 8 with msb false.
  f.msb = depth > 0;
  f.depth = depth < 0 ? -depth : depth;
  f.width = width, f.height = height;
  // A SmallInteger in the bits field is a surface handle. The extent, depth and pixel order
  // reported by the surface then replace those of the form.
  if (vm->isSmallIntegerOop(bits)) {
    if (!loadSurfaceFunctions()) return false;
    int32_t w = 0, h = 0, d = 0, msb = 0;
    f.handle = vm->integerOf(bits);
    if (!querySurfaceFn(f.handle, &w, &h, &d, &msb)) return false;
    if (w < 0 || h < 0) return false;
    f.surface = true;
    f.width = w, f.height = h, f.msb = msb != 0;
    f.depth = d < 0 ? -d : d;
    if (!isValidDepth(f.depth)) return false;
    f.pixPerWord = 32 / f.depth;
    return true;
  }
  // Depths other than 1-32 in powers of two have no pixel layout.
  if (!isValidDepth(f.depth)) return false;
  f.pixPerWord = 32 / f.depth;
  // Rows are padded to whole 32-bit words. Ten pixels of depth 8 fit four to a word, so (10 + 3) /
  // 4 = 3 words or 12 bytes. The sum is made in 64 bits because a width near the 32-bit limit
  // would overflow.
  const int64_t pitch = (int64_t{width} + f.pixPerWord - 1) / f.pixPerWord * 4;
  if (!isObject(bits) || !vm->isWordOrByteObject(bits)) return false;
  if (int64_t{vm->byteCountOf(bits)} != pitch * height) return false;
  if (pitch > INT32_MAX) return false;
  f.pitch = static_cast<int32_t>(pitch);
  f.bits = static_cast<uint32_t*>(vm->firstIndexableFieldAddress(bits));
  f.words = static_cast<uint64_t>(pitch / 4) * static_cast<uint64_t>(height);
  return true;
}

// A shift or mask table of a full colour map: nil, or a word object of 4.
const uint32_t* colorTable(oop table) {
  // Nil and an unusable table both answer nullptr; only the failure flag tells them apart, and
  // loadTransfer tests it before it accepts the load.
  if (table == vm->nilObject()) return nullptr;
  if (isWords(vm, table) && vm->slotCountOf(table) == 4)
    return static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(table));
  vm->failPrimitive();
  return nullptr;
}

// Accepts nil, a plain word object used directly as the lookup table, or a record of shifts, masks
// and lookup table, of which each may be nil. Both form depths must already be loaded, since a
// plain table gets its masks from them.
bool loadColorMap(oop bitBlt, Transfer& t) {
  ColorMap& map = t.map;
  map = ColorMap{};
  const oop cmOop = vm->pointerOfField(bitBltField::colorMap, bitBlt);
  if (cmOop == vm->nilObject()) return true;
  map.flags = mapFlag::present;
  uint64_t size = 0;
  const bool indexed = isWords(vm, cmOop);
  if (indexed) {
    map.lookup = static_cast<uint32_t*>(vm->firstIndexableFieldAddress(cmOop));
    size = static_cast<uint64_t>(vm->slotCountOf(cmOop));
  } else {
    if (!isRecord(cmOop, 3)) return false;
    map.shifts = colorTable(vm->pointerOfField(0, cmOop));
    map.masks = colorTable(vm->pointerOfField(1, cmOop));
    const oop lookup = vm->pointerOfField(2, cmOop);
    if (lookup != vm->nilObject()) {
      if (!isWords(vm, lookup)) return false;
      map.lookup = static_cast<uint32_t*>(vm->firstIndexableFieldAddress(lookup));
      size = static_cast<uint64_t>(vm->slotCountOf(lookup));
    }
    map.flags |= mapFlag::fullStyle;
  }
  if (!setLookupSize(map, size)) return false;
  if (indexed) setupImplicitColorMasks(map, t.source.depth, t.dest.depth);
  else settleFixedPart(map);
  return true;
}

// The halftone is either a form, whose bits supply the rows, or a word object with one word per
// row. An unused one is not examined.
bool loadHalftone(oop halftone, Transfer& t) {
  t.halftone = nullptr;
  t.halftoneHeight = 0;
  if (!t.halftoneUsed) return true;
  oop bits;
  int64_t height;
  // A word object is not a pointer object, so it cannot pass as a form and is handled in the other
  // branch.
  if (isRecord(halftone, formField::count)) {
    bits = vm->pointerOfField(formField::bits, halftone);
    height = vm->integerOfField(formField::height, halftone);
    if (vm->hasFailed()) return false;
    if (!isWords(vm, bits)) return true;  // such a halftone is ignored
    // Never more rows than the bits hold.
    height = std::min<int64_t>(height, vm->slotCountOf(bits));
  } else {
    if (!isWords(vm, halftone)) return false;
    bits = halftone;
    height = vm->slotCountOf(bits);
  }
  // A halftone without a word to repeat has nothing to give every row.
  if (height <= 0) return false;
  t.halftone = static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(bits));
  t.halftoneHeight = static_cast<int32_t>(height);
  return true;
}

// For these rules loadTransfer treats the source and the halftone as absent, so an unusable source
// form, colour map or halftone does not make the load fail.
bool usesNoSourceOrHalftone(int32_t rule) { return rule == 0 || rule == 5 || rule == 10 || rule == 15; }

}  // namespace

// The order matters: the destination comes first because its extent supplies defaults, and the
// source comes before the colour map, which needs both depths. Since the shared transfer is filled
// in place, a false answer leaves it partly loaded and it must not be used for copying.
bool loadTransfer(oop bitBlt, bool warping) {
  Transfer& t = transfer;
  t = Transfer{};
  t.warping = warping;
  bitBltOop = bitBlt;
  destFormOop = sourceFormOop = 0;
  // The object must hold every field read below.
  if (!isRecord(bitBlt, bitBltField::count)) return false;
  t.rule = vm->integerOfField(bitBltField::rule, bitBlt);
  if (vm->hasFailed() || t.rule < 0 || t.rule >= ruleCount || t.rule == 16 || t.rule == 17) return false;
  const oop nil = vm->nilObject();
  sourceFormOop = vm->pointerOfField(bitBltField::sourceForm, bitBlt);
  t.sourceUsed = sourceFormOop != nil && !usesNoSourceOrHalftone(t.rule);
  const oop halftone = vm->pointerOfField(bitBltField::halftone, bitBlt);
  t.halftoneUsed = halftone != nil && !usesNoSourceOrHalftone(t.rule);
  destFormOop = vm->pointerOfField(bitBltField::destForm, bitBlt);
  if (!loadForm(destFormOop, t.dest, false)) return false;
  t.destX = intOrFloatField(bitBltField::destX, bitBlt, 0);
  t.destY = intOrFloatField(bitBltField::destY, bitBlt, 0);
  t.width = intOrFloatField(bitBltField::width, bitBlt, t.dest.width);
  t.height = intOrFloatField(bitBltField::height, bitBlt, t.dest.height);
  if (vm->hasFailed()) return false;
  if (t.sourceUsed) {
    if (!loadForm(sourceFormOop, t.source, true)) return false;
    t.sameForm = sourceFormOop == destFormOop;
    if (!loadColorMap(bitBlt, t)) return false;
    // Needed when the colour map is nil, as loadColorMap then returns before it sets up any masks.
    if (!(t.map.flags & mapFlag::fullStyle)) setupImplicitColorMasks(t.map, t.source.depth, t.dest.depth);
    t.sourceX = intOrFloatField(bitBltField::sourceX, bitBlt, 0);
    t.sourceY = intOrFloatField(bitBltField::sourceY, bitBlt, 0);
  }
  if (!loadHalftone(halftone, t)) return false;
  t.clipX = intOrFloatField(bitBltField::clipX, bitBlt, 0);
  t.clipY = intOrFloatField(bitBltField::clipY, bitBlt, 0);
  t.clipWidth = intOrFloatField(bitBltField::clipWidth, bitBlt, t.dest.width);
  t.clipHeight = intOrFloatField(bitBltField::clipHeight, bitBlt, t.dest.height);
  // Catches failures from the field reads and from colorTable, which report only through the flag.
  if (vm->hasFailed()) return false;
  // Done once per load, whereas clipRange runs again for every copy; that is why copyBitsFromtoat
  // can move the loaded transfer to another line.
  clipToDestination(t);
  return true;
}

// --- surfaces ----------------------------------------------------------------

namespace {

// Takes a surface's answer from lock; a pitch that cannot hold a row of
// whole words is refused like a failed lock.
bool acceptLock(FormBits& f, void* address, int32_t pitch) {
  // For ten pixels of depth 16 the minimum is 5 words or 20 bytes. A pitch of 18 is too short, 22
  // is not a whole number of words, and 24 is accepted. A negative pitch falls below the minimum
  // as well.
  const int64_t minimum = (int64_t{f.width} + f.pixPerWord - 1) / f.pixPerWord * 4;
  if (!address || pitch < minimum || pitch % 4 != 0) {
    f.bits = nullptr;
    return false;
  }
  f.bits = static_cast<uint32_t*>(address);
  f.pitch = pitch;
  f.words = static_cast<uint64_t>(pitch / 4) * static_cast<uint64_t>(f.height);
  return true;
}

}  // namespace

// Locks only the surfaces that this copy uses. On false, one of them may still be locked, so the
// caller has to call unlockSurfaces in either case.
bool lockSurfaces() {
  Transfer& t = transfer;
  surfacesLocked = false;
  bool ok = true;
  if (t.dest.surface) {
    if (!loadSurfaceFunctions()) return false;
    int32_t pitch = 0;
    // Source and destination on the same surface share one lock, which must cover both areas.
    if (t.sourceUsed && t.source.surface && t.source.handle == t.dest.handle) {
      int32_t left, top, width, height;
      // A warp locks the whole source extent instead of a clipped rectangle.
      if (t.warping) {
        left = top = 0, width = t.source.width, height = t.source.height;
      } else {
        // The smallest rectangle around both areas. With sx = 10, dx = 30 and bbW = 50, left is 10
        // and width is 30 + 50 - 10 = 70.
        left = std::min(t.sx, t.dx), top = std::min(t.sy, t.dy);
        width = std::max(t.sx, t.dx) + t.bbW - left;
        height = std::max(t.sy, t.dy) + t.bbH - top;
      }
      void* address = lockSurfaceFn(t.dest.handle, &pitch, left, top, width, height);
      surfacesLocked = true;
      ok = acceptLock(t.dest, address, pitch) && acceptLock(t.source, address, pitch);
      return ok;
    }
    void* address = lockSurfaceFn(t.dest.handle, &pitch, t.dx, t.dy, t.bbW, t.bbH);
    surfacesLocked = true;
    ok = acceptLock(t.dest, address, pitch);
  }
  if (t.sourceUsed && t.source.surface && !t.source.bits) {
    if (!loadSurfaceFunctions()) return false;
    int32_t pitch = 0;
    void* address = t.warping ? lockSurfaceFn(t.source.handle, &pitch, 0, 0, t.source.width, t.source.height)
                              : lockSurfaceFn(t.source.handle, &pitch, t.sx, t.sy, t.bbW, t.bbH);
    surfacesLocked = true;
    // acceptLock stands before ok so that it runs even when the destination was refused; the
    // earlier refusal still decides the result.
    ok = acceptLock(t.source, address, pitch) && ok;
  }
  return ok && t.dest.bits && (!t.sourceUsed || t.source.bits);
}

// Does nothing unless a lock call was made, so it can follow a failed lockSurfaces.
void unlockSurfaces() {
  if (!surfacesLocked) return;
  Transfer& t = transfer;
  if (!loadSurfaceFunctions()) return;
  bool destUnlocked = false;
  if (t.dest.surface) {
    // Tells the surface which rectangle changed. When a copy fails before any drawing, this is
    // still the empty rectangle set by copyBitsNow.
    const Rect& r = t.affected;
    unlockSurfaceFn(t.dest.handle, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // The address ends with the lock. Clearing the bits also matters for the next copy of the same
    // transfer, because lockSurfaces skips a separate source surface whose bits are still set.
    t.dest.bits = nullptr, t.dest.pitch = 0, t.dest.words = 0;
    destUnlocked = true;
  }
  if (t.sourceUsed && t.source.surface) {
    // A shared surface was locked once and is unlocked once. A separate source was only read, so
    // its changed rectangle is empty.
    if (!(destUnlocked && t.source.handle == t.dest.handle)) unlockSurfaceFn(t.source.handle, 0, 0, 0, 0);
    t.source.bits = nullptr, t.source.pitch = 0, t.source.words = 0;
  }
  surfacesLocked = false;
}

// --- the transfer ------------------------------------------------------------

namespace {

// Rules 30 and 31 take the source alpha from the running primitive's one
// argument.
bool loadSourceAlpha() {
  Transfer& t = transfer;
  if (t.rule != 30 && t.rule != 31) return true;
  // Rules 30 and 31 therefore fail when the running primitive has no argument or more than one.
  if (vm->currentArgumentCount() != 1) return false;
  const int32_t alpha = vm->stackIntegerAt(0);
  if (vm->hasFailed() || alpha < 0 || alpha > 255) return false;
  t.sourceAlpha = static_cast<uint32_t>(alpha);
  return true;
}

}  // namespace

// Runs the loaded transfer once. The answer is 1 on success, also when clipping leaves nothing to
// draw, and 0 with the failure flag set when locking or the alpha argument fails.
int32_t copyBitsNow() {
  Transfer& t = transfer;
  // Cleared first, so that a copy that draws nothing does not report the rectangle of the previous
  // one.
  t.affected = Rect{};
  if (!clipRange(t)) return 1;
  if (!lockSurfaces()) {
    // The destination may be locked already when the source is refused.
    unlockSurfaces();
    vm->failPrimitive();
    return 0;
  }
  if (!loadSourceAlpha()) {
    vm->failPrimitive();
    unlockSurfaces();
    return 0;
  }
  runTransfer(t);
  unlockSurfaces();
  return 1;
}

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "BitBltPlugin 3 May 2002 (i)"; }
// The rule table is a constant; nothing else needs setting up.
int32_t initialiseModule() { return 1; }
// Forgets the cached pointers, which would otherwise lead into an unloaded module; the next use
// looks them up again. The null test must come before strcmp.
void moduleUnloaded(const char* moduleName) {
  if (moduleName && std::strcmp(moduleName, "SurfacePlugin") == 0)
    querySurfaceFn = nullptr, lockSurfaceFn = nullptr, unlockSurfaceFn = nullptr;
}

// A 0 does not imply that the failure flag is set, since many checks simply answer false. Callers
// have to test the result.
int32_t loadBitBltFrom(oop bitBlt) { return loadTransfer(bitBlt, false) ? 1 : 0; }
int32_t copyBits() { return copyBitsNow(); }

// Draws one piece of a line with the transfer loaded before. Only the x positions, destY and the
// width change; height, sourceY, rule and forms stay as loaded.
int32_t copyBitsFromtoat(int32_t startX, int32_t stopX, int32_t y) {
  Transfer& t = transfer;
  t.destX = t.sourceX = startX;
  t.destY = y;
  // stopX is exclusive: 10 to 25 gives a width of 15. The difference is taken in 64 bits and
  // clamped, as two extreme 32-bit values could overflow.
  t.width = static_cast<int32_t>(std::clamp<int64_t>(int64_t{stopX} - startX, INT32_MIN, INT32_MAX));
  copyBitsNow();
  const Rect& r = t.affected;
  return vm->showDisplayRect(destFormOop, r.left, r.top, r.right, r.bottom);
}

// Replaces the receiver on top of the stack with the count, so the arguments must be popped first.
void pushBitCount() {
  const int64_t count = std::min<int64_t>(transfer.bitCount, 0xFFFFFFFF);
  // SmallIntegers end at 2^30 - 1: 1073741823 is pushed directly, while 1073741824 takes the large
  // integer path.
  if (count < (int64_t{1} << 30)) {
    vm->pop(1);
    vm->pushInteger(static_cast<int32_t>(count));
    return;
  }
  // Too many for a SmallInteger: answered as a large integer.
  const oop large = vm->positive32BitFor(static_cast<uint32_t>(count));
  if (vm->hasFailed()) return;
  vm->popThenPush(1, large);
}

// The receiver lies below the arguments, so it is found at stackAt(argumentCount) whether or not
// an alpha was passed.
void primitiveCopyBits() {
  const int32_t argumentCount = vm->currentArgumentCount();
  if (!loadBitBltFrom(vm->stackAt(argumentCount))) return vm->failPrimitive();
  copyBitsNow();
  if (vm->hasFailed()) return;
  const Rect& r = transfer.affected;
  vm->showDisplayRect(destFormOop, r.left, r.top, r.right, r.bottom);
  if (vm->hasFailed()) return;
  // Only the arguments go; the BitBlt stays as the answer, except for rules 22 and 32, which
  // answer the bit count instead.
  vm->pop(argumentCount);
  if (transfer.rule == 22 || transfer.rule == 32) pushBitCount();
}

namespace {

constexpr modules::ModuleRows rows{"BitBltPlugin"};
// Modules find these rows by name. b3dPlugin.h declares matching function types for loadBitBltFrom
// and copyBitsFromtoat, so a changed signature here has to be changed there too.
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("moduleUnloaded", moduleUnloaded),
    rows.function("loadBitBltFrom", loadBitBltFrom),
    rows.function("copyBits", copyBits),
    rows.function("copyBitsFromtoat", copyBitsFromtoat),
    rows.primitive("primitiveCopyBits", primitiveCopyBits),
    rows.primitive("primitiveDrawLoop", primitiveDrawLoop),
    rows.primitive("primitiveDisplayString", primitiveDisplayString),
    rows.primitive("primitiveWarpBits", primitiveWarpBits),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace bitblt
