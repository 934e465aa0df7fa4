// Display forms to host pixels: the base colour table, and the conversion
// of rectangles at every depth and both pixel orders against a per-pixel
// model; the cursor's bitmaps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/displayConversion.h"

using namespace display;

namespace {

TEST(DisplayColours, BaseTable) {
  struct Case {
    int index;
    uint16_t r, g, b;
  } cases[] = {
      {0, 65535, 65535, 65535}, {1, 0, 0, 0},       {3, 32768, 32768, 32768}, {6, 0, 0, 65535},
      {9, 65535, 0, 65535},     {10, 8192, 8192, 8192}, {15, 57343, 57343, 57343}, {16, 2048, 2048, 2048},
      {27, 30720, 30720, 30720}, {28, 34815, 34815, 34815}, {39, 63487, 63487, 63487},
      {40, 0, 0, 0},            {41, 0, 13107, 0},  {46, 0, 0, 13107},        {76, 13107, 0, 0},
      {255, 65535, 65535, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseColourComponent(c.index, 0), c.r) << c.index;
    EXPECT_EQ(baseColourComponent(c.index, 1), c.g) << c.index;
    EXPECT_EQ(baseColourComponent(c.index, 2), c.b) << c.index;
    EXPECT_EQ(baseColourTable[c.index], uint32_t(c.r / 256) << 16 | uint32_t(c.g / 256) << 8 | c.b / 256);
  }
  // 16-39 are v * 2048 for v = 1..31 without the multiples of 4, less 1 from 17 on.
  int index = 16;
  for (int v = 1; v <= 31; v++)
    if (v % 4) EXPECT_EQ(baseColourComponent(index++, 1), v * 2048 - (v >= 17 ? 1 : 0)) << v;
}

// The model: pixel x of row y, read one pixel at a time.
uint32_t modelPixel(const std::vector<uint32_t>& form, int32_t width, int32_t depth, int32_t x, int32_t y) {
  int32_t d = depth < 0 ? -depth : depth, ppw = 32 / d;
  uint32_t word = form[wordsPerRow(width, depth) * y + x / ppw];
  int32_t shift = depth > 0 ? 32 - d * (x % ppw + 1) : d * (x % ppw);
  uint32_t v = d == 32 ? word : (word >> shift) & ((1u << d) - 1);
  if (d == 32) return 0xFF000000u | (v & 0xFFFFFF);
  if (d == 16) {
    auto e = [](uint32_t c) { return (c << 3) | (c >> 2); };
    return 0xFF000000u | e(v >> 10 & 31) << 16 | e(v >> 5 & 31) << 8 | e(v & 31);
  }
  return 0xFF000000u | baseColourTable[v];
}

TEST(DisplayConversion, EveryDepthAndOrderAgainstTheModel) {
  std::mt19937 rng(14);
  for (int32_t depth : {1, 2, 4, 8, 16, 32, -1, -2, -4, -8, -16, -32}) {
    for (int round = 0; round < 20; round++) {
      int32_t width = 1 + rng() % 70, height = 1 + rng() % 9;
      std::vector<uint32_t> form(formWords(width, height, depth));
      for (auto& w : form) w = rng();
      Rect r;
      r.left = rng() % width, r.right = r.left + 1 + rng() % (width - r.left);
      r.top = rng() % height, r.bottom = r.top + 1 + rng() % (height - r.top);
      constexpr uint32_t untouched = 0x12345678;
      std::vector<uint32_t> frame(static_cast<size_t>(width) * height, untouched);
      convertRect(form, width, height, depth, r, frame);
      for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
          bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          uint32_t expected = inside ? modelPixel(form, width, depth, x, y) : untouched;
          ASSERT_EQ(frame[y * width + x], expected) << "depth " << depth << " at " << x << "," << y;
        }
    }
  }
}

TEST(DisplayConversion, PixelOrderAndColoursOfKnownWords) {
  std::vector<uint32_t> frame(32);
  // Depth 1: only the most significant bit set: the first pixel black (1),
  // the other 31 white (0).
  convertRect(std::vector<uint32_t>{0x80000000u}, 32, 1, 1, {0, 0, 32, 1}, frame);
  EXPECT_EQ(frame[0], 0xFF000000u);
  for (int x = 1; x < 32; x++) EXPECT_EQ(frame[x], 0xFFFFFFFFu) << x;
  // Least significant first: the same word's last pixel is the black one.
  convertRect(std::vector<uint32_t>{0x80000000u}, 32, 1, -1, {0, 0, 32, 1}, frame);
  EXPECT_EQ(frame[31], 0xFF000000u);
  EXPECT_EQ(frame[0], 0xFFFFFFFFu);
  // Depth 16: the high half is the first pixel; pure red then pure blue.
  convertRect(std::vector<uint32_t>{0x7C00001Fu}, 2, 1, 16, {0, 0, 2, 1}, frame);
  EXPECT_EQ(frame[0], 0xFFFF0000u);
  EXPECT_EQ(frame[1], 0xFF0000FFu);
  // Depth 8: indices 4 (red), 41, 46, 1 (black); depth 32 ignores alpha.
  convertRect(std::vector<uint32_t>{0x04292E01u}, 4, 1, 8, {0, 0, 4, 1}, frame);
  EXPECT_EQ(frame[0], 0xFFFF0000u);
  EXPECT_EQ(frame[1], 0xFF003300u);
  EXPECT_EQ(frame[2], 0xFF000033u);
  EXPECT_EQ(frame[3], 0xFF000000u);
  convertRect(std::vector<uint32_t>{0x00123456u}, 1, 1, 32, {0, 0, 1, 1}, frame);
  EXPECT_EQ(frame[0], 0xFF123456u);
}

TEST(DisplayConversion, SupportedDepthsAndSizes) {
  for (int32_t d : {1, 2, 4, 8, 16, 32, -1, -32}) EXPECT_TRUE(depthSupported(d)) << d;
  for (int32_t d : {0, 3, 5, 12, 24, 33, 64, -3}) EXPECT_FALSE(depthSupported(d)) << d;
  EXPECT_EQ(wordsPerRow(33, 1), 2u);
  EXPECT_EQ(wordsPerRow(3, -16), 2u);
  EXPECT_EQ(formWords(0x3FFFFFFF, 0x3FFFFFFF, 32), uint64_t{0x3FFFFFFF} * 0x3FFFFFFF);
}

TEST(DisplayCursor, BitmapsFromFormWords) {
  uint32_t bits[16] = {}, mask[16] = {};
  bits[0] = 0xC0010000u;  // pixels 0, 1 and 15 of row 0; the low half is not the cursor's
  bits[1] = 0x0000FFFFu;
  mask[0] = 0xF0000000u;  // pixels 0-3 opaque
  CursorBitmaps plain = cursorBitmaps(bits, nullptr);
  EXPECT_EQ(plain.data[0], 0xC0);
  EXPECT_EQ(plain.data[1], 0x01);
  EXPECT_EQ(plain.mask[0], 0xC0);
  EXPECT_EQ(plain.data[2] | plain.data[3] | plain.mask[2] | plain.mask[3], 0);
  CursorBitmaps masked = cursorBitmaps(bits, mask);
  EXPECT_EQ(masked.data[0], 0xC0);  // black
  EXPECT_EQ(masked.mask[0], 0xF0);  // pixels 2, 3 white
  EXPECT_EQ(masked.data[1], 0x00);  // pixel 15 outside the mask: transparent
  EXPECT_EQ(masked.mask[1], 0x00);
}

}  // namespace
