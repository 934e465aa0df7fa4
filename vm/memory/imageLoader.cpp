// Image loading (see imageLoader.h).
#include "vm/memory/imageLoader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/namedPrimitives.h"

namespace memory {

ImageHeader loadedImageHeader;
uint32_t fullScreenFlag = 0;

namespace {

constexpr const char* readFailed = "Read failed or premature end of image file";

inline uint32_t reversed(uint32_t w) { return __builtin_bswap32(w); }

// One step of a bounded chunk walk over [heapBase, end): the object (or free
// chunk) at chunk and the address of the next chunk. Answers a description
// of the fault when the chunk is malformed, else nullptr.
const char* stepChunk(oop chunk, oop end, oop* object, oop* next) {
  if (uint64_t{chunk} + 4 > end) return "the object data ends inside a header";
  uint32_t first = longAt(chunk);
  uint32_t type = first & typeMask;
  if (type == headerTypeFree) {
    uint32_t size = first & ~typeMask;
    if (size < 4 || uint64_t{chunk} + size > end) return "a free chunk runs past the object data";
    *object = chunk;
    *next = chunk + size;
    return nullptr;
  }
  oop o = type == headerTypeSizeAndClass ? chunk + 8 : type == headerTypeClass ? chunk + 4 : chunk;
  if (uint64_t{o} + 4 > end) return "the object data ends inside a header";
  uint32_t h = longAt(o);
  uint32_t expected = (h & sizeMask) == 0 ? headerTypeSizeAndClass
                      : (h & compactClassField) ? headerTypeShort
                                                : headerTypeClass;
  if ((h & typeMask) != type || type != expected) return "an object header has an inconsistent header type";
  uint32_t size = type == headerTypeSizeAndClass ? longAt(chunk) & ~typeMask : h & sizeMask;
  if (size < 4 || uint64_t{o} + size > end) return "an object runs past the object data";
  if (((h >> formatShift) & formatMask) >= 12 &&
      (uint64_t{literalCountOfHeader(longAt(o + 4))} + 1) * 4 > size - 4)
    return "a compiled method's literals run past the method";
  *object = o;
  *next = o + size;
  return nullptr;
}

// Every word of the data byte-reversed (the byte bodies are turned back by
// the relocation walk).
void reverseWords(oop end) {
  auto* w = reinterpret_cast<uint32_t*>(memoryBase + heapBase);
  for (uint32_t i = 0, n = (end - heapBase) / 4; i < n; i++) w[i] = reversed(w[i]);
}

// Adds shift to every reference, clears root and mark bits, counts objects.
// For a swapped file (words already reversed) it also reverses the words of
// every byte body again, so byte data is back in the order it was written;
// a compiled method's header and literals stay reversed once, as words.
const char* relocateObjects(oop end, uint32_t shift, bool swapped, uint32_t* count) {
  uint32_t objects = 0;
  const oop low = heapBase;
  uint8_t* const base = memoryBase;  // locals: the stores below cannot change them
  auto inData = [low, end](oop v) { return (v & 3) == 0 && v >= low && v < end; };
  for (oop chunk = heapBase, o; chunk < end;) {
    if (const char* fault = stepChunk(chunk, end, &o, &chunk)) return fault;
    if (isFreeChunk(o)) continue;
    longAtPut(o, longAt(o) & ~(rootBit | markBit));
    if (swapped && formatOf(o) >= 8) {
      oop from = isCompiledMethod(o) ? o + 8 + 4 * literalCountOf(o) : o + 4;
      for (oop a = from, to = o + sizeBits(o); a < to; a += 4) longAtPut(a, reversed(longAt(a)));
    }
    auto* w = reinterpret_cast<uint32_t*>(base + o + 4);
    auto* last = reinterpret_cast<uint32_t*>(base + o + lastPointerOf(o));
    for (; w <= last; ++w) {
      oop v = *w;
      if (isSmallInteger(v)) continue;
      v += shift;
      if (!inData(v)) return "a reference points outside the object data";
      *w = v;
    }
    if (headerType(o) != headerTypeShort) {
      uint32_t word = longAt(o - 4);
      oop cls = (word & ~typeMask) + shift;
      if (!inData(cls)) return "a class reference points outside the object data";
      longAtPut(o - 4, cls | (word & typeMask));
    }
    objects++;
  }
  *count = objects;
  return nullptr;
}

// Whether o can be read as an object: its whole chunk lies in the data.
bool readableObject(oop o, oop end) {
  if (isSmallInteger(o) || (o & 3) != 0 || o < heapBase || uint64_t{o} + 4 > end) return false;
  uint32_t type = headerType(o);
  if (type == headerTypeFree) return false;
  if (type != headerTypeShort && o - heapBase < extraHeaderBytes(o)) return false;
  uint32_t size = sizeBits(o);
  return size >= 4 && uint64_t{o} + size <= end;
}

bool pointerObjectWithFields(oop o, oop end, uint32_t fields) {
  return readableObject(o, end) && isPointers(o) && slotCount(o) >= fields;
}

// Whether each of the oops starts an object of the walk (already validated).
bool allObjectStarts(const oop* oops, int n, oop end) {
  int found = 0;
  bool seen[8] = {};
  for (oop chunk = heapBase, o; chunk < end && found < n;) {
    if (stepChunk(chunk, end, &o, &chunk)) return false;
    for (int i = 0; i < n; i++)
      if (!seen[i] && oops[i] == o && !isFreeChunk(o)) seen[i] = true, found++;
  }
  return found == n;
}

// The special objects array and the chain to the active process's context.
const char* checkRoots(oop end) {
  if (!pointerObjectWithFields(specialObjects, end, specialObjectCount) || formatOf(specialObjects) != 2)
    return "The special objects array is not an Array of at least 49 fields";
  oop chain[5] = {specialObjects};
  chain[1] = fetchPointer(soSchedulerAssociation, specialObjects);
  if (!pointerObjectWithFields(chain[1], end, 2)) return "The scheduler association is not an object with a value";
  chain[2] = fetchPointer(1, chain[1]);
  if (!pointerObjectWithFields(chain[2], end, 2)) return "The process scheduler is not an object with an active process";
  chain[3] = fetchPointer(1, chain[2]);
  if (!pointerObjectWithFields(chain[3], end, 2)) return "The active process is not an object with a suspended context";
  chain[4] = fetchPointer(1, chain[3]);
  if (!readableObject(chain[4], end) || !isContext(chain[4]) || slotCount(chain[4]) < 6)
    return "The active process's suspended context is not a context";
  if (!allObjectStarts(chain, 5, end)) return "The special objects or the active process are not objects of the image";
  return nullptr;
}

}  // namespace

bool readHeaderWord(ImageFile* file, bool swap, uint32_t* word) {
  uint32_t w;
  if (imageFileRead(&w, 4, 1, file) != 1) return false;
  *word = swap ? reversed(w) : w;
  return true;
}

std::string versionMismatch(uint32_t imageWord) {
  return "This interpreter (vers. " + std::to_string(imageVersion) + ") cannot read image file (vers. " +
         std::to_string(imageWord) + ")";
}

int checkImageVersion(ImageFile* file, uint64_t imageOffset, uint32_t* wordAtOffset) {
  *wordAtOffset = 0;
  uint64_t offsets[2] = {imageOffset, preambleSize};
  for (int i = 0; i < (imageOffset == 0 ? 2 : 1); i++) {
    uint32_t w = 0;
    imageFileSeek(file, offsets[i]);
    bool got = readHeaderWord(file, false, &w);
    if (i == 0) *wordAtOffset = w;
    if (got && w == imageVersion) return 0;
    if (got && reversed(w) == imageVersion) return 1;
  }
  return -1;
}

LoadStatus loadImageHeap(ImageFile* file, uint64_t desiredHeapSize, uint64_t imageOffset,
                         ImageHeader* header, std::string* error) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return LoadStatus::failed;
  };
  ImageHeader h;
  uint32_t wordAtOffset;
  int swap = checkImageVersion(file, imageOffset, &wordAtOffset);
  if (swap < 0) {
    *error = versionMismatch(wordAtOffset);
    return LoadStatus::badVersion;
  }
  h.swapped = swap == 1;
  h.version = imageVersion;
  h.headerStart = imageFilePosition(file) - 4;
  uint32_t* fields[] = {&h.headerSize, &h.dataSize,   &h.oldBase,        &h.specialObjects,
                        &h.hashSeed,   &h.screenSize, &h.fullScreenFlag, &h.extraValue};
  for (uint32_t* f : fields)
    if (!readHeaderWord(file, h.swapped, f)) return fail(readFailed);
  if (h.headerSize < minimumHeaderSize)
    return fail("Invalid image header size " + std::to_string(h.headerSize) + " (at least 64)");
  if (h.dataSize % 4 != 0) return fail("Image data size is not a whole number of words");
  uint64_t dataStart = h.headerStart + h.headerSize;
  uint64_t fileSize = imageFileSize(file);
  if (dataStart > fileSize || h.dataSize > fileSize - dataStart) return fail(readFailed);
  if (desiredHeapSize < uint64_t{h.dataSize} + heapHeadroom) return fail("Insufficient memory for this image");
  desiredHeapSize &= ~uint64_t{3};
  if (!allocateHeap(desiredHeapSize)) return fail("Failed to allocate memory for the heap");
  heapLimit = static_cast<oop>(heapBase + desiredHeapSize - 24);
  oop end = heapBase + h.dataSize;  // provisional objectsEnd
  objectsEnd = end;

  imageFileSeek(file, dataStart);
  if (imageFileRead(memoryBase + heapBase, 1, h.dataSize, file) != h.dataSize) return fail(readFailed);
  if (h.swapped) reverseWords(end);

  youngBase = end;  // every loaded object is old
  uint32_t count;
  if (const char* fault = relocateObjects(end, heapBase - h.oldBase, h.swapped, &count))
    return fail(std::string("Corrupt image: ") + fault);
  objectCount = count;

  specialObjects = h.specialObjects + (heapBase - h.oldBase);
  if (const char* fault = checkRoots(end)) return fail(fault);
  initializeFreeTail(end);
  nilObject = splObj(soNil);
  falseObject = splObj(soFalse);
  trueObject = splObj(soTrue);
  hashSeed = h.hashSeed ? h.hashSeed : 999;
  extraHeaderValue = h.extraValue;
  fullScreenFlag = h.fullScreenFlag;

  initializeCollector();
  remapCount = 0;
  allocationsSinceGC = 0;
  allocationsPerGC = defaultAllocationsPerGC;
  lowSpaceMargin = lowSpaceReserve = 0;
  lowSpacePending = false;
  loadedImageHeader = h;
  if (header) *header = h;
  return LoadStatus::ok;
}

static void startLoadedImage() {
  modules::buildInterpreterProxy();
  interp::initializeCompilerHooks();
  // Images saved with slot numbers in their literals work because of this.
  modules::flushExternalPrimitives();
  interp::loadInitialContext();
  interp::resetInterruptState();
}

uint32_t readImage(ImageFile* file, uint64_t desiredHeapSize, uint64_t imageOffset) {
  std::string error;
  switch (loadImageHeap(file, desiredHeapSize, imageOffset, nullptr, &error)) {
    case LoadStatus::ok:
      break;
    case LoadStatus::badVersion:
      // Waiting only makes sense for someone at a terminal.
      printf("%s\n%s", error.c_str(), isatty(STDIN_FILENO) ? "Hit CR to quit\n" : "");
      fflush(stdout);
      if (isatty(STDIN_FILENO)) getchar();
      hostExit(1);
    case LoadStatus::failed:
      interp::fatalError(error.c_str());
  }
  startLoadedImage();
  return loadedImageHeader.dataSize;
}

}  // namespace memory

bool loadImageFile(const char* name, uint64_t heapSize) {
  ImageFile* file = imageFileOpen(name, "rb");
  if (!file) {
    fprintf(stderr, "morrow: cannot open the image file '%s': %s\n", name, strerror(errno));
    return false;
  }
  // A failure to start: reported on standard error, and the caller ends
  // with code 1 (readImage's fatal error would say it on standard output
  // and end with -1, as for a fault while running).
  std::string error;
  memory::LoadStatus status = memory::loadImageHeap(file, heapSize, 0, nullptr, &error);
  imageFileClose(file);
  if (status != memory::LoadStatus::ok) {
    fprintf(stderr, "morrow: '%s': %s\n", name, error.c_str());
    return false;
  }
  memory::startLoadedImage();
  return true;
}
