// The text clipboard: the SDL clipboard once a window exists, else one local
// to this process, with the conversions between the image's Mac Roman
// characters and CR line ends and the host's UTF-8 text with LF.
#include "platform/clipboard.h"

#include <algorithm>
#include <array>

#include "platform/host.h"
#include "platform/imageCharacters.h"

#ifdef MORROW_HAVE_SDL
#include "platform/sdl/sdlLibrary.h"
#endif

namespace clipboard {

std::string localText;

namespace {

uint8_t imageCharacterFor(uint32_t codePoint) {
  const int32_t code = imageCharacters::codeOf(codePoint);
  return code < 0 ? '?' : static_cast<uint8_t>(code);
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i], advancing i; a malformed byte is
// taken alone as Latin-1.
uint32_t nextCodePoint(std::string_view text, size_t& i) {
  uint8_t b = static_cast<uint8_t>(text[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) > text.size()) return b;
  uint32_t c = b & (0x3F >> extra);
  for (int k = 0; k < extra; k++) {
    uint8_t next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) return b;
    c = (c << 6) | (next & 0x3F);
  }
  i += static_cast<size_t>(extra);
  return c;
}

std::string hostText() {
#ifdef MORROW_HAVE_SDL
  if (hostHasWindow()) {
    std::string text;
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
    uint32_t c = nextCodePoint(utf8, i);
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
      if (i + 1 < image.size() && image[i + 1] == '\n') i++;
      out += '\n';
    } else {
      appendUtf8(out, b < 128 ? b : imageCharacters::upperHalf[b - 128]);
    }
  }
  return out;
}

}  // namespace clipboard

int32_t hostClipboardSize() {
  return static_cast<int32_t>(clipboard::imageTextFromHost(clipboard::hostText()).size());
}

void hostClipboardRead(int32_t count, uint8_t* buffer, int32_t offset) {
  std::string text = clipboard::imageTextFromHost(clipboard::hostText());
  size_t n = count < 0 ? 0 : std::min(text.size(), static_cast<size_t>(count));
  for (size_t i = 0; i < n; i++) buffer[static_cast<size_t>(offset) + i] = static_cast<uint8_t>(text[i]);
}

int32_t hostClipboardWrite(int32_t count, const uint8_t* bytes, int32_t offset) {
  if (count < 0) return 0;
  std::string_view image(reinterpret_cast<const char*>(bytes) + offset, static_cast<size_t>(count));
  return clipboard::setHostText(clipboard::hostTextFromImage(image)) ? 1 : 0;
}
