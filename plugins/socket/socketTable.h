// The table of host sockets behind the image's socket records, the network
// session, and the one lock the primitives and the watcher thread share.
//
// The image never holds a descriptor or a pointer: its 12-byte record names
// a slot of this table, the session it was made in and the slot's
// generation at creation, so a forged, destroyed or earlier-session record
// finds nothing.
//
// Record layout (12 bytes, three native 32-bit words):
//   0 session (0 = no socket)   1 slot + 1   2 generation
//
// Socket state word:
//   bits 0-15  connection status (SocketStatus)
//   bit 16     writable            bit 17  readable
//   bit 18     bound (UDP)
//
// Every field of a Socket, and each Watch, is read and written only with
// tableLock held; the watcher thread takes it only after its poll returns.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <mutex>

namespace sockets {

constexpr uint32_t recordBytes = 12;

struct SocketRecord {
  uint32_t session = 0, slot = 0, generation = 0;
};
static_assert(sizeof(SocketRecord) == recordBytes);

enum SocketStatus : uint32_t {
  unconnected = 0,
  waitingForConnection = 1,  // connecting or listening
  connected = 2,
  otherEndClosed = 3,
  thisEndClosed = 4,
};
constexpr uint32_t statusMask = 0xFFFF;
constexpr uint32_t writableBit = 0x10000;
constexpr uint32_t readableBit = 0x20000;
constexpr uint32_t boundForUdpBit = 0x40000;
constexpr uint32_t connectedAndWritable = writableBit | connected;

constexpr int32_t tcpSocket = 0;
constexpr int32_t udpSocket = 1;

// What the watcher waits for on each side of a socket.
enum ReadOp : uint8_t {
  readNone = 0,
  readWaitReadable = 1,  // then sets the readable bit
  readWaitClose = 3,     // a local close still finishing
  readAcceptPending = 4, // accept into the pending queue, keep listening
  readAcceptInPlace = 5, // accept once; the connection replaces the listener
};
enum WriteOp : uint8_t {
  writeNone = 0,
  writeWaitWritable = 1,  // then sets the writable bit
  writeWaitConnect = 2,   // a connect still finishing
};

// One side's watch, as a small state machine: after acting on an operation
// the watcher waits for the side's event, which a primitive sets after
// changing the operation (setEvent); while the operation is none it waits
// for the event too. The side is polled only while not waiting.
struct Watch {
  uint8_t op = 0;
  bool eventSet = false;
  bool waiting = false;
  uint32_t retryAfterMs = 0;  // paused after a resource failure until then
};

// Settles a watch: consumes a set event while waiting, and waits while the
// operation is none. Answers whether the side is to be polled.
inline bool settle(Watch& w) {
  for (;;) {
    if (w.waiting) {
      if (!w.eventSet) return false;
      w.eventSet = false;
      w.waiting = false;
    }
    if (w.op == 0) {
      w.waiting = true;
      continue;
    }
    return true;
  }
}

// The external semaphores a socket signals: the first for changes of its
// connection (connect, accept, close, errors), the others when it becomes
// readable or writable. A socket made with one semaphore signals it for all.
struct Semaphores {
  int32_t connection = 0, read = 0, write = 0;
  static Semaphores one(int32_t index) { return {index, index, index}; }
};

struct PendingConnection {
  int fd;
  sockaddr_in peer;
};

struct Socket {
  int fd = -1;                 // -1 once closed or aborted
  uint32_t generation = 0;     // 0 = free slot
  int32_t type = tcpSocket;
  uint32_t state = 0;
  int32_t error = 0;           // last host error (errno), 0 = none
  Semaphores semaphores;       // external semaphore indices
  sockaddr_in address{};       // UDP peer: set by connect and each receive
  std::deque<PendingConnection> pending;  // accepted, not yet taken, oldest first
  size_t pendingLimit = 1;     // the listen backlog
  Watch read, write;
  // The watcher's registration of fd (socketWatcher.h): the descriptor it
  // was made for and the events armed now (0 once reported, until re-armed).
  int armedFd = -1;
  uint32_t armedEvents = 0;
};

// The lock around the whole table.
std::mutex& tableLock();

// The network session: 0 while the network is not initialised.
uint32_t networkSessionId();
// A new session (never 0, different from the last one).
void startNetworkSession();
// Ends the session: every socket is aborted and freed.
void endNetworkSession();

// With tableLock held:
// The socket a record names, or nullptr unless the record is valid now.
Socket* socketFor(const SocketRecord& record);
// A free slot made live for `fd`; its record, or session 0 when the table
// is full (the caller closes fd then).
SocketRecord enterSocket(int fd, int32_t type);
// Frees a slot (its descriptor and pending connections must be closed).
void freeSocket(const SocketRecord& record);
// Sets a side's event of `s` and re-arms the watcher's registration.
void setEvent(Socket& s, Watch& watch);

// Calls `visit` on every live socket with the record that names it.
template <typename F>
void forEachSocket(F&& visit);

// --- storage, for forEachSocket and the watcher --------------------------------
size_t slotCount();
Socket& slotAt(size_t slot);
SocketRecord recordOfSlot(size_t slot);

template <typename F>
void forEachSocket(F&& visit) {
  for (size_t i = 0; i < slotCount(); i++)
    if (slotAt(i).generation != 0) visit(slotAt(i), recordOfSlot(i));
}

// Closes a descriptor abortively (linger on, time 0): the peer sees a reset.
void abortDescriptor(int fd);

}  // namespace sockets
