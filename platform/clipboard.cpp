// The text clipboard: the SDL clipboard once a window exists, else one local
// to this process, with the conversions between the image's Mac Roman
// characters and CR line ends and the host's UTF-8 text with LF.
#include "platform/clipboard.h"

#include <algorithm>
#include <array>

#include "platform/host.h"

#ifdef MORROW_HAVE_SDL
#include "platform/sdl/sdlLibrary.h"
#endif

namespace clipboard {

std::string localText;

namespace {

// Unicode code points of image characters 128-255.
constexpr std::array<uint16_t, 128> upperHalf = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

uint8_t imageCharacterFor(uint32_t codePoint) {
  if (codePoint < 128) return static_cast<uint8_t>(codePoint);
  for (size_t i = 0; i < upperHalf.size(); i++)
    if (upperHalf[i] == codePoint) return static_cast<uint8_t>(128 + i);
  return '?';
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
      appendUtf8(out, b < 128 ? b : upperHalf[b - 128]);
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
