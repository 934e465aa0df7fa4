// The heap block and the object memory's registers.
#include <sys/mman.h>

#include "vm/memory/objectMemory.h"

namespace memory {

uint8_t* memoryBase = nullptr;
oop heapBase = 0;
oop youngBase = 0;
oop freeTail = 0;
oop objectsEnd = 0;
oop heapLimit = 0;

oop specialObjects = 0;
oop nilObject = 0;
oop falseObject = 0;
oop trueObject = 0;

uint32_t hashSeed = 999;
uint32_t objectCount = 0;
uint32_t extraHeaderValue = 0;

static uint8_t* heapBlock = nullptr;
static uint64_t heapBlockSize = 0;

bool allocateHeap(uint64_t size, uint32_t pageOffset) {
  size = (size + 4095) & ~uint64_t{4095};
  // The arithmetic below needs an offset smaller than one page. A bad size is refused before the
  // munmap, so that failure leaves the earlier heap mapped.
  pageOffset &= 4095;
  if (size < 4096 || heapBaseAddress + size > objectSpaceLimit) return false;
  if (heapBlock) munmap(heapBlock, heapBlockSize);  // tests load many heaps
  // The heap starts pageOffset bytes into the block, so its end spills into one more page: size
  // 8192 with offset 100 needs bytes 100 to 8291, hence 12288 mapped.
  uint64_t reserved = size + (pageOffset ? 4096 : 0);
  void* block = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) {
    heapBlock = nullptr;
    return false;
  }
  heapBlock = static_cast<uint8_t*>(block);
  heapBlockSize = reserved;
  // Biased so that memoryBase plus heapBaseAddress is the heap's first byte.
  memoryBase = heapBlock + pageOffset - heapBaseAddress;
  heapBase = heapBaseAddress;
  heapLimit = static_cast<oop>(heapBaseAddress + size - 24);
  allocateCardTable(size);
  return true;
}

}  // namespace memory
