// The display primitives on a fixture heap: showing rectangles of the
// display (clipped, deferred and repainted, refused for unusable bits),
// be display, cursor validation, screen size and depth, full screen,
// print, and the text scanner's character loop.
#include <gtest/gtest.h>

#include <vector>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/preferences.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/primitivesTestSupport.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/primitives/displayPrimitives.h"

using namespace memory;

namespace {

oop intOop(int32_t v) { return smallIntegerFor(v); }

struct DisplayPrimitives : ::testing::Test {
  oop formClass = 0;
  void SetUp() override {
    fixture::buildHeap();
    display::reset();
    prefs::resetSettings();
    interp::deferDisplayUpdates = false;
    formClass = fixture::newClass("TestForm", fixture::classNamed("Object"), 1, 5);
  }
  void TearDown() override {
    display::reset();
    prefs::resetSettings();
    interp::deferDisplayUpdates = false;
  }
  // A form: bits (a Bitmap of the given words, or any object), width, height, depth.
  oop newForm(oop bits, int32_t width, int32_t height, int32_t depth) {
    pushRemappableOop(bits);
    oop f = fixture::newInstance(formClass);
    bits = popRemappableOop();
    storePointer(0, f, bits);
    storePointer(1, f, intOop(width));
    storePointer(2, f, intOop(height));
    storePointer(3, f, intOop(depth));
    return f;
  }
  oop newDisplay(int32_t width, int32_t height, int32_t depth, std::vector<uint32_t> words) {
    oop f = newForm(fixture::newBitmap(words), width, height, depth);
    storePointer(soDisplayObject, specialObjects, f);
    return f;
  }
  static std::optional<oop> show(oop form, int32_t l, int32_t r, int32_t t, int32_t b) {
    return primtest::run(127, {form, intOop(l), intOop(r), intOop(t), intOop(b)});
  }
  static uint32_t pixel(int32_t x, int32_t y) { return display::frame.pixels[y * display::frame.width + x]; }
};

constexpr uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, red = 0xFFFF0000u;

TEST_F(DisplayPrimitives, ShowRectClipsToTheDisplay) {
  // 8 x 2 at depth 8: row 0 all red (4), row 1 all white (0).
  oop d = newDisplay(8, 2, 8, {0x04040404, 0x04040404, 0, 0});
  EXPECT_EQ(*show(d, -5, 100, 1, 9), d);
  EXPECT_EQ(display::showCount, 1u);
  EXPECT_EQ(pixel(0, 1), white);
  EXPECT_EQ(pixel(7, 1), white);
  EXPECT_EQ(pixel(0, 0), black);  // not shown: the frame starts black
  EXPECT_EQ(display::updateRect.left, 0);
  EXPECT_EQ(display::updateRect.right, 8);
  show(d, 2, 3, 0, 1);
  EXPECT_EQ(pixel(2, 0), red);
  EXPECT_EQ(pixel(3, 0), black);

  // Outside, inverted, or another form: nothing shown, and no failure.
  uint32_t shown = display::showCount;
  EXPECT_TRUE(show(d, 9, 20, 0, 2));
  EXPECT_TRUE(show(d, 5, 3, 0, 2));
  EXPECT_TRUE(show(newForm(fixture::newBitmap(std::vector<uint32_t>(4)), 8, 2, 8), 0, 8, 0, 2));
  EXPECT_EQ(display::showCount, shown);
  EXPECT_FALSE(primtest::run(127, {d, intOop(0), nilObject, intOop(0), intOop(1)}));
}

TEST_F(DisplayPrimitives, ShowRectRefusesBitsItCannotRead) {
  // Too few words for the form, a depth the host cannot show, bits that are
  // not words or bytes, and a surface without the surface plugin: the
  // primitive fails and nothing is read.
  struct Case {
    int32_t width, height, depth;
    size_t words;
  } cases[] = {{8, 2, 8, 3}, {33, 1, 1, 1}, {8, 2, 3, 8}, {8, 2, 0, 8}, {8, 2, 24, 64}};
  for (const Case& c : cases) {
    oop d = newDisplay(c.width, c.height, c.depth, std::vector<uint32_t>(c.words));
    EXPECT_FALSE(show(d, 0, c.width, 0, c.height)) << c.width << "x" << c.height << "x" << c.depth;
  }
  oop pointers = newForm(fixture::newArray(8), 8, 2, 8);
  storePointer(soDisplayObject, specialObjects, pointers);
  EXPECT_FALSE(show(pointers, 0, 8, 0, 2));
  oop surface = newForm(intOop(3), 8, 2, 32);
  storePointer(soDisplayObject, specialObjects, surface);
  EXPECT_FALSE(show(surface, 0, 8, 0, 2));
  EXPECT_EQ(display::showCount, 0u);
  // Every depth the host shows, either pixel order (depth 2 among them).
  for (int32_t depth : {1, 2, 4, 8, 16, 32, -1, -2, -4, -8, -16, -32}) {
    oop d = newDisplay(5, 3, depth, std::vector<uint32_t>(display::formWords(5, 3, depth), 0xFFFFFFFF));
    EXPECT_TRUE(show(d, 0, 5, 0, 3)) << depth;
  }
}

TEST_F(DisplayPrimitives, DeferredUpdatesRepaintOnlyWhatWasInvalidated) {
  oop d = newDisplay(4, 2, 32, {1, 2, 3, 4, 5, 6, 7, 8});
  prefs::deferDisplayUpdate = true;
  // A drawing primitive's update is only invalidated...
  EXPECT_EQ(prims::showDisplayRect(d, 1, 0, 3, 1), prims::ShowResult::shown);
  EXPECT_EQ(display::showCount, 0u);
  // ...and drawn when the host repaints: just that rectangle, though the
  // whole display is shown.
  oop bits = fetchPointer(0, d);
  for (uint32_t i = 0; i < 8; i++) storeWord(i, bits, 0x00ABCDEF);
  hostProcessEvents();
  EXPECT_EQ(display::showCount, 1u);
  EXPECT_EQ(pixel(1, 0), 0xFFABCDEFu);
  EXPECT_EQ(pixel(2, 0), 0xFFABCDEFu);
  EXPECT_EQ(pixel(0, 0), black);
  EXPECT_EQ(pixel(3, 0), black);
  EXPECT_EQ(pixel(1, 1), black);
  hostProcessEvents();
  EXPECT_EQ(display::showCount, 1u);  // nothing left to repaint

  // While the image defers updates itself the host draws at once.
  EXPECT_TRUE(primtest::run(126, {nilObject, trueObject}));
  EXPECT_TRUE(interp::deferDisplayUpdates);
  EXPECT_EQ(prims::showDisplayRect(d, 0, 1, 4, 2), prims::ShowResult::shown);
  EXPECT_EQ(display::showCount, 2u);
  EXPECT_EQ(pixel(0, 1), 0xFFABCDEFu);
  EXPECT_FALSE(primtest::run(126, {nilObject, intOop(1)}));
}

TEST_F(DisplayPrimitives, BeDisplayAndTheFullUpdate) {
  oop f = newForm(fixture::newBitmap(std::vector<uint32_t>(4)), 3, 2, 16);
  EXPECT_EQ(*primtest::run(102, {f}), f);
  EXPECT_EQ(splObj(soDisplayObject), f);
  EXPECT_FALSE(primtest::run(102, {intOop(3)}));
  EXPECT_FALSE(primtest::run(102, {fixture::newArrayOf({nilObject, nilObject, nilObject})}));
  EXPECT_FALSE(primtest::run(102, {fixture::newString("abcdefgh")}));
  prims::fullDisplayUpdate();
  EXPECT_EQ(display::showCount, 1u);
  EXPECT_EQ(display::frame.width, 3);
  EXPECT_EQ(pixel(2, 1), black);
  // A display whose size is no SmallInteger is not shown.
  storePointer(1, f, nilObject);
  prims::fullDisplayUpdate();
  EXPECT_EQ(display::showCount, 1u);
}

TEST_F(DisplayPrimitives, CursorAndMaskValidation) {
  auto offset = [](int32_t x, int32_t y) { return fixture::newPoint(x, y); };
  auto cursor = [&](int32_t w, int32_t h, int32_t depth, size_t words, oop off) {
    pushRemappableOop(off);
    oop f = newForm(fixture::newBitmap(std::vector<uint32_t>(words, 0xFFFF0000u)), w, h, depth);
    off = popRemappableOop();
    storePointer(4, f, off);
    return f;
  };
  EXPECT_TRUE(primtest::run(101, {cursor(16, 16, 1, 16, offset(-8, -8))}));
  EXPECT_TRUE(primtest::run(101, {cursor(16, 16, 1, 16, offset(0, -16)), cursor(16, 16, 1, 16, offset(0, 0))}));
  struct Case {
    int32_t w, h, depth;
    size_t words;
    int32_t x, y;
  } bad[] = {{16, 16, 2, 32, 0, 0}, {16, 16, 1, 16, -17, 0}, {16, 16, 1, 16, 1, 0}, {16, 16, 1, 16, 0, -17},
             {15, 16, 1, 16, 0, 0}, {16, 16, 1, 15, 0, 0},   {16, 16, 1, 17, 0, 0}};
  for (const Case& c : bad)
    EXPECT_FALSE(primtest::run(101, {cursor(c.w, c.h, c.depth, c.words, offset(c.x, c.y))}))
        << c.w << " " << c.depth << " " << c.words << " " << c.x << "," << c.y;
  oop good = cursor(16, 16, 1, 16, offset(0, 0));
  EXPECT_FALSE(primtest::run(101, {good, cursor(16, 16, 2, 32, offset(0, 0))}));  // a mask of depth 2
  EXPECT_FALSE(primtest::run(101, {good, intOop(1)}));
  EXPECT_FALSE(primtest::run(101, {good, good, good}));
  storePointer(4, good, intOop(0));
  EXPECT_FALSE(primtest::run(101, {good}));
}

TEST_F(DisplayPrimitives, ScreenQuestionsAndModes) {
  oop size = *primtest::run(106, {nilObject});
  EXPECT_EQ(fetchPointer(0, size), intOop(display::headlessWidth));
  EXPECT_EQ(fetchPointer(1, size), intOop(display::headlessHeight));
  EXPECT_EQ(*primtest::run(91, {nilObject, intOop(8)}), trueObject);
  EXPECT_EQ(*primtest::run(91, {nilObject, intOop(-16)}), trueObject);
  EXPECT_EQ(*primtest::run(91, {nilObject, intOop(24)}), falseObject);
  EXPECT_FALSE(primtest::run(91, {nilObject, nilObject}));
  // Headless declines a new mode.
  EXPECT_EQ(*primtest::run(92, {nilObject, intOop(800), intOop(600), intOop(32), falseObject}), falseObject);
  EXPECT_FALSE(primtest::run(92, {nilObject, intOop(800), intOop(600), intOop(32), nilObject}));
  EXPECT_TRUE(primtest::run(233, {nilObject, trueObject}));
  EXPECT_FALSE(primtest::run(233, {nilObject, intOop(1)}));
  EXPECT_TRUE(primtest::run(231, {nilObject}));
  primtest::Stack stack;  // a named primitive: called on the stack directly
  interp::push(nilObject);
  interp::argumentCount = 0;
  interp::successFlag = true;
  prims::primitiveScreenDepth();
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(interp::stackTop(), intOop(display::headlessDepth));
}

TEST_F(DisplayPrimitives, PrintFormValidatesAndFailsWithoutAPrinter) {
  oop f = newForm(fixture::newBitmap(std::vector<uint32_t>(6)), 40, 3, 1);
  oop h = fixture::newFloat(1.0), v = fixture::newFloat(2.0);
  EXPECT_FALSE(primtest::run(232, {f, h, v, falseObject}));
  EXPECT_FALSE(primtest::run(232, {f, h, v, nilObject}));
  EXPECT_FALSE(primtest::run(232, {newForm(fixture::newBitmap(std::vector<uint32_t>(6)), 40, 3, 0), h, v, trueObject}));
}

// The scanner: destX, last index, (unused), x table, character map.
struct Scan : DisplayPrimitives {
  oop scanner = 0, stops = 0;
  void SetUp() override {
    DisplayPrimitives::SetUp();
    // Glyph g is 10 + g wide; characters map to glyph (c mod 4).
    oop xTable = fixture::newArray(6);
    int32_t x = 0;
    for (uint32_t g = 0; g < 6; g++, x += 10 + static_cast<int32_t>(g) - 1) storePointer(g, xTable, intOop(x));
    pushRemappableOop(xTable);
    oop map = fixture::newArray(256);
    for (uint32_t c = 0; c < 256; c++) storePointer(c, map, intOop(static_cast<int32_t>(c % 4)));
    pushRemappableOop(map);
    scanner = fixture::newArray(5);  // any pointer object with 5 fields
    map = popRemappableOop();
    xTable = popRemappableOop();
    storePointer(0, scanner, intOop(100));
    storePointer(3, scanner, xTable);
    storePointer(4, scanner, map);
    pushRemappableOop(scanner);
    stops = fixture::newArray(258);
    scanner = popRemappableOop();
    storePointer(256, stops, fixture::symbol("endOfRun"));
    storePointer(257, stops, fixture::symbol("crossedX"));
  }
  std::optional<oop> scan(oop string, int32_t start, int32_t stop, int32_t rightX, int32_t kern = 1) {
    return primtest::run(103, {scanner, intOop(start), intOop(stop), string, intOop(rightX), stops, intOop(kern)});
  }
};

TEST_F(Scan, EndOfRunCrossedXAndStopCharacters) {
  // "abc": glyphs 1, 2, 3 (widths 11, 12, 13), kern 1 each.
  oop s = fixture::newString("abcd");
  EXPECT_EQ(*scan(s, 1, 3, 1000), fixture::symbol("endOfRun"));
  EXPECT_EQ(fetchPointer(0, scanner), intOop(100 + 12 + 13 + 14));
  EXPECT_EQ(fetchPointer(1, scanner), intOop(3));
  // Crossing: from 100, 'a' ends at 111 <= 120, 'b' would end at 124.
  storePointer(0, scanner, intOop(100));
  EXPECT_EQ(*scan(s, 1, 4, 120), fixture::symbol("crossedX"));
  EXPECT_EQ(fetchPointer(0, scanner), intOop(112));
  EXPECT_EQ(fetchPointer(1, scanner), intOop(2));
  // A stop on 'c'.
  storePointer('c', stops, trueObject);
  storePointer(0, scanner, intOop(0));
  EXPECT_EQ(*scan(s, 1, 4, 1000), trueObject);
  EXPECT_EQ(fetchPointer(1, scanner), intOop(3));
  // start past stop scans nothing.
  storePointer(0, scanner, intOop(7));
  EXPECT_EQ(*scan(s, 3, 2, 1000), fixture::symbol("endOfRun"));
  EXPECT_EQ(fetchPointer(0, scanner), intOop(7));
  EXPECT_EQ(fetchPointer(1, scanner), intOop(2));
}

TEST_F(Scan, FailuresLeaveTheScannerAlone) {
  oop s = fixture::newString("ab");
  storePointer('b', fetchPointer(4, scanner), intOop(5));  // x table size - 1: no glyph
  EXPECT_FALSE(scan(s, 1, 2, 1000));
  EXPECT_EQ(fetchPointer(0, scanner), intOop(100));
  storePointer('b', fetchPointer(4, scanner), nilObject);
  EXPECT_FALSE(scan(s, 1, 2, 1000));
  storePointer('b', fetchPointer(4, scanner), intOop(1));
  EXPECT_FALSE(scan(s, 0, 2, 1000));
  EXPECT_FALSE(scan(s, 1, 3, 1000));
  EXPECT_FALSE(scan(intOop(3), 1, 1, 1000));
  // destX that would leave the SmallInteger range.
  EXPECT_FALSE(scan(s, 1, 2, 0x3FFFFFFF, 0x3FFFFFFF));
  EXPECT_EQ(fetchPointer(0, scanner), intOop(100));
  EXPECT_EQ(fetchPointer(1, scanner), nilObject);
  EXPECT_FALSE(primtest::run(103, {scanner, intOop(1), intOop(1), s, intOop(9), stops}));
  oop shortStops = fixture::newArray(257);
  EXPECT_FALSE(primtest::run(103, {scanner, intOop(1), intOop(1), s, intOop(9), shortStops, intOop(0)}));
}

}  // namespace

namespace {

TEST_F(DisplayPrimitives, ShowRectUnderDeferredUpdatesDrawsThroughTheRepaint) {
  // Primitive 127 forces the update: its rectangle is invalidated, then
  // repainted at once, and nothing else.
  oop d = newDisplay(4, 2, 32, {1, 2, 3, 4, 5, 6, 7, 8});
  prefs::deferDisplayUpdate = true;
  EXPECT_TRUE(show(d, 2, 4, 1, 2));
  EXPECT_EQ(display::showCount, 1u);
  EXPECT_EQ(pixel(3, 1), 0xFF000008u);
  EXPECT_EQ(pixel(0, 0), black);
  EXPECT_EQ(pixel(1, 1), black);
  EXPECT_TRUE(display::invalidRect.empty());
}

}  // namespace
