// Morrow3D's rasterizer: draws the triangles of primitive objects scan line
// by scan line into a one-line span buffer, removing hidden surfaces per
// line (a face list ordered by depth, split where faces cross), with
// Gouraud colors and bilinear textures, and hands every finished line on.
//
// All working memory lives in six word objects the image owns (faces,
// edges, attributes, the active edge table, the new-edge list, the face
// list). Records there refer to each other by object-space address (never
// by host pointer); each buffer keeps its own address in word 1 so that a
// buffer moved by the collector is corrected at the next start. Every
// address, size, count and index read from these words is checked before
// use: a forged or stale buffer answers -2, never a stray access.
//
// Layouts (bytes, 32-bit words in machine order):
//   allocator buffers (faces 80-byte records, edges 44, attributes 16):
//     0 magic, 4 own address, 8 capacity, 12 high-water mark, 16 free count,
//     20 free-list head, records from 24 (word 0 in use, word 1 free link);
//   active edge table: 0 magic, 4 address, 12 entries, 16 capacity,
//     32/36 the two span-limit records at 40 and 84, entries from 128;
//   new-edge list: 0 magic, 4 address, 12 entries, 16 capacity, entries from 20;
//   face list: 0 magic, 4 address, 8 first face, 12 last face;
//   primitive object: see the PrimitiveWord enum; vertices (the 16-word
//     layout of b3dVertex.h) from 84, vertex 0 a placeholder, the triangle
//     table (three 1-based vertex numbers each) after the last vertex.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace b3d::raster {

constexpr uint32_t faceMagic = 0x46443341, edgeMagic = 0x45443341, attributeMagic = 0x41443341,
                   activeEdgeMagic = 0x41455420, newEdgeMagic = 0x45553342, faceListMagic = 0x46443342,
                   primitiveMagic = 0x4F443342;

enum BufferIndex : int { faceBuffer, edgeBuffer, attributeBuffer, activeEdgeTable, newEdgeList, faceList };
constexpr std::array<uint32_t, 6> bufferMagics = {faceMagic, edgeMagic, attributeMagic,
                                                  activeEdgeMagic, newEdgeMagic, faceListMagic};
constexpr std::array<uint32_t, 6> minimumBufferBytes = {104, 68, 40, 132, 24, 16};

// Stop codes and answers of a start.
constexpr int32_t frameComplete = 0, wrongMagic = -2, noSortSpace = -1, edgesExhausted = 0x10001,
                  facesExhausted = 0x10002, newEdgesFull = 0x10005, activeEdgesFull = 0x20004,
                  attributesExhausted = 0x40003;

// Primitive object words.
enum PrimitiveWord : int {
  objectMagic = 0, objectAddress = 1, objectOop = 2, objectNext = 3, objectPrevious = 4, objectFlags = 5,
  objectTextureNumber = 6, objectTextureRecord = 7, objectMinX = 8, objectMaxX = 9, objectMinY = 10,
  objectMaxY = 11, objectMinZ = 12, objectMaxZ = 13, objectSortedCount = 14, objectSkippedCount = 15,
  objectNextTriangle = 16, objectTriangleCount = 17, objectTriangleTable = 18, objectVertexCount = 19,
  objectVertexZero = 20, objectHeaderWords = 21,
};
constexpr uint32_t objectBeingDrawn = 0x10, objectAllAdded = 0x20, objectGouraud = 0x100, objectAlpha = 0x200,
                   objectTextured = 0x400;
constexpr int64_t objectVertexBase = objectHeaderWords;  // vertex 0's first word

// A word object seen by the rasterizer: its words and its object-space address.
struct Region {
  uint32_t* words = nullptr;
  uint32_t wordCount = 0;
  uint32_t address = 0;
};

// Initialises the six buffers (each at least its minimum size; checked by
// the caller).
void initializeState(const std::array<Region, 6>& buffers);

// --- building a primitive object ---------------------------------------------
enum PrimitiveType : int { polygonType = 3, trianglesType = 5, quadsType = 6 };
struct Viewport {
  int32_t x0, y0, x1, y1;
};
// Triangles of a primitive of `type` with vertexCount vertices and
// indexCount index entries; -1 for an unknown type.
int64_t triangleCountOf(int type, int64_t vertexCount, int64_t indexCount);
// Bytes the object needs.
int64_t primitiveObjectBytes(int type, int64_t vertexCount, int64_t indexCount);
// Builds the object (sizes and indices checked by the caller); false when
// the sorting work space cannot be had.
bool buildPrimitiveObject(Region object, int type, std::span<const uint32_t> vertices, int64_t vertexCount,
                          std::span<const uint32_t> indices, int64_t indexCount, Viewport viewport,
                          int32_t textureNumber);

// --- rendering ---------------------------------------------------------------
// A 32-bit texture checked by the caller: width * height pixel words.
struct Texture {
  uint32_t width, height;
  const uint32_t* pixels;
  uint32_t pixelsAddress;
};
constexpr uint32_t textureRecordWords = 11;

// Where finished lines go: (first pixel, stop pixel, y); none when null.
using ShowLine = void (*)(void* context, int32_t startX, int32_t stopX, int32_t y);

struct Frame {
  std::array<Region, 6> buffers;
  Region textureRecords;           // words may be null (no textures)
  std::vector<Texture> textures;   // the records to fill, in order
  std::span<uint32_t> spanBuffer;  // may be empty
  std::vector<Region> objects;     // primitive objects in the Array's order
  std::vector<uint32_t> objectOops;
  Region objectTable;
  ShowLine showLine = nullptr;
  void* showContext = nullptr;
  // Out: the objects' positions in the Array's order after sorting.
  std::vector<int> sortedOrder;
};

// Loads, corrects and renders one frame: 0, -1, -2 or a stop code.
int32_t startRasterizer(Frame& frame);

}  // namespace b3d::raster
