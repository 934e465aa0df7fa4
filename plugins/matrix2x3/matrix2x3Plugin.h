// Matrix2x3Plugin: 2x3 affine transforms (word objects of six 32-bit
// floats) applied to Points and rectangles, inverted for them, composed,
// and tested for the identity and pure translations. Every check comes
// before the first store or allocation.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace matrix2x3 {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

void primitiveComposeMatrix();      // m2, result -> result := receiver . m2
void primitiveTransformPoint();     // Point -> new Point
void primitiveInvertPoint();        // Point -> new Point (fails when singular)
void primitiveTransformRectInto();  // source, destination -> destination
void primitiveInvertRectInto();     // source, destination -> destination
void primitiveIsIdentity();         // -> Boolean
void primitiveIsPureTranslation();  // -> Boolean

}  // namespace matrix2x3
