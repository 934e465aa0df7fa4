// The open-file table and the file session (see fileTable.h).
#include "plugins/files/fileTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace files {

namespace {

// Slots are never shrunk; a freed slot is reused with a new generation.
constexpr size_t maxSlots = 1u << 16;
// Index i is known to the image as slot i + 1. Growing the vector moves the entries, so OpenFile
// pointers do not outlive an enterFile that adds one.
std::vector<OpenFile> table;
uint32_t session = 0;
// One counter serves all slots and is not reset by a new session, so a reused slot gets a number
// its old records lack.
uint32_t lastGeneration = 0;

uint32_t nextGeneration() {
  // Skips 0 on wrapping round, as 0 is the generation of an empty entry and of a blank record.
  if (++lastGeneration == 0) ++lastGeneration;
  return lastGeneration;
}

// The host's millisecond tick count (since boot), as the session stamp.
uint32_t tickCount() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // 12 s and 345678901 ns give 12345. The cast keeps the low 32 bits, so the count wraps after
  // about 49.7 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

void setUpStdio() {
  if (table.size() < stdioSlots) table.resize(stdioSlots);
  for (uint32_t i = 0; i < stdioSlots; i++) {
    OpenFile& f = table[i];
    struct stat st {};
    f.fd = static_cast<int>(i);
    f.stdio = true;
    // Standard input is the read-only one; output and error are writable.
    f.writable = i != 0;
    f.regular = fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
    f.size = f.regular ? static_cast<uint64_t>(st.st_size) : 0;
    f.generation = nextGeneration();
  }
}

FileRecord recordOf(uint32_t slot) {
  const OpenFile& f = table[slot];
  return {slot + 1, session, f.generation, f.writable ? 1u : 0u, static_cast<uint32_t>(f.size)};
}

}  // namespace

uint32_t fileSessionId() {
  if (session == 0) startFileSession();
  return session;
}

void startFileSession() {
  uint32_t previous = session;
  session = tickCount();
  if (session == 0) session = 1;
  // Two starts within one millisecond would share a stamp: with 5000 both times, the second
  // becomes 5001. A previous stamp of 0xFFFFFFFF is followed by 1, since 0 means no session.
  if (session == previous) session = previous + 1 == 0 ? 1 : previous + 1;
  for (size_t i = stdioSlots; i < table.size(); i++) {
    if (table[i].fd >= 0) close(table[i].fd);
    table[i] = OpenFile{};
  }
  setUpStdio();
}

FileRecord enterFile(int fd, bool writable) {
  // Ensures that a session exists and that the three standard slots are in the table, so the
  // search below starts at a valid index.
  fileSessionId();
  size_t slot = stdioSlots;
  while (slot < table.size() && table[slot].fd >= 0) slot++;
  if (slot == table.size()) {
    if (slot == maxSlots) {
      close(fd);
      return {};
    }
    table.emplace_back();
  }
  OpenFile& f = table[slot];
  struct stat st {};
  f = OpenFile{};
  f.fd = fd;
  f.writable = writable;
  f.regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (f.regular) {
    // Seeking to the end yields the size; the second seek puts the file back at its start, where
    // the image expects a newly opened file.
    off_t end = lseek(fd, 0, SEEK_END);
    f.size = end > 0 ? static_cast<uint64_t>(end) : 0;
    lseek(fd, 0, SEEK_SET);
  }
  f.generation = nextGeneration();
  return recordOf(static_cast<uint32_t>(slot));
}

OpenFile* fileFor(const FileRecord& record) {
  // The range is tested before the slot is used as an index, because the record's words come from
  // the image and may hold anything.
  if (record.slot == 0 || record.slot > table.size()) return nullptr;
  if (session == 0 || record.session != session) return nullptr;
  OpenFile& f = table[record.slot - 1];
  if (f.fd < 0 || f.generation != record.generation) return nullptr;
  return &f;
}

bool closeFile(const FileRecord& record) {
  OpenFile* f = fileFor(record);
  if (!f) return false;
  if (f->stdio) {  // the descriptor stays; only this record retires
    f->generation = nextGeneration();
    return true;
  }
  // The entry is cleared even when close reports an error: Linux has released the descriptor by
  // then, and its number may soon belong to another file.
  int result = close(f->fd);
  *f = OpenFile{};
  return result == 0;
}

FileRecord stdioRecord(uint32_t which) {
  // `which` must be below stdioSlots, and the call above it makes those entries exist.
  fileSessionId();
  return recordOf(which);
}

void noteWritten(OpenFile& file, uint64_t bytes) {
  file.streamPosition += bytes;
  struct stat st {};
  // The host is asked because writing need not lengthen a file: 4 bytes written at the start of a
  // 10-byte file leave 10. A stream's size is simply the bytes moved.
  if (file.regular && fstat(file.fd, &st) == 0) file.size = static_cast<uint64_t>(st.st_size);
  else if (!file.regular) file.size = file.streamPosition;
}

int descriptorOf(const FileRecord& record) {
  const OpenFile* f = fileFor(record);
  return f ? f->fd : -1;
}

}  // namespace files
