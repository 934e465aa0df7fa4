// The table of open files behind the image's file records, and the file
// session. The image never holds a descriptor: its 20-byte record names a
// slot of this table, the session it was made in and the slot's generation
// at opening, so a forged, copied-after-close or earlier-session record
// finds nothing.
//
// Record layout (20 bytes, five native 32-bit words):
//   0 slot + 1 (0 = not open)      1 session (0 after a close or failed open)
//   2 generation                   3 writable (a copy for the image; the
//   4 size as last known (low 32)    table's own flag is the one obeyed)
//
// Slots 0-2 are standard input, output and error for every session; closing
// one of their records retires that record but keeps the descriptor.
#pragma once

#include <cstdint>

namespace files {

constexpr uint32_t recordBytes = 20;

struct FileRecord {
  uint32_t slot = 0, session = 0, generation = 0, writable = 0, size = 0;
};
static_assert(sizeof(FileRecord) == recordBytes);

struct OpenFile {
  int fd = -1;
  uint32_t generation = 0;
  bool writable = false;
  bool regular = false;   // a regular file: positions and sizes come from the host
  bool stdio = false;
  bool sawEnd = false;    // a read of a stream answered nothing
  uint64_t size = 0;      // as last known
  uint64_t streamPosition = 0;  // bytes moved, for streams without positions
};

constexpr uint32_t stdioSlots = 3;

// The current session: never 0. Started on first use if nobody has yet.
uint32_t fileSessionId();
// A new session (different from the last one): every record made before
// fails from now on, and the files only they could reach are closed.
void startFileSession();

// Enters an open descriptor; answers its record, or a record with slot 0
// when the table is full (the descriptor is then closed).
FileRecord enterFile(int fd, bool writable);
// The entry a record names, or nullptr unless the record is valid now.
OpenFile* fileFor(const FileRecord& record);
// Frees the entry of a valid record; false when the host close failed (the
// slot is freed all the same).
bool closeFile(const FileRecord& record);
// A valid record for standard input (0), output (1) or error (2).
FileRecord stdioRecord(uint32_t which);
// Refreshes the size the table knows after a write.
void noteWritten(OpenFile& file, uint64_t bytes);

// For tests: the descriptor behind a valid record, or -1.
int descriptorOf(const FileRecord& record);

}  // namespace files
