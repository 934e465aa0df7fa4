// Display and window operations: the SDL window when one is open, else the
// headless host.
#include <unistd.h>

#include "platform/headless/headlessHost.h"
#include "platform/host.h"
#include "platform/sdl/sdlHost.h"

bool hostHasWindow() { return sdl::windowOpen(); }

bool hostProcessEvents() { return sdl::windowOpen() ? sdl::processEvents() : true; }

void hostShowDisplay(uint32_t bits, int32_t width, int32_t height, int32_t depth, int32_t left,
                     int32_t right, int32_t top, int32_t bottom) {
  // The SDL window draws nothing yet; both hosts record the rectangle.
  headless::showDisplay(bits, width, height, depth, left, right, top, bottom);
}

void hostForceDisplayUpdate() {}

int32_t hostScreenSize() { return (headless::screenWidth << 16) | headless::screenHeight; }
int32_t hostScreenDepth() { return headless::screenDepth; }

void hostBeep() {
  if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, "\a", 1);
}
