// The SoundPlugin's output side: one host output device with four device
// buffers that the image keeps filled, the play semaphore signalled as each
// buffer finishes, stopping after the queued buffers, and mixing into the
// buffers already queued. Arguments arrive validated (soundPlugin.cpp).
//
// Buffer i is queued on the device exactly while its done flag is clear;
// the queued buffers always form one run in ring order, starting at the one
// playing. `current` is the index after the buffer that finished last (the
// one playing, or the next to be written when nothing plays); its user word
// holds the millisecond clock at which it started to play.
//
// Threads: the device's callback (a host thread) advances `current`, stamps
// start times, signals the semaphore and may close the device; everything
// else runs on the interpreter's thread. Only the handle swap on close is
// under the lock.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host.h"

namespace sound {

constexpr int32_t bufferCount = 4;

// The millisecond clock the buffers are stamped with (tests replace it).
extern uint32_t (*playClock)();

// Opens (or keeps) the device for `frames` frames per buffer at `rate`;
// false when no device takes the format or the buffers would be too large.
bool startOutput(int64_t frames, int32_t rate, bool stereo, int32_t semaphoreIndex);
// bufferSize when a buffer is free, else 0.
int32_t availableSpace();
// Converts and queues as many of `frames` as one buffer holds; answers the
// frames queued (0 when no buffer is free or the device refused).
int32_t playSamples(std::span<const uint32_t> frames);
// Queues a buffer of silence; answers its frames (0 as above).
int32_t playSilence();
// Mixes `frames` into the queued buffers, from `leadFrames` frames after
// the play position on; answers the frames mixed, or -1 with no device.
int32_t insertSamples(std::span<const uint32_t> frames, int64_t leadFrames);
// Lets the queued buffers play, then closes; at once when nothing plays.
void stopOutput();
void closeOutput();

// For tests and the primitives' answers.
bool outputOpen();
HostAudioFormat outputFormat();
int32_t bufferBytes();
int32_t currentBuffer();
int32_t stopAfterBuffer();
int32_t outputHandle();
const HostAudioBuffer& outputBuffer(int32_t index);

}  // namespace sound
