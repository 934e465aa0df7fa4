// The watcher thread: one host thread that waits on an epoll set for every
// socket side whose watch asks for it (socketTable.h), acts on what the host
// reports, and signals the sockets' semaphores. It never touches objects; it
// reads and writes the table only with tableLock held, never while it waits.
//
// Each descriptor is registered one-shot for the sides to be polled, so a
// report disarms it until the watch asks again; the primitives re-arm a
// socket themselves when they change its watches (armSocket), so a wait
// costs no wake-up of the thread.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

#include "plugins/socket/socketTable.h"

namespace sockets {

constexpr uint32_t watchedForReading = EPOLLIN;
constexpr uint32_t watchedForWriting = EPOLLOUT;

// Starts the thread unless it runs; false when the host cannot make it.
bool startWatcher();
// Stops the thread and waits for it to end.
void stopWatcher();
// Ends the watcher's current wait so it looks at every socket again. Any thread.
void wakeWatcher();
// With tableLock held: brings the registration of `s` in line with its
// watches (settling them). A closed descriptor left the set by itself.
void armSocket(Socket& s);

// Milliseconds of the host's monotonic clock (wraps).
uint32_t watcherTick();

}  // namespace sockets
