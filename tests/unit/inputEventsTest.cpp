// The window's input on both paths, with injected host events: mouse
// button mapping, key records and strokes, the two rings, the character
// table and the interrupt key.
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/inputEvents.h"
#include "platform/preferences.h"
#include "platform/startup.h"
#include "platform/version.h"
#include "vm/interpreter/processes.h"

using namespace input;

namespace {

struct Input : ::testing::Test {
  void SetUp() override {
    reset();
    prefs::resetSettings();
    interp::interruptKeycode = 27;
    interp::interruptPending = false;
  }
  void TearDown() override {
    reset();
    prefs::resetSettings();
  }
  static HostEvent mouse(HostEvent::Kind kind, bool left, bool right, bool middle, int32_t x = 10, int32_t y = 20) {
    HostEvent e;
    e.kind = kind, e.x = x, e.y = y, e.left = left, e.right = right, e.middle = middle, e.time = 77;
    return e;
  }
  static HostEvent key(HostEvent::Kind kind, int32_t code) {
    HostEvent e;
    e.kind = kind, e.key = code, e.time = 5;
    return e;
  }
  static std::vector<EventRecord> drain() {
    std::vector<EventRecord> all;
    EventRecord r;
    while (nextEvent(r)) all.push_back(r);
    return all;
  }
};

TEST_F(Input, EventPathMouseButtonsUnderEveryMapping) {
  inputSemaphoreIndex = 1;
  struct Case {
    bool one, three, left, right, middle, alt, control;
    int32_t buttons;
  } cases[] = {
      {false, false, false, false, true, false, false, 1},  // middle is blue
      {false, false, false, true, false, false, false, 2},  // right is yellow
      {false, true, false, false, true, false, false, 2},   // swapped with "3 button mouse"
      {false, true, false, true, false, false, false, 1},
      {true, false, false, true, false, false, false, 4},   // one button: all red
      {true, false, false, true, false, true, false, 1},    // and Alt makes it blue
      {false, false, true, false, false, false, true, 2},   // Control makes red yellow
      {false, false, true, false, false, true, true, 4},    // both held: stays red
      {false, false, true, true, false, true, false, 6},    // not red alone: no change
  };
  for (const Case& c : cases) {
    prefs::oneButtonMouse = c.one, prefs::threeButtonMouse = c.three;
    HostEvent e = mouse(HostEvent::mouseDown, c.left, c.right, c.middle, -3, 40000);
    e.alt = c.alt, e.control = c.control;
    ASSERT_TRUE(dispatch(e));
    auto records = drain();
    ASSERT_EQ(records.size(), 1u);
    int32_t modifiers = (c.control ? 2 : 0) | (c.alt ? 8 : 0);
    EXPECT_EQ(records[0], (EventRecord{1, 77, -3, 40000 - 65536, c.buttons, modifiers, 0, 0}))
        << c.one << c.three << c.left << c.right << c.middle << c.alt << c.control;
  }
}

TEST_F(Input, EventPathKeysGiveDownStrokeAndUp) {
  inputSemaphoreIndex = 3;
  // Left arrow: down 28, stroke 28; release: up with the character 37.
  dispatch(key(HostEvent::keyDown, vkLeft));
  dispatch(key(HostEvent::keyUp, vkLeft));
  // Return: down and stroke 13; its character adds nothing.
  dispatch(key(HostEvent::keyDown, vkReturn));
  dispatch(key(HostEvent::character, 13));
  // A letter key without a mapping: down with its character, then the typed
  // character (233 is the image's 142) with Shift; AltGr clears Control and Alt.
  dispatch(key(HostEvent::keyDown, 'A'));
  HostEvent typed = key(HostEvent::character, 233);
  typed.shift = typed.control = typed.alt = true;
  dispatch(typed);
  // Beyond the table: the Mac Roman euro sign; a code point the image lacks, nothing.
  dispatch(key(HostEvent::character, 0x20AC));
  dispatch(key(HostEvent::character, 0x263A));
  auto r = drain();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], (EventRecord{2, 5, 28, 1, 0, 0, 0, 0}));
  EXPECT_EQ(r[1], (EventRecord{2, 5, 28, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[2], (EventRecord{2, 5, 37, 2, 0, 0, 0, 0}));
  EXPECT_EQ(r[3], (EventRecord{2, 5, 13, 1, 0, 0, 0, 0}));
  EXPECT_EQ(r[4], (EventRecord{2, 5, 13, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[5], (EventRecord{2, 5, 'A', 1, 0, 0, 0, 0}));
  EXPECT_EQ(r[6], (EventRecord{2, 5, 142, 0, 1, 0, 0, 0}));
  EXPECT_EQ(r[7], (EventRecord{2, 5, 219, 0, 0, 0, 0, 0}));
  // F4 goes on to the host's default handling.
  EXPECT_FALSE(dispatch(key(HostEvent::keyDown, vkF4)));
}

TEST_F(Input, WheelIsARecordWhenAskedForElseControlArrows) {
  HostEvent w = mouse(HostEvent::wheel, false, false, false, 30, 40);
  w.wheelY = -2, w.wheelX = 1, w.shift = true;
  // Polling: a keystroke a notch.
  EXPECT_TRUE(dispatch(w));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(polling.mouseX, 0u);
  for (int32_t k : {31 | 512 | 256, 31 | 512 | 256, 29 | 512 | 256}) EXPECT_EQ(takeKeystroke(), k);
  w.wheelY = 1, w.wheelX = -1, w.shift = false;
  dispatch(w);
  EXPECT_EQ(takeKeystroke(), 30 | 512);
  EXPECT_EQ(takeKeystroke(), 28 | 512);
  EXPECT_EQ(takeKeystroke(), -1);
  // Events, not asked for: each notch a key's down, stroke and up.
  inputSemaphoreIndex = 1;
  dispatch(w);
  std::vector<EventRecord> keys = drain();
  ASSERT_EQ(keys.size(), 6u);
  const int32_t presses[] = {1, 0, 2};
  for (size_t p = 0; p < 3; p++) {
    EXPECT_EQ(keys[p], (EventRecord{2, 77, 30, presses[p], 2, 0, 0, 0}));
    EXPECT_EQ(keys[p + 3], (EventRecord{2, 77, 28, presses[p], 2, 0, 0, 0}));
  }
  // Asked for: one wheel record.
  ASSERT_EQ(hostSetWheelEvents(1), 1);
  w.wheelY = -2, w.wheelX = 1, w.shift = true;
  dispatch(w);
  std::vector<EventRecord> all = drain();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (EventRecord{7, 77, 30, 40, -2, 1, 1, 0}));
  EXPECT_EQ(takeKeystroke(), -1);
}

TEST_F(Input, QuickClicksBetweenPollsAreSeenInOrder) {
  // Press and release at one place, then a second click elsewhere and a
  // move, all before the image polls.
  dispatch(mouse(HostEvent::mouseDown, true, false, false, 5, 6));
  dispatch(mouse(HostEvent::mouseUp, false, false, false, 5, 6));
  HostEvent shifted = mouse(HostEvent::mouseDown, true, false, false, 7, 8);
  shifted.shift = true;
  dispatch(shifted);
  dispatch(mouse(HostEvent::mouseUp, false, false, false, 7, 8));
  dispatch(mouse(HostEvent::mouseMove, false, false, false, 90, 91));
  const struct {
    int32_t point, buttons;
  } polls[] = {{5 << 16 | 6, 4}, {5 << 16 | 6, 0}, {7 << 16 | 8, 4 | 8}, {7 << 16 | 8, 0}, {90 << 16 | 91, 0}};
  for (const auto& p : polls) {
    EXPECT_EQ(polledMousePoint(), p.point);
    EXPECT_EQ(takeButtonState(), p.buttons);
  }
  // Held between polls: the state stands.
  dispatch(mouse(HostEvent::mouseDown, false, true, false, 1, 1));
  EXPECT_EQ(takeButtonState(), 2);
  EXPECT_EQ(takeButtonState(), 2);
}

TEST_F(Input, AltChordsAreCommandKeys) {
  // Alt with a letter: its key down and its text, as the window gives them.
  HostEvent down = key(HostEvent::keyDown, 'D'), text = key(HostEvent::character, 'd');
  down.alt = text.alt = true;
  dispatch(down);
  dispatch(text);
  EXPECT_EQ(takeKeystroke(), 'd' | 2048);
  EXPECT_EQ(polling.buttonState & 0x78, 64);
  inputSemaphoreIndex = 1;
  dispatch(down);
  dispatch(text);
  std::vector<EventRecord> all = drain();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (EventRecord{2, 5, 'D', 1, 8, 0, 0, 0}));
  EXPECT_EQ(all[1], (EventRecord{2, 5, 'd', 0, 8, 0, 0, 0}));
}

TEST_F(Input, EventRingKeeps499) {
  inputSemaphoreIndex = 1;
  for (int i = 0; i < 500; i++) dispatch(mouse(HostEvent::mouseMove, false, false, false, i, 0));
  EXPECT_EQ(queuedEvents(), 499);
  EventRecord r;
  ASSERT_TRUE(nextEvent(r));
  EXPECT_EQ(r[2], 1);  // the oldest (x 0) was pushed out
  int32_t record[8] = {};
  for (int i = 0; i < 498; i++) hostGetNextEvent(record);
  EXPECT_EQ(record[2], 499);
  record[0] = 42;
  hostGetNextEvent(record);  // empty: the record stays as it was
  EXPECT_EQ(record[0], 42);
}

TEST_F(Input, PollingMouseButtonsAndModifiers) {
  struct Case {
    bool left, right, middle, shift, control, alt;
    int32_t state;
  } cases[] = {
      {true, false, false, false, false, false, 4},
      {true, false, false, false, true, false, 1 | 16},
      {true, false, false, true, false, true, 2 | 8 | 64},
      {true, false, false, false, true, true, 1 | 32},
      {false, true, false, false, false, false, 2},
      {false, false, true, false, false, false, 1},
      {false, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    HostEvent e = mouse(HostEvent::mouseDown, c.left, c.right, c.middle, 70000, 5);
    e.shift = c.shift, e.control = c.control, e.alt = c.alt;
    dispatch(e);
    EXPECT_EQ(polling.buttonState, c.state) << c.left << c.right << c.middle << c.shift << c.control << c.alt;
  }
  EXPECT_EQ(polling.mouseX, 70000u & 0xFFFF);
  EXPECT_EQ(polling.mouseY, 5u);
  EXPECT_EQ(queuedEvents(), 0);
  // A move only moves.
  polling.buttonState = 4;
  dispatch(mouse(HostEvent::mouseMove, false, false, false, 1, 2));
  EXPECT_EQ(polling.buttonState, 4);
  EXPECT_EQ(polling.mouseX, 1u);
}

TEST_F(Input, PollingKeystrokes) {
  // A mapped key with Control: code | 512; Return comes as a key, its
  // character is ignored; 233 types 142, the em dash 209, and what the image
  // lacks nothing.
  HostEvent down = key(HostEvent::keyDown, vkDelete);
  down.control = true;
  dispatch(down);
  dispatch(key(HostEvent::keyDown, vkReturn));
  dispatch(key(HostEvent::character, 13));
  dispatch(key(HostEvent::character, 233));
  dispatch(key(HostEvent::character, 0x2014));
  dispatch(key(HostEvent::character, 0x263A));
  EXPECT_FALSE(dispatch(key(HostEvent::keyDown, 'Q')));  // no mapping: default handling
  EXPECT_EQ(peekKeystroke(), 127 | 512);
  EXPECT_EQ(takeKeystroke(), 127 | 512);
  EXPECT_EQ(takeKeystroke(), 13);
  EXPECT_EQ(takeKeystroke(), 142);
  EXPECT_EQ(takeKeystroke(), 209);
  EXPECT_EQ(takeKeystroke(), -1);
  EXPECT_FALSE(interp::interruptPending);
}

TEST_F(Input, TakingAKeyMakesItsModifiersCurrent) {
  polling.buttonState = 4 | 8;
  HostEvent b = key(HostEvent::character, 'B');
  b.control = true;
  polling.buttonState = 4;
  dispatch(b);  // the character's modifiers become part of the key: 66 | 512
  polling.buttonState = 4 | 8;
  EXPECT_EQ(takeKeystroke(), 578);
  EXPECT_EQ(polling.buttonState, 4 | 16);
}

TEST_F(Input, KeyRingKeeps64AndCountsDrops) {
  for (int i = 0; i < 65; i++) dispatch(key(HostEvent::character, 'a' + i % 26));
  EXPECT_EQ(polling.keyOverflows, 1u);
  EXPECT_EQ(takeKeystroke(), 'b');  // 'a' was pushed out
  int n = 1;
  while (takeKeystroke() >= 0) n++;
  EXPECT_EQ(n, 64);
}

TEST_F(Input, InterruptKeyOnThePollingPath) {
  dispatch(key(HostEvent::character, 27));  // Escape, no modifiers
  EXPECT_TRUE(interp::interruptPending);
  EXPECT_EQ(peekKeystroke(), -1);
  interp::interruptPending = false;
  HostEvent shifted = key(HostEvent::character, 27);
  shifted.shift = true;  // the modifiers count: 27 | 256 is a key
  dispatch(shifted);
  EXPECT_FALSE(interp::interruptPending);
  EXPECT_EQ(takeKeystroke(), 27 | 256);
  // Cancel (Control-Break) always interrupts; a mapped key equal to the code too.
  dispatch(key(HostEvent::keyDown, vkCancel));
  EXPECT_TRUE(interp::interruptPending);
  interp::interruptPending = false;
  interp::interruptKeycode = 28;
  dispatch(key(HostEvent::keyDown, vkLeft));
  EXPECT_TRUE(interp::interruptPending);
  EXPECT_EQ(peekKeystroke(), -1);
  // The event path leaves interrupts to the image.
  interp::interruptPending = false;
  interp::interruptKeycode = 27;
  inputSemaphoreIndex = 1;
  dispatch(key(HostEvent::character, 27));
  EXPECT_FALSE(interp::interruptPending);
  EXPECT_EQ(queuedEvents(), 1);
}

TEST_F(Input, CharacterTablesAreInverse) {
  std::array<bool, 256> seen{};
  for (int i = 0; i < 256; i++) {
    seen[hostToImageCharTable[i]] = true;
    EXPECT_EQ(imageToHostCharTable[hostToImageCharTable[i]], i);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(hostToImageCharTable[65], 65);
  EXPECT_EQ(hostToImageCharTable[128], 173);
  EXPECT_EQ(hostToImageCharTable[255], 216);
  struct { int32_t vk, code; } keys[] = {{13, 13}, {33, 11}, {34, 12}, {35, 4}, {36, 1}, {37, 28},
                                         {38, 30}, {39, 29}, {40, 31}, {45, 5}, {46, 127}, {65, 0}, {113, 0}};
  for (auto k : keys) EXPECT_EQ(mapVirtualKey(k.vk), k.code) << k.vk;
}

}  // namespace

namespace {

TEST_F(Input, PreferencesPagesAreNarrowAndShowTheMouseMapping) {
  const prefs::Page top = prefs::topPage();
  EXPECT_EQ(top.buttons, (std::vector<std::string>{"1", "2", "3", "4", "5", "Close"}));
  EXPECT_NE(top.text.find("\n1  Mouse Mapping\n"), std::string::npos) << top.text;
  EXPECT_NE(top.text.find(prefs::aboutText()), std::string::npos) << top.text;
  const prefs::SubMenu& mouse = prefs::menu()[0];
  const struct {
    bool one, three;
    const char* left;
    const char* right;
    const char* middle;
  } mappings[] = {{false, false, "red", "yellow", "blue"},
                  {false, true, "red", "blue", "yellow"},
                  {true, false, "red", "red", "red"},
                  {true, true, "red", "red", "red"}};
  for (const auto& m : mappings) {
    prefs::oneButtonMouse = m.one, prefs::threeButtonMouse = m.three;
    const prefs::Page page = prefs::subPage(mouse);
    EXPECT_EQ(page.buttons, (std::vector<std::string>{"1", "2", "Back"}));
    EXPECT_NE(page.text.find(std::string("1  [") + (m.one ? "x" : " ") + "] 1 button mouse"), std::string::npos);
    for (const auto& [name, colour] : {std::pair{"left", m.left}, {"right", m.right}, {"middle", m.middle}})
      EXPECT_NE(page.text.find(std::string(name) + std::string(8 - strlen(name), ' ') + colour), std::string::npos)
          << m.one << m.three << "\n" << page.text;
  }
  // Every page fits a small screen's box as it stands.
  std::vector<prefs::Page> pages{top};
  for (const prefs::SubMenu& sub : prefs::menu()) pages.push_back(prefs::subPage(sub));
  for (const prefs::Page& page : pages) EXPECT_EQ(prefs::wrapForBox(page.text), page.text);
}

TEST(MessageBoxes, LongLinesBreakAtSpaces) {
  const std::string warning =
      "WARNING: Untrusted code could WIPE OUT your entire hard disk, STEAL your credit card information and "
      "send your PERSONAL documents to the entire world. Do you really want to continue?";
  const std::string wrapped = prefs::wrapForBox(warning + "\n\n  indented stays");
  std::string words;
  for (size_t at = 0, end; at <= wrapped.size(); at = end + 1) {
    end = std::min(wrapped.find('\n', at), wrapped.size());
    EXPECT_LE(end - at, prefs::boxColumns) << wrapped.substr(at, end - at);
    words += (words.empty() || at == end ? "" : " ") + wrapped.substr(at, end - at);
  }
  EXPECT_EQ(words.substr(0, warning.size()), warning) << "only spaces became line breaks";
  EXPECT_NE(wrapped.find("\n\n  indented stays"), std::string::npos) << wrapped;
  EXPECT_EQ(prefs::wrapForBox(std::string(70, 'x') + " y"), std::string(70, 'x') + "\ny");
}

TEST_F(Input, PreferencesMenuCommands) {
  // Settings invert (the id's low four bits are ignored); the menu shows them.
  EXPECT_TRUE(prefs::menuCommand(176 + 5));
  EXPECT_TRUE(prefs::oneButtonMouse);
  EXPECT_TRUE(prefs::menuCommand(32));
  EXPECT_TRUE(prefs::deferDisplayUpdate);
  EXPECT_TRUE(prefs::menuCommand(32));
  EXPECT_FALSE(prefs::deferDisplayUpdate);
  bool found = false;
  for (const prefs::SubMenu& sub : prefs::menu())
    for (const prefs::MenuItem& item : sub.items)
      if (item.id == 176) found = item.checked && item.checked();
  EXPECT_TRUE(found);
  // The version page shows the version --version prints, and the build date.
  std::string about = prefs::aboutText();
  EXPECT_EQ(about.find(std::string(version::name) + ", built " + __DATE__), 0u) << about;
  // Security: switching off is granted; on again needs a window's
  // confirmations, so headless it stays off.
  startup::readSecuritySettings(startup::Options{});  // every switch on
  EXPECT_TRUE(prefs::menuCommand(240));
  EXPECT_FALSE(hostSocketAccessAllowed());
  EXPECT_TRUE(prefs::menuCommand(240));
  EXPECT_FALSE(hostSocketAccessAllowed());
  startup::readSecuritySettings(startup::Options{});
  // Not menu commands: the close command and ids outside 16-240.
  EXPECT_FALSE(prefs::menuCommand(0xF060));
  EXPECT_FALSE(prefs::menuCommand(8));
  EXPECT_FALSE(prefs::menuCommand(256));
  EXPECT_TRUE(prefs::menuCommand(64));  // the network dump (nothing open)
}

}  // namespace
