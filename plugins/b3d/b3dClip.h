// Morrow3D's clipping and buffer helpers: clip flags against the view
// volume -w <= x, y, z <= w, Sutherland-Hodgman clipping of a polygon,
// culling of triangles wholly outside one plane, minimum depths, filling
// vertex buffers and index arrays, and the normalised bounds of a buffer.
// Callers check every size first; these work on spans already known to be
// large enough.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace b3d {

// Flags of one vertex from its raster position.
uint32_t clipFlagsOf(const uint32_t* v);
// Stores the flags of the first count vertices; answers their AND (with 0xFFF).
uint32_t determineClipFlags(std::span<uint32_t> vertices, int64_t count);

// Clips the polygon of `count` vertices (in `first` for the full mask, in
// `second` for a one-plane mask) into `first`; both hold `capacity`
// vertices (count + 4 as the image allocates them). Answers the vertex
// count of the result, 0 when nothing is left or when the result would not
// fit the arrays.
int64_t clipPolygon(std::span<uint32_t> first, std::span<uint32_t> second, int64_t count, int64_t capacity,
                    uint32_t mask);

// From the 1-based position `start`, the next triangle of the index array
// that straddles a plane (0 when none); triangles wholly outside one plane
// get their entries set to 0. Entries are vertex numbers 1..n (0 = none),
// already checked against the vertex count.
int64_t nextClippedTriangle(int64_t start, std::span<const uint32_t> vertices, std::span<uint32_t> indices,
                            int64_t indexCount);

// Depth (z / w, or z when w = 0) over the vertices that primitive type
// 1-6 uses: the smallest from 10.0, and the 1-based position of the first
// strictly smallest (0 when none counts).
struct MinimumDepth {
  double depth;
  int64_t position;
};
MinimumDepth minimumDepth(int primitiveType, std::span<const uint32_t> vertices, int64_t vertexCount,
                          std::span<const uint32_t> indices, int64_t indexCount);

// Fills vertices first .. first + count - 1 from separate arrays; an empty
// span takes the default vertex's normal, color or texture coordinates.
void loadVertexBuffer(std::span<uint32_t> destination, int64_t first, std::span<const uint32_t> positions,
                      std::span<const uint32_t> normals, std::span<const uint32_t> colors,
                      std::span<const uint32_t> textureCoordinates, int64_t count, const uint32_t* defaultVertex);

// destination[first + i] := source[i] + offset while source[i] lies in
// 1 .. largest; answers false at the first entry that does not (entries
// stored before it stay).
bool loadIndexArray(std::span<uint32_t> destination, int64_t first, std::span<const uint32_t> source,
                    int64_t count, int64_t largest, int32_t offset);

// The smallest and largest normalised x and y of the buffer (vertices on
// the far side of a plane count as -1 or +1); nothing for count 0.
struct Bounds2D {
  float minX, minY, maxX, maxY;
};
std::optional<Bounds2D> mapVertexBuffer(std::span<const uint32_t> vertices, int64_t count);

}  // namespace b3d
