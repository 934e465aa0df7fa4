// FFTPlugin: in-place radix-2 FFT of the image's FFT objects, whose fields
// are nu, n, the sine table, the permutation pairs and the real and
// imaginary parts (word objects of 32-bit floats).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace fft {

namespace field {
constexpr int32_t nu = 0, n = 1, sineTable = 2, permutation = 3, real = 4, imaginary = 5, count = 6;
}

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveFFTPermuteData();    // -> receiver
void primitiveFFTScaleData();      // -> receiver
void primitiveFFTTransformData();  // forward (Boolean) -> receiver

}  // namespace fft
