// The watcher thread (see socketWatcher.h).
//
// Each round it waits on the epoll set (and a wake-up descriptor), then acts
// under the lock on what was reported, for the sockets that are still the
// same (slot generation and registered descriptor unchanged), re-arms them
// and signals their semaphores after releasing the lock. A round that was
// woken, or whose wait for a paused side ran out, looks at every socket
// again.
#include "plugins/socket/socketWatcher.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/host.h"

namespace sockets {

namespace {

// A side paused after a resource failure (no descriptors, no memory) is
// polled again after this long, so a full descriptor table cannot spin the
// thread.
constexpr uint32_t resourcePauseMs = 100;

std::atomic<int> wakeFd{-1};
int epollFd = -1;  // made with the wake-up descriptor, kept for the program's life
std::atomic<bool> stopRequested{false};
std::atomic<bool> running{false};  // changed by the main thread only
pthread_t thread;

// What a registration carries: the slot and its generation.
uint64_t tagOf(size_t slot, uint32_t generation) { return uint64_t{generation} << 32 | slot; }

void drainWakeUps() {
  uint64_t count;
  while (read(wakeFd.load(), &count, sizeof count) > 0) {
  }
}

int pendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void setNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED;
}

// An accept that failed: answers whether the socket changed (an error noted).
bool noteAcceptFailure(Socket& s, int error) {
  if (transient(error)) return false;
  s.error = error;
  s.read.retryAfterMs = watcherTick() + resourcePauseMs;
  if (s.read.retryAfterMs == 0) s.read.retryAfterMs = 1;
  return true;
}

// readOp 4: the listener stays and the connection waits in its queue.
bool acceptPending(Socket& s) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd = accept4(s.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return noteAcceptFailure(s, errno);
  s.pending.push_back({fd, peer});
  s.state = connected;
  return true;
}

// readOp 5: the connection takes the listener's place (and semaphores).
bool acceptInPlace(Socket& s) {
  int fd = accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return noteAcceptFailure(s, errno);
  abortDescriptor(s.fd);
  s.fd = fd;
  setNoDelay(fd);
  s.state = connectedAndWritable;
  s.read.op = readWaitReadable;
  s.write.op = writeWaitWritable;
  return true;
}

// Whether `fd` is still ready for `events`: a primitive may have drained it
// between the poll and the watcher taking the lock.
bool stillReady(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, 0) > 0;
}

// The read side reported: answers the semaphore to signal (0 for none).
int32_t actOnRead(Socket& s) {
  switch (s.read.op) {
    case readAcceptPending:  // and polls again at once
      return acceptPending(s) ? s.semaphores.connection : 0;
    case readAcceptInPlace:
      return acceptInPlace(s) ? s.semaphores.connection : 0;
    case readWaitReadable:
      if (!stillReady(s.fd, POLLIN)) return 0;  // polled again
      s.state |= readableBit;
      s.read.waiting = true;
      return s.semaphores.read;
    case readWaitClose:
      s.read.op = readNone;
      s.state = thisEndClosed;
      break;
    default:
      break;
  }
  s.read.waiting = true;
  return s.semaphores.connection;
}

int32_t actOnWrite(Socket& s, short revents) {
  if (s.write.op == writeWaitWritable && !(revents & POLLERR)) {
    if (!stillReady(s.fd, POLLOUT)) return 0;  // polled again
    s.state |= writableBit;
    s.write.waiting = true;
    return s.semaphores.write;
  }
  s.write.waiting = true;
  if (s.write.op == writeWaitConnect) {
    int error = pendingError(s.fd);
    if (error != 0 || (revents & POLLERR)) {  // the connect failed
      s.state = unconnected;
      s.error = error != 0 ? error : ECONNREFUSED;
      s.write.op = writeNone;
    } else {
      s.read.op = readWaitReadable;
      s.state = connectedAndWritable;
      s.read.eventSet = true;  // re-armed after acting
      s.write.op = writeWaitWritable;
    }
  } else if (revents & POLLERR) {
    if (int error = pendingError(s.fd)) s.error = error;
    s.write.op = writeNone;
  }
  return s.semaphores.connection;
}

// Whether a side is to be polled now; folds its pause into `timeout`.
bool pollSide(Watch& w, uint32_t now, int& timeout) {
  if (!settle(w)) return false;
  if (w.retryAfterMs != 0) {
    int32_t left = static_cast<int32_t>(w.retryAfterMs - now);
    if (left > 0) {
      if (timeout < 0 || left < timeout) timeout = left;
      return false;
    }
    w.retryAfterMs = 0;
  }
  return true;
}

// The events `s` is to be polled for now.
uint32_t wantedEvents(Socket& s, uint32_t now, int& timeout) {
  bool r = pollSide(s.read, now, timeout);
  bool w = pollSide(s.write, now, timeout);
  if (s.fd < 0) return 0;
  if (r && s.read.op == readAcceptPending && s.pending.size() >= s.pendingLimit) r = false;
  return (r ? watchedForReading : 0) | (w ? watchedForWriting : 0);
}

// Arms `s` for `wanted`; answers false when the host refused.
bool arm(Socket& s, size_t slot, uint32_t wanted) {
  if (s.armedFd != s.fd) {  // closed: the set dropped it
    s.armedFd = -1;
    s.armedEvents = 0;
  }
  if (wanted == s.armedEvents) return true;
  if (wanted == 0) {  // still registered, but reports nothing more
    s.armedEvents = 0;
    return true;
  }
  epoll_event e{};
  e.events = wanted | EPOLLONESHOT;
  e.data.u64 = tagOf(slot, s.generation);
  int op = s.armedFd < 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epollFd, op, s.fd, &e) != 0 &&
      (errno != EEXIST || epoll_ctl(epollFd, EPOLL_CTL_MOD, s.fd, &e) != 0))
    return false;
  s.armedFd = s.fd;
  s.armedEvents = wanted;
  return true;
}

// Re-arms every socket; answers the time to wait (-1 for no limit).
int armAll() {
  int timeout = -1;
  uint32_t now = watcherTick();
  for (size_t i = 0; i < slotCount(); i++) {
    Socket& s = slotAt(i);
    if (s.generation == 0) continue;
    if (!arm(s, i, wantedEvents(s, now, timeout))) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
  }
  return timeout;
}

constexpr int maxEvents = 256;

void* watcherMain(void*) {
  std::vector<int32_t> signals;
  epoll_event events[maxEvents];
  bool lookAtAll = true;  // every socket is armed again, and the pauses timed
  bool paused = false;    // then: some side waits out a pause until pauseEnds
  uint32_t pauseEnds = 0;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::mutex> hold(tableLock());
      if (stopRequested.load()) break;
      if (lookAtAll) {
        timeout = armAll();
        paused = timeout >= 0;
        pauseEnds = watcherTick() + static_cast<uint32_t>(std::max(timeout, 0));
      } else if (paused) {
        timeout = std::max(static_cast<int32_t>(pauseEnds - watcherTick()), 0);
      }
    }
    int n = epoll_wait(epollFd, events, maxEvents, timeout);
    if (n < 0 && errno != EINTR) poll(nullptr, 0, 10);  // out of memory: try again shortly
    lookAtAll = paused && static_cast<int32_t>(pauseEnds - watcherTick()) <= 0;
    {
      std::lock_guard<std::mutex> hold(tableLock());
      if (stopRequested.load()) break;
      uint32_t now = watcherTick();
      for (int k = 0; k < n; k++) {
        uint64_t tag = events[k].data.u64;
        if (tag == ~uint64_t{0}) {
          drainWakeUps();
          lookAtAll = true;
          continue;
        }
        size_t slot = static_cast<uint32_t>(tag);
        if (slot >= slotCount()) continue;
        Socket& s = slotAt(slot);
        if (s.generation != static_cast<uint32_t>(tag >> 32) || s.fd < 0 || s.armedFd != s.fd) continue;
        uint32_t armed = s.armedEvents;
        s.armedEvents = 0;  // one-shot: reported, so disarmed
        short revents = static_cast<short>(events[k].events);
        int fd = s.fd;
        int32_t read = 0, write = 0;
        if ((armed & watchedForReading) && (revents & (POLLIN | POLLERR | POLLHUP))) read = actOnRead(s);
        if ((armed & watchedForWriting) && s.fd == fd && (revents & (POLLOUT | POLLERR | POLLHUP)))
          write = actOnWrite(s, revents);
        if (read) signals.push_back(read);
        if (write && write != read) signals.push_back(write);
        int pause = -1;
        if (!arm(s, slot, wantedEvents(s, now, pause)) || pause >= 0) lookAtAll = true;
      }
    }
    for (int32_t index : signals) hostSignalSemaphore(index);
    signals.clear();
  }
  return nullptr;
}

}  // namespace

uint32_t watcherTick() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

bool startWatcher() {
  if (running) return true;
  if (wakeFd.load() < 0) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    int set = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = ~uint64_t{0};
    if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) != 0) {
      close(fd);
      if (set >= 0) close(set);
      return false;
    }
    epollFd = set;
    wakeFd.store(fd);
  }
  stopRequested.store(false);
  if (pthread_create(&thread, nullptr, watcherMain, nullptr) != 0) return false;
  running.store(true);
  return true;
}

void stopWatcher() {
  if (!running) return;
  stopRequested.store(true);
  wakeWatcher();
  pthread_join(thread, nullptr);
  running.store(false);
  drainWakeUps();
}

void armSocket(Socket& s) {
  if (!running) return;  // the thread arms every socket when it starts
  Socket* first = &slotAt(0);
  size_t slot = static_cast<size_t>(&s - first);
  int timeout = -1;
  if (!arm(s, slot, wantedEvents(s, watcherTick(), timeout)) || timeout >= 0) wakeWatcher();
}

void wakeWatcher() {
  int fd = wakeFd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace sockets
