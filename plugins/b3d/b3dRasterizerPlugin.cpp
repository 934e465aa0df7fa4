// Morrow3D's rasterizer primitives: check the state, the primitive objects,
// the texture forms and the BitBlt object through the proxy, then build or
// render with b3dRasterizer. Lines go to BitBlt's copyBitsFromtoat.
#include <cstring>
#include <optional>

#include "plugins/b3d/b3dPlugin.h"
#include "plugins/b3d/b3dRasterizer.h"
#include "plugins/b3d/b3dVertex.h"
#include "vm/modules/pluginSupport.h"

namespace b3d {
using pluginSupport::takes;
using pluginSupport::isWords;

using namespace plugin;

namespace {

// The object-space address of a word object's first word.
uint32_t bodyAddress(oop o) {
  // The distance from the first field to the first word is measured between two host pointers and
  // then added to the oop, so no host address gets into the result. When both pointers are equal,
  // the answer is o + 4.
  const auto* fixed = static_cast<const uint8_t*>(vm->firstFixedFieldAddress(o));
  const auto* body = static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(o));
  return o + 4 + static_cast<uint32_t>(body - fixed);
}

// Pairs the host pointer used for access with the object-space address that records may store.
// Both hold only while the object stays where it is.
raster::Region regionOf(oop o) {
  const std::span<uint32_t> w = wordsOf(o);
  return {w.data(), static_cast<uint32_t>(w.size()), bodyAddress(o)};
}

bool isPointers(oop o) { return !vm->isSmallIntegerOop(o) && vm->isPointerObject(o); }

// Slots 0 to 5 of the state must hold word objects, in BufferIndex order. Sizes are tested only
// for initialising; a start passes false and leaves them to startRasterizer, which can answer a
// code instead of failing the primitive.
std::optional<std::array<raster::Region, 6>> stateBuffers(oop state, bool checkSizes) {
  if (!isPointers(state) || vm->slotCountOf(state) < 6) return std::nullopt;
  std::array<raster::Region, 6> buffers;
  for (int i = 0; i < 6; i++) {
    const oop b = vm->pointerOfField(i, state);
    if (!isWords(vm, b)) return std::nullopt;
    buffers[i] = regionOf(b);
    // Widened to 64 bits so that the byte count cannot wrap. The face buffer needs 104 bytes, a
    // 24-byte header and one 80-byte record, so 26 words pass and 25 do not.
    if (checkSizes && static_cast<uint64_t>(buffers[i].wordCount) * 4 < raster::minimumBufferBytes[i])
      return std::nullopt;
  }
  return buffers;
}

// Answers nothing for any other object without setting the failure flag; the caller decides what
// to do.
std::optional<int32_t> smallIntegerIn(oop o) {
  if (!vm->isSmallIntegerOop(o)) return std::nullopt;
  return vm->integerOf(o);
}

// Expects two Points whose coordinates are SmallIntegers; Floats are refused. The order of the
// corners is not checked here.
std::optional<raster::Viewport> viewportOf(oop v) {
  if (!isPointers(v) || vm->slotCountOf(v) < 2) return std::nullopt;
  int32_t coordinates[4];
  for (int i = 0; i < 2; i++) {
    const oop p = vm->pointerOfField(i, v);
    if (vm->isSmallIntegerOop(p) || vm->classOf(p) != vm->classPoint() || vm->slotCountOf(p) < 2) return std::nullopt;
    for (int k = 0; k < 2; k++) {
      const auto c = smallIntegerIn(vm->pointerOfField(k, p));
      if (!c) return std::nullopt;
      // Point i fills entries 2i and 2i + 1: the x of the second point (i = 1, k = 0) goes to
      // entry 2, which becomes x1.
      coordinates[2 * i + k] = *c;
    }
  }
  return raster::Viewport{coordinates[0], coordinates[1], coordinates[2], coordinates[3]};
}

bool isBoolean(oop o) { return o == vm->trueObject() || o == vm->falseObject(); }

// A texture form: 32-bit bits of exactly width * height words.
std::optional<raster::Texture> textureOf(oop form) {
  if (!isPointers(form) || vm->slotCountOf(form) < 8) return std::nullopt;
  const oop bits = vm->pointerOfField(0, form);
  const auto width = smallIntegerIn(vm->pointerOfField(1, form)), height = smallIntegerIn(vm->pointerOfField(2, form)),
             depth = smallIntegerIn(vm->pointerOfField(3, form)), mode = smallIntegerIn(vm->pointerOfField(7, form));
  if (!width || !height || !depth || !mode || *width <= 0 || *height <= 0 || *depth != 32 || (*mode != 0 && *mode != 1))
    return std::nullopt;
  if (!isBoolean(vm->pointerOfField(5, form)) || !isBoolean(vm->pointerOfField(6, form))) return std::nullopt;
  if (vm->isSmallIntegerOop(bits) || vm->classOf(bits) != vm->classBitmap() ||
      static_cast<int64_t>(vm->byteCountOf(bits)) != static_cast<int64_t>(*width) * *height * 4)
    return std::nullopt;
  return raster::Texture{static_cast<uint32_t>(*width), static_cast<uint32_t>(*height),
                         static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(bits)), bodyAddress(bits)};
}

// Works on the transfer that loadBitBltFrom filled earlier, so b3dStartRasterizer installs it only
// after that load has succeeded.
void showLineThroughBitBlt(void*, int32_t startX, int32_t stopX, int32_t y) { copyBitsFromtoat(startX, stopX, y); }

}  // namespace

// The state is the receiver. Nothing is popped, so on success it stays on the stack as the answer.
void b3dInitializeRasterizerState() {
  if (!takes(vm, 0)) return;
  const auto buffers = stateBuffers(vm->stackAt(0), true);
  if (!buffers) return vm->failPrimitive();
  raster::initializeState(*buffers);
}

// The last argument is at stackAt(0), so the eight arguments run from the object at 7 down to the
// texture number at 0, with the receiver at 8.
void b3dInitPrimitiveObject() {
  if (!takes(vm, 8)) return;
  const oop object = vm->stackAt(7), vertices = vm->stackAt(5), indices = vm->stackAt(3);
  const auto type = smallIntegerIn(vm->stackAt(6)), vertexCount = smallIntegerIn(vm->stackAt(4)),
             indexCount = smallIntegerIn(vm->stackAt(2)), textureNumber = smallIntegerIn(vm->stackAt(0));
  const auto viewport = viewportOf(vm->stackAt(1));
  if (!type || !vertexCount || !indexCount || !textureNumber || !viewport || *vertexCount < 0 || *indexCount < 0)
    return vm->failPrimitive();
  if (*type != raster::polygonType && *type != raster::trianglesType && *type != raster::quadsType)
    return vm->failPrimitive();
  if (!isVertexArray(vertices, *vertexCount) || !isWords(vm, object)) return vm->failPrimitive();
  // A polygon uses its vertices in order, so its index argument is not examined and an empty span
  // is passed on.
  const bool indexed = *type != raster::polygonType;
  if (indexed) {
    if (!isWords(vm, indices) || vm->slotCountOf(indices) < *indexCount) return vm->failPrimitive();
    // Entries are 1-based and 0 is let through, which names the placeholder vertex 0. With 4
    // vertices, 0 to 4 pass and 5 fails. The negative counts refused above would otherwise turn
    // into huge sizes here.
    for (uint32_t entry : wordsOf(indices).first(static_cast<size_t>(*indexCount)))
      if (entry > static_cast<uint32_t>(*vertexCount)) return vm->failPrimitive();
  }
  const int64_t need = raster::primitiveObjectBytes(*type, *vertexCount, *indexCount);
  if (need < 0 || static_cast<int64_t>(vm->slotCountOf(object)) * 4 < need) return vm->failPrimitive();
  const std::span<const uint32_t> indexWords = indexed ? std::span<const uint32_t>(wordsOf(indices)) : std::span<const uint32_t>();
  if (!raster::buildPrimitiveObject(regionOf(object), *type, wordsOf(vertices), *vertexCount, indexWords, *indexCount,
                                    *viewport, *textureNumber))
    return vm->failPrimitive();
  // Removes the eight arguments and the receiver; the filled object is the answer.
  vm->pop(9);
  vm->push(object);
}

// Collects everything the frame needs before rendering. Bad arguments fail the primitive, while
// whatever startRasterizer reports comes back as an ordinary integer answer.
void b3dStartRasterizer() {
  if (!takes(vm, 3)) return;
  if (!bitBltFunctionsKnown()) return vm->failPrimitive();
  const oop state = vm->stackAt(2), objects = vm->stackAt(1), textures = vm->stackAt(0);
  const oop nil = vm->nilObject();
  const auto buffers = stateBuffers(state, false);
  if (!buffers || vm->slotCountOf(state) < 10 || !isPointers(objects) || !isPointers(textures))
    return vm->failPrimitive();
  raster::Frame frame;
  frame.buffers = *buffers;
  const oop table = vm->pointerOfField(6, state), records = vm->pointerOfField(7, state),
            span = vm->pointerOfField(8, state), bitBlt = vm->pointerOfField(9, state);
  // Nil means that the part is absent; anything else must be a word object.
  if ((table != nil && !isWords(vm, table)) || (records != nil && !isWords(vm, records))) return vm->failPrimitive();
  if (span != nil && (vm->isSmallIntegerOop(span) || vm->classOf(span) != vm->classBitmap())) return vm->failPrimitive();
  if (table != nil) frame.objectTable = regionOf(table);
  if (span != nil) frame.spanBuffer = wordsOf(span);
  // Textures: as many as there are both forms and records for.
  const int64_t recordCount = records == nil ? 0 : vm->byteCountOf(records) / 44;
  // A record takes 44 bytes (textureRecordWords is 11). 100 bytes of records hold 2, so of three
  // forms only the first two are checked and used.
  const int64_t textureCount = std::min<int64_t>(vm->slotCountOf(textures), recordCount);
  if (records != nil) frame.textureRecords = regionOf(records);
  for (int64_t i = 0; i < textureCount; i++) {
    const auto t = textureOf(vm->pointerOfField(static_cast<int32_t>(i), textures));
    if (!t) return vm->failPrimitive();
    frame.textures.push_back(*t);
  }
  const int32_t objectCount = vm->slotCountOf(objects);
  // The table needs one word per object. Without a table its word count is 0, so only an empty
  // objects array gets past this test.
  if (objectCount > static_cast<int64_t>(frame.objectTable.wordCount)) return vm->failPrimitive();
  for (int32_t i = 0; i < objectCount; i++) {
    const oop o = vm->pointerOfField(i, objects);
    if (!isWords(vm, o)) return vm->failPrimitive();
    frame.objects.push_back(regionOf(o));
    frame.objectOops.push_back(o);
  }
  if (bitBlt != nil) {
    // Loaded last, because the addresses in the loaded transfer stay valid only while nothing is
    // allocated.
    if (!loadBitBltFrom(bitBlt) || vm->hasFailed()) return vm->failPrimitive();
    frame.showLine = showLineThroughBitBlt;
  }
  const int32_t answer = raster::startRasterizer(frame);
  // The array is reordered only if the sort placed every object. An order of 2, 0, 1 puts the
  // third object first; reading from the saved oops keeps a slot already overwritten from being
  // read again.
  if (frame.sortedOrder.size() == frame.objectOops.size())
    for (size_t i = 0; i < frame.sortedOrder.size(); i++)
      vm->storePointerIntoField(static_cast<int32_t>(i), objects, frame.objectOops[static_cast<size_t>(frame.sortedOrder[i])]);
  vm->pop(4);
  vm->pushInteger(answer);
}

}  // namespace b3d
