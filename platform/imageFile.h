// Image-file operations: the loader and the snapshot writer reach the image
// file only through these. A handle is opaque and never null for an open
// file.
#pragma once

#include <cstddef>
#include <cstdint>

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
