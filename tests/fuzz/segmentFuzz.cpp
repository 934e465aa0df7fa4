// Segment load over corrupted segments: a segment stored from a fixture
// graph, with the input's (word index, value) edits applied, in either byte
// order. A refused segment must be left word for word as it was; an
// accepted one must leave a heap the verifier passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageSegments.h"
#include "vm/memory/verifier.h"

using namespace memory;

namespace {

oop segmentOop, outsOop;
std::vector<uint32_t> stored;  // the stored segment's body words
bool heapDirty = true;

void build() {
  interp::activeContext = interp::theHomeContext = interp::method = interp::receiver = 0;
  interp::messageSelector = interp::newMethod = interp::methodClass = 0;
  interp::lookupClass = interp::receiverClass = 0;
  fixture::buildHeap();
  initializeCollector();
  oop shared = fixture::newString("outside");
  pushRemappableOop(shared);
  uint8_t bytes[] = {1, 2, 3, 4, 5};
  oop inner = fixture::newArrayOf({fixture::newString("hello"), fixture::newPoint(3, 4), shared,
                                   fixture::newByteArray(bytes), fixture::newFloat(1.5)});
  oop roots = fixture::newArrayOf({inner, fixture::newString("world"), smallIntegerFor(9)});
  segmentOop = fixture::newInstance(fixture::classNamed("Bitmap"), 300);
  outsOop = fixture::newArray(80);
  if (!storeImageSegment(roots, segmentOop, outsOop)) abort();
  stored.assign(reinterpret_cast<uint32_t*>(pointerForOop(segmentOop + 4)),
                reinterpret_cast<uint32_t*>(pointerForOop(segmentOop + sizeBits(segmentOop))));
  heapDirty = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (heapDirty) build();
  uint32_t* body = reinterpret_cast<uint32_t*>(pointerForOop(segmentOop + 4));
  memcpy(body, stored.data(), stored.size() * 4);
  size_t n = stored.size();
  bool swap = size > 0 && (data[0] & 1);
  if (swap)
    for (size_t i = 0; i < n; i++) body[i] = __builtin_bswap32(body[i]);
  for (size_t p = 1; p + 5 <= size; p += 5) {
    uint32_t value;
    memcpy(&value, data + p + 1, 4);
    body[data[p] % n] = value;
  }
  std::vector<uint32_t> before(body, body + n);
  oop loaded = loadImageSegment(segmentOop, outsOop);
  if (!loaded) {
    if (memcmp(before.data(), body, n * 4) != 0) abort();  // a refusal changes nothing
    return 0;
  }
  std::string error;
  if (!verifyHeap(&error)) {
    fprintf(stderr, "heap fault after an accepted segment: %s\n", error.c_str());
    abort();
  }
  youngCollect();
  fullCollect();
  if (!verifyHeap(&error)) {
    fprintf(stderr, "heap fault after collecting an accepted segment: %s\n", error.c_str());
    abort();
  }
  heapDirty = true;
  return 0;
}
