// SecurityPlugin: lets the image ask whether it may write itself, give that
// up, and learn the secure and user directories.
#include <cstring>

#include "platform/host.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/moduleTable.h"

namespace security {

namespace {

InterpreterProxy* vm;

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SecurityPlugin 3 May 2002 (i)"; }

// Receiver only: pops it and pushes a new String holding `text`.
void answerString(const char* text) {
  size_t length = strlen(text);
  oop s = vm->instantiateWithSize(vm->classString(), static_cast<int32_t>(length));
  if (vm->hasFailed() || !s) return vm->failPrimitive();
  memcpy(vm->firstIndexableFieldAddress(s), text, length);
  vm->popThenPush(1, s);
}

void primitiveCanWriteImage() { vm->popThenPush(1, hostImageWriteAllowed() ? vm->trueObject() : vm->falseObject()); }
void primitiveDisableImageWrite() { hostDisableImageWrite(); }
void primitiveGetSecureUserDirectory() { answerString(hostSecureDirectory()); }
void primitiveGetUntrustedUserDirectory() { answerString(hostUserDirectory()); }

const modules::ExportRow exports[] = {
    modules::entryRow("SecurityPlugin", "setInterpreter", setInterpreter),
    modules::entryRow("SecurityPlugin", "getModuleName", getModuleName),
    modules::primitiveRow("SecurityPlugin", "primitiveCanWriteImage", primitiveCanWriteImage),
    modules::primitiveRow("SecurityPlugin", "primitiveDisableImageWrite", primitiveDisableImageWrite),
    modules::primitiveRow("SecurityPlugin", "primitiveGetSecureUserDirectory", primitiveGetSecureUserDirectory),
    modules::primitiveRow("SecurityPlugin", "primitiveGetUntrustedUserDirectory",
                          primitiveGetUntrustedUserDirectory),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace security
