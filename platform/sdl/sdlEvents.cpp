// SDL events to host events (see sdlEvents.h).
#include "platform/sdl/sdlEvents.h"

#include <string_view>

#include "platform/hostText.h"

#ifdef MORROW_HAVE_SDL

namespace sdl {

using input::HostEvent;

// Translates one SDL event into the host events that input::dispatch takes. translateEvent
// switches on the event type, keeps the caller's Buttons up to date and writes its results to the
// caller's span in order. Keys get their number from virtualKeyFor, and a key it answers with 0 is
// dropped. Characters come from SDL's text input, except for the few that characterForKey supplies
// along with the key down.
int32_t virtualKeyFor(SDL_Keycode key, uint16_t mod) {
  // SDL's letter codes are the lower-case characters while the virtual keys are the capitals: c
  // (99) becomes 67.
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  // SDL numbers F1 to F12 in sequence, so F5 becomes 112 + 4 = 116.
  if (key >= SDLK_F1 && key <= SDLK_F12) return input::vkF1 + (key - SDLK_F1);
  switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return input::vkReturn;
    case SDLK_BACKSPACE: return input::vkBack;
    case SDLK_TAB: return input::vkTab;
    case SDLK_ESCAPE: return input::vkEscape;
    case SDLK_SPACE: return input::vkSpace;
    case SDLK_PAGEUP: return input::vkPrior;
    case SDLK_PAGEDOWN: return input::vkNext;
    case SDLK_END: return input::vkEnd;
    case SDLK_HOME: return input::vkHome;
    case SDLK_LEFT: return input::vkLeft;
    case SDLK_UP: return input::vkUp;
    case SDLK_RIGHT: return input::vkRight;
    case SDLK_DOWN: return input::vkDown;
    case SDLK_INSERT: return input::vkInsert;
    case SDLK_DELETE: return input::vkDelete;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return input::vkShift;
    case SDLK_LCTRL: case SDLK_RCTRL: return input::vkControl;
    case SDLK_LALT: case SDLK_RALT: return input::vkMenu;
    case SDLK_CANCEL: return input::vkCancel;
    // Control with Pause acts as the cancel key, which the polling path takes as a user interrupt.
    case SDLK_PAUSE: return (mod & KMOD_CTRL) ? input::vkCancel : 19;
    // The punctuation keys of a US layout, numbered as the host numbers them.
    case SDLK_SEMICOLON: return 186;
    case SDLK_EQUALS: return 187;
    case SDLK_COMMA: return 188;
    case SDLK_MINUS: return 189;
    case SDLK_PERIOD: return 190;
    case SDLK_SLASH: return 191;
    case SDLK_BACKQUOTE: return 192;
    case SDLK_LEFTBRACKET: return 219;
    case SDLK_BACKSLASH: return 220;
    case SDLK_RIGHTBRACKET: return 221;
    case SDLK_QUOTE: return 222;
    default: return 0;
  }
}

namespace {

// The modifier masks cover the left and the right key, so either one sets the flag.
HostEvent base(HostEvent::Kind kind, uint16_t mod, uint32_t time) {
  HostEvent h;
  h.kind = kind;
  h.time = time;
  h.shift = (mod & KMOD_SHIFT) != 0;
  h.control = (mod & KMOD_CTRL) != 0;
  h.alt = (mod & KMOD_ALT) != 0;
  return h;
}

// Buttons must already hold the state after the event, because its flags are copied as they are.
HostEvent mouse(HostEvent::Kind kind, uint16_t mod, uint32_t time, int32_t x, int32_t y, const Buttons& b) {
  HostEvent h = base(kind, mod, time);
  h.x = x, h.y = y;
  h.left = b.left, h.right = b.right, h.middle = b.middle;
  return h;
}

// The character a key sends where SDL gives no text: 0 for none.
int32_t characterForKey(SDL_Keycode key, uint16_t mod) {
  bool control = (mod & KMOD_CTRL) != 0, alt = (mod & KMOD_ALT) != 0;
  switch (key) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_ESCAPE: return 27;
    default: break;
  }
  // Control with a letter gives the control characters 1 to 26, so Control-C is 3. With Alt held
  // too it gives none, since that pair is how AltGr appears and its character arrives as text.
  if (control && !alt && key >= SDLK_a && key <= SDLK_z) return 1 + (key - SDLK_a);
  return 0;
}

}  // namespace

int translateEvent(const SDL_Event& e, uint16_t mod, uint32_t time, Buttons& buttons,
                   std::span<HostEvent> out) {
  int n = 0;
  auto put = [&](const HostEvent& h) {
    // Events beyond the span's size are dropped without a sign; the returned count covers those
    // written.
    if (static_cast<size_t>(n) < out.size()) out[static_cast<size_t>(n++)] = h;
  };
  switch (e.type) {
    case SDL_MOUSEMOTION:
      buttons.x = e.motion.x, buttons.y = e.motion.y;
      put(mouse(HostEvent::mouseMove, mod, time, e.motion.x, e.motion.y, buttons));
      break;
    case SDL_MOUSEWHEEL: {
      // Where the mouse is, and the notches turned: y away from the user,
      // x to the right (SDL's flipped direction undone).
      int32_t sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      if (e.wheel.x == 0 && e.wheel.y == 0) break;
      // The position comes from the last motion or button event, remembered in buttons.
      HostEvent h = mouse(HostEvent::wheel, mod, time, buttons.x, buttons.y, buttons);
      h.wheelX = sign * e.wheel.x, h.wheelY = sign * e.wheel.y;
      put(h);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (e.button.button == SDL_BUTTON_LEFT) buttons.left = down;
      else if (e.button.button == SDL_BUTTON_RIGHT) buttons.right = down;
      else if (e.button.button == SDL_BUTTON_MIDDLE) buttons.middle = down;
      else break;
      buttons.x = e.button.x, buttons.y = e.button.y;
      put(mouse(down ? HostEvent::mouseDown : HostEvent::mouseUp, mod, time, e.button.x, e.button.y, buttons));
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int32_t vk = virtualKeyFor(e.key.keysym.sym, mod);
      if (vk == 0) break;
      HostEvent h = base(e.type == SDL_KEYDOWN ? HostEvent::keyDown : HostEvent::keyUp, mod, time);
      h.key = vk;
      put(h);
      // The key down goes out before its character: Control-C gives key 67 and then character 3. A
      // key up never brings a character.
      if (e.type == SDL_KEYDOWN) {
        if (int32_t c = characterForKey(e.key.keysym.sym, mod)) {
          HostEvent ch = base(HostEvent::character, mod, time);
          ch.key = c;
          put(ch);
        }
      }
      break;
    }
    case SDL_TEXTINPUT: {
      const std::string_view text = e.text.text;
      // One text event can hold several characters, and each becomes its own host event. The loop
      // has no step of its own and relies on nextCodePoint to move i forward.
      for (size_t i = 0; i < text.size();) {
        HostEvent ch = base(HostEvent::character, mod, time);
        ch.key = static_cast<int32_t>(hostText::nextCodePoint(text, i));
        put(ch);
      }
      break;
    }
    default: break;
  }
  return n;
}

}  // namespace sdl

#endif
