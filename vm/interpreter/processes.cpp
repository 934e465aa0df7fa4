// The process scheduler: linked lists, transfer, wake, resume, semaphore
// signal and wait, suspend; the external signal buffers; the periodic
// service.
#include "vm/interpreter/processes.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "vm/interpreter/compilerHooks.h"
#include "vm/interpreter/contexts.h"
#include "vm/memory/collector.h"

namespace interp {

using namespace memory;

int32_t interruptCheckCounterResetValue = 1000;
int32_t interruptChecksEveryMs = 5;
uint32_t lastTick = 0;
uint32_t nextPollTick = 0;
uint32_t nextWakeupTick = 0;
bool interruptPending = false;
int32_t interruptKeycode = 2094;

namespace {

enum : uint32_t { nextLinkIndex = 0, suspendedContextIndex = 1, priorityIndex = 2, myListIndex = 3 };
enum : uint32_t { firstLinkIndex = 0, lastLinkIndex = 1, excessSignalsIndex = 2 };
enum : uint32_t { processListsIndex = 0, activeProcessIndex = 1 };

// Written by host threads under the host's signal lock; the interpreter
// swaps `writeA` under that lock and then owns the other buffer alone.
struct SignalBuffer {
  std::array<int32_t, externalSignalCapacity> indices;
  int32_t count;
};
SignalBuffer bufferA{}, bufferB{};
bool writeA = true;
SignalBuffer* bufferToDrain = nullptr;

bool isEmptyList(oop list) { return fetchPointer(firstLinkIndex, list) == nilObject; }

oop removeFirstLinkOfList(oop list) {
  oop first = fetchPointer(firstLinkIndex, list);
  oop last = fetchPointer(lastLinkIndex, list);
  if (first == last) {
    storePointer(firstLinkIndex, list, nilObject);
    storePointer(lastLinkIndex, list, nilObject);
  } else {
    storePointer(firstLinkIndex, list, fetchPointer(nextLinkIndex, first));
  }
  storePointer(nextLinkIndex, first, nilObject);
  // A process taken off a list is in none: resume relies on this.
  storePointer(myListIndex, first, nilObject);
  return first;
}

void addLastLinkToList(oop process, oop list) {
  if (isEmptyList(list))
    storePointer(firstLinkIndex, list, process);
  else
    storePointer(nextLinkIndex, fetchPointer(lastLinkIndex, list), process);
  storePointer(lastLinkIndex, list, process);
  storePointer(myListIndex, process, list);
}

// Adds a process to the end of the runnable list of its priority.
void putToSleep(oop process) {
  oop p = fetchPointer(priorityIndex, process);
  oop list = isSmallInteger(p) ? processListAt(smallIntegerValue(p)) : 0;
  if (list == 0) fatalError("process priority outside the scheduler's lists");
  addLastLinkToList(process, list);
}

void signalIfSemaphore(uint32_t specialIndex) {
  oop s = splObj(specialIndex);
  if (isSemaphore(s)) signalSemaphore(s);
}

void swapSignalBuffers() {
  bufferToDrain = nullptr;
  if (bufferA.count == 0 && bufferB.count == 0) return;
  bufferToDrain = writeA ? &bufferA : &bufferB;
  writeA = !writeA;
}

void drainExternalSignals() {
  oop table = splObj(soExternalObjects);
  if (isSmallInteger(table) || !isPointers(table)) return;  // kept pending
  hostWithSignalLock(swapSignalBuffers);
  SignalBuffer* buffer = bufferToDrain;
  if (!buffer) return;
  for (int32_t i = 0; i < buffer->count; i++) {
    // Re-read: a signal may switch processes but never moves objects.
    table = splObj(soExternalObjects);
    uint32_t k = static_cast<uint32_t>(buffer->indices[static_cast<size_t>(i)]);
    if (k >= 1 && k <= slotCount(table)) {
      oop s = fetchPointer(k - 1, table);
      if (isSemaphore(s)) signalSemaphore(s);
    }
  }
  // Host threads write only the other buffer until the next swap; the lock
  // just keeps the counts' readers consistent.
  hostWithSignalLock([] { bufferToDrain->count = 0; });
}

}  // namespace

// --- scheduler ----------------------------------------------------------------------

oop schedulerPointer() { return fetchPointer(1, splObj(soSchedulerAssociation)); }
oop activeProcess() { return fetchPointer(activeProcessIndex, schedulerPointer()); }

oop processListAt(int32_t priority) {
  oop lists = fetchPointer(processListsIndex, schedulerPointer());
  if (isSmallInteger(lists) || !isPointers(lists)) return 0;
  if (priority < 1 || static_cast<uint32_t>(priority) > slotCount(lists)) return 0;
  oop list = fetchPointer(static_cast<uint32_t>(priority - 1), lists);
  if (isSmallInteger(list) || !isPointers(list) || slotCount(list) < 2) return 0;
  return list;
}

bool isSemaphore(oop o) { return !isSmallInteger(o) && classOf(o) == splObj(soClassSemaphore); }

void transferTo(oop process) {
  oop scheduler = schedulerPointer();
  oop old = fetchPointer(activeProcessIndex, scheduler);
  storePointer(activeProcessIndex, scheduler, process);
  if (compilerHooksActive) {
    callCompilerHook(hookProcessSwitch, static_cast<int32_t>(old), static_cast<int32_t>(process));
  } else {
    oop context = fetchPointer(suspendedContextIndex, process);
    if (!isContextOop(context)) fatalError("a process without a context was scheduled");
    storePointer(suspendedContextIndex, old, activeContext);
    storeContextRegisters(activeContext);
    fetchContextRegisters(context);
    storePointer(suspendedContextIndex, process, nilObject);
  }
  reclaimableContextCount = 0;
}

oop wakeHighestPriority() {
  oop lists = fetchPointer(processListsIndex, schedulerPointer());
  if (!isSmallInteger(lists) && isPointers(lists)) {
    for (int32_t p = static_cast<int32_t>(slotCount(lists)); p >= 1; p--) {
      oop list = processListAt(p);
      if (list != 0 && !isEmptyList(list)) return removeFirstLinkOfList(list);
    }
  }
  fatalError("scheduler could not find a runnable process");
}

void resume(oop process) {
  oop active = activeProcess();
  int32_t activePriority = smallIntegerValue(fetchPointer(priorityIndex, active));
  int32_t newPriority = smallIntegerValue(fetchPointer(priorityIndex, process));
  if (newPriority > activePriority) {
    putToSleep(active);
    transferTo(process);
  } else {
    putToSleep(process);
  }
}

void signalSemaphore(oop semaphore) {
  if (isEmptyList(semaphore)) {
    oop excess = fetchPointer(excessSignalsIndex, semaphore);
    if (!isSmallInteger(excess) || smallIntegerValue(excess) >= maxSmallInteger) return primitiveFail();
    storePointerUnchecked(excessSignalsIndex, semaphore, smallIntegerFor(smallIntegerValue(excess) + 1));
    return;
  }
  resume(removeFirstLinkOfList(semaphore));
}

void waitOnSemaphore(oop semaphore) {
  oop excess = fetchPointer(excessSignalsIndex, semaphore);
  if (isSmallInteger(excess) && smallIntegerValue(excess) > 0) {
    storePointerUnchecked(excessSignalsIndex, semaphore, smallIntegerFor(smallIntegerValue(excess) - 1));
    return;
  }
  addLastLinkToList(activeProcess(), semaphore);
  transferTo(wakeHighestPriority());
}

void suspendActive() { transferTo(wakeHighestPriority()); }

// --- signals ------------------------------------------------------------------------

bool signalExternalSemaphore(int32_t index) {
  if (index <= 0) return false;
  hostSignalSemaphore(index);
  return true;
}

void recordExternalSignal(int32_t index) {
  if (index <= 0) return;
  SignalBuffer& b = writeA ? bufferA : bufferB;
  if (b.count < externalSignalCapacity) b.indices[static_cast<size_t>(b.count++)] = index;
  // The loop reads and writes the countdown without a lock (a deliberate
  // race): a lost zero only delays the service until the countdown runs
  // out, and the wake-up already ended any idle wait.
  std::atomic_ref<int32_t>(interruptCheckCounter).store(0, std::memory_order_relaxed);
}

void noteUserInterrupt() {
  interruptPending = true;
  interruptCheckCounter = 0;
}

int32_t pendingExternalSignals() {
  static thread_local int32_t total;  // each caller its own
  hostWithSignalLock([] { total = bufferA.count + bufferB.count; });
  return total;
}

// --- the periodic service ---------------------------------------------------------

void resetInterruptState() {
  interruptCheckCounter = 0;
  interruptCheckCounterResetValue = 1000;
  interruptChecksEveryMs = 5;
  lastTick = 0;
  nextPollTick = 0;
  nextWakeupTick = 0;
  interruptPending = false;
  interruptKeycode = 2094;
  finalizationSignalsPending = 0;
  hostWithSignalLock([] {
    bufferA.count = 0;
    bufferB.count = 0;
    writeA = true;
  });
}

void checkForInterrupts() {
  uint32_t now = millisecondClock();
  if (now < lastTick) {
    // The clock wrapped: bring the pending ticks into the new cycle, so a
    // wake-up still comes after its full duration.
    constexpr uint32_t cycle = clockMask + 1;
    nextPollTick = nextPollTick > cycle ? nextPollTick - cycle : 0;
    if (nextWakeupTick != 0) nextWakeupTick = nextWakeupTick > cycle ? nextWakeupTick - cycle : 1;
  }
  if (static_cast<int32_t>(now - lastTick) < interruptChecksEveryMs)
    interruptCheckCounterResetValue += 10;
  else
    interruptCheckCounterResetValue = std::max(interruptCheckCounterResetValue - 12, 1000);
  interruptCheckCounter = interruptCheckCounterResetValue;
  lastTick = now;

  if (lowSpacePending) {
    lowSpacePending = false;
    signalIfSemaphore(soLowSpaceSemaphore);
  }
  if (now >= nextPollTick) {
    if (!hostProcessEvents()) hostExit(0);  // the user closed the window
    nextPollTick = now + 500;
  }
  if (interruptPending) {
    interruptPending = false;
    signalIfSemaphore(soInterruptSemaphore);
  }
  if (nextWakeupTick != 0 && now >= nextWakeupTick) {
    nextWakeupTick = 0;
    signalIfSemaphore(soTimerSemaphore);
  }
  if (finalizationSignalsPending > 0) {
    signalIfSemaphore(soFinalizationSemaphore);
    finalizationSignalsPending = 0;
  }
  drainExternalSignals();
}

}  // namespace interp
