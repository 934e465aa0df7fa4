// The watcher thread (see socketWatcher.h).
//
// Each round it settles every socket's two watches under the lock, polls the
// sides that are not waiting together with a wake-up descriptor, then acts
// under the lock on what the poll reported, for the sockets that are still
// the same (slot generation and descriptor unchanged), and signals their
// semaphores after releasing it. A primitive that changes an operation sets
// the side's event and writes the wake-up descriptor, so the next round sees
// it.
#include "plugins/socket/socketWatcher.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/host.h"
#include "plugins/socket/socketTable.h"

namespace sockets {

namespace {

// A side paused after a resource failure (no descriptors, no memory) is
// polled again after this long, so a full descriptor table cannot spin the
// thread.
constexpr uint32_t resourcePauseMs = 100;

std::atomic<int> wakeFd{-1};
std::atomic<bool> stopRequested{false};
bool running = false;  // main thread only
pthread_t thread;

struct Target {
  size_t slot;
  uint32_t generation;
  int fd;
};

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

// readOp 5: the connection takes the listener's place (and semaphore).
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

// The read side reported: answers whether to signal.
bool actOnRead(Socket& s, short revents) {
  if (revents & POLLNVAL) {
    s.read.waiting = true;
    return false;
  }
  switch (s.read.op) {
    case readAcceptPending:
      return acceptPending(s);  // and polls again at once
    case readAcceptInPlace:
      return acceptInPlace(s);
    case readWaitReadable:
      if (!stillReady(s.fd, POLLIN)) return false;  // polled again
      s.state |= readableBit;
      break;
    case readWaitClose:
      s.read.op = readNone;
      s.state = thisEndClosed;
      break;
    default:
      break;
  }
  s.read.waiting = true;
  return true;
}

bool actOnWrite(Socket& s, short revents) {
  if (s.write.op == writeWaitWritable && !(revents & (POLLERR | POLLNVAL)) && !stillReady(s.fd, POLLOUT))
    return false;  // polled again
  s.write.waiting = true;
  if (revents & POLLNVAL) return false;
  if (s.write.op == writeWaitConnect) {
    int error = pendingError(s.fd);
    if (error != 0 || (revents & POLLERR)) {  // the connect failed
      s.state = unconnected;
      s.error = error != 0 ? error : ECONNREFUSED;
      s.write.op = writeNone;
    } else {
      s.read.op = readWaitReadable;
      s.state = connectedAndWritable;
      setEvent(s.read);
      s.write.op = writeWaitWritable;
    }
  } else if (revents & POLLERR) {
    if (int error = pendingError(s.fd)) s.error = error;
    s.write.op = writeNone;
  } else if (s.write.op == writeWaitWritable) {
    s.state |= writableBit;
  }
  return true;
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

void* watcherMain(void*) {
  std::vector<pollfd> fds;
  std::vector<Target> targets;
  std::vector<int32_t> signals;
  for (;;) {
    int timeout = -1;
    fds.clear();
    targets.clear();
    fds.push_back({wakeFd.load(), POLLIN, 0});
    {
      std::lock_guard<std::mutex> hold(tableLock());
      if (stopRequested.load()) break;
      uint32_t now = watcherTick();
      for (size_t i = 0; i < slotCount(); i++) {
        Socket& s = slotAt(i);
        if (s.generation == 0) continue;
        bool r = pollSide(s.read, now, timeout);
        bool w = pollSide(s.write, now, timeout);
        if (s.fd < 0) r = w = false;
        if (r && s.read.op == readAcceptPending && s.pending.size() >= s.pendingLimit) r = false;
        s.read.inPoll = r;
        s.write.inPoll = w;
        if (!r && !w) continue;
        fds.push_back({s.fd, static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0)), 0});
        targets.push_back({i, s.generation, s.fd});
      }
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) poll(nullptr, 0, 10);  // out of memory: try again shortly
    if (fds[0].revents) drainWakeUps();
    {
      std::lock_guard<std::mutex> hold(tableLock());
      for (size_t k = 0; k < targets.size(); k++) {
        const Target& t = targets[k];
        if (t.slot >= slotCount()) continue;
        Socket& s = slotAt(t.slot);
        if (s.generation != t.generation) continue;
        s.read.inPoll = s.write.inPoll = false;
        short revents = n > 0 ? fds[k + 1].revents : 0;
        if (!revents || s.fd != t.fd) continue;
        bool signal = false;
        if ((fds[k + 1].events & POLLIN) && (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)))
          signal = actOnRead(s, revents);
        if ((fds[k + 1].events & POLLOUT) && s.fd == t.fd &&
            (revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
          signal = actOnWrite(s, revents) || signal;
        if (signal) signals.push_back(s.semaphore);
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
    wakeFd.store(fd);
  }
  stopRequested.store(false);
  if (pthread_create(&thread, nullptr, watcherMain, nullptr) != 0) return false;
  running = true;
  return true;
}

void stopWatcher() {
  if (!running) return;
  stopRequested.store(true);
  wakeWatcher();
  pthread_join(thread, nullptr);
  running = false;
  drainWakeUps();
}

void wakeWatcher() {
  int fd = wakeFd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace sockets
