// JPEGReaderPlugin's module entries, export rows and primitives: the thin
// layer between the image's decoder objects and the loops of jpegDecode.h.
//
// Blocks, tables, residuals and output are word objects (format 6); block
// and table words are read as signed 32-bit values. The stream's read limit
// must lie within its data and its bit count in 0..32; a decoded DC
// predictor must fit a SmallInteger; conversions check every block number
// they will read before the first pixel.
#include "plugins/jpeg/jpegReaderPlugin.h"

#include <array>
#include <optional>
#include <span>

#include "plugins/jpeg/jpegDecode.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace jpeg {
using pluginSupport::takes;
using pluginSupport::isWords;
using pluginSupport::isBytes;
namespace {

InterpreterProxy* vm;

// The decoder's objects are read and written in place through their field
// addresses: a SmallInteger is tagged in bit 0 (the image format), and
// storing one needs no write barrier. Nothing here allocates, so no object
// moves during a call.
bool isObject(oop o) { return (o & 1) == 0; }
std::optional<int32_t> smallIntegerIn(uint32_t word) {
  if ((word & 1) == 0) return std::nullopt;
  return static_cast<int32_t>(word) >> 1;
}
uint32_t smallIntegerWord(int32_t value) { return (static_cast<uint32_t>(value) << 1) | 1; }

// The fields of a pointer object with at least `fields` of them, or null.
uint32_t* fieldsOf(oop o, int32_t fields) {
  if (!isObject(o) || !vm->isPointerObject(o) || vm->slotCountOf(o) < fields) return nullptr;
  return static_cast<uint32_t*>(vm->firstFixedFieldAddress(o));
}

std::optional<std::span<uint32_t>> wordsOf(oop o) {
  if (!isWords(vm, o)) return std::nullopt;
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->slotCountOf(o)));
}
std::optional<std::span<int32_t, 64>> blockOf(oop o) {
  auto w = wordsOf(o);
  if (!w || w->size() != 64) return std::nullopt;
  return std::span<int32_t, 64>(reinterpret_cast<int32_t*>(w->data()), 64);
}
std::optional<std::span<int32_t, 3>> residualsOf(oop o) {
  auto w = wordsOf(o);
  if (!w || w->size() != 3) return std::nullopt;
  return std::span<int32_t, 3>(reinterpret_cast<int32_t*>(w->data()), 3);
}

bool fitsSmallInteger(int64_t v) { return v >= -(int64_t{1} << 30) && v < (int64_t{1} << 30); }

// A component with its divisors, layout and blocks, as the conversions read it.
struct Component {
  std::array<const int32_t*, component::maxBlocks> blockSamples;
  ComponentSamples samples;
};

bool loadComponent(oop o, Component& c) {
  const uint32_t* fields = fieldsOf(o, component::count);
  if (!fields) return false;
  auto h = smallIntegerIn(fields[component::horizontalDivisor]), v = smallIntegerIn(fields[component::verticalDivisor]);
  auto perRow = smallIntegerIn(fields[component::blocksPerRow]), width = smallIntegerIn(fields[component::mcuWidth]);
  const oop blocks = fields[component::blocks];
  if (!h || !v || !perRow || !width || !isObject(blocks) || !vm->isPointerObject(blocks)) return false;
  const int32_t count = vm->slotCountOf(blocks);
  if (count > component::maxBlocks) return false;
  const uint32_t* blockOops = static_cast<const uint32_t*>(vm->firstFixedFieldAddress(blocks));
  for (int32_t i = 0; i < count; ++i) {
    auto b = blockOf(blockOops[i]);
    if (!b) return false;
    c.blockSamples[static_cast<size_t>(i)] = b->data();
  }
  c.samples = {*h, *v, *perRow, *width, std::span<const int32_t* const>(c.blockSamples.data(), size_t(count))};
  return true;
}

// The arguments every conversion shares: output bits, residuals, mask.
struct Conversion {
  std::span<uint32_t> out;
  std::span<int32_t, 3> residuals{static_cast<int32_t*>(nullptr), 3};
  int32_t mask;
};
std::optional<Conversion> conversionArguments() {
  auto out = wordsOf(vm->stackAt(2));
  auto residuals = residualsOf(vm->stackAt(1));
  const oop mask = vm->stackAt(0);
  if (!out || !residuals || !vm->isSmallIntegerOop(mask)) return std::nullopt;
  return Conversion{*out, *residuals, vm->integerOf(mask)};
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "JPEGReaderPlugin 3 May 2002 (i)"; }

void primitiveDecodeMCU() {
  if (!takes(vm, 5)) return;
  auto block = blockOf(vm->stackAt(4));
  auto dcTable = wordsOf(vm->stackAt(2)), acTable = wordsOf(vm->stackAt(1));
  uint32_t* comp = fieldsOf(vm->stackAt(3), component::count);
  uint32_t* s = fieldsOf(vm->stackAt(0), stream::count);
  if (!block || !dcTable || !acTable || !comp || !s) return vm->failPrimitive();
  auto predictor = smallIntegerIn(comp[component::dcPredictor]);
  const oop data = s[stream::data];
  auto position = smallIntegerIn(s[stream::position]), limit = smallIntegerIn(s[stream::readLimit]);
  auto buffer = smallIntegerIn(s[stream::bitBuffer]), bits = smallIntegerIn(s[stream::bitCount]);
  if (!predictor || !isBytes(vm, data) || !position || !limit || !buffer || !bits) return vm->failPrimitive();
  const int64_t size = vm->byteCountOf(data);
  if (*position < 0 || *position >= *limit || *limit > size || *buffer < 0 || *bits < 0 || *bits > 32)
    return vm->failPrimitive();
  BitStream bitStream{std::span<const uint8_t>(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(data)),
                                               static_cast<size_t>(size)),
                      *position, *limit, static_cast<uint64_t>(*buffer), *bits};
  int32_t dc = *predictor;
  std::array<int32_t, 64> decoded;
  if (!decodeBlock(decoded, dc, *dcTable, *acTable, bitStream)) return vm->failPrimitive();
  if (!fitsSmallInteger(bitStream.position) || !fitsSmallInteger(static_cast<int64_t>(bitStream.bitBuffer)))
    return vm->failPrimitive();
  std::copy(decoded.begin(), decoded.end(), block->begin());
  s[stream::position] = smallIntegerWord(static_cast<int32_t>(bitStream.position));
  s[stream::bitBuffer] = smallIntegerWord(static_cast<int32_t>(bitStream.bitBuffer));
  s[stream::bitCount] = smallIntegerWord(bitStream.bitCount);
  comp[component::dcPredictor] = smallIntegerWord(dc);
  vm->pop(5);
}

void primitiveIdctInt() {
  if (!takes(vm, 2)) return;
  auto block = blockOf(vm->stackAt(1)), table = blockOf(vm->stackAt(0));
  if (!block || !table) return vm->failPrimitive();
  idctInt(*block, *table);
  vm->pop(2);
}

void primitiveColorConvertMCU() {
  if (!takes(vm, 4)) return;
  const uint32_t* components = fieldsOf(vm->stackAt(3), 3);
  auto args = conversionArguments();
  if (!args || !components || vm->slotCountOf(vm->stackAt(3)) != 3) return vm->failPrimitive();
  std::array<Component, 3> c;
  for (size_t i = 0; i < 3; ++i) {
    if (!loadComponent(components[i], c[i]) || !componentCovers(c[i].samples, static_cast<int64_t>(args->out.size())))
      return vm->failPrimitive();
  }
  colorConvert(c[0].samples, c[1].samples, c[2].samples, args->out, args->residuals, args->mask);
  vm->pop(4);
}

void primitiveColorConvertGrayscaleMCU() {
  if (!takes(vm, 4)) return;
  auto args = conversionArguments();
  Component y;
  if (!args || !loadComponent(vm->stackAt(3), y) ||
      !componentCovers(y.samples, static_cast<int64_t>(args->out.size())))
    return vm->failPrimitive();
  colorConvertGrayscale(y.samples, args->out, args->residuals, args->mask);
  vm->pop(4);
}

namespace {
constexpr modules::ModuleRows rows{"JPEGReaderPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveDecodeMCU", primitiveDecodeMCU),
    rows.primitive("primitiveIdctInt", primitiveIdctInt),
    rows.primitive("primitiveColorConvertMCU", primitiveColorConvertMCU),
    rows.primitive("primitiveColorConvertGrayscaleMCU",
                          primitiveColorConvertGrayscaleMCU),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace jpeg
