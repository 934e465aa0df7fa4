// libSDL2, loaded at run time only when a window or SDL's audio is wanted,
// so that a headless start maps none of SDL's libraries. The host calls
// SDL through `sdl::api` once `sdl::loadLibrary()` answered true.
#pragma once

#ifdef MORROW_HAVE_SDL
#include <SDL.h>

namespace sdl {

// Every SDL function the host calls, without its SDL_ prefix.
#define MORROW_SDL_FUNCTIONS(X)                                                                        \
  X(Init) X(InitSubSystem) X(Quit) X(SetHint) X(GetTicks) X(Delay) X(free) X(CreateWindow)             \
  X(DestroyWindow) X(GetWindowSize) X(SetWindowSize) X(SetWindowFullscreen) X(GetWindowPixelFormat)    \
  X(CreateRenderer) X(SetRenderDrawColor) X(RenderClear) X(RenderCopy) X(RenderPresent)                \
  X(CreateTexture) X(UpdateTexture) X(DestroyTexture) X(CreateCursor) X(SetCursor) X(FreeCursor)       \
  X(PumpEvents) X(PollEvent) X(HasEvents) X(GetModState) X(StartTextInput) X(ShowMessageBox)           \
  X(ShowSimpleMessageBox) X(GetClipboardText) X(SetClipboardText) X(GetNumAudioDevices)                \
  X(GetAudioDeviceName) X(OpenAudioDevice) X(PauseAudioDevice) X(CloseAudioDevice) X(GetCurrentVideoDriver) \
  X(SetWindowTitle) X(DisableScreenSaver) X(EnableScreenSaver)

struct Api {
#define MORROW_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  MORROW_SDL_FUNCTIONS(MORROW_SDL_MEMBER)
#undef MORROW_SDL_MEMBER
};
extern Api api;

// Loads libSDL2 and resolves every function, once; false (and api left
// empty) when the library or one of its functions is missing.
bool loadLibrary();

}  // namespace sdl
#endif
