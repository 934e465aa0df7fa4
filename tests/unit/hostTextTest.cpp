// Names between the image's characters and the host's UTF-8: the table of
// both directions, the escape, and that every host name survives the round
// trip through the image byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/hostText.h"

namespace {

using hostText::hostFromImage;
using hostText::imageFromHost;

// Checks the conversion of names between host UTF-8 and the image's one-byte characters, and the
// UTF-8 decoder beneath it. A character the image has becomes one byte; any other is written byte
// by byte as 0xD7, the image's lozenge, followed by two uppercase hex digits. The fixed tables pin
// down the exact bytes, and the random names check that converting to the image and back loses
// nothing.
struct NameCase {
  const char* what;
  std::string host, image;
};

TEST(HostText, NamesFromTheHost) {
  // Alpha, CE B1, becomes D7 "CE" D7 "B1", while pi, which the image has, becomes the single byte
  // B9. A host lozenge is escaped too, since a bare D7 before "41" would read back as "A". The
  // literals are split because a C++ hex escape swallows every hex digit after it.
  const NameCase cases[] = {
      {"ASCII", "plain-1.txt", "plain-1.txt"},
      {"Latin", "caf\xC3\xA9 na\xC3\xAFve", "caf\x8E na\x95ve"},
      {"euro, curly quotes, dash", "\xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x94", "\xDB\xD2\xD1"},
      {"Greek", "\xCE\xB1\xCE\xB2", "\xD7" "CE\xD7" "B1\xD7" "CE\xD7" "B2"},
      {"Greek the image has", "\xCF\x80\xCE\xA9", "\xB9\xBD"},
      {"emoji", "\xF0\x9F\x98\x80", "\xD7" "F0\xD7" "9F\xD7" "98\xD7" "80"},
      {"invalid bytes", "a\xFF\xFE", "a\xD7" "FF\xD7" "FE"},
      {"cut sequence", "x\xC3", "x\xD7" "C3"},
      {"overlong", "\xC1\x81", "\xD7" "C1\xD7" "81"},
      {"surrogate", "\xED\xA0\x80", "\xD7" "ED\xD7" "A0\xD7" "80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xD7" "F4\xD7" "90\xD7" "80\xD7" "80"},
      {"the escape itself", "\xE2\x97\x8A" "41", "\xD7" "E2\xD7" "97\xD7" "8A" "41"},
      {"Apple logo", "\xEF\xA3\xBF", "\xF0"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(imageFromHost(c.host), c.image) << c.what;
    EXPECT_EQ(hostFromImage(c.image), c.host) << c.what;
  }
}

TEST(HostText, NamesFromTheImage) {
  // Checked in one direction only: a lone D7 reads as a lozenge, but that lozenge would go back to
  // the image as three escapes.
  const NameCase cases[] = {
      {"a lone lozenge", "\xE2\x97\x8A", "\xD7"},
      {"a lozenge at the end", "a\xE2\x97\x8A" "4", "a\xD7" "4"},
      {"an escaped ASCII byte", "A", "\xD7" "41"},
      {"lowercase hex is no escape", "\xE2\x97\x8A" "e9", "\xD7" "e9"},
      {"nor other letters", "\xE2\x97\x8A" "G1", "\xD7" "G1"},
      {"Mac Roman letters", "\xC3\x84\xC3\xBF", "\x80\xD8"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(hostFromImage(c.image), c.host) << c.what;
}

TEST(HostText, EveryHostNameComesBackByteForByte) {
  // Bytes weighted towards UTF-8 lead and continuation bytes, so that
  // valid, cut and malformed sequences all occur.
  const std::string pieces[] = {"a", "/", "\x80", "\xBF", "\xC3", "\xCE", "\xE2", "\x97", "\x8A",
                                "\xED", "\xF0", "\x9F", "\xF4", "\xFF", "\xC3\xA9", "\xE2\x82\xAC"};
  // The fixed seed gives the same names on every run, so a failure can be repeated.
  std::mt19937 random(28);
  for (int round = 0; round < 5000; round++) {
    std::string host;
    for (int n = static_cast<int>(random() % 12); n > 0; n--) host += pieces[random() % std::size(pieces)];
    std::string image = imageFromHost(host);
    ASSERT_EQ(hostFromImage(image), host) << image;
  }
}

TEST(HostText, DecodesOnlyWellFormedUtf8) {
  const struct {
    std::string bytes;
    int32_t codePoint;
  } cases[] = {{"A", 'A'},          {"\xC2\x80", 0x80},        {"\xDF\xBF", 0x7FF},
               {"\xE0\xA0\x80", 0x800}, {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000},
               {"\xF4\x8F\xBF\xBF", 0x10FFFF}, {"\xC0\x80", -1},  {"\xE0\x9F\xBF", -1},
               {"\xED\xBF\xBF", -1},    {"\xF8\x88\x80\x80", -1}, {"\xE2\x82", -1}};
  for (const auto& c : cases) {
    size_t i = 0;
    EXPECT_EQ(hostText::decodeUtf8(c.bytes, i), c.codePoint) << c.bytes;
    // A decoded sequence moves the index past all its bytes; a rejected one, such as the overlong
    // E0 9F BF, leaves it at 0.
    EXPECT_EQ(i, c.codePoint < 0 ? 0 : c.bytes.size());
    if (c.codePoint < 0) continue;
    std::string again;
    hostText::appendUtf8(again, static_cast<uint32_t>(c.codePoint));
    EXPECT_EQ(again, c.bytes);
  }
}

}  // namespace
