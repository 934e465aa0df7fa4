// Morrow3D's rasterizer (see b3dRasterizer.h): primitive objects, the
// state's buffers and the scan-line loop. Records are reached only through
// the checked resolvers below; a failed check marks the frame corrupt (the
// access goes to a scratch record) and the start answers -2.
#include "plugins/b3d/b3dRasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "plugins/b3d/b3dVertex.h"

namespace b3d::raster {
namespace {

// --- record layouts ------------------------------------------------------------
constexpr uint32_t allocatorHeaderWords = 6;
// headerFreeList and headerAddress hold 32-bit image addresses, not indices or native pointers.
// headerHighWater counts the records taken from the fresh part of the buffer so far.
enum AllocatorWord : int { headerMagic = 0, headerAddress = 1, headerCapacity = 2, headerHighWater = 3,
                           headerFreeCount = 4, headerFreeList = 5 };
constexpr uint32_t faceWords = 20, edgeWords = 11, attributeWords = 4;
// Indexed by the buffer number, so the face, edge and attribute buffers have to stay numbers 0, 1
// and 2.
constexpr std::array<uint32_t, 3> recordWords = {faceWords, edgeWords, attributeWords};

// Word 0 is 0 in a free record and word 1 is then its free-list link, as release leaves them. P,
// Q, R, the edges, the list neighbours and the attributes are stored as image addresses, with 0
// for none.
enum FaceWord : int { faceFlags = 0, faceLink = 1, faceP = 2, faceQ = 3, faceR = 4, facePrevious = 5,
                      faceNext = 6, faceLeft = 7, faceRight = 8, faceDxR = 9, faceDyR = 10, faceDxQ = 11,
                      faceDyQ = 12, faceInverseArea = 13, faceMinZ = 14, faceMaxZ = 15, faceDzDx = 16,
                      faceDzDy = 17, faceTexture = 18, faceAttributes = 19 };
constexpr uint32_t faceInUse = 1, faceAttributesDone = 0x10, faceInList = 0x20;

// edgeX and edgeXStep are fixed point with 12 fraction bits, edgeZ and edgeZStep are float bits.
// edgeLines counts the lines left, and stepEdges removes the edge when it reaches 0.
enum EdgeWord : int { edgeFlags = 0, edgeLink = 1, edgeUpper = 2, edgeLower = 3, edgeFace1 = 4, edgeFace2 = 5,
                      edgeX = 6, edgeZ = 7, edgeXStep = 8, edgeZStep = 9, edgeLines = 10 };
// An edge can serve two faces with a different role in each, so both have their own bits. A lower
// short edge has neither bit, because nothing follows when it ends.
constexpr uint32_t edgeInUse = 1, shortOfFace1 = 0x10, shortOfFace2 = 0x20, longOfFace1 = 0x40, longOfFace2 = 0x80;

// Word 0 of a live record is the chain link and may be 0, so it can't tell a live record from a
// free one as it does for faces and edges.
enum AttributeWord : int { attributeNext = 0, attributeValue = 1, attributeDx = 2, attributeDy = 3 };

// Active edge table and new-edge list.
constexpr uint32_t listCount = 3, listCapacity = 4;
// The entries, which are edge addresses, start after 32 header words. The two limit offsets are
// bytes from the start of the table, not words.
constexpr uint32_t activeEntries = 32, activeLimit0 = 8, activeLimit1 = 9, activeLimitBytes0 = 40,
                   activeLimitBytes1 = 84;
constexpr uint32_t newEntries = 5;
constexpr uint32_t faceListFirst = 2, faceListLast = 3;

// Window coordinates have 12 fraction bits: 3.5 pixels is 14336.
constexpr int32_t onePixel = 4096;

// The buffers mix integers and floats in 32-bit words; bit_cast reads a float without breaking the
// aliasing rules.
inline float f32(const uint32_t* w, int i) { return std::bit_cast<float>(w[i]); }
inline void setF32(uint32_t* w, int i, float v) { w[i] = std::bit_cast<uint32_t>(v); }
inline int32_t i32(const uint32_t* w, int i) { return static_cast<int32_t>(w[i]); }
// Rounds towards minus infinity: -1 gives pixel -1, where a division by 4096 would give 0. Edges
// left of the window depend on this.
inline int32_t pixelOf(int32_t fixed) { return fixed >> 12; }  // arithmetic shift

// --- the scratch pad for the quicksorts --------------------------------------------
struct IndexPair {
  // Both bounds are inclusive.
  int64_t low, high;
};
// Kept from one sort to the next and shared by them, so a less or swap function must not start a
// sort of its own.
IndexPair* sortStack = nullptr;
int64_t sortStackPairs = 0;

// Needs a count of at least 2. Room for 10 elements is 18 pairs, far above the depth quicksort
// reaches. When realloc fails the old block and its size stay valid, so a later smaller sort still
// works.
bool reserveSortStack(int64_t count) {
  const int64_t need = 2 * (count - 1);
  if (need <= sortStackPairs) return true;
  void* grown = std::realloc(sortStack, static_cast<size_t>(need) * sizeof(IndexPair));
  if (!grown) return false;
  sortStack = static_cast<IndexPair*>(grown);
  sortStackPairs = need;
  return true;
}

// Non-recursive quicksort with a median of three; the larger part waits on
// the stack, so it never holds more than log2(count) pairs.
template <typename Less, typename Swap>
bool quicksort(int64_t count, Less less, Swap swap) {
  // Leaving here for 0 or 1 elements also keeps the size asked of reserveSortStack positive.
  if (count < 2) return true;
  if (!reserveSortStack(count)) return false;
  int64_t top = 0;
  sortStack[top++] = {0, count - 1};
  while (top > 0) {
    auto [lo, hi] = sortStack[--top];
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      // These three steps leave lo, mid and hi in order, so the median is at mid and the element
      // at hi is not below it.
      if (less(mid, lo)) swap(mid, lo);
      if (less(hi, lo)) swap(hi, lo);
      if (less(hi, mid)) swap(hi, mid);
      // Two or three elements are already sorted by the steps above.
      if (hi - lo <= 2) break;
      // The median waits next to the end. The element at hi already belongs to the right part and
      // takes no part in the partition.
      const int64_t pivot = hi - 1;
      swap(mid, pivot);
      int64_t i = lo, j = pivot;
      for (;;) {
        // Needs no bound: the scan stops at the pivot itself at the latest, because less is false
        // for equal elements. less must therefore be a strict order.
        while (less(++i, pivot)) {
        }
        // Stops on elements equal to the pivot as well, so a run of duplicates is split near its
        // middle and not all to one side.
        while (j > lo && less(pivot, --j)) {
        }
        if (i >= j) break;
        swap(i, j);
      }
      // Puts the pivot in its final place; neither part contains it, so both are shorter than the
      // range and the loop ends.
      swap(i, pivot);
      // The loop goes on with the smaller part. With lo 0, hi 9 and i 2, the range 3 to 9 waits
      // and 0 to 1 is sorted next.
      if (i - lo < hi - i) {
        sortStack[top++] = {i + 1, hi};
        hi = i - 1;
      } else {
        sortStack[top++] = {lo, i - 1};
        lo = i + 1;
      }
    }
  }
  return true;
}

// Window position of a vertex as a sort key: y, then x.
inline bool vertexAbove(const uint32_t* a, const uint32_t* b) {
  // Equal positions answer false in both directions, as quicksort's unbounded scan requires.
  const int32_t ay = i32(a, windowY), by = i32(b, windowY);
  return ay < by || (ay == by && i32(a, windowX) < i32(b, windowX));
}

// Fixed-point window coordinates stay within +-2^30 whatever the image's floats.
int32_t windowFixed(double v) {
  // 2^30 is 262144 pixels. Two such values can differ by 2^31, which is why edgeFor takes its
  // differences in 64 bits.
  constexpr double limit = 1073741824.0;
  return truncatedInt(v * onePixel, limit);
}

}  // namespace

// --- state initialisation -------------------------------------------------------
void initializeState(const std::array<Region, 6>& buffers) {
  for (int b = 0; b < 6; b++) {
    const Region& r = buffers[b];
    // The active edge table has the longer header of 32 words. The stores that follow expect a
    // buffer that holds at least its header.
    std::memset(r.words, 0, std::min<size_t>(r.wordCount, b == activeEdgeTable ? activeEntries : allocatorHeaderWords) * 4);
    r.words[headerMagic] = bufferMagics[b];
    // correctAddresses compares this with the buffer's current address to see whether it has
    // moved.
    r.words[headerAddress] = r.address;
  }
  for (int b = faceBuffer; b <= attributeBuffer; b++) {
    const Region& r = buffers[b];
    // Whole records only: a face buffer of 1000 words holds (1000 - 6) / 20 = 49 faces, and the 14
    // words left over stay unused.
    const uint32_t capacity = (r.wordCount - allocatorHeaderWords) / recordWords[b];
    r.words[headerCapacity] = capacity;
    // The free list starts empty and records come from the high-water mark first, so no chain has
    // to be built through the whole buffer here.
    r.words[headerHighWater] = 0;
    r.words[headerFreeCount] = capacity;
    r.words[headerFreeList] = 0;
  }
  const Region& aet = buffers[activeEdgeTable];
  aet.words[listCount] = 0;
  aet.words[listCapacity] = aet.wordCount - activeEntries;
  // These addresses point into the table itself, so they must be worked out again whenever it
  // moves.
  aet.words[activeLimit0] = aet.address + activeLimitBytes0;
  aet.words[activeLimit1] = aet.address + activeLimitBytes1;
  const Region& added = buffers[newEdgeList];
  added.words[listCount] = 0;
  added.words[listCapacity] = added.wordCount - newEntries;
  const Region& faces = buffers[faceList];
  faces.words[faceListFirst] = faces.words[faceListLast] = 0;
}

// --- primitive objects -------------------------------------------------------------
int64_t triangleCountOf(int type, int64_t vertexCount, int64_t indexCount) {
  // A polygon is a fan, so 5 vertices give 3 triangles and fewer than 3 give none. Incomplete
  // groups are dropped: 10 quad indices are 2 quads, hence 4 triangles. An unknown type answers
  // -1.
  switch (type) {
    case polygonType: return std::max<int64_t>(0, vertexCount - 2);
    case trianglesType: return indexCount / 3;
    case quadsType: return (indexCount / 4) * 2;
    default: return -1;
  }
}

// The size buildPrimitiveObject fills: header, the vertices with one extra for vertex 0, and three
// 4-byte entries per triangle. Answers -1 for an unknown type.
int64_t primitiveObjectBytes(int type, int64_t vertexCount, int64_t indexCount) {
  const int64_t triangles = triangleCountOf(type, vertexCount, indexCount);
  if (triangles < 0) return -1;
  return 4 * objectVertexBase + vertexBytes * (vertexCount + 1) + 12 * triangles;
}

// Fills the object in one pass: header, vertices, triangle table, projection, then the sort by top
// vertex that renderFrame relies on. The type must be a known one, the region must hold
// primitiveObjectBytes, and indices run from 1 to vertexCount, with 0 marking a triangle to skip.
// Answers false when the sort finds no memory; the object is then complete but its table is
// unsorted.
bool buildPrimitiveObject(Region object, int type, std::span<const uint32_t> vertices, int64_t vertexCount,
                          std::span<const uint32_t> indices, int64_t indexCount, Viewport viewport,
                          int32_t textureNumber) {
  uint32_t* w = object.words;
  const int64_t triangles = triangleCountOf(type, vertexCount, indexCount);
  uint32_t* vertex0 = w + objectVertexBase;
  // The table follows the last vertex directly; checkObject finds it again from the vertex count
  // alone.
  uint32_t* table = vertex0 + (vertexCount + 1) * vertexWords;
  std::memset(w, 0, objectHeaderWords * 4);
  w[objectMagic] = primitiveMagic;
  w[objectAddress] = object.address;
  w[objectFlags] = objectGouraud;
  w[objectTextureNumber] = static_cast<uint32_t>(textureNumber);
  // Counts vertex 0 too, so a valid index is one below this number.
  w[objectVertexCount] = static_cast<uint32_t>(vertexCount + 1);
  w[objectVertexZero] = object.address + 4 * objectVertexBase;
  w[objectTriangleCount] = static_cast<uint32_t>(triangles);
  w[objectTriangleTable] = object.address + static_cast<uint32_t>(4 * (table - w));
  std::memset(vertex0, 0, vertexBytes);
  // Vertex 0 lies below and right of every real vertex, whose coordinates stay within 2^30.
  // Triangles that start with it therefore sort to the end of the table.
  vertex0[windowX] = vertex0[windowY] = 0x7FFFFFFF;
  if (vertexCount > 0) std::memcpy(vertex0 + vertexWords, vertices.data(), static_cast<size_t>(vertexCount) * vertexBytes);

  // Triangle table.
  uint32_t* t = table;
  // A fan around vertex 1: the first two triangles are 1, 2, 3 and 1, 3, 4.
  if (type == polygonType) {
    for (int64_t i = 0; i < triangles; i++, t += 3)
      t[0] = 1, t[1] = static_cast<uint32_t>(i + 2), t[2] = static_cast<uint32_t>(i + 3);
  } else if (type == trianglesType) {
    if (triangles > 0) std::memcpy(t, indices.data(), static_cast<size_t>(triangles) * 12);
  } else {
    // A quad is cut along the diagonal from its first to its third corner; both triangles hold
    // these two corners.
    for (int64_t q = 0; q < triangles / 2; q++, t += 6) {
      const uint32_t* e = indices.data() + 4 * q;
      t[0] = e[0], t[1] = e[1], t[2] = e[2], t[3] = e[2], t[4] = e[3], t[5] = e[0];
    }
  }

  // Map to the window.
  const double ox = (viewport.x1 + static_cast<double>(viewport.x0)) * 0.5 - 0.5;
  // Pixel centres lie on whole numbers. With x0 = 0 and x1 = 100 the offset is 49.5 and the scale
  // 50, so -1 maps to -0.5 and +1 to 99.5.
  const double sx = (viewport.x1 - static_cast<double>(viewport.x0)) * 0.5;
  const double oy = (viewport.y1 + static_cast<double>(viewport.y0)) * 0.5 - 0.5;
  // Negative because window lines count downwards: +1 lands at the y0 side and -1 at the y1 side.
  const double sy = (viewport.y1 - static_cast<double>(viewport.y0)) * -0.5;
  // The bounds stay 0 for an object without vertices; otherwise the first vertex sets them.
  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  float minZ = 0, maxZ = 0;
  for (int64_t n = 1; n <= vertexCount; n++) {
    uint32_t* v = vertex0 + n * vertexWords;
    const float wv = floatAt(v, rasterW);
    // A w of 0 gives a factor of 0 instead of an infinity, which puts a vertex with finite
    // coordinates at the viewport's centre with depth 0.
    const float r = wv == 0.0f ? wv : 1.0f / wv;
    const float z = floatAt(v, rasterZ) * r;
    floatAtPut(v, rasterZ, z);
    // From here on the word holds 1/w, which computeAttributes needs for the texture planes.
    // Mapping the same vertices a second time would spoil them.
    floatAtPut(v, rasterW, r);
    const int32_t wx = windowFixed((static_cast<double>(floatAt(v, rasterX) * r)) * sx + ox);
    const int32_t wy = windowFixed((static_cast<double>(floatAt(v, rasterY) * r)) * sy + oy);
    v[windowX] = static_cast<uint32_t>(wx);
    v[windowY] = static_cast<uint32_t>(wy);
    // The float position is taken back from the fixed one, so the planes of a face and its edges
    // start from the same rounded point.
    floatAtPut(v, rasterX, static_cast<float>(wx / 4096.0));
    floatAtPut(v, rasterY, static_cast<float>(wy / 4096.0));
    if (n == 1 || wx < minX) minX = wx;
    if (n == 1 || wx > maxX) maxX = wx;
    if (n == 1 || wy < minY) minY = wy;
    if (n == 1 || wy > maxY) maxY = wy;
    if (n == 1 || z < minZ) minZ = z;
    if (n == 1 || z > maxZ) maxZ = z;
  }
  // The bounds are stored as whole pixels, rounded down.
  w[objectMinX] = static_cast<uint32_t>(minX >> 12);
  w[objectMaxX] = static_cast<uint32_t>(maxX >> 12);
  w[objectMinY] = static_cast<uint32_t>(minY >> 12);
  w[objectMaxY] = static_cast<uint32_t>(maxY >> 12);
  setF32(w, objectMinZ, minZ);
  setF32(w, objectMaxZ, maxZ);

  // Order each triangle's vertices top to bottom; a triangle with a 0 entry
  // is turned so that the 0 comes first and it sorts last with vertex 0.
  const auto vertexOf = [&](uint32_t n) { return vertex0 + static_cast<int64_t>(n) * vertexWords; };
  uint32_t skipped = 0;
  for (int64_t i = 0; i < triangles; i++) {
    uint32_t* e = table + 3 * i;
    // Turning keeps the cyclic order: 4, 0, 7 becomes 0, 7, 4. With 0 in front, vertexAbove
    // compares vertex 0 in the sort below.
    if (e[0] == 0 || e[1] == 0 || e[2] == 0) {
      while (e[0] != 0) std::rotate(e, e + 1, e + 3);
      skipped++;
      continue;
    }
    // Three exchanges sort the three entries into P, Q and R as addTriangle expects them. The
    // winding is lost, so the area computed there may have either sign.
    if (vertexAbove(vertexOf(e[1]), vertexOf(e[0]))) std::swap(e[0], e[1]);
    if (vertexAbove(vertexOf(e[2]), vertexOf(e[1]))) std::swap(e[1], e[2]);
    if (vertexAbove(vertexOf(e[1]), vertexOf(e[0]))) std::swap(e[0], e[1]);
  }
  w[objectSkippedCount] = skipped;
  // With the table in order of the top vertices, renderFrame needs one cursor per object and can
  // stop at the first triangle that starts below the current line.
  const bool sorted = quicksort(
      triangles, [&](int64_t a, int64_t b) { return vertexAbove(vertexOf(table[3 * a]), vertexOf(table[3 * b])); },
      [&](int64_t a, int64_t b) {
        for (int k = 0; k < 3; k++) std::swap(table[3 * a + k], table[3 * b + k]);
      });
  w[objectSortedCount] = static_cast<uint32_t>(triangles);
  return sorted;
}

// --- rendering -------------------------------------------------------------------
namespace {

// The working copy of one object's header for a frame. table points into region, and nextTriangle
// advances from 0 to drawable as the lines go down.
struct ObjectState {
  Region region;
  uint32_t vertexCount;  // vertices + 1 (vertex 0 included)
  uint32_t* table;
  int64_t drawable;  // triangles less the skipped ones
  int64_t nextTriangle;
  int32_t minX, minY;
  // Image address of the texture record, or 0 for none.
  uint32_t textureRecord;
};

// The one frame being rendered; set up by startRasterizer.
struct Run {
  Frame* frame;
  std::array<Region, 6> b;
  std::vector<ObjectState> objects;
  // Stays set for the rest of the frame once broken has set it. Loops test it so that they end
  // soon after a failed check.
  bool corrupt;
  int32_t y;
  // Pixels in the span buffer; drawSpan clips to it.
  int32_t width;
  std::array<uint32_t, 32> scratch;  // target of accesses that failed a check
};
// One global state, so a frame must finish before another starts; a showLine callback must not
// call startRasterizer.
Run run;

// The 17 x 256 table of (i * v) / 16.
std::array<std::array<uint8_t, 256>, 17> products;
bool productsBuilt = false;
// Row 16 gives v itself and is needed because texturedPixel weights with 16 - f, which is 16 at a
// fraction of 0. The largest product, 16 * 255 / 16, still fits a byte.
void buildProducts() {
  if (productsBuilt) return;
  for (int i = 0; i <= 16; i++)
    for (int v = 0; v < 256; v++) products[i][v] = static_cast<uint8_t>((i * v) / 16);
  productsBuilt = true;
}

// Zeroed on each call, so the reader of a bad record sees links of 0 and its walk ends. The 32
// words hold the largest record, a face of 20 words.
uint32_t* broken() {
  run.corrupt = true;
  run.scratch.fill(0);
  return run.scratch.data();
}

// The reverse of recordAt: p must point into r.
inline uint32_t addressOf(const Region& r, const uint32_t* p) {
  return r.address + static_cast<uint32_t>(4 * (p - r.words));
}

// A record of an allocator buffer by address: its first word, or the
// scratch record (and the frame corrupt) unless the address is a record
// below the high-water mark.
uint32_t* recordAt(int buffer, uint32_t address) {
  const Region& r = run.b[buffer];
  const uint32_t size = recordWords[buffer];
  // In 64 bits an address below the first record gives a negative offset and not a huge positive
  // one.
  const int64_t offset = static_cast<int64_t>(address) - r.address - 4 * allocatorHeaderWords;
  // Faces are 80 bytes after a header of 24: in a buffer at 1000 the address 1104 has offset 80
  // and is record 1, while 1100 is refused.
  if (offset < 0 || offset % (4 * size) != 0) return broken();
  const int64_t index = offset / (4 * size);
  // checkBuffers has made sure that the high-water mark lies inside the buffer, so this test also
  // bounds the access.
  if (index >= r.words[headerHighWater]) return broken();
  return r.words + allocatorHeaderWords + index * size;
}
inline uint32_t* faceAt(uint32_t address) { return recordAt(faceBuffer, address); }
inline uint32_t* edgeAt(uint32_t address) { return recordAt(edgeBuffer, address); }
inline uint32_t* attributeAt(uint32_t address) { return recordAt(attributeBuffer, address); }
inline uint32_t faceAddress(const uint32_t* f) { return addressOf(run.b[faceBuffer], f); }

// A vertex of one of the frame's objects, by address.
const uint32_t* vertexAt(uint32_t address) {
  for (const ObjectState& o : run.objects) {
    const int64_t offset = static_cast<int64_t>(address) - o.region.address - 4 * objectVertexBase;
    if (offset < 0 || offset >= static_cast<int64_t>(o.vertexCount) * vertexBytes) continue;
    // Inside this object but not at the start of a vertex, so the search can end.
    if (offset % vertexBytes != 0) break;
    return o.region.words + objectVertexBase + offset / 4;
  }
  return broken();
}

// Takes a record: its address, or 0 when the buffer has none free.
uint32_t allocate(int buffer) {
  uint32_t* h = run.b[buffer].words;
  if (h[headerFreeCount] == 0) return 0;
  uint32_t address;
  uint32_t* record;
  // Released records are used again before fresh ones, the last released first.
  if (h[headerFreeList] != 0) {
    address = h[headerFreeList];
    record = recordAt(buffer, address);
    if (run.corrupt) return 0;
    // Word 0 of a released face or edge is 0. Anything else means that the free list leads to a
    // record in use, which would then have two owners.
    if (buffer != attributeBuffer && record[0] != 0) {
      broken();
      return 0;
    }
    h[headerFreeList] = record[1];
  } else if (h[headerHighWater] < h[headerCapacity]) {
    record = run.b[buffer].words + allocatorHeaderWords + h[headerHighWater] * recordWords[buffer];
    address = addressOf(run.b[buffer], record);
    // Must rise before the caller looks the record up, because recordAt refuses anything at or
    // above the mark.
    h[headerHighWater]++;
  } else {
    return 0;
  }
  std::memset(record, 0, recordWords[buffer] * 4);
  // Marks a face or an edge as in use. In an attribute record this word is the chain link, so
  // computeAttributes has to overwrite it.
  record[0] = 1;
  h[headerFreeCount]--;
  return address;
}

// Overwrites words 0 and 1, so callers must read flags and links beforehand, as removeEdge and
// releaseAttributes do.
void release(int buffer, uint32_t* record) {
  uint32_t* h = run.b[buffer].words;
  record[0] = 0;
  record[1] = h[headerFreeList];
  h[headerFreeList] = addressOf(run.b[buffer], record);
  h[headerFreeCount]++;
}

inline uint32_t freeCount(int buffer) { return run.b[buffer].words[headerFreeCount]; }

// --- the edge lists ----------------------------------------------------------------
inline uint32_t* activeEdges() { return run.b[activeEdgeTable].words + activeEntries; }
// A reference into the table's own header: assigning to it changes the count stored in the buffer.
inline uint32_t& activeCount() { return run.b[activeEdgeTable].words[listCount]; }
// Taken from the region's real size and not from the capacity word stored in the buffer.
inline uint32_t activeCapacity() { return run.b[activeEdgeTable].wordCount - activeEntries; }
inline uint32_t* newEdges() { return run.b[newEdgeList].words + newEntries; }
inline uint32_t& newCount() { return run.b[newEdgeList].words[listCount]; }
inline uint32_t newCapacity() { return run.b[newEdgeList].wordCount - newEntries; }

// Position in the new-edge list of the first edge whose x is not below x.
uint32_t newEdgeSearch(int32_t x) {
  // A binary search that needs the list in order of x. With x values 10, 20, 20, 30 a search for
  // 20 answers position 1, and one for 40 answers 4.
  uint32_t lo = 0, hi = newCount();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (i32(edgeAt(newEdges()[mid]), edgeX) < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Lets triangles share an edge although they use separate copies of a vertex, even in different
// objects. z is compared by its bits, so only an identical float matches.
bool sameVertex(uint32_t a, uint32_t b) {
  if (a == b) return true;
  const uint32_t *va = vertexAt(a), *vb = vertexAt(b);
  return va[windowX] == vb[windowX] && va[windowY] == vb[windowY] && va[rasterZ] == vb[rasterZ];
}

// longEdge runs from P to R, upperShort from P to Q and lowerShort from Q to R.
enum class EdgeRole { longEdge, upperShort, lowerShort };

// The edge upper -> lower of face: shared with an edge that starts on this
// line, or a new one in the new-edge list. 0 and a stop code when no record
// or list entry is left.
uint32_t edgeFor(uint32_t face, uint32_t upper, uint32_t lower, EdgeRole role, int32_t& stop) {
  const uint32_t *u = vertexAt(upper), *l = vertexAt(lower);
  const int32_t x = i32(u, windowX);
  for (uint32_t i = newEdgeSearch(x); i < newCount(); i++) {
    uint32_t* e = edgeAt(newEdges()[i]);
    if (i32(e, edgeX) != x) break;
    // The edge already has two faces; a third face on the same line gets an edge of its own.
    if (e[edgeFace2] != 0) continue;
    // Identical addresses are the cheap case. Otherwise the positions decide, so both faces use
    // the same x on every line and leave no gap between them.
    if ((e[edgeUpper] == upper && e[edgeLower] == lower) || (sameVertex(e[edgeUpper], upper) && sameVertex(e[edgeLower], lower))) {
      e[edgeFace2] = face;
      e[edgeFlags] |= role == EdgeRole::longEdge ? longOfFace2 : role == EdgeRole::upperShort ? shortOfFace2 : 0;
      return newEdges()[i];
    }
  }
  // Tested before a record is taken, so a full list doesn't cost an edge record.
  if (newCount() >= newCapacity()) {
    stop = newEdgesFull;
    return 0;
  }
  const uint32_t address = allocate(edgeBuffer);
  if (!address) {
    // After a failed check the stop code stays 0; renderFrame sees the corrupt mark and answers
    // for it.
    if (!run.corrupt) stop = edgesExhausted;
    return 0;
  }
  uint32_t* e = edgeAt(address);
  e[edgeFlags] = edgeInUse | (role == EdgeRole::longEdge ? longOfFace1 : role == EdgeRole::upperShort ? shortOfFace1 : 0);
  e[edgeUpper] = upper;
  e[edgeLower] = lower;
  e[edgeFace1] = face;
  e[edgeFace2] = 0;
  // Counts pixel rows, not distance: from y 2.5 to 5.25 is 5 - 2 = 3 lines. Callers make sure it
  // is at least 1.
  const int64_t lines = static_cast<int64_t>(pixelOf(i32(l, windowY))) - pixelOf(i32(u, windowY));
  const int64_t dx = static_cast<int64_t>(i32(l, windowX)) - x;
  const float dz = floatAt(l, rasterZ) - floatAt(u, rasterZ);
  e[edgeX] = static_cast<uint32_t>(x);
  e[edgeZ] = u[rasterZ];
  // An edge of one line is removed before it is stepped, so its step serves just the tie-break in
  // orderEdges. Longer edges divide: a dx of 8192 over 4 lines is 2048, half a pixel per line.
  e[edgeXStep] = static_cast<uint32_t>(static_cast<int32_t>(lines < 2 ? dx : dx / lines));
  setF32(e, edgeZStep, lines < 2 ? dz : dz / static_cast<float>(lines));
  e[edgeLines] = static_cast<uint32_t>(lines);
  // Insert by x after the edges with the same x.
  uint32_t at = newEdgeSearch(x);
  while (at < newCount() && i32(edgeAt(newEdges()[at]), edgeX) == x) at++;
  // Opens a gap for the entry. The ranges overlap, so memcpy would not do.
  std::memmove(newEdges() + at + 1, newEdges() + at, (newCount() - at) * 4);
  newEdges()[at] = address;
  newCount()++;
  return address;
}

// Is 0 when both vertices lie in the same pixel row; such an edge is not put in the lists.
inline int64_t linesBetween(uint32_t upper, uint32_t lower) {
  return static_cast<int64_t>(pixelOf(i32(vertexAt(lower), windowY))) - pixelOf(i32(vertexAt(upper), windowY));
}

// Left and right edges of a face, by x, ties by the x step.
void orderEdges(uint32_t* face, uint32_t a, uint32_t b) {
  // The long and the upper short edge both start at P and tie on x, so the step decides: -2048
  // goes left of 1024.
  const uint32_t *ea = edgeAt(a), *eb = edgeAt(b);
  const bool aFirst = i32(ea, edgeX) < i32(eb, edgeX) ||
                      (i32(ea, edgeX) == i32(eb, edgeX) && i32(ea, edgeXStep) <= i32(eb, edgeXStep));
  face[faceLeft] = aFirst ? a : b;
  face[faceRight] = aFirst ? b : a;
}

// Makes the face of triangle P, Q, R (P topmost, R lowest) with its edges;
// a degenerate triangle makes nothing. Answers a stop code or 0.
int32_t addTriangle(const ObjectState& object, const uint32_t* entries) {
  const uint32_t base = object.region.address + 4 * objectVertexBase;
  // renderFrame has checked that the entries are not 0 and lie below the vertex count.
  const uint32_t pA = base + entries[0] * vertexBytes, qA = base + entries[1] * vertexBytes,
                 rA = base + entries[2] * vertexBytes;
  const uint32_t *p = vertexAt(pA), *q = vertexAt(qA), *r = vertexAt(rA);
  const float xP = floatAt(p, rasterX), yP = floatAt(p, rasterY);
  const float dxR = floatAt(r, rasterX) - xP, dyR = floatAt(r, rasterY) - yP;
  const float dxQ = floatAt(q, rasterX) - xP, dyQ = floatAt(q, rasterY) - yP;
  // Twice the signed area. With R - P = (0, 10) and Q - P = (5, 4) it is 4 * 0 - 5 * 10 = -50.
  const float area = dyQ * dxR - dxQ * dyR;
  // Written as a negation so that a NaN area is turned away too.
  if (!(area <= -0.001f || area >= 0.001f)) return 0;
  // The triangle lies within one pixel row, so its long edge would have no lines.
  if (linesBetween(pA, rA) <= 0) return 0;
  const uint32_t faceA = allocate(faceBuffer);
  if (!faceA) return run.corrupt ? 0 : facesExhausted;
  uint32_t* face = faceAt(faceA);
  // Bits 8 to 10 of the object's flags select the attributes; kindOf shifts them down to 0 to 7.
  const uint32_t kind = object.region.words[objectFlags] & 0x700;
  face[faceFlags] = faceInUse | kind;
  face[faceP] = pA, face[faceQ] = qA, face[faceR] = rA;
  setF32(face, faceDxR, dxR), setF32(face, faceDyR, dyR), setF32(face, faceDxQ, dxQ), setF32(face, faceDyQ, dyQ);
  setF32(face, faceInverseArea, 1.0f / area);
  const float zP = floatAt(p, rasterZ), zQ = floatAt(q, rasterZ), zR = floatAt(r, rasterZ);
  // These bounds let toggleFace and nextCrossing pass over faces without working out their planes.
  setF32(face, faceMinZ, std::min({zP, zQ, zR}));
  setF32(face, faceMaxZ, std::max({zP, zQ, zR}));
  // The slopes of the plane through the three vertices. In the example above, with Q 0.5 deeper
  // than P and R level with it, dz/dx is (0 * 4 - 0.5 * 10) / -50 = 0.1 and dz/dy is 0.
  setF32(face, faceDzDx, ((zR - zP) * dyQ - (zQ - zP) * dyR) / area);
  setF32(face, faceDzDy, ((zQ - zP) * dxR - (zR - zP) * dxQ) / area);
  face[faceTexture] = object.textureRecord;
  int32_t stop = 0;
  const uint32_t longEdge = edgeFor(faceA, pA, rA, EdgeRole::longEdge, stop);
  if (!longEdge) return stop;
  // When P and Q share a row the upper edge has no lines, so the face starts with the lower one.
  // That one has lines, because P to R was found to have some.
  const uint32_t shortEdge = linesBetween(pA, qA) > 0 ? edgeFor(faceA, pA, qA, EdgeRole::upperShort, stop)
                                                      : edgeFor(faceA, qA, rA, EdgeRole::lowerShort, stop);
  if (!shortEdge) return stop;
  orderEdges(face, longEdge, shortEdge);
  return 0;
}

// --- faces: planes and attributes ----------------------------------------------------
inline double planeDepth(const uint32_t* face, double x, double y) {
  // Depth of the face's plane at a window position, measured from P. The position may lie outside
  // the triangle.
  const uint32_t* p = vertexAt(face[faceP]);
  return widened(p, rasterZ) + static_cast<double>(f32(face, faceDzDx)) * (x - widened(p, rasterX)) +
         static_cast<double>(f32(face, faceDzDy)) * (y - widened(p, rasterY));
}

// Bit 0 stands for three colour planes, bit 1 for the top byte of the vertex colour, bit 2 for
// three texture planes. Kind 5 therefore has 6.
inline uint32_t attributeCountOf(uint32_t kind) {
  return ((kind & 1) ? 3 : 0) + ((kind & 2) ? 1 : 0) + ((kind & 4) ? 3 : 0);
}
inline uint32_t kindOf(const uint32_t* face) { return (face[faceFlags] >> 8) & 7; }

void releaseAttributes(uint32_t* face) {
  // A face that was never drawn has address 0 here and gives nothing back. The count bounds the
  // walk if the chain is damaged.
  uint32_t address = face[faceAttributes];
  for (uint32_t n = attributeCountOf(kindOf(face)); n > 0 && address != 0 && !run.corrupt; n--) {
    uint32_t* a = attributeAt(address);
    // Read first, because release clears this word.
    const uint32_t next = a[attributeNext];
    release(attributeBuffer, a);
    address = next;
  }
  face[faceAttributes] = 0;
}

// The attribute planes of a face; false when the buffer has too few records.
bool computeAttributes(uint32_t* face) {
  const uint32_t kind = kindOf(face);
  const uint32_t count = attributeCountOf(kind);
  // Counted in advance, so that a face doesn't end up with part of its planes and use up the last
  // records.
  if (freeCount(attributeBuffer) < count) return false;
  const uint32_t *p = vertexAt(face[faceP]), *q = vertexAt(face[faceQ]), *r = vertexAt(face[faceR]);
  float values[7][3];
  uint32_t n = 0;
  const uint32_t* v[3] = {p, q, r};
  // The order of the planes is fixed: red, green, blue, then the top byte if present, then 1/w,
  // s/w and t/w. The span drawers address them by position, which for kind 5 puts 1/w at 3.
  if (kind & 1)
    for (int shift : {16, 8, 0}) {
      for (int k = 0; k < 3; k++) values[n][k] = static_cast<float>((v[k][vertexColor] >> shift) & 255);
      n++;
    }
  if (kind & 2) {
    for (int k = 0; k < 3; k++) values[n][k] = static_cast<float>(v[k][vertexColor] >> 24);
    n++;
  }
  if (kind & 4) {
    for (int k = 0; k < 3; k++) {
      const float inverseW = floatAt(v[k], rasterW);
      // s and t don't change evenly across the window under perspective, but 1/w, s/w and t/w do,
      // so these can be planes. texelAt divides them again.
      values[n][k] = inverseW;
      values[n + 1][k] = floatAt(v[k], textureS) * inverseW;
      values[n + 2][k] = floatAt(v[k], textureT) * inverseW;
    }
    n += 3;
  }
  const float dxR = f32(face, faceDxR), dyR = f32(face, faceDyR), dxQ = f32(face, faceDxQ), dyQ = f32(face, faceDyQ);
  const float inverseArea = f32(face, faceInverseArea);
  uint32_t* previous = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t address = allocate(attributeBuffer);
    if (!address) return false;
    uint32_t* a = attributeAt(address);
    if (previous)
      previous[attributeNext] = address;
    else
      face[faceAttributes] = address;
    // Replaces the 1 that allocate left in this word; otherwise the chain would go on to address
    // 1.
    a[attributeNext] = 0;
    const float vP = values[i][0], dQ = values[i][1] - vP, dR = values[i][2] - vP;
    setF32(a, attributeValue, vP);
    // The same plane formula as for z in addTriangle, with the differences and the reciprocal area
    // kept in the face.
    setF32(a, attributeDx, (dR * dyQ - dQ * dyR) * inverseArea);
    setF32(a, attributeDy, (dQ * dxR - dR * dxQ) * inverseArea);
    previous = a;
  }
  // Set after the last plane is linked. drawSpan computes the planes at a face's first visible
  // span, so hidden faces take no attribute records.
  face[faceFlags] |= faceAttributesDone;
  return true;
}

// --- span drawers ----------------------------------------------------------------
struct Channel {
  double value, dx;  // at the span's first pixel, per pixel
};

inline int32_t fixedOf(double v) { return truncatedInt(v * onePixel); }

// Attribute i of a face at pixel (x, y).
void attributeChannels(uint32_t* face, int32_t x, int32_t y, Channel* out, uint32_t count) {
  const uint32_t* p = vertexAt(face[faceP]);
  // Sampled at the whole x of the pixel and half a line below y.
  const double dx = x - widened(p, rasterX), dy = (y + 0.5) - widened(p, rasterY);
  uint32_t address = face[faceAttributes];
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t* a = attributeAt(address);
    // A plane with value 100 at P and a slope of 2 in x gives 106 three pixels to the right on the
    // same height.
    out[i] = {f32(a, attributeValue) + f32(a, attributeDx) * dx + f32(a, attributeDy) * dy, f32(a, attributeDx)};
    address = a[attributeNext];
  }
}

// 0.5 and 255.5 in fixed point. Within these bounds the whole part is a byte, and the half unit at
// the bottom absorbs the rounding of the steps within a piece.
constexpr int32_t colorLow = 2048, colorHigh = 0xFF800;
// Takes 64 bits because a step shifted by up to 5 places can exceed 32.
inline int32_t clampColor(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, colorLow, colorHigh)); }
inline uint32_t rgbPixel(int32_t r, int32_t g, int32_t b) {
  return 0xFF000000u | (static_cast<uint32_t>(r >> 12) << 16) | (static_cast<uint32_t>(g >> 12) << 8) |
         static_cast<uint32_t>(b >> 12);
}

// Walks a span in pieces of 32, 16, 8, 4 and 2 pixels and a last single
// one; piece(x, k) draws 2^k pixels from x, single(x) the last one.
template <typename Piece, typename Single>
void walkPieces(int32_t x0, int32_t x1, Piece piece, Single single) {
  int32_t x = x0;
  int64_t left = static_cast<int64_t>(x1) - x0 + 1;
  // Powers of two turn the division into steps per pixel into a shift. 45 pixels are drawn as 32,
  // 8, 4 and a single one; 100 as three times 32 and one piece of 4.
  for (int k = 5; k >= 1; k--)
    while (left >= (int64_t{1} << k)) {
      piece(x, k);
      x += 1 << k;
      left -= int64_t{1} << k;
    }
  if (left == 1) single(x);
}

void drawGouraud(uint32_t* face, int32_t x0, int32_t x1, int32_t y) {
  Channel c[3];
  attributeChannels(face, x0, y, c, 3);
  int32_t value[3], step[3];
  // The start is clamped as well, so both ends of a piece lie in range and no pixel in between
  // needs a test.
  for (int i = 0; i < 3; i++) value[i] = clampColor(fixedOf(c[i].value)), step[i] = fixedOf(c[i].dx);
  uint32_t* span = run.frame->spanBuffer.data();
  walkPieces(
      x0, x1,
      [&](int32_t x, int k) {
        int32_t perPixel[3], end[3];
        for (int i = 0; i < 3; i++) {
          end[i] = clampColor(static_cast<int64_t>(value[i]) + (static_cast<int64_t>(step[i]) << k));
          // The shift rounds down, so a falling colour may end up to 31/4096 below its end value
          // within a piece, which the lower clamp leaves room for.
          perPixel[i] = (end[i] - value[i]) >> k;
        }
        int32_t v[3] = {value[0], value[1], value[2]};
        for (int n = 0; n < (1 << k); n++) {
          span[x + n] = rgbPixel(v[0], v[1], v[2]);
          for (int i = 0; i < 3; i++) v[i] += perPixel[i];
        }
        // The next piece starts at the computed end and not at the sum of the rounded steps, so
        // rounding doesn't build up along the span.
        for (int i = 0; i < 3; i++) value[i] = end[i];
      },
      [&](int32_t x) { span[x] = rgbPixel(value[0], value[1], value[2]); });
}

const Texture* textureOf(const uint32_t* face) {
  const Region& records = run.frame->textureRecords;
  const int64_t offset = static_cast<int64_t>(face[faceTexture]) - records.address;
  // A face without a texture has address 0 here, which lies below the records and answers null.
  if (!records.words || offset < 0 || offset % (4 * textureRecordWords) != 0) return nullptr;
  const int64_t index = offset / (4 * textureRecordWords);
  if (index >= static_cast<int64_t>(run.frame->textures.size())) return nullptr;
  return &run.frame->textures[static_cast<size_t>(index)];
}

inline int64_t wrapTexel(int64_t v, uint32_t size) {
  // For a power of two the mask also wraps negative texels: -1 with size 64 gives 63. The other
  // sizes need the correction below, since -1 % 48 is -1 and has to become 47.
  if ((size & (size - 1)) == 0) return v & (size - 1);
  const int64_t m = v % size;
  return m < 0 ? m + size : m;
}

// Blends four neighbouring texels with 4-bit fractions and scales the result by the interpolated
// colour.
uint32_t texturedPixel(const Texture& t, int32_t s, int32_t tt, const int32_t* color) {
  const int64_t sx = wrapTexel(s >> 12, t.width), ty = wrapTexel(tt >> 12, t.height);
  // The right and lower neighbours wrap too, so the last column blends with the first.
  const int64_t sx1 = sx + 1 == t.width ? 0 : sx + 1, ty1 = ty + 1 == t.height ? 0 : ty + 1;
  // The top four of the 12 fraction bits. An s of 10240 is texel 2 with fx 8, half way to texel 3.
  const uint32_t fx = (static_cast<uint32_t>(s) >> 8) & 15, fy = (static_cast<uint32_t>(tt) >> 8) & 15;
  const uint32_t t00 = t.pixels[ty * t.width + sx], t10 = t.pixels[ty * t.width + sx1],
                 t01 = t.pixels[ty1 * t.width + sx], t11 = t.pixels[ty1 * t.width + sx1];
  uint32_t pixel = 0xFF000000u;
  for (int i = 0; i < 3; i++) {
    const int shift = 16 - 8 * i;
    auto ch = [&](uint32_t texel) { return (texel >> shift) & 255; };
    // The two weights add up to 16 and products rounds down, so the sum stays at or below 255 and
    // can index the table again.
    const uint32_t top = products[16 - fx][ch(t00)] + products[fx][ch(t10)];
    const uint32_t bottom = products[16 - fx][ch(t01)] + products[fx][ch(t11)];
    const uint32_t blend = products[16 - fy][top] + products[fy][bottom];
    // The colour is reduced to 0 to 15, so a texel value of 255 under the brightest colour comes
    // out as 239.
    const uint32_t weight = static_cast<uint32_t>(std::clamp(color[i] >> 12, 0, 255)) >> 4;
    pixel |= static_cast<uint32_t>(products[weight][blend]) << shift;
  }
  return pixel;
}

void drawTextured(uint32_t* face, int32_t x0, int32_t x1, int32_t y) {
  const Texture* texture = textureOf(face);
  // Without a texture the face is drawn in its colours, which are the first three planes in both
  // kinds.
  if (!texture) return drawGouraud(face, x0, x1, y);
  Channel c[6];
  attributeChannels(face, x0, y, c, 6);
  const double width = texture->width, height = texture->height;
  // s and t in 12-bit fixed point at pixel offset d from x0.
  auto texelAt = [&](int64_t d, int32_t& s, int32_t& t) {
    // Plane 3 is 1/w, so dividing the s/w and t/w planes by it gives back s and t. A value of 0
    // has no quotient and takes texel 0, 0.
    const double w = c[3].value + c[3].dx * d;
    if (w == 0.0) {
      s = t = 0;
      return;
    }
    s = fixedOf((c[4].value + c[4].dx * d) / w * width);
    t = fixedOf((c[5].value + c[5].dx * d) / w * height);
  };
  int32_t color[3], colorStep[3];
  for (int i = 0; i < 3; i++) color[i] = clampColor(fixedOf(c[i].value)), colorStep[i] = fixedOf(c[i].dx);
  uint32_t* span = run.frame->spanBuffer.data();
  walkPieces(
      x0, x1,
      [&](int32_t x, int k) {
        int32_t s0, t0, s1, t1;
        texelAt(x - x0, s0, t0);
        // The exact division is done at both ends of a piece and the texels in between are stepped
        // evenly. The end is the first pixel after the piece, where the next piece starts.
        texelAt(static_cast<int64_t>(x) - x0 + (1 << k), s1, t1);
        const int32_t ds = static_cast<int32_t>((static_cast<int64_t>(s1) - s0) >> k);
        const int32_t dt = static_cast<int32_t>((static_cast<int64_t>(t1) - t0) >> k);
        int32_t end[3], perPixel[3];
        for (int i = 0; i < 3; i++) {
          end[i] = clampColor(static_cast<int64_t>(color[i]) + (static_cast<int64_t>(colorStep[i]) << k));
          perPixel[i] = (end[i] - color[i]) >> k;
        }
        int32_t v[3] = {color[0], color[1], color[2]};
        // Stepped as unsigned values, where an overflow wraps instead of being undefined.
        uint32_t s = static_cast<uint32_t>(s0), t = static_cast<uint32_t>(t0);
        for (int n = 0; n < (1 << k); n++) {
          span[x + n] = texturedPixel(*texture, static_cast<int32_t>(s), static_cast<int32_t>(t), v);
          s += static_cast<uint32_t>(ds), t += static_cast<uint32_t>(dt);
          for (int i = 0; i < 3; i++) v[i] += perPixel[i];
        }
        for (int i = 0; i < 3; i++) color[i] = end[i];
      },
      [&](int32_t x) {
        int32_t s, t;
        texelAt(x - x0, s, t);
        span[x] = texturedPixel(*texture, s, t, color);
      });
}

// Draws pixels x0 .. x1 of line y with the face; false on a stop.
bool drawSpan(uint32_t* face, int64_t x0, int64_t x1, int32_t y) {
  // Spans may start left of the window or end right of it; one that lies wholly outside draws
  // nothing and counts as success.
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, run.width - 1);
  if (x0 > x1) return true;
  const uint32_t kind = kindOf(face);
  // Kinds other than colour and colour with texture leave their pixels as they are.
  if (kind != 1 && kind != 5) return true;
  // False here becomes attributesExhausted in renderFrame, unless the frame is corrupt.
  if (!(face[faceFlags] & faceAttributesDone) && !computeAttributes(face)) return false;
  if (kind == 1)
    drawGouraud(face, static_cast<int32_t>(x0), static_cast<int32_t>(x1), y);
  else
    drawTextured(face, static_cast<int32_t>(x0), static_cast<int32_t>(x1), y);
  return true;
}

// --- the face list ---------------------------------------------------------------
inline uint32_t* listHead() {
  const uint32_t a = run.b[faceList].words[faceListFirst];
  return a ? faceAt(a) : nullptr;
}

// f must be in the list. The faceInList flag is left alone, so that moveToFront can unlink and
// link again; toggleFace changes it.
void unlinkFace(uint32_t* f) {
  uint32_t* list = run.b[faceList].words;
  const uint32_t previous = f[facePrevious], next = f[faceNext];
  if (previous) faceAt(previous)[faceNext] = next; else list[faceListFirst] = next;
  if (next) faceAt(next)[facePrevious] = previous; else list[faceListLast] = previous;
  f[facePrevious] = f[faceNext] = 0;
}

// Links f before `before` (0: at the end).
void linkFaceBefore(uint32_t* f, uint32_t before) {
  uint32_t* list = run.b[faceList].words;
  const uint32_t a = faceAddress(f);
  // Read before any link is changed. With before 0 the old last face becomes the neighbour.
  const uint32_t previous = before ? faceAt(before)[facePrevious] : list[faceListLast];
  f[faceNext] = before;
  f[facePrevious] = previous;
  if (previous) faceAt(previous)[faceNext] = a; else list[faceListFirst] = a;
  if (before) faceAt(before)[facePrevious] = a; else list[faceListLast] = a;
}

void moveToFront(uint32_t* f) {
  unlinkFace(f);
  // The first face is read after the unlinking, so this also works when f was the front or the
  // only face: the list is then empty and f goes to its end.
  linkFaceBefore(f, run.b[faceList].words[faceListFirst]);
}

// Toggles face f at edge e (x in pixels).
void toggleFace(uint32_t* f, const uint32_t* e, double x, double y) {
  uint32_t* list = run.b[faceList].words;
  // The first edge of a face on a line puts it in, the second takes it out.
  if (f[faceFlags] & faceInList) {
    // Has to be found out before unlinkFace changes the head.
    const bool wasFront = list[faceListFirst] == faceAddress(f);
    unlinkFace(f);
    f[faceFlags] &= ~faceInList;
    if (wasFront && list[faceListFirst]) {
      // The face in front at x: planes of the faces that could be nearer.
      uint32_t* best = nullptr;
      double bestDepth = std::numeric_limits<double>::infinity();
      // The number of records ever used bounds the walk, so a damaged list that runs in a circle
      // still ends.
      for (uint32_t a = list[faceListFirst], n = 0; a && n < run.b[faceBuffer].words[headerHighWater]; n++) {
        uint32_t* g = faceAt(a);
        // A face whose smallest depth is beyond the best one so far can't be nearer, so its plane
        // is not evaluated.
        if (f32(g, faceMinZ) <= bestDepth || !best) {
          const double d = planeDepth(g, x, y);
          if (!best || d < bestDepth) best = g, bestDepth = d;
        }
        a = g[faceNext];
      }
      if (best) moveToFront(best);
    }
    return;
  }
  f[faceFlags] |= faceInList;
  uint32_t* head = listHead();
  if (!head) return linkFaceBefore(f, 0);
  // Compared at the edge's own x. Only a strictly smaller depth takes the front; at equal depth
  // the face already there stays.
  if (static_cast<double>(f32(e, edgeZ)) < planeDepth(head, x, y)) return linkFaceBefore(f, faceAddress(head));
  // After the front face, by smallest depth, from the nearer end.
  const float z = f32(f, faceMinZ);
  const uint32_t* tail = faceAt(list[faceListLast]);
  const uint32_t limit = run.b[faceBuffer].words[headerHighWater];
  // Compares how far z lies from the smallest depths at the two ends. With 0.1 at the head, 0.9 at
  // the tail and z = 0.8, the search starts at the tail.
  if (z - f32(head, faceMinZ) <= f32(tail, faceMinZ) - z) {
    uint32_t a = head[faceNext];
    // Stops before the first face with a greater smallest depth, so f goes behind its equals.
    for (uint32_t n = 0; a && n < limit && f32(faceAt(a), faceMinZ) <= z; n++) a = faceAt(a)[faceNext];
    linkFaceBefore(f, a);
  } else {
    uint32_t a = list[faceListLast];
    uint32_t before = 0;
    // Stops at the head, whose place depends on its depth at x and not on faceMinZ. before stays 0
    // when f belongs at the very end.
    for (uint32_t n = 0; a && a != faceAddress(head) && n < limit && f32(faceAt(a), faceMinZ) > z; n++) {
      before = a;
      a = faceAt(a)[facePrevious];
    }
    linkFaceBefore(f, before);
  }
}

// Compares edge addresses, which works because edgeFor gives both faces the same record and
// removeEdge keeps left and right up to date.
inline bool sharesEdge(const uint32_t* f, const uint32_t* g) {
  return f[faceLeft] == g[faceLeft] || f[faceLeft] == g[faceRight] || f[faceRight] == g[faceLeft] ||
         f[faceRight] == g[faceRight];
}

// x and face mean something only while pending is set.
struct Crossing {
  bool pending;
  int64_t x;  // 12 fraction bits
  uint32_t face;
};

// The nearest x right of `at` where a face behind the front one comes in
// front of it, before the end of the narrower of the two.
Crossing nextCrossing(int64_t at, double y) {
  Crossing best{false, 0, 0};
  uint32_t* front = listHead();
  if (!front) return best;
  // edgeX is the position on the current line, since stepEdges moves the edges once per line.
  const int64_t frontEnd = i32(edgeAt(front[faceRight]), edgeX);
  const float frontMax = f32(front, faceMaxZ);
  const uint32_t limit = run.b[faceBuffer].words[headerHighWater];
  uint32_t a = front[faceNext];
  for (uint32_t n = 0; a && n < limit; n++) {
    uint32_t* g = faceAt(a);
    // Advanced before the tests, so that each continue goes on with the next face.
    a = g[faceNext];
    // toggleFace inserts by rising smallest depth behind the front, so the search ends at the
    // first face that starts no nearer than the front's farthest point.
    if (!(f32(g, faceMinZ) < frontMax)) break;
    // Faces that share an edge have equal depth along it, and rounding there would look like a
    // crossing.
    if (sharesEdge(front, g)) continue;
    const int64_t end = std::min<int64_t>(frontEnd, i32(edgeAt(g[faceRight]), edgeX));
    if (end <= at) continue;
    const double endX = end / 4096.0, atX = at / 4096.0;
    const double diffEnd = planeDepth(g, endX, y) - planeDepth(front, endX, y);
    // The face is still behind at the end of the common range, or level, so it doesn't come
    // through.
    if (!(diffEnd < 0.0)) continue;
    const double diffAt = std::max(0.0, planeDepth(g, atX, y) - planeDepth(front, atX, y));
    // The depth difference is linear in x. With 0.2 at the start and -0.6 at the end, t is 0.25;
    // between 4096 and 20480 the crossing is at 8192. The divisor is positive, because diffEnd is
    // below 0 and diffAt is not.
    const double t = diffAt / (diffAt - diffEnd);
    int64_t x = at + static_cast<int64_t>(t * static_cast<double>(end - at));
    // At least one step to the right of at, so that the loop in scanLine moves forward.
    x = std::clamp<int64_t>(x, at + 1, end);
    if (!best.pending || x < best.x) best = {true, x, faceAddress(g)};
  }
  return best;
}

inline bool edgeHasFace(const uint32_t* e, uint32_t face) { return e[edgeFace1] == face || e[edgeFace2] == face; }

// Scans line y: the visible spans between the active edges. False on a stop.
bool scanLine(int32_t y) {
  uint32_t* list = run.b[faceList].words;
  // The face list holds for one line only; the edges build it up again from left to right.
  list[faceListFirst] = list[faceListLast] = 0;
  const double yf = y;
  int64_t spanStart = 0;
  Crossing crossing{false, 0, 0};
  // Bounds the crossings handled on one line, which could otherwise be as many as the fixed-point
  // steps between two edges.
  int64_t budget = 2 * static_cast<int64_t>(run.width) + 64;
  for (uint32_t i = 0; i < activeCount() && !run.corrupt; i++) {
    const uint32_t* e = edgeAt(activeEdges()[i]);
    const int32_t x = i32(e, edgeX);
    const int32_t px = pixelOf(x);
    // First deals with the changes of front between the previous edge and this one: draws the
    // front up to the crossing, brings the other face forward and looks for the next crossing from
    // there.
    while (crossing.pending && crossing.x < x && budget-- > 0 && listHead()) {
      const int64_t end = crossing.x >> 12;
      if (!drawSpan(listHead(), spanStart, end, y)) return false;
      spanStart = std::max<int64_t>(0, end + 1);
      uint32_t* g = faceAt(crossing.face);
      if (g[faceFlags] & faceInList) moveToFront(g);
      crossing = nextCrossing(crossing.x, yf);
    }
    uint32_t* before = listHead();
    const uint32_t beforeAddress = before ? faceAddress(before) : 0;
    // The edge ends the current span if it belongs to the front face or lies in front of it. Edges
    // hidden behind the front change the list without cutting the span.
    bool cut = before && (edgeHasFace(e, beforeAddress) ||
                          static_cast<double>(f32(e, edgeZ)) < planeDepth(before, px, yf));
    // At a shared edge one face leaves and the other enters in the same step.
    for (uint32_t slot : {edgeFace1, edgeFace2})
      if (e[slot]) toggleFace(faceAt(e[slot]), e, px, yf);
    uint32_t* after = listHead();
    if (after != before) cut = true;
    if (cut) {
      // Drawn with the face that was in front before the edge, up to and including the edge's
      // pixel. The next span starts one pixel further on.
      if (before && !drawSpan(before, spanStart, px, y)) return false;
      // Keeps the start from going negative: an edge more than a pixel left of the window gives 0.
      spanStart = x < -onePixel ? 0 : static_cast<int64_t>(px) + 1;
    }
    // Any earlier crossing is out of date, as this edge may have changed the front or its
    // neighbours.
    crossing = nextCrossing(x, yf);
  }
  // Whatever is left (edges out of order) leaves the list.
  for (uint32_t a = list[faceListFirst], n = 0; a && n < run.b[faceBuffer].words[headerHighWater]; n++) {
    uint32_t* f = faceAt(a);
    // Without this a face left over would count as already listed on the next line, and its first
    // edge would take it out.
    f[faceFlags] &= ~faceInList;
    a = f[faceNext];
    f[faceNext] = f[facePrevious] = 0;
  }
  list[faceListFirst] = list[faceListLast] = 0;
  return true;
}

// --- edges leaving and stepping ----------------------------------------------------
// Removes an edge that has run out of lines. Answers a stop code or 0.
int32_t removeEdge(uint32_t address) {
  uint32_t* e = edgeAt(address);
  // Flags and faces are copied before the release, since that overwrites the record and edgeFor
  // below may take the same record again.
  const uint32_t flags = e[edgeFlags];
  struct Slot {
    uint32_t face, shortFlag, longFlag;
  } slots[2] = {{e[edgeFace1], shortOfFace1, longOfFace1}, {e[edgeFace2], shortOfFace2, longOfFace2}};
  release(edgeBuffer, e);
  for (const Slot& s : slots) {
    if (!s.face) continue;
    uint32_t* face = faceAt(s.face);
    // The face is already free, for instance because its long edge ended earlier in the same pass.
    if (!(face[faceFlags] & faceInUse)) continue;
    // The long edge covers all lines of its face, so its end is the end of the face and of its
    // attributes.
    if (flags & s.longFlag) {
      releaseAttributes(face);
      release(faceBuffer, face);
    } else if (flags & s.shortFlag) {
      // Q and R lie in the same row, so nothing follows; the long edge ends here too and frees the
      // face.
      if (linesBetween(face[faceQ], face[faceR]) <= 0) continue;
      if (freeCount(edgeBuffer) == 0) return edgesExhausted;
      int32_t stop = 0;
      // The lower edge goes into the new-edge list and is merged before the next line is scanned.
      const uint32_t lower = edgeFor(s.face, face[faceQ], face[faceR], EdgeRole::lowerShort, stop);
      if (!lower) return stop;
      // The lower edge takes the place of the upper one on the same side, which keeps the right
      // edge that nextCrossing reads valid.
      if (face[faceLeft] == address) face[faceLeft] = lower;
      if (face[faceRight] == address) face[faceRight] = lower;
    }
  }
  return 0;
}

// Moves the active edges on by one line and compacts the table in place: kept counts the entries
// already written, so it never passes the one being read. The order by x is restored on the way.
int32_t stepEdges() {
  uint32_t* table = activeEdges();
  uint32_t kept = 0;
  const uint32_t count = activeCount();
  for (uint32_t i = 0; i < count && !run.corrupt; i++) {
    const uint32_t address = table[i];
    uint32_t* e = edgeAt(address);
    // The count is unsigned in the buffer; the second test catches one that was 0 already and has
    // wrapped.
    if (--e[edgeLines] == 0 || static_cast<int32_t>(e[edgeLines]) < 0) {
      if (const int32_t stop = removeEdge(address)) {
        // Keep the table consistent for whoever looks at it.
        std::memmove(table + kept, table + i + 1, (count - i - 1) * 4);
        activeCount() = kept + (count - i - 1);
        return stop;
      }
      continue;
    }
    e[edgeX] = e[edgeX] + e[edgeXStep];
    setF32(e, edgeZ, f32(e, edgeZ) + f32(e, edgeZStep));
    // Move left past edges with a greater x.
    uint32_t at = kept;
    // An insertion sort, cheap because the order changes little from line to line. Edges with
    // equal x keep their order.
    while (at > 0 && i32(edgeAt(table[at - 1]), edgeX) > i32(e, edgeX)) {
      table[at] = table[at - 1];
      at--;
    }
    table[at] = address;
    kept++;
  }
  activeCount() = kept;
  return 0;
}

// Merges the new-edge list into the active edge table by x.
int32_t mergeNewEdges() {
  const uint32_t added = newCount(), count = activeCount();
  if (added == 0) return 0;
  // Tested before anything is moved, so a stop leaves both lists as they were.
  if (static_cast<uint64_t>(count) + added > activeCapacity()) return activeEdgesFull;
  uint32_t* table = activeEdges();
  const uint32_t* incoming = newEdges();
  // Filled from the end, so no active entry is overwritten before it is read. 10, 30 with new
  // edges at 20, 30 becomes 10, 20, 30, 30, and the new 30 comes last.
  int64_t i = static_cast<int64_t>(count) - 1, j = static_cast<int64_t>(added) - 1;
  // Once the new edges are used up, the remaining active ones are already in place.
  for (int64_t out = static_cast<int64_t>(count + added) - 1; out >= 0 && j >= 0; out--) {
    if (i >= 0 && i32(edgeAt(table[i]), edgeX) > i32(edgeAt(incoming[j]), edgeX))
      table[out] = table[i--];
    else
      table[out] = incoming[j--];
  }
  activeCount() = count + added;
  newCount() = 0;
  return 0;
}

// --- starting -------------------------------------------------------------------------
// Adds `delta` to an address of buffer `buffer`'s old range [old, old + bytes).
inline void correct(uint32_t& word, uint32_t old, uint32_t bytes, uint32_t delta) {
  // Leaves a word outside the old range alone, such as the 0 that ends a list in a buffer whose
  // old address was above 0. The subtraction avoids a sum that could wrap at the top of the
  // address space.
  if (word >= old && word - old < bytes) word += delta;
}

// The free lists and the headers follow buffers the collector moved.
// Records still in use after a stopped frame are never read again before
// the state is initialised anew, and the lists are emptied at every start,
// so those are the only addresses left to correct.
void correctAddresses() {
  for (int b = 0; b < 6; b++) {
    Region& r = run.b[b];
    const uint32_t old = r.words[headerAddress];
    if (old == r.address) continue;
    // Unsigned, so a move downwards works as well: from 5000 to 3000 the delta wraps, and adding
    // it takes off 2000.
    const uint32_t delta = r.address - old, bytes = r.wordCount * 4;
    if (b <= attributeBuffer) {
      correct(r.words[headerFreeList], old, bytes, delta);
      uint32_t link = r.words[headerFreeList];
      const uint32_t size = recordWords[b];
      // The head has been corrected already, so link is a new address here. The capacity bounds
      // the walk if the list runs in a circle.
      for (uint32_t n = 0; link && n < r.words[headerCapacity]; n++) {
        const int64_t offset = static_cast<int64_t>(link) - r.address - 4 * allocatorHeaderWords;
        // A bad link ends the correction without marking the frame; recordAt refuses it if
        // allocate gets that far.
        if (offset < 0 || offset % (4 * size) != 0 || offset / (4 * size) >= r.words[headerHighWater]) break;
        uint32_t* record = r.words + allocatorHeaderWords + offset / 4;
        correct(record[1], old, bytes, delta);
        link = record[1];
      }
    } else if (b == activeEdgeTable) {
      r.words[activeLimit0] = r.address + activeLimitBytes0;
      r.words[activeLimit1] = r.address + activeLimitBytes1;
    }
    // Stored last, since the old address is needed above; a second call then finds nothing to do.
    r.words[headerAddress] = r.address;
  }
}

// Must pass before the counts in the buffers are used. The size is compared before the magic word
// is read.
bool checkBuffers() {
  for (int b = 0; b < 6; b++) {
    const Region& r = run.b[b];
    if (static_cast<uint64_t>(r.wordCount) * 4 < minimumBufferBytes[b] || r.words[headerMagic] != bufferMagics[b])
      return false;
  }
  for (int b = faceBuffer; b <= attributeBuffer; b++) {
    const uint32_t* h = run.b[b].words;
    // The stored capacity has to fit the real size. Together with the high-water test, this keeps
    // the records that recordAt hands out inside the buffer.
    const uint32_t room = (run.b[b].wordCount - allocatorHeaderWords) / recordWords[b];
    if (h[headerCapacity] > room || h[headerHighWater] > h[headerCapacity] || h[headerFreeCount] > h[headerCapacity])
      return false;
  }
  return true;
}

// A primitive object's header against its size.
bool checkObject(ObjectState& o) {
  const Region& r = o.region;
  if (r.wordCount < objectVertexBase + vertexWords || r.words[objectMagic] != primitiveMagic) return false;
  // In 64 bits, so that large counts can't wrap the size computed below to a small one.
  const uint64_t vertices = r.words[objectVertexCount], triangles = r.words[objectTriangleCount];
  if (vertices < 1 || r.words[objectSkippedCount] > triangles) return false;
  const uint64_t need = objectVertexBase + vertices * vertexWords + 3 * triangles;
  if (need > r.wordCount) return false;
  o.vertexCount = static_cast<uint32_t>(vertices);
  o.table = r.words + objectVertexBase + vertices * vertexWords;
  // The skipped triangles are at the end of the sorted table, so leaving them out is a matter of
  // stopping earlier.
  o.drawable = static_cast<int64_t>(triangles - r.words[objectSkippedCount]);
  o.nextTriangle = 0;
  // Window coordinates are 32-bit with 12 fraction bits, so every vertex
  // lies within +-2^19 lines: a stored bound beyond that only adds empty
  // lines to walk.
  constexpr int32_t lineLimit = 1 << 19;
  o.minX = std::clamp(i32(r.words, objectMinX), -lineLimit, lineLimit);
  o.minY = std::clamp(i32(r.words, objectMinY), -lineLimit, lineLimit);
  // The object may have moved since it was built, so its addresses into itself are written again
  // at each start.
  r.words[objectAddress] = r.address;
  r.words[objectVertexZero] = r.address + 4 * objectVertexBase;
  r.words[objectTriangleTable] = r.address + static_cast<uint32_t>(4 * (o.table - r.words));
  return true;
}

// Writes one record per texture, in the order of frame.textures; the region must have room for
// them. Mask and shift are filled in for powers of two, 63 and 6 for a width of 64, and are 0 for
// other sizes.
void fillTextureRecords() {
  const Region& records = run.frame->textureRecords;
  for (size_t i = 0; i < run.frame->textures.size(); i++) {
    const Texture& t = run.frame->textures[i];
    uint32_t* w = records.words + i * textureRecordWords;
    const bool sPower = (t.width & (t.width - 1)) == 0, tPower = (t.height & (t.height - 1)) == 0;
    w[0] = t.width, w[1] = t.height, w[2] = 32, w[3] = t.width;
    w[4] = sPower ? t.width - 1 : 0, w[5] = sPower ? static_cast<uint32_t>(std::countr_zero(t.width)) : 0;
    w[6] = tPower ? t.height - 1 : 0, w[7] = tPower ? static_cast<uint32_t>(std::countr_zero(t.height)) : 0;
    w[8] = w[9] = 0;
    w[10] = t.pixelsAddress;
  }
}

// Works line by line: takes in the objects and triangles that start here, merges their edges,
// scans and shows the line, then steps the edges. The order matters, since scanLine needs the new
// edges in the table and stepEdges may create lower edges for the next merge. Answers
// frameComplete or the code of what ran out.
int32_t renderFrame() {
  std::vector<ObjectState>& objects = run.objects;
  std::vector<int>& order = run.frame->sortedOrder;
  // Pending objects in (y, x) order; those with nothing to draw are left out.
  size_t next = 0;
  std::vector<size_t> pending, active;
  for (size_t i = 0; i < order.size(); i++)
    if (objects[static_cast<size_t>(order[i])].drawable > 0) pending.push_back(static_cast<size_t>(order[i]));
  if (pending.empty()) return frameComplete;
  for (size_t i = 0; i < pending.size(); i++) {
    uint32_t* w = objects[pending[i]].region.words;
    // Chains the objects by address in drawing order, with 0 at both ends.
    w[objectNext] = i + 1 < pending.size() ? objects[pending[i + 1]].region.address : 0;
    w[objectPrevious] = i > 0 ? objects[pending[i - 1]].region.address : 0;
  }
  int32_t y = objects[pending[0]].minY;
  for (;;) {
    if (run.corrupt) return wrongMagic;
    // pending is in order of minY, so the first object that starts lower ends the loop.
    while (next < pending.size() && objects[pending[next]].minY <= y) {
      objects[pending[next]].region.words[objectFlags] |= objectBeingDrawn;
      active.push_back(pending[next++]);
    }
    // A triangle belongs to this line if its top lies above the next one: for y = 7 the bound is
    // 32768, so a top at 7.9, which is 32358, is taken in.
    const int64_t nextLine = (static_cast<int64_t>(y) + 1) * onePixel;
    // k stays where it is when an object is erased, because the next one moves into its place.
    for (size_t k = 0; k < active.size();) {
      ObjectState& o = objects[active[k]];
      while (o.nextTriangle < o.drawable && !run.corrupt) {
        const uint32_t* entries = o.table + 3 * o.nextTriangle;
        // The entries come from the object's memory and index its vertices directly, so they are
        // checked here before use.
        if (entries[0] == 0 || entries[1] == 0 || entries[2] == 0 || entries[0] >= o.vertexCount ||
            entries[1] >= o.vertexCount || entries[2] >= o.vertexCount) {
          o.nextTriangle++;
          continue;
        }
        const uint32_t* top = o.region.words + objectVertexBase + entries[0] * vertexWords;
        // The table is sorted by top vertex, so the rest of this object starts lower still.
        if (!(i32(top, windowY) < nextLine)) break;
        // A triangle takes at most one face, two edges and two list entries. Asking for them
        // beforehand avoids a face with only one edge, and on a stop nextTriangle still points at
        // this triangle.
        if (freeCount(faceBuffer) == 0) return facesExhausted;
        if (freeCount(edgeBuffer) < 2) return edgesExhausted;
        if (newCapacity() - newCount() < 2) return newEdgesFull;
        if (const int32_t stop = addTriangle(o, entries)) return stop;
        o.nextTriangle++;
      }
      o.region.words[objectNextTriangle] = static_cast<uint32_t>(o.nextTriangle);
      if (o.nextTriangle >= o.drawable) {
        o.region.words[objectFlags] |= objectAllAdded;
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        k++;
      }
    }
    if (run.corrupt) return wrongMagic;
    if (const int32_t stop = mergeNewEdges()) return stop;
    if (activeCount() > 0 && run.width > 0) {
      // The table is in order of x, so its first and last edges bound what can be drawn; only that
      // part of the span buffer is cleared and shown.
      const int32_t first = pixelOf(i32(edgeAt(activeEdges()[0]), edgeX));
      const int32_t last = pixelOf(i32(edgeAt(activeEdges()[activeCount() - 1]), edgeX));
      const int32_t clearFrom = std::max(first, 0), clearTo = std::min(last, run.width - 1);
      for (int32_t x = clearFrom; x <= clearTo; x++) run.frame->spanBuffer[static_cast<size_t>(x)] = 0;
      if (!scanLine(y)) return run.corrupt ? wrongMagic : attributesExhausted;
      // The stop is exclusive: the last edge's own pixel is drawn, so it is shown too.
      const int32_t stop = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(last) + 1, run.width));
      if (run.frame->showLine && clearFrom < stop) run.frame->showLine(run.frame->showContext, clearFrom, stop, y);
    }
    // Incrementing the largest value would be undefined.
    if (y == std::numeric_limits<int32_t>::max()) return frameComplete;
    y++;
    if (const int32_t stop = stepEdges()) return stop;
    // Lower edges made by stepEdges wait in the new-edge list, so it has to be empty too.
    if (next == pending.size() && active.empty() && activeCount() == 0 && newCount() == 0) return frameComplete;
    // Nothing on the lines before the next object or triangle: go there at once.
    if (activeCount() == 0 && newCount() == 0) {
      int64_t target = next < pending.size() ? objects[pending[next]].minY : std::numeric_limits<int32_t>::max();
      for (size_t k : active) {
        const ObjectState& o = objects[k];
        // The first entry is the top vertex of the next triangle. An entry that is not usable sets
        // the target to the present line, so that the loop above can skip it.
        const uint32_t first = o.table[3 * o.nextTriangle];
        if (first != 0 && first < o.vertexCount)
          target = std::min<int64_t>(target, pixelOf(i32(o.region.words + objectVertexBase + first * vertexWords, windowY)));
        else
          target = y;
      }
      // Moves forward only; a target at or above y leaves the line as it is.
      if (target > y) y = static_cast<int32_t>(target);
    }
  }
}

}  // namespace

// Checks the frame, corrects addresses, resets the lists, sorts the objects and renders. The
// buffer check comes first, as the later steps trust the header counts, and the addresses are
// corrected before the first allocation. Answers the stop code of renderFrame, wrongMagic for a
// failed check or noSortSpace.
int32_t startRasterizer(Frame& frame) {
  buildProducts();
  run.frame = &frame;
  run.b = frame.buffers;
  run.corrupt = false;
  run.width = static_cast<int32_t>(std::min<size_t>(frame.spanBuffer.size(), 0x7FFFFFFF));
  if (!checkBuffers()) return wrongMagic;
  run.objects.clear();
  for (const Region& r : frame.objects) {
    ObjectState o{};
    o.region = r;
    if (!checkObject(o)) return wrongMagic;
    run.objects.push_back(o);
  }
  correctAddresses();
  // Every frame starts from the top with empty lists.
  activeCount() = 0;
  newCount() = 0;
  run.b[faceList].words[faceListFirst] = run.b[faceList].words[faceListLast] = 0;
  fillTextureRecords();

  // Sort the objects by (smallest y, smallest x); record and attach.
  const size_t n = run.objects.size();
  frame.sortedOrder.resize(n);
  // Indices are sorted and not the objects, so position i still matches objectOops and objectTable
  // below.
  for (size_t i = 0; i < n; i++) frame.sortedOrder[i] = static_cast<int>(i);
  std::vector<int>& order = frame.sortedOrder;
  const bool sorted = quicksort(
      static_cast<int64_t>(n),
      [&](int64_t a, int64_t b) {
        const ObjectState &oa = run.objects[static_cast<size_t>(order[a])], &ob = run.objects[static_cast<size_t>(order[b])];
        return oa.minY < ob.minY || (oa.minY == ob.minY && oa.minX < ob.minX);
      },
      [&](int64_t a, int64_t b) { std::swap(order[a], order[b]); });
  // The objects' flags and texture records have not been touched at this point.
  if (!sorted) return noSortSpace;
  for (size_t i = 0; i < n; i++) {
    ObjectState& o = run.objects[i];
    uint32_t* w = o.region.words;
    w[objectOop] = i < frame.objectOops.size() ? frame.objectOops[i] : 0;
    if (frame.objectTable.words && i < frame.objectTable.wordCount) frame.objectTable.words[i] = o.region.address;
    // Clears what an earlier start left in these flags, so an object can be drawn again.
    w[objectFlags] &= ~(objectBeingDrawn | objectAllAdded | objectTextured);
    w[objectNextTriangle] = 0;
    const uint32_t number = w[objectTextureNumber];
    // Texture numbers count from 1; number 1 is the first record. 0 or a number beyond the list
    // means no texture, and the record address becomes 0.
    if (number >= 1 && number <= frame.textures.size()) {
      o.textureRecord = frame.textureRecords.address + (number - 1) * textureRecordWords * 4;
      w[objectFlags] |= objectTextured;
    } else {
      o.textureRecord = 0;
    }
    w[objectTextureRecord] = o.textureRecord;
  }
  return renderFrame();
}

}  // namespace b3d::raster
