// The host side of display output, shared by the SDL and the headless
// host: the frame buffer the display form is converted into (the window's
// device bitmap; headless, the in-memory display), and the update state of
// the repaint path.
//
// Showing a rectangle converts it into the frame at once and marks it
// dirty; the SDL host brings dirty pixels to the window (hostForceDisplayUpdate,
// every event pump, and at most every few milliseconds while drawing).
// With the setting "Defer display update" on and the image not deferring,
// showing only invalidates the rectangle; the next pump or forced update
// repaints it through the interpreter's full display update, which then
// copies only the invalidated part (paintPending).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/displayConversion.h"

namespace display {

// The frame: width x height host pixels (0xFFRRGGBB) for a form of `depth`;
// remade, black, when a form of another size or depth is shown.
struct Frame {
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0, depth = 0;
};
extern Frame frame;

extern Rect updateRect;    // the rectangle being shown or repainted
extern bool paintPending;  // set by the repaint path, cleared by the next show
extern Rect invalidRect;   // invalidated, awaiting a repaint (empty: none)
extern Rect dirtyRect;     // converted, not yet brought to the window
extern uint32_t showCount; // rectangles converted (tests)

// The size the headless display answers as the screen's.
constexpr int32_t headlessWidth = 640, headlessHeight = 480, headlessDepth = 32;

// Adds r to an accumulating rectangle (empty rectangles add nothing).
void unite(Rect& into, Rect r);
// The repaint path: copies rectangle r of the display again (the host's
// paint message).
void repaint(Rect r);
// Repaints what was invalidated, if anything.
void deliverPendingRepaint();
// Frame and update state back to the start (tests).
void reset();

}  // namespace display
