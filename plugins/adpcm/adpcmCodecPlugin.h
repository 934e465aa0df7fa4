// ADPCMCodecPlugin's module entries and primitives: codec; count -> the
// receiver, with the codec's state written back (encode stereo always
// fails: the image encodes stereo itself).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace adpcm {

// Field numbers of the codec object (0-based). Stereo decoding keeps the
// predicted values and step indices as 2-element 16-bit arrays in fields
// 0 and 1, and the right samples in field 11.
namespace codecField {
constexpr int32_t predicted = 0, index = 1, deltaSignMask = 2, deltaValueMask = 3, deltaValueHighBit = 4,
                  frameSizeMask = 5, currentByte = 6, bitPosition = 7, byteIndex = 8, encodedBytes = 9,
                  samples = 10, rightSamples = 11, sampleIndex = 12, bitsPerSample = 13, stepSizeTable = 14,
                  indexTable = 15, count = 16;
}

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveDecodeMono();
void primitiveDecodeStereo();
void primitiveEncodeMono();
void primitiveEncodeStereo();

}  // namespace adpcm
