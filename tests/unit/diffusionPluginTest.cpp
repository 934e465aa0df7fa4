// StarMorrowPlugin: diffusion against the direct formula (including
// wrapping sums and deltas beyond the grid), evaporation, mapping to a
// bitmap, and the size checks in 64 bits that leave everything unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "plugins/diffusion/diffusionLoops.h"
#include "plugins/diffusion/starMorrowPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Words = std::vector<uint32_t>;

namespace {

// The sum over the clipped square, wrapping, then a signed division.
Words directDiffusion(const Words& source, int64_t w, int64_t h, int64_t delta) {
  Words out(source.size());
  // The divisor is the full square even at the edges, where fewer cells are summed: a corner of a
  // 3 x 3 grid with delta 1 adds 4 cells but divides by 9. It needs 64 bits, as a delta of 2^29
  // gives about 2^60.
  const int64_t divisor = (2 * delta + 1) * (2 * delta + 1);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      // Unsigned, so that overflow wraps modulo 2^32 instead of being undefined.
      uint32_t sum = 0;
      for (int64_t v = y - delta; v <= y + delta; ++v)
        for (int64_t u = x - delta; u <= x + delta; ++u)
          if (u >= 0 && u < w && v >= 0 && v < h) sum += source[size_t(v * w + u)];
      // The wrapped sum is read as signed before it is widened, so 0x80000000 counts as -2^31. The
      // division truncates toward zero.
      out[size_t(y * w + x)] = uint32_t(int64_t(int32_t(sum)) / divisor);
    }
  return out;
}

TEST(DiffusionLoops, DiffusionEqualsTheDirectFormula) {
  // A fixed seed keeps the grids the same from run to run.
  std::mt19937 rng(5);
  struct Case {
    int64_t w, h, delta;
    bool large;  // values near 2^31, so sums wrap and go negative
  } cases[] = {{3, 3, 1, false}, {7, 5, 0, false}, {7, 5, 2, false}, {1, 9, 3, false},
               {6, 4, 10, false}, {8, 8, 1, true}, {5, 3, 2, true}};
  for (const Case& c : cases) {
    Words source(size_t(c.w * c.h));
    // Large values run from 0x7FFFFFF0 to 0x8000002F and so lie on both sides of the signed limit.
    for (uint32_t& v : source) v = c.large ? 0x7FFFFFF0u + rng() % 64 : rng() % 1000;
    // The filler makes a cell that was never written show up in the comparison.
    Words destination(source.size(), 0xDEADu);
    diffusion::diffuse(source, destination, c.w, c.h, c.delta);
    EXPECT_EQ(destination, directDiffusion(source, c.w, c.h, c.delta)) << c.w << "x" << c.h << " delta " << c.delta;
  }
  // With delta 1 each cell's square includes the centre, so each becomes 9 / 9 = 1.
  Words nine = {0, 0, 0, 0, 9, 0, 0, 0, 0}, out(9);
  diffusion::diffuse(nine, out, 3, 3, 1);
  EXPECT_EQ(out, Words(9, 1));
  // A delta whose 32-bit square would wrap: the divisor stays huge.
  diffusion::diffuse(nine, out, 3, 3, 1 << 29);
  EXPECT_EQ(out, Words(9, 0));
}

TEST(DiffusionLoops, EvaporationAndLevels) {
  Words grid = {1, 1024, 0xFFFFFFFFu, 2048};
  diffusion::evaporate(grid, 1023);
  // The product is cut to 32 bits before the shift by 10. 1 * 1023 >> 10 is 0, 1024 gives 1023,
  // and for the largest value the product wraps to 0xFFFFFC01, which gives 0x3FFFFF.
  EXPECT_EQ(grid, (Words{0, 1023, uint32_t((1023ull * 0xFFFFFFFFull) % (1ull << 32)) >> 10, 2046}));
  grid = {512, 1000};
  diffusion::evaporate(grid, 512);
  EXPECT_EQ(grid, (Words{256, 500}));
  // Levels above 255 are clamped to 255; a positive shift goes left and a negative one right.
  EXPECT_EQ(diffusion::shiftedLevel(300, 0), 255u);
  EXPECT_EQ(diffusion::shiftedLevel(3, 4), 48u);
  EXPECT_EQ(diffusion::shiftedLevel(1u << 31, -31), 1u);
  // Shifts by 32 or more in either direction must answer 0. A plain C++ shift of a 32-bit value by
  // that much is undefined, so these cases need their own handling.
  EXPECT_EQ(diffusion::shiftedLevel(7, 32), 0u);
  EXPECT_EQ(diffusion::shiftedLevel(7, 40), 0u);
  EXPECT_EQ(diffusion::shiftedLevel(0xFFFFFFFFu, -32), 0u);
  // Each flag bit selects one byte: 4 gives 0x10000, 2 gives 0x100 and 1 gives 1. Multiplying a
  // level of at most 255 by the result copies it into the chosen channels without carries.
  EXPECT_EQ(diffusion::colourMultiplier(7), 0x10101u);
  EXPECT_EQ(diffusion::colourMultiplier(4), 0x10000u);
  EXPECT_EQ(diffusion::colourMultiplier(3), 0x101u);
}

// Calls the primitives as the VM would, with receiver and arguments on a stack. Each test gets a
// new heap, and the plugin must have accepted the interpreter proxy before a primitive runs.
class StarMorrowPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    ASSERT_EQ(diffusion::setInterpreter(modules::buildInterpreterProxy()), 1);
  }
  static Words wordsOf(oop o) {
    Words w(slotCount(o));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!w.empty()) std::memcpy(w.data(), firstIndexableBytes(o), w.size() * 4);
    return w;
  }
  static oop grid(const Words& w) { return fixture::newBitmap(w); }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // The receiver comes first, then the arguments in order. The answer is the resulting oop, or 0
  // when the primitive failed.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
};

TEST_F(StarMorrowPlugin, DiffuseAndEvaporateAnswerTheReceiver) {
  oop receiver = fixture::newArray(0);
  oop source = grid({0, 0, 0, 0, 9, 0, 0, 0, 0}), destination = grid(Words(9, 7));
  EXPECT_EQ(run(diffusion::primitiveDiffuseFromToWidthHeightDelta,
                {receiver, source, destination, integer(3), integer(3), integer(1)}),
            receiver);
  EXPECT_EQ(wordsOf(destination), Words(9, 1));
  // In place: the whole source is read before the first write.
  EXPECT_EQ(run(diffusion::primitiveDiffuseFromToWidthHeightDelta,
                {receiver, source, source, integer(3), integer(3), integer(1)}),
            receiver);
  EXPECT_EQ(wordsOf(source), Words(9, 1));
  oop empty = grid({});
  // A height of 0 makes 0 cells, which matches the empty grids, so the call succeeds.
  EXPECT_EQ(run(diffusion::primitiveDiffuseFromToWidthHeightDelta,
                {receiver, empty, grid({}), integer(5), integer(0), integer(1)}),
            receiver);
  EXPECT_EQ(run(diffusion::primitiveEvaporateRate, {receiver, destination, integer(512)}), receiver);
  // 1 * 512 >> 10 is 0.
  EXPECT_EQ(wordsOf(destination), Words(9, 0));
}

TEST_F(StarMorrowPlugin, MapPaintsOneSquarePerCell) {
  oop receiver = nilObject;
  // 3 cells in squares of 2 x 2 across a 6 x 2 bitmap.
  oop source = grid({0, 300, 5}), bitmap = grid(Words(12, 0xAAu));
  EXPECT_EQ(run(diffusion::primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift,
                {receiver, source, bitmap, integer(6), integer(2), integer(2), integer(7), integer(0)}),
            receiver);
  // Level 0 is painted as pixel value 1, not 0. Level 300 is clamped to 255 in all three channels,
  // and 5 is copied to each.
  const uint32_t a = 1, b = 0xFFFFFF, c = 5 * 0x10101;
  // Rows follow one another, so each cell appears twice across and again in the second row.
  EXPECT_EQ(wordsOf(bitmap), (Words{a, a, b, b, c, c, a, a, b, b, c, c}));
  // Green only, shifted right by 1.
  EXPECT_EQ(run(diffusion::primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift,
                {receiver, grid({8}), bitmap = grid(Words(1)), integer(1), integer(1), integer(1), integer(2),
                 integer(-1)}),
            receiver);
  // 8 shifted right by 1 is 4, placed in the green byte.
  EXPECT_EQ(wordsOf(bitmap), Words{4 * 0x100});
}

TEST_F(StarMorrowPlugin, RefusesBadArgumentsUnchanged) {
  oop r = nilObject;
  // The helper varies one condition at a time; 0 means refused.
  auto diffuse = [&](oop s, oop d, int32_t w, int32_t h, int32_t delta) {
    return run(diffusion::primitiveDiffuseFromToWidthHeightDelta, {r, s, d, integer(w), integer(h), integer(delta)});
  };
  const oop nine = grid(Words(9, 3)), four = grid(Words(4, 3));
  EXPECT_EQ(diffuse(nine, four, 3, 3, 1), 0u) << "sizes differ";
  // Both grids have 9 words, but 9 x 2 is 18.
  EXPECT_EQ(diffuse(nine, grid(Words(9)), 9, 2, 1), 0u) << "size is not width x height";
  EXPECT_EQ(diffuse(nine, grid(Words(9)), 3, 3, -1), 0u) << "negative delta";
  // -3 * -3 is 9, so comparing the product with the size is not enough and the signs need their
  // own test.
  EXPECT_EQ(diffuse(nine, grid(Words(9)), -3, -3, 1), 0u) << "negative sizes whose product fits";
  // An array has the right number of slots but holds pointers, not words.
  EXPECT_EQ(diffuse(nine, fixture::newArray(9), 3, 3, 1), 0u);
  // A huge width is accepted as long as the product is 0.
  EXPECT_EQ(diffuse(grid({}), grid({}), 1 << 29, 0, 1) != 0u, true);
  // The product is 2^32, which in 32 bits would be 0 and match the empty grids.
  EXPECT_EQ(diffuse(grid({}), grid({}), 65536, 65536, 1), 0u) << "2^32 cells do not wrap to 0";
  EXPECT_EQ(run(diffusion::primitiveDiffuseFromToWidthHeightDelta,
                {r, nine, grid(Words(9)), integer(3), integer(3), fixture::newFloat(1)}),
            0u);
  // Four bytes fill one word, but a byte object is not a word grid.
  EXPECT_EQ(run(diffusion::primitiveEvaporateRate, {r, fixture::newString("abcd"), integer(3)}), 0u);
  EXPECT_EQ(run(diffusion::primitiveEvaporateRate, {r, nine, nilObject}), 0u);
  auto map = [&](oop s, oop d, int32_t w, int32_t h, int32_t patch) {
    return run(diffusion::primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift,
               {r, s, d, integer(w), integer(h), integer(patch), integer(7), integer(0)});
  };
  EXPECT_EQ(map(grid({1}), grid({}), 0, 0, 0), 0u) << "patch below 1";
  // -1 * -1 is 1, so the area alone would match one cell on one pixel.
  EXPECT_EQ(map(grid({1}), grid(Words(1)), 1, 1, -1), 0u) << "negative patch whose square is 1";
  // A patch of 2 covers the 2 x 2 bitmap with one cell, but the source has two.
  EXPECT_EQ(map(grid({1, 2}), grid(Words(4)), 2, 2, 2), 0u) << "cells do not cover the bitmap";
  EXPECT_EQ(map(grid({1}), grid(Words(3)), 2, 2, 2), 0u) << "bitmap of the wrong size";
  // -2 * -2 is 4, which equals the bitmap's size, so negative sides must be refused by sign.
  EXPECT_EQ(map(grid({1}), grid(Words(4)), -2, -2, 2), 0u);
  EXPECT_EQ(map(fixture::newArray(1), grid(Words(4)), 2, 2, 2), 0u);
  EXPECT_EQ(map(grid({}), grid({}), 1 << 29, 0, 1 << 29) != 0u, true) << "an empty map is fine";
}

TEST_F(StarMorrowPlugin, Names) {
  EXPECT_STREQ(diffusion::getModuleName(), "StarMorrowPlugin 3 May 2002 (i)");
  // Finding the primitive by module and function name must give the very function that the tests
  // above call directly.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveEvaporateRate", "StarMorrowPlugin"),
            reinterpret_cast<void*>(diffusion::primitiveEvaporateRate));
}

}  // namespace
