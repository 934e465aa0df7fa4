// DSAPrims' primitive layer: checks every operand through the proxy before
// the first write, then runs the loops of dsaDigits.h on the objects' bytes.
#include "plugins/dsa/dsaPlugin.h"

#include <span>

#include "plugins/dsa/dsaDigits.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace dsa {
using pluginSupport::takes;
using pluginSupport::isWords;
using pluginSupport::isBytes;
namespace {

InterpreterProxy* vm;

bool isLargePositive(oop o) { return isBytes(vm, o) && vm->classOf(o) == vm->classLargePositiveInteger(); }

std::span<uint8_t> bytesOf(oop o) {
  return {static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->byteCountOf(o))};
}
std::span<uint32_t> wordsOf(oop o) {
  return {static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->slotCountOf(o))};
}

// The argument count the method was sent with must be `n`.

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "DSAPrims 3 May 2002 (i)"; }

// The two block primitives run once per 64 bytes hashed, so they check with
// as few proxy calls as they can and take each body pointer once.
void primitiveExpandBlock() {
  if (vm->currentArgumentCount() != 2) return vm->failPrimitive();
  const oop buffer = vm->stackAt(1), expanded = vm->stackAt(0);
  if (!isBytes(vm, buffer) || vm->byteCountOf(buffer) != sha1BlockBytes || !isWords(vm, expanded) ||
      vm->slotCountOf(expanded) != sha1ScheduleWords)
    return vm->failPrimitive();
  expandBlock(std::span<const uint8_t, sha1BlockBytes>(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(buffer)), sha1BlockBytes),
              std::span<uint32_t, sha1ScheduleWords>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(expanded)), sha1ScheduleWords));
  vm->pop(2);
}

void primitiveHashBlock() {
  if (vm->currentArgumentCount() != 2) return vm->failPrimitive();
  const oop block = vm->stackAt(1), state = vm->stackAt(0);
  if (!isWords(vm, state) || vm->slotCountOf(state) != sha1StateWords || !isWords(vm, block) ||
      vm->slotCountOf(block) != sha1ScheduleWords)
    return vm->failPrimitive();
  hashBlock(std::span<const uint32_t, sha1ScheduleWords>(static_cast<const uint32_t*>(vm->firstIndexableFieldAddress(block)), sha1ScheduleWords),
            std::span<uint32_t, sha1StateWords>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(state)), sha1StateWords));
  vm->pop(2);
}

void primitiveHasSecureHashPrimitive() {
  if (!takes(vm, 0)) return;
  vm->popThenPush(1, vm->trueObject());
}

// The operand is the argument, or the receiver when the method takes none.
void primitiveHighestNonZeroDigitIndex() {
  const int32_t args = vm->currentArgumentCount();
  vm->requireSuccess(args == 0 || args == 1);
  if (vm->hasFailed()) return;
  const oop integer = vm->stackAt(0);
  vm->requireSuccess(isLargePositive(integer));
  if (vm->hasFailed()) return;
  vm->pop(args + 1);
  vm->pushInteger(highestNonZeroDigitIndex(bytesOf(integer)));
}

void primitiveBigMultiply() {
  if (!takes(vm, 3)) return;
  const oop c = vm->stackAt(2), b = vm->stackAt(1), product = vm->stackAt(0);
  vm->requireSuccess(isLargePositive(c) && isLargePositive(b) && isLargePositive(product));
  if (vm->hasFailed()) return;
  vm->requireSuccess(int64_t{vm->byteCountOf(product)} == int64_t{vm->byteCountOf(c)} + vm->byteCountOf(b));
  if (vm->hasFailed()) return;
  bigMultiply(bytesOf(c), bytesOf(b), bytesOf(product));
  vm->pop(3);
}

void primitiveBigDivide() {
  if (!takes(vm, 3)) return;
  const oop remainder = vm->stackAt(2), divisor = vm->stackAt(1), quotient = vm->stackAt(0);
  vm->requireSuccess(isLargePositive(remainder) && isLargePositive(divisor) && isLargePositive(quotient));
  if (vm->hasFailed()) return;
  // The three may not share bytes: the loop reads the divisor while it
  // writes the others.
  vm->requireSuccess(divisor != remainder && divisor != quotient && remainder != quotient);
  vm->requireSuccess(bigDivideFits(bytesOf(remainder).size(), bytesOf(divisor), bytesOf(quotient).size()));
  if (vm->hasFailed()) return;
  bigDivide(bytesOf(remainder), bytesOf(divisor), bytesOf(quotient));
  vm->pop(3);
}

namespace {
constexpr modules::ModuleRows rows{"DSAPrims"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveExpandBlock", primitiveExpandBlock),
    rows.primitive("primitiveHashBlock", primitiveHashBlock),
    rows.primitive("primitiveHasSecureHashPrimitive", primitiveHasSecureHashPrimitive),
    rows.primitive("primitiveHighestNonZeroDigitIndex", primitiveHighestNonZeroDigitIndex),
    rows.primitive("primitiveBigMultiply", primitiveBigMultiply),
    rows.primitive("primitiveBigDivide", primitiveBigDivide),
};
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace dsa
