// The window's input messages on the polling and the event path (see
// inputEvents.h). Main thread only, no lock.
#include "platform/inputEvents.h"

#include "platform/host.h"
#include "platform/imageCharacters.h"
#include "platform/preferences.h"
#include "vm/interpreter/processes.h"

namespace input {

// Turns host input messages into what the image reads. dispatch picks the path for each message
// from inputSemaphoreIndex: at zero it updates polling, the keystroke ring and the queue of button
// changes, otherwise it appends records to the events ring through nextSlot. The image's side
// drains these with takeKeystroke, takeButtonState, polledMousePoint and nextEvent. Characters
// pass through imageCodeOf and special keys through mapVirtualKey on both paths. When a ring or
// the queue is full the oldest entry gives way, so the newest input is kept.
const std::array<uint8_t, 256> hostToImageCharTable = [] {
  std::array<uint8_t, 256> t{};
  static constexpr uint8_t high[128] = {
      173, 176, 226, 196, 227, 201, 160, 224, 246, 228, 178, 220, 206, 179, 182, 183,  // 128
      184, 212, 213, 210, 211, 165, 208, 209, 247, 170, 185, 221, 207, 186, 189, 217,  // 144
      202, 193, 162, 163, 219, 180, 195, 164, 172, 169, 187, 199, 194, 197, 168, 248,  // 160
      161, 177, 198, 215, 171, 181, 166, 225, 252, 218, 188, 200, 222, 223, 240, 192,  // 176
      203, 231, 229, 204, 128, 129, 174, 130, 233, 131, 230, 232, 237, 234, 235, 236,  // 192
      245, 132, 241, 238, 239, 205, 133, 249, 175, 244, 242, 243, 134, 250, 251, 167,  // 208
      136, 135, 137, 139, 138, 140, 190, 141, 143, 142, 144, 145, 147, 146, 148, 149,  // 224
      253, 150, 152, 151, 153, 155, 154, 214, 191, 157, 156, 158, 159, 254, 255, 216,  // 240
  };
  for (int i = 0; i < 128; i++) t[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 128; i++) t[128 + i] = high[i];
  return t;
}();

// Built by inverting the table above, so it must stay defined after it: within one source file
// such tables are initialized in order. Host 128 maps to 173, so entry 173 here is 128. Two equal
// entries above would leave a code here without its host character.
const std::array<uint8_t, 256> imageToHostCharTable = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) t[hostToImageCharTable[i]] = static_cast<uint8_t>(i);
  return t;
}();

int32_t mapVirtualKey(int32_t vk) {
  switch (vk) {
    case vkReturn: return 13;
    case vkPrior: return 11;
    case vkNext: return 12;
    case vkEnd: return 4;
    case vkHome: return 1;
    case vkLeft: return 28;
    case vkUp: return 30;
    case vkRight: return 29;
    case vkDown: return 31;
    case vkInsert: return 5;
    case vkDelete: return 127;
    default: return 0;
  }
}

int32_t mappedButtons(bool left, bool right, bool middle) {
  bool red, yellow = false, blue = false;
  // The one-button setting is tested first, so it wins when both settings are on. Buttons held
  // together combine: left and right give 4 + 2 = 6 in the default mapping.
  if (prefs::oneButtonMouse) {
    red = left || right || middle;
  } else if (prefs::threeButtonMouse) {
    red = left, yellow = middle, blue = right;
  } else {
    red = left, yellow = right, blue = middle;
  }
  return (red ? 4 : 0) | (yellow ? 2 : 0) | (blue ? 1 : 0);
}

PollingState polling;
int32_t inputSemaphoreIndex = 0;
bool wheelEvents = false;
bool hasFocus = false;

namespace {

std::array<EventRecord, eventBufferSize> events{};
// The ring is empty when both indices are equal, so one slot stays unused to tell full from empty.
int eventRead = 0, eventWrite = 0;
// Keystrokes kept; the ring holds keyBufferSize of them.
int keyCount = 0;

// Button changes on the polling path not yet polled, oldest first.
struct ButtonChange {
  int32_t state;
  uint32_t x, y;
};
constexpr int buttonQueueSize = 16;
std::array<ButtonChange, buttonQueueSize> buttonChanges{};
int buttonRead = 0, buttonCount = 0;
int32_t lastQueuedButtons = 0;

// --- polling path ----------------------------------------------------------------
void storePosition(const HostEvent& e) {
  // The mask keeps 16 bits, so a position left of the window wraps: -1 is stored as 65535.
  polling.mouseX = static_cast<uint32_t>(e.x) & 0xFFFF;
  polling.mouseY = static_cast<uint32_t>(e.y) & 0xFFFF;
}

// The modifier bits of buttonState from the keys held.
void setModifiers(const HostEvent& e) {
  int32_t m = e.shift ? 8 : 0;
  // Control and Alt held together count as one modifier of their own, 32, and not as 16 + 64.
  if (e.control && !e.alt) m += 16;
  if (e.alt && !e.control) m += 64;
  if (e.alt && e.control) m += 32;
  polling.buttonState = (polling.buttonState & 7) | m;
}

// The buttons alone (the modifiers follow): the left button is red, blue
// with Control, yellow with Alt; without it the other buttons as mapped.
void setButtons(const HostEvent& e) {
  int32_t b;
  // A held left button decides alone here; the right and middle buttons count only without it.
  if (e.left) b = e.control ? 1 : e.alt ? 2 : 4;
  else b = mappedButtons(false, e.right, e.middle);
  polling.buttonState = b;
}

// After a press or release: the new state queued when its buttons changed
// (the oldest change is lost when the queue is full).
void queueButtonChange() {
  // A change of modifiers alone queues nothing, as the three button bits are what is compared.
  if ((polling.buttonState & 7) == lastQueuedButtons) return;
  lastQueuedButtons = polling.buttonState & 7;
  if (buttonCount == buttonQueueSize) {
    buttonRead = (buttonRead + 1) % buttonQueueSize;
    buttonCount--;
  }
  buttonChanges[static_cast<size_t>((buttonRead + buttonCount) % buttonQueueSize)] = {
      polling.buttonState, polling.mouseX, polling.mouseY};
  buttonCount++;
}

void putKey(int32_t key) {
  polling.keys[static_cast<size_t>(polling.keyWrite)] = key;
  polling.keyWrite = (polling.keyWrite + 1) % keyBufferSize;
  // The write index has already gone round to the oldest key when the ring is full, so the store
  // above replaced it and keyRead must step past it. keyCount tells full from empty, since the two
  // indices are equal in both cases.
  if (keyCount == keyBufferSize) {
    polling.keyRead = (polling.keyRead + 1) % keyBufferSize;  // the oldest is lost
    polling.keyOverflows++;
  } else {
    keyCount++;
  }
}

// Moves the modifiers from bits 3-6 of buttonState to bits 8-11 of a keystroke: shift 8 becomes
// 256, command 64 becomes 2048.
int32_t modifierBits() { return (polling.buttonState & 0x78) << 5; }

bool handleVirtualKey(int32_t vk) {
  if (vk == vkF2) {
    hostShowPreferencesMenu();
    return true;
  }
  if (vk == vkCancel) {
    interp::noteUserInterrupt();
    return true;
  }
  int32_t code = mapVirtualKey(vk);
  // Keys outside the map are reported as not handled; letters and digits reach the ring by their
  // character message instead.
  if (code == 0) return false;
  if (code == interp::interruptKeycode) interp::noteUserInterrupt();
  else putKey(code | modifierBits());
  return true;
}

// The image's code of a host character: through the table up to 255, above
// it the Mac Roman character of that code point (the euro sign, curly
// quotes, dashes...); -1 for none.
int32_t imageCodeOf(int32_t character) {
  if (character < 0) return -1;
  if (character <= 255) return hostToImageCharTable[static_cast<size_t>(character)];
  return imageCharacters::codeOf(static_cast<uint32_t>(character));
}

void recordKeystroke(int32_t character) {
  if (character == 13) return;  // Return comes as a key
  const int32_t code = imageCodeOf(character);
  if (code < 0) return;
  int32_t key = code | modifierBits();
  // The modifiers are part of this comparison, so the interrupt key is caught here with exactly
  // the modifiers it is defined with, and it never enters the ring.
  if (key == interp::interruptKeycode) interp::noteUserInterrupt();
  else putKey(key);
}

// --- event path --------------------------------------------------------------------
EventRecord& nextSlot() {
  EventRecord& slot = events[static_cast<size_t>(eventWrite)];
  // The index moves on before the caller fills the slot, so the returned reference has to be
  // assigned at once.
  eventWrite = (eventWrite + 1) % eventBufferSize;
  if (eventWrite == eventRead) eventRead = (eventRead + 1) % eventBufferSize;  // at most 499 kept
  return slot;
}

void recordMouse(const HostEvent& e) {
  int32_t buttons = mappedButtons(e.left, e.right, e.middle);
  // Just a lone red button is recoloured; a chord such as 6 stays as it is. Alt gives blue and
  // Control yellow here, the other way round from setButtons on the polling path.
  if (buttons == 4) {
    if (e.alt && !e.control) buttons = 1;
    else if (e.control && !e.alt) buttons = 2;
  }
  int32_t modifiers = (e.shift ? 1 : 0) | (e.control ? 2 : 0) | (e.alt ? 8 : 0);
  nextSlot() = {1, static_cast<int32_t>(e.time), static_cast<int16_t>(e.x), static_cast<int16_t>(e.y),
                buttons, modifiers, 0, 0};
}

void recordWheel(const HostEvent& e) {
  int32_t modifiers = (e.shift ? 1 : 0) | (e.control ? 2 : 0) | (e.alt ? 8 : 0);
  nextSlot() = {7, static_cast<int32_t>(e.time), static_cast<int16_t>(e.x), static_cast<int16_t>(e.y),
                e.wheelY, modifiers, e.wheelX, 0};
}

// Control with an arrow for each notch (see inputEvents.h): keystrokes
// when polling, else each key's down, stroke and up.
void wheelAsKeys(const HostEvent& e, bool eventPath) {
  // One notch up is the keystroke 30 + 512 = 542 when polling, 798 with Shift. On the event path
  // it is three records, with press 1, 0 and 2 in that order.
  auto press = [&](int32_t code) {
    if (!eventPath) return putKey(code | 512 | (e.shift ? 256 : 0));
    const int32_t modifiers = 2 | (e.shift ? 1 : 0);
    for (int32_t p : {1, 0, 2}) nextSlot() = {2, static_cast<int32_t>(e.time), code, p, modifiers, 0, 0, 0};
  };
  // Counts towards zero from either sign, so wheelY -2 presses the down arrow twice and 0 presses
  // nothing.
  for (int32_t n = e.wheelY; n != 0; n += n > 0 ? -1 : 1) press(n > 0 ? 30 : 31);
  for (int32_t n = e.wheelX; n != 0; n += n > 0 ? -1 : 1) press(n > 0 ? 29 : 28);
}

void recordKey(const HostEvent& e) {
  // A character without an image code is not recorded.
  const int32_t character = imageCodeOf(e.key);
  if (character < 0) return;
  // A character message must not go through the key map, because the numbers overlap: 37 is both
  // the left arrow's virtual key and the percent character.
  int32_t vk = e.kind == HostEvent::character ? 0 : mapVirtualKey(e.key);
  int32_t code, press;
  switch (e.kind) {
    case HostEvent::keyDown: press = 1, code = vk ? vk : character; break;
    case HostEvent::keyUp: press = 2, code = character; break;
    default:
      // The stroke of Return was already recorded with its key down; taking the character too
      // would give it twice.
      if (e.key == 13) return;
      press = 0, code = character;
  }
  bool alt = e.alt, control = e.control;
  if (alt && control) alt = control = false;  // AltGr
  int32_t modifiers = (alt ? 8 : 0) | (e.shift ? 1 : 0) | (control ? 2 : 0);
  EventRecord r = {2, static_cast<int32_t>(e.time), code, press, modifiers, 0, 0, 0};
  nextSlot() = r;
  // Left arrow (37) gives a down record with code 28 and then a stroke with the same code. Other
  // keys get their stroke from the character message that follows.
  if (press == 1 && vk != 0) {
    r[3] = 0;  // the stroke that goes with a mapped key's down
    nextSlot() = r;
  }
}

}  // namespace

bool dispatch(const HostEvent& e) {
  const bool eventPath = inputSemaphoreIndex != 0;
  switch (e.kind) {
    case HostEvent::mouseMove:
      if (eventPath) recordMouse(e);
      else storePosition(e);
      return true;
    case HostEvent::mouseDown:
    case HostEvent::mouseUp:
      hasFocus = true;
      if (eventPath) {
        recordMouse(e);
      } else {
        // The order matters: setButtons overwrites the whole buttonState, setModifiers puts the
        // modifiers back, and queueButtonChange then copies the finished state with the position
        // just stored.
        storePosition(e);
        setButtons(e);
        setModifiers(e);
        queueButtonChange();
      }
      return true;
    case HostEvent::keyDown:
      if (eventPath) {
        recordKey(e);
        if (e.key == vkF2) hostShowPreferencesMenu();
        // F4 is recorded and still answered as not handled, so the host can act on it as well.
        return e.key != vkF4;
      }
      // The modifiers come first because handleVirtualKey reads them back from buttonState when it
      // composes the keystroke.
      setModifiers(e);
      return handleVirtualKey(e.key);
    case HostEvent::keyUp:
      if (eventPath) recordKey(e);
      else setModifiers(e);
      return true;
    case HostEvent::character:
      if (eventPath) {
        recordKey(e);
      } else {
        setModifiers(e);
        recordKeystroke(e.key);
      }
      return true;
    case HostEvent::wheel:
      if (eventPath && wheelEvents) recordWheel(e);
      else wheelAsKeys(e, eventPath);
      return true;
    case HostEvent::none: break;
  }
  return false;
}

void queueEvent(const EventRecord& record) { nextSlot() = record; }

// Adding the ring's size keeps the difference from going negative after a wrap: write 3 and read
// 498 give 5.
int queuedEvents() { return (eventWrite - eventRead + eventBufferSize) % eventBufferSize; }

bool nextEvent(EventRecord& record) {
  if (eventRead == eventWrite) return false;
  record = events[static_cast<size_t>(eventRead)];
  eventRead = (eventRead + 1) % eventBufferSize;
  return true;
}

int32_t peekKeystroke() {
  if (keyCount == 0) return -1;
  int32_t key = polling.keys[static_cast<size_t>(polling.keyRead)];
  // Even a peek sets the modifiers of buttonState to those held when the key was typed. The mask
  // 248 drops the character bits that the shift brings down: 97 + 256 = 353 becomes 11 and then 8,
  // shift.
  polling.buttonState = ((key >> 5) & 248) | (polling.buttonState & 7);
  return key;
}

int32_t takeKeystroke() {
  int32_t key = peekKeystroke();
  if (key >= 0) {
    polling.keyRead = (polling.keyRead + 1) % keyBufferSize;
    keyCount--;
  }
  return key;
}

int32_t takeButtonState() {
  if (buttonCount == 0) return polling.buttonState;
  const ButtonChange& c = buttonChanges[static_cast<size_t>(buttonRead)];
  buttonRead = (buttonRead + 1) % buttonQueueSize;
  buttonCount--;
  return c.state;  // buttonState keeps the latest for the polls after the queue
}

// Looks at the oldest change without removing it. The point must be read before takeButtonState to
// belong to the same change, since that call moves on to the next one.
int32_t polledMousePoint() {
  uint32_t x = polling.mouseX, y = polling.mouseY;
  if (buttonCount) {
    const ButtonChange& c = buttonChanges[static_cast<size_t>(buttonRead)];
    x = c.x, y = c.y;
  }
  return static_cast<int32_t>(x << 16 | y);
}

void reset() {
  // The rings are emptied by their indices and counts, which lie outside polling and need clearing
  // along with it; old event records stay in the array but can't be reached.
  buttonRead = buttonCount = lastQueuedButtons = 0;
  polling = {};
  inputSemaphoreIndex = 0;
  wheelEvents = false;
  hasFocus = false;
  eventRead = eventWrite = 0;
  keyCount = 0;
}

}  // namespace input
