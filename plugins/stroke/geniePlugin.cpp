// GeniePlugin's primitive layer: reads and checks the stroke arrays through
// the proxy (reporting each refusal on the standard error stream), then
// answers the distance of strokeDistance.h through signed32BitFor.
#include "plugins/stroke/geniePlugin.h"

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "plugins/stroke/strokeDistance.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace stroke {
using pluginSupport::takes;
namespace {

// Every helper and primitive below works through this pointer, and refuse dereferences it without
// a null test, so setInterpreter has to run before any primitive.
InterpreterProxy* vm;
constexpr const char* moduleName = "GeniePlugin v2.0 3 May 2002 (i)";
// Passed to distance as its cap by the variant with image-supplied rows, which has no maxDist
// argument.
constexpr int32_t rowCap = 536870912;

// The message number tells which check refused, but only within one primitive: "failed 4" means
// stroke sizes in distanceWithOwnRows and row sizes in the variant with rows. Arguments that
// cannot be read fail without a message.
void refuse(const char* message) {
  std::fprintf(stderr, "\n%s: %s", moduleName, message);
  vm->failPrimitive();
}

// A view of the object's own memory, not a copy. The size is used as a count of 32-bit words, so
// callers check isWordObject first.
std::span<const uint32_t> wordsOf(oop o) {
  return {static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->indexedSizeOf(o))};
}
// Writable, because distance overwrites its rows; the image's three objects hold working values
// afterwards.
std::span<int32_t> rowOf(oop o) {
  return {static_cast<int32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->indexedSizeOf(o))};
}

// True for an empty list, which is what distanceWithOwnRows passes as alsoWords.
bool allWords(std::span<const oop> objects) {
  for (oop o : objects)
    if (!vm->isWordObject(o)) return false;
  return true;
}

// The eight stroke arrays at depths deepest .. deepest-7 (my and other
// points, vectors, squared lengths and angles), already read without
// failure. Fails with its message unless they and alsoWords are all word
// objects and both point arrays are PointArrays; the strokes' sizes are
// checked by the caller.
std::optional<std::array<Stroke, 2>> checkedStrokes(int32_t deepest, std::span<const oop> alsoWords) {
  std::array<oop, 8> arrays;
  // The arguments alternate between the strokes: even entries are mine, odd ones the other's. With
  // deepest 10, arrays[0] comes from depth 10 and arrays[7] from depth 3.
  for (int32_t i = 0; i < 8; ++i) arrays[i] = vm->stackAt(deepest - i);
  if (!allWords(arrays) || !allWords(alsoWords)) {
    refuse("failed 2");
    return std::nullopt;
  }
  if (!vm->isMemberOfClassNamed(arrays[0], "PointArray") || !vm->isMemberOfClassNamed(arrays[1], "PointArray")) {
    refuse("failed 3");
    return std::nullopt;
  }
  return std::array<Stroke, 2>{
      Stroke{wordsOf(arrays[0]), wordsOf(arrays[2]), wordsOf(arrays[4]), wordsOf(arrays[6])},
      Stroke{wordsOf(arrays[1]), wordsOf(arrays[3]), wordsOf(arrays[5]), wordsOf(arrays[7])}};
}

// Pops the arguments and the receiver, hence the + 1. If making the result failed, the stack is
// left as it was.
void answer(int32_t argumentCount, int32_t distance) {
  const oop result = vm->signed32BitFor(distance);
  if (vm->hasFailed()) return;
  vm->popThenPush(argumentCount + 1, result);
}

// The four variants with maxSize, forReference and maxDist.
void distanceWithOwnRows() {
  if (!takes(vm, 11)) return;
  // The answers are dropped: these calls are made for the failure they record, which the hasFailed
  // test below picks up before checkedStrokes reads the same depths.
  for (int32_t depth = 10; depth >= 3; --depth) vm->stackObjectAt(depth);
  const int32_t maxSize = vm->stackIntegerAt(2);
  const bool forReference = vm->booleanOf(vm->stackAt(1)) != 0;
  const int32_t maxDist = vm->stackIntegerAt(0);
  if (vm->hasFailed()) return;
  auto strokes = checkedStrokes(10, {});
  if (!strokes) return;
  // A stroke with 3 vectors needs at least 4 points, 3 squared lengths and 3 angles.
  if (!(*strokes)[0].sizesFit() || !(*strokes)[1].sizesFit()) return refuse("failed 4");
  const size_t n = (*strokes)[1].vectorCount();
  // distance needs n + 1 entries in each row, so 5 vectors in the other stroke give rows of 6.
  std::vector<int32_t> d(n + 1), g(n + 1), k(n + 1);
  answer(11, distance((*strokes)[0], (*strokes)[1], penaltyFor(maxSize, forReference), maxDist, forReference, d, g,
                      k));
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return moduleName; }

// Takes twelve arguments: the stroke arrays at depths 11 to 4, the flagged size at 3 and the rows
// at 2 to 0. Unlike distanceWithOwnRows it allocates no rows, so it must check the given ones
// before distance writes to them.
void primSameClassAbsoluteStrokeDistanceWithRows() {
  if (!takes(vm, 12)) return;
  for (int32_t depth = 11; depth >= 4; --depth) vm->stackObjectAt(depth);
  const int32_t flagged = vm->stackIntegerAt(3);
  const std::array<oop, 3> rows = {vm->stackObjectAt(2), vm->stackObjectAt(1), vm->stackObjectAt(0)};
  if (vm->hasFailed()) return;
  // Passing the rows along makes a row that is not a word object fail with "failed 2", before its
  // size is read.
  auto strokes = checkedStrokes(11, rows);
  if (!strokes) return;
  const size_t n = (*strokes)[1].vectorCount();
  // The first row's size is the reference for the other two; it must exceed n, so 5 vectors need
  // rows of 6 or more.
  const int32_t rowSize = vm->indexedSizeOf(rows[0]);
  if (vm->indexedSizeOf(rows[1]) != rowSize || vm->indexedSizeOf(rows[2]) != rowSize ||
      static_cast<size_t>(rowSize) <= n)
    return refuse("failed 4");
  if (!(*strokes)[0].sizesFit() || !(*strokes)[1].sizesFit()) return refuse("failed 5");
  // 400 gives maxSize 200 and a penalty of 40000 >> 10 = 39; 401 gives the same maxSize but is for
  // reference, so the penalty is 0.
  const bool forReference = (flagged & 1) != 0;
  const int32_t maxSize = flagged >> 1;
  answer(12, distance((*strokes)[0], (*strokes)[1], penaltyFor(maxSize, forReference), rowCap, forReference,
                      rowOf(rows[0]), rowOf(rows[1]), rowOf(rows[2])));
}

// The four exported names share one implementation, so a change to distanceWithOwnRows affects
// them all.
void primSameClassAbsoluteStrokeDistance() { distanceWithOwnRows(); }
void v2primSameClassAbsoluteStrokeDistance() { distanceWithOwnRows(); }
void v3primSameClassAbsoluteStrokeDistance() { distanceWithOwnRows(); }
void v4primSameClassAbsoluteStrokeDistance() { distanceWithOwnRows(); }

// Takes no arguments, so the single pop replaces the receiver with the number.
void primVersionNO() {
  if (!takes(vm, 0)) return;
  vm->popThenPush(1, vm->smallIntegerFor(2000));
}

namespace {
// Adjacent string literals are joined at compile time, so each export name spells out its
// arguments in order, the deepest on the stack first. The names must stay exactly as they are for
// lookups to succeed.
#define STROKE_ARGUMENTS \
  "SameClassAbsoluteStrokeDistanceMyPoints_otherPoints_myVectors_otherVectors_mySquaredLengths_otherSquaredLengths_myAngles_otherAngles_"
#define OWN_ROWS STROKE_ARGUMENTS "maxSize_forReference_maxDist_"
constexpr modules::ModuleRows rows{"GeniePlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    modules::primitiveRow("GeniePlugin",
                          "prim" STROKE_ARGUMENTS "maxSizeAndReferenceFlag_rowBase_rowInsertRemove_rowInsertRemoveCount",
                          primSameClassAbsoluteStrokeDistanceWithRows),
    rows.primitive("prim" OWN_ROWS, primSameClassAbsoluteStrokeDistance),
    rows.primitive("v2prim" OWN_ROWS, v2primSameClassAbsoluteStrokeDistance),
    rows.primitive("v3prim" OWN_ROWS, v3primSameClassAbsoluteStrokeDistance),
    rows.primitive("v4prim" OWN_ROWS, v4primSameClassAbsoluteStrokeDistance),
    rows.primitive("primVersionNO", primVersionNO),
};
#undef OWN_ROWS
#undef STROKE_ARGUMENTS
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace stroke
