// Morrow3D's module entries and the primitives of the transformer, shader
// and clipper: reads and checks the vertex arrays, matrices, lights and
// index arrays through the proxy, then runs b3dTransform/b3dShade/b3dClip.
#include "plugins/b3d/b3dPlugin.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/b3d/b3dClip.h"
#include "plugins/b3d/b3dShade.h"
#include "plugins/b3d/b3dTransform.h"
#include "plugins/b3d/b3dVertex.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace b3d {
using pluginSupport::takes;
using pluginSupport::isWords;

namespace plugin {

// Set through setInterpreter; all primitives below read their arguments and report failure through
// it, so it must be set before any of them runs.
InterpreterProxy* vm;
// This pointer and the next are filled together by lookUpBitBlt and cleared together by
// moduleUnloaded; null means the function is not known at present.
LoadBitBltFunction loadBitBltFrom;
CopyBitsFromToAtFunction copyBitsFromtoat;

namespace {
// The module name searched by lookUpBitBlt. primitiveSetBitBltPlugin can replace it, and
// moduleUnloaded compares against whichever name is current.
std::string bitBltModuleName = "BitBltPlugin";

// Overwrites both pointers before testing them, so a failed lookup also discards functions found
// earlier. One pointer may be set while the other is null, which is why both are tested.
bool lookUpBitBlt() {
  loadBitBltFrom = reinterpret_cast<LoadBitBltFunction>(
      vm->loadFunctionFromModule("loadBitBltFrom", bitBltModuleName.c_str()));
  copyBitsFromtoat = reinterpret_cast<CopyBitsFromToAtFunction>(
      vm->loadFunctionFromModule("copyBitsFromtoat", bitBltModuleName.c_str()));
  return loadBitBltFrom && copyBitsFromtoat;
}
}  // namespace

// Uses the stored pointers while both are set and searches again otherwise, so functions dropped
// by moduleUnloaded are found again at the next call.
bool bitBltFunctionsKnown() { return (loadBitBltFrom && copyBitsFromtoat) || lookUpBitBlt(); }

// A view straight onto the object's own memory, not a copy: writes change the image's object.
// Check the object's kind first, and do not keep the span across an allocation, which may move the
// object.
std::span<uint32_t> wordsOf(oop o) {
  return {static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o))};
}

// The array must hold whole vertices and at least count of them; spare vertices at the end are
// accepted. The division test rejects an array whose last vertex is cut short.
bool isVertexArray(oop o, int64_t count) {
  if (!isWords(vm, o) || count < 0) return false;
  const int64_t size = vm->slotCountOf(o);
  return size % vertexWords == 0 && size >= count * vertexWords;
}

}  // namespace plugin

using namespace plugin;

namespace {

// Demands the exact size, unlike isVertexArray, which accepts a longer array.
bool isRecord(oop o, int64_t words) { return isWords(vm, o) && vm->slotCountOf(o) == words; }

// The SmallInteger at depth (fails the primitive otherwise).
std::optional<int32_t> integerAt(int32_t depth) {
  // A wrong argument shows only in the proxy's failure flag, so the flag is tested before the
  // value is used.
  const int32_t v = vm->stackIntegerAt(depth);
  if (vm->hasFailed()) return std::nullopt;
  return v;
}
// A negative number gives nullopt without setting the failure flag, so callers must fail the
// primitive themselves. The 64-bit result lets them form sums and products such as first + count
// without overflowing 32 bits.
std::optional<int64_t> countAt(int32_t depth) {
  auto v = integerAt(depth);
  if (!v || *v < 0) return std::nullopt;
  return *v;
}

// Taking the first 16 words has no size check of its own, so isRecord(o, 16) must have succeeded
// before.
ConstMatrix matrixOf(oop o) { return ConstMatrix(wordsOf(o).first<16>()); }

// An index array of at least count entries, each 0 .. largest.
bool isIndexArray(oop o, int64_t count, int64_t largest) {
  if (!isWords(vm, o) || count < 0 || vm->slotCountOf(o) < count) return false;
  // Entries are compared as unsigned words, so a stored -1 reads as 4294967295 and is refused.
  // Entries beyond count are not examined.
  for (uint32_t entry : wordsOf(o).first(static_cast<size_t>(count)))
    if (entry > static_cast<uint64_t>(largest)) return false;
  return true;
}

// Pops the arguments only, leaving the receiver on top of the stack as the answer.
void answerReceiver(int32_t argumentCount) { vm->pop(argumentCount); }
// Pops the receiver as well, hence the + 1, and puts the integer in its place.
void answerInteger(int32_t argumentCount, int32_t value) {
  vm->pop(argumentCount + 1);
  vm->pushInteger(value);
}

void answerConstant(int32_t value) {
  if (takes(vm, 0)) answerInteger(0, value);
}

// vertex, matrix: the vertex's position or raster position transformed.
void singleVertexTransform(void (*transform)(ConstMatrix, uint32_t*)) {
  if (!takes(vm, 2)) return;
  const oop vertex = vm->stackAt(1), matrix = vm->stackAt(0);
  if (!isRecord(vertex, vertexWords) || !isRecord(matrix, 16)) return vm->failPrimitive();
  // The vertex is changed in place; the function passed in decides which of its positions is
  // written.
  transform(matrixOf(matrix), wordsOf(vertex).data());
  answerReceiver(2);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "Morrow3D 3 May 2002 (i)"; }

// Looks the BitBlt functions up but answers 1 even without them: the
// transformer and shader do not need BitBlt, and the rasterizer looks again
// when it starts.
int32_t initialiseModule() {
  lookUpBitBlt();
  return 1;
}

void moduleUnloaded(const char* moduleName) {
  // The null test must come first, because comparing a std::string with a null pointer is
  // undefined. Unloading a module of another name leaves the pointers alone.
  if (moduleName && bitBltModuleName == moduleName) {
    loadBitBltFrom = nullptr;
    copyBitsFromtoat = nullptr;
  }
}

void primitiveSetBitBltPlugin() {
  if (!takes(vm, 1)) return;
  const oop name = vm->stackAt(0);
  // A SmallInteger is a value rather than an object with a body, so it is ruled out before the
  // object's format is asked for.
  if (vm->isSmallIntegerOop(name) || !vm->isByteObject(name)) return vm->failPrimitive();
  const int32_t length = vm->byteCountOf(name);
  if (length > 255) return vm->failPrimitive();
  const std::string newName(static_cast<const char*>(vm->firstIndexableFieldAddress(name)), static_cast<size_t>(length));
  // Setting the name already in use succeeds without a new lookup, even if the functions are not
  // known.
  if (newName != bitBltModuleName) {
    const std::string oldName = bitBltModuleName;
    bitBltModuleName = newName;
    // The failed search has already overwritten the pointers, so restoring the old name is not
    // enough: the old module must be looked up again before failing.
    if (!lookUpBitBlt()) {
      bitBltModuleName = oldName;
      lookUpBitBlt();
      return vm->failPrimitive();
    }
  }
  answerReceiver(1);
}

void b3dTransformerVersion() { answerConstant(1); }
void b3dShaderVersion() { answerConstant(1); }
void b3dRasterizerVersion() { answerConstant(1); }
void b3dPrimitiveObjectSize() { answerConstant(38); }
void b3dPrimitiveTextureSize() { answerConstant(12); }

void b3dTransformVertexBuffer() {
  if (!takes(vm, 5)) return;
  const auto count = countAt(3);
  const auto flags = integerAt(0);
  if (!count || !flags) return vm->failPrimitive();
  // Depth counts back from the last argument: vertices at 4, count at 3, model-view at 2,
  // projection at 1, flags at 0.
  const oop vertices = vm->stackAt(4), modelView = vm->stackAt(2), projection = vm->stackAt(1);
  if (!isVertexArray(vertices, *count) || !isRecord(modelView, 16) || !isRecord(projection, 16))
    return vm->failPrimitive();
  transformVertexBuffer(wordsOf(vertices), *count, matrixOf(modelView), matrixOf(projection), *flags);
  answerReceiver(5);
}

void b3dTransformPrimitivePosition() { singleVertexTransform(transformPosition); }
void b3dTransformPrimitiveRasterPosition() { singleVertexTransform(transformRasterPosition); }

void b3dTransformPrimitiveNormal() {
  if (!takes(vm, 3)) return;
  const oop vertex = vm->stackAt(2), matrix = vm->stackAt(1), rescale = vm->stackAt(0);
  if (!isRecord(vertex, vertexWords) || !isRecord(matrix, 16)) return vm->failPrimitive();
  bool scale;
  // true and false decide directly whether the normal is rescaled; nil leaves the decision to
  // needsRescale, which judges by the matrix. Any other object fails the primitive.
  if (rescale == vm->trueObject())
    scale = true;
  else if (rescale == vm->falseObject())
    scale = false;
  else if (rescale == vm->nilObject())
    scale = needsRescale(matrixOf(matrix));
  else
    return vm->failPrimitive();
  transformNormal(matrixOf(matrix), wordsOf(vertex).data(), scale);
  answerReceiver(3);
}

void b3dTransformMatrixWithInto() {
  if (!takes(vm, 3)) return;
  const oop m1 = vm->stackAt(2), m2 = vm->stackAt(1), result = vm->stackAt(0);
  // The result may be the same object as m1 but not m2.
  if (!isRecord(m1, 16) || !isRecord(m2, 16) || !isRecord(result, 16) || result == m2) return vm->failPrimitive();
  multiplyMatrices(matrixOf(m1), matrixOf(m2), Matrix(wordsOf(result).first<16>()));
  answerReceiver(3);
}

void b3dInplaceHouseHolderInvert() {
  if (!takes(vm, 0)) return;
  // With no arguments, depth 0 is the receiver itself. It is inverted in place and stays on the
  // stack as the answer, so nothing is popped on success.
  const oop matrix = vm->stackAt(0);
  if (!isRecord(matrix, 16) || !householderInvert(Matrix(wordsOf(matrix).first<16>()))) return vm->failPrimitive();
}

void b3dShadeVertexBuffer() {
  if (!takes(vm, 5)) return;
  const auto count = countAt(3);
  const auto flags = integerAt(0);
  if (!count || !flags) return vm->failPrimitive();
  const oop vertices = vm->stackAt(4), lights = vm->stackAt(2), material = vm->stackAt(1);
  if (!isVertexArray(vertices, *count) || !isRecord(material, materialWords) || vm->isSmallIntegerOop(lights) ||
      !vm->isPointerObject(lights))
    return vm->failPrimitive();
  // Collects raw addresses inside the light objects. They hold only while those objects stay put,
  // so nothing may allocate in the image between this loop and the shading call. An empty light
  // array is accepted.
  std::vector<const uint32_t*> lightWordsList;
  const int32_t lightCount = vm->slotCountOf(lights);
  for (int32_t i = 0; i < lightCount; i++) {
    const oop light = vm->pointerOfField(i, lights);
    if (!isRecord(light, lightWords)) return vm->failPrimitive();
    lightWordsList.push_back(wordsOf(light).data());
  }
  shadeVertexBuffer(wordsOf(vertices), *count, lightWordsList, wordsOf(material).data(), *flags);
  // Five arguments and the receiver go, and true is answered in their place.
  vm->pop(6);
  vm->pushBoolean(1);
}

void b3dDetermineClipFlags() {
  if (!takes(vm, 2)) return;
  const auto count = countAt(0);
  const oop vertices = vm->stackAt(1);
  if (!count || !isVertexArray(vertices, *count)) return vm->failPrimitive();
  answerInteger(2, static_cast<int32_t>(determineClipFlags(wordsOf(vertices), *count)));
}

void b3dClipPolygon() {
  if (!takes(vm, 4)) return;
  const auto count = countAt(2);
  const auto mask = integerAt(0);
  if (!count || !mask) return vm->failPrimitive();
  const oop first = vm->stackAt(3), second = vm->stackAt(1);
  // Both arrays need room for four vertices more than the polygon has: a triangle needs at least 7
  // in each.
  if (!isVertexArray(first, *count + 4) || !isVertexArray(second, *count + 4)) return vm->failPrimitive();
  // The smaller array sets the limit: with room for 7 and 9 vertices, capacity is 7.
  const int64_t capacity = std::min(vm->slotCountOf(first), vm->slotCountOf(second)) / vertexWords;
  const int64_t n = clipPolygon(wordsOf(first), wordsOf(second), *count, capacity, static_cast<uint32_t>(*mask));
  answerInteger(4, static_cast<int32_t>(n));
}

void b3dPrimitiveNextClippedTriangle() {
  if (!takes(vm, 5)) return;
  const auto start = integerAt(4);
  const auto vertexCount = countAt(2);
  const auto indexCount = countAt(0);
  if (!start || !vertexCount || !indexCount) return vm->failPrimitive();
  const oop vertices = vm->stackAt(3), indices = vm->stackAt(1);
  // Every entry in use is checked here because nextClippedTriangle relies on valid vertex numbers;
  // it also writes zeros into this same index array.
  if (!isVertexArray(vertices, *vertexCount) || !isIndexArray(indices, *indexCount, *vertexCount))
    return vm->failPrimitive();
  const int64_t position = nextClippedTriangle(*start, wordsOf(vertices), wordsOf(indices), *indexCount);
  answerInteger(5, static_cast<int32_t>(position));
}

namespace {
// type, vertex array, vertex count, index array, index count.
std::optional<MinimumDepth> minimumDepthArguments() {
  if (!takes(vm, 5)) return std::nullopt;
  const auto type = integerAt(4);
  const auto vertexCount = countAt(2);
  const auto indexCount = countAt(0);
  if (!type || !vertexCount || !indexCount || *type < 1 || *type > 6) return std::nullopt;
  const oop vertices = vm->stackAt(3), indices = vm->stackAt(1);
  if (!isVertexArray(vertices, *vertexCount)) return std::nullopt;
  // Only types 4 to 6 read the index array. For 1 to 3 that argument may be any object, though the
  // index count must still be a non-negative integer.
  const bool indexed = *type >= 4;
  if (indexed && !isIndexArray(indices, *indexCount, *vertexCount)) return std::nullopt;
  return minimumDepth(*type, wordsOf(vertices), *vertexCount,
                      indexed ? std::span<const uint32_t>(wordsOf(indices)) : std::span<const uint32_t>(), *indexCount);
}
}  // namespace

void b3dComputeMinZ() {
  const auto depth = minimumDepthArguments();
  if (!depth) return vm->failPrimitive();
  // The depth is already a plain double and no object reference is used after this allocation, so
  // nothing needs protecting from a move. The stack is popped only once the float exists.
  const oop answer = vm->newFloat(depth->depth);
  if (vm->hasFailed()) return;
  vm->pop(6);
  vm->push(answer);
}

void b3dComputeMinIndexZ() {
  const auto depth = minimumDepthArguments();
  if (!depth) return vm->failPrimitive();
  answerInteger(5, static_cast<int32_t>(depth->position));
}

void b3dLoadVertexBuffer() {
  if (!takes(vm, 8)) return;
  const auto first = countAt(6);
  const auto count = countAt(1);
  if (!first || !count) return vm->failPrimitive();
  const oop destination = vm->stackAt(7), positions = vm->stackAt(5), defaultVertex = vm->stackAt(0);
  // first counts from 0, so first 2 with count 3 needs a destination of at least 5 vertices. The
  // positions must match count exactly, three words each.
  if (!isVertexArray(destination, *first + *count) || !isRecord(positions, 3 * *count) ||
      !isRecord(defaultVertex, vertexWords))
    return vm->failPrimitive();
  // normals, colors, texture coordinates: nil or exactly sized.
  std::array<std::span<const uint32_t>, 3> optional;
  // Words per vertex for normals, colors and texture coordinates: a count of 4 demands 12, 4 and 8
  // words.
  constexpr int64_t perVertex[3] = {3, 1, 2};
  for (int i = 0; i < 3; i++) {
    // Depths 4, 3 and 2 hold the three optional arrays in that order. nil leaves its span empty,
    // which selects the default vertex's values.
    const oop o = vm->stackAt(4 - i);
    if (o == vm->nilObject()) continue;
    if (!isRecord(o, perVertex[i] * *count)) return vm->failPrimitive();
    optional[i] = wordsOf(o);
  }
  loadVertexBuffer(wordsOf(destination), *first, wordsOf(positions), optional[0], optional[1], optional[2], *count,
                   wordsOf(defaultVertex).data());
  answerInteger(8, static_cast<int32_t>(*count));
}

void b3dLoadIndexArray() {
  if (!takes(vm, 6)) return;
  const auto first = countAt(4);
  const auto count = countAt(2);
  const auto largest = integerAt(1);
  const auto offset = integerAt(0);
  if (!first || !count || !largest || !offset) return vm->failPrimitive();
  const oop destination = vm->stackAt(5), source = vm->stackAt(3);
  if (!isWords(vm, destination) || !isWords(vm, source) || vm->slotCountOf(source) < *count ||
      vm->slotCountOf(destination) < *first + *count)
    return vm->failPrimitive();
  // Failure does not undo earlier stores: source 1, 2, 9 with largest 5 and offset 10 stores 11
  // and 12, then fails at the 9.
  if (!loadIndexArray(wordsOf(destination), *first, wordsOf(source), *count, *largest, *offset))
    return vm->failPrimitive();
  answerInteger(6, static_cast<int32_t>(*count));
}

void b3dMapVertexBuffer() {
  if (!takes(vm, 3)) return;
  const auto count = countAt(1);
  oop bounds = vm->stackAt(0);
  const oop vertices = vm->stackAt(2);
  if (!count || !isVertexArray(vertices, *count) || vm->isSmallIntegerOop(bounds) || !vm->isPointerObject(bounds) ||
      vm->slotCountOf(bounds) < 4)
    return vm->failPrimitive();
  // The results are plain floats, so the vertex memory is no longer needed when the allocations
  // below begin. With count 0 there is no result, and bounds is left untouched while the primitive
  // still succeeds.
  const auto b = mapVertexBuffer(wordsOf(vertices), *count);
  if (b) {
    const float values[4] = {b->minX, b->minY, b->maxX, b->maxY};
    for (int i = 0; i < 4; i++) {
      // newFloat may move objects, so bounds is registered around it and read back at its new
      // address. The pop comes before the failure test to keep pushes and pops balanced even on
      // the early return.
      vm->pushRemappable(bounds);
      const oop f = vm->newFloat(values[i]);
      bounds = vm->popRemappable();
      if (vm->hasFailed()) return;
      vm->storePointerIntoField(i, bounds, f);
    }
  }
  answerReceiver(3);
}

namespace {
constexpr modules::ModuleRows rows{"Morrow3D"};
// The exported string is made from the function's own name, so renaming a function also renames
// the primitive the image asks for.
#define B3D_ROW(name) rows.primitive(#name, name)
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("moduleUnloaded", moduleUnloaded),
    B3D_ROW(b3dTransformerVersion),
    B3D_ROW(b3dShaderVersion),
    B3D_ROW(b3dRasterizerVersion),
    B3D_ROW(b3dPrimitiveObjectSize),
    B3D_ROW(b3dPrimitiveTextureSize),
    B3D_ROW(b3dTransformVertexBuffer),
    B3D_ROW(b3dTransformPrimitivePosition),
    B3D_ROW(b3dTransformPrimitiveRasterPosition),
    B3D_ROW(b3dTransformPrimitiveNormal),
    B3D_ROW(b3dTransformMatrixWithInto),
    B3D_ROW(b3dInplaceHouseHolderInvert),
    B3D_ROW(b3dShadeVertexBuffer),
    B3D_ROW(b3dDetermineClipFlags),
    B3D_ROW(b3dClipPolygon),
    B3D_ROW(b3dPrimitiveNextClippedTriangle),
    B3D_ROW(b3dComputeMinZ),
    B3D_ROW(b3dComputeMinIndexZ),
    B3D_ROW(b3dLoadVertexBuffer),
    B3D_ROW(b3dLoadIndexArray),
    B3D_ROW(b3dMapVertexBuffer),
    B3D_ROW(primitiveSetBitBltPlugin),
    B3D_ROW(b3dInitializeRasterizerState),
    B3D_ROW(b3dInitPrimitiveObject),
    B3D_ROW(b3dStartRasterizer),
};
#undef B3D_ROW
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace b3d
