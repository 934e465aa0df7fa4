// LargeIntegers module: entries, export rows and the primitive layer over
// digitArithmetic.h.
//
// Results are computed into a host-side scratch buffer first and then copied
// into an object of exactly their size, so operand bodies are only read
// before anything allocates. SmallInteger operands are read as the large
// integer they convert to (1 to 4 bytes of their magnitude, negative class
// for negative values) without allocating, unless that large integer is
// itself the answer.
//
// Every operand that is not a SmallInteger must be a byte object of a kind
// of Integer: a pointer-format subclass would have its fields read as digits.
// Magnitudes are compared, subtracted and divided by their value, so leading
// zero bytes never change a result.
#include "plugins/largeint/largeIntegersPlugin.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/largeint/digitArithmetic.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace largeint {
using pluginSupport::takes;

namespace {

constexpr const char* moduleNameString = "LargeIntegers v1.2 3 May 2002 (i)";

InterpreterProxy* vm;
std::vector<uint8_t> scratch;

OutBytes scratchOf(size_t n) {
  if (scratch.size() < n) scratch.resize(n);
  return OutBytes(scratch.data(), n);
}

// An integer operand from the stack.
struct Operand {
  oop object = 0;
  bool small = false;
  bool negative = false;  // a LargeNegativeInteger (kind) or a negative SmallInteger
  std::array<uint8_t, 4> digits{};
  uint32_t smallLength = 0;
};

bool isByteBody(oop o) { return vm->isWordOrByteObject(o) && vm->isByteObject(o); }

bool isNegativeClass(oop cls) { return vm->inheritsFrom(cls, vm->classLargeNegativeInteger()); }

// Reads and checks the operand at depth; false (and failed) if it is not one.
bool readOperand(int32_t depth, Operand& x) {
  const oop o = vm->stackAt(depth);
  x.object = o;
  if (!vm->isKindOfClassNamed(o, "Integer")) return vm->failPrimitive(), false;
  if (vm->isSmallIntegerOop(o)) {
    const int32_t value = vm->integerOf(o);
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    x.small = true;
    x.negative = value < 0;
    x.smallLength = magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
    for (uint32_t i = 0; i < 4; i++, magnitude >>= 8) x.digits[i] = static_cast<uint8_t>(magnitude);
    return true;
  }
  if (!isByteBody(o)) return vm->failPrimitive(), false;
  x.negative = isNegativeClass(vm->classOf(o));
  return true;
}

// The operand's magnitude; valid until the next allocation.
Bytes bytesOf(const Operand& x) {
  if (x.small) return Bytes(x.digits.data(), x.smallLength);
  return Bytes(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(x.object)),
               static_cast<size_t>(vm->byteCountOf(x.object)));
}

// The class of the operand as a large integer.
oop classFor(const Operand& x) {
  if (!x.small) return vm->classOf(x.object);
  return x.negative ? vm->classLargeNegativeInteger() : vm->classLargePositiveInteger();
}

oop signClass(bool negative) {
  return negative ? vm->classLargeNegativeInteger() : vm->classLargePositiveInteger();
}

// A new instance of cls holding exactly `bytes` (which must not lie in the
// heap); 0 and failed when it cannot be allocated.
oop newLarge(oop cls, Bytes bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return vm->failPrimitive(), 0;
  const oop r = vm->instantiateWithSize(cls, static_cast<int32_t>(bytes.size()));
  if (vm->hasFailed() || !r) return vm->failPrimitive(), 0;
  if (!bytes.empty()) std::memcpy(vm->firstIndexableFieldAddress(r), bytes.data(), bytes.size());
  return r;
}

// The SmallInteger of a magnitude under the positive or the negative rule,
// or 0 when it does not fit one.
oop smallIntegerOrZero(Bytes value, size_t n, bool negative) {
  if (n > 4) return 0;
  uint32_t magnitude = 0;
  for (size_t i = n; i-- > 0;) magnitude = magnitude << 8 | value[i];
  if (magnitude < 0x40000000u) return vm->smallIntegerFor(negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude));
  if (negative && magnitude == 0x40000000u) return vm->smallIntegerFor(-0x40000000);
  return 0;
}

// A normalized integer for a magnitude held in scratch: a SmallInteger when
// it fits, else an instance of cls without leading zero bytes.
oop normalized(Bytes value, oop cls, bool negative) {
  const size_t n = effectiveLength(value);
  if (const oop s = smallIntegerOrZero(value, n, negative)) return s;
  return newLarge(cls, value.first(n));
}

// The object itself normalized: a SmallInteger, itself, or a shorter copy.
oop normalizedObject(oop o, bool negative) {
  const Bytes value(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(o)),
                    static_cast<size_t>(vm->byteCountOf(o)));
  const size_t n = effectiveLength(value);
  if (const oop s = smallIntegerOrZero(value, n, negative)) return s;
  if (n == value.size()) return o;
  OutBytes copy = scratchOf(n);
  std::copy(value.begin(), value.begin() + static_cast<ptrdiff_t>(n), copy.begin());
  return newLarge(vm->classOf(o), copy);
}

// The operand as a large integer object (allocating for a SmallInteger).
oop materialize(const Operand& x) {
  if (!x.small) return x.object;
  return newLarge(classFor(x), bytesOf(x));
}

void answer(int32_t pops, oop result) {
  if (vm->hasFailed() || !result) return vm->failPrimitive();
  vm->popThenPush(pops, result);
}

// --- the operations, on operands at the given stack depths ----------------------

void digitAdd(int32_t depthA, int32_t depthB, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  const Bytes x = bytesOf(a), y = bytesOf(b);
  const size_t n = std::max(x.size(), y.size());
  OutBytes sum = scratchOf(n + 1);
  const uint8_t carry = addMagnitudes(x, y, sum.first(n));
  sum[n] = carry;
  answer(pops, newLarge(classFor(a), sum.first(n + carry)));
}

void digitSubtract(int32_t depthA, int32_t depthB, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  Bytes x = bytesOf(a), y = bytesOf(b);
  const bool swapped = compareMagnitudes(x, y) < 0;
  if (swapped) std::swap(x, y);
  const bool negative = a.negative != swapped;
  OutBytes difference = scratchOf(effectiveLength(x));
  subtractMagnitudes(x, y, difference);
  answer(pops, normalized(difference, signClass(negative), negative));
}

void digitMultiply(int32_t depthA, int32_t depthB, int32_t depthNeg, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  const bool negative = vm->booleanOf(vm->stackAt(depthNeg));
  if (vm->hasFailed()) return;
  const Bytes x = bytesOf(a), y = bytesOf(b);
  OutBytes product = scratchOf(x.size() + y.size());
  multiplyMagnitudes(x, y, product);
  answer(pops, normalized(product, signClass(negative), negative));
}

// An Array of two elements; first and second are held across the allocation.
oop pairOf(oop first, oop second) {
  vm->pushRemappable(first);
  vm->pushRemappable(second);
  const oop pair = vm->instantiateWithSize(vm->classArray(), 2);
  second = vm->popRemappable();
  first = vm->popRemappable();
  if (vm->hasFailed() || !pair) return vm->failPrimitive(), 0;
  vm->storePointerIntoField(0, pair, first);
  vm->storePointerIntoField(1, pair, second);
  return pair;
}

void digitDivide(int32_t depthA, int32_t depthB, int32_t depthNeg, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  const bool negative = vm->booleanOf(vm->stackAt(depthNeg));
  if (vm->hasFailed()) return;
  const Bytes x = bytesOf(a), y = bytesOf(b);
  // The divisor counts by its effective length: an all-zero one fails.
  const size_t divisorLength = effectiveLength(y);
  if (divisorLength == 0) return vm->failPrimitive();
  if (x.size() < divisorLength) {
    const oop dividend = materialize(a);
    if (!dividend) return;
    return answer(pops, pairOf(vm->smallIntegerFor(0), dividend));
  }
  const size_t quotientLength = x.size() - divisorLength + 1;
  OutBytes both = scratchOf(quotientLength + divisorLength);
  OutBytes quotientBytes = both.first(quotientLength), remainderBytes = both.subspan(quotientLength);
  divideMagnitudes(x, y, quotientBytes, remainderBytes);
  // The remainder first: its class is a's, read before anything moves.
  const oop remainder = newLarge(classFor(a), remainderBytes);
  if (!remainder) return;
  vm->pushRemappable(remainder);
  const oop quotient = newLarge(signClass(negative), quotientBytes);
  const oop heldRemainder = vm->popRemappable();
  if (!quotient) return;
  answer(pops, pairOf(quotient, heldRemainder));
}

void digitBitLogic(int32_t depthA, int32_t depthB, LogicOp op, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  if (a.negative || b.negative) return vm->failPrimitive();
  const Bytes x = bytesOf(a), y = bytesOf(b);
  OutBytes result = scratchOf(std::max(x.size(), y.size()));
  bitLogic(x, y, op, result);
  answer(pops, normalized(result, vm->classLargePositiveInteger(), false));
}

void digitBitShift(int32_t depthA, int32_t depthShift, int32_t pops) {
  Operand a;
  if (!readOperand(depthA, a)) return;
  const int32_t shift = vm->stackIntegerAt(depthShift);
  if (vm->hasFailed()) return;
  if (shift >= 0) {
    const uint64_t bits = bitLength(bytesOf(a));
    if (bits == 0) return answer(pops, vm->smallIntegerFor(0));
    const uint64_t length = (uint64_t{static_cast<uint32_t>(shift)} + bits + 7) / 8;
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return vm->failPrimitive();
    // Allocated before the shift, so a huge result never needs a host buffer.
    const oop cls = classFor(a);
    if (!a.small) vm->pushRemappable(a.object);
    const oop r = vm->instantiateWithSize(cls, static_cast<int32_t>(length));
    if (!a.small) a.object = vm->popRemappable();
    if (vm->hasFailed() || !r) return vm->failPrimitive();
    shiftLeft(bytesOf(a), static_cast<uint32_t>(shift),
              OutBytes(static_cast<uint8_t*>(vm->firstIndexableFieldAddress(r)), static_cast<size_t>(length)));
    return answer(pops, r);
  }
  const uint64_t right = uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(shift));
  const Bytes x = bytesOf(a);
  const uint64_t dropped = right / 8;
  OutBytes result = scratchOf(dropped < x.size() ? x.size() - static_cast<size_t>(dropped) : 0);
  shiftRight(x, right, result);
  answer(pops, normalized(result, classFor(a), a.negative));
}

void digitCompare(int32_t depthA, int32_t depthB, int32_t pops) {
  Operand a, b;
  if (!readOperand(depthA, a) || !readOperand(depthB, b)) return;
  int32_t order;
  if (a.small && b.small) {
    const int32_t x = vm->integerOf(a.object), y = vm->integerOf(b.object);
    order = x > y ? 1 : x < y ? -1 : 0;
  } else {
    order = compareMagnitudes(bytesOf(a), bytesOf(b));
  }
  answer(pops, vm->smallIntegerFor(order));
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }

const char* getModuleName() { return moduleNameString; }

void primDigitAdd() {
  if (takes(vm, 1)) digitAdd(1, 0, 2);
}
void primDigitAddWith() {
  if (takes(vm, 2)) digitAdd(1, 0, 3);
}
void primDigitSubtract() {
  if (takes(vm, 1)) digitSubtract(1, 0, 2);
}
void primDigitSubtractWith() {
  if (takes(vm, 2)) digitSubtract(1, 0, 3);
}
void primDigitMultiplyNegative() {
  if (takes(vm, 2)) digitMultiply(2, 1, 0, 3);
}
void primDigitMultiplyWithNegative() {
  if (takes(vm, 3)) digitMultiply(2, 1, 0, 4);
}
void primDigitDivNegative() {
  if (takes(vm, 2)) digitDivide(2, 1, 0, 3);
}
void primDigitDivWithNegative() {
  if (takes(vm, 3)) digitDivide(2, 1, 0, 4);
}
void primDigitBitAnd() {
  if (takes(vm, 1)) digitBitLogic(1, 0, LogicOp::bitAnd, 2);
}
void primDigitBitOr() {
  if (takes(vm, 1)) digitBitLogic(1, 0, LogicOp::bitOr, 2);
}
void primDigitBitXor() {
  if (takes(vm, 1)) digitBitLogic(1, 0, LogicOp::bitXor, 2);
}
void primDigitBitLogicWithOp() {
  if (!takes(vm, 3)) return;
  const int32_t op = vm->stackIntegerAt(0);
  if (vm->hasFailed() || op < 0 || op > 2) return vm->failPrimitive();
  digitBitLogic(2, 1, static_cast<LogicOp>(op), 4);
}
void primDigitBitShift() {
  if (takes(vm, 1)) digitBitShift(1, 0, 2);
}
void primDigitBitShiftMagnitude() {
  if (takes(vm, 1)) digitBitShift(1, 0, 2);
}
void _primDigitBitShift() {
  if (takes(vm, 2)) digitBitShift(1, 0, 3);
}
void primDigitCompare() {
  if (takes(vm, 1)) digitCompare(1, 0, 2);
}
void primDigitCompareWith() {
  if (takes(vm, 2)) digitCompare(1, 0, 3);
}

void primAnyBitFromTo() {
  if (!takes(vm, 2)) return;
  Operand a;
  const int32_t to = vm->stackIntegerAt(0);
  const int32_t from = vm->stackIntegerAt(1);
  if (vm->hasFailed() || from < 1 || to < 1 || !readOperand(2, a)) return vm->failPrimitive();
  const bool any = anyBitInRange(bytesOf(a), static_cast<uint64_t>(from), static_cast<uint64_t>(to));
  answer(3, any ? vm->trueObject() : vm->falseObject());
}

void primNormalize() {
  if (!takes(vm, 1)) return;
  Operand a;
  if (!readOperand(0, a)) return;
  answer(2, a.small ? a.object : normalizedObject(a.object, a.negative));
}

void primNormalizePositive() {
  if (!takes(vm, 0)) return;
  const oop a = vm->stackAt(0);
  if (vm->isSmallIntegerOop(a) || !isByteBody(a) || !vm->isKindOfClassNamed(a, "LargePositiveInteger"))
    return vm->failPrimitive();
  answer(1, normalizedObject(a, false));
}

void primNormalizeNegative() {
  if (!takes(vm, 0)) return;
  const oop a = vm->stackAt(0);
  if (vm->isSmallIntegerOop(a) || !isByteBody(a) || !vm->isKindOfClassNamed(a, "LargeNegativeInteger"))
    return vm->failPrimitive();
  answer(1, normalizedObject(a, true));
}

void primAsLargeInteger() {
  if (!takes(vm, 1)) return;
  Operand a;
  if (!readOperand(0, a)) return;
  answer(2, materialize(a));
}

void primCheckIfCModuleExists() {
  if (takes(vm, 0)) vm->popThenPush(1, vm->trueObject());
}

void primGetModuleName() {
  if (!takes(vm, 0)) return;
  const oop s = pluginSupport::newString(vm, moduleNameString, std::strlen(moduleNameString));
  if (s) vm->popThenPush(1, s);
}

namespace {

constexpr modules::ModuleRows rows{"LargeIntegers"};
const modules::ExportRow exports[] = {
    rows.entry("getModuleName", getModuleName),
    rows.entry("setInterpreter", setInterpreter),
    rows.primitive("primDigitAdd", primDigitAdd),
    rows.primitive("primDigitAddWith", primDigitAddWith),
    rows.primitive("primDigitSubtract", primDigitSubtract),
    rows.primitive("primDigitSubtractWith", primDigitSubtractWith),
    rows.primitive("primDigitMultiplyNegative", primDigitMultiplyNegative),
    rows.primitive("primDigitMultiplyWithNegative", primDigitMultiplyWithNegative),
    rows.primitive("primDigitDivNegative", primDigitDivNegative),
    rows.primitive("primDigitDivWithNegative", primDigitDivWithNegative),
    rows.primitive("primDigitBitAnd", primDigitBitAnd),
    rows.primitive("primDigitBitOr", primDigitBitOr),
    rows.primitive("primDigitBitXor", primDigitBitXor),
    rows.primitive("primDigitBitLogicWithOp", primDigitBitLogicWithOp),
    rows.primitive("primDigitBitShift", primDigitBitShift),
    rows.primitive("primDigitBitShiftMagnitude", primDigitBitShiftMagnitude),
    rows.primitive("_primDigitBitShift", _primDigitBitShift),
    rows.primitive("primDigitCompare", primDigitCompare),
    rows.primitive("primDigitCompareWith", primDigitCompareWith),
    rows.primitive("primAnyBitFromTo", primAnyBitFromTo),
    rows.primitive("primNormalize", primNormalize),
    rows.primitive("primNormalizePositive", primNormalizePositive),
    rows.primitive("primNormalizeNegative", primNormalizeNegative),
    rows.primitive("primAsLargeInteger", primAsLargeInteger),
    rows.primitive("primCheckIfCModuleExists", primCheckIfCModuleExists),
    rows.primitive("primGetModuleName", primGetModuleName),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace largeint
