// The run-time loading of libSDL2 (see sdlLibrary.h).
#include "platform/sdl/sdlLibrary.h"

#ifdef MORROW_HAVE_SDL
#include <dlfcn.h>

#include <initializer_list>

namespace sdl {

Api api;

namespace {

// Fills a local table first and copies it to `api` only when each symbol was found, so a library
// lacking one function leaves `api` all null.
bool resolve(void* library) {
  Api found;
  bool complete = true;
#define MORROW_SDL_RESOLVE(name)                                                       \
  found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, "SDL_" #name));  \
  complete = complete && found.name;
  MORROW_SDL_FUNCTIONS(MORROW_SDL_RESOLVE)
#undef MORROW_SDL_RESOLVE
  if (complete) api = found;
  return complete;
}

bool load() {
  for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"}) {
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      // On success the handle stays open, since the pointers now in `api` lead into the library.
      if (resolve(library)) return true;
      dlclose(library);
    }
  }
  return false;
}

}  // namespace

bool loadLibrary() {
  // The static's initializer runs once, so a failure is remembered too and later calls do not
  // search again.
  static const bool loaded = load();
  return loaded;
}

}  // namespace sdl
#endif
