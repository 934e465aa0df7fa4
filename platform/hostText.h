// Text between the image's characters (platform/imageCharacters.h) and the
// host's UTF-8: the one conversion for names (files, directories, the image
// name, command-line arguments, environment values) and the UTF-8 steps the
// clipboard and the keyboard share.
//
// Host to image, a name keeps every byte: ASCII stays as it is, a UTF-8
// character the image has becomes that character, and every other byte
// (invalid UTF-8, or one of a character the image lacks) becomes the escape
// character (image 0xD7, the lozenge U+25CA) followed by the byte in two
// uppercase hex digits. A lozenge on the host is escaped too, so it never
// reads as an escape: "café" is "caf" 0x8E, "α" is "◊CE◊B1", the byte 0xFF
// is "◊FF".
//
// Image to host, the escape followed by two uppercase hex digits is that
// byte and every other character its UTF-8 (a lone lozenge too). So a name
// listed from the host and given back names the same host bytes; an image
// name that holds no escape becomes plain UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostText {

constexpr uint8_t escape = 0xD7;  // the lozenge, U+25CA

// Appends the UTF-8 bytes of a code point (below 0x110000).
void appendUtf8(std::string& out, uint32_t codePoint);

// The code point of the well-formed UTF-8 sequence at text[i] (shortest
// form, no surrogate, at most U+10FFFF), advancing i past it; -1 with i
// unchanged when the bytes there are none.
int32_t decodeUtf8(std::string_view text, size_t& i);

// Text that should be UTF-8 (the clipboard's, typed text): the code point
// at text[i], advancing i; a malformed byte is taken alone, as Latin-1.
uint32_t nextCodePoint(std::string_view text, size_t& i);

// Names, both directions, as told above.
std::string imageFromHost(std::string_view host);
std::string hostFromImage(std::string_view image);

}  // namespace hostText
