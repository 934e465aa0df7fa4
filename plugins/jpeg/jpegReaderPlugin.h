// JPEGReaderPlugin: the image's baseline JPEG decoder calls these for its
// inner loops. Every object is checked before anything is written, so a
// failing primitive leaves the stack and every argument as they were.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace jpeg {

// Fields of the image's objects read here.
namespace component {
constexpr int32_t horizontalDivisor = 2, verticalDivisor = 3, blocks = 4, blocksPerRow = 5, mcuWidth = 8,
                  dcPredictor = 10, count = 11;
constexpr int32_t maxBlocks = 128;
}  // namespace component
namespace stream {
constexpr int32_t data = 0, position = 1, readLimit = 2, bitBuffer = 3, bitCount = 4, count = 5;
}

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveDecodeMCU();                 // block component dcTable acTable stream -> receiver
void primitiveIdctInt();                   // block quantizationTable -> receiver
void primitiveColorConvertMCU();           // components bits residuals ditherMask -> receiver
void primitiveColorConvertGrayscaleMCU();  // component bits residuals ditherMask -> receiver

}  // namespace jpeg
