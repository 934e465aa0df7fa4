// Image-file operations: the loader and the snapshot writer reach the image
// file only through these. A handle is opaque and never null for an open
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ImageFile;

// Opens name; a mode containing "a" is refused, "w" opens for reading and
// writing (creating or truncating), anything else for reading an existing
// file. Answers null on failure.
ImageFile* imageFileOpen(const char* name, const char* mode);
// A read-only handle over bytes in memory (tests and the fuzzer); the bytes
// must outlive the handle.
ImageFile* imageFileOpenMemory(const void* bytes, size_t size);
void imageFileClose(ImageFile* file);
// Reads up to size * count bytes, retrying interrupted and partial reads
// until the end of the file; answers the number of whole elements read.
size_t imageFileRead(void* buffer, size_t size, size_t count, ImageFile* file);
size_t imageFileWrite(const void* buffer, size_t size, size_t count, ImageFile* file);
uint64_t imageFilePosition(ImageFile* file);
void imageFileSeek(ImageFile* file, uint64_t position);
// The file's length in bytes.
uint64_t imageFileSize(ImageFile* file);
// Maps bytes of the file from offset, copy-on-write, over the writable
// memory at address, whose distance from its page start must be offset's
// (the rest of the first and last pages gets the file's neighbouring bytes,
// or zeros past its end). Pages are read from the page cache when first
// touched and copied only when written. False where the file cannot be
// mapped (memory files, misaligned offsets); the memory then holds zeros.
bool imageFileMapAt(ImageFile* file, void* address, uint64_t offset, uint64_t bytes);

// Replacing a file safely (the snapshot writer): the new contents go into a
// fresh file beside the old one, are flushed to the disk, and only then is
// the fresh file renamed over the old name, so a failure at any step leaves
// the old file as it was.
//
// Creates a new, empty file in the directory of `name` (a unique name made
// from it, never an existing file) open for writing; its name goes into
// *temporaryName. It takes the old file's permission bits when one exists.
// The file stays locked while this process lives.
ImageFile* imageFileCreateBeside(const char* name, std::string* temporaryName);
// Removes the temporary files beside `name` whose writers are gone (killed
// mid-save); a file another live process is writing is left alone. Answers
// how many went.
int imageFileRemoveStale(const char* name);
// Flushes the file's data to the disk; false when the disk refuses.
bool imageFileSync(ImageFile* file);
// Renames `from` over `to` and flushes the directory entry; false on failure.
bool imageFileReplace(const char* from, const char* to);
void imageFileRemove(const char* name);
