// The bit block transfer over plain pixel buffers: the transfer record, the
// colour map, clipping, the three word loops and the rule-34 fast paths. No
// object memory here; bitBltPlugin.cpp loads the record from a BitBlt object
// and locks surfaces around runTransfer.
//
// Pixel layout of a form (also of a locked surface): rows top to bottom,
// each starting on a 32-bit word boundary, `pitch` bytes apart. Pixels live
// inside 32-bit words: with most-significant-first order (positive depth)
// pixel x of a row is in word x / ppw at shift 32 - depth * (x mod ppw + 1);
// with least-significant-first order (negative depth) at depth * (x mod ppw).
// Depth 16 pixels are 5-5-5 colours (red 10-14, green 5-9, blue 0-4, bit 15
// unused), depth 32 pixels alpha 24-31, red 16-23, green 8-15, blue 0-7.
// Depths 1-8 hold indices. Pixel value 0 means transparent: colour
// reductions that would turn a non-zero colour into 0 give 1.
#pragma once

#include <array>
#include <cstdint>

namespace bitblt {

constexpr int32_t ruleCount = 39;

// Colour map flags.
namespace mapFlag {
constexpr uint32_t present = 1, fixedPart = 2, indexedPart = 4, fullStyle = 8;
}

struct ColorMap {
  uint32_t flags = 0;
  const uint32_t* shifts = nullptr;  // 4 words: red, green, blue, alpha (signed bit counts)
  const uint32_t* masks = nullptr;   // 4 words in the same order
  uint32_t* lookup = nullptr;        // indexMask + 1 words (rules 23 and 33 write it)
  uint32_t indexMask = 0;
  int32_t bitsPerColor = 0;          // of the lookup's index: 3, 4, 5 or 0
  std::array<uint32_t, 4> ownShifts{}, ownMasks{};  // the implicit masks live here
};

struct FormBits {
  uint32_t* bits = nullptr;  // null: a surface not locked
  uint64_t words = 0;        // words reachable from bits (pitch / 4 * height)
  int32_t pitch = 0;         // bytes per row, a multiple of 4
  int32_t pixPerWord = 0;
  int32_t depth = 0;         // 1, 2, 4, 8, 16 or 32
  bool msb = true;           // most significant pixel first
  int32_t width = 0, height = 0;
  bool surface = false;      // the form's bits are a surface handle
  int32_t handle = 0;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

struct Transfer {
  int32_t rule = 0;
  bool sourceUsed = false;  // a source form takes part (not for rules 0, 5, 10, 15)
  bool sameForm = false;    // source form is the destination form
  FormBits dest, source;
  bool halftoneUsed = false;           // a halftone is named (not for rules 0, 5, 10, 15)
  const uint32_t* halftone = nullptr;  // null: no halftone
  int32_t halftoneHeight = 0;
  ColorMap map;
  // Requested values.
  int32_t destX = 0, destY = 0, width = 0, height = 0, sourceX = 0, sourceY = 0;
  int32_t clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
  // Clipped values.
  int32_t dx = 0, dy = 0, sx = 0, sy = 0, bbW = 0, bbH = 0;
  // Loop values.
  uint32_t firstMask = 0, lastMask = 0, destMask = 0;
  int32_t nWords = 0, hStep = 1, vStep = 1, skew = 0;
  bool preload = false;
  int64_t destIndex = 0, destDelta = 0;  // in words
  int64_t sourceIndex = 0, sourceDelta = 0;
  // Rule inputs and outputs.
  uint32_t sourceAlpha = 0;
  int64_t bitCount = 0;
  Rect affected;
  bool warping = false;
};

// Pixel masks by bit width (1, 2, 4, 5, 8, 16, 32).
constexpr uint32_t pixelMask(int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

constexpr bool isValidDepth(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

// Shifts where a count of 32 or more gives 0; a signed shift moves left for
// positive counts.
constexpr uint32_t shl(uint32_t v, int32_t n) { return n >= 32 ? 0 : v << n; }
constexpr uint32_t shr(uint32_t v, int32_t n) { return n >= 32 ? 0 : v >> n; }
constexpr uint32_t shiftBy(uint32_t v, int32_t n) { return n >= 0 ? shl(v, n) : shr(v, -n); }

// Colour map set-up: the implicit masks reducing or widening 16- and 32-bit
// source pixels (also used by the warp's smoothing with explicit widths).
void setupColorMasksFrom(ColorMap& map, int32_t sourceBits, int32_t targetBits);
void setupImplicitColorMasks(ColorMap& map, int32_t sourceDepth, int32_t destDepth);
// Loads a lookup table's size: false unless it is 0 or a power of two.
bool setLookupSize(ColorMap& map, uint64_t size);
// Drops an identity shift/mask pair; sets the fixed-part flag otherwise.
void settleFixedPart(ColorMap& map);

// Maps one source pixel through the colour map.
inline uint32_t mapPixel(const ColorMap& map, uint32_t p) {
  if (!(map.flags & mapFlag::present)) return p;
  if (map.flags & mapFlag::fixedPart) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= shiftBy(p & map.masks[i], static_cast<int32_t>(map.shifts[i]));
    p = (v == 0 && p != 0) ? 1 : v;
  }
  if (map.flags & mapFlag::indexedPart) p = map.lookup[p & map.indexMask];
  return p;
}

// Clips the requested rectangle (also against the source unless warping);
// false when nothing is left.
bool clipRange(Transfer& t);
// Intersects the clip rectangle with the destination form (at load time).
void clipToDestination(Transfer& t);

// Runs a clipped transfer whose pixels are all addressable (surfaces
// locked): the rule-34 fast paths or the word loops, then the affected
// rectangle. The caller has checked the rule-30/31 source alpha.
void runTransfer(Transfer& t);

// Pieces used by the string and warp loops.
void setupDestMasks(Transfer& t);
void pixelMappingLoop(Transfer& t);

}  // namespace bitblt
