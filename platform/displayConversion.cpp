// The base colour table and the form-to-host pixel conversion (see
// displayConversion.h). Only the words covering the rectangle are read.
#include "platform/displayConversion.h"

#include <algorithm>

namespace display {

// Turns pixel values into opaque host pixels: through a colour table up to depth 8, by widening
// five-bit components at 16, and by replacing the top byte at 32. The table is built once, during
// static initialisation, from the 16-bit components computed here. The sign of a depth affects
// only where convertRect finds a pixel in its word. The cursor code at the end shares none of this
// and only repacks bits.
uint16_t baseColourComponent(int index, int component) {
  static constexpr uint16_t named[10][3] = {
      {65535, 65535, 65535}, {0, 0, 0},     {65535, 65535, 65535}, {32768, 32768, 32768},
      {65535, 0, 0},         {0, 65535, 0}, {0, 0, 65535},         {0, 65535, 65535},
      {65535, 65535, 0},     {65535, 0, 65535}};
  static constexpr uint16_t greys[30] = {
      8192,  16384, 24576, 40959, 49151, 57343,                                      // 10-15
      2048,  4096,  6144,  10240, 12288, 14336, 18432, 20480, 22528, 26624, 28672,   // 16-26
      30720, 34815, 36863, 38911, 43007, 45055, 47103, 51199, 53247, 55295, 59391,   // 27-37
      61439, 63487};                                                                 // 38-39
  if (index < 10) return named[index][component];
  if (index < 40) return greys[index - 10];
  // Blue changes faster than red but slower than green. Index 100 gives cube 60, so r = 1, b = 4,
  // g = 0, and the table holds 0x3300CC.
  int cube = index - 40, r = cube / 36, b = (cube / 6) % 6, g = cube % 6;
  int level = component == 0 ? r : component == 1 ? g : b;
  return static_cast<uint16_t>(level * 65535 / 5);
}

std::array<uint32_t, 256> makeBaseColourTable() {
  std::array<uint32_t, 256> t{};
  for (int i = 0; i < 256; i++)
    t[i] = static_cast<uint32_t>(baseColourComponent(i, 0) / 256) << 16 |
           static_cast<uint32_t>(baseColourComponent(i, 1) / 256) << 8 |
           static_cast<uint32_t>(baseColourComponent(i, 2) / 256);
  return t;
}
const std::array<uint32_t, 256> baseColourTable = makeBaseColourTable();

bool depthSupported(int32_t depth) {
  switch (depth < 0 ? -depth : depth) {
    case 1: case 2: case 4: case 8: case 16: case 32: return true;
    default: return false;
  }
}

namespace {
constexpr uint32_t opaque = 0xFF000000u;

// Repeating the top bits at the bottom makes the range reach both ends: 31 becomes 255 and 0 stays
// 0, where a plain shift would stop at 248.
inline uint32_t expand5(uint32_t c) { return (c << 3) | (c >> 2); }
inline uint32_t colour16(uint32_t p) {
  return opaque | expand5((p >> 10) & 31) << 16 | expand5((p >> 5) & 31) << 8 | expand5(p & 31);
}
}  // namespace

uint32_t colourOf(uint32_t value, int32_t depth) {
  int32_t d = depth < 0 ? -depth : depth;
  if (d == 32) return opaque | (value & 0xFFFFFF);
  if (d == 16) return colour16(value);
  return opaque | baseColourTable[value & ((1u << d) - 1)];
}

void convertRect(std::span<const uint32_t> form, int32_t width, int32_t, int32_t depth, Rect r,
                 std::span<uint32_t> frame) {
  const int32_t d = depth < 0 ? -depth : depth;
  const bool msbFirst = depth > 0;
  const uint64_t pitch = wordsPerRow(width, depth);
  const int32_t ppw = 32 / d;
  // Depth 32 is set apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t mask = d == 32 ? 0xFFFFFFFFu : (1u << d) - 1;
  for (int32_t y = r.top; y < r.bottom; y++) {
    const uint32_t* row = form.data() + pitch * static_cast<uint64_t>(y);
    // Frame rows are exactly width pixels long, while form rows are padded to whole words, so the
    // two offsets differ.
    uint32_t* out = frame.data() + static_cast<uint64_t>(width) * static_cast<uint64_t>(y);
    if (d == 32) {
      for (int32_t x = r.left; x < r.right; x++) out[x] = opaque | (row[x] & 0xFFFFFF);
      continue;
    }
    int32_t x = r.left;
    while (x < r.right) {
      uint32_t word = row[x / ppw];
      int32_t slot = x % ppw;
      // Stops at the end of the word or of the rectangle, whichever is first. At depth 8 with x
      // from 3 to 6, the first word gives one pixel (slot 3) and the next gives two (slots 0 and
      // 1).
      int32_t last = std::min<int32_t>(ppw, slot + (r.right - x));
      for (; slot < last; slot++, x++) {
        // For slot 1 at depth 8 the shift is 16 when the depth is positive and 8 when it is
        // negative.
        int32_t shift = msbFirst ? 32 - d * (slot + 1) : d * slot;
        uint32_t v = (word >> shift) & mask;
        out[x] = d == 16 ? colour16(v) : opaque | baseColourTable[v];
      }
    }
  }
}

}  // namespace display

namespace display {

CursorBitmaps cursorBitmaps(const uint32_t* bits, const uint32_t* mask) {
  CursorBitmaps c;
  for (int row = 0; row < 16; row++) {
    uint32_t b = bits[row] >> 16, m = mask ? mask[row] >> 16 : b;
    // Drops black bits outside the mask, so data 1 never meets mask 0. Without a mask, m equals b
    // and this changes nothing.
    b &= m;
    c.data[2 * row] = static_cast<uint8_t>(b >> 8), c.data[2 * row + 1] = static_cast<uint8_t>(b);
    c.mask[2 * row] = static_cast<uint8_t>(m >> 8), c.mask[2 * row + 1] = static_cast<uint8_t>(m);
  }
  return c;
}

}  // namespace display
