// Running hand-assembled methods in the real interpreter (see the header).
#include "tests/support/interpreterHarness.h"

#include "vm/interpreter/interpreter.h"

namespace harness {

using namespace memory;

// Builds methods from bytecodes and literals and runs them in a bottom context until that context
// returns. define() also installs the method in a class, while runCode() and send() assemble a
// method for a single run. The fixture heap has to be built first, because methods, symbols and
// contexts are allocated in it.
oop method(std::vector<uint8_t> bytecodes, std::vector<oop> literals, uint32_t numArgs, uint32_t numTemps,
           uint32_t primitive, bool largeFrame) {
  fixture::MethodSpec spec;
  spec.numArgs = numArgs;
  spec.numTemps = numTemps < numArgs ? numArgs : numTemps;
  spec.literals = std::move(literals);
  spec.bytecodes = std::move(bytecodes);
  spec.primitive = primitive;
  spec.largeFrame = largeFrame;
  return fixture::newMethod(spec);
}

oop define(oop cls, std::string_view selector, std::vector<uint8_t> bytecodes, std::vector<oop> literals,
           uint32_t numArgs, uint32_t numTemps, uint32_t primitive) {
  oop m = method(std::move(bytecodes), std::move(literals), numArgs, numTemps, primitive);
  // symbol() allocates when the selector is new, so m waits on the remap stack in case a
  // collection moves it.
  pushRemappableOop(m);
  oop sel = fixture::symbol(selector);
  m = popRemappableOop();
  fixture::addMethod(cls, sel, m);
  return m;
}

oop run(oop meth, oop receiver, std::span<const oop> args) {
  if (receiver == 0) receiver = nilObject;
  interp::initializeInterpreter();
  oop ctx = fixture::newMethodContext(meth, receiver, args);
  interp::fetchContextRegisters(ctx);
  interp::stopAtBottomReturn = true;
  interp::bottomReturnValue = 0;
  interp::interpret();
  interp::stopAtBottomReturn = false;
  return interp::bottomReturnValue;
}

oop runCode(std::vector<uint8_t> bytecodes, std::vector<oop> literals, uint32_t numTemps) {
  return run(method(std::move(bytecodes), std::move(literals), 0, numTemps));
}

oop send(oop rcvr, const char* selector, std::vector<oop> args) {
  constexpr uint8_t pushLiteral0 = 32, singleExtendedSend = 131, returnTop = 124;
  std::vector<uint8_t> code{pushLiteral0};
  std::vector<oop> literals{rcvr};
  for (oop a : args) {
    // The size is read before the append, so it is this argument's own literal index: the first
    // argument is pushed with 33.
    code.push_back(static_cast<uint8_t>(pushLiteral0 + literals.size()));
    literals.push_back(a);
  }
  // The selector goes in next, at index literals.size(); with one argument the byte is (1 << 5) |
  // 2 = 34.
  code.insert(code.end(), {singleExtendedSend, static_cast<uint8_t>((args.size() << 5) | literals.size()), returnTop});
  literals.push_back(fixture::symbol(selector));
  return run(method(code, literals));
}

}  // namespace harness
