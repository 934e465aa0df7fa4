// B2DPlugin through the real proxy on fixture heaps: the work buffer and the
// state machine, shapes turned into edges, and small scenes rendered into a
// stand-in BitBlt module (found by name) whose picture is compared with the
// expected pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plugins/b2d/b2dEngine.h"
#include "plugins/b2d/b2dPlugin.h"
#include "plugins/bitblt/bitBltPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/modules/moduleTable.h"

using namespace memory;

namespace {

// The stand-in BitBlt: the "BitBlt object" is an Array whose field 0 is the
// span buffer; every span shown is copied into `picture`.
namespace standIn {
InterpreterProxy* vm;
// Set by loadBitBltFrom and read by copyBitsFromtoat, so a load has to come before the spans.
oop loaded = 0;
constexpr int width = 16;
// Row by row, 16 words to a row. Zero stands for a pixel not painted, which differs from the
// opaque test colours.
std::vector<uint32_t> picture(width * width, 0);
// Counts the calls, including those for rows outside the picture.
int spans = 0;
int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
int32_t loadBitBltFrom(oop bitBlt) {
  loaded = bitBlt;
  return 1;
}
int32_t copyBitsFromtoat(int32_t startX, int32_t stopX, int32_t y) {
  spans++;
  const oop span = vm->pointerOfField(0, loaded);
  // Span word x belongs to picture column x, so the span is indexed by the pixel's own x and not
  // from startX. stopX is exclusive.
  const auto* words = static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(span));
  // Rows outside the picture are dropped and columns are limited to 0 to 15, so a wide or stray
  // span cannot write past the vector.
  if (y >= 0 && y < width)
    for (int32_t x = std::max(startX, 0); x < stopX && x < width; x++) picture[y * width + x] = words[x];
  return 1;
}
// The module name in these rows must match the string that SetUp gives to
// primitiveSetBitBltPlugin, as the engine finds the functions by name.
const modules::ExportRow exports[] = {
    modules::entryRow("B2DTestBitBlt", "setInterpreter", setInterpreter),
    modules::functionRow("B2DTestBitBlt", "loadBitBltFrom", loadBitBltFrom),
    modules::functionRow("B2DTestBitBlt", "copyBitsFromtoat", copyBitsFromtoat),
};
MORROW_EXPORTS(exports);
}  // namespace standIn

// Alpha is in the top byte and is 0xFF in all four, so these are opaque; SettingsAndQueries uses
// 0x80FF0000 as a translucent red.
constexpr uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;

// Allocation may move objects, so many helpers and tests push oops on the proxy's remappable stack
// before allocating and pop them afterwards, last pushed first. Engine state lives in the work
// buffer, which lets tests inspect and alter it directly.
class B2DPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    proxy = modules::buildInterpreterProxy();
    ASSERT_EQ(b2d::setInterpreter(proxy), 1);
    ASSERT_EQ(b2d::initialiseModule(), 1) << "BitBltPlugin is linked in";
    const oop name = fixture::newString("B2DTestBitBlt");
    // Replaces the BitBlt module chosen by initialiseModule. The receiver is an empty Array, since
    // this setting does not belong to an engine.
    ASSERT_NE(run(b2d::primitiveSetBitBltPlugin, {fixture::newArray(0), name}), 0u);
    standIn::picture.assign(standIn::picture.size(), 0);
    standIn::spans = 0;
  }
  void TearDown() override {
    std::string err;
    // Checks the heap after each test, so a bad store by a primitive is reported even when the
    // pixels came out right.
    EXPECT_TRUE(verifyHeap(&err)) << err;
    const oop name = fixture::newString("BitBltPlugin");
    // The chosen module outlasts the fixture, so the usual name is put back.
    run(b2d::primitiveSetBitBltPlugin, {fixture::newArray(0), name});
  }
  oop run(void (*primitive)(), std::initializer_list<oop> all) { return stack.run(primitive, all); }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Colours with the alpha byte set are too large for a small integer, so this allocates and can
  // move other objects.
  oop color(uint32_t c) { return proxy->positive32BitFor(c); }
  static oop point(int32_t x, int32_t y) { return fixture::newPoint(x, y); }
  oop rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const oop r = fixture::newArray(2);
    proxy->pushRemappable(r);
    const oop a = point(x0, y0);
    proxy->pushRemappable(a);
    const oop b = point(x1, y1);
    // b was allocated last and needs no protection. The origin was pushed after the rectangle, so
    // it is popped first.
    const oop o = proxy->popRemappable();
    const oop rr = proxy->popRemappable();
    storePointer(0, rr, o);
    storePointer(1, rr, b);
    return rr;
  }

  // An engine with a work buffer of `words`, a span buffer of 17 words
  // (16 pixels) and a stand-in BitBlt; initialised, AA level set, clipped to
  // the 16 x 16 picture.
  oop newEngine(uint32_t words = 2048, int32_t aa = 1) {
    // Fields 0 to 3 are filled in below: the work buffer, the span buffer, the BitBlt object and
    // the array of forms. The remaining fields stay as allocated.
    oop engine = fixture::newArray(12);
    proxy->pushRemappable(engine);
    const oop buffer = fixture::newBitmap(std::vector<uint32_t>(words, 0));
    engine = proxy->popRemappable();
    storePointer(0, engine, buffer);
    proxy->pushRemappable(engine);
    const oop span = fixture::newBitmap(std::vector<uint32_t>(17, 0));
    engine = proxy->popRemappable();
    storePointer(1, engine, span);
    proxy->pushRemappable(engine);
    const oop blt = fixture::newArray(1);
    engine = proxy->popRemappable();
    storePointer(0, blt, fetchPointer(1, engine));
    storePointer(2, engine, blt);
    proxy->pushRemappable(engine);
    const oop forms = fixture::newArray(0);
    engine = proxy->popRemappable();
    storePointer(3, engine, forms);
    // This has to come before the settings, because it sets up the header words that hold them,
    // among them the clip rectangle.
    EXPECT_NE(run(b2d::primitiveInitializeBuffer, {engine, fetchPointer(0, engine)}), 0u);
    EXPECT_NE(run(b2d::primitiveSetAALevel, {engine, integer(aa)}), 0u);
    proxy->pushRemappable(engine);
    const oop clip = rect(0, 0, 16, 16);
    engine = proxy->popRemappable();
    EXPECT_NE(run(b2d::primitiveSetClipRect, {engine, clip}), 0u);
    return engine;
  }
  // The address points into the heap and goes stale when an allocation or a collection moves the
  // buffer, so fetch it again after either.
  static uint32_t* bufferOf(oop engine) {
    return reinterpret_cast<uint32_t*>(firstIndexableBytes(fetchPointer(0, engine)));
  }
  static uint32_t header(oop engine, int w) { return bufferOf(engine)[w]; }
  // Serves as both an edge and a fill entry. The tests read or write slot 0 (index), 1 and 2 (left
  // and right x) of a fill, and slots 2 (y) and 4 (lines left) of an edge.
  oop edgeObject() { return fixture::newArray(6); }
  // Answers 0 when the image is complete, otherwise the reason why the engine stopped and needs
  // the image's help.
  int32_t render(oop engine) {
    const oop e = edgeObject();
    proxy->pushRemappable(e);
    const oop f = edgeObject();
    const oop ee = proxy->popRemappable();
    return pluginCall::intOf(run(b2d::primitiveRenderImage, {engine, ee, f}));
  }
  void addRect(oop engine, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t fill, int32_t border = 0,
               uint32_t borderFill = 0) {
    proxy->pushRemappable(engine);
    const oop a = point(x0, y0);
    proxy->pushRemappable(a);
    const oop b = point(x1, y1);
    proxy->pushRemappable(b);
    const oop f = color(fill);
    proxy->pushRemappable(f);
    // A borderFill of 0 means no border colour and is passed as the small integer 0, which needs
    // no allocation.
    const oop bf = borderFill ? color(borderFill) : integer(0);
    // The declarators run from left to right, so this takes the fill, the second corner and the
    // first corner, the reverse of the pushes.
    const oop ff = proxy->popRemappable(), bb = proxy->popRemappable(), aa = proxy->popRemappable();
    engine = proxy->popRemappable();
    ASSERT_NE(run(b2d::primitiveAddRect, {engine, aa, bb, ff, integer(border), bf}), 0u);
  }
  static uint32_t pixel(int x, int y) { return standIn::picture[y * standIn::width + x]; }

  InterpreterProxy* proxy = nullptr;
  pluginCall::Stack stack;
};

TEST_F(B2DPlugin, InitializeBufferNeedsTwoHundredFiftySixWords) {
  const oop small = fixture::newBitmap(std::vector<uint32_t>(255, 0));
  EXPECT_EQ(run(b2d::primitiveInitializeBuffer, {fixture::newArray(12), small}), 0u);
  const oop buffer = fixture::newBitmap(std::vector<uint32_t>(256, 0));
  EXPECT_EQ(run(b2d::primitiveInitializeBuffer, {fixture::newArray(12), buffer}), buffer);
  const auto* w = reinterpret_cast<const uint32_t*>(firstIndexableBytes(buffer));
  EXPECT_EQ(w[b2d::hw::magic], b2d::magicNumber);
  // The top area grows down from the end of the buffer, so a top equal to the size means that it
  // is empty.
  EXPECT_EQ(w[b2d::hw::bufferTop], 256u);
  // The object area starts at word 128 with a four-word placeholder fill, so the first real object
  // gets offset 4.
  EXPECT_EQ(w[b2d::hw::objUsed], 4u);
  EXPECT_EQ(w[128], b2d::ot::externalFill);
}

TEST_F(B2DPlugin, StateMachineRefusesWrongStatesAndForgedBuffers) {
  oop engine = newEngine();
  addRect(engine, 1, 1, 3, 3, red);
  // Moves the engine from collecting shapes to processing them; from here on the add primitives
  // must refuse.
  ASSERT_NE(run(b2d::primitiveInitializeProcessing, {engine}), 0u);
  EXPECT_EQ(header(engine, b2d::hw::state), b2d::addingFromGET);
  // Adding shapes is over.
  EXPECT_EQ(run(b2d::primitiveAddLine, {engine, point(0, 0), point(1, 1), integer(0), color(red)}), 0u);
  EXPECT_EQ(header(engine, b2d::hw::stopReason), b2d::wrongState);
  EXPECT_EQ(pluginCall::intOf(run(b2d::primitiveGetFailureReason, {engine})), 2);
  // A changed magic word or an inconsistent header refuses every primitive.
  struct Forgery {
    int word;
    uint32_t value;
  };
  // Each value breaks a different rule: a wrong mark, a size above the real 2048 words, more
  // objects than fit, a top inside the header, and so on. 0xFFFFFFF0 is large enough to wrap in a
  // 32-bit sum: adding 0x20 gives 0x10.
  for (const Forgery f : {Forgery{b2d::hw::magic, 0x1234}, {b2d::hw::size, 4096}, {b2d::hw::objUsed, 5000},
                          {b2d::hw::bufferTop, 100}, {b2d::hw::getUsed, 0xFFFFFFF0}, {b2d::hw::aetStart, 77}}) {
    // The word is put back after the two calls, so each round tests one bad word in an otherwise
    // valid header.
    const uint32_t saved = bufferOf(engine)[f.word];
    bufferOf(engine)[f.word] = f.value;
    EXPECT_EQ(run(b2d::primitiveFinishedProcessing, {engine}), 0u) << "word " << f.word;
    // A failed primitive comes out of intOf as -999999, which cannot be mistaken for a stop
    // reason.
    EXPECT_EQ(render(engine), -999999) << "word " << f.word;
    bufferOf(engine)[f.word] = saved;
  }
  // An edge table entry that names no edge.
  const uint32_t used = header(engine, b2d::hw::objUsed);
  // The global edge table follows the objects directly, so its first entry is at 128 + objUsed and
  // holds the offset of an edge object.
  const uint32_t saved = bufferOf(engine)[128 + used];
  bufferOf(engine)[128 + used] = 0;  // the placeholder fill
  EXPECT_EQ(run(b2d::primitiveFinishedProcessing, {engine}), 0u);
  bufferOf(engine)[128 + used] = saved;
  // With the entry restored the call works again and answers false, since the rectangle is still
  // to be drawn. The refusals changed nothing.
  EXPECT_EQ(run(b2d::primitiveFinishedProcessing, {engine}), proxy->falseObject());
}

TEST_F(B2DPlugin, SettingsAndQueries) {
  oop engine = newEngine();
  // Levels are rounded down to 1, 2 or 4: 3 becomes 2, 16 becomes 4, and 0 is raised to 1.
  for (auto [given, level] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {16, 4}}) {
    ASSERT_NE(run(b2d::primitiveSetAALevel, {engine, integer(given)}), 0u);
    EXPECT_EQ(pluginCall::intOf(run(b2d::primitiveGetAALevel, {engine})), level) << given;
  }
  ASSERT_NE(run(b2d::primitiveSetDepth, {engine, integer(7)}), 0u);
  EXPECT_EQ(pluginCall::intOf(run(b2d::primitiveGetDepth, {engine})), 7);
  ASSERT_NE(run(b2d::primitiveSetOffset, {engine, point(3, -4)}), 0u);
  const oop offset = run(b2d::primitiveGetOffset, {engine});
  ASSERT_NE(offset, 0u);
  EXPECT_EQ(fetchPointer(0, offset), integer(3));
  EXPECT_EQ(fetchPointer(1, offset), integer(-4));
  const oop r = fixture::newArray(2);
  // The primitive stores two points in the array it is given and answers that same array. Field 1
  // is the lower right corner, 16 @ 16.
  ASSERT_EQ(run(b2d::primitiveGetClipRect, {engine, r}), r);
  EXPECT_EQ(fetchPointer(0, fetchPointer(1, r)), integer(16));
  EXPECT_EQ(run(b2d::primitiveNeedsFlush, {engine}), proxy->falseObject());
  ASSERT_NE(run(b2d::primitiveNeedsFlushPut, {engine, proxy->trueObject()}), 0u);
  EXPECT_EQ(run(b2d::primitiveNeedsFlush, {engine}), proxy->trueObject());
  // A translucent colour while shapes are pending stops with reason 3.
  EXPECT_EQ(run(b2d::primitiveAddLine, {engine, point(0, 0), point(1, 1), integer(0), color(0x80FF0000)}), 0u);
  EXPECT_EQ(header(engine, b2d::hw::stopReason), b2d::needsFlushStop);
  EXPECT_EQ(run(b2d::primitiveAbortProcessing, {engine}), engine);
  // Aborting counts as finished, and the entry call below answers true at once because no active
  // edge is left to hand out.
  EXPECT_EQ(run(b2d::primitiveFinishedProcessing, {engine}), proxy->trueObject());
  const oop e = edgeObject();
  EXPECT_EQ(run(b2d::primitiveNextActiveEdgeEntry, {engine, e}), proxy->trueObject());
}

TEST_F(B2DPlugin, CopyBufferGrowsAndKeepsTheTopAreaAtTheEnd) {
  oop engine = newEngine(512);
  addRect(engine, 1, 1, 3, 3, red);
  const oop old = fetchPointer(0, engine);
  // Imitates a fill list entry by lowering the top by three words, from 512 to 509. The marker
  // written at 509 shows where the entry ends up.
  reinterpret_cast<uint32_t*>(firstIndexableBytes(old))[b2d::hw::bufferTop] = 509;  // one fill list entry
  reinterpret_cast<uint32_t*>(firstIndexableBytes(old))[509] = 0xABCD;
  proxy->pushRemappable(engine);
  const oop smaller = fixture::newBitmap(std::vector<uint32_t>(400, 0));
  // A target of 400 words cannot take the contents of a 512-word buffer and is refused.
  EXPECT_EQ(run(b2d::primitiveCopyBuffer, {proxy->popRemappable(), fetchPointer(0, engine), smaller}), 0u);
  proxy->pushRemappable(engine);
  const oop larger = fixture::newBitmap(std::vector<uint32_t>(1024, 0));
  engine = proxy->popRemappable();
  ASSERT_NE(run(b2d::primitiveCopyBuffer, {engine, fetchPointer(0, engine), larger}), 0u);
  const auto* w = reinterpret_cast<const uint32_t*>(firstIndexableBytes(larger));
  EXPECT_EQ(w[b2d::hw::size], 1024u);
  // The three top words stay against the end of the new buffer: 1024 - 3 = 1021. The objects keep
  // their offsets from the start.
  EXPECT_EQ(w[b2d::hw::bufferTop], 1021u);
  EXPECT_EQ(w[1021], 0xABCDu);
  EXPECT_EQ(w[b2d::hw::objUsed], header(engine, b2d::hw::objUsed));
}

TEST_F(B2DPlugin, RenderImageWithNoShapesCompletesAtOnce) {
  oop engine = newEngine();
  EXPECT_EQ(render(engine), 0);
  EXPECT_EQ(header(engine, b2d::hw::state), b2d::completed);
  // With no edges there is nothing to display, so BitBlt is not called even for empty lines.
  EXPECT_EQ(standIn::spans, 0);
}

TEST_F(B2DPlugin, OverlappingRectanglesShowTheTopmostWhateverTheOrder) {
  for (bool deepFirst : {true, false}) {
    standIn::picture.assign(standIn::picture.size(), 0);
    oop engine = newEngine();
    auto add = [&](int z, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
      ASSERT_NE(run(b2d::primitiveSetDepth, {engine, integer(z)}), 0u);
      addRect(engine, x0, y0, x1, y1, c);
    };
    // The same two rectangles are added in both orders. The depth set before each add must decide
    // the overlap, not the position in the object area.
    if (deepFirst) add(2, 4, 3, 10, 8, green), add(1, 2, 2, 8, 6, red);
    else add(1, 2, 2, 8, 6, red), add(2, 4, 3, 10, 8, green);
    ASSERT_EQ(render(engine), 0);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        uint32_t want = 0;
        if (x >= 2 && x < 8 && y >= 2 && y < 6) want = red;
        // Tested after red, so green replaces it where both apply. Pixel 5,4 lies in both
        // rectangles and must show depth 2, green.
        if (x >= 4 && x < 10 && y >= 3 && y < 8) want = green;
        ASSERT_EQ(pixel(x, y), want) << x << "," << y << (deepFirst ? " deep first" : " deep last");
      }
  }
}

TEST_F(B2DPlugin, AWideBorderCoversTheFillOfItsOwnDepth) {
  oop engine = newEngine();
  addRect(engine, 2, 2, 12, 12, red, 2, blue);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(7, 7), red);
  // The points chosen lie within the border whether it is centred on the outline or drawn inside
  // it. Pixel 1,7, where the two would differ, is left out.
  EXPECT_EQ(pixel(2, 7), blue);
  EXPECT_EQ(pixel(7, 2), blue);
  EXPECT_EQ(pixel(11, 7), blue);
  EXPECT_EQ(pixel(0, 0), 0u);
  EXPECT_EQ(pixel(14, 14), 0u);
}

TEST_F(B2DPlugin, AntiAliasingAtLevelFourAccumulatesSubPixels) {
  oop engine = newEngine(2048, 4);
  addRect(engine, 1, 0, 4, 1, white);
  ASSERT_EQ(render(engine), 0);
  // Whole pixels first, the last pixel sub-pixel by sub-pixel.
  EXPECT_EQ(pixel(0, 0), 0u);
  // Each of the four sub-rows adds a quarter of 0xFF, rounded down to 0x3F, to every channel: 4 *
  // 0x3F = 0xFC. The rounding keeps a full pixel just below 0xFF.
  EXPECT_EQ(pixel(1, 0), 0xFCFCFCFCu);
  EXPECT_EQ(pixel(2, 0), 0xFCFCFCFCu);
  // The last pixel gets 16 single sub-pixels, each adding a sixteenth rounded down to 0x0F: 16 *
  // 0x0F = 0xF0.
  EXPECT_EQ(pixel(3, 0), 0xF0F0F0F0u);
  EXPECT_EQ(pixel(4, 0), 0u);
  EXPECT_EQ(pixel(2, 1), 0u);
}

TEST_F(B2DPlugin, OvalsAndPolygons) {
  oop engine = newEngine();
  // Nothing to draw is still a success.
  ASSERT_NE(run(b2d::primitiveAddOval, {engine, point(0, 0), point(15, 15), integer(0), integer(0), integer(0)}), 0u);
  // The oval has neither fill nor border, so it is accepted without storing an object and just the
  // placeholder's four words remain.
  EXPECT_EQ(header(engine, b2d::hw::objUsed), 4u);
  ASSERT_NE(run(b2d::primitiveAddPolygon, {engine, fixture::newArray(0), integer(0), integer(0), integer(0), integer(0)}), 0u);
  ASSERT_NE(run(b2d::primitiveAddOval, {engine, point(0, 0), point(16, 16), color(red), integer(0), integer(0)}), 0u);
  // A lower bound only, as the number of edges an oval yields depends on how its curves are split.
  EXPECT_GE(header(engine, b2d::hw::objUsed), 4u + 16 * 16);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(8, 8), red);
  EXPECT_EQ(pixel(8, 1), red);
  // The corners of the bounding box lie about 10.6 from the centre 8,8, outside the radius of 8,
  // while 1,8 and 8,1 lie just inside the curve.
  EXPECT_EQ(pixel(0, 0), 0u);
  EXPECT_EQ(pixel(15, 15), 0u);
  EXPECT_EQ(pixel(1, 8), red);
}

TEST_F(B2DPlugin, PolygonPointListsOfSixteenAndThirtyTwoBitsGiveTheSameEdges) {
  // The first corner is repeated at the end to close the outline, so four points give three edges.
  const std::vector<std::pair<int32_t, int32_t>> corners = {{2, 1}, {12, 4}, {5, 13}, {2, 1}};
  std::vector<uint32_t> packed, wide;
  for (auto [x, y] : corners) {
    // One word holds y in the high half and x in the low half: 12,4 becomes 0x0004000C. The wide
    // form uses two words, x first.
    packed.push_back((uint32_t(y) << 16) | uint32_t(x));
    wide.push_back(uint32_t(x)), wide.push_back(uint32_t(y));
  }
  std::vector<std::vector<uint32_t>> areas;
  for (const auto& list : {packed, wide}) {
    oop engine = newEngine();
    proxy->pushRemappable(engine);
    const oop points = fixture::newBitmap(list);
    proxy->pushRemappable(points);
    const oop fill = color(green);
    const oop p = proxy->popRemappable();
    engine = proxy->popRemappable();
    // Both calls pass the same count of four points, so the size of the bitmap, four words or
    // eight, has to tell the two forms apart.
    ASSERT_NE(run(b2d::primitiveAddPolygon, {engine, p, integer(4), fill, integer(0), integer(0)}), 0u);
    const uint32_t* w = bufferOf(engine);
    // Copies the whole object area out of the heap, because the next round allocates a new engine
    // and may move this one.
    areas.emplace_back(w + 128, w + 128 + w[b2d::hw::objUsed]);
    // Four words of placeholder and three lines of 16 words each make 52.
    EXPECT_EQ(areas.back().size(), 4u + 3 * 16);
  }
  EXPECT_EQ(areas[0], areas[1]);
}

TEST_F(B2DPlugin, CurvesAreSplitForMonotonyAndHeight) {
  oop engine = newEngine(8192);
  // Via below both ends: one monotone split.
  ASSERT_NE(run(b2d::primitiveAddBezier, {engine, point(0, 0), point(10, 0), point(5, 10), integer(0), color(red)}), 0u);
  EXPECT_EQ(header(engine, b2d::hw::bezierStats), 1u);
  // 300 sub-pixels tall: split by height.
  ASSERT_NE(run(b2d::primitiveAddBezier, {engine, point(0, 0), point(2, 300), point(1, 150), integer(0), color(red)}), 0u);
  EXPECT_GE(header(engine, b2d::hw::bezierStats + 1), 1u);
  const oop stats = fixture::newBitmap(std::vector<uint32_t>(4, 0));
  ASSERT_NE(run(b2d::primitiveGetBezierStats, {engine, stats}), 0u);
  // Still 1 after the second curve, which shows that the tall one added no monotone split.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(firstIndexableBytes(stats))[0], 1u);
}

TEST_F(B2DPlugin, BezierShapeSegmentsMeetingTheirEndsBecomeLines) {
  oop engine = newEngine();
  // Segment 0: via = start (a line); segment 1: all three points equal (nothing).
  std::vector<uint32_t> list = {0, 0, 0, 0, 4, 8, 4, 8, 4, 8, 4, 8};
  proxy->pushRemappable(engine);
  // Twelve words make two segments of three points, two words to a point: 0,0 0,0 4,8 and then 4,8
  // three times.
  const oop p = fixture::newBitmap(list);
  proxy->pushRemappable(p);
  const oop fill = color(red);
  const oop pp = proxy->popRemappable();
  engine = proxy->popRemappable();
  ASSERT_NE(run(b2d::primitiveAddBezierShape, {engine, pp, integer(2), fill, integer(0), integer(0)}), 0u);
  const uint32_t* w = bufferOf(engine);
  // One object of 16 words after the placeholder: the first segment was stored as a line and the
  // second left nothing behind.
  ASSERT_EQ(w[b2d::hw::objUsed], 4u + 16);
  EXPECT_EQ(w[128 + 4], b2d::ot::line);
}

TEST_F(B2DPlugin, CompressedShapeRunLengthsMustCoverEverySegment) {
  oop engine = newEngine();
  // One triangle as three line segments (via = start), fill list index 1.
  const std::vector<uint32_t> pts = {(2u << 16) | 2, (2u << 16) | 2, (2u << 16) | 12, (2u << 16) | 12, (2u << 16) | 12, (12u << 16) | 7,
         (12u << 16) | 7, (12u << 16) | 7, (2u << 16) | 2};
  auto words = [&](std::vector<uint32_t> v) { return fixture::newBitmap(v); };
  // Each run word has its length in the high half and its value in the low half. With runs = 3 the
  // first list is 0x00030001: three segments with fill 1. The other three lists carry 0 for as
  // many segments, and the last bitmap holds the colours.
  auto call = [&](uint32_t runs) {
    std::vector<oop> args;
    args.push_back(words(pts));
    args.push_back(words({runs << 16 | 1}));
    args.push_back(words({runs << 16}));
    args.push_back(words({runs << 16}));
    args.push_back(words({runs << 16}));
    args.push_back(words({green}));
    return run(b2d::primitiveAddCompressedShape,
               {engine, args[0], integer(3), args[1], args[2], args[3], args[4], args[5]});
  };
  // Runs for two segments do not cover three, so the call fails, and it must do so before any line
  // has been stored.
  EXPECT_EQ(call(2), 0u);
  EXPECT_EQ(header(engine, b2d::hw::objUsed), 4u);
  ASSERT_NE(call(3), 0u);
  EXPECT_EQ(header(engine, b2d::hw::objUsed), 4u + 3 * 16);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(7, 5), green);
  EXPECT_EQ(pixel(1, 1), 0u);
}

TEST_F(B2DPlugin, LinearGradientSpansItsRampAlongTheDirection) {
  oop engine = newEngine();
  const std::vector<uint32_t> ramp = {0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040};
  const oop r = fixture::newBitmap(ramp);
  // Origin x 2, direction as long as the ramp.
  const oop fill =
      run(b2d::primitiveAddGradientFill, {engine, r, point(2, 0), point(4, 0), point(0, 4), proxy->falseObject()});
  ASSERT_NE(fill, 0u);
  // The rectangle covers the whole row, so pixels in front of and beyond the ramp are painted as
  // well.
  ASSERT_NE(run(b2d::primitiveAddRect, {engine, point(0, 0), point(16, 2), fill, integer(0), integer(0)}), 0u);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(0, 0), ramp[0]);
  EXPECT_EQ(pixel(2, 0), ramp[0]);
  // The entry is x - 2, held within the ramp: x 3 gives entry 1 and x 5 gives entry 3. x 0 would
  // give -2 and takes entry 0; x 12 would give 10 and takes entry 3.
  EXPECT_EQ(pixel(3, 0), ramp[1]);
  EXPECT_EQ(pixel(5, 1), ramp[3]);
  EXPECT_EQ(pixel(12, 1), ramp[3]);
}

TEST_F(B2DPlugin, BitmapFillsTileOrClampAndMapPixels) {
  for (bool tile : {true, false}) {
    standIn::picture.assign(standIn::picture.size(), 0);
    oop engine = newEngine();
    // A 2 x 1 form of depth 32: red, blue.
    oop form = fixture::newArray(5);
    proxy->pushRemappable(engine);
    proxy->pushRemappable(form);
    const oop bits = fixture::newBitmap(std::vector<uint32_t>{red, blue});
    form = proxy->popRemappable();
    storePointer(0, form, bits);
    // The fields are the bits, width, height and depth in that order, here 2, 1 and 32.
    storePointer(1, form, integer(2));
    storePointer(2, form, integer(1));
    storePointer(3, form, integer(32));
    proxy->pushRemappable(form);
    const oop forms = fixture::newArrayOf({form});
    form = proxy->popRemappable();
    engine = proxy->popRemappable();
    // Field 3 of the engine lists the forms used by bitmap fills, so it has to contain the form
    // before the render reads its pixels.
    storePointer(3, engine, forms);
    proxy->pushRemappable(engine);
    proxy->pushRemappable(form);
    const oop o = point(0, 0);
    proxy->pushRemappable(o);
    const oop d = point(2, 0);
    proxy->pushRemappable(d);
    const oop n = point(0, 1);
    const oop dd = proxy->popRemappable(), oo = proxy->popRemappable();
    form = proxy->popRemappable();
    engine = proxy->popRemappable();
    // The direction 2,0 and the normal 0,1 have the lengths of the form's sides, so one form pixel
    // covers one picture pixel.
    const oop fill = run(b2d::primitiveAddBitmapFill,
                         {engine, form, proxy->nilObject(), tile ? proxy->trueObject() : proxy->falseObject(), oo, dd,
                          n, integer(1)});
    ASSERT_NE(fill, 0u);
    ASSERT_NE(run(b2d::primitiveAddRect, {engine, point(0, 0), point(6, 3), fill, integer(0), integer(0)}), 0u);
    ASSERT_EQ(render(engine), 0);
    EXPECT_EQ(pixel(0, 0), red);
    EXPECT_EQ(pixel(1, 0), blue);
    // Tiling wraps x 2 to column 0, red; clamping holds it at column 1, blue. Row 2 comes down to
    // the form's single row either way.
    EXPECT_EQ(pixel(2, 2), tile ? red : blue);
    // Column 5 cannot tell the modes apart: 5 mod 2 is 1, which is also the clamped column.
    EXPECT_EQ(pixel(5, 1), blue);
    EXPECT_EQ(pixel(4, 1), tile ? red : blue);
  }
}

TEST_F(B2DPlugin, ExternalFillsAreHandedToTheImage) {
  oop engine = newEngine();
  // The answer is a small integer that can be passed wherever a fill is expected, as in the
  // rectangle below.
  const oop index = run(b2d::primitiveRegisterExternalFill, {engine, integer(42)});
  ASSERT_TRUE(isSmallInteger(index));
  ASSERT_NE(run(b2d::primitiveAddRect, {engine, point(2, 1), point(5, 2), index, integer(0), integer(0)}), 0u);
  oop edge = edgeObject();
  proxy->pushRemappable(edge);
  oop fill = edgeObject();
  edge = proxy->popRemappable();
  // The engine has no pixels for this fill, so it stops in the middle of the line and waits for
  // the image to supply them.
  ASSERT_EQ(pluginCall::intOf(run(b2d::primitiveRenderImage, {engine, edge, fill})), b2d::externalFillMerge);
  EXPECT_EQ(header(engine, b2d::hw::state), b2d::waitingForFill);
  EXPECT_EQ(fetchPointer(0, fill), integer(42));
  EXPECT_EQ(fetchPointer(1, fill), integer(2));
  // Left 2 and right 5, the right end being exclusive, so three pixels are wanted.
  EXPECT_EQ(fetchPointer(2, fill), integer(5));
  // The image answers with three pixels; a short bitmap is refused.
  proxy->pushRemappable(fill);
  const oop shortOne = fixture::newBitmap(std::vector<uint32_t>{1, 2});
  fill = proxy->popRemappable();
  // Two words cannot fill three pixels. The refusal leaves the engine waiting, so the proper
  // bitmap is still accepted afterwards.
  EXPECT_EQ(run(b2d::primitiveMergeFillFrom, {engine, fill, shortOne}), 0u);
  proxy->pushRemappable(fill);
  const oop pixels = fixture::newBitmap(std::vector<uint32_t>{red, green, blue});
  fill = proxy->popRemappable();
  ASSERT_NE(run(b2d::primitiveMergeFillFrom, {engine, fill, pixels}), 0u);
  proxy->pushRemappable(fill);
  edge = edgeObject();
  fill = proxy->popRemappable();
  // A second render call resumes from the state kept in the work buffer. The rectangle is one row
  // high, so no further fill is asked for.
  ASSERT_EQ(pluginCall::intOf(run(b2d::primitiveRenderImage, {engine, edge, fill})), 0);
  EXPECT_EQ(pixel(2, 1), red);
  EXPECT_EQ(pixel(3, 1), green);
  EXPECT_EQ(pixel(4, 1), blue);
  EXPECT_EQ(pixel(5, 1), 0u);
}

TEST_F(B2DPlugin, TheStepwiseProtocolDrawsTheSameAsRenderImage) {
  oop engine = newEngine();
  addRect(engine, 3, 2, 9, 5, blue);
  ASSERT_NE(run(b2d::primitiveInitializeProcessing, {engine}), 0u);
  // The guard ends the loop after 100 rounds if the engine fails to finish, so an error shows up
  // as wrong pixels rather than a hang.
  for (int guard = 0; guard < 100 && run(b2d::primitiveFinishedProcessing, {engine}) == proxy->falseObject(); guard++) {
    oop e = edgeObject();
    // True means that no external edge or fill had to be handed to the image. One round adds new
    // edges, fills the span, displays it and steps the active edges, in that order.
    ASSERT_EQ(run(b2d::primitiveNextGlobalEdgeEntry, {engine, e}), proxy->trueObject());
    e = edgeObject();
    ASSERT_EQ(run(b2d::primitiveNextFillEntry, {engine, e}), proxy->trueObject());
    ASSERT_EQ(run(b2d::primitiveDisplaySpanBuffer, {engine}), engine);
    // The collector may move the buffers between any two calls.
    proxy->pushRemappable(engine);
    fullCollect();
    // The engine and the buffers it refers to may have new addresses now. The next calls go on
    // from what the buffer holds, not from an address kept earlier.
    engine = proxy->popRemappable();
    e = edgeObject();
    ASSERT_EQ(run(b2d::primitiveNextActiveEdgeEntry, {engine, e}), proxy->trueObject());
  }
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(pixel(x, y), (x >= 3 && x < 9 && y >= 2 && y < 5) ? blue : 0u) << x << "," << y;
}

TEST_F(B2DPlugin, OutOfSpaceStopsWithReasonOneAndTheBufferCanGrow) {
  oop engine = newEngine(256);
  // 256 words leave 124 for objects and tables: two rectangles do not fit.
  addRect(engine, 1, 1, 3, 3, red);
  proxy->pushRemappable(engine);
  const oop c = color(red);
  engine = proxy->popRemappable();
  // This one is refused whole, while the first rectangle stays in the buffer and is drawn at the
  // end.
  EXPECT_EQ(run(b2d::primitiveAddRect, {engine, point(4, 4), point(6, 6), c, integer(0), integer(0)}), 0u);
  EXPECT_EQ(header(engine, b2d::hw::stopReason), b2d::outOfSpace);
  proxy->pushRemappable(engine);
  const oop larger = fixture::newBitmap(std::vector<uint32_t>(1024, 0));
  engine = proxy->popRemappable();
  ASSERT_NE(run(b2d::primitiveCopyBuffer, {engine, fetchPointer(0, engine), larger}), 0u);
  // Copying does not change the engine, so the larger buffer has to be installed here. The refused
  // rectangle is then added again.
  storePointer(0, engine, larger);
  addRect(engine, 4, 4, 6, 6, green);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(2, 2), red);
  EXPECT_EQ(pixel(5, 5), green);
}

TEST_F(B2DPlugin, SpansAreBlendedIntoTheDestinationFormThroughBitBlt) {
  ASSERT_EQ(bitblt::setInterpreter(proxy), 1);
  const oop name = fixture::newString("BitBltPlugin");
  ASSERT_NE(run(b2d::primitiveSetBitBltPlugin, {fixture::newArray(0), name}), 0u);
  oop engine = newEngine(2048, 1);
  const oop formClass = fixture::newClass("B2DTestForm", fixture::classNamed("Object"), 1, 4);
  const oop bitBltClass = fixture::newClass("B2DTestBitBlt", fixture::classNamed("Object"), 1, 15);
  auto form = [&](oop bits, int32_t w, int32_t h) {
    const oop f = fixture::newInstance(formClass);
    storePointer(0, f, bits), storePointer(1, f, integer(w)), storePointer(2, f, integer(h));
    storePointer(3, f, integer(32));
    return f;
  };
  // These small heaps do not collect during the test: oops in locals hold.
  const oop dest = form(fixture::newBitmap(std::vector<uint32_t>(16 * 4, 0xFF000000)), 16, 4);
  // The engine's span buffer is wrapped as a form 17 pixels wide and one high, which makes it the
  // source of each copy.
  const oop source = form(fetchPointer(1, engine), 17, 1);
  const oop blt = fixture::newInstance(bitBltClass);
  // Begins with the destination and source forms. The 16 and 4 near the end match the size of the
  // destination, so its whole area is open to drawing.
  const oop fields[15] = {dest, source, proxy->nilObject(), integer(34), integer(0), integer(0), integer(0),
                          integer(1), integer(0), integer(0), integer(0), integer(0), integer(16), integer(4),
                          proxy->nilObject()};
  for (uint32_t i = 0; i < 15; i++) storePointer(i, blt, fields[i]);
  storePointer(2, engine, blt);
  addRect(engine, 2, 1, 6, 3, white);
  ASSERT_EQ(render(engine), 0);
  const auto* pixels = reinterpret_cast<const uint32_t*>(firstIndexableBytes(fetchPointer(0, dest)));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 16; x++) {
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
      // Outside the rectangle the black background must come through unchanged, so unpainted span
      // words may not overwrite it.
      EXPECT_EQ(pixels[y * 16 + x], inside ? white : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(B2DPlugin, ExternalEdgesAreAddedAndSteppedByTheImage) {
  oop engine = newEngine();
  // This edge stands at x 2 with red on its right, the next at x 6 with red on its left, so the
  // area between them is filled. Both start at y 1.
  ASSERT_NE(run(b2d::primitiveRegisterExternalEdge,
                {engine, integer(7), integer(2), integer(1), integer(0), integer(0), color(red)}), 0u);
  ASSERT_NE(run(b2d::primitiveRegisterExternalEdge,
                {engine, integer(8), integer(6), integer(1), integer(0), color(red), integer(0)}), 0u);
  std::vector<int> reasons;
  for (int guard = 0; guard < 50; guard++) {
    oop edge = edgeObject();
    proxy->pushRemappable(edge);
    const oop fill = edgeObject();
    edge = proxy->popRemappable();
    const int32_t reason = pluginCall::intOf(run(b2d::primitiveRenderImage, {engine, edge, fill}));
    reasons.push_back(reason);
    if (reason == 0) break;
    if (reason == b2d::externalEdgeAdd) {
      EXPECT_EQ(fetchPointer(2, edge), integer(1)) << "exported at the current y";
      // The image decides how long an external edge lasts: slot 4 is the number of scan lines
      // left.
      storePointer(4, edge, integer(2));  // two scan lines
      ASSERT_NE(run(b2d::primitiveAddActiveEdgeEntry, {engine, edge}), 0u);
    } else {
      ASSERT_EQ(reason, b2d::externalEdgeStep);
      // The edge is handed back as it came, so both sides stay upright at x 2 and x 6.
      ASSERT_NE(run(b2d::primitiveChangedActiveEdgeEntry, {engine, edge}), 0u);
    }
  }
  // Both edges are added at row 1 (4, 4) and stepped once to row 2 (6, 6). Their two lines are
  // then used up, so the render completes with 0 and asks for no further step.
  EXPECT_EQ(reasons, (std::vector<int>{4, 4, 6, 6, 0}));
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(pixel(x, y), (x >= 2 && x < 6 && y >= 1 && y < 3) ? red : 0u) << x << "," << y;
}

TEST_F(B2DPlugin, RadialGradientsGrowFromTheOrigin) {
  oop engine = newEngine();
  const std::vector<uint32_t> ramp = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005};
  const oop r = fixture::newBitmap(ramp);
  const oop fill =
      run(b2d::primitiveAddGradientFill, {engine, r, point(8, 8), point(5, 0), point(0, 5), proxy->trueObject()});
  ASSERT_NE(fill, 0u);
  ASSERT_NE(run(b2d::primitiveAddRect, {engine, point(0, 0), point(16, 16), fill, integer(0), integer(0)}), 0u);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(pixel(8, 8), ramp[0]);
  // The entry is the distance from 8,8, as the directions are as long as the ramp. 10,8 is 2 away
  // and takes entry 2; 8,5 is 3 away and takes entry 3.
  EXPECT_EQ(pixel(10, 8), ramp[2]);
  EXPECT_EQ(pixel(8, 5), ramp[3]);
  // About 11.3 from the origin, far beyond the five entries, so the last one is held.
  EXPECT_EQ(pixel(0, 0), ramp[4]);
  EXPECT_EQ(pixel(15, 8), ramp[4]);
}

TEST_F(B2DPlugin, EightBitBitmapFillsNeedAColorMap) {
  for (bool withMap : {false, true}) {
    standIn::picture.assign(standIn::picture.size(), 0);
    oop engine = newEngine();
    // A 4 x 1 form of depth 8: pixel values 1, 2, 3, 4 (most significant first).
    const oop bits = fixture::newBitmap(std::vector<uint32_t>{0x01020304});
    const oop form = fixture::newArray(5);
    storePointer(0, form, bits), storePointer(1, form, integer(4)), storePointer(2, form, integer(1));
    storePointer(3, form, integer(8));
    storePointer(3, engine, fixture::newArrayOf({form}));
    std::vector<uint32_t> map(256, 0);
    // The map has one entry for each value of an 8-bit pixel and makes value v the opaque colour
    // 0xFF000000 | v.
    for (uint32_t v = 0; v < 256; v++) map[v] = 0xFF000000 | v;
    const oop cmap = withMap ? fixture::newBitmap(map) : proxy->nilObject();
    const oop fill = run(b2d::primitiveAddBitmapFill, {engine, form, cmap, proxy->falseObject(), point(0, 0),
                                                       point(4, 0), point(0, 1), integer(1)});
    ASSERT_NE(fill, 0u);
    // A map of the wrong size is refused.
    EXPECT_EQ(run(b2d::primitiveAddBitmapFill, {engine, form, fixture::newBitmap(std::vector<uint32_t>(16, 0)),
                                                proxy->falseObject(), point(0, 0), point(4, 0), point(0, 1), integer(1)}),
              0u);
    ASSERT_NE(run(b2d::primitiveAddRect, {engine, point(0, 0), point(4, 1), fill, integer(0), integer(0)}), 0u);
    ASSERT_EQ(render(engine), 0);
    // With the map, column 0 holds value 1 and gives 0xFF000001. Without one the fill is still
    // accepted, but its pixels stay 0.
    for (int x = 0; x < 4; x++) EXPECT_EQ(pixel(x, 0), withMap ? 0xFF000000u | uint32_t(x + 1) : 0u) << x;
  }
}

TEST_F(B2DPlugin, SpansAreCutAtTheSpanBufferAndProfilingCountsPasses) {
  oop engine = newEngine(2048, 4);
  // The clip is wider than the 16-pixel span buffer.
  proxy->pushRemappable(engine);
  const oop clip = rect(0, 0, 100, 16);
  engine = proxy->popRemappable();
  ASSERT_NE(run(b2d::primitiveSetClipRect, {engine, clip}), 0u);
  // Answers the previous setting. The flag is not kept in an engine, as the receiver shows, so the
  // test switches it off again after the render.
  EXPECT_EQ(run(b2d::primitiveDoProfileStats, {fixture::newArray(0), proxy->trueObject()}), proxy->falseObject());
  // The rectangle runs to x 60, beyond both the span buffer and the picture.
  addRect(engine, 10, 0, 60, 1, white);
  ASSERT_EQ(render(engine), 0);
  EXPECT_EQ(run(b2d::primitiveDoProfileStats, {fixture::newArray(0), proxy->falseObject()}), proxy->trueObject());
  EXPECT_EQ(pixel(10, 0), 0xFCFCFCFCu);
  // Cut at span size x 4 sub-pixels, the last pixel painted sub-pixel by sub-pixel.
  EXPECT_EQ(pixel(15, 0), 0xF0F0F0F0u);
  // The span buffer has 17 words, but one is kept out of the pixel count, leaving 16.
  EXPECT_EQ(header(engine, b2d::hw::spanSize), 16u);
  const oop counts = fixture::newBitmap(std::vector<uint32_t>(9, 0));
  ASSERT_NE(run(b2d::primitiveGetCounts, {engine, counts}), 0u);
  const auto* c = reinterpret_cast<const uint32_t*>(firstIndexableBytes(counts));
  EXPECT_EQ(c[b2d::profInit], 1u);
  // One fill pass per sub-row: the edges leave the table on the fifth, and the
  // finish test sees that at the end of the second pixel row.
  EXPECT_EQ(c[b2d::profFill], 8u);
  // Each of the eight sub-rows makes one display pass as well, four to a pixel row over two rows.
  EXPECT_EQ(c[b2d::profDisplay], 8u);
}

// The closed-form line walk against the step-by-step walk it replaces.
TEST(B2DLineWalk, EnteringLateMatchesStepping) {
  struct Case {
    int32_t x0, y0, x1, y1;
  };
  // Covers shallow, steep and upright lines, and slopes to the left and to the right, whose
  // rounding starts from different error values.
  for (const Case c : {Case{0, 0, 10, 4}, {10, 0, 0, 4}, {0, 0, 3, 17}, {5, 0, -7, 9}, {0, 0, 40, 3}, {0, 0, 0, 9}}) {
    std::vector<uint32_t> words(1024, 0), span(65, 0);
    // The engine's functions are called directly on plain vectors here, so no heap or proxy is
    // needed.
    b2d::initializeBuffer(words);
    b2d::setAALevel(1);
    ASSERT_TRUE(b2d::useSpanBuffer(span));
    ASSERT_TRUE(b2d::addLine({c.x0, c.y0}, {c.x1, c.y1}, 0, 0, red, 0));
    // The line is the first object after the four-word placeholder.
    const uint32_t e = 4;
    // Step-by-step model of the integer walk.
    std::vector<int32_t> model;
    {
      // dx is measured from the upper end to the lower one, whichever end was given first.
      const int32_t dy = std::abs(c.y1 - c.y0), dx = (c.y1 >= c.y0 ? c.x1 : c.x0) - (c.y1 >= c.y0 ? c.x0 : c.x1);
      int32_t x = c.y1 >= c.y0 ? c.x0 : c.x1;
      const int32_t dir = dx < 0 ? -1 : 1, adx = std::abs(dx);
      // x moves by the whole part of dx / dy on each row and err collects the remainder. For 0,0
      // to 10,4 the step is 2 and inc is 2, giving x 0, 3, 5, 8. A leftward line starts at 1 - dy,
      // so 10,0 to 0,4 gives 10, 8, 5, 3.
      int32_t err = dx < 0 ? 1 - dy : 0, step = adx >= dy ? adx / dy * dir : 0, inc = adx >= dy ? adx % dy : adx;
      for (int i = 0; i < dy; i++) {
        model.push_back(x);
        err += inc, x += step;
        // Once the collected remainder is above zero, x moves one extra pixel and a full dy is
        // taken off again.
        if (err > 0) err -= dy, x += dir;
      }
    }
    for (int32_t start = 0; start < int32_t(model.size()); start++) {
      // Processing changes the line object, so each entry row starts from a fresh copy of the
      // unprocessed buffer.
      std::vector<uint32_t> copy = words;
      ASSERT_TRUE(b2d::loadWorkBuffer(copy));
      ASSERT_TRUE(b2d::useSpanBuffer(span));
      // With the clip beginning at row start, the line enters with that many rows already behind
      // it, and its x there has to be computed in one go.
      copy[b2d::hw::clipMaxX] = 64, copy[b2d::hw::clipMinY] = uint32_t(start), copy[b2d::hw::clipMaxY] = 64;
      b2d::initializeProcessing();
      ASSERT_EQ(b2d::globalEdgePass(), b2d::PassResult::done);
      ASSERT_EQ(copy[b2d::hw::aetUsed], 1u);
      EXPECT_EQ(b2d::objInt(e, b2d::ew::x), model[size_t(start)]) << "line " << c.x0 << "," << c.y0 << " entering at " << start;
      // Only the rows still to come count: a line four rows high entered at row 1 has 3 left.
      EXPECT_EQ(b2d::objInt(e, b2d::ew::lineCount), int32_t(model.size()) - start);
      for (size_t y = size_t(start) + 1; y < model.size(); y++) {
        // Checks that the error term was set up correctly too: a wrong one could give the right x
        // on entry and drift on later rows.
        b2d::stepLineOnce(e);
        EXPECT_EQ(b2d::objInt(e, b2d::ew::x), model[y]) << "stepping to " << y;
      }
    }
  }
}

}  // namespace
