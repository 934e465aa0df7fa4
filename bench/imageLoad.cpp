// Image load throughput: MB of object data per second for a native and a
// byte-swapped image, against a plain sequential read of the same file in
// the same run (the ratio is what counts; aim: loading within 2x of reading).
//   build/bench-imageLoad [MB of object data, default 48]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/imageFile.h"
#include "tests/support/heapBuilder.h"
#include "vm/memory/collector.h"
#include "vm/memory/imageLoader.h"

using namespace memory;

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A heap of about `megabytes` of mixed objects, all reachable, all old.
static void buildBigHeap(uint32_t megabytes) {
  fixture::buildHeap({.heapBytes = (uint64_t{megabytes} + 16) << 20});
  allocationsPerGC = UINT32_MAX;  // everything stays: no collection needed
  uint32_t groups = megabytes * 1024 * 1024 / 400;
  oop outer = fixture::newArray(groups);
  storePointer(8, specialObjects, outer);
  for (uint32_t i = 0; i < groups; i++) {
    oop g = fixture::newArrayOf({fixture::newString("a string of some length, for the byte swap"),
                                 fixture::newFloat(i * 0.5), fixture::newPoint(i & 1023, 7),
                                 fixture::newArray(20), smallIntegerFor(static_cast<int32_t>(i)),
                                 fixture::symbol("at:put:")});
    storePointerUnchecked(i, outer, g);
  }
  fixture::makeOld();
  allocationsPerGC = 4000;
}

static double secondsToRead(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_RDONLY);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  double t = now();
  uint64_t got = 0;
  while (got < bytes) {
    ssize_t n = read(fd, static_cast<char*>(block) + got, bytes - got);
    if (n <= 0) break;
    got += n;
  }
  t = now() - t;
  munmap(block, bytes);
  close(fd);
  return t;
}

static double secondsToLoad(const std::string& path, uint64_t heapSize) {
  ImageFile* f = imageFileOpen(path.c_str(), "rb");
  std::string error;
  double t = now();
  LoadStatus status = loadImageHeap(f, heapSize, 0, nullptr, &error);
  t = now() - t;
  imageFileClose(f);
  if (status != LoadStatus::ok) {
    fprintf(stderr, "load failed: %s\n", error.c_str());
    exit(1);
  }
  return t;
}

int main(int argc, char** argv) {
  uint32_t megabytes = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 48;
  buildBigHeap(megabytes);
  uint64_t dataSize = freeTail - heapBase;
  uint64_t heapSize = dataSize + (8u << 20);
  std::string native = fixture::scratchPath("bench-native.image");
  std::string swapped = fixture::scratchPath("bench-swapped.image");
  fixture::writeFile(native, fixture::imageBytes());
  fixture::ImageOptions options;
  options.swapped = true;
  fixture::writeFile(swapped, fixture::imageBytes(options));
  printf("object data: %.1f MB\n", dataSize / 1e6);

  const int rounds = 5;
  for (const auto& [name, path] : {std::pair{"native", native}, std::pair{"swapped", swapped}}) {
    double read = 1e9, load = 1e9;
    for (int i = 0; i < rounds; i++) {  // best of: the file is in the page cache
      read = std::min(read, secondsToRead(path, dataSize + 64));
      load = std::min(load, secondsToLoad(path, heapSize));
    }
    printf("%-8s read %8.0f MB/s   load %8.0f MB/s   load/read time %.2fx\n", name, dataSize / 1e6 / read,
           dataSize / 1e6 / load, load / read);
  }
  unlink(native.c_str());
  unlink(swapped.c_str());
  return 0;
}
