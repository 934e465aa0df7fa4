// HostPlugin: what the image asks of the process it runs in: environment
// variables, the working directory, the calendar clock and the local time
// zone, the terminal on standard input (whether there is one, its width,
// raw key input at a prompt), and text between the image's characters and
// the UTF-8 that standard input, output and text files carry.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace hostplugin {

namespace {

InterpreterProxy* vm;

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "HostPlugin"; }

// Pops `count` values and pushes a new String holding host text (a name, an
// environment value) in the image's characters.
void answerHostString(int32_t count, const char* text) {
  oop s = pluginSupport::newStringFromHost(vm, text);
  if (s) vm->popThenPush(count, s);
}

// The String or Symbol at `depth` as host text without NULs.
bool hostStringAt(int32_t depth, std::string& text) {
  oop o = vm->stackObjectAt(depth);
  if (vm->hasFailed() || !o || !vm->isByteObject(o)) return false;
  text = hostText::hostFromImage({static_cast<const char*>(vm->firstIndexableFieldAddress(o)),
                                  static_cast<size_t>(vm->byteCountOf(o))});
  return text.find('\0') == std::string::npos;
}

// Seconds east of UTC of local time at `utcSeconds` since 1970.
int32_t localOffsetAt(time_t utcSeconds) {
  struct tm local {};
  if (!localtime_r(&utcSeconds, &local)) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

// An integer argument that may be a 4-byte LargeInteger: seconds since 1970
// reach 2^30 in 2004.
bool secondsAt(int32_t depth, int64_t& seconds) {
  oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o)) {
    seconds = vm->integerOf(o);
    return true;
  }
  if (vm->isKindOfClassNamed(o, "LargeNegativeInteger")) {
    seconds = vm->signed32BitOf(o);
    return !vm->hasFailed();
  }
  uint32_t value = vm->positive32BitOf(o);
  if (vm->hasFailed()) return false;
  seconds = value;
  return true;
}

// (name) -> the variable's value, or nil when it is not set.
void primitiveGetenv() {
  std::string name;
  if (vm->currentArgumentCount() != 1 || !hostStringAt(0, name)) return vm->failPrimitive();
  const char* value = getenv(name.c_str());
  if (!value) return vm->popThenPush(2, vm->nilObject());
  answerHostString(2, value);
}

void primitiveWorkingDirectory() {
  char path[PATH_MAX];
  if (!getcwd(path, sizeof path)) return vm->failPrimitive();
  answerHostString(1, path);
}

// -> {seconds since 1970 UTC. microseconds within the second. local offset
// in seconds east of UTC}
void primitiveClock() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0 || now.tv_sec > UINT32_MAX)
    return vm->failPrimitive();
  oop seconds = vm->positive32BitFor(static_cast<uint32_t>(now.tv_sec));
  if (vm->hasFailed()) return;
  vm->pushRemappable(seconds);
  oop array = vm->instantiateWithSize(vm->classArray(), 3);
  seconds = vm->popRemappable();
  if (vm->hasFailed() || !array) return vm->failPrimitive();
  vm->storePointerIntoField(0, array, seconds);
  vm->storePointerIntoField(1, array, vm->smallIntegerFor(static_cast<int32_t>(now.tv_nsec / 1000)));
  vm->storePointerIntoField(2, array, vm->smallIntegerFor(localOffsetAt(now.tv_sec)));
  vm->popThenPush(1, array);
}

// (seconds since 1970 UTC) -> the local offset then, seconds east of UTC
void primitiveLocalOffset() {
  int64_t seconds;
  if (vm->currentArgumentCount() != 1 || !secondsAt(0, seconds)) return vm->failPrimitive();
  vm->popThenPush(2, vm->smallIntegerFor(localOffsetAt(static_cast<time_t>(seconds))));
}

void primitiveStdinIsTerminal() { vm->popThenPush(1, isatty(STDIN_FILENO) ? vm->trueObject() : vm->falseObject()); }

void primitiveStdoutIsTerminal() {
  vm->popThenPush(1, isatty(STDOUT_FILENO) ? vm->trueObject() : vm->falseObject());
}

void primitiveTerminalColumns() {
  struct winsize size {};
  int32_t columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  vm->popThenPush(1, vm->smallIntegerFor(columns));
}

// (aBoolean) raw key input on standard input, or the mode it had before
void primitiveSetRawInput() {
  int32_t raw = vm->booleanOf(vm->stackAt(0));
  if (vm->currentArgumentCount() != 1 || vm->hasFailed()) return vm->failPrimitive();
  if (!terminal::setRawInput(raw != 0)) return vm->failPrimitive();
  vm->pop(1);
}

// (aString, milliseconds) -> the bytes read from standard input into
// aString (at most its size), 0 when none came in that time, -1 at its end.
// Waits at most 100 ms so that the image's other processes go on.
void primitiveReadInput() {
  int32_t timeout = vm->stackIntegerAt(0);
  oop buffer = vm->stackObjectAt(1);
  if (vm->currentArgumentCount() != 2 || vm->hasFailed() || !buffer || !vm->isByteObject(buffer))
    return vm->failPrimitive();
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&input, 1, timeout < 0 ? 0 : timeout > 100 ? 100 : timeout);
  int32_t answer = 0;
  if (ready > 0) {
    ssize_t n = read(STDIN_FILENO, vm->firstIndexableFieldAddress(buffer), static_cast<size_t>(vm->byteCountOf(buffer)));
    answer = n > 0 ? static_cast<int32_t>(n) : n == 0 ? -1 : 0;
  }
  vm->popThenPush(3, vm->smallIntegerFor(answer));
}

// The bytes of the byte object at the top of the stack; false when it is none.
bool bytesAt(std::string_view& bytes, oop& o) {
  o = vm->stackObjectAt(0);
  if (vm->currentArgumentCount() != 1 || vm->hasFailed() || !o || !vm->isByteObject(o)) return false;
  bytes = {static_cast<const char*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->byteCountOf(o))};
  return true;
}

bool isAscii(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// Answers a new String of `text`, or fails when it is too long for one.
void answerString(std::string_view text) {
  if (text.size() > INT32_MAX) return vm->failPrimitive();
  oop s = pluginSupport::newString(vm, text.data(), text.size());
  if (s) vm->popThenPush(2, s);
}

// (bytes) -> UTF-8 text in the image's characters, as names are
// (platform/hostText.h); a String of ASCII is answered itself.
void primitiveImageTextFromUtf8() {
  std::string_view bytes;
  oop o;
  if (!bytesAt(bytes, o)) return vm->failPrimitive();
  if (isAscii(bytes) && vm->classOf(o) == vm->classString()) return vm->popThenPush(2, o);
  answerString(hostText::imageFromHost(bytes));
}

// (aString) -> its UTF-8 bytes in a String, as names go to the host; ASCII
// is answered itself.
void primitiveUtf8FromImageText() {
  std::string_view text;
  oop o;
  if (!bytesAt(text, o)) return vm->failPrimitive();
  if (isAscii(text)) return vm->popThenPush(2, o);
  answerString(hostText::hostFromImage(text));
}

// The image's watcher took the interrupt key.
void primitiveAcknowledgeInterrupt() { terminal::acknowledgeInterrupt(); }

constexpr modules::ModuleRows rows{"HostPlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.primitive("primitiveGetenv", primitiveGetenv),
    rows.primitive("primitiveWorkingDirectory", primitiveWorkingDirectory),
    rows.primitive("primitiveClock", primitiveClock),
    rows.primitive("primitiveLocalOffset", primitiveLocalOffset),
    rows.primitive("primitiveStdinIsTerminal", primitiveStdinIsTerminal),
    rows.primitive("primitiveStdoutIsTerminal", primitiveStdoutIsTerminal),
    rows.primitive("primitiveTerminalColumns", primitiveTerminalColumns),
    rows.primitive("primitiveSetRawInput", primitiveSetRawInput),
    rows.primitive("primitiveReadInput", primitiveReadInput),
    rows.primitive("primitiveAcknowledgeInterrupt", primitiveAcknowledgeInterrupt),
    rows.primitive("primitiveImageTextFromUtf8", primitiveImageTextFromUtf8),
    rows.primitive("primitiveUtf8FromImageText", primitiveUtf8FromImageText),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace hostplugin
