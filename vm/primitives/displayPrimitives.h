// Display primitives: the display and cursor forms, showing rectangles of
// the display (at once or deferred), screen size, depth and mode, full
// screen, printing a form, and the text scanner's character loop. The host
// side is platform/hostDisplay.cpp.
//
// The display is special object 14, a form: a pointer object whose fields
// 0-3 are bits, width, height and depth. Its bits are a word or byte object
// holding at least height rows of ceil(width * |depth| / 32) words, or a
// SmallInteger naming an external surface (shown through SurfacePlugin's
// ioShowSurface). Only depths the host can show (+-1, 2, 4, 8, 16, 32) are
// shown; other depths and bits too short for the form are never read.
#pragma once

#include <cstdint>

#include "vm/memory/objectFormat.h"

namespace prims {

void primitiveTestDisplayDepth();     // 91
void primitiveSetDisplayMode();       // 92
void primitiveBeCursor();             // 101
void primitiveBeDisplay();            // 102
void primitiveScanCharacters();       // 103
void primitiveScreenSize();           // 106
void primitiveDeferDisplayUpdates();  // 126
void primitiveShowDisplayRect();      // 127
void primitiveForceDisplayUpdate();   // 231
void primitiveFormPrint();            // 232
void primitiveSetFullScreen();        // 233
// Named, in the system's exports.
void primitiveScreenDepth();

// What the display routine did with a request.
enum class ShowResult { shown, notShown, failed };
// Shows [left, right) x [top, bottom) of `form` when it is the display,
// clipped to it: behind primitive 127 and the proxy's showDisplayRect.
// notShown for another form, a malformed display or an empty rectangle;
// failed when the display's bits are unusable (too short, a depth the host
// cannot show) or its surface function cannot be found.
ShowResult showDisplayRect(oop form, int32_t left, int32_t top, int32_t right, int32_t bottom);
// The whole display through showDisplayRect, then hostForceDisplayUpdate;
// nothing when the display is no form. Called by the host's repaint path
// and through the proxy.
void fullDisplayUpdate();

}  // namespace prims
