// A plain per-pixel model of a bit block transfer, for checking the word
// loops: forms as pixel grids packed into words of either pixel order, the
// rules written pixel by pixel, colour conversion between 16 and 32 bits,
// clipping, halftones and overlap (the model reads the source from a copy).
// Shared by the BitBlt unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "plugins/bitblt/blitTransfer.h"

namespace bitbltReference {

struct Form {
  int32_t width = 0, height = 0, depth = 1;
  bool msb = true;
  int32_t pitchWords = 0;
  std::vector<uint32_t> words;

  Form() = default;
  Form(int32_t w, int32_t h, int32_t d, bool m = true) : width(w), height(h), depth(d), msb(m) {
    const int32_t ppw = 32 / d;
    pitchWords = (w + ppw - 1) / ppw;
    words.assign(static_cast<size_t>(pitchWords) * h, 0);
  }
  int32_t shiftOf(int32_t x) const {
    const int32_t ppw = 32 / depth;
    return msb ? 32 - depth * (x % ppw + 1) : depth * (x % ppw);
  }
  uint32_t& wordOf(int32_t x, int32_t y) { return words[static_cast<size_t>(y) * pitchWords + x / (32 / depth)]; }
  uint32_t get(int32_t x, int32_t y) const {
    return (const_cast<Form*>(this)->wordOf(x, y) >> shiftOf(x)) & bitblt::pixelMask(depth);
  }
  void set(int32_t x, int32_t y, uint32_t v) {
    const uint32_t m = bitblt::pixelMask(depth) << shiftOf(x);
    uint32_t& w = wordOf(x, y);
    w = (w & ~m) | ((v << shiftOf(x)) & m);
  }
  void fillRandom(std::mt19937& rng) {
    for (auto& w : words) w = rng();
  }
  bitblt::FormBits bits() {
    bitblt::FormBits f;
    f.bits = words.data();
    f.words = words.size();
    f.pitch = pitchWords * 4;
    f.pixPerWord = 32 / depth;
    f.depth = depth;
    f.msb = msb;
    f.width = width, f.height = height;
    return f;
  }
};

struct Request {
  int32_t rule = 3;
  int32_t destX = 0, destY = 0, width = 0, height = 0, sourceX = 0, sourceY = 0;
  int32_t clipX = 0, clipY = 0, clipWidth = 1 << 20, clipHeight = 1 << 20;
  std::vector<uint32_t> halftone;  // empty: none
  uint32_t sourceAlpha = 0;
};

// --- the model ---------------------------------------------------------------

inline uint32_t fieldwise(uint32_t s, uint32_t d, int32_t depth, uint32_t (*op)(uint32_t, uint32_t, int32_t)) {
  if (depth <= 8) return op(s, d, depth) & bitblt::pixelMask(depth);
  const int32_t n = depth == 16 ? 5 : 8;
  uint32_t r = 0;
  for (int32_t i = 0; i < 3; i++) r |= (op((s >> (i * n)) & bitblt::pixelMask(n), (d >> (i * n)) & bitblt::pixelMask(n), n) & bitblt::pixelMask(n)) << (i * n);
  return r;
}

// The rules that act pixel by pixel, on one pixel of the given depth;
// nullopt for the others (word arithmetic, counters, alpha below 32 bits).
inline std::optional<uint32_t> pixelRule(int32_t rule, uint32_t s, uint32_t d, int32_t depth, uint32_t alpha) {
  const uint32_t m = bitblt::pixelMask(depth);
  auto blend = [](uint32_t a, uint32_t b, uint32_t al) { return (a * al + b * (255 - al) + 254) / 255; };
  switch (rule) {
    case 0: return 0;
    case 1: return s & d;
    case 2: return s & ~d & m;
    case 3: return s;
    case 4: return ~s & d;
    case 5: case 15: return d;
    case 6: return s ^ d;
    case 7: return s | d;
    case 8: return ~s & ~d & m;
    case 9: return (~s ^ d) & m;
    case 10: return ~d & m;
    case 11: return (s | ~d) & m;
    case 12: return ~s & m;
    case 13: return (~s | d) & m;
    case 14: return (~s | ~d) & m;
    case 20: return fieldwise(s, d, depth, [](uint32_t a, uint32_t b, int32_t n) { return std::min(a + b, bitblt::pixelMask(n)); });
    case 21: return fieldwise(s, d, depth, [](uint32_t a, uint32_t b, int32_t) { return a > b ? a - b : b - a; });
    case 25: return s == 0 ? d : s;
    case 26: return s == 0 ? d : 0;
    case 27: return fieldwise(s, d, depth, [](uint32_t a, uint32_t b, int32_t) { return std::max(a, b); });
    case 28: return fieldwise(s, d, depth, [](uint32_t a, uint32_t b, int32_t) { return std::min(a, b); });
    case 29: return fieldwise(~s & m, d, depth, [](uint32_t a, uint32_t b, int32_t) { return std::min(a, b); });
    case 37: return fieldwise(s, d, depth, [](uint32_t a, uint32_t b, int32_t n) { return ((a + 1) * (b + 1) - 1) >> n; });
    case 24:
      if (depth != 32) return std::nullopt;
      if ((s >> 24) == 0) return d;
      if ((s >> 24) == 255) return s;
      {
        uint32_t r = 0;
        for (int b = 0; b < 32; b += 8) r |= blend((s >> b) & 255, (d >> b) & 255, s >> 24) << b;
        return r;
      }
    case 30: case 31: {
      if (depth < 16) return d;
      if (rule == 31 && s == 0) return d;
      const int32_t n = depth == 16 ? 5 : 8;
      uint32_t r = 0;
      for (int32_t i = 0; i < 3; i++)
        r |= (blend((s >> (i * n)) & bitblt::pixelMask(n), (d >> (i * n)) & bitblt::pixelMask(n), alpha) & bitblt::pixelMask(n)) << (i * n);
      return r;
    }
    case 34: case 35: case 36: {
      if (depth != 32) return std::nullopt;
      uint32_t r = 0;
      for (int b = 0; b < 32; b += 8) r |= std::min(255u, ((s >> b) & 255) + ((((d >> b) & 255) * (255 - (s >> 24))) >> 8)) << b;
      return r;
    }
    default: return std::nullopt;
  }
}

// A source pixel in the destination's format, without a colour map: 16 and
// 32 bits convert their colours, anything else keeps the low bits.
inline uint32_t convertPixel(uint32_t p, int32_t from, int32_t to) {
  if (from == 32 && to == 16) {
    const uint32_t v = ((p >> 3) & 31) | (((p >> 11) & 31) << 5) | (((p >> 19) & 31) << 10);
    return v == 0 && p != 0 ? 1 : v;
  }
  if (from == 16 && to == 32) return ((p & 31) << 3) | (((p >> 5) & 31) << 11) | (((p >> 10) & 31) << 19);
  return p & bitblt::pixelMask(to);
}

// The transfer pixel by pixel; answers false when the model does not cover
// the rule at this depth. `source` may be `&dest`.
inline bool referenceTransfer(Form& dest, const Form* source, const Request& q) {
  const Form original = dest;
  const Form* src = source == &dest ? &original : source;
  const bool noSource = !src || q.rule == 0 || q.rule == 5 || q.rule == 10 || q.rule == 15;
  // Rule 34 from another 32-bit form skips transparent pixels, copies
  // opaque ones and ignores the halftone.
  const bool fastPath = !noSource && q.rule == 34 && src->depth == 32 && source != &dest;
  const bool noHalftone = q.halftone.empty() || q.rule == 0 || q.rule == 5 || q.rule == 10 || q.rule == 15 || fastPath;
  int64_t cx = q.clipX, cy = q.clipY, cw = q.clipWidth, ch = q.clipHeight;
  if (cx < 0) cw += cx, cx = 0;
  if (cy < 0) ch += cy, cy = 0;
  cw = std::min<int64_t>(cw, dest.width - cx);
  ch = std::min<int64_t>(ch, dest.height - cy);
  // Only the part of the rectangle inside the clip.
  const int64_t x0 = std::max<int64_t>(q.destX, cx), x1 = std::min<int64_t>(int64_t{q.destX} + q.width, cx + cw);
  const int64_t y0 = std::max<int64_t>(q.destY, cy), y1 = std::min<int64_t>(int64_t{q.destY} + q.height, cy + ch);
  for (int64_t y = y0; y < y1; y++) {
    for (int64_t x = x0; x < x1; x++) {
      const int64_t sx = q.sourceX + (x - q.destX), sy = q.sourceY + (y - q.destY);
      uint32_t s = bitblt::pixelMask(dest.depth);
      if (!noSource) {
        if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
        s = convertPixel(src->get(static_cast<int32_t>(sx), static_cast<int32_t>(sy)), src->depth, dest.depth);
      }
      if (!noHalftone) {
        const uint32_t ht = q.halftone[static_cast<size_t>(y % static_cast<int64_t>(q.halftone.size()))];
        s &= (ht >> dest.shiftOf(static_cast<int32_t>(x))) & bitblt::pixelMask(dest.depth);
      }
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      auto r = pixelRule(q.rule, s, original.get(ix, iy), dest.depth, q.sourceAlpha);
      if (fastPath && dest.depth == 32 && (s >> 24 == 0 || s >> 24 == 255)) r = s >> 24 ? s : original.get(ix, iy);
      if (!r) return false;
      dest.set(ix, iy, *r);
    }
  }
  return true;
}

// --- the engine on the same forms ------------------------------------------------

// Fills a transfer as loading a BitBlt object would (no colour map beyond
// the implicit masks), runs it and answers it.
inline bitblt::Transfer engineTransfer(Form& dest, Form* source, const Request& q) {
  using namespace bitblt;
  Transfer t;
  t.rule = q.rule;
  const bool noSourceRule = q.rule == 0 || q.rule == 5 || q.rule == 10 || q.rule == 15;
  t.sourceUsed = source && !noSourceRule;
  t.dest = dest.bits();
  if (t.sourceUsed) {
    t.source = source->bits();
    t.sameForm = source == &dest;
    setupImplicitColorMasks(t.map, t.source.depth, t.dest.depth);
  }
  if (!q.halftone.empty() && !noSourceRule) {
    t.halftoneUsed = true;
    t.halftone = q.halftone.data();
    t.halftoneHeight = static_cast<int32_t>(q.halftone.size());
  }
  t.destX = q.destX, t.destY = q.destY, t.width = q.width, t.height = q.height;
  t.sourceX = t.sourceUsed ? q.sourceX : 0, t.sourceY = t.sourceUsed ? q.sourceY : 0;
  t.clipX = q.clipX, t.clipY = q.clipY, t.clipWidth = q.clipWidth, t.clipHeight = q.clipHeight;
  t.sourceAlpha = q.sourceAlpha;
  clipToDestination(t);
  if (clipRange(t)) runTransfer(t);
  return t;
}

inline std::vector<uint32_t> pixelsOf(const Form& f) {
  std::vector<uint32_t> p;
  for (int32_t y = 0; y < f.height; y++)
    for (int32_t x = 0; x < f.width; x++) p.push_back(f.get(x, y));
  return p;
}

}  // namespace bitbltReference
