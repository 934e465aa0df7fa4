// The beep (primitive 140): a short tone through the audio device while a
// window is open (SDL's audio, or the null device where SDL has none), the
// terminal bell without a window when standard error is a terminal, and
// silence otherwise. One beep sounds at a time; a beep asked for while one
// plays is dropped.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace beep {

constexpr HostAudioFormat format{1, 22050, 16};
constexpr uint32_t frames = 22050 / 10;  // 100 ms

// Plays the tone on the default output device: the device's handle, or 0
// when one is still playing or no device opens. The device closes itself
// once the tone has played.
int32_t play();

}  // namespace beep
