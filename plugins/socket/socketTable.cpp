// The socket table and the network session (see socketTable.h).
#include "plugins/socket/socketTable.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "plugins/socket/socketWatcher.h"

namespace sockets {

namespace {

// Never destroyed: the watcher thread may still hold the lock while the
// program's static destructors run.
struct Table {
  std::mutex lock;
  std::vector<Socket> slots;
  uint32_t session = 0;
  uint32_t lastGeneration = 0;
};
Table& table() {
  static Table* t = new Table;
  return *t;
}

// Slots are never shrunk; a freed slot is reused with a new generation.
constexpr size_t maxSlots = 4096;

uint32_t tickCount() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// Generations start at a random point, so a record saved by another run of
// the program (whose session may by chance be this one's) is unlikely to
// match a slot.
uint32_t nextGeneration(Table& t) {
  if (t.lastGeneration == 0 && getrandom(&t.lastGeneration, sizeof t.lastGeneration, GRND_NONBLOCK) < 0)
    t.lastGeneration = static_cast<uint32_t>(getpid());
  if (++t.lastGeneration == 0) ++t.lastGeneration;
  return t.lastGeneration;
}

void closeAll(Socket& s) {
  if (s.fd >= 0) abortDescriptor(s.fd);
  for (const PendingConnection& p : s.pending) abortDescriptor(p.fd);
  s = Socket{};
}

}  // namespace

std::mutex& tableLock() { return table().lock; }

uint32_t networkSessionId() {
  std::lock_guard<std::mutex> hold(tableLock());
  return table().session;
}

void startNetworkSession() {
  std::lock_guard<std::mutex> hold(tableLock());
  Table& t = table();
  uint32_t previous = t.session;
  t.session = tickCount();
  if (t.session == 0) t.session = 1;
  if (t.session == previous) t.session = previous + 1 == 0 ? 1 : previous + 1;
}

void endNetworkSession() {
  std::lock_guard<std::mutex> hold(tableLock());
  for (Socket& s : table().slots) closeAll(s);
  table().session = 0;
  wakeWatcher();
}

Socket* socketFor(const SocketRecord& record) {
  Table& t = table();
  if (t.session == 0 || record.session != t.session) return nullptr;
  if (record.slot == 0 || record.slot > t.slots.size()) return nullptr;
  Socket& s = t.slots[record.slot - 1];
  if (s.generation == 0 || s.generation != record.generation) return nullptr;
  return &s;
}

SocketRecord enterSocket(int fd, int32_t type) {
  Table& t = table();
  if (t.session == 0) return {};
  size_t slot = 0;
  while (slot < t.slots.size() && t.slots[slot].generation != 0) slot++;
  if (slot == t.slots.size()) {
    if (slot == maxSlots) return {};
    t.slots.emplace_back();
  }
  Socket& s = t.slots[slot];
  s = Socket{};
  s.fd = fd;
  s.type = type;
  s.generation = nextGeneration(t);
  return recordOfSlot(slot);
}

void freeSocket(const SocketRecord& record) {
  if (Socket* s = socketFor(record)) *s = Socket{};
}

void setEvent(Socket& s, Watch& watch) {
  watch.eventSet = true;
  armSocket(s);
}

size_t slotCount() { return table().slots.size(); }
Socket& slotAt(size_t slot) { return table().slots[slot]; }
SocketRecord recordOfSlot(size_t slot) {
  return {table().session, static_cast<uint32_t>(slot + 1), table().slots[slot].generation};
}

void abortDescriptor(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

}  // namespace sockets
