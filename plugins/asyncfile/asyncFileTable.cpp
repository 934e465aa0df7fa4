// The asynchronous-file table and its worker threads (see asyncFileTable.h).
#include "plugins/asyncfile/asyncFileTable.h"

#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/host.h"
#include "plugins/files/fileTable.h"

namespace asyncfile {

struct AsyncFile {
  int fd = -1;
  bool writable = false;
  int32_t semaphore = 0;
  pthread_t thread{};
  std::atomic<int> owners{2};  // the table and the worker; the last one frees

  std::mutex lock;
  std::condition_variable wake;
  // Guarded by lock.
  bool requested = false;
  bool quitting = false;
  Status status = Status::done;
  uint64_t transferred = 0;
  // The request: written by the main thread only while not busy.
  uint64_t position = 0, count = 0;
  bool isRead = false;
  uint8_t* buffer = nullptr;
  uint64_t bufferSize = 0;
};

namespace {

struct Slot {
  AsyncFile* file = nullptr;
  uint32_t generation = 0;
  uint32_t session = 0;
};

constexpr uint32_t generationLimit = 1u << (32 - slotBits);
constexpr uint64_t closeWaitNanoseconds = 5'000'000'000;

std::vector<Slot> table;
uint32_t lastGeneration = 0;
uint32_t tableSession = 0;
uint32_t openCount = 0;

std::mutex holdLock;
std::condition_variable holdReleased;
bool transfersHeld = false;

// Generations start at a random point, so a record saved by another run
// of the program is unlikely to match a slot by chance.
uint32_t nextGeneration() {
  if (lastGeneration == 0 && getrandom(&lastGeneration, sizeof lastGeneration, GRND_NONBLOCK) < 0)
    lastGeneration = static_cast<uint32_t>(getpid());
  lastGeneration %= generationLimit;
  if (++lastGeneration >= generationLimit) lastGeneration = 1;
  return lastGeneration;
}

void destroy(AsyncFile* f, bool* closed = nullptr) {
  int result = f->fd >= 0 ? close(f->fd) : 0;
  if (closed) *closed = result == 0;
  free(f->buffer);
  delete f;
}

void release(AsyncFile* f) {
  if (f->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(f);
}

// Waits while tests hold transfers; false when the file is closing meanwhile.
bool passHold(AsyncFile* f) {
  std::unique_lock<std::mutex> hold(holdLock);
  while (transfersHeld) {
    {
      std::lock_guard<std::mutex> state(f->lock);
      if (f->quitting) return false;
    }
    holdReleased.wait_for(hold, std::chrono::milliseconds(5));
  }
  return true;
}

// Moves up to count bytes; answers the bytes moved and sets ok.
uint64_t transfer(int fd, uint8_t* buffer, uint64_t position, uint64_t count, bool isRead, bool& ok) {
  uint64_t done = 0;
  ok = true;
  while (done < count) {
    ssize_t n = isRead ? pread(fd, buffer + done, count - done, static_cast<off_t>(position + done))
                       : pwrite(fd, buffer + done, count - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {  // the end of the file for a read; a write that cannot go on
      if (!isRead) ok = false;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  return done;
}

void* worker(void* argument) {
  auto* f = static_cast<AsyncFile*>(argument);
  while (true) {
    uint64_t position, count;
    bool isRead;
    uint8_t* buffer;
    int32_t semaphore;
    {
      std::unique_lock<std::mutex> state(f->lock);
      f->wake.wait(state, [f] { return f->requested || f->quitting; });
      if (f->quitting) break;
      f->requested = false;
      position = f->position;
      count = f->count;
      isRead = f->isRead;
      buffer = f->buffer;
      semaphore = f->semaphore;
    }
    if (!passHold(f)) break;
    bool ok = false;
    uint64_t moved = 0;
    // A position past what the host's offsets hold cannot be set.
    if (buffer && position <= static_cast<uint64_t>(INT64_MAX) - count)
      moved = transfer(f->fd, buffer, position, count, isRead, ok);
    {
      std::lock_guard<std::mutex> state(f->lock);
      f->transferred = moved;
      f->status = ok ? Status::done : Status::error;
    }
    // Every ending is signalled, failures included, so a waiting image
    // always wakes to collect the result.
    hostSignalSemaphore(semaphore);
  }
  release(f);
  return nullptr;
}

// Stops the worker, waits up to 5 s, and frees the file unless the worker
// still runs (it then frees it itself). False when the close was refused.
bool endFile(AsyncFile* f) {
  {
    std::lock_guard<std::mutex> state(f->lock);
    f->quitting = true;
  }
  f->wake.notify_all();
  holdReleased.notify_all();
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + closeWaitNanoseconds;
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (pthread_timedjoin_np(f->thread, nullptr, &deadline) == 0) {
    bool closed = false;
    destroy(f, &closed);  // the worker has let go: the table is the last owner
    return closed;
  }
  pthread_detach(f->thread);
  release(f);
  return true;
}

void freeSlot(Slot& slot) {
  slot.file = nullptr;
  slot.session = 0;
  slot.generation = 0;
  openCount--;
}

// A new file session retires every file of the earlier one.
void followSession() {
  uint32_t current = files::fileSessionId();
  if (current == tableSession) return;
  closeAll();
  tableSession = current;
}

}  // namespace

AsyncRecord enterFile(int fd, bool writable, int32_t semaphoreIndex) {
  followSession();
  size_t slot = 0;
  while (slot < table.size() && table[slot].file) slot++;
  if (slot == table.size()) {
    if (slot == maxFiles) {
      close(fd);
      return {};
    }
    table.emplace_back();
  }
  auto* f = new (std::nothrow) AsyncFile;
  if (!f) {
    close(fd);
    return {};
  }
  f->fd = fd;
  f->writable = writable;
  f->semaphore = semaphoreIndex;
  if (pthread_create(&f->thread, nullptr, worker, f) != 0) {
    delete f;
    close(fd);
    return {};
  }
  Slot& s = table[slot];
  s.file = f;
  s.generation = nextGeneration();
  s.session = tableSession;
  openCount++;
  return {tableSession, static_cast<uint32_t>(slot + 1) | (s.generation << slotBits)};
}

AsyncFile* fileFor(const AsyncRecord& record) {
  followSession();
  uint32_t slot = record.handle & maxFiles;
  if (record.session == 0 || record.session != tableSession || slot == 0 || slot > table.size())
    return nullptr;
  Slot& s = table[slot - 1];
  if (!s.file || s.generation != record.handle >> slotBits) return nullptr;
  return s.file;
}

bool closeFile(const AsyncRecord& record) {
  AsyncFile* f = fileFor(record);
  if (!f) return true;
  freeSlot(table[(record.handle & maxFiles) - 1]);
  return endFile(f);
}

void closeAll() {
  for (Slot& s : table) {
    if (!s.file) continue;
    AsyncFile* f = s.file;
    freeSlot(s);
    endFile(f);
  }
}

Status statusOf(AsyncFile& file) {
  std::lock_guard<std::mutex> state(file.lock);
  return file.status;
}

bool writableOf(const AsyncFile& file) { return file.writable; }

uint64_t transferredOf(AsyncFile& file) {
  std::lock_guard<std::mutex> state(file.lock);
  return file.transferred;
}

bool ensureBuffer(AsyncFile& file, uint64_t count) {
  if (file.buffer && file.bufferSize >= count) return true;
  free(file.buffer);
  file.buffer = count < SIZE_MAX ? static_cast<uint8_t*>(malloc(count ? count : 1)) : nullptr;
  file.bufferSize = file.buffer ? count : 0;
  return file.buffer != nullptr;
}

uint8_t* bufferOf(AsyncFile& file) { return file.buffer; }

void startTransfer(AsyncFile& file, uint64_t position, uint64_t count, bool isRead) {
  {
    std::lock_guard<std::mutex> state(file.lock);
    file.status = Status::busy;
    file.position = position;
    file.count = count;
    file.isRead = isRead;
    file.requested = true;
  }
  file.wake.notify_one();
}

void holdTransfers(bool held) {
  {
    std::lock_guard<std::mutex> hold(holdLock);
    transfersHeld = held;
  }
  holdReleased.notify_all();
}

uint32_t openFileCount() { return openCount; }

}  // namespace asyncfile
