// Display output's pixel work, over plain buffers: the base colour table
// and the conversion of a rectangle of a display form (the image's words)
// into host pixels (32-bit 0xFFRRGGBB, the window's frame buffer).
//
// A form's pixels: rows top to bottom, each row ceil(width * |depth| / 32)
// words. With a positive depth pixel x of a row lies in word x / (32/|depth|)
// most significant first (shift 32 - |depth| * (x mod ppw + 1)); with a
// negative depth least significant first (shift |depth| * (x mod ppw)).
// Values: depths 1-8 index the base colour table; 16 holds 5-5-5 red, green,
// blue in bits 10-14, 5-9, 0-4; 32 holds red, green, blue in bits 16-23,
// 8-15, 0-7 (alpha, bits 24-31, is not shown).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace display {

// 256 colours as 0x00RRGGBB, each component the 16-bit value / 256:
//   0 white, 1 black, 2 white, 3 50% grey, 4-9 red, green, blue, cyan,
//   yellow, magenta; 10-15 and 16-39 greys; 40-255 the 6x6x6 cube with
//   entry 40 + 36r + 6b + g = (r, g, b) * 65535 / 5 (blue steps by 6).
std::array<uint32_t, 256> makeBaseColourTable();
extern const std::array<uint32_t, 256> baseColourTable;
// The 16-bit component values the table is made of (index, component 0-2).
uint16_t baseColourComponent(int index, int component);

// +-1, 2, 4, 8, 16, 32.
bool depthSupported(int32_t depth);
// Words per row and words a whole form needs (64 bits: sizes come from the
// image). width must not be negative.
inline uint64_t wordsPerRow(int64_t width, int32_t depth) {
  int64_t d = depth < 0 ? -static_cast<int64_t>(depth) : depth;
  return static_cast<uint64_t>((width * d + 31) / 32);
}
inline uint64_t formWords(int64_t width, int64_t height, int32_t depth) {
  return wordsPerRow(width, depth) * static_cast<uint64_t>(height);
}

// One pixel's host colour (0xFFRRGGBB) from its value at |depth|.
uint32_t colourOf(uint32_t value, int32_t depth);

struct Rect {
  int32_t left, top, right, bottom;  // [left, right) x [top, bottom)
  bool empty() const { return left >= right || top >= bottom; }
};

// Converts rect r of the form (`form`: formWords(width, height, depth)
// words) into `frame`, width x height host pixels, row by row. r must lie
// inside the form (callers clip); depth must be supported.
void convertRect(std::span<const uint32_t> form, int32_t width, int32_t height, int32_t depth,
                 Rect r, std::span<uint32_t> frame);

}  // namespace display

namespace display {

// A 16 x 16 cursor as two bitmaps of 2 bytes per row, most significant bit
// leftmost: `data` 1 = black, `mask` 1 = opaque (data 0 and mask 1 = white).
// From the cursor form's 16 words (pixels in each word's high half) and
// its mask's (null: the cursor's set pixels are the opaque ones); a set
// cursor pixel outside the mask is transparent.
struct CursorBitmaps {
  std::array<uint8_t, 32> data{}, mask{};
};
CursorBitmaps cursorBitmaps(const uint32_t* bits, const uint32_t* mask);

}  // namespace display
