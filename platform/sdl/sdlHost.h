// The SDL host: the real window. It shows the display's frame buffer
// (platform/display.h) at one window pixel per form pixel from the top left,
// turns SDL's input into the window's host events (platform/inputEvents.h),
// sets the cursor, and serves message boxes, the quit question and the
// preferences menu (as message boxes: SDL has no pop-up menus).
//
// Every function is safe to call without a window (it then does nothing,
// or answers false / No), and without SDL built in.
#pragma once

#include <cstdint>

namespace sdl {

// Opens the window (title "Morrow! (<image name>)"); false when there is no
// display (or SDL is not built in), in which case the host stays headless.
bool openWindow(const char* imageName, int32_t width, int32_t height);
bool windowOpen();
// A window of this size is wanted but not opened yet: it opens when the
// image first shows its display or asks for the window system, so that a
// command that never draws (eval, a script, the REPL) starts and ends
// without one.
void wantWindow(int32_t width, int32_t height);
// The wanted size while the window is wanted and not open; false otherwise.
bool wantedWindowSize(int32_t* width, int32_t* height);
// Opens the wanted window now (titled after the image's current name);
// true when a window is open afterwards.
bool openWantedWindow(const char* imageName);
// The title follows the image's name when the image renames itself.
void setTitle(const char* imageName);
// Keeps the screen saver off while `on` (the power-manager primitive); a
// request made before the window opens applies once it does.
void keepScreenSaverOff(bool on);
bool screenSaverKeptOff();
// SDL's video driver for the open window ("x11", "wayland", "dummy", ...),
// or nullptr without one.
const char* videoDriver();
// Pumps pending events into the input state; a window close asks
// "Quit Morrow without saving?" and ends the program with code 1 on Yes.
void processEvents();
// Brings the frame's dirty part to the window now; presentSoon does so
// unless it did a moment ago (then the next pump or forced update does).
void present();
void presentSoon();
void windowSize(int32_t* width, int32_t* height);
int32_t windowDepth();
bool setWindowSize(int32_t width, int32_t height);
bool setFullScreen(bool on);
void setCursor(const uint32_t* bits, const uint32_t* mask, int32_t hotX, int32_t hotY);
void showPreferencesMenu();
// Waits up to `ms` for mouse input (not taking it).
void waitForMouseInput(int32_t ms);
// True when input or a window event is waiting (pumps SDL's queue).
bool eventsWaiting();
// A message box owned by the window; nothing when there is none.
void showMessageBox(const char* caption, const char* text, bool error);
// A Yes/No question owned by the window; false (No) when there is none.
bool askYesNo(const char* caption, const char* text);

// The window for plugins (exported as "stWindow"): the SDL_Window, or null.
extern void* stWindow;

}  // namespace sdl
