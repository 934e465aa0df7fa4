// Fuzzes Morrow3D over buffers the image could hand it. The first byte
// picks the mode:
//   0: build primitive objects from arbitrary vertices (NaN, infinities and
//      huge values included), indices and viewports, render them with small
//      buffers, then spoil words of the buffers and objects (stale or forged
//      state) and render again;
//   1: transforms, shading, clip flags, polygon clipping and triangle culling
//      on arbitrary vertex words, with the arrays exactly as large as the
//      primitives require.
// Nothing may read or write outside the buffers (the sanitizers watch).
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/b3d/b3dClip.h"
#include "plugins/b3d/b3dRasterizer.h"
#include "plugins/b3d/b3dShade.h"
#include "plugins/b3d/b3dTransform.h"
#include "plugins/b3d/b3dVertex.h"

namespace {

using namespace b3d;
using Words = std::vector<uint32_t>;

// Once the bytes run out every read gives 0, so a short input still runs to the end with the
// remaining choices settled at their zero case.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t{byte()} << 24; }
  // Mostly ordinary floats, sometimes raw bits.
  uint32_t floatWord() {
    const uint8_t kind = byte();
    // A signed byte over 32 gives -4.0 to 3.96875 in steps of 1/32; 0x40, for instance, becomes
    // 2.0.
    if (kind < 200) return std::bit_cast<uint32_t>(static_cast<float>(static_cast<int8_t>(byte())) / 32.0f);
    return word();
  }
};

void render(Input& in) {
  using namespace raster;
  const int32_t width = in.byte() % 40;
  std::array<Words, 6> buffers;
  const uint32_t records[6] = {1u + in.byte() % 8, 1u + in.byte() % 16, 1u + in.byte() % 32, 1u + in.byte() % 16,
                               1u + in.byte() % 16, 0};
  // Sizes are in bytes, a fixed part plus so many bytes a record: 3 records in the first buffer
  // give 24 + 240 = 264 bytes, or 66 words. The last buffer has no records. All are multiples of
  // 4, so the division below loses nothing.
  const uint32_t bytes[6] = {24 + 80 * records[0], 24 + 44 * records[1], 24 + 16 * records[2],
                             128 + 4 * records[3], 20 + 4 * records[4], 16};
  Frame frame;
  for (int i = 0; i < 6; i++) {
    buffers[i].assign(bytes[i] / 4, 0);
    // The addresses are invented, 0x10000 apart. The largest buffer is 664 bytes, so no two
    // address ranges overlap. The frame points into the vectors, which must not be resized from
    // here on.
    frame.buffers[i] = {buffers[i].data(), static_cast<uint32_t>(buffers[i].size()), 0x10000u * (i + 1)};
  }
  initializeState(frame.buffers);
  std::vector<Words> objects;
  const int objectCount = in.byte() % 4;
  for (int k = 0; k < objectCount; k++) {
    const int type = in.byte() % 2 ? polygonType : (in.byte() % 2 ? trianglesType : quadsType);
    const int64_t n = in.byte() % 9;
    Words vertices(static_cast<size_t>(n) * 16);
    for (uint32_t& w : vertices) w = in.floatWord();
    for (int64_t v = 0; v < n; v++) {
      // Three times in four W is 1.0, which keeps many vertices ordinary enough to get past the
      // early stages; otherwise it may be any bits.
      vertices[v * 16 + rasterW] = in.byte() % 4 ? std::bit_cast<uint32_t>(1.0f) : in.floatWord();
      vertices[v * 16 + vertexColor] = in.word();
    }
    const int64_t indexCount = type == polygonType ? 0 : in.byte() % 13;
    Words indices(static_cast<size_t>(indexCount));
    // Indices run from 0 to n inclusive, and the + 1 also keeps the modulus from being zero when
    // there are no vertices.
    for (uint32_t& e : indices) e = static_cast<uint32_t>(in.byte() % (n + 1));
    // The object gets exactly the bytes asked for, so a write past its end lands outside the
    // allocation, where a sanitizer reports it.
    const int64_t need = primitiveObjectBytes(type, n, indexCount);
    Words object(static_cast<size_t>(need / 4), 0);
    const Viewport viewport{static_cast<int8_t>(in.byte()), static_cast<int8_t>(in.byte()), in.byte() % 64,
                            in.byte() % 64};
    Region r{object.data(), static_cast<uint32_t>(object.size()), 0x100000u + 0x10000u * k};
    // A refused object ends the whole input; nothing is rendered.
    if (!buildPrimitiveObject(r, type, vertices, n, indices, indexCount, viewport, in.byte() % 3)) return;
    objects.push_back(std::move(object));
  }
  Words table(objects.size() + 1), span(static_cast<size_t>(width)), textureRecords(11 * 2);
  Words texels(16);
  for (uint32_t& t : texels) t = in.word();
  // The state is initialized only once, before this loop, so the second and third passes start
  // from whatever the previous pass and its spoiling left behind.
  for (int pass = 0; pass < 3; pass++) {
    frame.objects.clear();
    for (size_t k = 0; k < objects.size(); k++)
      frame.objects.push_back({objects[k].data(), static_cast<uint32_t>(objects[k].size()), 0x100000u + 0x10000u * uint32_t(k)});
    frame.objectTable = {table.data(), static_cast<uint32_t>(table.size()), 0x80000};
    frame.textureRecords = {textureRecords.data(), static_cast<uint32_t>(textureRecords.size()), 0x90000};
    // Both textures share the 16 texels: 4 by 4 uses them all, 3 by 5 uses 15.
    frame.textures = {{4, 4, texels.data(), 0xA0000}, {3, 5, texels.data(), 0xA0000}};
    frame.spanBuffer = span;
    startRasterizer(frame);
    // Spoil some words, and sometimes move a buffer.
    const int spoils = in.byte() % 6;
    for (int s = 0; s < spoils; s++) {
      const uint8_t which = in.byte() % 7;
      Words& target = which < 6 ? buffers[which] : (objects.empty() ? buffers[0] : objects[in.byte() % objects.size()]);
      // Half the values are raw words. The others are word-aligned addresses in or just past a
      // real buffer, such as 0x20000 + 4 * 5 = 0x20014, which look more plausible than random
      // bits.
      target[in.word() % target.size()] = in.byte() % 2 ? in.word() : frame.buffers[in.byte() % 6].address + 4 * (in.byte() % 64);
    }
    // Only the address changes, by up to 0x700, while the storage stays put, so addresses kept in
    // the state from the last pass no longer match. The change lasts into later passes.
    if (in.byte() % 2) frame.buffers[in.byte() % 6].address += 0x100 * (in.byte() % 8);
  }
}

void perVertex(Input& in) {
  const int64_t count = in.byte() % 10;
  // Four spare vertices give clipping room to add some; the arrays end right after them.
  const int64_t capacity = count + 4;
  Words first(static_cast<size_t>(capacity) * 16), second(static_cast<size_t>(capacity) * 16);
  for (uint32_t& w : first) w = in.floatWord();
  for (uint32_t& w : second) w = in.floatWord();
  Words m1(16), m2(16);
  for (uint32_t& w : m1) w = in.floatWord();
  for (uint32_t& w : m2) w = in.floatWord();
  transformVertexBuffer(first, count, ConstMatrix(m1.data(), 16), ConstMatrix(m2.data(), 16), in.byte());
  Words light(32), material(17);
  for (uint32_t& w : light) w = in.floatWord();
  for (uint32_t& w : material) w = in.floatWord();
  light[lightFlags] = in.word();
  const uint32_t* lights[1] = {light.data()};
  shadeVertexBuffer(first, count, lights, material.data(), static_cast<int32_t>(in.word()));
  determineClipFlags(first, count);
  if (in.byte() % 2) second = first;
  // Flags are replaced at random, spare vertices included, so clipping meets flags that contradict
  // the coordinates.
  for (int64_t v = 0; v < capacity; v++) second[v * 16 + vertexClipFlags] = in.byte() % 2 ? in.word() : second[v * 16 + vertexClipFlags];
  // The mask is either 0xAAA, the six odd bits of twelve, or any single one of the twelve bits.
  clipPolygon(first, second, count, capacity, in.byte() % 2 ? 0xAAA : 1u << (in.byte() % 12));
  Words indices(static_cast<size_t>(in.byte() % 16));
  for (uint32_t& e : indices) e = count ? static_cast<uint32_t>(in.byte() % (count + 1)) : 0;
  // The starting position can be up to 255 while there are at most 15 indices, so it often lies
  // beyond the end.
  nextClippedTriangle(in.byte(), first, indices, static_cast<int64_t>(indices.size()));
  minimumDepth(1 + in.byte() % 6, first, count, indices, static_cast<int64_t>(indices.size()));
  mapVertexBuffer(first, count);
  householderInvert(Matrix(m1.data(), 16));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  if (in.byte() % 2 == 0)
    render(in);
  else
    perVertex(in);
  return 0;
}
