// SoundCodecPrims: GSM 06.10 encoding and decoding of the image's sample
// and frame buffers, the coder's state held by value in a ByteArray.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace gsmcodec {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

// any -> a new state (a ByteArray of stateBytes)
void primitiveGSMNewState();
// state; frame count, sample buffer, sample index, byte buffer, byte index
//   -> samples consumed @ bytes produced
void primitiveGSMEncode();
// state; frame count, byte buffer, byte index, sample buffer, sample index
//   -> bytes consumed @ samples produced
void primitiveGSMDecode();

}  // namespace gsmcodec
