// The preferences menu's settings and commands (see preferences.h).
#include "platform/preferences.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/inputEvents.h"
#include "platform/sdl/sdlHost.h"
#include "platform/version.h"
#include "vm/modules/moduleTable.h"

namespace prefs {

// Holds the run's preference switches and builds the menu that shows and changes them. settingFor
// ties a menu id to its switch, and both the check marks (isOn) and menuCommand go through it, so
// display and change can't disagree. The constant tables describe the sub-menus; topPage and
// subPage turn them into numbered text and buttons, and wrapForBox breaks text to the width of a
// message box. Security items keep their state with the host and are asked for and changed through
// its functions.
bool oneButtonMouse, threeButtonMouse, useDirectSound, deferDisplayUpdate, reduceCPUUsage,
    reduceBackgroundCPUUsage, showOutputConsole, showConsoleOnErrors, showAllocationActivity;

void resetSettings() {
  oneButtonMouse = threeButtonMouse = false;
  useDirectSound = true;
  deferDisplayUpdate = false;
  reduceCPUUsage = reduceBackgroundCPUUsage = false;
  showOutputConsole = false;
  showConsoleOnErrors = true;
  showAllocationActivity = false;
}
namespace {
// Gives the switches their start values during static initialization, as their definitions carry
// none; resetSettings stays the one place that lists them.
struct Init {
  Init() { resetSettings(); }
} init;

// Answers nullptr for commands and for the security items, which menuCommand then handles by id.
bool* settingFor(int32_t id) {
  switch (id) {
    case 32: return &deferDisplayUpdate;
    case 48: return &showOutputConsole;
    case 80: return &showConsoleOnErrors;
    case 96: return &reduceCPUUsage;
    case 112: return &threeButtonMouse;
    case 144: return &showAllocationActivity;
    case 160: return &reduceBackgroundCPUUsage;
    case 176: return &oneButtonMouse;
    case 192: return &useDirectSound;
    default: return nullptr;
  }
}

// The id is a template argument because MenuItem holds a plain function pointer, which can carry
// no data. It must be an id that settingFor knows, as the pointer is used unchecked.
template <int32_t id>
bool isOn() {
  return *settingFor(id);
}

// Both items can be checked at once, since choosing one does not clear the other; mappedButtons
// then follows the first.
constexpr MenuItem mouseItems[] = {{"1 button mouse", 176, isOn<176>}, {"3 button mouse", 112, isOn<112>}};
constexpr MenuItem securityItems[] = {{"Allow file access", 208, hostFileAccessAllowed},
                                      {"Allow image writes", 224, hostImageWriteAllowed},
                                      {"Allow socket access", 240, hostSocketAccessAllowed}};
constexpr MenuItem displayItems[] = {{"Use DirectSound", 192, isOn<192>},
                                     {"Defer display update", 32, isOn<32>}};
constexpr MenuItem systemItems[] = {{"Reduce CPU usage", 96, isOn<96>},
                                    {"Reduce background CPU usage", 160, isOn<160>}};
constexpr MenuItem debugItems[] = {{"Show output console", 48, isOn<48>},
                                   {"Show console on errors", 80, isOn<80>},
                                   {"Show allocation activity", 144, isOn<144>},
                                   {"Dump network state", 64, nullptr}};
// The order here fixes the numbers on the top page and the index of the button chosen there.
constexpr SubMenu subMenus[] = {{"Mouse Mapping", mouseItems, mouseMappingNote},
                                {"Security Settings", securityItems, nullptr},
                                {"Display and Sound", displayItems, nullptr},
                                {"System Configuration", systemItems, nullptr},
                                {"Debug Options", debugItems, nullptr}};

const char* colourOf(int32_t buttons) {
  switch (buttons) {
    case 4: return "red (select)";
    case 2: return "yellow (menu)";
    case 1: return "blue (window)";
    default: return "nothing";
  }
}
}  // namespace

std::string mouseMappingNote() {
  std::string note = "Now the buttons give:";
  const struct {
    const char* name;
    bool left, right, middle;
  } buttons[] = {{"left", true, false, false}, {"right", false, true, false}, {"middle", false, false, true}};
  for (const auto& b : buttons) {
    // Pads the name to eight columns, four spaces after "left" and two after "middle". A name
    // longer than eight would make the unsigned count wrap to a huge number.
    note += std::string("\n    ") + b.name + std::string(8 - strlen(b.name), ' ');
    note += colourOf(input::mappedButtons(b.left, b.right, b.middle));
  }
  return note + "\nA red click with Alt is blue, with Control yellow.";
}

std::string wrapForBox(std::string_view text) {
  std::string out;
  size_t column = 0;
  // Each pass takes a newline, the spaces that end a line, or one word with its leading spaces, so
  // the position always advances. Columns are counted in bytes.
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      out += '\n';
      column = 0;
      at++;
      continue;
    }
    // The next word with the spaces before it.
    size_t wordStart = text.find_first_not_of(' ', at);
    if (wordStart == std::string_view::npos || text[wordStart] == '\n') {  // spaces that end a line stay
      // When nothing but spaces is left the search finds no position, and the minimum turns that
      // into the end of the text.
      wordStart = std::min(wordStart, text.size());
      out.append(text.substr(at, wordStart - at));
      column += wordStart - at;
      at = wordStart;
      continue;
    }
    size_t wordEnd = std::min(text.find_first_of(" \n", wordStart), text.size());
    const size_t spaces = wordStart - at, word = wordEnd - wordStart;
    // At column 50 a space and a five-letter word reach 56 and fit; six letters make 57 and start
    // a new line, dropping the space. The test for column 0 keeps an overlong word from leaving an
    // empty line before it.
    if (column > 0 && column + spaces + word > boxColumns) {
      out += '\n';
      column = 0;
    } else {
      out.append(text.substr(at, spaces));
      column += spaces;
    }
    out.append(text.substr(wordStart, word));
    column += word;
    at = wordEnd;
  }
  return out;
}

Page topPage() {
  Page page{"[Morrow VM Preferences]\n", {}};
  auto entry = [&](const char* label) {
    // The number is taken before the button is added, so the button at index 0 is labelled 1; the
    // text line then reuses that label.
    page.buttons.push_back(std::to_string(page.buttons.size() + 1));
    page.text += "\n" + page.buttons.back() + "  " + label;
  };
  for (const SubMenu& sub : subMenus) entry(sub.label);
  // The version item's box is shown on the page itself: one button fewer.
  page.text += std::string("\n\n") + aboutText();
  page.buttons.push_back("Close");
  return page;
}

Page subPage(const SubMenu& sub) {
  Page page{std::string(sub.label) + "\n", {}};
  for (const MenuItem& item : sub.items) {
    page.buttons.push_back(std::to_string(page.buttons.size() + 1));
    // Commands have no check function and get no mark. The marks are read while the page is built,
    // so it must be built again after a change.
    page.text += "\n" + page.buttons.back() + "  " + (item.checked ? (item.checked() ? "[x] " : "[ ] ") : "") +
                 item.label;
  }
  if (sub.note) page.text += "\n\n" + sub.note();
  page.buttons.push_back("Back");
  return page;
}

std::span<const SubMenu> menu() { return subMenus; }

const char* const aboutCaption = "About Morrow";
const char* aboutText() {
  static char text[256];
  // The buffer is static, so the pointer stays valid after the return; longer text would be cut at
  // 255 characters. Clang is tested before GCC because it defines __GNUC__ too.
  snprintf(text, sizeof text, "%s, built %s\nCompiler: %s", version::name, __DATE__,
#if defined(__clang__)
           "Clang " __clang_version__
#elif defined(__GNUC__)
           "GCC " __VERSION__
#else
           "unknown"
#endif
  );
  return text;
}

bool menuCommand(uint32_t wParam) {
  // The low four bits are dropped, so 49 counts as 48; menu ids therefore have to be multiples of
  // 16.
  int32_t id = static_cast<int32_t>(wParam & 0xFFF0);
  if (id < 16 || id > 240) return false;
  if (bool* s = settingFor(id)) {
    *s = !*s;  // 48 would show or hide the console: there is none here
    return true;
  }
  switch (id) {
    case 16: sdl::showMessageBox(aboutCaption, aboutText(), false); return true;
    case 64:
      // When the export is not found nothing is printed, yet the command still counts as handled.
      if (const modules::ExportRow* dump = modules::findExportRow("SocketPlugin", "dumpNetworkState"))
        reinterpret_cast<void (*)()>(dump->address)();
      return true;
    case 208: hostRequestFileAccess(!hostFileAccessAllowed()); return true;
    case 224: hostRequestImageWrite(!hostImageWriteAllowed()); return true;
    case 240: hostRequestSocketAccess(!hostSocketAccessAllowed()); return true;
    default: return false;
  }
}

}  // namespace prefs
