// Morrow3D's rasterizer primitives through the real proxy on fixture heaps:
// initialising a state, building primitive objects, a frame drawn through a
// stand-in BitBlt module found by name, the same frame after the collector
// moved every buffer, and arguments that fail with the stack unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "plugins/b3d/b3dPlugin.h"
#include "plugins/b3d/b3dRasterizer.h"
#include "plugins/b3d/b3dVertex.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/memory/collector.h"
#include "vm/modules/moduleTable.h"

using namespace memory;

namespace {

// A stand-in BitBlt: the "BitBlt object" is an Array whose first field is
// the span buffer; every line shown is copied into `image`.
namespace standIn {
InterpreterProxy* vm;
// Raw oop kept between calls: loadBitBltFrom sets it and copyBitsFromtoat fetches the span from it
// for each line. Nothing here updates it after a collection, so the object must be loaded again
// before lines are shown.
oop loaded = 0;
int loads = 0;
constexpr int imageWidth = 16;
std::vector<uint32_t> image(imageWidth * imageWidth, 0);
int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
int32_t loadBitBltFrom(oop bitBlt) {
  loads++;
  loaded = bitBlt;
  return 1;
}
// stopX is exclusive, and x indexes both the span and the image row, so span word 5 lands in
// column 5. Rows outside the image are dropped but still answer 1.
int32_t copyBitsFromtoat(int32_t startX, int32_t stopX, int32_t y) {
  const oop span = vm->pointerOfField(0, loaded);
  const auto* words = static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(span));
  if (y >= 0 && y < imageWidth)
    for (int32_t x = startX; x < stopX && x < imageWidth; x++) image[y * imageWidth + x] = words[x];
  return 1;
}
// The module name in these rows is the string SetUp hands to primitiveSetBitBltPlugin. If the two
// differ, the lookup finds no functions and SetUp stops at its assertion.
const modules::ExportRow exports[] = {
    modules::entryRow("B3DTestBitBlt", "setInterpreter", setInterpreter),
    modules::functionRow("B3DTestBitBlt", "loadBitBltFrom", loadBitBltFrom),
    modules::functionRow("B3DTestBitBlt", "copyBitsFromtoat", copyBitsFromtoat),
};
MORROW_EXPORTS(exports);
}  // namespace standIn

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

class B3DRasterizerPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    proxy = modules::buildInterpreterProxy();
    ASSERT_EQ(b3d::setInterpreter(proxy), 1);
    // Slots 0 to 5 hold the work buffers, 6 the object table, 7 the texture records, 8 the span
    // buffer and 9 the BitBlt object.
    stateClass = fixture::newClass("B3DTestState", fixture::classNamed("Object"), 1, 10);
    rectangleClass = fixture::newClass("B3DTestRectangle", fixture::classNamed("Object"), 1, 2);
    receiver = fixture::newArray(0);
    ASSERT_NE(run(b3d::primitiveSetBitBltPlugin, {receiver, fixture::newString("B3DTestBitBlt")}), 0u);
    standIn::image.assign(standIn::image.size(), 0);
  }
  static oop words(const std::vector<uint32_t>& w) { return fixture::newBitmap(w); }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Answers the oop the primitive leaves as its result; the tests take 0 as failure, which differs
  // from a SmallInteger answer of zero.
  oop run(void (*primitive)(), std::initializer_list<oop> all) { return stack.run(primitive, all); }

  // A state with buffers of the given record counts, initialised.
  oop newState(uint32_t faces = 8, uint32_t edges = 16) {
    // Header bytes plus record size times record count, in slot order. With faces = 3 the first
    // buffer gets 24 + 240 = 264 bytes, or 66 words.
    const uint32_t bytes[6] = {24 + 80 * faces, 24 + 44 * edges, 24 + 16 * 32, 128 + 4 * 16, 20 + 4 * 16, 16};
    oop state = fixture::newInstance(stateClass);
    // Each allocation may move the state, so it sits on the remappable stack meanwhile. It is
    // popped, with its current address, before the store and pushed again before the next
    // allocation.
    proxy->pushRemappable(state);
    for (int i = 0; i < 6; i++) {
      const oop b = words(std::vector<uint32_t>(bytes[i] / 4, 0));
      state = proxy->popRemappable();
      storePointer(uint32_t(i), state, b);
      proxy->pushRemappable(state);
    }
    // One word per primitive object, so a state built here accepts at most four objects in a
    // frame.
    const oop table = words(std::vector<uint32_t>(4, 0));
    state = proxy->popRemappable();
    storePointer(6, state, table);
    proxy->pushRemappable(state);
    const oop span = words(std::vector<uint32_t>(16, 0));
    state = proxy->popRemappable();
    storePointer(8, state, span);
    proxy->pushRemappable(state);
    const oop blt = fixture::newArrayOf({span});
    state = proxy->popRemappable();
    storePointer(9, state, blt);
    EXPECT_EQ(run(b3d::b3dInitializeRasterizerState, {state}), state);
    return state;
  }
  oop viewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    oop r = fixture::newInstance(rectangleClass);
    // The rectangle and the origin are protected while later Points are allocated. They come back
    // in reverse order, origin first; the corner is the last allocation and needs no protection.
    proxy->pushRemappable(r);
    const oop origin = fixture::newPoint(x0, y0);
    proxy->pushRemappable(origin);
    const oop corner = fixture::newPoint(x1, y1);
    const oop o = proxy->popRemappable();
    r = proxy->popRemappable();
    storePointer(0, r, o);
    storePointer(1, r, corner);
    return r;
  }
  // Window position (x, y) of a 16 x 16 viewport.
  static std::vector<uint32_t> vertex(float x, float y, float z, uint32_t color) {
    std::vector<uint32_t> v(16, 0);
    // Inverts the viewport mapping, aiming at the pixel centre: x = 2 gives (2.5 - 8) / 8 =
    // -0.6875, and y = 2 gives +0.6875 because window y grows downwards. With w = 1 the
    // perspective division changes nothing.
    v[b3d::rasterX] = bits((x + 0.5f - 8) / 8), v[b3d::rasterY] = bits(-(y + 0.5f - 8) / 8);
    v[b3d::rasterZ] = bits(z), v[b3d::rasterW] = bits(1), v[b3d::vertexColor] = color;
    return v;
  }
  oop triangleObject(uint32_t color) {
    std::vector<uint32_t> flat;
    for (auto v : {vertex(2, 2, 0.5f, color), vertex(2, 10, 0.5f, color), vertex(10, 10, 0.5f, color)})
      flat.insert(flat.end(), v.begin(), v.end());
    // Three vertices need 76 * 3 + 124 = 352 bytes, which is 88 words.
    const oop object = words(std::vector<uint32_t>((76 * 3 + 124) / 4, 0));
    proxy->pushRemappable(object);
    const oop vertices = words(flat);
    proxy->pushRemappable(vertices);
    const oop vp = viewport(0, 0, 16, 16);
    const oop v = proxy->popRemappable();
    const oop o = proxy->popRemappable();
    // After the receiver come the object, type, vertices, vertex count, indices, index count,
    // viewport and texture number. Type 3 takes its vertices in order, hence nil and 0 for the
    // indices. Success answers the object itself.
    EXPECT_EQ(run(b3d::b3dInitPrimitiveObject,
                  {receiver, o, integer(3), v, integer(3), proxy->nilObject(), integer(0), vp, integer(0)}),
              o);
    return o;
  }

  static inline InterpreterProxy* proxy;
  pluginCall::Stack stack;
  oop stateClass = 0, rectangleClass = 0, receiver = 0;
};

constexpr uint32_t red = 0xFFC00000;

TEST_F(B3DRasterizerPlugin, InitialisingWritesEveryBuffersHeader) {
  const oop state = newState(3, 5);
  const auto* faces = reinterpret_cast<const uint32_t*>(firstIndexableBytes(fetchPointer(0, state)));
  EXPECT_EQ(faces[0], b3d::raster::faceMagic);
  EXPECT_EQ(faces[1], fetchPointer(0, state) + 4);  // its own object-space address
  // Word 2 is the capacity, derived from the buffer's size: (264 - 24) / 80 = 3. Word 4 is the
  // free count, equal to it before a frame has used a record.
  EXPECT_EQ(faces[2], 3u);
  EXPECT_EQ(faces[4], 3u);
  const auto* aet = reinterpret_cast<const uint32_t*>(firstIndexableBytes(fetchPointer(3, state)));
  EXPECT_EQ(aet[4], 16u);  // (192 bytes - 132) / 4 + 1
  EXPECT_EQ(aet[8], fetchPointer(3, state) + 4 + 40);
  // A buffer below its minimum size fails.
  oop small = newState();
  // Nine words are 36 bytes, one word short of a 24-byte header and one 16-byte record.
  storePointer(2, small, words(std::vector<uint32_t>(9, 0)));
  EXPECT_EQ(run(b3d::b3dInitializeRasterizerState, {small}), 0u);
}

TEST_F(B3DRasterizerPlugin, AFrameIsDrawnThroughBitBltAndSurvivesTheBuffersMoving) {
  // Nothing refers to this Array, so the collection below can reclaim it and leave a gap. Without
  // it the buffers might stay where they are.
  fixture::newArray(2000);  // garbage below everything that follows
  oop state = newState();
  proxy->pushRemappable(state);
  oop object = triangleObject(red);
  proxy->pushRemappable(object);
  oop objects = fixture::newArrayOf({object});
  proxy->pushRemappable(objects);
  const oop textures = fixture::newArray(0);
  objects = proxy->popRemappable();
  object = proxy->popRemappable();
  state = proxy->popRemappable();
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, objects, textures})), 0);
  const std::vector<uint32_t> first = standIn::image;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(first[y * 16 + x], (y >= 2 && y < 10 && x > 2 && x <= y) ? red : 0u);

  // The collector slides every buffer down over the garbage.
  const oop before = fetchPointer(0, state);
  // The primitive object needs no entry of its own, since it is reachable through objects. The
  // pops below must run in the opposite order.
  for (oop o : {state, objects, textures}) proxy->pushRemappable(o);
  youngCollect();
  const oop movedTextures = proxy->popRemappable();
  objects = proxy->popRemappable();
  state = proxy->popRemappable();
  // If the buffer had not moved, the second frame would prove nothing about relocation.
  ASSERT_NE(fetchPointer(0, state), before);
  standIn::image.assign(standIn::image.size(), 0);
  // The state is deliberately not initialised again: its headers still hold the old addresses, and
  // the start has to adjust them.
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, objects, movedTextures})), 0);
  EXPECT_EQ(standIn::image, first);
}

TEST_F(B3DRasterizerPlugin, WrongArgumentsFailAndWrongMagicsAnswerMinusTwo) {
  oop state = newState();
  const oop object = triangleObject(red);
  const oop objects = fixture::newArrayOf({object});
  const oop none = fixture::newArray(0);
  // Not a state, a non-word element, more objects than the table holds.
  EXPECT_EQ(run(b3d::b3dStartRasterizer, {receiver, fixture::newArray(3), objects, none}), 0u);
  EXPECT_EQ(run(b3d::b3dStartRasterizer, {receiver, state, fixture::newArrayOf({integer(1)}), none}), 0u);
  // Five entries against a table of four words; repeating one valid object leaves the count as the
  // reason for failing.
  EXPECT_EQ(run(b3d::b3dStartRasterizer, {receiver, state, fixture::newArrayOf({object, object, object, object, object}), none}), 0u);
  // A bad texture form, when there are records for it.
  storePointer(7, state, words(std::vector<uint32_t>(11, 0)));
  EXPECT_EQ(run(b3d::b3dStartRasterizer, {receiver, state, objects, fixture::newArrayOf({integer(3)})}), 0u);
  storePointer(7, state, proxy->nilObject());
  // Wrong magic: -2.
  reinterpret_cast<uint32_t*>(firstIndexableBytes(fetchPointer(1, state)))[0] = 0;
  // A damaged buffer is reported as an integer answer, unlike the wrong arguments above, which
  // make the primitive fail.
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, objects, none})), -2);
  // An empty Array is a complete frame at once.
  state = newState();
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, none, none})), 0);

  // Building: too small an object, an index beyond the vertex count, an
  // unknown type, a viewport without Points.
  const oop vertices = words(std::vector<uint32_t>(48, 0));
  const oop vp = viewport(0, 0, 16, 16);
  const oop small = words(std::vector<uint32_t>(10, 0));
  // 800 bytes are ample for three vertices, so size cannot be what fails the calls that use it.
  const oop big = words(std::vector<uint32_t>(200, 0));
  EXPECT_EQ(run(b3d::b3dInitPrimitiveObject, {receiver, small, integer(3), vertices, integer(3), none, integer(0), vp, integer(0)}), 0u);
  // Index 4 exceeds the vertex count of 3. The last call of this test differs from this one in
  // that index alone and succeeds, which shows the other arguments are valid.
  EXPECT_EQ(run(b3d::b3dInitPrimitiveObject, {receiver, big, integer(5), vertices, integer(3), words({1, 2, 4}), integer(3), vp, integer(0)}), 0u);
  EXPECT_EQ(run(b3d::b3dInitPrimitiveObject, {receiver, big, integer(4), vertices, integer(3), words({1, 2, 3}), integer(3), vp, integer(0)}), 0u);
  EXPECT_EQ(run(b3d::b3dInitPrimitiveObject, {receiver, big, integer(3), vertices, integer(3), none, integer(0), fixture::newArray(2), integer(0)}), 0u);
  EXPECT_EQ(run(b3d::b3dInitPrimitiveObject, {receiver, big, integer(5), vertices, integer(3), words({1, 2, 3}), integer(3), vp, integer(0)}), big);
}

TEST_F(B3DRasterizerPlugin, LinesReachAFormThroughTheRealBitBlt) {
  ASSERT_NE(run(b3d::primitiveSetBitBltPlugin, {receiver, fixture::newString("BitBltPlugin")}), 0u);
  const oop formClass = fixture::newClass("B3DTestForm", fixture::classNamed("Object"), 1, 4);
  const oop bitBltClass = fixture::newClass("B3DTestBitBltObject", fixture::classNamed("Object"), 1, 27);
  auto form = [&](oop bits, int32_t w, int32_t h) {
    const oop f = fixture::newInstance(formClass);
    storePointerUnchecked(0, f, bits);
    storePointerUnchecked(1, f, integer(w));
    storePointerUnchecked(2, f, integer(h));
    storePointerUnchecked(3, f, integer(32));
    return f;
  };
  const oop state = newState();
  const oop destination = form(words(std::vector<uint32_t>(16 * 16, 0)), 16, 16);
  // Sharing slot 8's bitmap as a 16 x 1 source form lets BitBlt copy what the rasterizer has just
  // written, with no transfer between them.
  const oop source = form(fetchPointer(8, state), 16, 1);  // the span buffer
  const oop blt = fixture::newInstance(bitBltClass);
  // These fill slots 3 to 13 in order: rule, destination x and y, width, height, source x and y,
  // then the clip rectangle. The 1 at index 4 lands in slot 7, the height. The width starts at 0
  // because each line supplies its own start and stop.
  const int32_t fields[] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 16, 16};  // rule 3 (store), 0 x 1 span, clip = form
  storePointerUnchecked(0, blt, destination);
  storePointerUnchecked(1, blt, source);
  storePointerUnchecked(2, blt, proxy->nilObject());
  for (uint32_t i = 0; i < std::size(fields); i++) storePointerUnchecked(3 + i, blt, integer(fields[i]));
  storePointer(9, state, blt);
  const oop objects = fixture::newArrayOf({triangleObject(red)});
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, objects, fixture::newArray(0)})), 0);
  const auto* pixels = reinterpret_cast<const uint32_t*>(firstIndexableBytes(fetchPointer(0, destination)));
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      EXPECT_EQ(pixels[y * 16 + x], (y >= 2 && y < 10 && x > 2 && x <= y) ? red : 0u) << x << "," << y;
}

TEST_F(B3DRasterizerPlugin, BitBltIsLookedUpAgainAfterItsModuleIsUnloaded) {
  // Names a module that does not exist: the change is refused, the old one stays.
  EXPECT_EQ(run(b3d::primitiveSetBitBltPlugin, {receiver, fixture::newString("NoSuchBitBlt")}), 0u);
  b3d::moduleUnloaded("B3DTestBitBlt");
  const oop state = newState();
  // Looked up again on the next start.
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dStartRasterizer, {receiver, state, fixture::newArray(0), fixture::newArray(0)})), 0);
}

}  // namespace
