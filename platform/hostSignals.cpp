// Signals from host threads: one lock around the interpreter's signal
// buffer, and the wake-up that ends an idle wait.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/host.h"
#include "vm/stubs/modules_stubs.h"

namespace {
std::mutex signalLock;
std::condition_variable wakeUp;
bool wakeUpPending = false;
}  // namespace

void hostSignalSemaphore(int32_t index) {
  std::lock_guard<std::mutex> hold(signalLock);
  interp::signalExternalSemaphore(index);
  wakeUpPending = true;
  wakeUp.notify_all();
}

void hostRelinquishProcessor(int32_t microseconds) {
  std::unique_lock<std::mutex> hold(signalLock);
  if (microseconds > 0 && !wakeUpPending)
    wakeUp.wait_for(hold, std::chrono::microseconds(microseconds), [] { return wakeUpPending; });
  wakeUpPending = false;
}
