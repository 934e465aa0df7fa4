// MorrowTestSupport: a module linked only into morrow-test-vm, the VM the
// image tests use to make host-side events happen on request: signals from
// a host thread, and the interrupt key as the host's key handling reports it.
#include <thread>

#include "vm/interpreter/processes.h"
#include "vm/modules/moduleTable.h"

namespace testsupport {

namespace {

InterpreterProxy* vm = nullptr;

int32_t setInterpreter(InterpreterProxy* proxy) {
  vm = proxy;
  return 1;
}
const char* getModuleName() { return "MorrowTestSupport 3 May 2002 (i)"; }

// index count -> receiver: one host thread signals external object `index`
// `count` times through the proxy; it is joined before the primitive
// answers, so every signal falls between the same two services.
void primitiveSignalFromHostThread() {
  if (vm->currentArgumentCount() != 2) return vm->failPrimitive();
  int32_t count = vm->stackIntegerAt(0);
  int32_t index = vm->stackIntegerAt(1);
  if (vm->hasFailed() || count < 0 || count > 100000) return vm->failPrimitive();
  std::thread host([index, count] {
    for (int32_t i = 0; i < count; i++) vm->signalExternalSemaphore(index);
  });
  host.join();
  vm->pop(2);
}

// -> receiver: the interrupt key was typed.
void primitiveTypeInterruptKey() {
  if (vm->currentArgumentCount() != 0) return vm->failPrimitive();
  interp::noteUserInterrupt();
}

const modules::ExportRow exports[] = {
    modules::entryRow("MorrowTestSupport", "setInterpreter", setInterpreter),
    modules::entryRow("MorrowTestSupport", "getModuleName", getModuleName),
    modules::primitiveRow("MorrowTestSupport", "primitiveSignalFromHostThread", primitiveSignalFromHostThread),
    modules::primitiveRow("MorrowTestSupport", "primitiveTypeInterruptKey", primitiveTypeInterruptKey),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace testsupport
