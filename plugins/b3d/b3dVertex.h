// Morrow3D's shared record layouts: the 16-word vertex, its clip flags and
// the 4x4 matrix, with helpers to read and write the single floats that
// these word objects hold. Everything in plugins/b3d works on these words.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace b3d {

// Vertex: 16 words. Floats unless said otherwise.
constexpr int vertexWords = 16;
constexpr int vertexBytes = vertexWords * 4;
enum VertexWord : int {
  positionX = 0, positionY = 1, positionZ = 2,
  normalX = 3, normalY = 4, normalZ = 5,
  textureS = 6, textureT = 7,
  rasterX = 8, rasterY = 9, rasterZ = 10, rasterW = 11,  // homogeneous clip coordinates
  vertexColor = 12,   // integer: alpha 24-31, red 16-23, green 8-15, blue 0-7
  vertexClipFlags = 13,  // integer, the table below
  windowX = 14, windowY = 15,  // integers with 12 fraction bits (rasterizer)
};

// Clip flags: one bit of each pair is set, inside or outside of -w <= a <= w.
enum ClipFlag : uint32_t {
  inLeft = 0x001, outLeft = 0x002,      // x >= -w / x < -w
  inRight = 0x004, outRight = 0x008,    // x <= w / x > w
  inTop = 0x010, outTop = 0x020,        // y <= w / y > w
  inBottom = 0x040, outBottom = 0x080,  // y >= -w / y < -w
  inFront = 0x100, outFront = 0x200,    // z >= -w / z < -w
  inBack = 0x400, outBack = 0x800,      // z <= w / z > w
  allInside = 0x555, allOutside = 0xAAA, allClipFlags = 0xFFF,
};

inline float floatAt(const uint32_t* words, int i) { return std::bit_cast<float>(words[i]); }
inline void floatAtPut(uint32_t* words, int i, float v) { words[i] = std::bit_cast<uint32_t>(v); }
inline double widened(const uint32_t* words, int i) { return static_cast<double>(floatAt(words, i)); }

// A matrix: 16 words m0..m15, row by row.
using Matrix = std::span<uint32_t, 16>;
using ConstMatrix = std::span<const uint32_t, 16>;

// Saturating float -> int32 conversion that truncates toward zero; NaN gives
// 0. Every conversion of an image-supplied float to an integer goes through
// it (a plain cast of an out-of-range value is undefined).
inline int32_t truncatedInt(double v, double limit = 2147483647.0) {
  if (!(v == v)) return 0;
  if (v >= limit) return static_cast<int32_t>(limit);
  if (v <= -limit) return static_cast<int32_t>(-limit);
  return static_cast<int32_t>(v);
}

}  // namespace b3d
