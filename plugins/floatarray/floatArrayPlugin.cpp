// FloatArrayPlugin's primitive layer: validates the receiver and arguments
// through the proxy, then runs the loops of floatArrayOps.h.
#include "plugins/floatarray/floatArrayPlugin.h"

#include <optional>
#include <span>

#include "plugins/floatarray/floatArrayOps.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace floatarray {
using pluginSupport::takes;
namespace {

// The helpers and primitives below reach the stack and the objects through this one pointer, so
// setInterpreter has to run before the first of them.
InterpreterProxy* vm;

// The words of the word object at depth, or nothing (and the primitive
// failed) for anything else.
std::optional<std::span<uint32_t>> wordsAt(int32_t depth) {
  const oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isWordObject(o)) {
    vm->failPrimitive();
    return std::nullopt;
  }
  // The span points straight into the object's body, so writes through it change the object
  // itself. An allocation may move objects, so a span must not be used after one.
  return std::span<uint32_t>(static_cast<uint32_t*>(vm->firstIndexableFieldAddress(o)),
                             static_cast<size_t>(vm->indexedSizeOf(o)));
}
// Reinterprets the same words in place without converting them: a word 0x3F800000 reads as 1.0f.
std::span<float> floatsOf(std::span<uint32_t> words) {
  return {reinterpret_cast<float*>(words.data()), words.size()};
}

// Receiver and argument of the two-array operations, of the same size.
struct Pair {
  std::span<uint32_t> receiver, argument;
};
// The argument lies on top of the stack and the receiver beneath it. The loops rely on equal
// sizes, so a mismatch fails here; two empty arrays pass and leave nothing to do.
std::optional<Pair> sameSizePair() {
  if (!takes(vm, 1)) return std::nullopt;
  auto argument = wordsAt(0);
  if (!argument) return std::nullopt;
  auto receiver = wordsAt(1);
  if (!receiver) return std::nullopt;
  if (receiver->size() != argument->size()) {
    vm->failPrimitive();
    return std::nullopt;
  }
  return Pair{*receiver, *argument};
}

void arrayOperation(void (*operation)(std::span<float>, std::span<const float>)) {
  auto p = sameSizePair();
  if (!p) return;
  operation(floatsOf(p->receiver), floatsOf(p->argument));
  // Dropping only the argument leaves the receiver, already changed in place, on top as the
  // answer.
  vm->pop(1);
}

// The Float argument (a SmallInteger fails) and the receiver's elements.
struct Scalar {
  std::span<float> receiver;
  double value;
};
std::optional<Scalar> scalarOperands() {
  if (!takes(vm, 1)) return std::nullopt;
  const double value = vm->stackFloatAt(0);
  // A wrong argument shows only in the failure flag, so the flag is tested before the value is
  // used.
  if (vm->hasFailed()) return std::nullopt;
  auto receiver = wordsAt(1);
  if (!receiver) return std::nullopt;
  return Scalar{floatsOf(*receiver), value};
}

void scalarOperation(void (*operation)(std::span<float>, double)) {
  auto s = scalarOperands();
  if (!s) return;
  operation(s->receiver, s->value);
  vm->pop(1);
}

// The 0-based element the index argument at depth names, or -1 (failed).
int64_t elementIndexAt(int32_t depth, size_t size) {
  const int32_t index = vm->stackIntegerAt(depth);
  if (vm->hasFailed()) return -1;
  // Testing for less than 1 first keeps a negative index from turning into a huge size_t. With
  // size 4, index 4 gives 3, while 0 and 5 fail; an empty array refuses every index.
  if (index < 1 || static_cast<size_t>(index) > size) {
    vm->failPrimitive();
    return -1;
  }
  return index - 1;
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "FloatArrayPlugin 3 May 2002 (i)"; }

void primitiveAt() {
  if (!takes(vm, 1)) return;
  auto receiver = wordsAt(1);
  if (!receiver) return;
  const int64_t i = elementIndexAt(0, receiver->size());
  if (i < 0) return;
  // The element is copied out before pushFloat, which may allocate the Float and move the array.
  const double value = floatsOf(*receiver)[static_cast<size_t>(i)];
  vm->pop(2);
  vm->pushFloat(value);
}

void primitiveAtPut() {
  if (!takes(vm, 2)) return;
  const oop value = vm->stackAt(0);
  double d;
  if (vm->isSmallIntegerOop(value)) {
    d = vm->integerOf(value);
  } else if (vm->isFloatObject(value)) {
    d = vm->floatOf(value);
  } else {
    return vm->failPrimitive();
  }
  auto receiver = wordsAt(2);
  if (!receiver) return;
  const int64_t i = elementIndexAt(1, receiver->size());
  if (i < 0) return;
  // Rounds to single precision, so the SmallInteger 16777217 is stored as 16777216.
  floatsOf(*receiver)[static_cast<size_t>(i)] = static_cast<float>(d);
  // Answers the value object as it was passed, not the rounded element.
  vm->popThenPush(3, value);
}

void primitiveAddFloatArray() { arrayOperation(addArray); }
void primitiveSubFloatArray() { arrayOperation(subArray); }
void primitiveMulFloatArray() { arrayOperation(mulArray); }

void primitiveDivFloatArray() {
  auto p = sameSizePair();
  if (!p) return;
  // The whole argument is scanned before divArray writes, so a zero in the last element still
  // leaves the receiver unchanged. It looks at raw words because a float comparison would also
  // match negative zero.
  if (hasPositiveZero(p->argument)) return vm->failPrimitive();
  divArray(floatsOf(p->receiver), floatsOf(p->argument));
  vm->pop(1);
}

void primitiveAddScalar() { scalarOperation(addScalar); }
void primitiveSubScalar() { scalarOperation(subScalar); }
void primitiveMulScalar() { scalarOperation(mulScalar); }

void primitiveDivScalar() {
  auto s = scalarOperands();
  if (!s) return;
  // Compared as a double, so negative zero is refused too, unlike in the array divide.
  if (s->value == 0.0) return vm->failPrimitive();
  divScalar(s->receiver, s->value);
  vm->pop(1);
}

void primitiveDotProduct() {
  auto p = sameSizePair();
  if (!p) return;
  const double sum = dotProduct(floatsOf(p->receiver), floatsOf(p->argument));
  vm->pop(2);
  vm->pushFloat(sum);
}

// Does not use sameSizePair, because arrays of different sizes must answer false rather than fail.
// An argument that is not a word object still fails.
void primitiveEqual() {
  if (!takes(vm, 1)) return;
  auto argument = wordsAt(0);
  if (!argument) return;
  auto receiver = wordsAt(1);
  if (!receiver) return;
  const bool same = equal(floatsOf(*receiver), floatsOf(*argument));
  vm->pop(2);
  vm->pushBoolean(same);
}

void primitiveHashArray() {
  if (!takes(vm, 0)) return;
  auto receiver = wordsAt(0);
  if (!receiver) return;
  // The hash's mask keeps the result below 2^29, so it fits a SmallInteger.
  const int32_t h = hash(*receiver);
  vm->pop(1);
  vm->pushInteger(h);
}

namespace {
constexpr modules::ModuleRows rows{"FloatArrayPlugin"};
// Builds the exported name from the function's own name, so the two cannot drift apart:
// primitiveAt gives rows.primitive("primitiveAt", primitiveAt).
#define FLOAT_ARRAY_ROW(name) rows.primitive(#name, name)
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    FLOAT_ARRAY_ROW(primitiveAt),
    FLOAT_ARRAY_ROW(primitiveAtPut),
    FLOAT_ARRAY_ROW(primitiveAddFloatArray),
    FLOAT_ARRAY_ROW(primitiveSubFloatArray),
    FLOAT_ARRAY_ROW(primitiveMulFloatArray),
    FLOAT_ARRAY_ROW(primitiveDivFloatArray),
    FLOAT_ARRAY_ROW(primitiveAddScalar),
    FLOAT_ARRAY_ROW(primitiveSubScalar),
    FLOAT_ARRAY_ROW(primitiveMulScalar),
    FLOAT_ARRAY_ROW(primitiveDivScalar),
    FLOAT_ARRAY_ROW(primitiveDotProduct),
    FLOAT_ARRAY_ROW(primitiveEqual),
    FLOAT_ARRAY_ROW(primitiveHashArray),
};
#undef FLOAT_ARRAY_ROW
MORROW_EXPORTS(exports);
}  // namespace

}  // namespace floatarray
