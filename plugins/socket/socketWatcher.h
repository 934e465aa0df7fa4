// The watcher thread: one host thread that polls every socket side whose
// watch asks for it (socketTable.h), acts on what the host reports, and
// signals the sockets' semaphores. It never touches objects; it reads and
// writes the table only with tableLock held, never while it polls.
#pragma once

#include <cstdint>

namespace sockets {

// Starts the thread unless it runs; false when the host cannot make it.
bool startWatcher();
// Stops the thread and waits for it to end.
void stopWatcher();
// Ends the watcher's current poll so it sees changed watches. Any thread.
void wakeWatcher();

// Milliseconds of the host's monotonic clock (wraps).
uint32_t watcherTick();

}  // namespace sockets
