// SDL's input events as the window's host events (platform/inputEvents.h):
// keys as the host's virtual keys, text input as characters, and the
// characters SDL sends no text for (Backspace, Tab, Escape, Control with a
// letter) made from their key-down. Pure functions over SDL's event
// structs, so they are tested without a display.
#pragma once

#ifdef MORROW_HAVE_SDL
#include <SDL.h>

#include <cstdint>
#include <span>

#include "platform/inputEvents.h"

namespace sdl {

// The host virtual key for an SDL key (0 for keys it has none for); `mod`
// is SDL's modifier state (Control with Pause is Cancel).
int32_t virtualKeyFor(SDL_Keycode key, uint16_t mod);

// The mouse buttons held and the mouse's place, as the mouse events left them.
struct Buttons {
  bool left = false, right = false, middle = false;
  int32_t x = 0, y = 0;
};

// Translates one SDL event into host events (at most out.size()), with the
// modifier state `mod`, the time stamp `time`, and the buttons held
// (updated by button events). Answers how many were written; 0 for events
// that are no input.
int translateEvent(const SDL_Event& event, uint16_t mod, uint32_t time, Buttons& buttons,
                   std::span<input::HostEvent> out);

}  // namespace sdl
#endif
