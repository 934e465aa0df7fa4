// StarMorrowPlugin: the inner loops of the image's grid simulation:
// diffusion and evaporation of grid variables and their painting into a
// 32-bit bitmap. Each answers the receiver; every argument is checked, with
// sizes in 64 bits, before a cell is written.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace diffusion {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveDiffuseFromToWidthHeightDelta();           // source, destination, width, height, delta
void primitiveEvaporateRate();                           // grid, rate
void primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift();  // source, bitmap, width, height, patch, flags, shift

}  // namespace diffusion
