// The host audio devices behind the hostAudio* operations of host.h: a
// table of open devices, each with its queue of caller-owned buffers, driven
// by one of two implementations:
//   - SDL (audioSdl.cpp): the real device, chosen when a window exists and
//     SDL's audio starts; SDL's thread pulls output and pushes input;
//   - the null device (audioNull.cpp): plays to nowhere and records from a
//     source (silence by default), paced at the nominal rate by a thread of
//     its own. Headless runs, CI and a failed SDL open use it; tests drive it
//     by hand.
//
// A device's thread moves bytes only through pullOutput/pushInput, which
// copy under the device's lock and then call the owner's callback for each
// buffer finished, outside the lock. A device closed from its own callback
// is released (thread joined, SDL device closed) at the next open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace audio {

enum class Backend : uint8_t { automatic, null, sdl };
// Which implementation the next opens use; automatic decides at the first
// open, and SDL falls back to null when its audio does not start. Tests set
// null (or SDL with its dummy driver).
void useBackend(Backend backend);
Backend backendInUse();

struct Device;
// Output: fills `bytes` of `out` from the queued buffers in order and the
// rest with silence, at the current volume; answers the bytes taken from
// buffers (they come first in `out`).
size_t pullOutput(Device* device, uint8_t* out, size_t bytes);
// Input: appends `bytes` of `in` to the queued buffers in order, dropping
// what does not fit (or everything before hostAudioStartInput).
void pushInput(Device* device, const uint8_t* in, size_t bytes);
bool isInput(const Device* device);
HostAudioFormat formatOf(const Device* device);
bool isClosed(const Device* device);

// The formats every implementation accepts: 1-2 channels, 8 or 16 bits,
// 1000 to 192000 frames per second.
bool isPlausibleFormat(const HostAudioFormat& format);

// --- implementation hooks (one set per backend) ---------------------------------
namespace sdlBackend {
bool start();  // SDL's audio subsystem; false when it is not to be had
int32_t deviceCount(bool input);
// Opens and starts pulling/pushing for `device`; 0 on failure.
uint32_t open(Device* device, int32_t index, bool input, const HostAudioFormat& format);
void close(uint32_t id);  // waits for a running callback
}  // namespace sdlBackend

namespace nullBackend {
int32_t deviceCount(bool input);
bool offers(bool input, int32_t index, const HostAudioFormat& format);
void open(Device* device);   // starts the pacing thread unless stepped by hand
void close(Device* device);  // ends and joins it
}  // namespace nullBackend

}  // namespace audio

// The null device's controls for tests.
namespace audio::nullDevice {

// Stepped by hand: devices opened from now on get no pacing thread and
// move only when advance() is called (on the caller's thread, callbacks too).
void setManual(bool manual);
// Paced devices run this many times faster than the nominal rate.
void setSpeed(uint32_t factor);
// Moves `frames` frames through the device (false for a stale handle).
bool advance(int32_t handle, uint32_t frames);
// Which formats the devices offer (null restores the default) and how many
// devices there are besides the default one (-1).
using OffersFunction = bool (*)(bool input, int32_t device, const HostAudioFormat& format);
void setOffers(OffersFunction offers, int32_t deviceCount);
// While capturing, the bytes every output device takes from its buffers
// are kept, in order; takePlayed answers them and starts afresh.
void capturePlayed(bool on);
std::vector<uint8_t> takePlayed();
// Input bytes: `position` counts the bytes the device delivered before.
// Null restores silence.
using SourceFunction = void (*)(uint8_t* out, size_t bytes, uint64_t position);
void setSource(SourceFunction source);
// Back to the defaults (paced, speed 1, default offers, silence, not
// capturing).
void reset();

}  // namespace audio::nullDevice
