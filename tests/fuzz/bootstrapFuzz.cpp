// The bootstrap compiler on arbitrary text: as a method of a small class
// library (first byte even) or as chunk-format source after it (odd). Any
// input must end in an image or in error messages, never in a crash; an
// image that is built must load and verify.
#include <cstdint>
#include <string>

#include "platform/imageFile.h"
#include "tools/bootstrap/bootstrap.h"
#include "vm/memory/imageLoader.h"
#include "vm/memory/verifier.h"

namespace {

std::string readLibrary() {
  bootstrap::SourceFile f;
  std::string error;
  bootstrap::loadSourceFile(std::string(MORROW_SOURCE_DIR) + "/tests/data/bootstrap/minimal.st", f, error);
  return f.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string library = readLibrary();
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bootstrap::ClassModel model;
  bootstrap::Diagnostics diag;
  bootstrap::GeneratorOptions generator;
  if (!bootstrap::readSourceText(model, "library.st", library, diag)) __builtin_trap();
  bool ok;
  if (data[0] % 2 == 0) {
    ok = bootstrap::resolveClasses(model, diag) && bootstrap::compileMethods(model, generator, diag) &&
         bootstrap::compileMethodText(model, model.find("Object"), data[0] & 2, text, generator, diag);
  } else {
    ok = bootstrap::readSourceText(model, "input.st", text, diag) && bootstrap::resolveClasses(model, diag) &&
         bootstrap::compileMethods(model, generator, diag);
  }
  if (!ok) {
    if (diag.messages.empty()) __builtin_trap();  // a failure always says why
    return 0;
  }
  bootstrap::BuiltImage image;
  if (!bootstrap::addBuiltinMethods(model, generator, diag) ||
      !bootstrap::buildImage(model, bootstrap::ImageOptions{}, diag, image))
    return 0;
  bootstrap::ImageFileOptions file;
  file.bigEndian = data[0] & 4;
  std::string bytes = bootstrap::imageBytes(image.space, image.specialObjects, file);
  ImageFile* f = imageFileOpenMemory(bytes.data(), bytes.size());
  std::string error;
  memory::ImageHeader header;
  if (memory::loadImageHeap(f, bytes.size() + (1u << 20), 0, &header, &error) != memory::LoadStatus::ok)
    __builtin_trap();
  imageFileClose(f);
  if (!memory::verifyHeap(&error)) __builtin_trap();
  return 0;
}
