// The snapshot writer: the running object memory saved as an image file
// that the loader resumes (the primitives are in snapshotPrimitives.h).
//
// The file is the loader's format (imageLoader.h) in the native byte order:
// sixteen header words (6502, 64, data size, heapBase, specialObjects,
// hashSeed, screen size, full-screen flag, extraHeaderValue, seven zeros)
// and then data size bytes from heapBase. The old image is never destroyed:
// the bytes go into a fresh file beside it, which is flushed to the disk
// and renamed over the image name only once every byte is written.
#pragma once

#include <cstdint>

#include "vm/memory/objectMemory.h"

namespace memory {

constexpr uint32_t snapshotHeaderSize = 64;

// Sets every word of every context above its stack pointer to nil, so no
// stale reference survives into the file (or keeps an object alive).
void clearStaleContextWords();

// Writes the header and dataSize bytes from heapBase to the host's image
// name. False, with the old file untouched, when image writes are off, the
// name is empty, or any step (create, write, flush, rename) fails.
bool writeImageFile(uint32_t dataSize);

// Test aid: when set, the file is written to this name instead of a fresh
// file beside the image (and is left in place when the write fails), so a
// test can write to a device such as /dev/full.
extern const char* snapshotTemporaryOverride;

}  // namespace memory
