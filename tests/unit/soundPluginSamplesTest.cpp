// The SoundPlugin's sample arithmetic on plain buffers: device buffer sizes,
// conversion of the image's frames to each device format, mixing with its
// clamp, and recorded bytes back to 16-bit samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugins/sound/soundSamples.h"

using namespace sound;

namespace {

// Packs and unpacks samples with memcpy, so expected values can be written as int16 lists while
// the functions under test see frame words and raw device bytes. A frame word holds left in its
// first two bytes in memory and right in the next two, whatever the host's byte order. Several
// output buffers are prefilled with 0xEE, so a byte left unwritten, or written past the converted
// data, shows up.
uint32_t frame(int16_t left, int16_t right) {
  const int16_t pair[2] = {left, right};
  uint32_t w;
  std::memcpy(&w, pair, 4);
  return w;
}
std::vector<int16_t> samples16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}
std::vector<uint8_t> bytes16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// The sizes follow one calculation: half the request, frames * align / 2, cut down to a multiple
// of 16, then raised to a power of two of at least 512. So 264 frames of 4 give 528, which passes
// 512 and becomes 1024. Above 2^20 bytes, or for a negative count, the answer is -1.
TEST(SoundSamples, BufferSizesRoundToTheDeviceSteps) {
  struct Case {
    int64_t frames;
    int32_t align;
    int64_t size;
  } cases[] = {
      {1024, 4, 2048},  // 22050 Hz stereo: 512 frames a buffer
      {4096, 4, 8192},   {0, 4, 512},        {263, 4, 512},  // b = 526 -> 512
      {264, 4, 1024},
      {1024, 2, 1024},   {1032, 4, 4096},    {2048, 4, 4096},  {2056, 4, 8192},
      {5000, 1, 4096},  // b = 2500 -> 2496 -> 4096
      {int64_t{1} << 19, 4, int64_t{1} << 20},  // the largest accepted
      {(int64_t{1} << 19) + 8, 4, -1},  {int64_t{1} << 40, 4, -1}, {-1, 4, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outputBufferSize(c.frames, c.align), c.size) << c.frames << " frames of " << c.align;
}

TEST(SoundSamples, FramesConvertToEachDeviceFormat) {
  const std::vector<uint32_t> frames = {frame(-32768, 32767), frame(256, -257), frame(0, 1)};
  std::vector<uint8_t> out(12, 0xEE);
  convertFrames(frames, {2, 44100, 16}, out.data());
  EXPECT_EQ(samples16(out), (std::vector<int16_t>{-32768, 32767, 256, -257, 0, 1}));

  // Mono keeps the left sample of each frame and drops the right.
  out.assign(6, 0xEE);
  convertFrames(frames, {1, 44100, 16}, out.data());
  EXPECT_EQ(samples16(out), (std::vector<int16_t>{-32768, 256, 0}));

  out.assign(7, 0xEE);
  convertFrames(frames, {2, 44100, 8}, out.data());
  // (v + 32768) >> 8; the last byte is untouched.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 129, 126, 128, 128, 0xEE}));

  out.assign(3, 0xEE);
  convertFrames(frames, {1, 44100, 8}, out.data());
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 129, 128}));
}

TEST(SoundSamples, MixingAveragesAndClampsAtTheFrameGiven) {
  // Halving truncates towards zero: -7 / 2 must give -3, where a shift would give -4. The sum
  // -32768 + -32768 halves to -32768, which the clamp raises to -32767.
  std::vector<uint8_t> bytes = bytes16({100, 100, 32767, -32768, 7, -7, 1000, 1000});
  const std::vector<uint32_t> add = {frame(32767, -32768), frame(0, 0)};
  mixFrames(add, {2, 22050, 16}, bytes.data(), 1);
  // Truncated halves, clamped to +-32767; frames 0 and 3 untouched.
  EXPECT_EQ(samples16(bytes), (std::vector<int16_t>{100, 100, 32767, -32767, 3, -3, 1000, 1000}));

  std::vector<uint8_t> mono = bytes16({10, 20, 30});
  mixFrames({{frame(-31, 999)}}, {1, 22050, 16}, mono.data(), 2);
  EXPECT_EQ(samples16(mono), (std::vector<int16_t>{10, 20, 0}));  // left only: (30 - 31) / 2

  std::vector<uint8_t> eight = {128, 255, 0, 64};
  mixFrames({{frame(32767, 16384)}}, {2, 22050, 8}, eight.data(), 1);
  // Frame 1 stands for (-32768, -16384): the mixes are (-1) / 2 and 0, both 128.
  EXPECT_EQ(eight, (std::vector<uint8_t>{128, 255, 128, 128}));
}

TEST(SoundSamples, RecordedBytesBecomeSixteenBitSamplesAsFarAsTheyFit) {
  const std::vector<uint8_t> in16 = bytes16({1, -2, 300, -400});
  std::vector<uint8_t> out(6, 0);
  EXPECT_EQ(convertRecorded(in16, 16, out), 6u);
  EXPECT_EQ(samples16(out), (std::vector<int16_t>{1, -2, 300}));

  // Each byte b widens to (b - 128) * 256, so 4 input bytes fill 8 output bytes. The result counts
  // input bytes taken, not output bytes written.
  const std::vector<uint8_t> in8 = {128, 0, 255, 127};
  out.assign(8, 0xEE);
  EXPECT_EQ(convertRecorded(in8, 8, out), 4u);
  EXPECT_EQ(samples16(out), (std::vector<int16_t>{0, -32768, 32512, -256}));
  out.assign(5, 0xEE);  // room for two samples
  EXPECT_EQ(convertRecorded(in8, 8, out), 2u);
  EXPECT_EQ(out[4], 0xEE);
}

}  // namespace
