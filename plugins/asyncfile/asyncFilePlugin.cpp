// AsynchFilePlugin's primitives and module entries: every argument is
// checked before the table or the file is touched.
#include "plugins/asyncfile/asyncFilePlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "plugins/asyncfile/asyncFileTable.h"
#include "platform/fileNames.h"
#include "vm/modules/bufferRange.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace asyncfile {

namespace {

// Lets the image start a file transfer, go on running and collect the outcome later. Open answers
// a byte object holding a record, and each later call looks that record up in the table again, so
// a stale one finds no file. Data passes through a buffer owned by the file: a write is copied in
// before it starts, and a read is copied out when its result is collected. The worker thread
// therefore never touches image memory. Arguments are popped only on success.
InterpreterProxy* vm;
using pluginSupport::takes;

void fail() { vm->failPrimitive(); }

// The record at `depth` and the file it names (nullptr when not valid now),
// or false after failing for anything but an 8-byte byte object.
bool recordAt(int32_t depth, AsyncRecord& record, AsyncFile*& file, oop* recordOop = nullptr) {
  // A well-formed record whose file is gone still answers true, with file set to nullptr. Close
  // treats that as nothing to do, while validFileAt turns it into a failure.
  oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isByteObject(o) ||
      vm->byteCountOf(o) != static_cast<int32_t>(recordBytes)) {
    fail();
    return false;
  }
  memcpy(&record, vm->firstIndexableFieldAddress(o), recordBytes);
  file = fileFor(record);
  if (recordOop) *recordOop = o;
  return true;
}

// A valid record at `depth`, or nullptr after failing.
AsyncFile* validFileAt(int32_t depth) {
  AsyncRecord record;
  AsyncFile* file;
  if (!recordAt(depth, record, file)) return nullptr;
  if (!file) fail();
  return file;
}

// buffer, startIndex, count with count on top at `countDepth`: the bytes
// they name (word buffers count in words).
struct Range {
  uint8_t* bytes = nullptr;
  uint64_t count = 0;
};

// The start index lies one below the count and the buffer two below. intoBuffer says whether the
// caller is going to write to the buffer.
bool rangeAt(int32_t countDepth, bool intoBuffer, Range& range) {
  int32_t count = vm->stackIntegerAt(countDepth);
  int32_t startIndex = vm->stackIntegerAt(countDepth + 1);
  if (vm->hasFailed()) return false;
  auto run = bufferRange::of(vm, vm->stackAt(countDepth + 2), startIndex, count, intoBuffer);
  if (!run) {
    fail();
    return false;
  }
  range.bytes = run->bytes;
  range.count = run->byteCount;
  return true;
}

// A file position: a non-negative integer of up to 32 bits.
bool positionAt(int32_t depth, uint64_t& position) {
  position = vm->positive32BitOf(vm->stackAt(depth));
  return !vm->hasFailed();
}

// Answers the result of a finished transfer, -1 while busy, -2 after an error.
int32_t resultOf(AsyncFile& file, uint64_t limit) {
  // Status and byte count are read under separate locks, yet they agree: once a transfer is no
  // longer busy, the worker leaves both alone until the interpreter's side starts another.
  switch (statusOf(file)) {
    case Status::busy: return resultBusy;
    case Status::error: return resultError;
    case Status::done: break;
  }
  uint64_t moved = transferredOf(file);
  // A read that moved 1000 bytes, collected into a range of 600, answers 600, so the caller can
  // copy that many without overrunning the range.
  return static_cast<int32_t>(moved < limit ? moved : limit);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "AsynchFilePlugin 3 May 2002 (i)"; }
int32_t initialiseModule() { return 1; }
int32_t shutdownModule() { return 1; }

void primitiveAsyncFileOpen() {
  if (!takes(vm, 3)) return;
  int32_t semaphoreIndex = vm->stackIntegerAt(0);
  int32_t writable = vm->booleanOf(vm->stackAt(1));
  oop nameOop = vm->stackAt(2);
  if (vm->hasFailed()) return;
  if (vm->isSmallIntegerOop(nameOop) || !vm->isByteObject(nameOop)) return fail();
  size_t length = static_cast<size_t>(vm->byteCountOf(nameOop));
  std::string name;
  if (!files::hostName(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(nameOop)), length, name) ||
      !files::nameAllowed(name, files::NameKind::file))
    return fail();
  // Allocated before the file is opened, so a failure here leaves no descriptor open and no new
  // file behind. The name is already held in a std::string, and nameOop is not used again.
  oop recordOop = vm->instantiateWithSize(vm->classByteArray(), recordBytes);
  if (vm->hasFailed() || !recordOop) return fail();
  // Non-blocking only while opening, so a named pipe cannot stall the open.
  int fd = writable ? files::openName(name, files::NameKind::file, O_RDWR | O_CREAT | O_NONBLOCK, 0666)
                    : files::openName(name, files::NameKind::file, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  // A read-only open succeeds on a directory, so directories are turned away here. Clearing
  // O_NONBLOCK makes the worker's reads and writes wait as usual.
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
                  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return fail();
  // enterFile takes over the descriptor and closes it itself when it fails, so it must not be
  // closed again here. Slots count from 1 in the handle, which leaves 0 free to mean failure.
  AsyncRecord record = enterFile(fd, writable != 0, semaphoreIndex);
  if (record.handle == 0) return fail();
  memcpy(vm->firstIndexableFieldAddress(recordOop), &record, recordBytes);
  // Replaces the three arguments and the receiver with the record.
  vm->popThenPush(4, recordOop);
}

void primitiveAsyncFileClose() {
  if (!takes(vm, 1)) return;
  AsyncRecord record;
  AsyncFile* file;
  oop recordOop;
  if (!recordAt(0, record, file, &recordOop)) return;
  if (!file) {  // not open: nothing to do
    vm->pop(1);
    return;
  }
  bool closed = closeFile(record);
  // A zeroed record has session 0, which fileFor rejects. A second close then does nothing, and
  // any other use fails.
  memset(vm->firstIndexableFieldAddress(recordOop), 0, recordBytes);  // closed either way
  if (!closed) return fail();
  vm->pop(1);
}

void primitiveAsyncFileReadStart() {
  if (!takes(vm, 3)) return;
  int32_t count = vm->stackIntegerAt(0);
  uint64_t position;
  if (!positionAt(1, position) || vm->hasFailed()) return;
  if (count < 0) return fail();
  AsyncFile* file = validFileAt(2);
  if (!file) return;
  // The busy test must come first: ensureBuffer may free the old buffer, which a running worker
  // could still be filling.
  if (statusOf(*file) == Status::busy || !ensureBuffer(*file, static_cast<uint64_t>(count))) return fail();
  startTransfer(*file, position, static_cast<uint64_t>(count), true);
  vm->pop(3);
}

void primitiveAsyncFileReadResult() {
  if (!takes(vm, 4)) return;
  Range range;
  if (!rangeAt(0, true, range)) return;
  AsyncFile* file = validFileAt(3);
  if (!file) return;
  int32_t result = resultOf(*file, range.count);
  // The test keeps the busy and error answers, -1 and -2, from being taken as huge sizes.
  // Collecting does not use up the result, so the same bytes can be fetched again until another
  // transfer starts.
  if (result > 0) memcpy(range.bytes, bufferOf(*file), static_cast<size_t>(result));
  vm->popThenPush(5, vm->smallIntegerFor(result));
}

void primitiveAsyncFileWriteStart() {
  if (!takes(vm, 5)) return;
  Range range;
  uint64_t position;
  // From the top of the stack: count, start index, buffer, position, record.
  if (!rangeAt(0, false, range) || !positionAt(3, position)) return;
  AsyncFile* file = validFileAt(4);
  if (!file) return;
  if (statusOf(*file) == Status::busy || !writableOf(*file) || !ensureBuffer(*file, range.count))
    return fail();
  // The copy frees the image to change its buffer as soon as this returns. A count of zero copies
  // nothing, but the transfer still runs and signals.
  if (range.count) memcpy(bufferOf(*file), range.bytes, range.count);
  startTransfer(*file, position, range.count, false);
  vm->pop(5);
}

void primitiveAsyncFileWriteResult() {
  if (!takes(vm, 1)) return;
  AsyncFile* file = validFileAt(0);
  if (!file) return;
  // Nothing is copied out, so no limit applies. A write that stops short counts as an error, so a
  // finished one answers its full byte count.
  vm->popThenPush(2, vm->smallIntegerFor(resultOf(*file, UINT64_MAX)));
}

namespace {

constexpr modules::ModuleRows rows{"AsynchFilePlugin"};
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.primitive("primitiveAsyncFileOpen", primitiveAsyncFileOpen),
    rows.primitive("primitiveAsyncFileClose", primitiveAsyncFileClose),
    rows.primitive("primitiveAsyncFileReadStart", primitiveAsyncFileReadStart),
    rows.primitive("primitiveAsyncFileReadResult", primitiveAsyncFileReadResult),
    rows.primitive("primitiveAsyncFileWriteStart", primitiveAsyncFileWriteStart),
    rows.primitive("primitiveAsyncFileWriteResult", primitiveAsyncFileWriteResult),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace asyncfile
