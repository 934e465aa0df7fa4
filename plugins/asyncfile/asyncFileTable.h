// The table of open asynchronous files behind the image's 8-byte records,
// and their worker threads. Each open file has one host thread that waits
// for a transfer, moves the bytes between the file and the file's transfer
// buffer, and signals the file's external semaphore. The table knows nothing
// of objects; the plugin (asyncFilePlugin.cpp) validates the image's side.
//
// Record layout (8 bytes, two native 32-bit words):
//   0 session: the file session (files::fileSessionId) at opening; 0 when
//     not open
//   1 handle:  bits 0-9 slot + 1 (0 = none), bits 10-31 the slot's
//     generation at opening (never 0)
// A forged, copied-after-close or earlier-session record names no file.
//
// Hand-over: the main thread fills a request and wakes the worker under the
// file's lock; the worker copies it, works unlocked, then stores status and
// transferred under the lock before signalling. While a transfer is busy the
// main thread touches neither the buffer nor the request.
//
// Ending: close tells the worker to stop and waits for it up to 5 s. A worker
// that does not end in time (a stalled device) is never killed: it is
// detached and frees the file (descriptor, buffer, state) itself when it
// finally returns.
#pragma once

#include <cstdint>

namespace asyncfile {

constexpr uint32_t recordBytes = 8;

struct AsyncRecord {
  uint32_t session = 0, handle = 0;
};
static_assert(sizeof(AsyncRecord) == recordBytes);

constexpr uint32_t slotBits = 10;
constexpr uint32_t maxFiles = (1u << slotBits) - 1;

enum class Status : int32_t { done = 0, error = 1, busy = 2 };

struct AsyncFile;  // host state, private to asyncFileTable.cpp

// Enters an open descriptor with its worker thread. Answers the record, or
// a record with handle 0 when the table is full or no thread could be
// started (the descriptor is then closed).
AsyncRecord enterFile(int fd, bool writable, int32_t semaphoreIndex);
// The file a record names, or nullptr unless it is valid now. Files of an
// earlier file session are closed on the way.
AsyncFile* fileFor(const AsyncRecord& record);
// Ends a valid record's file (see above); true also for an invalid record
// (nothing to do). False when the host refused to close the descriptor.
bool closeFile(const AsyncRecord& record);
// Closes every open file (tests, and a new file session).
void closeAll();

Status statusOf(AsyncFile& file);
bool writableOf(const AsyncFile& file);
// Bytes the last transfer moved.
uint64_t transferredOf(AsyncFile& file);
// The transfer buffer holds at least `count` bytes afterwards, or the
// answer is false (allocation failed; the buffer is then empty). Only while
// not busy.
bool ensureBuffer(AsyncFile& file, uint64_t count);
uint8_t* bufferOf(AsyncFile& file);
// Starts a transfer of `count` bytes at `position`; only while not busy and
// after ensureBuffer(count).
void startTransfer(AsyncFile& file, uint64_t position, uint64_t count, bool isRead);

// Tests: while held, workers wait before moving any bytes, so a transfer
// stays busy; releasing lets them go on.
void holdTransfers(bool held);
// Tests: the number of open files.
uint32_t openFileCount();

}  // namespace asyncfile
