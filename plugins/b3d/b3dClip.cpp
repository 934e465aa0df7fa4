// Morrow3D's clipping and buffer helpers (see b3dClip.h).
#include "plugins/b3d/b3dClip.h"

#include <algorithm>
#include <cstring>

#include "plugins/b3d/b3dVertex.h"

namespace b3d {

// Tests vertices against the view volume and stores the answer in each vertex as an in bit or an
// out bit per plane; culling, clipping and bounds then work from those stored bits instead of
// comparing coordinates again. determineClipFlags therefore has to run before nextClippedTriangle,
// clipPolygon or mapVertexBuffer reads a buffer, and again after raster positions change. Clipping
// makes one pass per plane between two buffers, and each new corner gets its own bits so that the
// next pass can test it. A vertex exactly on a plane counts as inside.
uint32_t clipFlagsOf(const uint32_t* v) {
  const double x = widened(v, rasterX), y = widened(v, rasterY), z = widened(v, rasterZ), w = widened(v, rasterW);
  const double minusW = -w;
  uint32_t flags = 0;
  flags |= x >= minusW ? inLeft : outLeft;
  flags |= x <= w ? inRight : outRight;
  flags |= y <= w ? inTop : outTop;
  flags |= y >= minusW ? inBottom : outBottom;
  flags |= z >= minusW ? inFront : outFront;
  flags |= z <= w ? inBack : outBack;
  return flags;
}

uint32_t determineClipFlags(std::span<uint32_t> vertices, int64_t count) {
  // Starting with every bit set makes an empty buffer answer all flags; an out bit survives only
  // if no vertex is inside that plane.
  uint32_t all = allClipFlags;
  for (int64_t i = 0; i < count; i++) {
    uint32_t* v = vertices.data() + i * vertexWords;
    v[vertexClipFlags] = clipFlagsOf(v);
    all &= v[vertexClipFlags];
  }
  return all & allClipFlags;
}

namespace {

// One side of the view volume, with the two flags clipFlagsOf uses for it.
struct Plane {
  uint32_t outBit, inBit;
  int axis;       // rasterX, rasterY or rasterZ
  bool negative;  // the plane a = -w (else a = w)
};
// In the order of the full clip.
constexpr Plane planes[6] = {
    {outLeft, inLeft, rasterX, true},    {outRight, inRight, rasterX, false}, {outTop, inTop, rasterY, false},
    {outBottom, inBottom, rasterY, true}, {outFront, inFront, rasterZ, true}, {outBack, inBack, rasterZ, false},
};

inline double lerp(double a, double b, double t) { return a + t * (b - a); }

void intersect(const uint32_t* previous, const uint32_t* current, const Plane& plane, uint32_t* out) {
  const double pa = widened(previous, plane.axis), pw = widened(previous, rasterW);
  const double ca = widened(current, plane.axis), cw = widened(current, rasterW);
  // Solves a = -w or a = w along the edge. For the right plane, from x = 0 to x = 3 with w = 1 at
  // both ends, t = (0 - 1) / (0 - 3) = 1/3, which gives x = 1. The ends lie on different sides, so
  // the divisor is not zero.
  const double t = plane.negative ? -(pa + pw) / ((ca - pa) + (cw - pw)) : (pa - pw) / ((cw - pw) - (ca - pa));
  for (int i = rasterX; i <= rasterW; i++)
    floatAtPut(out, i, static_cast<float>(lerp(widened(previous, i), widened(current, i), t)));
  for (int i = textureS; i <= textureT; i++)
    floatAtPut(out, i, static_cast<float>(lerp(widened(previous, i), widened(current, i), t)));
  uint32_t color = 0;
  // Each colour byte is interpolated separately, so nothing carries from one channel into the
  // next.
  for (int shift = 0; shift < 32; shift += 8) {
    const double p = (previous[vertexColor] >> shift) & 255, c = (current[vertexColor] >> shift) & 255;
    color |= (static_cast<uint32_t>(truncatedInt(lerp(p, c, t), 255.0)) & 255) << shift;
  }
  out[vertexColor] = color;
  out[vertexClipFlags] = clipFlagsOf(out);
}

// One pass: answers the number of vertices appended to `out`, or -1 when
// they would not fit its capacity.
int64_t clipPass(const uint32_t* in, int64_t count, uint32_t* out, int64_t capacity, const Plane& plane) {
  int64_t appended = 0;
  // Starting from the last vertex covers the closing edge; this needs count to be at least 1.
  const uint32_t* previous = in + (count - 1) * vertexWords;
  for (int64_t i = 0; i < count; i++) {
    const uint32_t* current = in + i * vertexWords;
    const bool previousIn = previous[vertexClipFlags] & plane.inBit, currentIn = current[vertexClipFlags] & plane.inBit;
    // An entering edge adds the crossing point and then the current vertex, a leaving edge only
    // the crossing point. A triangle with one corner outside thus becomes four vertices.
    if (previousIn != currentIn) {
      if (appended >= capacity) return -1;
      intersect(previous, current, plane, out + appended * vertexWords);
      appended++;
    }
    if (currentIn) {
      if (appended >= capacity) return -1;
      std::memcpy(out + appended * vertexWords, current, vertexBytes);
      appended++;
    }
    previous = current;
  }
  return appended;
}

}  // namespace

int64_t clipPolygon(std::span<uint32_t> first, std::span<uint32_t> second, int64_t count, int64_t capacity,
                    uint32_t mask) {
  if (count <= 0) return 0;
  // Only a mask equal to a single out bit takes this one-pass route; any other value, including 0,
  // clips against all six planes.
  for (const Plane& plane : planes)
    if (mask == plane.outBit) return std::max<int64_t>(0, clipPass(second.data(), count, first.data(), capacity, plane));
  uint32_t* from = first.data();
  uint32_t* to = second.data();
  // Six passes are an even number of swaps, so the last one writes into first, where the caller
  // expects the result. Adding or removing a plane would break this.
  for (const Plane& plane : planes) {
    count = clipPass(from, count, to, capacity, plane);
    if (count <= 0) return 0;
    std::swap(from, to);
  }
  return count;
}

int64_t nextClippedTriangle(int64_t start, std::span<const uint32_t> vertices, std::span<uint32_t> indices,
                            int64_t indexCount) {
  // The step is a whole triangle, so start must be the first entry of one (1, 4, 7 and so on). An
  // incomplete triple at the end is ignored.
  for (int64_t position = std::max<int64_t>(start, 1); position + 2 <= indexCount; position += 3) {
    uint32_t* entry = indices.data() + (position - 1);
    if (entry[0] == 0 || entry[1] == 0 || entry[2] == 0) continue;
    const auto flagsOf = [&](uint32_t n) { return vertices[(n - 1) * vertexWords + vertexClipFlags]; };
    const uint32_t all = flagsOf(entry[0]) & flagsOf(entry[1]) & flagsOf(entry[2]);
    if ((all & allInside) == allInside) continue;
    // A common out bit means one plane has all three corners outside. Corners outside different
    // planes share none, and such a triangle is still returned for clipping.
    if (all & allOutside) {
      entry[0] = entry[1] = entry[2] = 0;
      continue;
    }
    return position;
  }
  return 0;
}

MinimumDepth minimumDepth(int primitiveType, std::span<const uint32_t> vertices, int64_t vertexCount,
                          std::span<const uint32_t> indices, int64_t indexCount) {
  MinimumDepth best{10.0, 0};
  const auto consider = [&](int64_t vertex, int64_t position) {
    const uint32_t* v = vertices.data() + (vertex - 1) * vertexWords;
    const double w = widened(v, rasterW), z = widened(v, rasterZ);
    const double depth = w == 0.0 ? z : z / w;
    // The strict comparison keeps the first of equal depths, and a depth of 10.0 or more never
    // replaces the start value.
    if (depth < best.depth) best = {depth, position};
  };
  if (primitiveType <= 3) {
    for (int64_t i = 1; i <= vertexCount; i++) consider(i, i);
  } else {
    // The position is the place in the index array, not the vertex number found there.
    for (int64_t i = 1; i <= indexCount; i++)
      if (indices[i - 1] != 0) consider(indices[i - 1], i);
  }
  return best;
}

void loadVertexBuffer(std::span<uint32_t> destination, int64_t first, std::span<const uint32_t> positions,
                      std::span<const uint32_t> normals, std::span<const uint32_t> colors,
                      std::span<const uint32_t> textureCoordinates, int64_t count, const uint32_t* defaultVertex) {
  for (int64_t i = 0; i < count; i++) {
    uint32_t* v = destination.data() + (first + i) * vertexWords;
    std::memcpy(v + positionX, positions.data() + 3 * i, 12);
    std::memcpy(v + normalX, normals.empty() ? defaultVertex + normalX : normals.data() + 3 * i, 12);
    std::memcpy(v + textureS, textureCoordinates.empty() ? defaultVertex + textureS : textureCoordinates.data() + 2 * i,
                8);
    v[vertexColor] = colors.empty() ? defaultVertex[vertexColor] : colors[i];
  }
}

bool loadIndexArray(std::span<uint32_t> destination, int64_t first, std::span<const uint32_t> source,
                    int64_t count, int64_t largest, int32_t offset) {
  for (int64_t i = 0; i < count; i++) {
    const int64_t entry = static_cast<int32_t>(source[i]);
    if (entry < 1 || entry > largest) return false;
    // Unsigned addition lets a negative offset wrap to the right result without signed overflow.
    destination[first + i] = static_cast<uint32_t>(entry) + static_cast<uint32_t>(offset);
  }
  return true;
}

std::optional<Bounds2D> mapVertexBuffer(std::span<const uint32_t> vertices, int64_t count) {
  std::optional<Bounds2D> bounds;
  for (int64_t i = 0; i < count; i++) {
    const uint32_t* v = vertices.data() + i * vertexWords;
    const uint32_t flags = v[vertexClipFlags];
    float w = floatAt(v, rasterW);
    const float r = w == 0.0f ? w : 1.0f / w;
    // The flags are tested first because dividing by a negative w would put the point on the wrong
    // side.
    const float x = (flags & outLeft) ? -1.0f : (flags & outRight) ? 1.0f : floatAt(v, rasterX) * r;
    const float y = (flags & outTop) ? 1.0f : (flags & outBottom) ? -1.0f : floatAt(v, rasterY) * r;
    if (!bounds) {
      bounds = Bounds2D{x, y, x, y};
    } else {
      bounds->minX = std::min(bounds->minX, x);
      bounds->minY = std::min(bounds->minY, y);
      bounds->maxX = std::max(bounds->maxX, x);
      bounds->maxY = std::max(bounds->maxY, y);
    }
  }
  return bounds;
}

}  // namespace b3d
