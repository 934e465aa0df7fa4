// Names and UTF-8 between the image and the host (see hostText.h).
#include "platform/hostText.h"

#include "platform/imageCharacters.h"

namespace hostText {

// Converts text between the image's one-byte characters and UTF-8, escaping host bytes that have
// no image character so that names survive the round trip. imageFromHost decodes strictly and
// escapes whatever fails; hostFromImage undoes the escapes and encodes the rest. Both depend on
// the escape byte being the lozenge's own code, which is checked here at compile time.
static_assert(imageCharacters::codeOf(0x25CA) == escape);

// The lead byte carries the top bits and each later byte six more: U+25CA becomes E2 97 8A.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

int32_t decodeUtf8(std::string_view text, size_t& i) {
  if (i >= text.size()) return -1;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b = byte(i);
  if (b < 0x80) return text[i++];
  // The continuation bytes that may follow, and the range the second may take.
  int extra;
  // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and values
  // above U+10FFFF (after F4).
  uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) extra = 1;
  else if (b >= 0xE0 && b <= 0xEF) extra = 2, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4) extra = 3, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
  else return -1;
  // The sequence needs extra + 1 bytes, so one cut off by the end of the text is refused before
  // anything past it is read.
  if (text.size() - i <= static_cast<size_t>(extra)) return -1;
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three continuation
  // bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  uint32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; k++) {
    const uint8_t next = byte(i + static_cast<size_t>(k));
    if (k == 1 ? next < low || next > high : (next & 0xC0) != 0x80) return -1;
    c = c << 6 | (next & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(c);
}

// The caller must keep i below text.size(), since the fallback reads text[i] without a check.
uint32_t nextCodePoint(std::string_view text, size_t& i) {
  const int32_t c = decodeUtf8(text, i);
  return c >= 0 ? static_cast<uint32_t>(c) : static_cast<uint8_t>(text[i++]);
}

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    out += static_cast<char>(escape);
    out += hexDigits[b >> 4];
    out += hexDigits[b & 15];
  }
}

// Lowercase digits are refused, as appendEscaped writes only uppercase; a lozenge followed by "ce"
// stays three plain characters.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string imageFromHost(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (size_t i = 0; i < host.size();) {
    const size_t start = i;
    const int32_t c = decodeUtf8(host, i);
    if (c < 0) {
      // decodeUtf8 left i in place, so just this byte is escaped and decoding resumes at the next
      // one.
      appendEscaped(out, host.substr(i++, 1));
      continue;
    }
    const int32_t code = imageCharacters::codeOf(static_cast<uint32_t>(c));
    if (code < 0 || code == escape) appendEscaped(out, host.substr(start, i - start));
    else out += static_cast<char>(code);
  }
  return out;
}

std::string hostFromImage(std::string_view image) {
  std::string out;
  out.reserve(image.size());
  for (size_t i = 0; i < image.size(); i++) {
    const uint8_t b = static_cast<uint8_t>(image[i]);
    if (b == escape && image.size() - i > 2) {
      const int high = hexValue(image[i + 1]), low = hexValue(image[i + 2]);
      if (high >= 0 && low >= 0) {
        // The byte goes out raw, not as a character, so the escapes for CE and B1 join up again as
        // one UTF-8 sequence.
        out += static_cast<char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    appendUtf8(out, imageCharacters::codePointOf(b));
  }
  return out;
}

}  // namespace hostText
