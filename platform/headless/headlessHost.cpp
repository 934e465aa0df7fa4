// The headless host's display: remembers what was shown, draws nothing.
#include "platform/headless/headlessHost.h"

namespace headless {

ShownRect lastShown{};
uint32_t showCount = 0;

void showDisplay(uint32_t, int32_t, int32_t, int32_t, int32_t left, int32_t right, int32_t top,
                 int32_t bottom) {
  lastShown = {left, right, top, bottom};
  showCount++;
}

}  // namespace headless
