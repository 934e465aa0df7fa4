// Control and system primitives (see controlPrimitives.h).
#include "vm/primitives/controlPrimitives.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/hostText.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/methodCache.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/collector.h"
#include "vm/modules/moduleTable.h"
#include "vm/primitives/arithmeticPrimitives.h"
#include "vm/primitives/primitiveTable.h"

namespace prims {

using namespace memory;
using namespace interp;

namespace {

bool isArray(oop o) { return !isSmallInteger(o) && classOf(o) == splObj(soClassArray); }
// The SmallInteger test comes first so that the format tests only see real objects. Compiled
// methods are kept out even where the byte test would let them through.
bool isByteString(oop o) { return !isSmallInteger(o) && isBytes(o) && !isCompiledMethod(o); }

// A new String of `length` bytes (zero); 0 when there is no room.
oop newString(size_t length) {
  if (length > 0x3FFFFFFF || !roomFor(length + 12)) return 0;
  return instantiateClass(splObj(soClassString), static_cast<uint32_t>(length));
}

// A new String holding host text (a name, an argument) in the image's
// characters; 0 when there is no room.
oop stringFromHost(const char* text) {
  const std::string image = hostText::imageFromHost(text);
  oop s = newString(image.size());
  if (s && !image.empty()) std::memcpy(firstIndexableBytes(s), image.data(), image.size());
  return s;
}

// The registers perform changes, restored when it fails.
struct SendRegisters {
  oop selector, method;
  int32_t count;
};
SendRegisters saveSendRegisters() { return {messageSelector, newMethod, argumentCount}; }
void restoreSendRegisters(const SendRegisters& r) {
  messageSelector = r.selector;
  newMethod = r.method;
  argumentCount = r.count;
}

// Room to push n values (after popping `popped`) in the active context.
bool hasStackRoomFor(uint64_t n) {
  // Both counts are in words and leave out the 4-byte header: a context of 84 bytes has 20 fields
  // in total. The used count runs from the first field up to and including the stack top. With 10
  // used, n = 9 passes and n = 10 does not, so one slot stays free. The 64-bit n keeps a huge
  // array size from wrapping the sum.
  uint64_t total = (sizeBits(activeContext) - 4) / 4;
  uint64_t used = static_cast<uint64_t>(stackPointer - reinterpret_cast<uint32_t*>(memoryBase + activeContext + 4)) + 1;
  return n + used < total;
}

// Runs the method found for messageSelector and argumentCount: its
// primitive first, else (or when that fails) an activation. The arguments
// and receiver are on the stack. Answers false, with the stack untouched,
// when the method takes another number of arguments.
bool executeFoundMethod(oop selectorSent) {
  if (argumentCountOfHeader(methodHeaderValue(newMethod)) != argumentCount) {
    // Only a method found under the selector itself can disagree: a
    // doesNotUnderstand: or cannotInterpret: send takes one Message.
    if (messageSelector != selectorSent) fatalError("doesNotUnderstand: takes the wrong number of arguments");
    return false;
  }
  if (primitiveIndex > 0 && dispatchPrimitive(primitiveIndex)) return true;
  successFlag = true;
  activateNewMethod();
  return true;
}

// perform:withArguments: from `lookupFrom`, with the selector and the array
// at depths 1 and 0 above the receiver.
void performWithArgumentsFrom(oop lookupFrom) {
  oop selector = stackValue(1);
  oop args = stackValue(0);
  if (!isArray(args)) return primitiveFail();
  uint32_t n = slotCount(args);
  if (!hasStackRoomFor(n)) return primitiveFail();
  SendRegisters saved = saveSendRegisters();
  pop(2);
  for (uint32_t i = 0; i < n; i++) push(fetchPointer(i, args));
  messageSelector = selector;
  argumentCount = static_cast<int32_t>(n);
  {
    RemapGuard keep(selector, args);
    lookupClass = lookupFrom;
    findNewMethodInClass(lookupFrom);
  }
  if (executeFoundMethod(selector)) return;
  pop(static_cast<int32_t>(n));
  push(selector);
  push(args);
  restoreSendRegisters(saved);
  primitiveFail();
}

}  // namespace

// --- perform -------------------------------------------------------------------------

void primitivePerform() {
  int32_t n = argumentCount;
  if (n < 1) return primitiveFail();
  oop selector = stackValue(n - 1);
  oop rcvr = stackValue(n);
  SendRegisters saved = saveSendRegisters();
  // Drop the selector: the arguments above it move down one slot.
  uint32_t* slot = stackPointer - (n - 1);
  for (int32_t i = 0; i < n - 1; i++) slot[i] = slot[i + 1];
  pop(1);
  messageSelector = selector;
  argumentCount = n - 1;
  {
    RemapGuard keep(selector);
    oop cls = classOf(rcvr);
    lookupClass = cls;
    findNewMethodInClass(cls);
  }
  if (executeFoundMethod(selector)) return;
  unPop(1);
  slot = stackPointer - (n - 1);
  for (int32_t i = n - 2; i >= 0; i--) slot[i + 1] = slot[i];
  slot[0] = selector;
  restoreSendRegisters(saved);
  primitiveFail();
}

void primitivePerformWithArgs() {
  if (argumentCount != 2) return primitiveFail();
  // The receiver lies below the selector and the array, at depth 2, and the search starts in its
  // own class.
  performWithArgumentsFrom(classOf(stackValue(2)));
}

void primitivePerformInSuperclass() {
  if (argumentCount != 3) return primitiveFail();
  oop lookupFrom = stackValue(0);
  oop cls = classOf(stackValue(3));
  // Climbs from the receiver's class until it meets the given class, which may be that class
  // itself. Reaching nil or a SmallInteger first means the given class is not on the chain, and
  // the call fails with the stack unchanged.
  while (cls != lookupFrom) {
    if (cls == nilObject || isSmallInteger(cls)) return primitiveFail();
    cls = fetchPointer(classSuperclassIndex, cls);
  }
  // Without the class on top, the stack has the layout performWithArgumentsFrom expects. The count
  // is set to 2 before the call, so that is what a failure there restores, and the code below then
  // brings back the class and the count of 3.
  pop(1);
  argumentCount = 2;
  performWithArgumentsFrom(lookupFrom);
  if (failed()) {
    push(lookupFrom);
    argumentCount = 3;
  }
}

void primitiveDoPrimitiveWithArgs() {
  if (argumentCount != 2) return primitiveFail();
  oop index = stackValue(1);
  oop args = stackValue(0);
  if (!isSmallInteger(index) || !isArray(args)) return primitiveFail();
  int32_t prim = smallIntegerValue(index);
  if (prim < 1 || prim > maxPrimitiveIndex) return primitiveFail();
  uint32_t n = slotCount(args);
  if (!hasStackRoomFor(n)) return primitiveFail();
  pop(2);
  for (uint32_t i = 0; i < n; i++) push(fetchPointer(i, args));
  argumentCount = static_cast<int32_t>(n);
  lookupClass = nilObject;  // keeps the indexing cache out of it
  bool ok;
  {
    RemapGuard keep(args);
    ok = dispatchPrimitive(prim);
  }
  if (ok) return;
  pop(static_cast<int32_t>(n));
  push(index);
  push(args);
  argumentCount = 2;
  primitiveFail();
}

// --- semaphores and processes -------------------------------------------------------------

void primitiveSignal() {
  oop s = stackTop();
  // No arguments are popped here or in primitiveWait: the semaphore itself stays on the stack as
  // the answer.
  if (argumentCount != 0 || !isSemaphore(s)) return primitiveFail();
  signalSemaphore(s);
}

void primitiveWait() {
  oop s = stackTop();
  // Field 2 must exist and hold a SmallInteger before the wait begins, so a malformed semaphore
  // fails with nothing changed.
  if (argumentCount != 0 || !isSemaphore(s) || slotCount(s) < 3 || !isSmallInteger(fetchPointer(2, s))) return primitiveFail();
  waitOnSemaphore(s);
}

void primitiveResume() {
  oop p = stackTop();
  if (argumentCount != 0 || isSmallInteger(p) || !isPointers(p) || slotCount(p) < 4) return primitiveFail();
  oop priority = fetchPointer(2, p);
  // A priority without a process list is refused here, before the process is touched.
  if (!isSmallInteger(priority) || processListAt(smallIntegerValue(priority)) == 0) return primitiveFail();
  // Only a process whose field 3 is nil and which is not already running can be resumed; otherwise
  // it could be queued a second time.
  if (fetchPointer(3, p) != nilObject || p == activeProcess()) return primitiveFail();
  if (!isContextOop(fetchPointer(1, p))) return primitiveFail();
  resume(p);
}

void primitiveSuspend() {
  if (argumentCount != 0 || stackTop() != activeProcess()) return primitiveFail();
  // The answer must be on the stack before the switch, because afterwards another process may be
  // active. The suspended process finds nil there when it runs again.
  popThenPush(1, nilObject);
  suspendActive();
}

// --- cache flushes ------------------------------------------------------------------------

void primitiveFlushCache() {
  if (argumentCount != 0) return primitiveFail();
  flushMethodCache();
}

void primitiveFlushCacheByMethod() {
  oop m = stackTop();
  if (argumentCount != 0 || isSmallInteger(m) || !isCompiledMethod(m)) return primitiveFail();
  flushMethodCacheForMethod(m);
}

void primitiveFlushCacheSelective() {
  if (argumentCount != 0) return primitiveFail();
  // The receiver is the selector whose entries are flushed, and it stays on the stack as the
  // answer.
  flushMethodCacheForSelector(stackTop());
}

// --- interrupt key, clocks and timer --------------------------------------------------------

void primitiveSetInterruptKey() {
  oop code = stackTop();
  if (argumentCount != 1 || !isSmallInteger(code)) return primitiveFail();
  interruptKeycode = smallIntegerValue(code);
  pop(1);
}

void primitiveInterruptSemaphore() {
  if (argumentCount != 1) return primitiveFail();
  oop s = stackTop();
  // Any argument that is not a semaphore, nil included, clears the registration instead of
  // failing.
  storePointer(soInterruptSemaphore, specialObjects, isSemaphore(s) ? s : nilObject);
  pop(1);
}

void primitiveMillisecondClock() {
  if (argumentCount != 0) return primitiveFail();
  popThenPush(1, smallIntegerFor(static_cast<int32_t>(millisecondClock())));
}

void primitiveSignalAtMilliseconds() {
  if (argumentCount != 2) return primitiveFail();
  oop s = stackValue(1);
  oop tick = stackValue(0);
  // The tick is checked even when the timer is being cancelled, so a call with a bad tick fails
  // before either timer register changes.
  if (!isSmallInteger(tick)) return primitiveFail();
  if (isSemaphore(s)) {
    storePointer(soTimerSemaphore, specialObjects, s);
    // 0 means "no timer": a time at or before 0 is already past.
    int32_t t = smallIntegerValue(tick);
    nextWakeupTick = t < 1 ? 1 : static_cast<uint32_t>(t);
  } else {
    // A first argument that is not a semaphore cancels the timer, so both the semaphore and the
    // wakeup time are cleared.
    storePointer(soTimerSemaphore, specialObjects, nilObject);
    nextWakeupTick = 0;
  }
  pop(2);
}

void primitiveSecondsClock() {
  if (argumentCount != 0) return primitiveFail();
  // Seconds can exceed the SmallInteger range: 3000000000 becomes a 4-byte LargePositiveInteger.
  // Making that may allocate, so the failure is tested before the receiver is popped.
  oop seconds = positive32BitIntegerFor(hostSecondsClock());
  if (failed()) return;
  popThenPush(1, seconds);
}

// --- quit and host services ------------------------------------------------------------------

void primitiveBytesLeft() {
  if (argumentCount > 1) return primitiveFail();
  // The optional argument has to be a Boolean, but true and false give the same answer.
  if (argumentCount == 1 && stackTop() != trueObject && stackTop() != falseObject) return primitiveFail();
  popThenPush(argumentCount + 1, smallIntegerFor(static_cast<int32_t>(freeBytes())));
}

void primitiveExitToDebugger() { fatalError("Exit to debugger at user request"); }

void primitiveQuit() {
  // Without an argument the exit code is 0. The checks below serve the form that passes its own
  // code.
  if (argumentCount == 0) hostExit(0);
  oop code = stackTop();
  if (argumentCount != 1 || !isSmallInteger(code)) return primitiveFail();
  hostExit(smallIntegerValue(code));
}

void primitiveImageName() {
  if (argumentCount == 0) {
    const char* name = hostImageName();
    oop s = stringFromHost(name);
    if (!s) return primitiveFail();
    return popThenPush(1, s);
  }
  oop name = stackTop();
  if (argumentCount != 1 || !hostImageWriteAllowed() || !isByteString(name)) return primitiveFail();
  const std::string host = hostText::hostFromImage(
      {reinterpret_cast<const char*>(firstIndexableBytes(name)), static_cast<size_t>(byteSizeOf(name))});
  if (host.size() > 0x3FFFFFFF || !hostImageNameSet(host.data(), static_cast<int32_t>(host.size())))
    return primitiveFail();
  pop(1);
}

// Dropping just the arguments leaves the receiver as the answer, whatever the count.
void primitiveNoop() { pop(argumentCount); }

void primitiveBeep() {
  if (argumentCount != 0) return primitiveFail();
  hostBeep();
}

void primitiveClipboardText() {
  if (argumentCount == 0) {
    int32_t size = hostClipboardSize();
    oop s = newString(static_cast<size_t>(size < 0 ? 0 : size));
    if (!s) return primitiveFail();
    hostClipboardRead(size, firstIndexableBytes(s), 0);
    return popThenPush(1, s);
  }
  oop text = stackTop();
  if (argumentCount != 1 || !isByteString(text)) return primitiveFail();
  hostClipboardWrite(static_cast<int32_t>(byteSizeOf(text)), firstIndexableBytes(text), 0);
  pop(1);
}

void primitiveVMPath() {
  if (argumentCount != 0) return primitiveFail();
  const char* path = hostVMDirectory();
  oop s = stringFromHost(path);
  if (!s) return primitiveFail();
  popThenPush(1, s);
}

void primitiveGetAttribute() {
  oop index = stackTop();
  if (argumentCount != 1 || !isSmallInteger(index)) return primitiveFail();
  const char* text = hostAttribute(smallIntegerValue(index));
  if (!text) text = "";
  oop s = stringFromHost(text);
  if (!s) return primitiveFail();
  popThenPush(2, s);
}

void primitiveRelinquishProcessor() {
  oop time = stackTop();
  if (argumentCount != 1 || !isSmallInteger(time)) return primitiveFail();
  int64_t microseconds = smallIntegerValue(time);
  if (microseconds > 0) {
    // Only the timer and host threads (whose signals end the wait) can make
    // a process runnable: the image polls its input on the timer, and
    // window input arriving meanwhile is queued by the wait. Idle up to
    // idleWaitLimit rather than waking every millisecond, and no longer
    // whatever the image asks (it loops again); never sleep past the timer.
    constexpr int64_t idleWaitLimit = 100 * 1000;
    microseconds = idleWaitLimit;
    if (nextWakeupTick != 0) {
      int64_t due = (static_cast<int64_t>(nextWakeupTick) - millisecondClock()) * 1000;
      microseconds = std::min(microseconds, std::max<int64_t>(due, 0));
    }
  }
  hostRelinquishProcessor(static_cast<int32_t>(microseconds));
  // An idle loop reaches the service rarely: bring it on when it has work
  // (the timer, host events, the clock's wrap).
  uint32_t now = millisecondClock();
  if ((nextWakeupTick != 0 && now >= nextWakeupTick) || now >= nextPollTick || now < lastTick)
    interruptCheckCounter = 0;
  pop(1);
}

void primitiveDisablePowerManager() {
  oop flag = stackTop();
  if (argumentCount != 1 || !isSmallInteger(flag)) return primitiveFail();
  if (!hostDisablePowerManager(smallIntegerValue(flag))) return primitiveFail();
  pop(1);
}

namespace {
// Lists the primitive that is found by name, pairing that name with its function.
const modules::ExportRow controlExports[] = {
    modules::primitiveRow("", "primitiveDisablePowerManager", primitiveDisablePowerManager),
};
MORROW_EXPORTS(controlExports);
}  // namespace

}  // namespace prims
