// SecurityPlugin: lets the image ask whether it may write itself, give that
// up, and learn the secure and user directories.
#include <cstring>

#include "platform/host.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace security {

namespace {

InterpreterProxy* vm;

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SecurityPlugin 3 May 2002 (i)"; }

// Receiver only: pops it and pushes a new String holding the host name `text`.
void answerString(const char* text) {
  oop s = pluginSupport::newStringFromHost(vm, text);
  if (s) vm->popThenPush(1, s);
}

void primitiveCanWriteImage() { vm->popThenPush(1, hostImageWriteAllowed() ? vm->trueObject() : vm->falseObject()); }
void primitiveDisableImageWrite() { hostDisableImageWrite(); }
void primitiveGetSecureUserDirectory() { answerString(hostSecureDirectory()); }
void primitiveGetUntrustedUserDirectory() { answerString(hostUserDirectory()); }

constexpr modules::ModuleRows rows{"SecurityPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveCanWriteImage", primitiveCanWriteImage),
    rows.primitive("primitiveDisableImageWrite", primitiveDisableImageWrite),
    rows.primitive("primitiveGetSecureUserDirectory", primitiveGetSecureUserDirectory),
    rows.primitive("primitiveGetUntrustedUserDirectory",
                          primitiveGetUntrustedUserDirectory),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace security
