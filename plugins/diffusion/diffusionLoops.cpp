// StarMorrowPlugin's diffusion, evaporation and mapping loops.
#include "plugins/diffusion/diffusionLoops.h"

#include <algorithm>
#include <vector>

namespace diffusion {

// Diffusion through a summed-area table of wrapping sums: addition modulo
// 2^32 is associative, so the box sums equal the direct sums' bits and the
// cost does not grow with delta.
void diffuse(std::span<const uint32_t> source, std::span<uint32_t> destination, int64_t width, int64_t height,
             int64_t delta) {
  // Leaves before the conversions to size_t, where a negative size would become huge.
  if (width <= 0 || height <= 0) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // area[(y) * (w + 1) + x]: the sum of the cells above and left of (x, y).
  std::vector<uint32_t> area((w + 1) * (h + 1), 0);
  for (size_t y = 0; y < h; ++y) {
    uint32_t rowSum = 0;
    for (size_t x = 0; x < w; ++x) {
      rowSum += source[y * w + x];
      // The entry above covers the earlier rows and rowSum covers this one. Row 0 and column 0 of
      // the table stay 0, so boxes touching the grid's edge need no special case.
      area[(y + 1) * (w + 1) + x + 1] = area[y * (w + 1) + x + 1] + rowSum;
    }
  }
  const int64_t side = 2 * delta + 1;
  const int64_t divisor = side * side;  // delta <= 2^30 by the caller: no overflow
  for (int64_t y = 0; y < height; ++y) {
    // The box is half open: with y = 0, delta = 1 and height 5, it spans rows 0 to 2, the latter
    // excluded.
    const size_t top = static_cast<size_t>(std::max<int64_t>(y - delta, 0));
    const size_t bottom = static_cast<size_t>(std::min<int64_t>(y + delta, height - 1)) + 1;
    for (int64_t x = 0; x < width; ++x) {
      const size_t left = static_cast<size_t>(std::max<int64_t>(x - delta, 0));
      const size_t right = static_cast<size_t>(std::min<int64_t>(x + delta, width - 1)) + 1;
      // Takes away the parts above and to the left, then adds back the corner that was subtracted
      // twice.
      const uint32_t sum = area[bottom * (w + 1) + right] - area[top * (w + 1) + right] -
                           area[bottom * (w + 1) + left] + area[top * (w + 1) + left];
      // The sum is read as signed and the division truncates toward zero. With delta 1, a corner
      // cell in a grid of 9s sums 4 cells to 36 and becomes 4, as the divisor stays 9.
      const int64_t quotient = static_cast<int64_t>(static_cast<int32_t>(sum)) / divisor;
      destination[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint32_t>(quotient);
    }
  }
}

void evaporate(std::span<uint32_t> grid, int32_t rate) {
  const uint32_t r = static_cast<uint32_t>(rate);
  // Rate 512 turns 100 into 50. The product wraps first, so rate 1024 turns 2^22 into 0.
  for (uint32_t& cell : grid) cell = (r * cell) >> 10;
}

uint32_t colourMultiplier(int32_t flags) {
  // Flags 5 give 0x10001, so level 200 becomes 0xC800C8; levels up to 255 cannot carry into the
  // next byte.
  return ((flags & 4) ? 0x10000u : 0) + ((flags & 2) ? 0x100u : 0) + ((flags & 1) ? 1u : 0);
}

uint32_t shiftedLevel(uint32_t value, int32_t shift) {
  // C++ leaves shifts by 32 or more undefined, so they are answered without shifting.
  uint32_t v;
  if (shift >= 0)
    v = shift >= 32 ? 0 : value << shift;
  else
    v = shift <= -32 ? 0 : value >> -shift;
  return std::min<uint32_t>(v, 255);
}

void mapToBitmap(std::span<const uint32_t> source, std::span<uint32_t> destination, int64_t width, int64_t height,
                 int64_t patch, int32_t flags, int32_t shift) {
  const uint32_t multiplier = colourMultiplier(flags);
  const size_t p = static_cast<size_t>(patch), w = static_cast<size_t>(width);
  // Rounding down keeps squares within their row: a 2 x 8 bitmap with patch 4 has no square across
  // and stays unpainted.
  const size_t across = static_cast<size_t>(width / patch), down = static_cast<size_t>(height / patch);
  size_t k = 0;
  for (size_t row = 0; row < down; ++row) {
    for (size_t column = 0; column < across; ++column, ++k) {
      const uint32_t level = shiftedLevel(source[k], shift);
      const uint32_t pixel = level == 0 ? 1 : level * multiplier;
      for (size_t y = row * p; y < row * p + p; ++y)
        std::fill_n(destination.begin() + static_cast<std::ptrdiff_t>(y * w + column * p), p, pixel);
    }
  }
}

}  // namespace diffusion
