// Writes an object space as a format-6502 image file: the 64-byte header and
// the object data, in either byte order, optionally after a 512-byte
// preamble. In the other byte order every word is reversed except the bytes
// of byte objects and the bytecodes of compiled methods, which keep their
// order, as a machine of that byte order would have written them.
#pragma once

#include <string>

#include "tools/bootstrap/objectSpace.h"

namespace bootstrap {

struct ImageFileOptions {
  bool bigEndian = false;
  bool preamble = false;
  uint32_t screenSize = (640u << 16) | 480u;
};

constexpr uint32_t imageVersion = 6502;
constexpr uint32_t imageHeaderSize = 64;
constexpr uint32_t preambleSize = 512;

// The image's bytes.
std::string imageBytes(const ObjectSpace& space, oop specialObjects, const ImageFileOptions& options);

// Writes the image through a temporary file renamed into place, so a failed
// write leaves no partial image. False with `error` set on failure.
bool writeImageFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace bootstrap
