// StarMorrowPlugin's primitive layer: checks the grids and sizes through
// the proxy, then runs diffusionLoops.h.
#include "plugins/diffusion/starMorrowPlugin.h"

#include <array>
#include <optional>
#include <span>

#include "plugins/diffusion/diffusionLoops.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace diffusion {
using pluginSupport::takes;
namespace {

// Stays unset until setInterpreter hands it to acceptInterpreterProxy, so that call has to come
// before any primitive runs.
InterpreterProxy* vm;

// The span views the object's own words, so writing through it changes the grid in place. An empty
// result does not set the failure flag; the caller has to fail the primitive itself.
std::optional<std::span<uint32_t>> gridAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isWordObject(o)) return std::nullopt;
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->indexedSizeOf(o)));
}

// The SmallIntegers at depths first .. first-count+1, or nothing (failed).
template <size_t count>
std::optional<std::array<int64_t, count>> integersFrom(int32_t first) {
  std::array<int64_t, count> values;
  // With count 3 and first 2 this reads depths 2, 1 and 0, which puts the values in argument
  // order. The failure flag is tested once, after the loop.
  for (size_t i = 0; i < count; ++i) values[i] = vm->stackIntegerAt(first - static_cast<int32_t>(i));
  if (vm->hasFailed()) return std::nullopt;
  return values;
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "StarMorrowPlugin 3 May 2002 (i)"; }

void primitiveDiffuseFromToWidthHeightDelta() {
  if (!takes(vm, 5)) return;
  auto source = gridAt(4), destination = gridAt(3);
  auto sizes = integersFrom<3>(2);
  // The flag is already set here, so a plain return is enough.
  if (!sizes) return;
  const auto [width, height, delta] = *sizes;
  // The signs are tested separately because -2 * -3 would also match a grid of 6 cells.
  if (!source || !destination || source->size() != destination->size() || width < 0 || height < 0 || delta < 0 ||
      static_cast<int64_t>(source->size()) != width * height)
    return vm->failPrimitive();
  diffuse(*source, *destination, width, height, delta);
  // Drops just the arguments, leaving the receiver as the answer; the failing paths return with
  // the stack untouched.
  vm->pop(5);
}

void primitiveEvaporateRate() {
  if (!takes(vm, 2)) return;
  auto grid = gridAt(1);
  const int32_t rate = vm->stackIntegerAt(0);
  if (vm->hasFailed()) return;
  if (!grid) return vm->failPrimitive();
  evaporate(*grid, rate);
  vm->pop(2);
}

void primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift() {
  if (!takes(vm, 7)) return;
  auto source = gridAt(6), destination = gridAt(5);
  auto values = integersFrom<5>(4);
  if (!values) return;
  const auto [width, height, patch, flags, shift] = *values;
  // SmallIntegers are below 2^30, so neither product leaves 64 bits.
  const int64_t pixels = width * height, square = patch * patch;
  // patch < 1 has to be ruled out before pixels % square, which would otherwise divide by zero.
  // For example, a 6 x 4 bitmap with patch 2 has 24 pixels and squares of 4, so the source must
  // hold 6 cells.
  if (!source || !destination || width < 0 || height < 0 || patch < 1 ||
      static_cast<int64_t>(destination->size()) != pixels || pixels % square != 0 ||
      pixels / square != static_cast<int64_t>(source->size()))
    return vm->failPrimitive();
  mapToBitmap(*source, *destination, width, height, patch, static_cast<int32_t>(flags), static_cast<int32_t>(shift));
  vm->pop(7);
}

namespace {
constexpr modules::ModuleRows rows{"StarMorrowPlugin"};
// The function's own name becomes the export string, so renaming a primitive also changes the name
// it is looked up by.
#define STAR_ROW(name) rows.primitive(#name, name)
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    STAR_ROW(primitiveDiffuseFromToWidthHeightDelta),
    STAR_ROW(primitiveEvaporateRate),
    STAR_ROW(primitiveMapFromToWidthHeightPatchSizeRgbFlagsShift),
};
#undef STAR_ROW
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace diffusion
