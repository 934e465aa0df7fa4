// FloatArrayPlugin: arithmetic, comparison, hashing and dot products on
// float arrays (word objects whose words are 32-bit floats). Every check
// comes before the first write, so a failing primitive changes nothing.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace floatarray {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveAt();              // index -> Float
void primitiveAtPut();           // index, SmallInteger or Float -> the value
void primitiveAddFloatArray();   // float array of the same size -> receiver
void primitiveSubFloatArray();
void primitiveMulFloatArray();
void primitiveDivFloatArray();   // fails for a positive-zero divisor element
void primitiveAddScalar();       // Float -> receiver
void primitiveSubScalar();
void primitiveMulScalar();
void primitiveDivScalar();       // fails for 0.0 of either sign
void primitiveDotProduct();      // float array of the same size -> Float
void primitiveEqual();           // word object -> Boolean
void primitiveHashArray();       // -> SmallInteger

}  // namespace floatarray
