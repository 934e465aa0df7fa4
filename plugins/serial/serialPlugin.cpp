// SerialPlugin's primitives and module entries: arguments are checked
// before any port is touched.
#include "plugins/serial/serialPlugin.h"

#include "plugins/serial/serialPorts.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace serial {

namespace {

// Carries open, close, read and write requests from the interpreter's stack to the port functions
// of serialPorts.h. Read and write share one argument decoder, which fills a Transfer, and turn a
// negative result into a primitive failure. Open and close pop just their arguments, leaving the
// receiver as the answer, while read and write replace receiver and arguments with a byte count.
// setInterpreter must have run before any primitive, since all of them use vm.
InterpreterProxy* vm;
using pluginSupport::takes;

void fail() { vm->failPrimitive(); }

// portNumber, array (bytes), startIndex, count with count on top: the port
// and the bytes they name, or false after failing.
struct Transfer {
  int32_t port = 0;
  // Borrowed pointer into the image's array, valid only while nothing moves that object; no
  // allocation may come between decoding and the transfer.
  uint8_t* bytes = nullptr;
  uint64_t count = 0;
};

bool transferArguments(Transfer& t) {
  int32_t count = vm->stackIntegerAt(0);
  int32_t startIndex = vm->stackIntegerAt(1);
  oop array = vm->stackAt(2);
  t.port = vm->stackIntegerAt(3);
  // One test covers all three integer reads, before their values are used.
  if (vm->hasFailed()) return false;
  // With startIndex 3 and count 4 the last byte is 3 + 4 - 1 = 6, so six bytes are enough. The sum
  // is 64-bit because two large 32-bit values would overflow. A count of 0 is allowed even with
  // startIndex one past the end.
  if (vm->isSmallIntegerOop(array) || !vm->isByteObject(array) || startIndex < 1 || count < 0 ||
      int64_t{startIndex} + count - 1 > vm->byteCountOf(array) || !isOpen(t.port)) {
    fail();
    return false;
  }
  t.bytes = static_cast<uint8_t*>(vm->firstIndexableFieldAddress(array)) + (startIndex - 1);
  t.count = static_cast<uint64_t>(count);
  return true;
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SerialPlugin 3 May 2002 (i)"; }
int32_t initialiseModule() {
  // Closing comes first, so no port stays open across a change of the mapping.
  closeAllPorts();
  readMappingFromEnvironment();
  return 1;
}
int32_t shutdownModule() {
  closeAllPorts();
  return 1;
}

void primitiveSerialPortOpen() {
  if (!takes(vm, 9)) return;
  PortSettings s;
  // The last argument is on top, so the settings are read in reverse and the port number lies
  // deepest, at depth 8.
  s.xOffChar = vm->stackIntegerAt(0);
  s.xOnChar = vm->stackIntegerAt(1);
  s.outFlowControlType = vm->stackIntegerAt(2);
  s.inFlowControlType = vm->stackIntegerAt(3);
  s.dataBits = vm->stackIntegerAt(4);
  s.parityType = vm->stackIntegerAt(5);
  s.stopBitsType = vm->stackIntegerAt(6);
  s.baudRate = vm->stackIntegerAt(7);
  int32_t port = vm->stackIntegerAt(8);
  if (vm->hasFailed()) return;
  if (!openPort(port, s)) return fail();
  vm->pop(9);
}

void primitiveSerialPortClose() {
  if (!takes(vm, 1)) return;
  int32_t port = vm->stackIntegerAt(0);
  if (vm->hasFailed()) return;
  if (!closePort(port)) return fail();
  vm->pop(1);
}

void primitiveSerialPortRead() {
  if (!takes(vm, 4)) return;
  Transfer t;
  if (!transferArguments(t)) return;
  int64_t n = readPort(t.port, t.bytes, t.count);
  if (n < 0) return fail();
  // Four arguments and the receiver make five. A count of 0 is an ordinary answer, not a failure.
  vm->popThenPush(5, vm->smallIntegerFor(static_cast<int32_t>(n)));
}

void primitiveSerialPortWrite() {
  if (!takes(vm, 4)) return;
  Transfer t;
  if (!transferArguments(t)) return;
  int64_t n = writePort(t.port, t.bytes, t.count);
  if (n < 0) return fail();
  vm->popThenPush(5, vm->smallIntegerFor(static_cast<int32_t>(n)));
}

namespace {

constexpr modules::ModuleRows rows{"SerialPlugin"};
// A new primitive needs a row here besides its definition.
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.primitive("primitiveSerialPortOpen", primitiveSerialPortOpen),
    rows.primitive("primitiveSerialPortClose", primitiveSerialPortClose),
    rows.primitive("primitiveSerialPortRead", primitiveSerialPortRead),
    rows.primitive("primitiveSerialPortWrite", primitiveSerialPortWrite),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace serial
