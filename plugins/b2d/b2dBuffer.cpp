// B2DPlugin's work buffer: loading and checking the header, fresh and grown
// buffers, object allocation, the input transforms and profiling.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "plugins/b2d/b2dEngine.h"
#include "plugins/b2d/b2dInternal.h"

namespace b2d {

// Keeps the drawing state in one array of 32-bit words that engine.work points at: a header, the
// objects, the global and the active edge table, a free gap, and a block from bufferTop to the
// end. loadWorkBuffer checks and adopts an existing array, initializeBuffer sets up a fresh one,
// and copyBuffer carries a checked one over into an array at least as large. The accessors,
// allocation and transforms below work on engine.work without testing that a buffer is loaded, so
// one of these has to come first.
Engine engine;
bool profiling = false;
int32_t (*profileClock)() = nullptr;

namespace {

// The fewest words an edge of this type may have; 0 marks a type that is no edge, which the table
// check refuses.
constexpr uint32_t minimumEdgeLength(uint32_t type) {
  switch (type) {
    case ot::externalEdge:
    case ot::externalEdge2: return 10;
    case ot::line:
    case ot::bezier: return 16;
    case ot::wideLine: return 21;
    case ot::wideBezier: return 28;
    default: return 0;
  }
}

// Every edge table entry must name a whole edge inside the object area.
bool tableEntriesValid(std::span<const uint32_t> w) {
  const uint64_t used = w[hw::objUsed];
  const uint64_t entries = uint64_t(w[hw::getUsed]) + w[hw::aetUsed];
  for (uint64_t i = 0; i < entries; i++) {
    const uint64_t e = w[headerSize + used + i];
    // Makes sure the type and length words lie in the object area before they are read.
    if (e + 4 > used) return false;
    const uint32_t type = w[headerSize + e] & 0xFFFF, length = w[headerSize + e + 1];
    const uint32_t need = minimumEdgeLength(type);
    // With objUsed 20, a line at index 4 may be 16 words long, since 4 + 16 = 20; a length of 17
    // would reach into the tables and is refused.
    if (need == 0 || length < need || e + length > used) return false;
  }
  return true;
}

}  // namespace

bool isValidWorkBuffer(std::span<const uint32_t> w) {
  // The size test comes first because the others read header words.
  if (w.size() < minimumBufferSize || w[hw::magic] != magicNumber || w[hw::size] != w.size() ||
      w[hw::objStart] != headerSize)
    return false;
  // Summed in 64 bits, so large header values cannot wrap round to a small end.
  const uint64_t end = uint64_t(headerSize) + w[hw::objUsed] + w[hw::getUsed] + w[hw::aetUsed];
  const uint64_t top = w[hw::bufferTop];
  if (end > w.size() || top < end || top > w.size() || (w.size() - top) % 3 != 0) return false;
  if (w[hw::objUsed] < 4 || w[hw::getStart] > w[hw::getUsed] || w[hw::aetStart] > w[hw::aetUsed]) return false;
  // Comes last because it walks the tables, which are known to fit only after the tests above.
  return tableEntriesValid(w);
}

// Rounds the level down to 1, 2 or 4: 3 gives 2, and 0 gives 1. The colour mask clears as many low
// bits of each byte as aaColorShift counts. At level 4 that is 4 bits and a shift of 2 * 2 = 4, so
// masked bytes can be shifted right in a packed pixel without spilling into their neighbours.
void deriveAA() {
  const int32_t level = static_cast<int32_t>(engine.work[hw::aaLevel]);
  if (level >= 4) {
    engine.aaLevel = 4, engine.aaShift = 2, engine.aaColorMask = 0xF0F0F0F0, engine.aaScanMask = 3;
  } else if (level >= 2) {
    engine.aaLevel = 2, engine.aaShift = 1, engine.aaColorMask = 0xFCFCFCFC, engine.aaScanMask = 1;
  } else {
    engine.aaLevel = 1, engine.aaShift = 0, engine.aaColorMask = 0xFFFFFFFF, engine.aaScanMask = 0;
  }
  engine.aaColorShift = engine.aaShift * 2;
}

// The old buffers are dropped before the check, so a refusal leaves nothing loaded. The span
// buffer has to be given again after each load, also after copyBuffer. The stopped flag is cleared
// even when the reason in the header is kept.
bool loadWorkBuffer(std::span<uint32_t> words, bool keepStopReason) {
  engine.work = {};
  engine.spanBuffer = {};
  if (!isValidWorkBuffer(words)) return false;
  engine.work = words;
  engine.stopped = false;
  if (!keepStopReason) words[hw::stopReason] = 0;
  deriveAA();
  return true;
}

// Needs a loaded work buffer, whose header records one less than the span's length; for an empty
// span that would wrap round.
bool useSpanBuffer(std::span<uint32_t> words) {
  if (words.empty() || engine.work.empty()) return false;
  engine.spanBuffer = words;
  engine.work[hw::spanSize] = static_cast<uint32_t>(words.size() - 1);
  return true;
}

void setCallbacks(const Callbacks& callbacks) { engine.callbacks = callbacks; }

void setIdentityTransforms() {
  constexpr float edge[6] = {1, 0, 0, 0, 1, 0};
  constexpr float color[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  for (int i = 0; i < 6; i++) engine.work[hw::edgeTransform + i] = std::bit_cast<uint32_t>(edge[i]);
  for (int i = 0; i < 8; i++) engine.work[hw::colorTransform + i] = std::bit_cast<uint32_t>(color[i]);
  // With both flags 0, transformPoint and transformColor skip the stored matrices.
  engine.work[hw::edgeTransformFlag] = 0;
  engine.work[hw::colorTransformFlag] = 0;
}

// The caller must supply room for the header and four more words. The destination offset and
// antialiasing level are picked up before the header is cleared and put back afterwards.
void initializeBuffer(std::span<uint32_t> w) {
  const uint32_t keep[3] = {w[hw::destOffsetX], w[hw::destOffsetY], w[hw::aaLevel]};
  std::fill(w.begin(), w.begin() + headerSize, 0u);
  w[hw::destOffsetX] = keep[0], w[hw::destOffsetY] = keep[1], w[hw::aaLevel] = keep[2];
  w[hw::magic] = magicNumber;
  w[hw::size] = static_cast<uint32_t>(w.size());
  w[hw::state] = accepting;
  w[hw::objStart] = headerSize;
  // This fill takes index 0, so no later object gets that index and fillPasses can accept 0
  // without looking at an object.
  w[hw::objUsed] = 4;
  w[headerSize + 0] = ot::externalFill;
  w[headerSize + 1] = 4;
  w[headerSize + 2] = 0;
  w[headerSize + 3] = 0;
  w[hw::bufferTop] = static_cast<uint32_t>(w.size());
  engine.work = w;
  engine.stopped = false;
  setIdentityTransforms();
  deriveAA();
}

bool copyBuffer(std::span<const uint32_t> from, std::span<uint32_t> to) {
  if (!isValidWorkBuffer(from) || to.size() < from.size()) return false;
  const uint32_t top = from[hw::bufferTop];
  // The free gap grows in the middle. Going from 1000 words with bufferTop 910 to 1300, the first
  // 910 words keep their offsets, the last 90 move up by 300 and bufferTop becomes 1210. Object
  // indexes stay right.
  const size_t grow = to.size() - from.size();
  std::copy(from.begin(), from.begin() + top, to.begin());
  std::copy(from.begin() + top, from.end(), to.begin() + top + grow);
  to[hw::size] = static_cast<uint32_t>(to.size());
  to[hw::bufferTop] = static_cast<uint32_t>(top + grow);
  return loadWorkBuffer(to, true);
}

uint32_t& word(int index) { return engine.work[static_cast<size_t>(index)]; }
int32_t wordInt(int index) { return static_cast<int32_t>(engine.work[static_cast<size_t>(index)]); }
uint32_t state() { return engine.work[hw::state]; }
void setState(uint32_t s) { engine.work[hw::state] = s; }
// The reason is kept in the buffer, while the flag that stopped answers lives in engine.
void stop(uint32_t reason) {
  engine.work[hw::stopReason] = reason;
  engine.stopped = true;
}
bool stopped() { return engine.stopped; }

void setAALevel(int32_t level) {
  // Stored before deriveAA, which reads the level back from the header; the derived values are
  // then copied to the header so that both agree.
  engine.work[hw::aaLevel] = static_cast<uint32_t>(level < 2 ? 1 : level < 4 ? 2 : 4);
  deriveAA();
  engine.work[hw::aaShift] = static_cast<uint32_t>(engine.aaShift);
  engine.work[hw::aaColorShift] = static_cast<uint32_t>(engine.aaColorShift);
  engine.work[hw::aaColorMask] = engine.aaColorMask;
  engine.work[hw::aaScanMask] = static_cast<uint32_t>(engine.aaScanMask);
  engine.work[hw::aaShiftCopy] = static_cast<uint32_t>(engine.aaShift);
}
int32_t aaLevel() { return static_cast<int32_t>(engine.work[hw::aaLevel]); }
int32_t aaScanMaskNow() { return engine.aaScanMask; }

// --- objects -------------------------------------------------------------------------

uint32_t objUsed() { return engine.work[hw::objUsed]; }

// Answers in 64 bits so that any unsigned index can be told from -1. An object needs at least 4
// words, even if the caller asks for fewer, and must end inside the used area.
int64_t checkedObject(uint32_t index, uint32_t minLength) {
  const uint64_t used = objUsed();
  if (uint64_t(index) + 4 > used) return -1;
  const uint32_t length = engine.work[headerSize + index + 1];
  if (length < std::max<uint32_t>(minLength, 4) || uint64_t(index) + length > used) return -1;
  return index;
}

// Reads the type without a range check, so the index must already be known to lie in the object
// area.
bool isEdge(uint32_t index) {
  const uint32_t type = engine.work[headerSize + index] & 0xFFFF;
  return type != 0 && type < 256;
}

bool isFill(uint32_t index) {
  if (index >= objUsed()) return false;
  return (engine.work[headerSize + index] & 0xFF00) != 0;
}

// From 0x1000000 up the alpha byte is nonzero and the value is a colour, such as 0xFF000000; a
// smaller nonzero value, such as 0x20, is an object index and must name a fill.
bool fillPasses(uint32_t fill) { return fill == 0 || fill >= 0x1000000 || isFill(fill); }

uint32_t& objWord(uint32_t object, int w) { return engine.work[headerSize + object + static_cast<uint32_t>(w)]; }
int32_t objInt(uint32_t object, int w) { return static_cast<int32_t>(objWord(object, w)); }

bool hasFreeWords(uint64_t n) {
  const auto& w = engine.work;
  return uint64_t(w[hw::objUsed]) + w[hw::getUsed] + w[hw::aetUsed] + n + headerSize <= w[hw::bufferTop];
}

// When the gap is too small, the engine is stopped and nothing moves. n must cover at least the
// type and length words written here, and checkedObject wants 4.
int64_t allocateObject(uint32_t n, uint32_t type) {
  if (!hasFreeWords(n)) {
    stop(outOfSpace);
    return -1;
  }
  auto& w = engine.work;
  const uint32_t object = w[hw::objUsed];
  const size_t tables = size_t(w[hw::getUsed]) + w[hw::aetUsed];
  uint32_t* base = w.data() + headerSize + object;
  // The edge tables sit right behind the objects and slide up by n words: with objUsed 4 and n 16
  // they move from offset 4 to 20. Their entries are object indexes and stay right, but a
  // reference into a table does not survive an allocation.
  std::memmove(base + n, base, tables * 4);
  std::fill(base, base + n, 0u);
  base[0] = type;
  base[1] = n;
  w[hw::objUsed] = object + n;
  return object;
}

int64_t addExternalFill(int32_t index) {
  const int64_t fill = allocateObject(4, ot::externalFill);
  if (fill >= 0) objWord(static_cast<uint32_t>(fill), 2) = static_cast<uint32_t>(index);
  return fill;
}

uint32_t activeEdgeAt(uint32_t i) { return engine.work[headerSize + objUsed() + engine.work[hw::getUsed] + i]; }
uint32_t globalEdgeAt(uint32_t i) { return engine.work[headerSize + objUsed() + i]; }

// --- transforms ----------------------------------------------------------------------

int32_t truncToInt(double v) {
  // Only NaN differs from itself. It and the values beyond the int32 range are caught first,
  // because casting them is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float headerFloat(int index) { return std::bit_cast<float>(engine.work[static_cast<size_t>(index)]); }

Point transformPoint(double x, double y) {
  const double level = engine.aaLevel;
  if (engine.work[hw::edgeTransformFlag]) {
    const double a11 = headerFloat(hw::edgeTransform), a12 = headerFloat(hw::edgeTransform + 1),
                 a13 = headerFloat(hw::edgeTransform + 2), a21 = headerFloat(hw::edgeTransform + 3),
                 a22 = headerFloat(hw::edgeTransform + 4), a23 = headerFloat(hw::edgeTransform + 5);
    return {truncToInt((a11 * x + a12 * y + a13) * level), truncToInt((a21 * x + a22 * y + a23) * level)};
  }
  // The destination offset is added only when no transform is set: x 10 with offset 5 at level 4
  // gives 60.
  return {truncToInt((x + wordInt(hw::destOffsetX)) * level), truncToInt((y + wordInt(hw::destOffsetY)) * level)};
}

int32_t transformWidth(int32_t w) {
  if (w == 0) return 0;
  // Measures the width along both axes at 256 times its size and rounds back, subtracting the
  // origin to cancel the translation. Width 3 at level 2 without a transform gives 1536, and (1536
  // + 128) >> 8 = 6. The shorter axis wins, and a nonzero width never becomes 0.
  const Point origin = transformPoint(0, 0);
  const Point px = transformPoint(double(w) * 256, 0), py = transformPoint(0, double(w) * 256);
  auto length = [&](Point p) {
    const double dx = double(p.x) - origin.x, dy = double(p.y) - origin.y;
    return (int64_t(truncToInt(std::sqrt(dx * dx + dy * dy))) + 128) >> 8;
  };
  const int64_t result = std::min(length(px), length(py));
  return result == 0 ? 1 : static_cast<int32_t>(result);
}

bool transformColor(uint32_t fill, uint32_t& out) {
  if (fill == 0 || fill < 0x1000000) {
    out = fill;
    return true;
  }
  int32_t a = fill >> 24, r = (fill >> 16) & 0xFF, g = (fill >> 8) & 0xFF, b = fill & 0xFF;
  if (engine.work[hw::colorTransformFlag]) {
    auto f = [](int i) { return std::bit_cast<float>(engine.work[hw::colorTransform + i]); };
    // The alpha is at least 1 here, so the division is defined. Colours are scaled by the alpha
    // change too: with alpha 255, a factor of 0.5 and no offsets, red 200 becomes 100 and alpha
    // 127.
    const float alphaScale = (float(a) * f(6) + f(7)) / float(a);
    auto component = [&](int32_t v, float scale, float offset) {
      return std::clamp(truncToInt(double((float(v) * scale + offset) * alphaScale)), 0, 255);
    };
    r = component(r, f(0), f(1));
    g = component(g, f(2), f(3));
    b = component(b, f(4), f(5));
    a = std::clamp(truncToInt(double(float(a) * alphaScale)), 0, 255);
  }
  if (a < 1) {
    out = 0;
    return true;
  }
  // A colour that is not opaque stops the engine while needsFlush is set; out is then left
  // unwritten, so callers must test the answer.
  if (a < 255 && engine.work[hw::needsFlush]) {
    stop(needsFlushStop);
    return false;
  }
  out = (uint32_t(a) << 24) + (uint32_t(r) << 16) + (uint32_t(g) << 8) + uint32_t(b);
  return true;
}

// --- profiling ---------------------------------------------------------------------------

ProfileScope::ProfileScope(ProfileSlot s) : slot(s), start(profiling && profileClock ? profileClock() : 0) {}
ProfileScope::~ProfileScope() {
  if (!profiling || !profileClock || engine.work.empty()) return;
  // Each slot has two header words, the summed clock time and the number of scopes ended.
  const int index = hw::profile + 2 * slot;
  engine.work[static_cast<size_t>(index)] += static_cast<uint32_t>(profileClock() - start);
  engine.work[static_cast<size_t>(index + 1)] += 1;
}

}  // namespace b2d
