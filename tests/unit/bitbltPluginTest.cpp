// BitBltPlugin through the real interpreter proxy on fixture heaps: loading
// BitBlt objects and refusing bad ones with nothing changed, the primitives
// (copy, line, string, warp) and their answers, the forwarded primitive 96,
// the exported functions, and forms on surfaces of the surface plugin.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/bitblt/bitBltPlugin.h"
#include "plugins/surface/surfacePlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/verifier.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;

namespace {

// Gives each test a fresh 4 MB heap, a reset module table and both plugins bound to an interpreter
// proxy. Tests build forms and BitBlt objects field by field, call a primitive through run, then
// read the words of the destination straight from the heap.
class BitBltPlugin : public ::testing::Test {
 protected:
  // The heap comes first because the two classes made at the end live in it. The class sizes must
  // fit the field indexes used below: a Form stores fields 0 to 3, and the warp test stores into a
  // BitBlt as far as field 25.
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    modules::resetModules();
    ASSERT_EQ(bitblt::setInterpreter(modules::buildInterpreterProxy()), 1);
    ASSERT_EQ(surface::setInterpreter(modules::buildInterpreterProxy()), 1);
    surface::initialiseModule();
    formClass = fixture::newClass("Form", fixture::classNamed("Object"), 1, 4);
    bitBltClass = fixture::newClass("BitBlt", fixture::classNamed("Object"), 1, 27);
  }
  void TearDown() override { surface::initialiseModule(); }

  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // A form of the given depth (negative: least significant pixel first),
  // its words all `fill`.
  oop newForm(int32_t width, int32_t height, int32_t depth, uint32_t fill = 0) {
    // The sign of the depth gives only the pixel order, so the size uses its absolute value. A
    // depth of 0 would divide by zero here, which is why the bad depth cases overwrite the field
    // of a finished form.
    const int32_t ppw = 32 / std::abs(depth);
    // Rows are padded to whole words: 9 pixels of 8 bits take (9 + 3) / 4 = 3 words, and a width
    // of 8 takes 2.
    std::vector<uint32_t> words(static_cast<size_t>((width + ppw - 1) / ppw) * height, fill);
    oop bits = fixture::newBitmap(words);
    oop form = fixture::newInstance(formClass);
    storePointerUnchecked(0, form, bits);
    storePointerUnchecked(1, form, integer(width));
    storePointerUnchecked(2, form, integer(height));
    storePointerUnchecked(3, form, integer(depth));
    return form;
  }
  oop newSurfaceForm(int32_t id) {
    oop form = fixture::newInstance(formClass);
    // Field 0 holds the surface id where an ordinary form has its bitmap. The width, height and
    // depth of 1 are fillers: the surface test draws at (1, 2), which works because the size comes
    // from the surface's own format function.
    for (uint32_t i = 0; i < 4; i++) storePointerUnchecked(i, form, integer(i == 0 ? id : 1));
    return form;
  }
  // A BitBlt with the given fields (0-14), the rest nil. (These small
  // heaps never collect during a test, so oops in locals stay valid.)
  oop newBitBlt(std::initializer_list<oop> fields) {
    oop b = fixture::newInstance(bitBltClass);
    uint32_t i = 0;
    for (oop v : fields) storePointerUnchecked(i++, b, v);
    return b;
  }
  // Fixes the field order the tests rely on when they patch by index: 0 destination, 1 source, 2
  // halftone, 3 rule, 4 and 5 destination origin, 6 and 7 extent, 8 and 9 source origin. The clip
  // (10 to 13) and the colour map (14) stay nil.
  oop copyBlt(oop dest, oop source, int32_t rule, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx = 0,
              int32_t sy = 0) {
    return newBitBlt({dest, source, nilObject, integer(rule), integer(x), integer(y), integer(w), integer(h),
                      integer(sx), integer(sy)});
  }
  // Answers a pointer into the heap itself, so writes through it change the form. Field 0 must be
  // a bitmap; a surface form has an integer there.
  static uint32_t* words(oop form) { return reinterpret_cast<uint32_t*>(firstIndexableBytes(fetchPointer(0, form))); }
  static uint32_t pixel32(oop form, int32_t x, int32_t y) {
    // At 32 bits a pixel is a word and rows have no padding, so the width serves as the row pitch.
    return words(form)[y * smallIntegerValue(fetchPointer(1, form)) + x];
  }
  static uint32_t pixel8(oop form, int32_t x, int32_t y) {
    const int32_t pitchWords = (smallIntegerValue(fetchPointer(1, form)) + 3) / 4;
    // Reads most significant pixel first: x = 5 is in word 1 of its row, shifted right by 24 - 8 =
    // 16. Forms made with a negative depth would read in the wrong order.
    return (words(form)[y * pitchWords + x / 4] >> (24 - 8 * (x % 4))) & 0xFF;
  }
  static std::vector<uint32_t> allWords(oop form) {
    oop bits = fetchPointer(0, form);
    // The braces select the vector's iterator-range constructor. The copy takes in the padding at
    // the row ends too, so comparing two of them also catches writes past the width.
    return {words(form), words(form) + byteSizeOf(bits) / 4};
  }
  // The receiver goes first, then the arguments in order. The tests read an answer of 0 as failure
  // of the primitive.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  void expectHeapSound() {
    std::string error;
    EXPECT_TRUE(verifyHeap(&error)) << error;
  }

  pluginCall::Stack stack;
  oop formClass = 0, bitBltClass = 0;
};

TEST_F(BitBltPlugin, IsFoundByNameAndThroughTheProxyAndPrimitive96) {
  EXPECT_STREQ(bitblt::getModuleName(), "BitBltPlugin 3 May 2002 (i)");
  // The lookup by name must give the very function linked into this program, hence the comparison
  // of addresses.
  EXPECT_EQ(modules::loadFunctionFrom("copyBitsFromtoat", "BitBltPlugin"),
            reinterpret_cast<void*>(bitblt::copyBitsFromtoat));
  oop dest = newForm(4, 2, 32), source = newForm(4, 2, 32, 0xFF00FF00);
  oop blt = copyBlt(dest, source, 3, 1, 0, 2, 1);
  // The numbered primitive, forwarded to primitiveCopyBits.
  interp::primitiveIndex = 96;
  // The forwarder is told which primitive is meant by primitiveIndex, so that must be set before
  // this call.
  EXPECT_EQ(run(modules::primitiveObsoleteIndexed, {blt}), blt);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0, 0xFF00FF00, 0xFF00FF00, 0, 0, 0, 0, 0}));
  // The proxy's slots load once and copy span by span.
  InterpreterProxy* proxy = modules::buildInterpreterProxy();
  // The proxy functions are called directly here, not through run, so the flag is set by hand; the
  // later check then shows that neither span cleared it.
  interp::successFlag = true;
  // With no source and a halftone of one word, rule 3 becomes a solid fill of 0x11111111.
  oop fill = newBitBlt({dest, nilObject, fixture::newBitmap(std::vector<uint32_t>{0x11111111}), integer(3)});
  ASSERT_EQ(proxy->loadBitBltFrom(fill), 1);
  // The arguments are left, right and row, with the right edge excluded: 0, 1, 1 fills the first
  // pixel of row 1 (word 4), and 3, 4, 1 fills its last (word 7).
  proxy->copyBitsFromtoat(0, 1, 1);
  proxy->copyBitsFromtoat(3, 4, 1);
  EXPECT_TRUE(interp::successFlag);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0, 0xFF00FF00, 0xFF00FF00, 0, 0x11111111, 0, 0, 0x11111111}));
  EXPECT_EQ(fetchPointer(4, fill), nilObject) << "the BitBlt object is not written";
}

TEST_F(BitBltPlugin, RefusesBadBitBltObjectsWithoutTouchingAPixel) {
  oop dest = newForm(8, 2, 8, 0x01020304), source = newForm(8, 2, 8, 0xAAAAAAAA);
  const auto before = allWords(dest);
  // Starts from a copy that would succeed and spoils one field, so a refusal can be put down to
  // that field.
  auto withField = [&](int32_t index, oop value) {
    oop b = copyBlt(dest, source, 3, 0, 0, 8, 2);
    storePointerUnchecked(static_cast<uint32_t>(index), b, value);
    return b;
  };
  // The bitmap is sized for 8 by 2 at 8 bits, 4 words, before the field is replaced, so a changed
  // width or depth no longer has to agree with it.
  auto formWith = [&](int32_t index, oop value) {
    oop f = newForm(8, 2, 8);
    storePointerUnchecked(static_cast<uint32_t>(index), f, value);
    return f;
  };
  struct Case {
    const char* what;
    oop bitBlt;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, oop b) { cases.push_back({what, b}); };
  for (int32_t rule : {-1, 16, 17, 39}) add("rule", withField(3, integer(rule)));
  add("nil rule", withField(3, nilObject));
  add("float rule", withField(3, fixture::newFloat(3.0)));
  add("dest not a form", withField(0, fixture::newArray(3)));
  add("dest an integer", withField(0, integer(5)));
  add("source not a form", withField(1, fixture::newArray(2)));
  add("negative width", withField(0, formWith(1, integer(-1))));
  // Nine pixels need 3 words a row and so 6 for two rows, while the bitmap has 4.
  add("bits too short", withField(0, formWith(1, integer(9))));
  add("bits an Array", withField(0, formWith(0, fixture::newArray(4))));
  add("depth 3", withField(0, formWith(3, integer(3))));
  add("depth 0", withField(1, formWith(3, integer(0))));
  add("source width nil", withField(1, formWith(1, nilObject)));
  // 3.0e9 is beyond the largest 32-bit signed integer, 2147483647, so truncating it would have no
  // valid result.
  add("float out of range", withField(4, fixture::newFloat(3.0e9)));
  add("float NaN", withField(5, fixture::newFloat(std::nan(""))));
  add("string field", withField(6, fixture::newString("x")));
  add("clip field", withField(12, fixture::newString("x")));
  // A full map holds shifts, masks and a lookup table, as fullMap builds it in the colour map
  // test; two elements fall short.
  add("map of two fields", withField(14, fixture::newArray(2)));
  add("lookup of three", withField(14, fixture::newBitmap(std::vector<uint32_t>(3))));
  add("halftone Array", withField(2, fixture::newArray(2)));
  add("empty halftone", withField(2, fixture::newBitmap(std::vector<uint32_t>{})));
  // SetUp has just initialised the surface module and nothing is registered in this test, so id 7
  // names no surface.
  add("surface unknown", withField(0, newSurfaceForm(7)));
  for (const Case& c : cases) {
    // The pixels are compared after each case, so a partial draw is reported under the name of the
    // case that did it.
    EXPECT_EQ(run(bitblt::primitiveCopyBits, {c.bitBlt}), 0u) << c.what;
    EXPECT_EQ(allWords(dest), before) << c.what;
  }
  // A BitBlt with too few fields.
  oop small = fixture::newArray(10);
  // The destination and the rule are valid, but ten fields end before the clip and the colour map.
  storePointerUnchecked(0, small, dest);
  storePointerUnchecked(3, small, integer(3));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {small}), 0u);
  expectHeapSound();
}

TEST_F(BitBltPlugin, FloatFieldsTruncateTowardZeroAndTheClipIsCutToTheForm) {
  oop dest = newForm(8, 1, 8), source = newForm(8, 1, 8, 0x11111111);
  oop blt = copyBlt(dest, source, 3, 0, 0, 2, 1);
  storePointerUnchecked(4, blt, fixture::newFloat(3.7));  // x 3
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), blt);
  // Two pixels from x = 3 straddle a word boundary: the low byte of word 0 and the high byte of
  // word 1.
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0x00000011, 0x11000000}));
  oop dest2 = newForm(8, 1, 8);
  oop blt2 = copyBlt(dest2, source, 3, 0, 0, 8, 1);
  storePointerUnchecked(4, blt2, fixture::newFloat(-3.7));  // x -3: the clip starts at 0
  storePointerUnchecked(10, blt2, integer(-2));             // clip x -2 and width 4: 0..1
  storePointerUnchecked(12, blt2, integer(4));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt2}), blt2);
  // The rectangle covers x -3 to 4 and the clip -2 to 1. Cutting the clip at the form's left edge
  // takes 2 off its width, leaving pixels 0 and 1, the upper half of the first word.
  EXPECT_EQ(allWords(dest2), (std::vector<uint32_t>{0x11110000, 0}));
  oop blt3 = copyBlt(dest2, source, 3, 0, 0, 8, 1);
  storePointerUnchecked(12, blt3, integer(1000));  // a clip larger than the form
  storePointerUnchecked(13, blt3, integer(1000));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt3}), blt3);
  EXPECT_EQ(allWords(dest2), (std::vector<uint32_t>{0x11111111, 0x11111111}));
}

TEST_F(BitBltPlugin, NothingToDoStillAnswersTheReceiver) {
  oop dest = newForm(8, 2, 8, 5);
  // The source is 2 pixels wide and reading starts at x = 2, so clipping leaves no columns. That
  // counts as success, not failure.
  oop blt = copyBlt(dest, newForm(2, 2, 8, 7), 3, 0, 0, 4, 4, 2, 0);  // right of the source
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), blt);
  EXPECT_EQ(allWords(dest), std::vector<uint32_t>(4, 5));
}

TEST_F(BitBltPlugin, DifferenceCountsAnswerTheBitCount) {
  oop a = newForm(3, 2, 32, 0x00102030), b = newForm(3, 2, 32, 0x00102030);
  EXPECT_EQ(pluginCall::intOf(run(bitblt::primitiveCopyBits, {copyBlt(b, a, 32, 0, 0, 3, 2)})), 0);
  words(b)[4] = 0x00112233;
  // Rule 32 sums the differences of the colour components: 0x112233 against 0x102030 gives 1 + 2 +
  // 3 = 6. The answer is this integer in place of the receiver.
  EXPECT_EQ(pluginCall::intOf(run(bitblt::primitiveCopyBits, {copyBlt(b, a, 32, 0, 0, 3, 2)})), 6);
  // 8-bit: pixels outside the rectangle but inside its edge words are not counted.
  oop c = newForm(8, 1, 8, 0), d = newForm(8, 1, 8, 0x01010101);
  EXPECT_EQ(pluginCall::intOf(run(bitblt::primitiveCopyBits, {copyBlt(d, c, 32, 1, 0, 5, 1, 1, 0)})), 5);
  // The rectangle covers pixels 1 to 5, which touch both words. Rule 32 masks the edges and counts
  // 5, while rule 22 takes the edge words whole and counts all 8. This relies on the counting
  // before it having left d unchanged.
  EXPECT_EQ(pluginCall::intOf(run(bitblt::primitiveCopyBits, {copyBlt(d, c, 22, 1, 0, 5, 1, 1, 0)})), 8);
}

TEST_F(BitBltPlugin, ConstantAlphaNeedsOneArgumentInRange) {
  oop dest = newForm(2, 1, 32, 0), source = newForm(2, 1, 32, 0x00FFFFFF);
  oop blt = copyBlt(dest, source, 30, 0, 0, 2, 1);
  // Rule 30 takes its alpha from the argument, so a call without one fails, as do values outside 0
  // to 255.
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), 0u);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt, integer(256)}), 0u);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt, integer(-1)}), 0u);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt, nilObject}), 0u);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0, 0}));
  // Alpha 255 gives the source full weight, so the result equals the source exactly: (255 * 255 +
  // 0 + 254) / 255 = 255 for each colour component.
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt, integer(255)}), blt);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0x00FFFFFF, 0x00FFFFFF}));
}

TEST_F(BitBltPlugin, ColourMapsIndexedFullAndIdentity) {
  // Indexed: 8-bit indices through a 256-entry table into 32 bits.
  oop source = newForm(4, 1, 8, 0x00010203);
  std::vector<uint32_t> table(256);
  // Each index becomes an opaque grey of its own value, so index 2 gives 0xFF020202 and a wrong
  // lookup shows in the result.
  for (uint32_t i = 0; i < 256; i++) table[i] = 0xFF000000 | i * 0x10101;
  oop dest = newForm(4, 1, 32);
  oop blt = copyBlt(dest, source, 3, 0, 0, 4, 1);
  storePointerUnchecked(14, blt, fixture::newBitmap(table));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), blt);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0xFF000000, 0xFF010101, 0xFF020202, 0xFF030303}));
  // Full: shifts and masks swapping red and blue, no lookup.
  auto fullMap = [&](std::vector<uint32_t> shifts, std::vector<uint32_t> masks) {
    oop s = fixture::newBitmap(shifts), m = fixture::newBitmap(masks);
    return fixture::newArrayOf({s, m, nilObject});
  };
  oop wide = newForm(2, 1, 32, 0x80112233);
  oop out = newForm(2, 1, 32);
  oop swap = copyBlt(out, wide, 3, 0, 0, 2, 1);
  // A negative shift moves right, a positive one left, after the mask is applied. In 0x80112233
  // the 0x11 goes down 16 bits, the 0x33 goes up 16, and the middle and top bytes stay, giving
  // 0x80332211.
  storePointerUnchecked(14, swap, fullMap({static_cast<uint32_t>(-16), 0, 16, 0}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {swap}), swap);
  EXPECT_EQ(allWords(out), (std::vector<uint32_t>{0x80332211, 0x80332211}));
  // The identity pair is dropped: a plain copy.
  oop same = copyBlt(out, wide, 3, 0, 0, 2, 1);
  storePointerUnchecked(14, same, fullMap({0, 0, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {same}), same);
  EXPECT_EQ(allWords(out), (std::vector<uint32_t>{0x80112233, 0x80112233}));
}

TEST_F(BitBltPlugin, HalftonesAreAndedInAndAFormWithoutWordsIsIgnored) {
  oop dest = newForm(4, 2, 8);
  // The destination rectangle is left nil, which covers the whole form. Row 0 takes the first
  // halftone word and row 1 the second.
  oop blt = newBitBlt({dest, nilObject, fixture::newBitmap(std::vector<uint32_t>{0x11223344, 0x55667788}), integer(3)});
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), blt);
  EXPECT_EQ(allWords(dest), (std::vector<uint32_t>{0x11223344, 0x55667788}));
  oop halftoneForm = newForm(4, 1, 8);
  // A string has bytes, not words, so this form offers no usable halftone. The call still succeeds
  // and, with no source either, rule 3 stores all ones.
  storePointerUnchecked(0, halftoneForm, fixture::newString("abcd"));
  oop dest2 = newForm(4, 1, 8);
  oop blt2 = newBitBlt({dest2, nilObject, halftoneForm, integer(3)});
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt2}), blt2);
  EXPECT_EQ(allWords(dest2), (std::vector<uint32_t>{0xFFFFFFFF}));
}

TEST_F(BitBltPlugin, LinesMoveBeforeTheyDrawAndStoreTheEndPoint) {
  oop dest = newForm(16, 3, 8);
  oop pen = newForm(1, 1, 8, 0xFFFFFFFF);
  oop blt = copyBlt(dest, pen, 3, 2, 1, 1, 1);
  // From x = 2 with a delta of 10, the first step goes to 3 before drawing, and the end point 12
  // is stored in the object but not drawn: 3 to 11 are set.
  EXPECT_EQ(run(bitblt::primitiveDrawLoop, {blt, integer(10), integer(0)}), blt);
  for (int32_t x = 0; x < 16; x++) EXPECT_EQ(pixel8(dest, x, 1), x >= 3 && x <= 11 ? 0xFFu : 0u) << x;
  EXPECT_EQ(smallIntegerValue(fetchPointer(4, blt)), 12);
  EXPECT_EQ(smallIntegerValue(fetchPointer(5, blt)), 1);
  // A delta of zero succeeds and leaves the stored position where it was.
  EXPECT_EQ(run(bitblt::primitiveDrawLoop, {blt, integer(0), integer(0)}), blt);
  EXPECT_EQ(smallIntegerValue(fetchPointer(4, blt)), 12);
  // A diagonal: points (13, 2) only, ending at (14, 3)... within the form.
  oop diag = copyBlt(dest, pen, 6, 0, 0, 1, 1);
  // The pen starts at (0, 0), steps to (1, 1) and draws there, then stores (2, 2) undrawn. Rule 6
  // is an exclusive or, so drawing the point twice would put it back to 0.
  EXPECT_EQ(run(bitblt::primitiveDrawLoop, {diag, integer(2), integer(2)}), diag);
  EXPECT_EQ(pixel8(dest, 1, 1), 0xFFu);
  EXPECT_EQ(smallIntegerValue(fetchPointer(4, diag)), 2);
  EXPECT_EQ(smallIntegerValue(fetchPointer(5, diag)), 2);
  // Rule 30 fails at the first point: the line primitive has two arguments.
  oop alpha = copyBlt(dest, pen, 30, 0, 0, 1, 1);
  EXPECT_EQ(run(bitblt::primitiveDrawLoop, {alpha, integer(3), integer(0)}), 0u);
  // After a failure the position fields keep their old values, so a caller does not see a line
  // half advanced.
  EXPECT_EQ(smallIntegerValue(fetchPointer(4, alpha)), 0);
}

TEST_F(BitBltPlugin, StringsDrawGlyphsFromAStripAndAdvanceByWidthAndKern) {
  // Glyph g is g + 1 pixels wide, all of value g + 1 (8 bits), side by side.
  oop strip = newForm(10, 1, 8);
  // Glyph g occupies the columns from starts[g] up to but not including starts[g + 1], so four
  // glyphs need five entries.
  std::vector<int32_t> starts = {0, 1, 3, 6, 10};
  // The row becomes 1, 2, 2, 3, 3, 3, 4, 4, 4, 4. Plain or-ing is enough because the strip starts
  // as zeros.
  for (int32_t g = 0; g < 4; g++)
    for (int32_t x = starts[g]; x < starts[g + 1]; x++)
      words(strip)[x / 4] |= static_cast<uint32_t>(g + 1) << (24 - 8 * (x % 4));
  oop xTable = fixture::newArray(5);
  for (uint32_t i = 0; i < 5; i++) storePointerUnchecked(i, xTable, integer(starts[i]));
  oop glyphMap = fixture::newArray(256);
  for (uint32_t c = 0; c < 256; c++) storePointerUnchecked(c, glyphMap, integer(c >= 'a' && c <= 'd' ? c - 'a' : 0));
  oop string = fixture::newString("cab");
  oop dest = newForm(16, 1, 8);
  // The width is 0 because each glyph's width comes from the x table; only the starting point,
  // rule and height matter here.
  oop blt = copyBlt(dest, strip, 3, 1, 0, 0, 1);
  // After the string come the first and last character positions, counted from 1 and both
  // included, then the glyph map, the x table and the kern.
  EXPECT_EQ(run(bitblt::primitiveDisplayString, {blt, string, integer(1), integer(3), glyphMap, xTable, integer(1)}), blt);
  // c (3 wide) at 1, kern 1: a (1 wide) at 5, b (2 wide) at 7.
  const uint32_t expected[16] = {0, 3, 3, 3, 0, 1, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0};
  for (int32_t x = 0; x < 16; x++) EXPECT_EQ(pixel8(dest, x, 0), expected[x]) << x;
  // Into another depth the glyphs go straight through the pixel-mapping loop.
  oop wide = newForm(16, 1, 32);
  oop wideBlt = copyBlt(wide, strip, 3, 1, 0, 0, 1);
  EXPECT_EQ(run(bitblt::primitiveDisplayString, {wideBlt, string, integer(1), integer(3), glyphMap, xTable, integer(1)}), wideBlt);
  // No colour map is given, so an 8-bit value goes unchanged into the 32-bit pixel: 3 becomes
  // 0x00000003.
  for (int32_t x = 0; x < 16; x++) EXPECT_EQ(pixel32(wide, x, 0), expected[x]) << x;
  // A glyph index equal to the x table's size minus 1 fails.
  storePointerUnchecked('a', glyphMap, integer(4));
  // The right edge of glyph 4 would be entry 5 of a table whose last entry is 4, so 3 is the
  // highest usable index.
  EXPECT_EQ(run(bitblt::primitiveDisplayString, {blt, string, integer(1), integer(3), glyphMap, xTable, integer(1)}), 0u);
  EXPECT_EQ(run(bitblt::primitiveDisplayString, {blt, string, integer(1), integer(4), glyphMap, xTable, integer(1)}), 0u);
  EXPECT_EQ(run(bitblt::primitiveDisplayString, {blt, string, integer(1), integer(3), xTable, xTable, integer(1)}), 0u);
}

TEST_F(BitBltPlugin, WarpsSampleTheSourceQuadrilateral) {
  oop source = newForm(4, 3, 32);
  // The values are all different and none is 0, so a misplaced sample and a sample from outside
  // the source can be told apart.
  for (uint32_t i = 0; i < 12; i++) words(source)[i] = 0xFF000000 | (i + 1);
  oop dest = newForm(4, 3, 32, 0xDEADBEEF);
  oop blt = copyBlt(dest, source, 3, 0, 0, 4, 3);
  // Warp coordinates are fixed point with 14 fraction bits, so 16384 stands for one source pixel.
  const int32_t one = 16384;
  // The corners run top left, bottom left, bottom right, top right. They span 4 by 3 pixels, the
  // size of the destination, so each step is one source pixel and the warp is a plain copy.
  const int32_t corners[4][2] = {{0, 0}, {0, 3 * one}, {4 * one, 3 * one}, {4 * one, 0}};
  for (int32_t c = 0; c < 4; c++) {
    // Each corner takes three fields from 15 on, with x and y in the first two; the third is left
    // as it was.
    storePointerUnchecked(15 + 3 * c, blt, integer(corners[c][0]));
    storePointerUnchecked(16 + 3 * c, blt, integer(corners[c][1]));
  }
  EXPECT_EQ(run(bitblt::primitiveWarpBits, {blt}), blt);
  EXPECT_EQ(allWords(dest), allWords(source));
  // Shifted half outside the source: the outside reads 0.
  storePointerUnchecked(15, blt, integer(2 * one));
  storePointerUnchecked(18, blt, integer(2 * one));
  storePointerUnchecked(21, blt, integer(6 * one));
  storePointerUnchecked(24, blt, integer(6 * one));
  EXPECT_EQ(run(bitblt::primitiveWarpBits, {blt}), blt);
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 4; x++) EXPECT_EQ(pixel32(dest, x, y), x < 2 ? pixel32(source, x + 2, y) : 0u) << x << "," << y;
  // Twice the size with smoothing 2: each destination pixel averages a 2x2 block.
  oop big = newForm(2, 2, 32, 0);
  for (uint32_t i = 0; i < 4; i++) words(big)[i] = 0x04040404u * (i + 1);
  oop small = newForm(1, 1, 32);
  oop shrink = copyBlt(small, big, 3, 0, 0, 1, 1);
  const int32_t corners2[4][2] = {{0, 0}, {0, 4 * one}, {4 * one, 4 * one}, {4 * one, 0}};
  for (int32_t c = 0; c < 4; c++) {
    storePointerUnchecked(15 + 3 * c, shrink, integer(corners2[c][0]));
    storePointerUnchecked(16 + 3 * c, shrink, integer(corners2[c][1]));
  }
  EXPECT_EQ(run(bitblt::primitiveWarpBits, {shrink, integer(2), nilObject}), shrink);
  // The bytes of the four pixels are 4, 8, 12 and 16; their sum of 40 divided by 4 is 10, or 0x0A.
  EXPECT_EQ(pixel32(small, 0, 0), 0x0A0A0A0Au);
  // Smoothing needs a source map below 16 bits, and a warp needs 27 fields.
  oop indexed = newForm(2, 2, 8);
  EXPECT_EQ(run(bitblt::primitiveWarpBits, {copyBlt(small, indexed, 3, 0, 0, 1, 1), integer(2), nilObject}), 0u);
}

// --- surfaces ----------------------------------------------------------------

struct FakeSurface {
  // The size must agree with fakeFormat's 4 by 3 at 32 bits and with the pitch of 16 bytes that
  // fakeLock reports, or the plugin would write outside the vector.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(4 * 3);
  int32_t locks = 0, unlocks = 0;
  std::vector<std::array<int32_t, 4>> unlocked;
  bool refuseLock = false;
};
// The dispatch table holds plain function pointers that cannot capture anything, so the state is
// shared here and the test resets it at its start.
FakeSurface fake;

int32_t fakeFormat(int32_t, int32_t* w, int32_t* h, int32_t* d, int32_t* msb) {
  *w = 4, *h = 3, *d = 32, *msb = 1;
  return 1;
}
// Answers the start of the whole surface whatever rectangle is asked for. The count goes up before
// the refusal is decided, so a refused lock is counted too.
void* fakeLock(int32_t, int32_t* pitch, int32_t, int32_t, int32_t, int32_t) {
  fake.locks++;
  *pitch = 16;
  return fake.refuseLock ? nullptr : fake.pixels.data();
}
// Records the rectangle handed back, so the test can check which area the plugin reports as
// changed.
int32_t fakeUnlock(int32_t, int32_t l, int32_t t, int32_t w, int32_t h) {
  fake.unlocks++;
  fake.unlocked.push_back({l, t, w, h});
  return 1;
}
const surface::SurfaceDispatch fakeDispatch = {1, 0, fakeFormat, fakeLock, fakeUnlock, nullptr};

TEST_F(BitBltPlugin, FormsOnSurfacesAreLockedForEachTransfer) {
  fake = FakeSurface{};
  int32_t id = -1;
  // Found by name as its owner would, which initialises the module first.
  auto registerSurface = reinterpret_cast<decltype(&surface::ioRegisterSurface)>(
      modules::loadFunctionFrom("ioRegisterSurface", "SurfacePlugin"));
  ASSERT_NE(registerSurface, nullptr);
  // The new id comes back through the last argument and is what the form's bits field must hold.
  ASSERT_EQ(registerSurface(77, &fakeDispatch, &id), 1);
  oop onSurface = newSurfaceForm(id);
  oop source = newForm(2, 1, 32, 0x00ABCDEF);
  oop blt = copyBlt(onSurface, source, 3, 1, 2, 2, 1);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), blt);
  // Row 2 of a surface 4 pixels wide starts at index 8, so the two copied pixels are at 9 and 10.
  EXPECT_EQ(fake.pixels[2 * 4 + 1], 0x00ABCDEFu);
  EXPECT_EQ(fake.pixels[2 * 4 + 2], 0x00ABCDEFu);
  EXPECT_EQ(fake.locks, 1);
  ASSERT_EQ(fake.unlocked.size(), 1u);
  // The unlock reports just the area drawn: left 1, top 2, width 2, height 1.
  EXPECT_EQ(fake.unlocked[0], (std::array<int32_t, 4>{1, 2, 2, 1}));
  // Within one surface: one lock, one unlock.
  oop within = copyBlt(onSurface, onSurface, 3, 0, 0, 2, 1, 1, 2);
  storePointerUnchecked(1, within, onSurface);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {within}), within);
  EXPECT_EQ(fake.pixels[0], 0x00ABCDEFu);
  EXPECT_EQ(fake.locks, 2);
  EXPECT_EQ(fake.unlocks, 2);
  // A refused lock fails the transfer and still unlocks.
  fake.refuseLock = true;
  // The unlock count still goes from 2 to 3, so it stays in step with the locks even when no
  // pixels were obtained.
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), 0u);
  EXPECT_EQ(fake.unlocks, 3);
  // An unregistered surface fails at loading.
  fake.refuseLock = false;
  ASSERT_EQ(surface::ioUnregisterSurface(id), 1);
  EXPECT_EQ(run(bitblt::primitiveCopyBits, {blt}), 0u);
  // The count is still 3, the refused lock included, so the last transfer failed before any lock
  // was tried.
  EXPECT_EQ(fake.locks, 3);
}

}  // namespace
