// libFuzzer target for the image loader: any input must either be refused
// with a message or load into a heap that the verifier can walk, never
// crash, hang or exit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imageFile.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFile* file = imageFileOpenMemory(data, size);
  std::string error;
  if (memory::loadImageHeap(file, size + memory::heapHeadroom + 65536, 0, nullptr, &error) ==
      memory::LoadStatus::ok)
    memory::verifyHeap(&error);  // its answer may be no; it must not crash
  imageFileClose(file);
  return 0;
}
