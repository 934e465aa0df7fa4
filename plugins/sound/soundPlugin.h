// SoundPlugin: sound output to and input from the host's audio device
// (soundOutput.h, soundRecording.h), the primitives checking every argument
// before anything is touched. Old primitive numbers 170-175 and 189-194 are
// forwarded here.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace sound {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
int32_t shutdownModule();  // closes both devices

// Receiver first, then the arguments; see the .cpp for each answer.
void primitiveSoundStart();               // bufferFrames, samplesPerSec, stereo
void primitiveSoundStartWithSemaphore();  // ... and semaphoreIndex
void primitiveSoundAvailableSpace();
void primitiveSoundPlaySamples();   // frameCount, buffer, startIndex
void primitiveSoundPlaySilence();
void primitiveSoundInsertSamples();  // frameCount, buffer, leadFrames
void primitiveSoundStop();
void primitiveSoundGetVolume();
void primitiveSoundSetLeftVolume();  // left, right
void primitiveSoundStartRecording();  // samplesPerSec, stereo, semaphoreIndex
void primitiveSoundRecordSamples();   // buffer, startIndex
void primitiveSoundGetRecordingSampleRate();
void primitiveSoundStopRecording();
void primitiveSoundSetRecordLevel();  // level

}  // namespace sound
