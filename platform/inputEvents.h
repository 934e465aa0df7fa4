// Input: what the window's input messages do, over a small host-event
// record that the SDL host fills (platform/sdl/sdlEvents.cpp) and tests
// inject. Two paths reach the image:
//  - polling (no input semaphore registered): `mousePosition`,
//    `buttonState` and a ring of 64 keystrokes, read by primitives 90, 107-109;
//  - events (an input semaphore index registered, primitive 93): every
//    mouse and key message becomes an 8-word record in a ring of 500,
//    fetched by primitive 94.
//
// buttonState: bits 0-2 the mouse buttons (4 red, 2 yellow, 1 blue), bits
// 3-6 the modifiers (8 shift, 16 control, 32 option, 64 command).
// A keystroke: the image's character code in bits 0-7, the modifiers in
// bits 8-11 (256 shift, 512 control, 1024 option, 2048 command), that is
// code | (buttonState & ~7) << 5.
//
// Event records (words):
//   mouse: 1, time, x, y, buttons (4 red 2 yellow 1 blue), modifiers, 0, 0
//   key:   2, time, code, press (1 down, 2 up, 0 stroke), modifiers, 0, 0, 0
//   wheel: 7, time, x, y, notches away from the user, modifiers, notches right, 0
// with modifiers 1 shift, 2 control, 8 alt. Type 0 is no event.
//
// The wheel is a wheel record once the image asked for them (wheelEvents),
// else Control with an arrow key for each notch (up 30 away from the user,
// down 31 towards, left 28, right 29), as images that know no wheel record
// scroll: a keystroke on the polling path, key down, stroke and up records
// on the event path.
//
// On the polling path a press and release between two polls are both seen:
// every change of the buttons is queued with where it happened, and each
// poll of the buttons takes the oldest.
#pragma once

#include <array>
#include <cstdint>

namespace input {

// Host virtual-key codes (the numbering the key map is written in; the SDL
// host translates its keys into these).
enum VirtualKey : int32_t {
  vkCancel = 3, vkBack = 8, vkTab = 9, vkReturn = 13, vkShift = 16, vkControl = 17, vkMenu = 18,
  vkEscape = 27, vkSpace = 32, vkPrior = 33, vkNext = 34, vkEnd = 35, vkHome = 36, vkLeft = 37,
  vkUp = 38, vkRight = 39, vkDown = 40, vkInsert = 45, vkDelete = 46, vkF1 = 112, vkF2 = 113,
  vkF4 = 115,
};

// One input message of the window.
struct HostEvent {
  enum Kind : uint8_t { none, mouseMove, mouseDown, mouseUp, keyDown, keyUp, character, wheel };
  Kind kind = none;
  uint32_t time = 0;      // milliseconds
  int32_t x = 0, y = 0;   // window pixels (mouse)
  bool left = false, right = false, middle = false;  // buttons held after the message
  bool shift = false, control = false, alt = false;  // modifier keys held
  int32_t key = 0;        // keyDown/keyUp: the virtual key; character: the host character
  int32_t wheelX = 0, wheelY = 0;  // wheel: notches right and away from the user
};

// The virtual key map: Return, Page Up/Down, End, Home, the arrows, Insert
// and Delete to the image's key codes; 0 for every other key.
int32_t mapVirtualKey(int32_t virtualKey);
// Red 4, yellow 2 and blue 1 from the physical buttons held, under the
// preferences' mouse mapping.
int32_t mappedButtons(bool left, bool right, bool middle);
// Host character (0-255) to the image's character and back (a permutation).
extern const std::array<uint8_t, 256> hostToImageCharTable;
extern const std::array<uint8_t, 256> imageToHostCharTable;

constexpr int keyBufferSize = 64;
constexpr int eventBufferSize = 500;
using EventRecord = std::array<int32_t, 8>;

struct PollingState {
  uint32_t mouseX = 0, mouseY = 0;  // unsigned 16 bits each
  int32_t buttonState = 0;
  std::array<int32_t, keyBufferSize> keys{};
  int keyRead = 0, keyWrite = 0;
  uint32_t keyOverflows = 0;
};
extern PollingState polling;
extern int32_t inputSemaphoreIndex;
extern bool wheelEvents;
extern bool hasFocus;

// The input part of the window procedure for one message. Answers true
// when the message was handled (false: the host's default handling, e.g.
// F4). F2 shows the preferences menu.
bool dispatch(const HostEvent& event);

// Queued event records, oldest first. queueEvent adds one as the window's
// input does (the oldest is lost when the ring is full).
int queuedEvents();
void queueEvent(const EventRecord& record);
bool nextEvent(EventRecord& record);  // false when none is queued
// The polling keystroke ring: -1 when empty; take consumes the key and
// makes its modifiers current in buttonState.
int32_t takeKeystroke();
int32_t peekKeystroke();

// The polling path's buttons: the oldest change not yet polled (with the
// modifiers held then), else buttonState as it stands.
int32_t takeButtonState();
// The polling path's mouse point, (x << 16) | y: where the oldest change
// not yet polled happened, else where the mouse is.
int32_t polledMousePoint();

// Everything back to the start of a run: polling path, empty rings (tests).
void reset();

}  // namespace input
