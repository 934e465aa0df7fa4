// Image loading: version check, header, object data, byte order, relocation
// and the object memory's initial state.
//
// Image file header (words in the writer's byte order), at offset 0 or,
// when no version word is there, after a 512-byte preamble:
//   0 version 6502   4 header size (>= 64)   8 data size
//   12 old base      16 special objects      20 hash seed (0 = 999)
//   24 screen size (width << 16 | height)    28 full-screen flag
//   32 extra value   36-63 reserved
// The object data (data size bytes, the writer's heapBase up to its
// freeTail) follows at header start + header size.
//
// A file is outside input: every walk is bounded by the data read, the
// chunks must end exactly at the end of the data, every reference must lie
// inside it, and the special objects array and the active process's context
// are checked before anything uses them.
//
// Data in native order saved at our base (our own images) is mapped from
// the file copy-on-write instead of read, and the walk over it writes
// nothing that is already right, so start-up copies no page it does not
// change. Such a file must not be rewritten in place while it runs; the
// snapshot and morrow-bootstrap always write a new file and rename it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/imageFile.h"
#include "vm/memory/objectMemory.h"

namespace memory {

constexpr uint32_t imageVersion = 6502;
constexpr uint32_t preambleSize = 512;
constexpr uint32_t minimumHeaderSize = 64;
constexpr uint64_t heapHeadroom = 100000;  // minimum heap = data size + this

struct ImageHeader {
  bool swapped = false;
  uint64_t headerStart = 0;
  uint32_t version = 0;
  uint32_t headerSize = 0;
  uint32_t dataSize = 0;
  uint32_t oldBase = 0;
  uint32_t specialObjects = 0;  // in the writer's addresses
  uint32_t hashSeed = 0;        // as stored (0 means 999)
  uint32_t screenSize = 0;
  uint32_t fullScreenFlag = 0;
  uint32_t extraValue = 0;
};

// Header of the image loaded last, and its full-screen flag (handed to the
// display by start-up).
extern ImageHeader loadedImageHeader;
extern uint32_t fullScreenFlag;

enum class LoadStatus { ok, badVersion, failed };

// "This interpreter (vers. 6502) cannot read image file (vers. N)".
std::string versionMismatch(uint32_t imageWord);

// Whether the file's words must be byte-reversed: 0 native, 1 reversed, -1
// no version word at imageOffset (nor, for offset 0, at 512). When found,
// the file is left just after the version word. *wordAtOffset gets the
// word read natively at imageOffset.
int checkImageVersion(ImageFile* file, uint64_t imageOffset, uint32_t* wordAtOffset);
// Reads one header word, reversing it when swap is set; false at the end.
bool readHeaderWord(ImageFile* file, bool swap, uint32_t* word);

// Loads the heap without touching the interpreter: version, header, a heap
// of desiredHeapSize bytes, the data, byte order, relocation, free tail,
// special objects and the object memory's counters. On failure answers
// badVersion or failed with the message in *error; never exits.
LoadStatus loadImageHeap(ImageFile* file, uint64_t desiredHeapSize, uint64_t imageOffset,
                         ImageHeader* header, std::string* error);

// The whole load for start-up: loadImageHeap, then the interpreter's steps
// (proxy, compiler hooks, external primitive caches, registers from the
// active context, interrupt state). Answers the data size. A failure goes
// through the fatal-error routine; an unreadable version prints the
// version text, waits for a key when standard input is a terminal, and
// exits with status 1.
uint32_t readImage(ImageFile* file, uint64_t desiredHeapSize, uint64_t imageOffset);

}  // namespace memory

// Start-up's entry: opens the image file and runs readImage with an image
// offset of 0. False (having said why) when the file cannot be opened.
bool loadImageFile(const char* name, uint64_t heapSize);
