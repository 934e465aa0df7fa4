// DSAPrims: the SHA-1 block functions and the LargePositiveInteger digit
// loops of the image's digital-signature code as named primitives. The
// operands are objects the image allocated; the primitives write into them
// and answer the receiver (or a SmallInteger / true where noted).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace dsa {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveExpandBlock();               // buffer (64 bytes), expanded (80 words)
void primitiveHashBlock();                 // expanded (80 words), state (5 words)
void primitiveHasSecureHashPrimitive();    // -> true
void primitiveHighestNonZeroDigitIndex();  // a LargePositiveInteger -> index or 0
void primitiveBigMultiply();               // c, b, product
void primitiveBigDivide();                 // remainder, divisor, quotient

}  // namespace dsa
