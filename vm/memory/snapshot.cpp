// The snapshot writer (see snapshot.h).
#include "vm/memory/snapshot.h"

#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/imageFile.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageLoader.h"

namespace memory {

const char* snapshotTemporaryOverride = nullptr;

void clearStaleContextWords() {
  for (oop o = firstAccessibleObject(); o; o = accessibleObjectAfter(o)) {
    if (!isContext(o)) continue;
    oop end = o + sizeBits(o);
    for (oop a = o + lastPointerOf(o) + 4; a < end; a += 4) longAtPut(a, nilObject);
  }
}

// The name the file finally takes: the file the image name leads to, so a
// symbolic link to the image stays a link. With file access off a link is
// not followed (it could lead outside the user directory): it is replaced.
static std::string finalName(const char* name) {
  if (!hostFileAccessAllowed()) return name;
  char* real = realpath(name, nullptr);
  if (!real) return name;
  std::string result(real);
  free(real);
  return result;
}

bool writeImageFile(uint32_t dataSize) {
  if (!hostImageWriteAllowed()) return false;
  const char* name = hostImageName();
  if (!name || !*name) return false;
  std::string target = finalName(name);
  if (!hostImageFileClaim(target.c_str())) return false;
  std::string temporary;
  ImageFile* file;
  if (snapshotTemporaryOverride) {
    temporary = snapshotTemporaryOverride;
    file = imageFileOpen(temporary.c_str(), "wb");
  } else {
    file = imageFileCreateBeside(target.c_str(), &temporary);
  }
  if (!file) {
    hostImageFileSaved(target.c_str(), false);
    return false;
  }

  const uint32_t header[16] = {imageVersion,
                               snapshotHeaderSize,
                               dataSize,
                               heapBase,
                               specialObjects,
                               hashSeed,
                               static_cast<uint32_t>(hostScreenSize()),
                               fullScreenFlag,
                               extraHeaderValue};
  bool ok = true;
  imageFileSeek(file, 0);
  for (uint32_t word : header) ok = imageFileWrite(&word, 4, 1, file) == 1 && ok;
  if (ok) {
    imageFileSeek(file, snapshotHeaderSize);
    ok = imageFileWrite(memoryBase + heapBase, 1, dataSize, file) == dataSize;
  }
  ok = ok && imageFileSync(file);
  imageFileClose(file);
  ok = ok && imageFileReplace(temporary.c_str(), target.c_str());
  if (!ok && !snapshotTemporaryOverride) imageFileRemove(temporary.c_str());
  hostImageFileSaved(target.c_str(), ok);
  return ok;
}

}  // namespace memory
