// The SDL host's skeleton: window creation, the event pump, message boxes.
#include "platform/sdl/sdlHost.h"

#ifdef MORROW_HAVE_SDL
#include <SDL.h>
#endif

namespace sdl {

#ifdef MORROW_HAVE_SDL
namespace {
SDL_Window* window = nullptr;
}

bool openWindow(const char* title, int32_t width, int32_t height) {
  if (window) return true;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_RESIZABLE);
  if (!window) {
    SDL_Quit();
    return false;
  }
  return true;
}
bool windowOpen() { return window != nullptr; }
bool processEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_QUIT) return false;
  return true;
}
void showMessageBox(const char* caption, const char* text, bool error) {
  if (window)
    SDL_ShowSimpleMessageBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING, caption, text, window);
}
bool askYesNo(const char* caption, const char* text) {
  if (!window) return false;
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
  };
  const SDL_MessageBoxData box = {SDL_MESSAGEBOX_ERROR, window, caption, text, 2, buttons, nullptr};
  int chosen = 0;
  return SDL_ShowMessageBox(&box, &chosen) == 0 && chosen == 1;
}
#else
bool askYesNo(const char*, const char*) { return false; }
bool openWindow(const char*, int32_t, int32_t) { return false; }
bool windowOpen() { return false; }
bool processEvents() { return true; }
void showMessageBox(const char*, const char*, bool) {}
#endif

}  // namespace sdl
