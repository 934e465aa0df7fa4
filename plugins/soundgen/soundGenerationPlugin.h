// SoundGenerationPlugin's module entries and primitives (receiver and
// arguments as the image's sound classes pass them; see the .cpp for the
// validation every primitive does first).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace soundgen {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

// sound; n, buffer, startIndex, leftVol, rightVol -> the receiver
void primitiveMixFMSound();
void primitiveMixPluckedSound();
void primitiveMixSampledSound();
void primitiveMixLoopedSampledSound();  // answers 0 once the sound has finished
void primitiveOldSampledSoundMix();
// reverb; buffer, startIndex, n -> the receiver
void primitiveApplyReverb();
// older sound; n, buffer, startIndex, pan -> the receiver
void primitiveFMSoundMix();
void primitivePluckedSoundMix();
void primitiveSampledSoundMix();
void primitiveWaveTableSoundMix();

}  // namespace soundgen
