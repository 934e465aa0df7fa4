// LargeIntegers: the digit loops of the image's LargePositiveInteger and
// LargeNegativeInteger arithmetic as named primitives. Operands are
// SmallIntegers or byte objects of a kind of Integer (magnitude least
// significant byte first, sign by class); the arithmetic is in
// digitArithmetic.h.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace largeint {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();

// receiver a, argument b (the With forms ignore the receiver and take a, b)
void primDigitAdd();
void primDigitAddWith();
void primDigitSubtract();
void primDigitSubtractWith();
// ... and the Boolean neg that gives the result's class
void primDigitMultiplyNegative();
void primDigitMultiplyWithNegative();
void primDigitDivNegative();
void primDigitDivWithNegative();
void primDigitBitAnd();
void primDigitBitOr();
void primDigitBitXor();
void primDigitBitLogicWithOp();
void primDigitBitShift();
void primDigitBitShiftMagnitude();
void _primDigitBitShift();
void primDigitCompare();
void primDigitCompareWith();
void primAnyBitFromTo();
void primNormalize();
void primNormalizePositive();
void primNormalizeNegative();
void primAsLargeInteger();
void primCheckIfCModuleExists();
void primGetModuleName();

}  // namespace largeint
