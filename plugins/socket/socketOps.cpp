// Socket operations over the socket table (see socketOps.h).
#include "plugins/socket/socketOps.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plugins/socket/socketWatcher.h"

namespace sockets {

namespace {

using Hold = std::lock_guard<std::mutex>;

// The host's answer is dropped, so a refused option does not fail the create or accept that asked
// for it.
void setOption(int fd, int level, int name) {
  int one = 1;
  setsockopt(fd, level, name, &one, sizeof one);
}

// Takes host order and stores network order, so callers never swap bytes themselves. The port is
// cut to 16 bits here without a check, so it must already be within 0-65535.
sockaddr_in inetAddress(uint32_t address, uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// The queue is emptied once its descriptors are aborted, so a second call finds nothing and closes
// no number that the host may have given out again. The caller holds the table lock.
void abortPending(Socket& s) {
  for (const PendingConnection& p : s.pending) abortDescriptor(p.fd);
  s.pending.clear();
}

// POSIX lets the two codes differ, so both are tested.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// After a receive or send that moved nothing (errno says why): the other end
// closed, the socket waits on `watch` to be ready again (losing `readyBit`
// meanwhile), or the error to report; an interrupted call is simply tried
// again by the next one.
void noteNothingMoved(Socket* s, bool closed, uint32_t readyBit, Watch& watch, uint8_t waitOp) {
  // This is tested before errno is looked at: a receive that returned 0 sets no errno, and the
  // value there would be left from some earlier call.
  if (closed) {
    s->state = otherEndClosed;
  } else if (wouldBlock(errno)) {
    s->state &= ~readyBit;
    watch.op = waitOp;
    setEvent(*s, watch);
  } else if (errno != EINTR) {
    s->error = errno;
  }
}

}  // namespace

bool createSocket(int32_t type, Semaphores semaphores, SocketRecord& record) {
  if (type != tcpSocket && type != udpSocket) return false;
  // The watcher comes first, so that when it cannot start there is no descriptor to give back.
  if (!startWatcher()) return false;
  // Non-blocking matters because later calls on this descriptor run under the table lock, and one
  // that waited would hold up the other sockets. Close-on-exec keeps the descriptor out of
  // programs the host starts.
  int fd = socket(AF_INET, (type == tcpSocket ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Reusing an address lets a TCP listener restart over connections still
  // closing; on UDP it would let another socket share (and take over) the
  // port, so UDP sockets do without it.
  if (type == tcpSocket) {
    setOption(fd, SOL_SOCKET, SO_REUSEADDR);
    // Small writes go out at once instead of being gathered while an acknowledgement is awaited.
    setOption(fd, IPPROTO_TCP, TCP_NODELAY);
  }
  Hold hold(tableLock());
  record = enterSocket(fd, type);
  // The record may lead to no socket, as when there is no session; the descriptor then still
  // belongs to this function and is closed here.
  Socket* s = socketFor(record);
  if (!s) {
    close(fd);
    return false;
  }
  s->semaphores = semaphores;
  // UDP has no connection to wait for, so it can send from the start and both its sides get a
  // watch below. A TCP socket has nothing to watch until connectSocket or listenSocket gives it an
  // operation.
  s->state = type == tcpSocket ? unconnected : connectedAndWritable;
  s->address = inetAddress(0, 0);
  if (type == udpSocket) {
    s->read.op = readWaitReadable;
    s->write.op = writeWaitWritable;
  }
  armSocket(*s);
  return true;
}

bool connectSocket(const SocketRecord& record, uint32_t address, uint32_t port) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s || s->fd < 0) return false;
  // For UDP the stored address is the whole effect: the host's socket stays unconnected, datagrams
  // from others still arrive, and receiveInto replaces this address with the sender's.
  s->address = inetAddress(address, port);
  if (s->type == udpSocket) return true;
  // A connect can finish at once, even on a non-blocking socket. Reading is then watched, while
  // writing needs no watch until a send would block.
  if (connect(s->fd, reinterpret_cast<const sockaddr*>(&s->address), sizeof s->address) == 0) {
    s->state = connectedAndWritable;
    s->read.op = readWaitReadable;
    setEvent(*s, s->read);
    return true;
  }
  // An interrupted connect goes on in the host just like one in progress, so both wait for the
  // watcher to report the end. Calling connect again would not restart it.
  if (errno == EINPROGRESS || errno == EINTR || wouldBlock(errno)) {
    s->state = waitingForConnection;
    s->write.op = writeWaitConnect;
    setEvent(*s, s->write);
    return true;
  }
  s->error = errno;
  return false;
}

bool listenSocket(const SocketRecord& record, uint32_t port, bool withBacklog, int32_t backlog) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s || s->fd < 0) return false;
  sockaddr_in any = inetAddress(INADDR_ANY, port);
  if (bind(s->fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    s->error = errno;
    return false;
  }
  if (s->type == udpSocket) {
    // A bound UDP socket has no listening step; it can receive and send at once.
    s->state = boundForUdpBit | connectedAndWritable;
    return true;
  }
  // A backlog of 0 or -5 becomes 1, and one above SOMAXCONN becomes SOMAXCONN, so the cast to
  // size_t below never sees a negative number.
  int queue = withBacklog ? std::clamp(backlog, 1, SOMAXCONN) : 1;
  if (listen(s->fd, queue) != 0) {
    s->error = errno;
    return false;
  }
  s->pendingLimit = static_cast<size_t>(queue);
  s->state = waitingForConnection;
  s->read.op = withBacklog ? readAcceptPending : readAcceptInPlace;
  setEvent(*s, s->read);
  return true;
}

// Does not wait: an empty queue answers false, and the connections in it were accepted from the
// host before this call.
bool acceptSocket(const SocketRecord& listener, Semaphores semaphores, SocketRecord& record) {
  Hold hold(tableLock());
  Socket* l = socketFor(listener);
  if (!l || l->pending.empty()) return false;
  // Copied out, since pop_front destroys the element; from here on this function owns the
  // descriptor. The type is copied too, because the listener cannot be read after enterSocket.
  PendingConnection p = l->pending.front();
  l->pending.pop_front();
  int32_t type = l->type;
  // With the last connection taken the listener goes back to waiting, so its status no longer
  // announces one. While others remain, the state stays as it is.
  if (l->pending.empty()) {
    l->state = waitingForConnection;
    l->read.op = readAcceptPending;
    setEvent(*l, l->read);
  } else {
    armSocket(*l);  // the queue has room again
  }
  // enterSocket may move the table: l is not used after it.
  record = enterSocket(p.fd, type);
  Socket* s = socketFor(record);
  // The connection has already left the queue, so nothing else would close its descriptor.
  if (!s) {
    abortDescriptor(p.fd);
    return false;
  }
  setOption(p.fd, IPPROTO_TCP, TCP_NODELAY);
  s->semaphores = semaphores;
  s->state = connectedAndWritable;
  s->address = p.peer;
  s->read.op = readWaitReadable;
  s->write.op = writeWaitWritable;
  armSocket(*s);
  return true;
}

bool receiveInto(const SocketRecord& record, uint8_t* bytes, size_t count, size_t& moved) {
  moved = 0;
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  // A receive of no bytes must not reach the host: on TCP it would return 0 and be taken for a
  // close, and on UDP it would use up a waiting datagram.
  if (count == 0) return true;
  // A closed socket's record is still valid, so the call succeeds with nothing moved and the
  // reason goes to the error field.
  if (s->fd < 0) {
    s->error = EBADF;
    return true;
  }
  ssize_t r;
  if (s->type == udpSocket) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    r = recvfrom(s->fd, bytes, count, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (r >= 0 && from.sin_family == AF_INET) s->address = from;  // replies go back to the sender
    if (r == 0) return true;  // an empty datagram, not a close
  } else {
    r = recv(s->fd, bytes, count, 0);
  }
  if (r > 0) {
    moved = static_cast<size_t>(r);
    return true;
  }
  // Here r is 0 or -1, and a reset counts as a close. With -1 and EAGAIN, for example, moved stays
  // 0, the readable bit goes and the read side is armed again.
  noteNothingMoved(s, r == 0 || errno == ECONNRESET, readableBit, s->read, readWaitReadable);
  return true;
}

bool sendFrom(const SocketRecord& record, const uint8_t* bytes, size_t count, size_t& moved) {
  moved = 0;
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  if (count == 0) return true;
  if (s->fd < 0) {
    s->error = EBADF;
    return true;
  }
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends the
  // process; with it the send fails with EPIPE, handled below as a close.
  ssize_t r = s->type == udpSocket
                  ? sendto(s->fd, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s->address),
                           sizeof s->address)
                  : send(s->fd, bytes, count, MSG_NOSIGNAL);
  // The host may take less than was offered: of 10000 bytes it may accept 4096, and the caller
  // sends the rest later.
  if (r > 0) {
    moved = static_cast<size_t>(r);
    return true;
  }
  if (r == 0) return true;
  noteNothingMoved(s, errno == ECONNRESET || errno == EPIPE, writableBit, s->write, writeWaitWritable);
  return true;
}

bool receiveDatagram(const SocketRecord& record, uint8_t* bytes, size_t count, size_t& moved,
                     uint32_t& address, uint32_t& port, bool& truncated) {
  moved = 0;
  address = port = 0;
  truncated = false;
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s || s->type != udpSocket) return false;
  if (count == 0) return true;
  if (s->fd < 0) {
    s->error = EBADF;
    return true;
  }
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // MSG_TRUNC makes the host return the datagram's full length, not the part copied. A 1500-byte
  // datagram read into 1000 bytes gives r = 1500, so moved is 1000 and truncated is true.
  ssize_t r = recvfrom(s->fd, bytes, count, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
  if (r < 0) {
    // The closed flag is false because a datagram socket has no connection to lose; a reset is
    // noted as a plain error instead.
    noteNothingMoved(s, false, readableBit, s->read, readWaitReadable);
    return true;
  }
  moved = std::min(static_cast<size_t>(r), count);
  truncated = static_cast<size_t>(r) > count;
  if (from.sin_family == AF_INET) {
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
  }
  return true;
}

bool sendDatagram(const SocketRecord& record, const uint8_t* bytes, size_t count, uint32_t address,
                  uint32_t port, size_t& moved) {
  moved = 0;
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s || s->type != udpSocket) return false;
  // There is no early return for a count of 0 as in sendFrom, since an empty datagram is a real
  // one and is sent.
  if (s->fd < 0) {
    s->error = EBADF;
    return true;
  }
  sockaddr_in to = inetAddress(address, port);
  ssize_t r = sendto(s->fd, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (r >= 0) {
    moved = static_cast<size_t>(r);
    return true;
  }
  noteNothingMoved(s, false, writableBit, s->write, writeWaitWritable);
  return true;
}

bool closeConnection(const SocketRecord& record) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  // The host releases the descriptor even when close reports an error, and
  // finishes a graceful close on its own: the socket is unconnected at once.
  int result = s->fd >= 0 ? close(s->fd) : 0;
  // Saved at once, because the calls below may change errno. It is read only when close failed.
  int error = errno;
  s->fd = -1;
  // Both operations are cleared before armSocket runs, so the closed socket asks for no more
  // events.
  s->read.op = readNone;
  s->write.op = writeNone;
  s->state = unconnected;
  if (result != 0 && error != EINTR && error != EINPROGRESS) s->error = error;
  abortPending(*s);
  armSocket(*s);
  return true;
}

bool abortConnection(const SocketRecord& record) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  if (s->fd >= 0) abortDescriptor(s->fd);
  s->fd = -1;
  s->state = unconnected;
  s->read.op = readNone;
  s->write.op = writeNone;
  armSocket(*s);
  return true;
}

bool destroySocket(const SocketRecord& record) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  // The descriptors go before the record is freed, as afterwards nothing would lead to them.
  if (s->fd >= 0) abortDescriptor(s->fd);
  abortPending(*s);
  freeSocket(record);
  return true;
}

bool socketState(const SocketRecord& record, uint32_t& state, int32_t& error) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  // State and error are copied under one hold of the lock, so they belong to the same moment.
  state = s->state;
  error = s->error;
  return true;
}

bool socketAddress(const SocketRecord& record, bool remote, uint32_t& address, uint32_t& port) {
  Hold hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  // Set before the host is asked, so each early return below answers 0 and 0 and still counts as
  // success.
  address = port = 0;
  sockaddr_in a{};
  socklen_t length = sizeof a;
  // The host knows no peer for a UDP socket, as connectSocket only stores one, so getpeername
  // would fail here.
  if (remote && s->type == udpSocket) {
    a = s->address;
  } else if (s->fd < 0 || (remote ? getpeername(s->fd, reinterpret_cast<sockaddr*>(&a), &length)
                                  : getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &length)) != 0) {
    return true;
  }
  if (a.sin_family != AF_INET) return true;
  address = ntohl(a.sin_addr.s_addr);
  port = ntohs(a.sin_port);
  return true;
}

// The network can be used again afterwards: createSocket calls startWatcher each time.
void shutdownNetwork() {
  endNetworkSession();
  stopWatcher();
}

void dumpNetworkState(FILE* out) {
  Hold hold(tableLock());
  forEachSocket([out](const Socket& s, const SocketRecord& r) {
    fprintf(out, "### Socket [%x]\n", r.slot);
    // A closed socket has descriptor -1, which prints as ffffffff.
    fprintf(out, "\tHandle: %x\n", static_cast<unsigned>(s.fd));
    fprintf(out, "\tType: %d\n", s.type);
    fprintf(out, "\tState: %x", s.state & statusMask);
    if (s.state & readableBit) fprintf(out, " [readable]");
    if (s.state & writableBit) fprintf(out, " [writable]");
    if (s.state & boundForUdpBit) fprintf(out, " [bound for udp]");
    fprintf(out, "\n\tError: %x\n", static_cast<unsigned>(s.error));
    fprintf(out, "\tSema: %d\n", s.semaphores.connection);
    fprintf(out, "\tPending accepts: %d\n", static_cast<int>(s.pending.size()));
    fprintf(out, "\tRead Watcher Op: %d\n", s.read.op);
    fprintf(out, "\tWrite Watcher Op: %d\n", s.write.op);
    // Printed as a constant, since closeConnection leaves a socket unconnected at once and no
    // close is ever pending.
    fprintf(out, "\tClose pending: %d\n", 0);
    fprintf(out, "\tIn read select: %d\n", s.armedEvents & watchedForReading ? 1 : 0);
    fprintf(out, "\tIn write select: %d\n", s.armedEvents & watchedForWriting ? 1 : 0);
  });
  fflush(out);
}

}  // namespace sockets
