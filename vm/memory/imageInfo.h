// The image inspector behind `morrow --info IMAGE`: the header of an image
// file and a census of its heap once loaded.
#pragma once

#include <cstdio>

namespace memory {

// Loads the image (without starting the interpreter) and prints its header
// and census to out: per format, the classes by instances and by bytes (the
// first 20 of each unless `all`, saying when cut) and the largest objects.
// Answers the exit status: 0, or 1 when the file cannot be opened or loaded
// (the reason is printed).
int printImageInfo(const char* path, FILE* out, bool all = false);

}  // namespace memory
