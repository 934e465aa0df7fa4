// The preferences menu's settings: process-wide switches for this run only
// (nothing is stored), and the menu commands that change them. The
// security switches live with the security settings (platform/security.cpp);
// their menu items ask there. The values below are those a running system
// starts with ("Defer display update" and "Reduce CPU usage" are turned off
// by start-up, so they start off here).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prefs {

extern bool oneButtonMouse;            // 176
extern bool threeButtonMouse;          // 112
extern bool useDirectSound;            // 192, read by nothing else
extern bool deferDisplayUpdate;        // 32, display output
extern bool reduceCPUUsage;            // 96, polling waits
extern bool reduceBackgroundCPUUsage;  // 160, polling waits
extern bool showOutputConsole;         // 48, there is no console here
extern bool showConsoleOnErrors;       // 80, read by nothing else
extern bool showAllocationActivity;    // 144, read by nothing else

// Every value back to the start of a run (tests).
void resetSettings();

// One menu item: a setting (`checked` answers its state), a command, or a
// greyed title (id 0).
struct MenuItem {
  const char* label;
  int32_t id;
  bool (*checked)();  // nullptr for commands
};
struct SubMenu {
  const char* label;
  std::span<const MenuItem> items;
  std::string (*note)();  // what the page says beneath its items, or nullptr
};
// The five sub-menus of "[Morrow VM Preferences]".
std::span<const SubMenu> menu();

// The menu as pages of a message box: the text lists the entries by
// number, one short button per entry (SDL lays the buttons out in one row,
// so short ones keep the box narrower than the smallest screen); the last
// button closes the page. Chosen button i is entry i.
struct Page {
  std::string text;
  std::vector<std::string> buttons;
};
// The sub-menus, the version information (the about box's text), then Close.
Page topPage();
// A sub-menu's settings with their check marks and its note, then Back.
Page subPage(const SubMenu& sub);
// The mouse mapping page's note: which colour each button gives now.
std::string mouseMappingNote();

// Message boxes do not wrap their text: every box's lines are broken at
// spaces to at most boxColumns characters (a longer word stands alone), so
// the box fits a 640-pixel screen.
constexpr size_t boxColumns = 56;
std::string wrapForBox(std::string_view text);

// A menu command as the window gets it (the id in the low bits of wParam,
// masked with 0xFFF0). Settings are inverted; 208, 224, 240 ask the
// security settings for the opposite value (with their confirmations); 16
// shows the about box; 64 prints the network state (SocketPlugin's dumpNetworkState). Answers false for an id
// that is no menu command.
bool menuCommand(uint32_t wParam);

// The text of the about box.
extern const char* const aboutCaption;
const char* aboutText();

}  // namespace prefs
