// MiscPrimitivePlugin's primitive layer: checks every argument and every
// index against the objects through the proxy before the first write, then
// runs the loops of miscLoops.h.
#include "plugins/misc/miscPlugin.h"

#include <algorithm>
#include <span>

#include "plugins/misc/miscLoops.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace misc {
using pluginSupport::takes;
namespace {

// Connects the byte and word loops to the object stack. Each primitive checks its argument count,
// reads its operands by depth with the last argument at 0, tests the success flag, runs one loop
// and pops. Those with a numeric result replace the receiver through answer; the others pop only
// the arguments, which leaves the receiver as the result. The spans point straight into the
// objects, so nothing that may move objects belongs between reading them and the end of the loop.
// vm has to be set by setInterpreter first.
InterpreterProxy* vm;

// Argument readers: each folds its check into the success flag and answers
// an empty value on failure, so a primitive reads them all and tests once.
std::span<uint8_t> bytesAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isWordOrByteObject(o) || !vm->isByteObject(o)) {
    vm->failPrimitive();
    return {};
  }
  // The length is in bytes, while wordsAt below counts 32-bit slots.
  return {static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->byteCountOf(o))};
}
std::span<uint32_t> wordsAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isWordObject(o)) {
    vm->failPrimitive();
    return {};
  }
  return {static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o))};
}
int64_t integerAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (!vm->isSmallIntegerOop(o)) {
    vm->failPrimitive();
    return 0;
  }
  return vm->integerOf(o);
}
// At least 256 entries make any byte value a valid index, so the loops look up without a test of
// their own. A longer table is accepted, and a failed bytesAt gives size 0 and fails here as well.
std::span<uint8_t> tableAt(int32_t depth) {
  std::span<uint8_t> table = bytesAt(depth);
  vm->requireSuccess(table.size() >= tableSize);
  return table;
}
// Only the lower bound is checked; an upper bound, where one is needed, is left to the primitive
// or its loop.
int64_t indexAt(int32_t depth) {
  const int64_t index = integerAt(depth);
  vm->requireSuccess(index >= 1);
  return index;
}

// Pops the arguments and the receiver and pushes a SmallInteger.
void answer(int32_t arguments, int64_t value) {
  // One more than the arguments, to take the receiver off too.
  vm->pop(arguments + 1);
  vm->pushInteger(static_cast<int32_t>(value));
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "MiscPrimitivePlugin 3 May 2002 (i)"; }

void primitiveCompareString() {
  if (!takes(vm, 3)) return;
  auto s1 = bytesAt(2), s2 = bytesAt(1), order = tableAt(0);
  if (vm->hasFailed()) return;
  answer(3, compareStrings(s1, s2, order));
}

// The receiver and the argument: byte objects of one class with the same
// bytes. Anything but two byte objects of one class fails, for the image's
// own code to decide.
void primitiveStringEquals() {
  if (!takes(vm, 1)) return;
  const oop other = vm->stackAt(0);
  vm->requireSuccess(!vm->isSmallIntegerOop(other) && vm->classOf(other) == vm->classOf(vm->stackAt(1)));
  auto s1 = bytesAt(1), s2 = bytesAt(0);
  if (vm->hasFailed()) return;
  vm->pop(2);
  vm->pushBoolean(std::ranges::equal(s1, s2));
}

// The receiver's hash as String>>stringHash computes it.
void primitiveStringHash() {
  if (!takes(vm, 0)) return;
  auto string = bytesAt(0);
  if (vm->hasFailed()) return;
  answer(0, stringHash(string));
}

void primitiveFindFirstInString() {
  if (!takes(vm, 3)) return;
  auto string = bytesAt(2), map = bytesAt(1);
  const int64_t start = indexAt(0);
  if (vm->hasFailed()) return;
  answer(3, findFirstInString(string, map, start));
}

void primitiveIndexOfAsciiInString() {
  if (!takes(vm, 3)) return;
  const int64_t value = integerAt(2);
  auto string = bytesAt(1);
  const int64_t start = indexAt(0);
  if (vm->hasFailed()) return;
  answer(3, indexOfAscii(value, string, start));
}

void primitiveFindSubstring() {
  if (!takes(vm, 4)) return;
  auto key = bytesAt(3), body = bytesAt(2);
  const int64_t start = indexAt(1);
  auto table = tableAt(0);
  if (vm->hasFailed()) return;
  answer(4, findSubstring(key, body, start, table));
}

void primitiveTranslateStringWithTable() {
  if (!takes(vm, 4)) return;
  auto string = bytesAt(3);
  const int64_t start = indexAt(2), stop = integerAt(1);
  auto table = tableAt(0);
  vm->requireSuccess(stop <= static_cast<int64_t>(string.size()));
  if (vm->hasFailed()) return;
  translate(string, start, stop, table);
  vm->pop(4);
}

void primitiveConvert8BitSigned() {
  if (!takes(vm, 2)) return;
  auto bytes = bytesAt(1);
  auto buffer = wordsAt(0);
  vm->requireSuccess(buffer.size() * 2 >= bytes.size());
  if (vm->hasFailed()) return;
  convert8BitSigned(bytes, {reinterpret_cast<int16_t*>(buffer.data()), buffer.size() * 2});
  vm->pop(2);
}

void primitiveCompressToByteArray() {
  if (!takes(vm, 2)) return;
  auto bitmap = wordsAt(1);
  auto out = bytesAt(0);
  if (vm->hasFailed()) return;
  const size_t size = compressBitmap(bitmap, {});  // sized first: a failure writes nothing
  if (size > out.size()) return vm->failPrimitive();
  compressBitmap(bitmap, out);
  answer(2, static_cast<int64_t>(size));
}

void primitiveDecompressFromByteArray() {
  if (!takes(vm, 3)) return;
  auto bitmap = wordsAt(2);
  auto bytes = bytesAt(1);
  const int64_t index = indexAt(0);
  if (vm->hasFailed()) return;
  if (!decompressBitmap(bitmap, bytes, index)) return vm->failPrimitive();
  vm->pop(3);
}

namespace {
constexpr modules::ModuleRows rows{"MiscPrimitivePlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveCompareString", primitiveCompareString),
    rows.primitive("primitiveStringEquals", primitiveStringEquals),
    rows.primitive("primitiveStringHash", primitiveStringHash),
    rows.primitive("primitiveFindFirstInString", primitiveFindFirstInString),
    rows.primitive("primitiveIndexOfAsciiInString", primitiveIndexOfAsciiInString),
    rows.primitive("primitiveFindSubstring", primitiveFindSubstring),
    rows.primitive("primitiveTranslateStringWithTable",
                          primitiveTranslateStringWithTable),
    rows.primitive("primitiveConvert8BitSigned", primitiveConvert8BitSigned),
    rows.primitive("primitiveCompressToByteArray", primitiveCompressToByteArray),
    rows.primitive("primitiveDecompressFromByteArray",
                          primitiveDecompressFromByteArray),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace misc
