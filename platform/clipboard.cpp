// The text clipboard: the SDL clipboard once a window exists, else one local
// to this process, with the conversions between the image's Mac Roman
// characters and CR line ends and the host's UTF-8 text with LF.
#include "platform/clipboard.h"

#include <algorithm>
#include <array>

#include "platform/host.h"
#include "platform/hostText.h"
#include "platform/imageCharacters.h"

#ifdef MORROW_HAVE_SDL
#include "platform/sdl/sdlLibrary.h"
#endif

namespace clipboard {

std::string localText;

namespace {

// A negative code means the image has no such character.
uint8_t imageCharacterFor(uint32_t codePoint) {
  const int32_t code = imageCharacters::codeOf(codePoint);
  return code < 0 ? '?' : static_cast<uint8_t>(code);
}

std::string currentHostText() {
#ifdef MORROW_HAVE_SDL
  if (hostHasWindow()) {
    std::string text;
    // SDL allocates this text, so it goes back through SDL's own free once copied; a null answer
    // reads as an empty clipboard.
    if (char* t = sdl::api.GetClipboardText()) {
      text = t;
      sdl::api.free(t);
    }
    return text;
  }
#endif
  return localText;
}

bool setHostText(const std::string& text) {
#ifdef MORROW_HAVE_SDL
  if (hostHasWindow()) return sdl::api.SetClipboardText(text.c_str()) == 0;
#endif
  localText = text;
  return true;
}

}  // namespace

std::string imageTextFromHost(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    // nextCodePoint moves i past the bytes it read, so the loop header has no increment and the
    // next line already looks at the following byte.
    uint32_t c = hostText::nextCodePoint(utf8, i);
    // Skipping the LF of a pair makes "a\r\nb" come out as "a\rb", not with two line ends.
    if (c == '\r' && i < utf8.size() && utf8[i] == '\n') i++;
    out += static_cast<char>(c == '\n' ? '\r' : imageCharacterFor(c));
  }
  return out;
}

std::string hostTextFromImage(std::string_view image) {
  std::string out;
  for (size_t i = 0; i < image.size(); i++) {
    uint8_t b = static_cast<uint8_t>(image[i]);
    if (b == '\r') {
      // The LF after a CR is consumed here, so the pair yields a single LF.
      if (i + 1 < image.size() && image[i + 1] == '\n') i++;
      out += '\n';
    } else {
      hostText::appendUtf8(out, imageCharacters::codePointOf(b));
    }
  }
  return out;
}

}  // namespace clipboard

int32_t hostClipboardSize() {
  // Counts converted bytes, not host bytes: a CR LF pair or a two-byte UTF-8 character the image
  // knows counts as 1.
  return static_cast<int32_t>(clipboard::imageTextFromHost(clipboard::currentHostText()).size());
}

void hostClipboardRead(int32_t count, uint8_t* buffer, int32_t offset) {
  // Converts the clipboard afresh, so the text may differ from the one hostClipboardSize measured;
  // the minimum below keeps the copy within both `count` and the current text.
  std::string text = clipboard::imageTextFromHost(clipboard::currentHostText());
  size_t n = count < 0 ? 0 : std::min(text.size(), static_cast<size_t>(count));
  for (size_t i = 0; i < n; i++) buffer[static_cast<size_t>(offset) + i] = static_cast<uint8_t>(text[i]);
}

int32_t hostClipboardWrite(int32_t count, const uint8_t* bytes, int32_t offset) {
  // A negative count leaves the clipboard as it was, whereas a count of 0 replaces it with empty
  // text.
  if (count < 0) return 0;
  std::string_view image(reinterpret_cast<const char*>(bytes) + offset, static_cast<size_t>(count));
  return clipboard::setHostText(clipboard::hostTextFromImage(image)) ? 1 : 0;
}
