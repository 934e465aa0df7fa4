// Image loading: byte orders, preamble, relocation, and malformed files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/heapBuilder.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/verifier.h"

using namespace memory;

namespace {

// Round-trips a fixture heap through the image format: a test builds a heap, serializes it with
// chosen options, loads the bytes back and compares the result with what it noted beforehand. The
// heap and its registers (heapBase, freeTail, specialObjects and the rest) are globals that a load
// replaces, so expected values have to be captured before loading and a heap rebuilt before it is
// serialized again. The helpers answer a LoadStatus and an error text, which the tests of refused
// and malformed input check. Start-up is tested apart, in child processes, because there a bad
// image ends the process.
constexpr uint64_t loadHeapSize = 4u << 20;

// A fixture heap with an object of every body kind, old and young.
void buildSampleHeap() {
  fixture::buildHeap();
  fixture::MethodSpec spec;
  // A method body mixes references with raw bytes: the symbol and the float must be relocated when
  // the image moves, while the SmallInteger 7 and the bytecodes must come back unchanged.
  spec.literals = {fixture::symbol("printString"), smallIntegerFor(7), fixture::newFloat(2.5)};
  spec.bytecodes = {0x10, 0x20, 0x21, 0x7C, 0xD0};
  oop items = fixture::newArrayOf({fixture::newString("hello world"), fixture::newMethod(spec),
                                   fixture::newLargePositiveInteger(0x12345678), fixture::newPoint(3, -4),
                                   fixture::newArray(80), fixture::newByteArray(std::vector<uint8_t>{1, 2, 3})});
  // The four bytes of 0xA1B2C3D4 all differ, so a word body left in the wrong byte order shows up
  // in the comparison. The string and the byte array above cover the opposite rule, that byte
  // bodies keep their order.
  uint32_t words[] = {0xA1B2C3D4, 7};
  oop more = fixture::newArrayOf({items, fixture::newBitmap(words)});
  // Hang it off the special objects array (slot 8 is the image's own).
  storePointer(8, specialObjects, more);
  fixture::makeOld();
  // Root bits (set by the stores above into old objects) are written as
  // they stand: the loader clears them.
}

// Index i of the result is the byte at address heapBase + i, which is how the tests turn an
// object's address into a position. The end is exclusive: nothing from freeTail on is copied.
std::vector<uint8_t> heapSnapshot() {
  return std::vector<uint8_t>(memoryBase + heapBase, memoryBase + freeTail);
}

// Closes the file whatever the status, so callers have nothing to release. The ImageFile is made
// over the caller's bytes, which stay alive until after the close.
LoadStatus load(const std::vector<uint8_t>& bytes, std::string* error, uint64_t heapSize = loadHeapSize,
                ImageHeader* header = nullptr) {
  ImageFile* f = imageFileOpenMemory(bytes.data(), bytes.size());
  LoadStatus status = loadImageHeap(f, heapSize, 0, header, error);
  imageFileClose(f);
  return status;
}

// The same bytes loaded from a real file, which is mapped when it need not
// be rewritten; bytes after the data (which a file may have) stay out of
// the heap.
LoadStatus loadFromFile(std::vector<uint8_t> bytes, std::string* error, ImageHeader* header) {
  std::string path = fixture::scratchPath("loader-layout.image");
  // The filler is nonzero so that, if it were read into the heap, the check for zeros after the
  // data would catch it. The vector is a by-value copy, so the caller's bytes keep their length.
  bytes.insert(bytes.end(), 40, 0xEE);
  if (!fixture::writeFile(path, bytes)) return LoadStatus::failed;
  ImageFile* f = imageFileOpen(path.c_str(), "rb");
  LoadStatus status = loadImageHeap(f, loadHeapSize, 0, header, error);
  imageFileClose(f);
  return status;
}

TEST(Loader, ReadsBackIdenticallyInEveryLayout) {
  struct Case {
    const char* what;
    bool swapped;
    uint32_t preamble;
    uint32_t oldBase;
  } cases[] = {
      {"native", false, 0, 0},
      {"swapped", true, 0, 0},
      {"native with preamble", false, 512, 0},
      {"swapped with preamble", true, 512, 0},
      {"native, moved up", false, 0, 0x02000000},
      {"swapped, moved down", true, 512, 0x00001000},
  };
  for (bool fromFile : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (fromFile ? ", from a file" : ""));
    // Rebuilt for every case, because the previous case's load replaced the heap.
    buildSampleHeap();
    // Without at least one root, the check that loading clears root bits would pass without
    // testing anything.
    ASSERT_GT(rootCount, 0);
    std::vector<uint8_t> expected = heapSnapshot();  // as loaded: no root bits
    // The root table counts from 1. Offset 3 is the most significant byte of a little-endian
    // header word, and shifting rootBit right by 24 lines its mask up with that byte.
    for (int i = 1; i <= rootCount; i++) expected[rootTable[i] - heapBase + 3] &= ~(rootBit >> 24);
    uint32_t count = 0, seed = hashSeed;
    // Free chunks are stepped over but not counted, matching what objectCount must hold after
    // loading.
    for (oop o = firstObjectAt(heapBase); o < freeTail; o = objectAfter(o)) count += !isFreeChunk(o);
    oop special = specialObjects, nil = nilObject, t = trueObject, f = falseObject;
    fixture::ImageOptions options;
    options.swapped = c.swapped;
    options.preambleBytes = c.preamble;
    options.oldBase = c.oldBase;
    options.extraValue = 0x1234;
    options.fullScreenFlag = 1;
    std::vector<uint8_t> bytes = fixture::imageBytes(options);

    std::string error;
    ImageHeader header;
    ASSERT_EQ(fromFile ? loadFromFile(bytes, &error, &header) : load(bytes, &error, loadHeapSize, &header),
              LoadStatus::ok)
        << error;
    EXPECT_EQ(header.swapped, c.swapped);
    EXPECT_EQ(header.headerStart, c.preamble);
    // Fatal on a mismatch, since the loop below indexes memory and the snapshot by the same
    // offset.
    ASSERT_EQ(freeTail - heapBase, expected.size());
    // Finds the first differing offset, so a failure reports one heap address instead of printing
    // two whole heaps.
    size_t diff = 0;
    while (diff < expected.size() && memoryBase[heapBase + diff] == expected[diff]) diff++;
    EXPECT_EQ(diff, expected.size()) << "first difference at 0x" << std::hex << heapBase + diff;
    // Covers 60 bytes, leaving out the word at freeTail itself. That reaches beyond the 40 filler
    // bytes appended by loadFromFile.
    for (oop a = freeTail + 4; a < freeTail + 64; a++) ASSERT_EQ(byteAt(a), 0) << "after the data at " << a;
    EXPECT_EQ(objectCount, count);
    EXPECT_EQ(hashSeed, seed);
    EXPECT_EQ(specialObjects, special);
    EXPECT_EQ(nilObject, nil);
    EXPECT_EQ(trueObject, t);
    EXPECT_EQ(falseObject, f);
    EXPECT_EQ(extraHeaderValue, 0x1234u);
    EXPECT_EQ(fullScreenFlag, 1u);
    // The young space starts where the loaded data ends, so every loaded object counts as old.
    EXPECT_EQ(youngBase, freeTail);
    EXPECT_EQ(heapLimit, heapBase + loadHeapSize - 24);
    // The gap between objectsEnd and heapLimit is one byte per object, rounded down to whole
    // words: 1003 objects give 1000 bytes.
    EXPECT_EQ(heapLimit - objectsEnd, objectCount & ~3u);
    EXPECT_EQ(rootCount, 0);
    // Slot 8 holds the outer array, its field 0 the items array, and field 0 of that the string.
    oop items = fetchPointer(0, splObj(8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(firstIndexableBytes(fetchPointer(0, items))), 11),
              "hello world");
    std::string verifyError;
    EXPECT_TRUE(verifyHeap(&verifyError)) << verifyError;
    // The loaded heap allocates like any other.
    fixture::newString("after load");
    EXPECT_TRUE(verifyHeap(&verifyError)) << verifyError;
  }
}

TEST(Loader, HeaderValues) {
  fixture::buildHeap();
  fixture::ImageOptions options;
  options.hashSeed = 0;
  std::vector<uint8_t> bytes = fixture::imageBytes(options);
  uint32_t zero = 0;
  // Puts a zero directly into the header word at offset 20; a stored hash seed of zero must load
  // as 999.
  std::memcpy(bytes.data() + 20, &zero, 4);
  std::string error;
  ASSERT_EQ(load(bytes, &error), LoadStatus::ok) << error;
  EXPECT_EQ(hashSeed, 999u);

  // The heap must hold the data and 100000 bytes more, exactly.
  uint32_t dataSize = freeTail - heapBase;
  EXPECT_EQ(load(bytes, &error, dataSize + 100000), LoadStatus::ok) << error;
  EXPECT_EQ(load(bytes, &error, dataSize + 99999), LoadStatus::failed);
  EXPECT_EQ(error, "Insufficient memory for this image");
  // 1 TiB passes the minimum size check and fails at the allocation instead, hence the different
  // message.
  EXPECT_EQ(load(bytes, &error, uint64_t{1} << 40), LoadStatus::failed);
  EXPECT_EQ(error, "Failed to allocate memory for the heap");
}

TEST(Loader, RefusesOtherVersionsAndPreambles) {
  fixture::buildHeap();
  std::string error;
  fixture::ImageOptions options;
  options.version = 6504;
  EXPECT_EQ(load(fixture::imageBytes(options), &error), LoadStatus::badVersion);
  EXPECT_EQ(error, "This interpreter (vers. 6502) cannot read image file (vers. 6504)");
  options.version = 6502;
  // A header at offset 256 is not found, unlike one at 512. The version reported is then the one
  // read at the start of the file, made 7 by the next statement.
  options.preambleBytes = 256;
  std::vector<uint8_t> bytes = fixture::imageBytes(options);
  bytes[0] = 7;
  EXPECT_EQ(load(bytes, &error), LoadStatus::badVersion);
  EXPECT_NE(error.find("(vers. 7)"), std::string::npos) << error;
  // An empty file counts as an unreadable version, not as a failed read.
  EXPECT_EQ(load(std::vector<uint8_t>{}, &error), LoadStatus::badVersion);
}

// Corruptions of a valid native image, each with the message it must give.
TEST(Loader, MalformedFilesFailWithTheirMessage) {
  fixture::buildHeap();
  oop victim = fixture::newArray(70);  // size-and-class header
  // Stored in the special objects so that the array stays reachable.
  storePointer(8, specialObjects, victim);
  fixture::makeOld();
  const std::vector<uint8_t> good = fixture::imageBytes();
  // File offset of a heap address: the data follows a 64-byte header, so an object at heapBase +
  // 0x100 lies at 64 + 256 = 320. This holds only for an image without a preamble.
  auto at = [](oop address) -> uint64_t { return 64 + (address - heapBase); };
  uint32_t dataSize = freeTail - heapBase;
  // All ones rather than 0, because 0 is a valid offset.
  constexpr uint64_t none = ~uint64_t{0};
  // Each case overwrites one word or shortens the file. Offsets 4, 8 and 16 are header words:
  // header size, data size and special objects. Around the victim, -8 is its size word, -4 its
  // class word, +0 its base header and +4 its first field. The values are computed here, before
  // any load replaces the globals they come from.
  struct Case {
    const char* what;
    uint64_t offset;  // where value goes, or none
    uint32_t value;
    uint64_t truncateTo;  // new file length, or none
    const char* message;  // nullptr: any message
  } cases[] = {
      {"truncated inside the data", none, 0, good.size() - 100, "Read failed or premature end of image file"},
      {"truncated inside the header", none, 0, 20, "Read failed or premature end of image file"},
      {"data size beyond the file", 8, 0x7FFFFFF0, none, "Read failed or premature end of image file"},
      {"data size wraps when padded", 8, 0xFFFFFFFC, none, "Read failed or premature end of image file"},
      {"header size below 64", 4, 40, none, "Invalid image header size 40 (at least 64)"},
      {"header size past the file", 4, 0xFFFFFF00, none, "Read failed or premature end of image file"},
      {"data size not whole words", 8, dataSize - 2, none, "Image data size is not a whole number of words"},
      {"short header of size 0", at(victim), (2u << 8) | (3u << 12) | 3, none,
       "Corrupt image: an object header has an inconsistent header type"},
      {"object past the end", at(victim) - 8, 0x00F00000, none,
       "Corrupt image: an object runs past the object data"},
      {"free chunk of size 0", at(victim) - 8, 2, none, "Corrupt image: a free chunk runs past the object data"},
      {"wild reference", at(victim) + 4, 0x3FFFFFF0, none,
       "Corrupt image: a reference points outside the object data"},
      {"misaligned reference", at(victim) + 4, victim + 2, none,
       "Corrupt image: a reference points outside the object data"},
      {"wild class", at(victim) - 4, 0x3FFFFFF0, none,
       "Corrupt image: a class reference points outside the object data"},
      {"special objects not an array", 16, nilObject, none,
       "The special objects array is not an Array of at least 49 fields"},
      {"special objects past the data", 16, heapBase + dataSize + 64, none,
       "The special objects array is not an Array of at least 49 fields"},
      {"special objects inside an object", 16, victim + 8, none, nullptr},
      {"suspended context not a context", at(fixture::activeProcess()) + 8, heapBase, none,
       "The active process's suspended context is not a context"},
      {"no scheduler", at(specialObjects) + 4 + 4 * soSchedulerAssociation, smallIntegerFor(3), none,
       "The scheduler association is not an object with a value"},
  };
  for (bool fromFile : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (fromFile ? ", from a file" : ""));
    // A fresh copy, so corruptions do not add up from case to case.
    std::vector<uint8_t> bytes = good;
    if (c.offset != none) std::memcpy(bytes.data() + c.offset, &c.value, 4);
    if (c.truncateTo != none) bytes.resize(c.truncateTo);
    std::string error;
    ASSERT_EQ(load(bytes, &error), LoadStatus::failed);
    if (c.message) {
      EXPECT_EQ(error, c.message);
    }
  }
}

TEST(Loader, StartUpFailuresAreFatal) {
  fixture::buildHeap();
  std::vector<uint8_t> bytes = fixture::imageBytes();
  // Half the file still contains an intact header, so the version is accepted and the failure
  // comes while reading the data.
  bytes.resize(bytes.size() / 2);
  std::string path = fixture::scratchPath("truncated.image");
  ASSERT_TRUE(fixture::writeFile(path, bytes));
  // The statement runs in a child process, so the exit does not end the test run. A damaged image
  // exits with 255, an unsupported version, below, with 1.
  EXPECT_EXIT(
      {
        ImageFile* f = imageFileOpen(path.c_str(), "rb");
        readImage(f, loadHeapSize, 0);
      },
      ::testing::ExitedWithCode(255), "");
  fixture::ImageOptions options;
  options.version = 1;
  ASSERT_TRUE(fixture::writeFile(path, fixture::imageBytes(options)));
  EXPECT_EXIT(
      {
        ImageFile* f = imageFileOpen(path.c_str(), "rb");
        readImage(f, loadHeapSize, 0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
