// Morrow3D's rasterizer on plain buffers: small scenes (one triangle, a
// square of two triangles sharing an edge, overlapping and intersecting
// triangles, textures) against the pixels they must give, the buffer-full
// stop codes, buffers that moved between two starts, and corrupted state.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "plugins/b3d/b3dRasterizer.h"
#include "plugins/b3d/b3dVertex.h"

namespace {

using namespace b3d::raster;
using Words = std::vector<uint32_t>;
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

constexpr int32_t width = 16, height = 16;

// A vertex at window position (x, y) of a 16 x 16 viewport, depth z.
Words windowVertex(float x, float y, float z, uint32_t color, float s = 0, float t = 0) {
  Words v(16, 0);
  v[b3d::rasterX] = bits((x + 0.5f - width / 2.0f) / (width / 2.0f));
  v[b3d::rasterY] = bits(-(y + 0.5f - height / 2.0f) / (height / 2.0f));
  v[b3d::rasterZ] = bits(z);
  v[b3d::rasterW] = bits(1.0f);
  v[b3d::vertexColor] = color;
  v[b3d::textureS] = bits(s);
  v[b3d::textureT] = bits(t);
  return v;
}

struct Buffer {
  Words words;
  uint32_t address;
  Region region() { return {words.data(), static_cast<uint32_t>(words.size()), address}; }
};

// Records per buffer.
struct Sizes {
  uint32_t faces = 16, edges = 32, attributes = 64, active = 32, added = 32;
};

struct Scene {
  std::array<Buffer, 6> buffers;
  std::vector<Buffer> objects;
  Buffer textureRecords{{}, 0x90000};
  std::vector<Texture> textures;
  std::vector<Words> texturePixels;
  Words spanBuffer = Words(width, 0);
  Words objectTable = Words(8, 0);
  Words image = Words(width * height, 0);
  int lines = 0;

  explicit Scene(const Sizes& s = {}) {
    const uint32_t bytes[6] = {24 + 80 * s.faces, 24 + 44 * s.edges, 24 + 16 * s.attributes, 128 + 4 * s.active,
                               20 + 4 * s.added, 16};
    for (int i = 0; i < 6; i++) buffers[i] = {Words(bytes[i] / 4, 0xDEADBEEF), 0x10000u * (i + 1)};
    initialize();
  }
  void initialize() {
    std::array<Region, 6> r;
    for (int i = 0; i < 6; i++) r[i] = buffers[i].region();
    initializeState(r);
  }
  // A primitive object from window vertices and an index list.
  void add(int type, const std::vector<Words>& vertices, const Words& indices = {}, int32_t texture = 0) {
    Words flat;
    for (const Words& v : vertices) flat.insert(flat.end(), v.begin(), v.end());
    const int64_t n = static_cast<int64_t>(vertices.size());
    const int64_t bytes = primitiveObjectBytes(type, n, static_cast<int64_t>(indices.size()));
    Buffer o{Words(static_cast<size_t>(bytes / 4), 0), 0x100000u + 0x10000u * static_cast<uint32_t>(objects.size())};
    ASSERT_TRUE(buildPrimitiveObject(o.region(), type, flat, n, indices, static_cast<int64_t>(indices.size()),
                                     {0, 0, width, height}, texture));
    objects.push_back(std::move(o));
  }
  static void show(void* context, int32_t start, int32_t stop, int32_t y) {
    Scene* s = static_cast<Scene*>(context);
    s->lines++;
    EXPECT_LE(0, start);
    EXPECT_LE(stop, width);
    if (y < 0 || y >= height) return;
    for (int32_t x = start; x < stop; x++)
      if (s->spanBuffer[x]) s->image[y * width + x] = s->spanBuffer[x];
  }
  int32_t start() {
    Frame f;
    for (int i = 0; i < 6; i++) f.buffers[i] = buffers[i].region();
    for (Buffer& o : objects) f.objects.push_back(o.region());
    f.objectTable = {objectTable.data(), static_cast<uint32_t>(objectTable.size()), 0x80000};
    f.textureRecords = textureRecords.words.empty() ? Region{} : textureRecords.region();
    f.textures = textures;
    f.spanBuffer = spanBuffer;
    f.showLine = show;
    f.showContext = this;
    return startRasterizer(f);
  }
  uint32_t at(int x, int y) const { return image[y * width + x]; }
  uint32_t highWater(int buffer) const { return buffers[buffer].words[3]; }
  uint32_t freeCount(int buffer) const { return buffers[buffer].words[4]; }
  // Each row as a string: '.' for nothing, else the letter of the color.
  std::string picture(std::initializer_list<std::pair<uint32_t, char>> legend) const {
    std::string out;
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        char c = at(x, y) ? '?' : '.';
        for (auto [color, letter] : legend)
          if (at(x, y) == color) c = letter;
        out += c;
      }
      out += '\n';
    }
    return out;
  }
};

constexpr uint32_t red = 0xFFC00000, green = 0xFF00C000, blue = 0xFF0000C0;

TEST(B3DRasterizer, OneTriangleCoversThePixelCentresInsideIt) {
  Scene s;
  s.add(polygonType, {windowVertex(2, 2, 0.5f, red), windowVertex(2, 10, 0.5f, red), windowVertex(10, 10, 0.5f, red)});
  EXPECT_EQ(s.start(), frameComplete);
  // Pixel (i, y) is covered when 2 < i <= y for lines 2 .. 9: the left edge
  // excluded, the right edge included, the bottom line excluded.
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      EXPECT_EQ(s.at(x, y), (y >= 2 && y < 10 && x > 2 && x <= y) ? red : 0u) << x << "," << y;
  // Everything went back to the free lists.
  EXPECT_EQ(s.freeCount(faceBuffer), 16u);
  EXPECT_EQ(s.freeCount(edgeBuffer), 32u);
  EXPECT_EQ(s.freeCount(attributeBuffer), 64u);
  EXPECT_EQ(s.objectTable[0], 0x100000u);  // the object's address
}

TEST(B3DRasterizer, GouraudColorsFollowTheVertexColors) {
  Scene s;
  s.add(polygonType, {windowVertex(0, 0, 0.5f, 0xFF000000), windowVertex(15, 0, 0.5f, 0xFFF00000),
                      windowVertex(0, 15, 0.5f, 0xFF000000)});
  EXPECT_EQ(s.start(), frameComplete);
  // Red grows by 16 per pixel along x; the clamp keeps it at least 0.5.
  for (int x = 1; x < 14; x++) {
    const uint32_t pixel = s.at(x, 1);
    EXPECT_EQ(pixel >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 255), 16 * x, 1) << x;
    EXPECT_EQ(pixel & 0xFFFF, 0u);
  }
}

TEST(B3DRasterizer, TheNearerOfTwoOverlappingTrianglesIsDrawn) {
  for (bool redInFront : {true, false}) {
    Scene s;
    s.add(polygonType, {windowVertex(1, 1, redInFront ? 0.2f : 0.6f, red), windowVertex(1, 12, 0, red),
                        windowVertex(12, 12, 0, red)});
    // z of the red triangle is set per vertex; keep it flat.
    s.objects.clear();
    const float zr = redInFront ? 0.2f : 0.6f, zg = redInFront ? 0.6f : 0.2f;
    s.add(polygonType, {windowVertex(1, 1, zr, red), windowVertex(1, 12, zr, red), windowVertex(12, 12, zr, red)});
    s.add(polygonType, {windowVertex(4, 3, zg, green), windowVertex(14, 3, zg, green), windowVertex(4, 14, zg, green)});
    EXPECT_EQ(s.start(), frameComplete);
    // (6, 8) lies in both; (2, 10) only in red; (12, 4) only in green.
    EXPECT_EQ(s.at(6, 8), redInFront ? red : green);
    EXPECT_EQ(s.at(2, 10), red);
    EXPECT_EQ(s.at(12, 4), green);
  }
}

TEST(B3DRasterizer, IntersectingTrianglesSwapWhereTheirDepthsCross) {
  Scene s;
  // Red leans from z 0.1 at x = 1 to 0.9 at x = 15; blue stays at 0.5, so
  // they cross near x = 8.
  s.add(polygonType, {windowVertex(1, 2, 0.1f, red), windowVertex(15, 2, 0.9f, red), windowVertex(1, 14, 0.1f, red)});
  s.add(polygonType, {windowVertex(0, 1, 0.5f, blue), windowVertex(15, 1, 0.5f, blue), windowVertex(15, 15, 0.5f, blue)});
  EXPECT_EQ(s.start(), frameComplete);
  // On line 4 both cover x = 5 .. 12.
  for (int x = 5; x <= 6; x++) EXPECT_EQ(s.at(x, 4), red) << x;
  for (int x = 10; x <= 12; x++) EXPECT_EQ(s.at(x, 4), blue) << x;
  EXPECT_EQ(s.at(14, 12), blue);  // blue alone
}

TEST(B3DRasterizer, TwoTrianglesOfASquareShareTheirCommonEdge) {
  Scene s;
  s.add(quadsType, {windowVertex(2, 2, 0.5f, green), windowVertex(10, 2, 0.5f, green), windowVertex(10, 10, 0.5f, green),
                    windowVertex(2, 10, 0.5f, green)},
        {1, 2, 3, 4});
  EXPECT_EQ(s.start(), frameComplete);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      EXPECT_EQ(s.at(x, y), (y >= 2 && y < 10 && x > 2 && x <= 10) ? green : 0u) << x << "," << y;
  // Long edge a-c once for both, b-c and a-d: three edge records.
  EXPECT_EQ(s.highWater(edgeBuffer), 3u);
}

TEST(B3DRasterizer, DegenerateTrianglesDrawNothing) {
  Scene s;
  s.add(polygonType, {windowVertex(2, 2, 0.5f, red), windowVertex(6, 6, 0.5f, red), windowVertex(10, 10, 0.5f, red)});
  s.add(trianglesType, {windowVertex(2, 2, 0.5f, red), windowVertex(3, 2, 0.5f, red), windowVertex(3, 2.00001f, 0.5f, red)},
        {1, 2, 3, 0, 1, 2});
  EXPECT_EQ(s.start(), frameComplete);
  EXPECT_EQ(s.image, Words(width * height, 0));
  EXPECT_EQ(s.highWater(faceBuffer), 0u);
}

TEST(B3DRasterizer, FullBuffersStopWithTheirCodes) {
  const std::vector<Words> square = {windowVertex(2, 2, 0.5f, green), windowVertex(10, 2, 0.5f, green),
                                     windowVertex(10, 10, 0.5f, green), windowVertex(2, 10, 0.5f, green)};
  struct Case {
    Sizes sizes;
    int32_t code;
  } cases[] = {
      {{.faces = 1}, facesExhausted},
      {{.edges = 2}, edgesExhausted},
      {{.attributes = 5}, attributesExhausted},
      {{.active = 2}, activeEdgesFull},
      {{.added = 2}, newEdgesFull},
      // Each triangle asks for two free edges and list entries, shared or not.
      {{.faces = 2, .edges = 4, .attributes = 6, .active = 3, .added = 4}, frameComplete},
  };
  for (const Case& c : cases) {
    Scene s(c.sizes);
    s.add(quadsType, square, {1, 2, 3, 4});
    EXPECT_EQ(s.start(), c.code) << std::hex << c.code;
    // Enlarged and initialised again, the frame completes.
    Scene big;
    big.add(quadsType, square, {1, 2, 3, 4});
    EXPECT_EQ(big.start(), frameComplete);
  }
}

TEST(B3DRasterizer, MovedBuffersGiveTheSameFrame) {
  Scene s;
  s.add(polygonType, {windowVertex(1, 1, 0.2f, red), windowVertex(1, 12, 0.2f, red), windowVertex(12, 12, 0.2f, red)});
  s.add(polygonType, {windowVertex(4, 3, 0.6f, green), windowVertex(14, 3, 0.6f, green), windowVertex(4, 14, 0.6f, green)});
  ASSERT_EQ(s.start(), frameComplete);
  const Words first = s.image;
  // Move every buffer and object (the collector compacting the heap), then
  // start again without initialising: the free lists must follow.
  for (int i = 0; i < 6; i++) s.buffers[i].address += 0x4000;
  for (Buffer& o : s.objects) o.address -= 0x8000;
  s.image.assign(width * height, 0);
  ASSERT_EQ(s.start(), frameComplete);
  EXPECT_EQ(s.image, first);
  EXPECT_EQ(s.buffers[faceBuffer].words[1], 0x10000u + 0x4000);
}

TEST(B3DRasterizer, AForgedTopLineOnlyStartsTheFrameEarlier) {
  Scene s;
  s.add(polygonType, {windowVertex(2, 2, 0.5f, red), windowVertex(2, 10, 0.5f, red), windowVertex(10, 10, 0.5f, red)});
  ASSERT_EQ(s.start(), frameComplete);
  const Words first = s.image;
  s.image.assign(width * height, 0);
  s.objects[0].words[objectMinY] = 0x80000000;  // far above every vertex
  EXPECT_EQ(s.start(), frameComplete);
  EXPECT_EQ(s.image, first);
}

TEST(B3DRasterizer, TexturesModulateByTheColorAndOutOfRangeNumbersDrawPlain) {
  Words texels(4, 0xFF80C040);
  for (int32_t number : {1, 2}) {
    Scene s;
    s.texturePixels.push_back(texels);
    s.textureRecords.words.assign(11, 0);
    s.textures.push_back({2, 2, s.texturePixels.back().data(), 0x70000});
    s.add(polygonType,
          {windowVertex(2, 2, 0.5f, 0xFFFFFFFF, 0, 0), windowVertex(2, 12, 0.5f, 0xFFFFFFFF, 0, 1),
           windowVertex(12, 12, 0.5f, 0xFFFFFFFF, 1, 1)},
          {}, number);
    EXPECT_EQ(s.start(), frameComplete);
    // 15/16 of each channel under a full color; plain white without texture.
    EXPECT_EQ(s.at(4, 8), number == 1 ? 0xFF78B43Cu : 0xFFFFFFFFu) << number;
    if (number == 1) {
      EXPECT_EQ(s.textureRecords.words[0], 2u);
      EXPECT_EQ(s.textureRecords.words[4], 1u);  // s mask
      EXPECT_EQ(s.textureRecords.words[10], 0x70000u);
    }
  }
}

TEST(B3DRasterizer, CorruptStateAnswersWrongMagic) {
  const std::vector<Words> tri = {windowVertex(2, 2, 0.5f, red), windowVertex(2, 10, 0.5f, red),
                                  windowVertex(10, 10, 0.5f, red)};
  struct Case {
    const char* name;
    void (*spoil)(Scene&);
  } cases[] = {
      {"face magic", [](Scene& s) { s.buffers[faceBuffer].words[0] = 0; }},
      {"object magic", [](Scene& s) { s.objects[0].words[0] = 0; }},
      {"capacity beyond the buffer", [](Scene& s) { s.buffers[edgeBuffer].words[2] = 1000; }},
      {"object vertex count", [](Scene& s) { s.objects[0].words[objectVertexCount] = 0x10000000; }},
      {"free list into the void", [](Scene& s) {
         s.buffers[faceBuffer].words[3] = 1, s.buffers[faceBuffer].words[5] = 0x12345678;
       }},
      {"free list onto a record in use", [](Scene& s) {
         Words& f = s.buffers[faceBuffer].words;
         f[3] = 1, f[5] = s.buffers[faceBuffer].address + 24, f[6] = 1;
       }},
  };
  for (const Case& c : cases) {
    Scene s;
    s.add(polygonType, tri);
    c.spoil(s);
    EXPECT_EQ(s.start(), wrongMagic) << c.name;
  }
}

TEST(B3DRasterizer, BuildingSortsTrianglesTopDownWithSkippedOnesLast) {
  Scene s;
  s.add(trianglesType,
        {windowVertex(5, 9, 0.5f, red), windowVertex(2, 12, 0.5f, red), windowVertex(9, 12, 0.5f, red),
         windowVertex(3, 1, 0.5f, red), windowVertex(8, 4, 0.5f, red), windowVertex(1, 5, 0.5f, red)},
        {1, 2, 3, 2, 0, 3, 6, 5, 4});
  const Words& w = s.objects[0].words;
  const uint32_t* table = w.data() + objectVertexBase + 7 * 16;
  EXPECT_EQ(w[objectTriangleCount], 3u);
  EXPECT_EQ(w[objectSkippedCount], 1u);
  EXPECT_EQ((Words(table, table + 9)), (Words{4, 5, 6, 1, 2, 3, 0, 3, 2}));
  EXPECT_EQ(w[objectMinY], 1u);
  EXPECT_EQ(w[objectMaxX], 9u);
  // Vertex 0's placeholder sits below everything.
  EXPECT_EQ(w[objectVertexBase + b3d::windowY], 0x7FFFFFFFu);
  EXPECT_EQ(s.start(), frameComplete);
}

}  // namespace
