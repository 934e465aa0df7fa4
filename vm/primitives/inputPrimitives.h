// Input primitives: mouse position and buttons, keystrokes (the polling
// path), the input semaphore and the next event record (the event path),
// answered from the host's input state (platform/inputEvents.h).
#pragma once

namespace prims {

void primitiveMousePoint();      // 90
void primitiveInputSemaphore();  // 93
void primitiveGetNextEvent();    // 94
void primitiveInputWord();       // 95
void primitiveMouseButtons();    // 107
void primitiveKbdNext();         // 108
void primitiveKbdPeek();         // 109
void primitiveSetWheelEvents();  // named, module ""

}  // namespace prims
