// B2DPlugin: the 2D vector renderer's module entries and named primitives.
// The image drives the renderer as a state machine, one primitive per
// transition (or primitiveRenderImage for all of them); every call names the
// engine object whose field 0 is the work buffer holding all the state.
// Spans are shown through BitBltPlugin's copyBitsFromtoat, found by name.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace b2d {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
void moduleUnloaded(const char* moduleName);

void primitiveInitializeBuffer();
void primitiveCopyBuffer();
void primitiveSetAALevel();
void primitiveSetClipRect();
void primitiveSetOffset();
void primitiveSetDepth();
void primitiveSetEdgeTransform();
void primitiveSetColorTransform();
void primitiveAddLine();
void primitiveAddBezier();
void primitiveAddPolygon();
void primitiveAddRect();
void primitiveAddOval();
void primitiveAddBezierShape();
void primitiveAddCompressedShape();
void primitiveRegisterExternalEdge();
void primitiveRegisterExternalFill();
void primitiveAddGradientFill();
void primitiveAddBitmapFill();
void primitiveInitializeProcessing();
void primitiveNextGlobalEdgeEntry();
void primitiveAddActiveEdgeEntry();
void primitiveNextFillEntry();
void primitiveMergeFillFrom();
void primitiveDisplaySpanBuffer();
void primitiveNextActiveEdgeEntry();
void primitiveChangedActiveEdgeEntry();
void primitiveRenderScanline();
void primitiveRenderImage();
void primitiveFinishedProcessing();
void primitiveAbortProcessing();
void primitiveNeedsFlush();
void primitiveNeedsFlushPut();
void primitiveGetDepth();
void primitiveGetAALevel();
void primitiveGetFailureReason();
void primitiveGetOffset();
void primitiveGetClipRect();
void primitiveGetCounts();
void primitiveGetTimes();
void primitiveGetBezierStats();
void primitiveDoProfileStats();
void primitiveSetBitBltPlugin();

}  // namespace b2d
