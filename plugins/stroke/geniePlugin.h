// GeniePlugin: the distance of two pen strokes for the gesture recogniser,
// in five variants that differ in their arguments and in where the working
// rows live (supplied by the image, or sized from the compared stroke).
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace stroke {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

// The eight stroke arrays, maxSizeAndReferenceFlag (bit 0: for reference,
// maxSize: the rest), and three word objects of the same size > n used as
// the rows; the cap is 536870912.
void primSameClassAbsoluteStrokeDistanceWithRows();
// The eight stroke arrays, maxSize, forReference (a Boolean), maxDist (the
// cap). The rows are sized from the other stroke in every variant.
void primSameClassAbsoluteStrokeDistance();
void v2primSameClassAbsoluteStrokeDistance();
void v3primSameClassAbsoluteStrokeDistance();
void v4primSameClassAbsoluteStrokeDistance();
void primVersionNO();  // -> 2000

}  // namespace stroke
