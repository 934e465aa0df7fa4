// Display and window operations of the host: the frame buffer and repaint
// path (display.h) shared by both hosts, the SDL window when one is open,
// else the headless display.
#include <algorithm>

#include "platform/display.h"
#include "platform/host.h"
#include "platform/inputEvents.h"
#include "platform/preferences.h"
#include "platform/sdl/sdlHost.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/imageLoader.h"
#include "vm/primitives/displayPrimitives.h"

namespace display {

// Turns the image's display form into host pixels in one shared frame, and passes input polls on
// to the input state, with or without a window. hostShowDisplay clips a rectangle, converts it
// into frame and adds it to dirtyRect, then asks the SDL side to present if a window is ready.
// Under the defer preference rectangles gather in invalidRect instead, until hostProcessEvents or
// hostForceDisplayUpdate delivers them through repaint. The rectangles and paintPending are shared
// by these steps without a lock, so the calls must stay on one thread.
Frame frame;
Rect updateRect{}, invalidRect{}, dirtyRect{};
bool paintPending = false;
uint32_t showCount = 0;

// An empty side is skipped so that its coordinates cannot stretch the result. Otherwise the result
// is the box around both, gaps included: {0, 0, 10, 10} and {20, 5, 30, 15} give {0, 0, 30, 15}.
void unite(Rect& into, Rect r) {
  if (r.empty()) return;
  if (into.empty()) {
    into = r;
    return;
  }
  into = {std::min(into.left, r.left), std::min(into.top, r.top), std::max(into.right, r.right),
          std::max(into.bottom, r.bottom)};
}

void repaint(Rect r) {
  if (r.empty()) return;
  updateRect = r;
  // Makes hostShowDisplay draw updateRect instead of the rectangle it is passed, and skip the
  // deferral that would only queue the area again.
  paintPending = true;
  prims::fullDisplayUpdate();
  paintPending = false;  // a display the routine did not show leaves nothing pending
}

void deliverPendingRepaint() {
  if (invalidRect.empty()) return;
  Rect r = invalidRect;
  // Cleared before the repaint, so an area added while it runs is kept for the next delivery.
  invalidRect = {};
  repaint(r);
}

void reset() {
  frame = {};
  updateRect = invalidRect = dirtyRect = {};
  paintPending = false;
  showCount = 0;
}

namespace {
uint32_t lastFullScreenRequest = 0;

void ensureFrame(int32_t width, int32_t height, int32_t depth) {
  // A change of depth alone also refills the frame and marks all of it dirty, although the number
  // of pixels stays the same.
  if (frame.width == width && frame.height == height && frame.depth == depth) return;
  frame.width = width, frame.height = height, frame.depth = depth;
  frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
  dirtyRect = {0, 0, width, height};
}
}  // namespace

}  // namespace display

using namespace display;

namespace {
// Opens the wanted window once the image uses its display, with the full
// screen setting the image was saved with.
bool windowReady() {
  if (sdl::windowOpen()) return true;
  if (!sdl::openWantedWindow(hostImageName())) return false;
  hostSetFullScreen(static_cast<int32_t>(memory::fullScreenFlag));
  return true;
}
}  // namespace

bool hostHasWindow() { return sdl::windowOpen(); }

bool hostOpenWindow() { return windowReady(); }

bool hostProcessEvents() {
  if (sdl::windowOpen()) sdl::processEvents();
  deliverPendingRepaint();
  // Asked again because a repaint that reaches hostShowDisplay can open the window through
  // windowReady.
  if (sdl::windowOpen()) sdl::present();
  return true;
}

int32_t hostShowDisplay(const uint32_t* pixels, int32_t width, int32_t height, int32_t depth,
                        int32_t left, int32_t right, int32_t top, int32_t bottom) {
  if (right < left || top > bottom) return 1;
  if (paintPending) {
    paintPending = false;  // the repaint's rectangle stands
  } else {
    updateRect = {left, top, right, bottom};
    // Deferring only records the area; the pixels are read later, when the repaint runs. The
    // interpreter's own deferDisplayUpdates flag turns this path off.
    if (prefs::deferDisplayUpdate && !interp::deferDisplayUpdates) {
      unite(invalidRect, updateRect);
      return 1;
    }
  }
  Rect r = updateRect;
  if (r.empty()) return 1;
  // Clipping keeps the conversion inside both the form and the frame: with width 640, left -5 and
  // right 700 become 0 and 640. A rectangle wholly outside collapses and is dropped below.
  r.left = std::clamp(r.left, 0, width), r.right = std::clamp(r.right, 0, width);
  r.top = std::clamp(r.top, 0, height), r.bottom = std::clamp(r.bottom, 0, height);
  if (r.empty() || !depthSupported(depth)) return 1;
  updateRect = r;
  ensureFrame(width, height, depth);
  convertRect({pixels, static_cast<size_t>(formWords(width, height, depth))}, width, height, depth, r,
              frame.pixels);
  unite(dirtyRect, r);
  showCount++;
  if (windowReady()) sdl::presentSoon();
  return 1;
}

int32_t hostForceDisplayUpdate() {
  // The same test as in hostShowDisplay, so the gathered area is delivered here only while
  // deferral is in force.
  if (prefs::deferDisplayUpdate && !interp::deferDisplayUpdates) deliverPendingRepaint();
  if (windowReady()) sdl::present();
  return 1;
}

int32_t hostScreenSize() {
  int32_t w = headlessWidth, h = headlessHeight;
  if (sdl::windowOpen()) sdl::windowSize(&w, &h);
  else sdl::wantedWindowSize(&w, &h);
  // Each side is cut to 16 bits so that neither spills into the other: 1024 by 768 gives 1024 *
  // 65536 + 768 = 67109632.
  return static_cast<int32_t>((static_cast<uint32_t>(w) & 0xFFFF) << 16 | (static_cast<uint32_t>(h) & 0xFFFF));
}

int32_t hostScreenDepth() { return sdl::windowOpen() ? sdl::windowDepth() : headlessDepth; }

int32_t hostHasDisplayDepth(int32_t depth) { return depthSupported(depth) ? 1 : 0; }

int32_t hostSetDisplayMode(int32_t depth, int32_t width, int32_t height, int32_t fullScreen) {
  // windowReady may open the window even when the size is then refused below.
  if (!depthSupported(depth) || !windowReady()) return 0;
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return 0;
  if (!sdl::setWindowSize(width, height)) return 0;
  hostSetFullScreen(fullScreen);
  return 1;
}

int32_t hostSetFullScreen(int32_t flag) {
  uint32_t f = flag ? 1 : 0;
  if (!sdl::windowOpen() || f == lastFullScreenRequest) return 1;
  // Only a switch that succeeded is recorded, so a failed request can be tried again, while a
  // repeated one returns above without touching the window.
  if (sdl::setFullScreen(f != 0)) {
    memory::fullScreenFlag = f;
    lastFullScreenRequest = f;
  }
  return 1;
}

int32_t hostSetCursor(const uint32_t* bits, int32_t offsetX, int32_t offsetY, const uint32_t* mask) {
  // The image gives the hot spot as negative offsets: -3 becomes column 3.
  if (sdl::windowOpen()) sdl::setCursor(bits, mask, -offsetX, -offsetY);
  return 1;
}

int32_t hostPrintForm(const uint32_t*, int32_t, int32_t, int32_t, double, double, int32_t) { return 0; }

// --- input ---------------------------------------------------------------------------
namespace {
// "Reduce CPU usage": a poll with no button down first waits a little for
// the mouse.
void pollingWait() {
  bool reduce = prefs::reduceCPUUsage || (prefs::reduceBackgroundCPUUsage && !input::hasFocus);
  if (reduce && (input::polling.buttonState & 7) == 0 && sdl::windowOpen()) sdl::waitForMouseInput(5);
}
}  // namespace

int32_t hostGetMousePoint() {
  pollingWait();
  hostProcessEvents();
  return input::polledMousePoint();
}

int32_t hostGetButtonState() {
  pollingWait();
  hostProcessEvents();
  return input::takeButtonState();
}

int32_t hostGetKeystroke() {
  hostProcessEvents();
  return input::takeKeystroke();
}

int32_t hostPeekKeystroke() {
  hostProcessEvents();
  return input::peekKeystroke();
}

int32_t hostSetInputSemaphore(int32_t index) {
  input::inputSemaphoreIndex = index;
  return 1;
}

int32_t hostSetWheelEvents(int32_t on) {
  input::wheelEvents = on != 0;
  return 1;
}

int32_t hostGetNextEvent(int32_t record[8]) {
  input::EventRecord r;
  // Events are pumped only when the queue is empty, so a burst already queued is handed out record
  // by record without going back to the window each time.
  if (!input::queuedEvents()) hostProcessEvents();
  if (input::nextEvent(r)) std::copy(r.begin(), r.end(), record);
  return 1;
}

void hostShowPreferencesMenu() {
  if (sdl::windowOpen()) sdl::showPreferencesMenu();
}

