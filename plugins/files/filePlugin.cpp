// FilePlugin's primitives and module entries over the open-file table, the
// name checks and the directory search.
#include "plugins/files/filePlugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fullWrite.h"
#include "platform/host.h"
#include "plugins/files/directoryLookup.h"
#include "platform/fileNames.h"
#include "plugins/files/fileTable.h"
#include "vm/modules/bufferRange.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace files {
using pluginSupport::instantiate;

namespace {

InterpreterProxy* vm;
using pluginSupport::takes;

// Positions and sizes are answered to the image as 32-bit numbers; the primitives fail above this
// instead of cutting the value off.
constexpr uint64_t max32 = 0xFFFFFFFFu;

void fail() { vm->failPrimitive(); }

// A byte object (not a SmallInteger) at `depth`, or 0 after failing.
oop bytesAt(int32_t depth) {
  // Answering 0 lets callers stop on the result alone, as the primitive has already been failed.
  oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o) || !vm->isByteObject(o)) {
    fail();
    return 0;
  }
  return o;
}

// The name is copied into a host string, so it stays usable when a later allocation moves the
// image's object.
bool nameAt(int32_t depth, std::string& name) {
  oop o = bytesAt(depth);
  if (!o) return false;
  if (!hostName(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(o)),
                static_cast<size_t>(vm->byteCountOf(o)), name)) {
    fail();
    return false;
  }
  return true;
}

// The record at `depth` and the open file it names, or nullptr after failing.
OpenFile* fileAt(int32_t depth, FileRecord& record, oop* recordOop = nullptr) {
  // The length must match exactly, because the whole record is copied out of the object and may
  // later be copied back by storeRecord.
  oop o = bytesAt(depth);
  if (!o || vm->byteCountOf(o) != static_cast<int32_t>(recordBytes)) {
    if (o) fail();
    return nullptr;
  }
  // The record comes from a plain byte object the image can alter, so its contents count for
  // nothing until fileFor has matched them to an open file.
  memcpy(&record, vm->firstIndexableFieldAddress(o), recordBytes);
  OpenFile* f = fileFor(record);
  if (!f) fail();
  if (recordOop) *recordOop = o;
  return f;
}

// Overwrites recordBytes bytes, so the object must be that long: either fileAt checked it or it
// was allocated with that size.
void storeRecord(oop o, const FileRecord& record) {
  memcpy(vm->firstIndexableFieldAddress(o), &record, recordBytes);
}

// The host position of a file: seekable files ask the host, streams count.
bool positionOf(const OpenFile& f, uint64_t& position) {
  // Pipes and terminals cannot seek, so their position is the number of bytes transferred so far.
  if (!f.regular) {
    position = f.streamPosition;
    return true;
  }
  off_t p = lseek(f.fd, 0, SEEK_CUR);
  if (p < 0) return false;
  position = static_cast<uint64_t>(p);
  return true;
}

// A positive integer of up to 64 bits: SmallInteger or LargePositiveInteger.
oop positive64BitFor(uint64_t value) {
  // Larger values need at least 5 bytes, stored lowest byte first. 2^32 stops the loop at 5 bytes:
  // 0, 0, 0, 0, 1. The bound of 8 also keeps the shift below 64 bits.
  if (value <= max32) return vm->positive32BitFor(static_cast<uint32_t>(value));
  int32_t bytes = 4;
  while (bytes < 8 && (value >> (8 * bytes))) bytes++;
  oop large = instantiate(vm, vm->classLargePositiveInteger(), bytes);
  if (!large) return 0;
  auto* p = static_cast<uint8_t*>(vm->firstIndexableFieldAddress(large));
  for (int32_t i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(value >> (8 * i));
  return large;
}

// Read and write: record, array (bytes or words), startIndex, count.
struct Transfer {
  // The record is a private copy and recordOop the image's object it came from; a write updates
  // the copy and stores it back. The bytes pointer leads into the image's array, so nothing may be
  // allocated between filling this struct and the transfer.
  OpenFile* file;
  FileRecord record;
  oop recordOop;
  uint8_t* bytes;
  uint64_t byteCount;
  uint32_t elementSize;
};

// Checks the integers, then the array range, then the file, and fills the struct only when all
// three hold, so a refused call has transferred nothing. intoArray is true for reading, where the
// array is the target.
bool transferArguments(Transfer& t, bool intoArray) {
  int32_t count = vm->stackIntegerAt(0);
  int32_t startIndex = vm->stackIntegerAt(1);
  if (vm->hasFailed()) return false;
  auto range = bufferRange::of(vm, vm->stackAt(2), startIndex, count, intoArray);
  if (!range) {
    fail();
    return false;
  }
  t.file = fileAt(3, t.record, &t.recordOop);
  if (!t.file) return false;
  t.bytes = range->bytes;
  t.byteCount = range->byteCount;
  t.elementSize = range->elementSize;
  return true;
}

// The pop count includes the receiver, so a primitive with one argument passes 2.
void answerBoolean(int32_t pops, bool flag) {
  vm->popThenPush(pops, flag ? vm->trueObject() : vm->falseObject());
}

// Stores `value` into field `index` of the array on the remappable stack.
bool storeEntryField(int32_t index, oop value) {
  // The caller's value is computed before this pop, and allocating it may have moved the array, so
  // the array's address is fetched only now. It is pushed back even when value is 0, which keeps
  // the caller's final pop balanced.
  oop array = vm->popRemappable();
  if (value) vm->storePointerIntoField(index, array, value);
  vm->pushRemappable(array);
  return value != 0;
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "FilePlugin 3 May 2002 (i)"; }
// A directory search left from an earlier session is closed, so the first lookup starts afresh.
int32_t initialiseModule() {
  startFileSession();
  forgetDirectorySearch();
  return 1;
}
int32_t shutdownModule() { return 1; }

int32_t setMacFileTypeAndCreator(const char*, const char*, const char*) { return 1; }

// --- files ---------------------------------------------------------------------

void primitiveFileOpen() {
  if (!takes(vm, 2)) return;
  int32_t writable = vm->booleanOf(vm->stackAt(0));
  std::string name;
  if (vm->hasFailed() || !nameAt(1, name)) return fail();
  // The record object is allocated before the file is touched, so running out of memory neither
  // creates a file nor leaves a descriptor open. No allocation follows, so recordOop stays valid
  // until it is answered.
  oop recordOop = instantiate(vm, vm->classByteArray(), recordBytes);
  if (!recordOop) return;
  if (!nameAllowed(name, NameKind::file)) return fail();
  // Non-blocking only while opening, so a named pipe cannot stall the
  // interpreter in open.
  int fd = writable ? openName(name, NameKind::file, O_RDWR | O_CREAT | O_NONBLOCK, 0666)
                    : openName(name, NameKind::file, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  // Opening a directory for reading succeeds on the host, so it has to be turned away here. The
  // last call restores blocking mode, on which later reads and writes rely.
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||  // a directory is no file
                  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return fail();
  FileRecord record = enterFile(fd, writable != 0);
  // Slot 0 means that the file was not entered in the table.
  if (record.slot == 0) return fail();
  storeRecord(recordOop, record);
  // Replaces the receiver and both arguments by the record.
  vm->popThenPush(3, recordOop);
}

void primitiveFileClose() {
  if (!takes(vm, 1)) return;
  FileRecord record;
  oop recordOop;
  if (!fileAt(0, record, &recordOop)) return;
  bool closed = closeFile(record);
  storeRecord(recordOop, FileRecord{});  // invalid either way: the slot is free
  if (!closed) return fail();
  vm->pop(1);
}

void primitiveFileAtEnd() {
  if (!takes(vm, 1)) return;
  FileRecord record;
  OpenFile* f = fileAt(0, record);
  if (!f) return;
  uint64_t position;
  if (!positionOf(*f, position)) return fail();
  // A regular file is at its end when its position equals the recorded size. A stream opened for
  // reading cannot tell in advance, so it reports the end only after a read has returned 0 bytes;
  // a writable stream always reports it.
  bool atEnd = f->regular ? position == f->size : (f->writable || f->sawEnd);
  answerBoolean(2, atEnd);
}

void primitiveFileGetPosition() {
  if (!takes(vm, 1)) return;
  FileRecord record;
  OpenFile* f = fileAt(0, record);
  if (!f) return;
  uint64_t position;
  // A position past 32 bits fails rather than being answered wrapped around.
  if (!positionOf(*f, position) || position > max32) return fail();
  oop answer = vm->positive32BitFor(static_cast<uint32_t>(position));
  if (vm->hasFailed()) return;
  vm->popThenPush(2, answer);
}

void primitiveFileSetPosition() {
  if (!takes(vm, 2)) return;
  uint32_t position = vm->positive32BitOf(vm->stackAt(0));
  if (vm->hasFailed()) return;
  FileRecord record;
  OpenFile* f = fileAt(1, record);
  if (!f) return;
  // Setting a stream to its present position succeeds and does nothing; at 100 bytes, 100 is
  // accepted and 99 fails.
  if (!f->regular) {  // a stream has only the position it is at
    if (position != f->streamPosition) return fail();
  } else if (lseek(f->fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    return fail();
  }
  vm->pop(2);
}

void primitiveFileSize() {
  if (!takes(vm, 1)) return;
  FileRecord record;
  OpenFile* f = fileAt(0, record);
  if (!f) return;
  // The size comes from the open-file table, which primitiveFileWrite keeps current through
  // noteWritten.
  if (f->size > max32) return fail();
  oop answer = vm->positive32BitFor(static_cast<uint32_t>(f->size));
  if (vm->hasFailed()) return;
  vm->popThenPush(2, answer);
}

void primitiveFileRead() {
  if (!takes(vm, 4)) return;
  Transfer t;
  if (!transferArguments(t, true)) return;
  // Stays 0 for an empty range, which therefore answers 0 without calling read and without marking
  // the end of a stream.
  ssize_t n = 0;
  if (t.byteCount > 0) {
    // Repeats only when a signal interrupted the call before any data arrived. A short read is not
    // continued; the image gets the count that came in.
    do n = read(t.file->fd, t.bytes, t.byteCount);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail();
    t.file->streamPosition += static_cast<uint64_t>(n);
    if (n == 0) t.file->sawEnd = true;
  }
  // The image counts in elements, not bytes: 12 bytes read into a word array answer 3. The 5
  // covers four arguments and the receiver.
  vm->popThenPush(5, vm->smallIntegerFor(static_cast<int32_t>(static_cast<uint64_t>(n) / t.elementSize)));
}

void primitiveFileWrite() {
  if (!takes(vm, 4)) return;
  Transfer t;
  if (!transferArguments(t, false)) return;
  if (!t.file->writable) return fail();
  uint64_t written = t.byteCount ? hostio::writeFully(t.file->fd, t.bytes, t.byteCount) : 0;
  // The table and the image's record are updated before the check for a short write, so even a
  // failing call leaves them in step with the bytes that reached the file.
  noteWritten(*t.file, written);
  t.record.size = static_cast<uint32_t>(t.file->size);
  storeRecord(t.recordOop, t.record);
  if (written < t.byteCount) return fail();
  vm->popThenPush(5, vm->smallIntegerFor(static_cast<int32_t>(written / t.elementSize)));
}

void primitiveFileFlush() {
  if (!takes(vm, 1)) return;
  FileRecord record;
  OpenFile* f = fileAt(0, record);
  if (!f) return;
  // Writes are not buffered here; a regular file is pushed to its disk.
  if (f->regular && f->writable && !f->stdio) fdatasync(f->fd);
  vm->pop(1);
}

void primitiveFileDelete() {
  if (!takes(vm, 1)) return;
  std::string name;
  if (!nameAt(0, name)) return;
  // The name is resolved to a directory and a last component, and the removal acts on that pair.
  // With flags 0 unlinkat refuses directories, and a symbolic link is removed itself, not its
  // target.
  Place place;
  if (!placeOf(name, NameKind::file, place) || unlinkat(place.directory, place.leaf.c_str(), 0) != 0)
    return fail();
  vm->pop(1);
}

void primitiveFileRename() {
  if (!takes(vm, 2)) return;
  std::string oldName, newName;
  if (!nameAt(1, oldName) || !nameAt(0, newName)) return;
  Place from, to;
  // Both names must resolve before anything is renamed.
  if (!placeOf(oldName, NameKind::file, from) || !placeOf(newName, NameKind::file, to)) return fail();
  // Never replaces an existing entry.
  int result = renameat2(from.directory, from.leaf.c_str(), to.directory, to.leaf.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {  // a file system without RENAME_NOREPLACE
    struct stat st {};
    // Only ENOENT shows that the new name is free; success means it is taken, and other errors
    // leave it unknown, so both fail. Links are not followed, so a dangling link counts as taken.
    if (fstatat(to.directory, to.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      return fail();
    result = renameat(from.directory, from.leaf.c_str(), to.directory, to.leaf.c_str());
  }
  if (result != 0) return fail();
  vm->pop(2);
}

void primitiveFileStdioHandles() {
  if (!takes(vm, 0)) return;
  oop array = instantiate(vm, vm->classArray(), 3);
  if (!array) return;
  // The allocations in the loop may move the array, so it is kept where the interpreter can update
  // its address.
  vm->pushRemappable(array);
  for (uint32_t i = 0; i < stdioSlots; i++) {
    oop recordOop = instantiate(vm, vm->classByteArray(), recordBytes);
    if (!recordOop) {
      // The early exit must also take the array off again, or the remappable stack would stay one
      // entry too deep.
      vm->popRemappable();
      return;
    }
    // Filled and stored before the next allocation, so recordOop needs no protection of its own.
    storeRecord(recordOop, stdioRecord(i));
    storeEntryField(static_cast<int32_t>(i), recordOop);
  }
  vm->popThenPush(1, vm->popRemappable());
}

// --- directories -------------------------------------------------------------------

void primitiveDirectoryCreate() {
  if (!takes(vm, 1)) return;
  std::string name;
  if (!nameAt(0, name)) return;
  Place place;
  // Creates one level only: a missing parent or an existing entry makes it fail. The process's
  // umask narrows the mode.
  if (!placeOf(name, NameKind::directory, place) || mkdirat(place.directory, place.leaf.c_str(), 0777) != 0)
    return fail();
  vm->pop(1);
}

void primitiveDirectoryDelete() {
  if (!takes(vm, 1)) return;
  std::string name;
  if (!nameAt(0, name)) return;
  Place place;
  // AT_REMOVEDIR makes unlinkat act like rmdir, so a directory with entries in it is refused.
  if (!placeOf(name, NameKind::directory, place) ||
      unlinkat(place.directory, place.leaf.c_str(), AT_REMOVEDIR) != 0)
    return fail();
  vm->pop(1);
}

// Has three outcomes: an array of five fields for an entry, nil past the last entry, and failure
// for a path that cannot be opened. The image can list a directory by asking for 1, 2, 3 and so on
// until nil.
void primitiveDirectoryLookup() {
  if (!takes(vm, 2)) return;
  int32_t index = vm->stackIntegerAt(0);
  std::string path;
  if (vm->hasFailed() || !nameAt(1, path)) return fail();
  DirectoryEntry entry;
  LookupResult result =
      nameAllowed(path, NameKind::directory) ? lookupEntry(path, index, entry) : LookupResult::noMore;
  if (result == LookupResult::badPath) return fail();
  if (result == LookupResult::noMore) return vm->popThenPush(3, vm->nilObject());

  oop array = instantiate(vm, vm->classArray(), 5);
  if (!array) return;
  vm->pushRemappable(array);
  oop name = pluginSupport::newStringFromHost(vm, entry.name);
  // The fields are name, creation time, modification time, directory flag and size. Each value is
  // created just before it is stored, and && stops at the first one that could not be made, so no
  // further allocation is tried.
  bool ok = storeEntryField(0, name) &&
            storeEntryField(1, vm->positive32BitFor(entry.creationTime)) &&
            storeEntryField(2, vm->positive32BitFor(entry.modificationTime)) &&
            storeEntryField(3, entry.directory ? vm->trueObject() : vm->falseObject()) &&
            storeEntryField(4, positive64BitFor(entry.size));
  // Fetched again because the allocations may have moved the array, and popped before the test so
  // that the stack is balanced on failure too.
  array = vm->popRemappable();
  if (!ok || vm->hasFailed()) return fail();
  vm->popThenPush(3, array);
}

void primitiveDirectoryDelimitor() {
  if (!takes(vm, 0)) return;
  // The character table is indexed by character code, so this answers the existing Character for
  // the slash.
  vm->popThenPush(1, vm->pointerOfField('/', vm->characterTableObject()));
}

void primitiveDirectoryGetMacTypeAndCreator() { fail(); }

// Only checks that type and creator are 4 bytes long and the name is a byte object, then answers
// the receiver; nothing is stored.
void primitiveDirectorySetMacTypeAndCreator() {
  if (!takes(vm, 3)) return;
  oop creator = bytesAt(0), type = bytesAt(1);
  oop name = bytesAt(2);
  if (vm->hasFailed()) return;
  if (!name || vm->byteCountOf(type) != 4 || vm->byteCountOf(creator) != 4) return fail();
  vm->pop(3);
}

void primitiveHasFileAccess() {
  if (!takes(vm, 0)) return;
  answerBoolean(1, hostFileAccessAllowed());
}

// Leaves the receiver as the answer. A directory search opened before this call is not continued
// by the next lookup, which reopens the path under the new setting.
void primitiveDisableFileAccess() {
  if (!takes(vm, 0)) return;
  hostDisableFileAccess();
}

namespace {

constexpr modules::ModuleRows rows{"FilePlugin"};
// Pairs the names the module is searched by with their functions; a primitive added above also
// needs a row here.
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.primitive("primitiveFileOpen", primitiveFileOpen),
    rows.primitive("primitiveFileClose", primitiveFileClose),
    rows.primitive("primitiveFileAtEnd", primitiveFileAtEnd),
    rows.primitive("primitiveFileGetPosition", primitiveFileGetPosition),
    rows.primitive("primitiveFileSetPosition", primitiveFileSetPosition),
    rows.primitive("primitiveFileSize", primitiveFileSize),
    rows.primitive("primitiveFileRead", primitiveFileRead),
    rows.primitive("primitiveFileWrite", primitiveFileWrite),
    rows.primitive("primitiveFileFlush", primitiveFileFlush),
    rows.primitive("primitiveFileDelete", primitiveFileDelete),
    rows.primitive("primitiveFileRename", primitiveFileRename),
    rows.primitive("primitiveFileStdioHandles", primitiveFileStdioHandles),
    rows.primitive("primitiveDirectoryCreate", primitiveDirectoryCreate),
    rows.primitive("primitiveDirectoryDelete", primitiveDirectoryDelete),
    rows.primitive("primitiveDirectoryLookup", primitiveDirectoryLookup),
    rows.primitive("primitiveDirectoryDelimitor", primitiveDirectoryDelimitor),
    rows.primitive("primitiveDirectoryGetMacTypeAndCreator",
                          primitiveDirectoryGetMacTypeAndCreator),
    rows.primitive("primitiveDirectorySetMacTypeAndCreator",
                          primitiveDirectorySetMacTypeAndCreator),
    rows.primitive("primitiveHasFileAccess", primitiveHasFileAccess),
    rows.primitive("primitiveDisableFileAccess", primitiveDisableFileAccess),
    rows.function("setMacFileTypeAndCreator", setMacFileTypeAndCreator),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace files
