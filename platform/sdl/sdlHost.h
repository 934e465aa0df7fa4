// The SDL host: the real window. Only its skeleton lives here so far: the
// window is created when a display can be opened; drawing, input and
// message boxes come with the window and display code.
#pragma once

#include <cstdint>

namespace sdl {

// Opens the window titled with the image name; false when there is no
// display (or SDL is not built in), in which case the host stays headless.
bool openWindow(const char* title, int32_t width, int32_t height);
bool windowOpen();
// Pumps pending events; false when the user closed the window.
bool processEvents();
// A message box owned by the window; nothing when there is none.
void showMessageBox(const char* caption, const char* text, bool error);
// A Yes/No question owned by the window; false (No) when there is none.
bool askYesNo(const char* caption, const char* text);

}  // namespace sdl
