// Image loading (see imageLoader.h).
#include "vm/memory/imageLoader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/modules/interpreterProxy.h"
#include "vm/modules/namedPrimitives.h"

namespace memory {

ImageHeader loadedImageHeader;
uint32_t fullScreenFlag = 0;

namespace {

// The methods of the heap loaded last with a named-primitive literal, until
// the start flushes their slots.
std::vector<oop> namedPrimitiveMethods;

constexpr const char* readFailed = "Read failed or premature end of image file";

inline uint32_t reversed(uint32_t w) { return __builtin_bswap32(w); }

// One step of a bounded chunk walk over [heapBase, end): the object (or free
// chunk) at chunk and the address of the next chunk. Answers a description
// of the fault when the chunk is malformed, else nullptr.
inline const char* stepChunk(oop chunk, oop end, oop* object, oop* next) {
  if (uint64_t{chunk} + 4 > end) [[unlikely]]
    return "the object data ends inside a header";
  uint32_t first = longAt(chunk);
  uint32_t type = first & typeMask;
  if (type == headerTypeFree) [[unlikely]] {
    uint32_t size = first & ~typeMask;
    if (size < 4 || uint64_t{chunk} + size > end) return "a free chunk runs past the object data";
    *object = chunk;
    *next = chunk + size;
    return nullptr;
  }
  oop o = type == headerTypeSizeAndClass ? chunk + 8 : type == headerTypeClass ? chunk + 4 : chunk;
  if (uint64_t{o} + 4 > end) [[unlikely]]
    return "the object data ends inside a header";
  uint32_t h = longAt(o);
  uint32_t expected = (h & sizeMask) == 0 ? headerTypeSizeAndClass
                      : (h & compactClassField) ? headerTypeShort
                                                : headerTypeClass;
  if ((h & typeMask) != type || type != expected) [[unlikely]]
    return "an object header has an inconsistent header type";
  uint32_t size = type == headerTypeSizeAndClass ? longAt(chunk) & ~typeMask : h & sizeMask;
  if (size < 4 || uint64_t{o} + size > end) [[unlikely]]
    return "an object runs past the object data";
  if (((h >> formatShift) & formatMask) >= 12 &&
      (uint64_t{literalCountOfHeader(longAt(o + 4))} + 1) * 4 > size - 4) [[unlikely]]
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

// What the walk learns beyond the checks: how many objects there are, where
// each starts (a bit per word of the data, for the checks of the roots), and
// the methods with a named-primitive literal (whose slots are flushed once
// the heap is whole).
struct WalkResult {
  uint32_t objects = 0;
  std::vector<uint64_t> starts;
  std::vector<oop> namedPrimitiveMethods;
  bool startsObject(oop o) const {
    uint32_t word = (o - heapBase) / 4;
    return (starts[word / 64] >> (word % 64)) & 1;
  }
};

// Whether any of the n words from w on is a reference outside [low, end),
// four words at a time: two groups for any object, a loop only beyond
// eight words. The words past the object that a group reaches are masked
// out; they lie at most 32 bytes past the end of the data, still in the
// heap.
static_assert(heapHeadroom >= 32, "the reference check reads up to 32 bytes past the data");
bool anyReferenceOutside(const uint32_t* w, uint32_t n, oop low, oop end) {
  using Words = uint32_t __attribute__((vector_size(16)));
  using Lanes = int32_t __attribute__((vector_size(16)));
  auto outside = [low, span = end - low](const uint32_t* at) {
    Words v;
    memcpy(&v, at, sizeof v);
    return ((v & 1) == 0) & (((v & 3) != 0) | (v - low >= span));
  };
  const Lanes lane = {0, 1, 2, 3};
  const int32_t count = static_cast<int32_t>(n);
  Lanes bad = (outside(w) & (lane < count)) | (outside(w + 4) & (lane + 4 < count));
  for (int32_t i = 8; i < count; i += 4) bad |= outside(w + i) & (lane + i < count);
  return (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
}

// Adds shift to every reference, clears root and mark bits, counts objects.
// For a swapped file (words already reversed) it also reverses the words of
// every byte body again, so byte data is back in the order it was written;
// a compiled method's header and literals stay reversed once, as words.
// Our own images (a shift of 0, native order, bits clear) are only read, so
// a mapped file stays shared with the page cache.
const char* relocateObjects(oop end, uint32_t shift, bool swapped, WalkResult* result) {
  const oop low = heapBase;
  uint8_t* const base = memoryBase;  // locals: the stores below cannot change them
  auto inData = [low, end](oop v) { return (v & 3) == 0 && v >= low && v < end; };
  result->starts.assign((end - low) / 4 / 64 + 1, 0);
  uint64_t* const starts = result->starts.data();
  uint32_t objects = 0;
  for (oop chunk = heapBase, o; chunk < end;) {
    if (const char* fault = stepChunk(chunk, end, &o, &chunk)) return fault;
    uint32_t h = longAt(o);
    if ((h & typeMask) == headerTypeFree) continue;
    uint32_t word = (o - low) / 4;
    starts[word / 64] |= uint64_t{1} << (word % 64);
    if (h & (rootBit | markBit)) longAtPut(o, h & ~(rootBit | markBit));
    uint32_t format = (h >> formatShift) & formatMask;
    if (format >= 12) {
      if (swapped) {
        oop from = o + 8 + 4 * literalCountOf(o);
        for (oop a = from, to = o + sizeBits(o); a < to; a += 4) longAtPut(a, reversed(longAt(a)));
      }
      if (primitiveIndexOfHeader(methodHeaderValue(o)) == modules::namedPrimitiveIndex && literalCountOf(o) > 0)
        result->namedPrimitiveMethods.push_back(o);
    } else if (swapped && format >= 8) {
      for (oop a = o + 4, to = o + sizeBits(o); a < to; a += 4) longAtPut(a, reversed(longAt(a)));
    }
    auto* w = reinterpret_cast<uint32_t*>(base + o + 4);
    auto* last = reinterpret_cast<uint32_t*>(base + o + lastPointerOf(o));
    if (shift == 0) {
      if (anyReferenceOutside(w, static_cast<uint32_t>(last + 1 - w), low, end))
        return "a reference points outside the object data";
    } else {
      for (; w <= last; ++w) {
        oop v = *w;
        if (isSmallInteger(v)) continue;
        v += shift;
        if (!inData(v)) return "a reference points outside the object data";
        *w = v;
      }
    }
    if ((h & typeMask) != headerTypeShort) {
      uint32_t classWord = longAt(o - 4);
      oop cls = (classWord & ~typeMask) + shift;
      if (!inData(cls)) return "a class reference points outside the object data";
      if (shift) longAtPut(o - 4, cls | (classWord & typeMask));
    }
    objects++;
  }
  result->objects = objects;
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

// The special objects array and the chain to the active process's context.
const char* checkRoots(oop end, const WalkResult& walk) {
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
  for (oop o : chain)
    if (!walk.startsObject(o)) return "The special objects or the active process are not objects of the image";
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
  uint32_t words[std::size(fields)];  // one read for all
  if (imageFileRead(words, 4, std::size(words), file) != std::size(words)) return fail(readFailed);
  for (size_t i = 0; i < std::size(fields); i++) *fields[i] = h.swapped ? reversed(words[i]) : words[i];
  if (h.headerSize < minimumHeaderSize)
    return fail("Invalid image header size " + std::to_string(h.headerSize) + " (at least 64)");
  if (h.dataSize % 4 != 0) return fail("Image data size is not a whole number of words");
  uint64_t dataStart = h.headerStart + h.headerSize;
  uint64_t fileSize = imageFileSize(file);
  if (dataStart > fileSize || h.dataSize > fileSize - dataStart) return fail(readFailed);
  if (desiredHeapSize < uint64_t{h.dataSize} + heapHeadroom) return fail("Insufficient memory for this image");
  desiredHeapSize &= ~uint64_t{3};
  // Data the walk will not rewrite (native order, saved at our base) is
  // mapped rather than read: the heap then starts as far into a page as the
  // data does into the file, and only the pages the program writes are
  // ever copied.
  const bool inPlace = !h.swapped && h.oldBase == heapBaseAddress && dataStart % 8 == 0;
  const uint32_t pageOffset = inPlace ? static_cast<uint32_t>(dataStart % 4096) : 0;
  if (!allocateHeap(desiredHeapSize, pageOffset)) return fail("Failed to allocate memory for the heap");
  heapLimit = static_cast<oop>(heapBase + desiredHeapSize - 24);
  oop end = heapBase + h.dataSize;  // provisional objectsEnd
  objectsEnd = end;

  uint8_t* data = memoryBase + heapBase;
  if (inPlace && imageFileMapAt(file, data, dataStart, h.dataSize)) {
    // What follows the data in its last page belongs to the free space.
    uint64_t tail = (pageOffset + uint64_t{h.dataSize}) % 4096;
    if (tail && fileSize > dataStart + h.dataSize)
      memset(data + h.dataSize, 0, std::min<uint64_t>(4096 - tail, fileSize - dataStart - h.dataSize));
  } else {
    imageFileSeek(file, dataStart);
    if (imageFileRead(data, 1, h.dataSize, file) != h.dataSize) return fail(readFailed);
  }
  if (h.swapped) reverseWords(end);

  youngBase = end;  // every loaded object is old
  WalkResult walk;
  if (const char* fault = relocateObjects(end, heapBase - h.oldBase, h.swapped, &walk))
    return fail(std::string("Corrupt image: ") + fault);
  objectCount = walk.objects;

  specialObjects = h.specialObjects + (heapBase - h.oldBase);
  if (const char* fault = checkRoots(end, walk)) return fail(fault);
  namedPrimitiveMethods = std::move(walk.namedPrimitiveMethods);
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
  modules::flushExternalPrimitives(namedPrimitiveMethods);
  std::vector<oop>().swap(namedPrimitiveMethods);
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
