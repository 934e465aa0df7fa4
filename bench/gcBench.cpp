// Allocator and collector benchmark: short-lived objects per second with
// young collections included (against table allocation in Lua 5.4 and
// object allocation in Python 3, measured in the same run), the young
// collection pause, full-collection time per MB of live data, and the
// young collection's throughput and pause for several allocation counts
// per collection over a large old heap that the survivors refer to.
//   build/bench-gcBench [millions of objects, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/heapBuilder.h"
#include "vm/memory/collector.h"

using namespace memory;

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Objects per second of a peer, from a script printing its elapsed seconds.
static double peerRate(const char* command, uint64_t objects) {
  FILE* p = popen(command, "r");
  if (!p) return 0;
  double seconds = 0;
  int n = fscanf(p, "%lf", &seconds);
  pclose(p);
  return n == 1 && seconds > 0 ? objects / seconds : 0;
}

// Short-lived 3-field objects over an old heap of 32 MB: each refers to an
// old object (so remapping meets old referents), one in 64 is kept in a
// ring of 256. Answers objects per second, mean and max pause.
struct YoungRun {
  double rate, meanPause;
  uint64_t maxPause;
  uint32_t collections;
};
static YoungRun youngRun(uint32_t perGC, uint64_t objects) {
  fixture::buildHeap({.heapBytes = 96u << 20});
  oop cls = splObj(soClassArray);
  constexpr uint32_t oldCount = 1u << 16;
  oop olds = fixture::newArray(oldCount);
  pushRemappableOop(olds);
  for (uint32_t i = 0; i < oldCount; i++) {
    oop o = instantiateClass(cls, 120);  // 32 MB in all
    storePointerUnchecked(i, remapStack[remapCount], o);
  }
  oop ring = fixture::newArray(256);
  pushRemappableOop(ring);
  fullCollect();
  fixture::makeOld();
  // Old objects stay put in young collections: held in C++ from here on,
  // as the image's old objects are reached only through what refers to them.
  ring = popRemappableOop();
  olds = popRemappableOop();
  allocationsPerGC = perGC;
  uint32_t before = youngGCCount;
  uint64_t pauseBefore = youngGCMicros, maxPause = 0;
  uint32_t seen = youngGCCount;
  double t0 = now();
  for (uint64_t i = 0; i < objects; i++) {
    oop o = instantiateClass(cls, 3);
    storePointerUnchecked(0, o, smallIntegerFor(static_cast<int32_t>(i & 0xFFFF)));
    storePointerUnchecked(1, o, fetchPointer(static_cast<uint32_t>((i * 40503u) & (oldCount - 1)), olds));
    if ((i & 63) == 0) storePointer(static_cast<uint32_t>((i >> 6) & 255), ring, o);
    if (youngGCCount != seen) {
      seen = youngGCCount;
      maxPause = std::max(maxPause, lastYoungGCMicros);
    }
  }
  double seconds = now() - t0;
  uint32_t n = youngGCCount - before;
  return {objects / seconds, n ? static_cast<double>(youngGCMicros - pauseBefore) / n : 0, maxPause, n};
}

int main(int argc, char** argv) {
  uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20;
  uint64_t objects = millions * 1000000;

  // 1. Short-lived 3-field objects, a few kept alive in a ring (as a program's
  // temporaries are), on a 64 MB heap at the default settings.
  fixture::buildHeap({.heapBytes = 64u << 20});
  oop ring = fixture::newArray(256);
  fixture::makeOld();
  oop cls = splObj(soClassArray);
  uint64_t maxPause = 0;
  uint32_t collections = youngGCCount;
  double t0 = now();
  for (uint64_t i = 0; i < objects; i++) {
    oop o = instantiateClass(cls, 3);
    storePointerUnchecked(0, o, smallIntegerFor(static_cast<int32_t>(i & 0xFFFF)));
    if ((i & 63) == 0) storePointer(static_cast<uint32_t>((i >> 6) & 255), ring, o);
    if (youngGCCount != collections) {
      collections = youngGCCount;
      maxPause = std::max(maxPause, lastYoungGCMicros);
    }
  }
  double seconds = now() - t0;
  double rate = objects / seconds;
  double meanPause = youngGCCount ? static_cast<double>(youngGCMicros) / youngGCCount : 0;

  // 2. Full collection per MB live: a linked structure of small arrays.
  fixture::buildHeap({.heapBytes = 256u << 20});
  pushRemappableOop(nilObject);
  uint64_t liveBytes = 0;
  while (liveBytes < (64u << 20)) {
    oop o = instantiateClass(cls, 6);
    storePointerUnchecked(0, o, remapStack[remapCount]);
    remapStack[remapCount] = o;
    liveBytes += sizeBits(o);
  }
  fullCollect();  // settle: everything old, compact
  uint64_t before = fullGCMicros;
  const int runs = 5;
  for (int r = 0; r < runs; r++) fullCollect();
  double fullMsPerMB = (fullGCMicros - before) / 1000.0 / runs / (liveBytes / 1048576.0);

  uint64_t peerObjects = objects / 4;
  std::string lua = "lua5.4 -e 'local t0=os.clock() local keep={} for i=1," + std::to_string(peerObjects) +
                    " do local t={i,i,i} if i%64==0 then keep[(i//64)%256+1]=t end end print(os.clock()-t0)' 2>/dev/null";
  std::string python =
      "python3 -c 'import time\nclass O:\n  __slots__=(\"a\",\"b\",\"c\")\n  def __init__(s,i): s.a=i; s.b=i; s.c=i\n"
      "t0=time.process_time()\nkeep=[None]*256\nfor i in range(" + std::to_string(peerObjects / 4) +
      "):\n  o=O(i)\n  if i%64==0: keep[(i//64)%256]=o\nprint(time.process_time()-t0)' 2>/dev/null";
  double luaRate = peerRate(lua.c_str(), peerObjects);
  double pythonRate = peerRate(python.c_str(), peerObjects / 4);

  printf("allocation, short-lived 3-field objects: %.1f M/s (%u young collections)\n", rate / 1e6, youngGCCount);
  if (luaRate) printf("  Lua 5.4 tables {i,i,i}:  %.1f M/s  ratio %.2fx\n", luaRate / 1e6, rate / luaRate);
  if (pythonRate) printf("  Python 3 objects:        %.1f M/s  ratio %.2fx\n", pythonRate / 1e6, rate / pythonRate);
  printf("young collection pause: mean %.1f us, max %llu us\n", meanPause,
         static_cast<unsigned long long>(maxPause));
  printf("full collection: %.2f ms per MB live (%.0f MB live)\n", fullMsPerMB, liveBytes / 1048576.0);

  printf("young collections over 32 MB old, by allocations per collection (default %u):\n", defaultAllocationsPerGC);
  for (uint32_t perGC : {2000u, 4000u, 8000u, 16000u, 32000u, 64000u}) {
    YoungRun best{};
    for (int r = 0; r < 3; r++) {
      YoungRun run = youngRun(perGC, objects / 2);
      if (run.rate > best.rate) best = run;
    }
    printf("  %6u: %6.1f M/s, %6u collections, pause mean %6.1f us, max %5llu us\n", perGC, best.rate / 1e6,
           best.collections, best.meanPause, static_cast<unsigned long long>(best.maxPause));
  }
  return 0;
}
