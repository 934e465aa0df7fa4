// Morrow3D: the named primitives of the 3D transformer, shader, clipper
// (b3dPlugin.cpp) and rasterizer (b3dRasterizerPlugin.cpp). Every primitive
// checks all of its arguments, sizes and indices before it changes
// anything; a failing one leaves the stack as it was.
#pragma once

#include <cstdint>
#include <span>

#include "vm/modules/interpreterProxy.h"

namespace b3d {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
void moduleUnloaded(const char* moduleName);

void b3dTransformerVersion();
void b3dShaderVersion();
void b3dRasterizerVersion();
void b3dPrimitiveObjectSize();
void b3dPrimitiveTextureSize();
void b3dTransformVertexBuffer();
void b3dTransformPrimitivePosition();
void b3dTransformPrimitiveRasterPosition();
void b3dTransformPrimitiveNormal();
void b3dTransformMatrixWithInto();
void b3dInplaceHouseHolderInvert();
void b3dShadeVertexBuffer();
void b3dDetermineClipFlags();
void b3dClipPolygon();
void b3dPrimitiveNextClippedTriangle();
void b3dComputeMinZ();
void b3dComputeMinIndexZ();
void b3dLoadVertexBuffer();
void b3dLoadIndexArray();
void b3dMapVertexBuffer();
void primitiveSetBitBltPlugin();

void b3dInitializeRasterizerState();
void b3dInitPrimitiveObject();
void b3dStartRasterizer();

// Shared by the two primitive files.
namespace plugin {
extern InterpreterProxy* vm;
using LoadBitBltFunction = int32_t (*)(oop bitBlt);
using CopyBitsFromToAtFunction = int32_t (*)(int32_t startX, int32_t stopX, int32_t y);
extern LoadBitBltFunction loadBitBltFrom;
extern CopyBitsFromToAtFunction copyBitsFromtoat;
// Looks the two BitBlt functions up again when either is missing.
bool bitBltFunctionsKnown();

// The words of a word object (not a SmallInteger), or nothing.
std::span<uint32_t> wordsOf(oop o);
// A vertex array holding at least count vertices (size a multiple of 16).
bool isVertexArray(oop o, int64_t count);
}  // namespace plugin

}  // namespace b3d
