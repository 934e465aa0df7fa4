// The controlling terminal (see terminal.h).
#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "vm/interpreter/processes.h"

namespace terminal {

namespace {

// Filled before haveSavedMode turns true, so restoreInput, which may run in the signal handler,
// never applies an unset mode.
struct termios savedMode;
std::atomic<bool> haveSavedMode{false};
std::atomic<bool> inputIsRaw{false};
// Far enough in the past that the first Ctrl-C passes the one-second test even when the monotonic
// clock is near zero.
std::atomic<int64_t> lastInterruptMs{-1000000};
std::atomic<bool> unanswered{false};

int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Only async-signal-safe calls: the handler may run on any thread.
void onInterrupt(int) {
  int64_t now = monotonicMs();
  // The exchange also marks this press unanswered. After a press at 5000 ms, one at 5900 ends
  // Morrow even if acknowledged; one at 6000 does so only if not.
  if (unanswered.exchange(true) || now - lastInterruptMs.load() < 1000) {
    restoreInput();
    static const char message[] = "\nmorrow: interrupted\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    // _exit runs no atexit handlers, hence the explicit restoreInput above.
    _exit(130);
  }
  lastInterruptMs.store(now);
  std::atomic_ref<bool>(interp::interruptPending).store(true, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(interp::interruptCheckCounter).store(0, std::memory_order_relaxed);
}

}  // namespace

void installInterruptKey() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void acknowledgeInterrupt() { unanswered.store(false); }

bool setRawInput(bool raw) {
  if (!isatty(STDIN_FILENO)) return false;
  if (!haveSavedMode.load()) {
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return false;
    haveSavedMode.store(true);
    // Registered once, since haveSavedMode stays true from here on.
    atexit(restoreInput);
  }
  if (!raw) {
    restoreInput();
    return true;
  }
  // Built from the saved mode, so repeated calls give the same result.
  struct termios mode = savedMode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  // A read blocks until one byte arrives, with no timeout.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
  inputIsRaw.store(true);
  return true;
}

void restoreInput() {
  if (haveSavedMode.load() && inputIsRaw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

}  // namespace terminal
