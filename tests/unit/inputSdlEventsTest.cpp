// SDL's events as the window's host events, with synthesized SDL events
// (no display needed): key numbering, the characters SDL sends no text
// for, text input, and buttons held across mouse events.
#include <gtest/gtest.h>

#ifdef MORROW_HAVE_SDL
#include <cstring>

#include "platform/sdl/sdlEvents.h"

using input::HostEvent;

namespace {

SDL_Event keyEvent(uint32_t type, SDL_Keycode sym) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  return e;
}

TEST(InputSdlEvents, VirtualKeys) {
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    int32_t vk;
  } cases[] = {
      {SDLK_a, 0, 'A'},          {SDLK_z, KMOD_SHIFT, 'Z'}, {SDLK_7, 0, '7'},        {SDLK_RETURN, 0, 13},
      {SDLK_KP_ENTER, 0, 13},    {SDLK_LEFT, 0, 37},        {SDLK_DOWN, 0, 40},      {SDLK_PAGEUP, 0, 33},
      {SDLK_DELETE, 0, 46},      {SDLK_F2, 0, 113},         {SDLK_F4, 0, 115},       {SDLK_ESCAPE, 0, 27},
      {SDLK_PAUSE, KMOD_LCTRL, 3}, {SDLK_PAUSE, 0, 19},     {SDLK_SEMICOLON, 0, 186}, {SDLK_UNKNOWN, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(sdl::virtualKeyFor(c.key, c.mod), c.vk) << c.key;
}

TEST(InputSdlEvents, KeysAndText) {
  sdl::Buttons buttons;
  HostEvent out[8];
  // A letter key: its down (and no character: the text event brings it).
  ASSERT_EQ(sdl::translateEvent(keyEvent(SDL_KEYDOWN, SDLK_b), KMOD_LSHIFT, 9, buttons, out), 1);
  EXPECT_EQ(out[0].kind, HostEvent::keyDown);
  EXPECT_EQ(out[0].key, 'B');
  EXPECT_TRUE(out[0].shift);
  EXPECT_EQ(out[0].time, 9u);
  // Keys SDL sends no text for bring their character.
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    int32_t character;
  } typed[] = {{SDLK_BACKSPACE, 0, 8}, {SDLK_TAB, 0, 9}, {SDLK_ESCAPE, 0, 27}, {SDLK_c, KMOD_LCTRL, 3}};
  for (const Case& c : typed) {
    ASSERT_EQ(sdl::translateEvent(keyEvent(SDL_KEYDOWN, c.key), c.mod, 0, buttons, out), 2) << c.key;
    EXPECT_EQ(out[1].kind, HostEvent::character);
    EXPECT_EQ(out[1].key, c.character);
  }
  // Control with Alt (AltGr) is text, not a control character; releases bring none.
  EXPECT_EQ(sdl::translateEvent(keyEvent(SDL_KEYDOWN, SDLK_c), KMOD_LCTRL | KMOD_RALT, 0, buttons, out), 1);
  ASSERT_EQ(sdl::translateEvent(keyEvent(SDL_KEYUP, SDLK_ESCAPE), 0, 0, buttons, out), 1);
  EXPECT_EQ(out[0].kind, HostEvent::keyUp);
  EXPECT_EQ(sdl::translateEvent(keyEvent(SDL_KEYDOWN, SDLK_UNKNOWN), 0, 0, buttons, out), 0);
  // UTF-8 text: one character each ("aé☺").
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  strcpy(text.text.text, "a\xC3\xA9\xE2\x98\xBA");
  ASSERT_EQ(sdl::translateEvent(text, 0, 0, buttons, out), 3);
  EXPECT_EQ(out[0].key, 'a');
  EXPECT_EQ(out[1].key, 0xE9);
  EXPECT_EQ(out[2].key, 0x263A);
}

TEST(InputSdlEvents, ButtonsHeldAcrossMouseEvents) {
  sdl::Buttons buttons;
  HostEvent out[2];
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 5, e.button.y = 6;
  ASSERT_EQ(sdl::translateEvent(e, KMOD_LALT, 0, buttons, out), 1);
  EXPECT_EQ(out[0].kind, HostEvent::mouseDown);
  EXPECT_TRUE(out[0].right && !out[0].left && out[0].alt);
  e.button.button = SDL_BUTTON_LEFT;
  sdl::translateEvent(e, 0, 0, buttons, out);
  EXPECT_TRUE(out[0].right && out[0].left);
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 70, move.motion.y = 80;
  sdl::translateEvent(move, 0, 0, buttons, out);
  EXPECT_EQ(out[0].kind, HostEvent::mouseMove);
  EXPECT_EQ(out[0].x, 70);
  EXPECT_TRUE(out[0].right && out[0].left);
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_RIGHT;
  sdl::translateEvent(e, 0, 0, buttons, out);
  EXPECT_EQ(out[0].kind, HostEvent::mouseUp);
  EXPECT_TRUE(!out[0].right && out[0].left);
  e.button.button = SDL_BUTTON_X1;  // other buttons are not the image's
  EXPECT_EQ(sdl::translateEvent(e, 0, 0, buttons, out), 0);
}

TEST(InputSdlEvents, WheelAtTheMouse) {
  sdl::Buttons buttons;
  HostEvent out[2];
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 70, move.motion.y = 80;
  sdl::translateEvent(move, 0, 0, buttons, out);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  ASSERT_EQ(sdl::translateEvent(wheel, KMOD_LCTRL, 3, buttons, out), 1);
  EXPECT_EQ(out[0].kind, HostEvent::wheel);
  EXPECT_EQ(out[0].x, 70);
  EXPECT_EQ(out[0].y, 80);
  EXPECT_EQ(out[0].wheelY, 1);
  EXPECT_TRUE(out[0].control);
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  wheel.wheel.x = 2, wheel.wheel.y = 0;
  sdl::translateEvent(wheel, 0, 0, buttons, out);
  EXPECT_EQ(out[0].wheelX, -2);
  wheel.wheel.x = 0;  // no notch (a fine-grained scroll rounded away)
  EXPECT_EQ(sdl::translateEvent(wheel, 0, 0, buttons, out), 0);
}

}  // namespace
#endif
