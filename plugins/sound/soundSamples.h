// The SoundPlugin's sample arithmetic over plain buffers: device buffer
// sizes, the image's frames converted to a device format, frames mixed into
// bytes already queued, and recorded bytes converted back.
//
// An image frame is one 32-bit word holding two signed 16-bit samples, the
// left one first in memory order. Device bytes are 16-bit signed samples in
// host order or 8-bit unsigned ones (128 is silence), one per channel and
// frame, left first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host.h"

namespace sound {

// The largest device buffer the plugin makes (4 are made): an image asking
// for more frames per buffer is refused.
constexpr int64_t maxBufferBytes = 1 << 20;

// Bytes per device buffer for `frames` frames of `blockAlign` bytes:
// b = frames x blockAlign / 2 rounded down to a multiple of 16, then 512,
// 1024 or 2048 for b up to each of those, else b rounded up to a multiple
// of 4096. Answers -1 for a negative frame count or more than maxBufferBytes.
int64_t outputBufferSize(int64_t frames, int32_t blockAlign);

// Writes frames.size() frames in `format` (frames.size() x blockAlign bytes).
void convertFrames(std::span<const uint32_t> frames, const HostAudioFormat& format, uint8_t* out);

// Mixes `frames` into device bytes starting at device frame `at`: each
// sample becomes (old + new) / 2 (truncated) clamped to -32767..32767; a
// mono device mixes in the left sample; 8-bit samples are mixed as the
// 16-bit values they stand for. The caller keeps the range inside `bytes`.
void mixFrames(std::span<const uint32_t> frames, const HostAudioFormat& format, uint8_t* bytes,
               size_t at);

// Recorded bytes to 16-bit samples in the image's buffer: 16-bit input byte
// for byte, 8-bit input as (byte - 128) << 8. Converts as much of `in` as
// fits in `out` and answers the input bytes used.
size_t convertRecorded(std::span<const uint8_t> in, int32_t bitsPerSample, std::span<uint8_t> out);

}  // namespace sound
