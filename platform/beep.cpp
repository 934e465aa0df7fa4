// The beep (see beep.h).
#include "platform/beep.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

namespace beep {
namespace {

// 880 Hz at a third of full scale, faded in and out over 5 ms so it does
// not click.
const std::array<int16_t, frames> tone = [] {
  std::array<int16_t, frames> t{};
  constexpr uint32_t fade = format.samplesPerSec / 200;
  for (uint32_t i = 0; i < frames; i++) {
    // The fade spans 22050 / 200 = 110 samples: sample 55 gets an envelope of 0.5, and the last
    // one, 2204, gets 1 / 110, so the tone starts and ends near silence.
    const double envelope = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(frames - i) / fade});
    const double phase = 2 * std::numbers::pi * 880 * i / format.samplesPerSec;
    t[i] = static_cast<int16_t>(std::lround(std::sin(phase) * envelope * 10000));
  }
  return t;
}();

HostAudioBuffer buffer;
std::atomic<int32_t> playing{0};

// Frees the slot and closes the device with one exchange, so the handle is taken from `playing`
// just once.
void played(HostAudioBuffer*, void*) {
  hostAudioClose(playing.exchange(0));
}

}  // namespace

int32_t play() {
  int32_t idle = 0;
  // `playing` is 0 when idle, -1 while opening and the handle afterwards; the exchange lets just
  // one caller leave 0.
  if (!playing.compare_exchange_strong(idle, -1)) return 0;  // -1: opening
  const int32_t handle = hostAudioOpen(false, -1, format, played, nullptr);
  if (handle == 0) {
    playing = 0;
    return 0;
  }
  // Stored before the buffer is queued, because `played` closes whatever handle it finds here.
  playing = handle;
  buffer.data = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(tone.data()));
  buffer.length = static_cast<uint32_t>(sizeof tone);
  if (hostAudioQueue(handle, &buffer)) return handle;
  hostAudioClose(playing.exchange(0));
  return 0;
}

}  // namespace beep

void hostBeep() {
  if (hostHasWindow()) {
    beep::play();
    return;
  }
  if (isatty(STDERR_FILENO)) (void)!write(STDERR_FILENO, "\a", 1);
}
