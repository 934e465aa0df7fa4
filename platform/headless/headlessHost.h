// The headless host: an in-memory display, no input, dialogs answered
// conservatively. Serves tests, servers and machines without a display.
#pragma once

#include <cstdint>

namespace headless {

// The last rectangle shown and how many were shown (tests look at these).
struct ShownRect {
  int32_t left, right, top, bottom;
};
extern ShownRect lastShown;
extern uint32_t showCount;

void showDisplay(uint32_t bits, int32_t width, int32_t height, int32_t depth, int32_t left,
                 int32_t right, int32_t top, int32_t bottom);
// The size the image is told its screen has.
constexpr int32_t screenWidth = 640, screenHeight = 480, screenDepth = 32;

}  // namespace headless
