// Signals from host threads: the one lock around the interpreter's signal
// buffers, and the wake-up that ends an idle wait.
//
// A host thread records its signal and sets the wake-up under the lock; the
// interpreter swaps the two buffers under the same lock and drains the full
// one outside it, so a host thread never waits for a drain.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/host.h"
#include "platform/sdl/sdlHost.h"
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
  if (microseconds > 0 && sdl::windowOpen()) {
    // Window input ends the wait too: SDL's queue is looked at between
    // short waits for the wake-up, and what came is queued for the image
    // (so that the next wait does not end at once on the same input).
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
      if (sdl::eventsWaiting()) {
        sdl::processEvents();
        break;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      std::unique_lock<std::mutex> hold(signalLock);
      if (wakeUp.wait_for(hold, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(5)),
                          [] { return wakeUpPending; }))
        break;
    }
    std::lock_guard<std::mutex> hold(signalLock);
    wakeUpPending = false;
    return;
  }
  std::unique_lock<std::mutex> hold(signalLock);
  if (microseconds > 0 && !wakeUpPending)
    wakeUp.wait_for(hold, std::chrono::microseconds(microseconds), [] { return wakeUpPending; });
  wakeUpPending = false;
}
