// The SoundPlugin's sample arithmetic (soundSamples.h).
#include "plugins/sound/soundSamples.h"

#include <algorithm>
#include <cstring>

namespace sound {
namespace {

// Converts between the image's 16-bit stereo frames, one to a word, and device formats of 8 or 16
// bits, mono or stereo. The output side sizes buffers with outputBufferSize, fills them with
// convertFrames and blends into them with mixFrames; the input side uses convertRecorded. Samples
// pass through memcpy, so byte pointers need no alignment. convertFrames and mixFrames check no
// bounds: the caller must limit the frames to the room.
struct Frame {
  int16_t left, right;
};
Frame frameOf(uint32_t word) {
  Frame f;
  std::memcpy(&f, &word, 4);  // left first in memory order
  return f;
}
int16_t sample16(const uint8_t* p) {
  int16_t s;
  std::memcpy(&s, p, 2);
  return s;
}
void put16(uint8_t* p, int32_t s) {
  const auto v = static_cast<int16_t>(s);
  std::memcpy(p, &v, 2);
}
// Unsigned 8-bit samples centre on 128: -32768, 0 and 32767 become 0, 128 and 255.
uint8_t to8(int32_t s) { return static_cast<uint8_t>((s + 32768) >> 8); }
int32_t from8(uint8_t b) { return (int32_t{b} - 128) * 256; }
// An average, not a sum, so mixing in silence halves what was there.
int32_t mixed(int32_t old, int32_t add) { return std::clamp((old + add) / 2, -32767, 32767); }

}  // namespace

int64_t outputBufferSize(int64_t frames, int32_t blockAlign) {
  if (frames < 0 || blockAlign <= 0) return -1;
  // Half the requested bytes, cut to a multiple of 16, then rounded up: 5000 frames of 4 bytes
  // give 10000, hence 12288.
  const int64_t b = frames * blockAlign / 2 / 16 * 16;
  if (b <= 512) return 512;
  if (b <= 1024) return 1024;
  if (b <= 2048) return 2048;
  const int64_t size = (b + 4095) / 4096 * 4096;
  return size <= maxBufferBytes ? size : -1;
}

void convertFrames(std::span<const uint32_t> frames, const HostAudioFormat& format, uint8_t* out) {
  const bool stereo = format.channels == 2;
  if (format.bitsPerSample == 16) {
    if (stereo) {
      if (!frames.empty()) std::memcpy(out, frames.data(), frames.size_bytes());
      return;
    }
    for (uint32_t w : frames) put16(out, frameOf(w).left), out += 2;
    return;
  }
  for (uint32_t w : frames) {
    const Frame f = frameOf(w);
    *out++ = to8(f.left);
    if (stereo) *out++ = to8(f.right);
  }
}

// `at` counts frames, not bytes.
void mixFrames(std::span<const uint32_t> frames, const HostAudioFormat& format, uint8_t* bytes, size_t at) {
  const int32_t channels = format.channels;
  if (format.bitsPerSample == 16) {
    uint8_t* p = bytes + at * static_cast<size_t>(2 * channels);
    for (uint32_t w : frames) {
      const Frame f = frameOf(w);
      put16(p, mixed(sample16(p), f.left));
      if (channels == 2) put16(p + 2, mixed(sample16(p + 2), f.right));
      p += 2 * channels;
    }
    return;
  }
  uint8_t* p = bytes + at * static_cast<size_t>(channels);
  for (uint32_t w : frames) {
    const Frame f = frameOf(w);
    p[0] = to8(mixed(from8(p[0]), f.left));
    if (channels == 2) p[1] = to8(mixed(from8(p[1]), f.right));
    p += channels;
  }
}

// Answers the input bytes used, not the bytes written: 8-bit input with 1001 bytes of room uses
// 500 and writes 1000.
size_t convertRecorded(std::span<const uint8_t> in, int32_t bitsPerSample, std::span<uint8_t> out) {
  if (bitsPerSample == 16) {
    const size_t n = std::min(in.size(), out.size()) & ~size_t{1};
    if (n > 0) std::memcpy(out.data(), in.data(), n);
    return n;
  }
  const size_t n = std::min(in.size(), out.size() / 2);
  for (size_t i = 0; i < n; ++i) put16(out.data() + 2 * i, from8(in[i]));
  return n;
}

}  // namespace sound
