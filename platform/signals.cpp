// Signals from host threads: the one lock around the interpreter's signal
// buffers, and the wake-up that ends an idle wait.
//
// A host thread records its signal and sets the wake-up under the lock; the
// interpreter swaps the two buffers under the same lock and drains the full
// one outside it, so a host thread never waits for a drain.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/host.h"
#include "vm/interpreter/processes.h"

namespace {
std::mutex signalLock;
std::condition_variable wakeUp;
bool wakeUpPending = false;
}  // namespace

void hostSignalSemaphore(int32_t index) {
  std::lock_guard<std::mutex> hold(signalLock);
  interp::recordExternalSignal(index);
  wakeUpPending = true;
  wakeUp.notify_all();
}

void hostWithSignalLock(void (*critical)()) {
  std::lock_guard<std::mutex> hold(signalLock);
  critical();
}

void hostRelinquishProcessor(int32_t microseconds) {
  std::unique_lock<std::mutex> hold(signalLock);
  if (microseconds > 0 && !wakeUpPending)
    wakeUp.wait_for(hold, std::chrono::microseconds(microseconds), [] { return wakeUpPending; });
  wakeUpPending = false;
}
