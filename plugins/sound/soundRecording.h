// The SoundPlugin's input side: one host input device filling four
// 4096-byte buffers in turn; the image's semaphore is signalled as each
// fills, and the image copies the filled ones out in order. A buffer's user
// word holds how much of it the image has read.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host.h"

namespace sound {

constexpr uint32_t inputBufferBytes = 4096;

// Opens the input device near `rate`; false (not reported to the image)
// when none takes it.
bool startRecording(int32_t rate, bool stereo, int32_t semaphoreIndex);
// Copies what has been recorded into `out` (16-bit samples); answers the
// samples copied, or -1 when no input device is open.
int32_t recordSamples(std::span<uint8_t> out);
// The input rate, 0 when not recording.
int32_t recordingRate();
void stopRecording();

// For tests.
HostAudioFormat inputFormat();
int32_t inputHandle();

}  // namespace sound
