// Fuzz target for the primitives that read sizes, indices and stack
// pointers from objects: each input builds a few objects of fuzz-chosen
// kinds and sizes on a fixture heap, runs one primitive on them, and checks
// that a failure left the stack as it was and that the heap stays sound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzzInput.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

// Primitive numbers with their argument counts (-1: any, for 255), as the
// method that names them would declare.
constexpr struct { int index, args; } primitives[] = {
    {1, 1},   {7, 1},   {9, 1},   {12, 1},  {14, 1},  {17, 1},  {18, 1},  {41, 1},  {50, 1},  {51, 0},
    {53, 0},  {54, 1},  {60, 1},  {61, 2},  {62, 0},  {63, 1},  {64, 2},  {65, 0},  {66, 1},  {67, 0},
    {68, 1},  {69, 2},  {73, 1},  {74, 2},  {76, 1},  {105, 4}, {110, 1}, {111, 0}, {115, 1}, {143, 1},
    {144, 2}, {145, 1}, {165, 1}, {166, 2}, {255, -1}, {256, 0}, {264, 0}, {300, 0}};

using Input = FuzzInput;

oop makeObject(Input& in) {
  uint32_t kind = in.byte() % 12;
  uint32_t n = in.byte() % 40;
  switch (kind) {
    case 0: return smallIntegerFor(in.small());
    case 1: return fixture::newString(std::string(n, static_cast<char>('a' + n % 26)));
    case 2: return fixture::newArray(n);
    case 3: {
      static uint32_t words[40];  // a real buffer even for 0 words
      std::fill(words, words + n, in.byte() * 0x01010101u);
      return fixture::newBitmap(std::span<const uint32_t>(words, n));
    }
    case 4: return fixture::newPoint(in.small(), in.small());
    case 5: return fixture::newFloat(static_cast<double>(in.small()) / 3.0);
    case 6: return fixture::newLargePositiveInteger(in.byte() << 24 | in.byte());
    case 7: return fixture::characterFor(static_cast<uint8_t>(in.byte()));
    case 8: {
      fixture::MethodSpec spec;
      for (uint32_t i = 0; i < n % 6; i++) spec.literals.push_back(smallIntegerFor(in.small()));
      spec.bytecodes.assign(1 + in.byte() % 9, 0x78);
      return fixture::newMethod(spec);
    }
    case 9: {
      fixture::MethodSpec spec;
      spec.bytecodes = {0x78};
      oop ctx = fixture::newMethodContext(fixture::newMethod(spec), nilObject);
      storePointerUnchecked(2, ctx, smallIntegerFor(in.small()));  // any stack pointer
      return ctx;
    }
    case 10: {
      oop stream = fixture::newInstance(fixture::classNamed("Message"));
      pushRemappableOop(stream);
      oop collection = fixture::newString("abcdef");
      stream = popRemappableOop();
      storePointer(0, stream, collection);
      storePointerUnchecked(1, stream, smallIntegerFor(in.small()));
      storePointerUnchecked(2, stream, smallIntegerFor(in.small()));
      return stream;
    }
    default: return nilObject;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int runs = 0;
  if (runs++ % 500 == 0) fixture::buildHeap();
  Input in{data, size};
  auto [prim, args] = primitives[in.byte() % std::size(primitives)];
  uint32_t count = 1 + (args >= 0 ? args : in.byte() % 5);
  std::vector<oop> operands;
  for (uint32_t i = 0; i < count; i++) {
    for (oop o : operands) pushRemappableOop(o);
    oop o = makeObject(in);
    for (size_t j = operands.size(); j-- > 0;) operands[j] = popRemappableOop();
    operands.push_back(o);
  }
  // Sometimes as if sent with at: / at:put:, so the cache paths run too.
  interp::messageSelector = in.byte() & 1 ? fetchPointer(32 + 2 * (in.byte() & 1), splObj(soSpecialSelectors)) : nilObject;
  interp::lookupClass = classOf(operands[0]);
  interp::newMethod = operands.back();

  static uint32_t stack[16];
  interp::stackPointer = stack;
  for (oop o : operands) interp::push(o);
  interp::argumentCount = static_cast<int32_t>(operands.size()) - 1;
  if (!prims::dispatchPrimitive(prim)) {
    if (interp::stackPointer != stack + operands.size()) std::abort();
    for (size_t i = 0; i < operands.size(); i++)
      if (stack[i + 1] != operands[i]) std::abort();
  }
  interp::flushAtCache();
  std::string error;
  if (!verifyHeap(&error)) {
    std::fprintf(stderr, "primitive %d: %s\n", prim, error.c_str());
    std::abort();
  }
  return 0;
}
