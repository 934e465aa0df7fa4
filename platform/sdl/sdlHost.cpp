// The SDL host (see sdlHost.h).
#include "platform/sdl/sdlHost.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/inputEvents.h"
#include "platform/preferences.h"
#include "platform/sdl/sdlEvents.h"
#include "platform/sdl/sdlLibrary.h"
#include "vm/modules/moduleTable.h"

namespace sdl {

// Owns the one SDL window and carries data both ways between SDL and the host. Outward, present
// copies the dirty part of display::frame into a texture and draws it, while presentSoon limits
// how often that happens and leaves a flag for processEvents or eventsWaiting to honour. Inward,
// processEvents offers each event to the plugin hooks, handles quit and window events itself, and
// dispatches the rest as host events. The private window pointer doubles as the "is open" test for
// the other functions, so openWindow leaves it null unless a renderer could be made too. Without
// SDL, stubs behave as if no window could be opened.
void* stWindow = nullptr;

// Hooks a plugin may set (exported as "preMessageHook" and
// "firstMessageHook"): called with (window, SDL event type, 0, the SDL_Event)
// first for every event, and for the events the host does not handle; a
// non-zero answer means handled.
using MessageHook = int32_t (*)(void*, uint32_t, uintptr_t, void*);
MessageHook preMessageHook = nullptr;
MessageHook firstMessageHook = nullptr;

namespace {
const modules::ExportRow windowExports[] = {
    modules::dataRow("", "stWindow", &stWindow),
    modules::dataRow("", "preMessageHook", &preMessageHook),
    modules::dataRow("", "firstMessageHook", &firstMessageHook),
};
MORROW_EXPORTS(windowExports);
}  // namespace

#ifdef MORROW_HAVE_SDL
namespace {
SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int32_t textureWidth = 0, textureHeight = 0;
SDL_Cursor* cursor = nullptr;
Buttons buttons;
uint16_t keyModifiers = 0;  // SDL's modifiers as the last key event left them
uint32_t lastPresent = 0;
bool presentPending = false;
bool exposed = true;  // the window's pixels need a present though nothing changed
constexpr uint32_t presentInterval = 10;  // ms between presents while drawing

void askToQuit() {
  if (askYesNo("Morrow", "Quit Morrow without saving?")) {
    api.DestroyWindow(window);
    window = nullptr;
    stWindow = nullptr;
    hostExit(1);
  }
}
}  // namespace

namespace {
bool screenSaverOff = false;
std::string titleFor(const char* imageName) { return std::string("Morrow! (") + imageName + ")"; }
}  // namespace

bool openWindow(const char* imageName, int32_t width, int32_t height) {
  if (window) return true;
  if (!loadLibrary()) return false;
  // SIGINT and SIGTERM keep ending the program (SDL would turn them into a
  // window close, which asks first).
  api.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The screen saver stays on unless the image asks otherwise.
  api.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (api.Init(SDL_INIT_VIDEO) != 0) return false;
  window = api.CreateWindow(titleFor(imageName).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_RESIZABLE);
  if (window) renderer = api.CreateRenderer(window, -1, 0);
  if (!renderer) renderer = window ? api.CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (!renderer) {
    if (window) api.DestroyWindow(window);
    window = nullptr;
    api.Quit();
    return false;
  }
  stWindow = window;
  if (screenSaverOff) api.DisableScreenSaver();
  api.StartTextInput();
  api.SetRenderDrawColor(renderer, 0, 0, 0, 255);
  api.RenderClear(renderer);
  api.RenderPresent(renderer);
  return true;
}

bool windowOpen() { return window != nullptr; }

namespace {
bool wanted = false;
int32_t wantedWidth = 0, wantedHeight = 0;
}  // namespace

void wantWindow(int32_t width, int32_t height) {
  wanted = true;
  wantedWidth = width, wantedHeight = height;
}

bool wantedWindowSize(int32_t* width, int32_t* height) {
  if (!wanted || window) return false;
  *width = wantedWidth, *height = wantedHeight;
  return true;
}

bool openWantedWindow(const char* imageName) {
  if (window) return true;
  if (!wanted) return false;
  wanted = false;  // one try: a display that cannot be opened stays headless
  return openWindow(imageName, wantedWidth, wantedHeight);
}

const char* videoDriver() { return window ? api.GetCurrentVideoDriver() : nullptr; }

void setTitle(const char* imageName) {
  if (window) api.SetWindowTitle(window, titleFor(imageName).c_str());
}

void keepScreenSaverOff(bool on) {
  screenSaverOff = on;
  if (window) on ? api.DisableScreenSaver() : api.EnableScreenSaver();
}

bool screenSaverKeptOff() { return screenSaverOff; }

void present() {
  if (!window) return;
  presentPending = false;
  lastPresent = api.GetTicks();
  const display::Frame& f = display::frame;
  if (f.width <= 0 || f.height <= 0) return;
  if (!texture || textureWidth != f.width || textureHeight != f.height) {
    if (texture) api.DestroyTexture(texture);
    texture = api.CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
    if (!texture) return;
    textureWidth = f.width, textureHeight = f.height;
    display::dirtyRect = {0, 0, f.width, f.height};
  }
  display::Rect d = display::dirtyRect;
  // Nothing new to show and the window kept its pixels: an idle image
  // polling for input costs no copy of the whole window.
  if (d.empty() && !exposed) return;
  exposed = false;
  display::dirtyRect = {};
  if (!d.empty()) {
    SDL_Rect r = {d.left, d.top, d.right - d.left, d.bottom - d.top};
    api.UpdateTexture(texture, &r, f.pixels.data() + static_cast<size_t>(d.top) * f.width + d.left, f.width * 4);
  }
  SDL_Rect whole = {0, 0, f.width, f.height};
  api.RenderClear(renderer);
  api.RenderCopy(renderer, texture, nullptr, &whole);
  api.RenderPresent(renderer);
}

void presentSoon() {
  if (!window) return;
  if (api.GetTicks() - lastPresent >= presentInterval) present();
  else presentPending = true;
}

void processEvents() {
  if (!window) return;
  SDL_Event e;
  input::HostEvent translated[8];
  while (window && api.PollEvent(&e)) {
    if (preMessageHook && preMessageHook(window, e.type, 0, &e)) continue;
    if (e.type == SDL_QUIT) {
      askToQuit();
      continue;
    }
    if (e.type == SDL_WINDOWEVENT) {
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: askToQuit(); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          input::hasFocus = true;
          keyModifiers = static_cast<uint16_t>(api.GetModState());  // keys held while away
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST: input::hasFocus = false; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          exposed = true;
          display::unite(display::invalidRect, {0, 0, display::frame.width, display::frame.height});
          break;
        default: break;
      }
      continue;
    }
    // An event read late keeps its own moment: the modifiers the key events
    // before it left (SDL's current state may have moved on: an Alt-chord's
    // text comes after its key) and the time it happened.
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) keyModifiers = e.key.keysym.mod;
    const uint16_t mod = keyModifiers;
    uint32_t waited = api.GetTicks() - e.common.timestamp;
    uint32_t time = hostMillisecondClock() - (waited < 60000 ? waited : 0);
    int n = translateEvent(e, mod, time, buttons, translated);
    if (n == 0) {
      if (firstMessageHook) firstMessageHook(window, e.type, 0, &e);
      continue;
    }
    for (int i = 0; i < n; i++) input::dispatch(translated[i]);
  }
  if (presentPending) present();
}

void windowSize(int32_t* width, int32_t* height) {
  if (!window) return;
  int w = 0, h = 0;
  api.GetWindowSize(window, &w, &h);
  *width = w, *height = h;
}

int32_t windowDepth() {
  if (!window) return 0;
  uint32_t format = api.GetWindowPixelFormat(window);
  if (format == SDL_PIXELFORMAT_UNKNOWN) return 0;
  int bytes = SDL_BYTESPERPIXEL(format);
  return bytes == 4 ? 32 : SDL_BITSPERPIXEL(format);
}

bool setWindowSize(int32_t width, int32_t height) {
  if (!window) return false;
  api.SetWindowSize(window, width, height);
  return true;
}

bool setFullScreen(bool on) {
  if (!window) return false;
  return api.SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void setCursor(const uint32_t* bits, const uint32_t* mask, int32_t hotX, int32_t hotY) {
  if (!window) return;
  display::CursorBitmaps c = display::cursorBitmaps(bits, mask);
  SDL_Cursor* made = api.CreateCursor(c.data.data(), c.mask.data(), 16, 16, hotX, hotY);
  if (!made) return;
  api.SetCursor(made);
  if (cursor) api.FreeCursor(cursor);
  cursor = made;
}

namespace {
// A message box with these buttons (the last one Escape's): the index of
// the button chosen, or -1 when the box was closed or could not be shown.
// Its text is wrapped to the boxes' width, and it has no parent window: SDL
// then centres it on the screen (beside a parent it may reach past the
// screen's edge).
int showBox(uint32_t kind, const char* caption, std::string_view text, const std::vector<std::string>& buttons,
            int returnButton = -1) {
  std::vector<SDL_MessageBoxButtonData> buttonData;
  for (size_t i = 0; i < buttons.size(); i++) {
    uint32_t flags = i + 1 == buttons.size() ? static_cast<uint32_t>(SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT) : 0u;
    if (static_cast<int>(i) == returnButton) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttonData.push_back({flags, static_cast<int>(i), buttons[i].c_str()});
  }
  const std::string wrapped = prefs::wrapForBox(text);
  const SDL_MessageBoxData box = {kind, nullptr, caption, wrapped.c_str(), static_cast<int>(buttonData.size()),
                                  buttonData.data(), nullptr};
  int chosen = -1;
  if (api.ShowMessageBox(&box, &chosen) != 0) return -1;
  return chosen;
}

int choose(const prefs::Page& page) {
  return showBox(SDL_MESSAGEBOX_INFORMATION, "Morrow", page.text, page.buttons);
}
}  // namespace

void showPreferencesMenu() {
  if (!window) return;
  const auto menu = prefs::menu();
  for (;;) {
    const int top = choose(prefs::topPage());
    if (top < 0 || top >= static_cast<int>(menu.size())) return;  // Close
    const prefs::SubMenu& sub = menu[static_cast<size_t>(top)];
    for (;;) {
      const int chosen = choose(prefs::subPage(sub));
      if (chosen < 0 || chosen >= static_cast<int>(sub.items.size())) break;  // Back
      prefs::menuCommand(static_cast<uint32_t>(sub.items[static_cast<size_t>(chosen)].id));
    }
  }
}

void waitForMouseInput(int32_t ms) {
  if (!window) return;
  uint32_t until = api.GetTicks() + static_cast<uint32_t>(ms);
  do {
    api.PumpEvents();
    if (api.HasEvents(SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP)) return;
    api.Delay(1);
  } while (static_cast<int32_t>(until - api.GetTicks()) > 0);
}

bool eventsWaiting() {
  if (!window) return false;
  if (presentPending) present();
  api.PumpEvents();
  return api.HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void showMessageBox(const char* caption, const char* text, bool error) {
  if (window) showBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, caption, text, {"OK"}, 0);
}

bool askYesNo(const char* caption, const char* text) {
  // Buttons in the order SDL shows them: No (Escape), then Yes (Return).
  return window && showBox(SDL_MESSAGEBOX_WARNING, caption, text, {"Yes", "No"}, 0) == 0;
}

#else
bool openWindow(const char*, int32_t, int32_t) { return false; }
bool windowOpen() { return false; }
void wantWindow(int32_t, int32_t) {}
bool wantedWindowSize(int32_t*, int32_t*) { return false; }
bool openWantedWindow(const char*) { return false; }
const char* videoDriver() { return nullptr; }
void setTitle(const char*) {}
namespace {
bool screenSaverOff = false;
}  // namespace
void keepScreenSaverOff(bool on) { screenSaverOff = on; }
bool screenSaverKeptOff() { return screenSaverOff; }
void processEvents() {}
void present() {}
void presentSoon() {}
void windowSize(int32_t*, int32_t*) {}
int32_t windowDepth() { return 0; }
bool setWindowSize(int32_t, int32_t) { return false; }
bool setFullScreen(bool) { return false; }
void setCursor(const uint32_t*, const uint32_t*, int32_t, int32_t) {}
void showPreferencesMenu() {}
void waitForMouseInput(int32_t) {}
bool eventsWaiting() { return false; }
void showMessageBox(const char*, const char*, bool) {}
bool askYesNo(const char*, const char*) { return false; }
#endif

}  // namespace sdl
