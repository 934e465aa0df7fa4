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

namespace jpeg {
namespace {

InterpreterProxy* vm;

bool isWords(oop o) { return !vm->isSmallIntegerOop(o) && vm->isWordObject(o); }
bool isBytes(oop o) { return !vm->isSmallIntegerOop(o) && vm->isWordOrByteObject(o) && vm->isByteObject(o); }
bool isRecord(oop o, int32_t fields) {
  return !vm->isSmallIntegerOop(o) && vm->isPointerObject(o) && vm->slotCountOf(o) >= fields;
}

std::optional<std::span<uint32_t>> wordsOf(oop o) {
  if (!isWords(o)) return std::nullopt;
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

std::optional<int32_t> integerField(oop record, int32_t index) {
  const oop value = vm->pointerOfField(index, record);
  if (!vm->isSmallIntegerOop(value)) return std::nullopt;
  return vm->integerOf(value);
}

bool fitsSmallInteger(int64_t v) { return v >= -(int64_t{1} << 30) && v < (int64_t{1} << 30); }

bool argumentCountIs(int32_t n) {
  if (vm->currentArgumentCount() == n) return true;
  vm->failPrimitive();
  return false;
}

// A component with its divisors, layout and blocks, as the conversions read it.
struct Component {
  std::array<const int32_t*, component::maxBlocks> blockSamples;
  ComponentSamples samples;
};

bool loadComponent(oop o, Component& c) {
  if (!isRecord(o, component::count)) return false;
  auto h = integerField(o, component::horizontalDivisor), v = integerField(o, component::verticalDivisor);
  auto perRow = integerField(o, component::blocksPerRow), width = integerField(o, component::mcuWidth);
  const oop blocks = vm->pointerOfField(component::blocks, o);
  if (!h || !v || !perRow || !width || vm->isSmallIntegerOop(blocks) || !vm->isPointerObject(blocks)) return false;
  const int32_t count = vm->slotCountOf(blocks);
  if (count > component::maxBlocks) return false;
  for (int32_t i = 0; i < count; ++i) {
    auto b = blockOf(vm->pointerOfField(i, blocks));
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
  if (!argumentCountIs(5)) return;
  auto block = blockOf(vm->stackAt(4));
  const oop comp = vm->stackAt(3), s = vm->stackAt(0);
  auto dcTable = wordsOf(vm->stackAt(2)), acTable = wordsOf(vm->stackAt(1));
  if (!block || !dcTable || !acTable || !isRecord(comp, component::count) || !isRecord(s, stream::count))
    return vm->failPrimitive();
  auto predictor = integerField(comp, component::dcPredictor);
  const oop data = vm->pointerOfField(stream::data, s);
  auto position = integerField(s, stream::position), limit = integerField(s, stream::readLimit);
  auto buffer = integerField(s, stream::bitBuffer), bits = integerField(s, stream::bitCount);
  if (!predictor || !isBytes(data) || !position || !limit || !buffer || !bits) return vm->failPrimitive();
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
  vm->storeIntegerIntoField(stream::position, s, static_cast<int32_t>(bitStream.position));
  vm->storeIntegerIntoField(stream::bitBuffer, s, static_cast<int32_t>(bitStream.bitBuffer));
  vm->storeIntegerIntoField(stream::bitCount, s, bitStream.bitCount);
  vm->storeIntegerIntoField(component::dcPredictor, comp, dc);
  vm->pop(5);
}

void primitiveIdctInt() {
  if (!argumentCountIs(2)) return;
  auto block = blockOf(vm->stackAt(1)), table = blockOf(vm->stackAt(0));
  if (!block || !table) return vm->failPrimitive();
  // The block may be its own table: transform a copy.
  std::array<int32_t, 64> samples, quantization;
  std::copy(block->begin(), block->end(), samples.begin());
  std::copy(table->begin(), table->end(), quantization.begin());
  idctInt(samples, quantization);
  std::copy(samples.begin(), samples.end(), block->begin());
  vm->pop(2);
}

void primitiveColorConvertMCU() {
  if (!argumentCountIs(4)) return;
  const oop components = vm->stackAt(3);
  auto args = conversionArguments();
  if (!args || !isRecord(components, 3) || vm->slotCountOf(components) != 3) return vm->failPrimitive();
  std::array<Component, 3> c;
  for (int32_t i = 0; i < 3; ++i) {
    if (!loadComponent(vm->pointerOfField(i, components), c[static_cast<size_t>(i)]) ||
        !componentCovers(c[static_cast<size_t>(i)].samples, static_cast<int64_t>(args->out.size())))
      return vm->failPrimitive();
  }
  colorConvert(c[0].samples, c[1].samples, c[2].samples, args->out, args->residuals, args->mask);
  vm->pop(4);
}

void primitiveColorConvertGrayscaleMCU() {
  if (!argumentCountIs(4)) return;
  auto args = conversionArguments();
  Component y;
  if (!args || !loadComponent(vm->stackAt(3), y) ||
      !componentCovers(y.samples, static_cast<int64_t>(args->out.size())))
    return vm->failPrimitive();
  colorConvertGrayscale(y.samples, args->out, args->residuals, args->mask);
  vm->pop(4);
}

namespace {
const modules::ExportRow exports[] = {
    modules::entryRow("JPEGReaderPlugin", "setInterpreter", setInterpreter),
    modules::entryRow("JPEGReaderPlugin", "getModuleName", getModuleName),
    modules::primitiveRow("JPEGReaderPlugin", "primitiveDecodeMCU", primitiveDecodeMCU),
    modules::primitiveRow("JPEGReaderPlugin", "primitiveIdctInt", primitiveIdctInt),
    modules::primitiveRow("JPEGReaderPlugin", "primitiveColorConvertMCU", primitiveColorConvertMCU),
    modules::primitiveRow("JPEGReaderPlugin", "primitiveColorConvertGrayscaleMCU",
                          primitiveColorConvertGrayscaleMCU),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace jpeg
