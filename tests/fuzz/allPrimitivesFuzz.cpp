// Fuzz target for every numbered primitive, as a careless or hostile image
// would call it: a fuzz-chosen number 1-575 with fuzz-chosen receiver,
// arguments and argument count (classes, contexts with any fields, rings
// of senders, processes, semaphores and plain objects), pushed on a real
// context of the active process. A failure must leave the stack as it was;
// whatever happens, the heap must verify afterwards. A second process is
// always ready, so a wait or a suspend has somewhere to go.
//
// Left out: 113 and 114 (quit and exit to the debugger end the process by
// design), and the serial and socket rows (their hosts' devices and the
// network are off limits here; the plugins have fuzz and unit tests of
// their own). Files are made in the working directory, a scratch one.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/startup.h"
#include "tests/fuzz/fuzzInput.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/indexingCache.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/methodCache.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/memory/verifier.h"
#include "vm/primitives/primitiveTable.h"

using namespace memory;

namespace {

bool leftOut(int prim) {
  return prim == 113 || prim == 114 || (prim >= 200 && prim <= 225) || (prim >= 238 && prim <= 241);
}

struct Input : FuzzInput {
  // Any word, tagged or not, for fields that should hold something else.
  oop anyField(oop other) {
    switch (byte() % 4) {
      case 0: return smallIntegerFor(small());
      case 1: return other;
      case 2: return nilObject;
      default: return smallIntegerFor(static_cast<int32_t>(byte() % 64));
    }
  }
};

oop methodFor(Input& in) {
  fixture::MethodSpec spec;
  spec.numArgs = in.byte() % 3;
  spec.numTemps = spec.numArgs + in.byte() % 4;
  for (uint32_t i = in.byte() % 4; i > 0; i--) spec.literals.push_back(smallIntegerFor(in.small()));
  spec.bytecodes.assign(1 + in.byte() % 6, 0x78);
  spec.primitive = in.byte() & 1 ? 198 + in.byte() % 2 : 0;
  return fixture::newMethod(spec);
}

oop contextFor(Input& in, bool block) {
  oop meth = methodFor(in);
  oop ctx = fixture::newMethodContext(meth, nilObject);
  if (block) {
    pushRemappableOop(ctx);
    oop b = instantiateClass(fixture::classNamed("BlockContext"), in.byte() % 20);
    ctx = popRemappableOop();
    storePointer(interp::homeIndex, b, ctx);
    storePointerUnchecked(interp::blockArgumentCountIndex, b, smallIntegerFor(static_cast<int32_t>(in.byte() % 3)));
    storePointerUnchecked(interp::initialIPIndex, b, smallIntegerFor(in.small()));
    ctx = b;
  }
  // Control fields the image could have stored before they were checked.
  for (uint32_t i = in.byte() % 3; i > 0; i--) {
    uint32_t field = in.byte() % 3;
    oop value = in.anyField(ctx);
    if (field == 0 && !isSmallInteger(value) && value != nilObject && !interp::isContextOop(value)) continue;
    storePointerUnchecked(field, ctx, field == 0 && isSmallInteger(value) ? nilObject : value);
  }
  return ctx;
}

oop anyClass(Input& in) {
  static const char* const names[] = {"Object",  "Array",        "String",    "Point",         "Semaphore",
                                      "Process", "MethodContext", "BlockContext", "Float",      "Bitmap",
                                      "Symbol",  "CompiledMethod", "WeakArray", "LargePositiveInteger"};
  oop cls = fixture::classNamed(names[in.byte() % std::size(names)]);
  return in.byte() & 1 ? cls : fixture::metaclassOf(cls);
}

oop makeObject(Input& in) {
  uint32_t n = in.byte() % 40;
  switch (in.byte() % 18) {
    case 0: return smallIntegerFor(in.small());
    case 1: return fixture::newString(std::string(n, static_cast<char>('a' + n % 26)));
    case 2: return fixture::newArray(n);
    case 3: {
      static uint32_t words[40];
      std::fill(words, words + n, in.byte() * 0x01010101u);
      return fixture::newBitmap(std::span<const uint32_t>(words, n));
    }
    case 4: return fixture::newPoint(in.small(), in.small());
    case 5: return fixture::newFloat(static_cast<double>(in.small()) / 3.0);
    case 6: return fixture::newLargePositiveInteger(in.byte() << 24 | in.byte());
    case 7: return fixture::characterFor(static_cast<uint8_t>(in.byte()));
    case 8: return methodFor(in);
    case 9: return contextFor(in, false);
    case 10: return contextFor(in, true);
    case 11: {  // a ring of senders
      oop a = contextFor(in, false);
      pushRemappableOop(a);
      oop b = contextFor(in, false);
      a = popRemappableOop();
      storePointer(0, a, b);
      storePointer(0, b, a);
      return a;
    }
    case 12: return anyClass(in);
    case 13: {
      oop s = fixture::newSemaphore();
      storePointerUnchecked(2, s, in.anyField(s));
      return s;
    }
    case 14: return in.byte() & 1 ? fixture::activeProcess() : fixture::newInstance(fixture::classNamed("Process"));
    case 15: return fixture::symbol(in.byte() & 1 ? "value" : "at:put:");
    case 16: {  // an object that only looks like a class: a SmallInteger in field 2
      oop a = fixture::newArray(3 + n % 5);
      storePointerUnchecked(2, a, smallIntegerFor(in.small()));
      return a;
    }
    default: return (in.byte() & 1) ? trueObject : nilObject;
  }
}

// A ready process below the active one's priority, for waits and suspends.
void makeAnotherProcessReady() {
  oop ctx = fixture::newMethodContext(fixture::newMethod({.bytecodes = {0x78}}), nilObject);
  pushRemappableOop(ctx);
  oop p = fixture::newInstance(fixture::classNamed("Process"));
  ctx = popRemappableOop();
  storePointer(1, p, ctx);
  storePointerUnchecked(2, p, smallIntegerFor(1));
  interp::push(p);
  interp::argumentCount = 0;
  prims::dispatchPrimitive(87);
}

// The fixture has no methods; a send that finds none must end somewhere.
void buildHeapWithDoesNotUnderstand() {
  fixture::buildHeap({.heapBytes = 8u << 20});
  oop m = fixture::newMethod({.numArgs = 1, .numTemps = 1, .bytecodes = {0x78}});
  fixture::addMethod(fixture::classNamed("Object"), splObj(soSelectorDoesNotUnderstand), m);
}

void fail(int prim, const char* what) {
  std::fprintf(stderr, "primitive %d: %s\n", prim, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startup::Options options;
  options.noSocketAccess = true;
  startup::readSecuritySettings(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int runs = 0;
  if (runs++ % 200 == 0) buildHeapWithDoesNotUnderstand();
  Input in{data, size};
  int prim = 1 + static_cast<int>((in.byte() | in.byte() << 8) % 575);
  if (leftOut(prim)) return 0;
  // Mostly an argument count the primitive takes, sometimes any other.
  uint32_t count = 1 + in.byte() % 5;
  prims::ArityMask arities = prims::primitiveTable[prim].arities;
  if (in.byte() % 4 != 0)
    for (uint32_t args = 0; args < 7; args++)
      if (arities >> ((args + count) % 7) & 1) {
        count = 1 + (args + count) % 7;
        break;
      }
  std::vector<oop> operands;
  for (uint32_t i = 0; i < count; i++) {
    for (oop o : operands) pushRemappableOop(o);
    oop o = makeObject(in);
    for (size_t j = operands.size(); j-- > 0;) operands[j] = popRemappableOop();
    operands.push_back(o);
  }
  // 118 runs another primitive: never one left out here.
  if (prim == 118 && count > 1 && isSmallInteger(operands[1]) && leftOut(smallIntegerValue(operands[1])))
    return 0;
  for (oop o : operands) pushRemappableOop(o);
  oop frame = fixture::newMethodContext(fixture::newMethod({.bytecodes = {0x78}, .largeFrame = true}), nilObject);
  pushRemappableOop(frame);
  oop meth = in.byte() & 1 ? methodFor(in) : fixture::newMethod({.numArgs = count - 1, .bytecodes = {0x78}});
  frame = popRemappableOop();
  for (size_t j = operands.size(); j-- > 0;) operands[j] = popRemappableOop();
  fixture::setSuspendedContext(frame);
  interp::fetchContextRegisters(frame);
  makeAnotherProcessReady();
  interp::fetchContextRegisters(fetchPointer(1, fixture::activeProcess()));
  if (interp::activeContext != frame) fail(prim, "the ready process ran");

  interp::messageSelector = in.byte() & 1 ? fetchPointer(32 + 2 * (in.byte() & 1), splObj(soSpecialSelectors)) : nilObject;
  interp::lookupClass = classOf(operands[0]);
  interp::newMethod = meth;
  auto depth = [] {
    return interp::stackPointer - reinterpret_cast<uint32_t*>(pointerForOop(interp::activeContext + 4));
  };
  auto before = depth();
  for (oop o : operands) interp::push(o);
  interp::argumentCount = static_cast<int32_t>(count) - 1;
  uint32_t collections = youngGCCount + fullGCCount;
  bool ok = prims::dispatchPrimitive(prim);
  if (!ok && interp::activeContext == frame) {
    if (depth() != before + static_cast<long>(count)) fail(prim, "a failure moved the stack");
    for (size_t i = 0; i < count && collections == youngGCCount + fullGCCount; i++)
      if (interp::stackValue(static_cast<int32_t>(count - 1 - i)) != operands[i]) fail(prim, "a failure changed the stack");
  }
  interp::saveRegistersForGC();
  interp::flushAtCache();
  std::string error;
  if (!verifyHeap(&error)) fail(prim, error.c_str());
  return 0;
}
