// BitBltPlugin: bit block transfer between forms, line drawing, string
// display and warping. Other modules reach it by name through the export
// table (or the interpreter proxy's slots 87-89):
//
//   loadBitBltFrom(bitBlt)            -> 1 loaded, 0 refused
//   copyBits()                        -> runs the loaded transfer; trouble
//                                        clears the success flag
//   copyBitsFromtoat(startX, stopX, y) -> one span of the loaded transfer:
//                                        destination x = source x = startX,
//                                        width = stopX - startX, destination
//                                        y = y; then shows the changed
//                                        rectangle of the destination form
//
// A loaded transfer stays valid until the next load, so a renderer loads a
// BitBlt object once and calls copyBitsFromtoat for every span. The state is
// one module-wide record: calls are not reentrant.
//
// Numbered primitives 96, 104 and 147 are forwarded here to
// primitiveCopyBits, primitiveDrawLoop and primitiveWarpBits.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace bitblt {

// Field numbers of a BitBlt object (0-based).
namespace bitBltField {
constexpr int32_t destForm = 0, sourceForm = 1, halftone = 2, rule = 3, destX = 4, destY = 5,
                  width = 6, height = 7, sourceX = 8, sourceY = 9, clipX = 10, clipY = 11,
                  clipWidth = 12, clipHeight = 13, colorMap = 14, warpCorners = 15;
constexpr int32_t count = 15, warpCount = 27;
}  // namespace bitBltField
// Field numbers of a form.
namespace formField {
constexpr int32_t bits = 0, width = 1, height = 2, depth = 3, count = 4;
}

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
void moduleUnloaded(const char* moduleName);

int32_t loadBitBltFrom(oop bitBlt);
int32_t copyBits();
int32_t copyBitsFromtoat(int32_t startX, int32_t stopX, int32_t y);

void primitiveCopyBits();
void primitiveDrawLoop();
void primitiveDisplayString();
void primitiveWarpBits();

// Exported type names, for callers that look the functions up by name.
using LoadBitBltFromFunction = int32_t (*)(oop);
using CopyBitsFunction = int32_t (*)();
using CopyBitsFromtoatFunction = int32_t (*)(int32_t, int32_t, int32_t);

}  // namespace bitblt
