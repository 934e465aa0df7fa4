// The source pointer a compiled method may carry after its last bytecode.
//
// A trailer is five bytes at the very end of the method: the position of the
// method's source chunk in a file, 32 bits least significant byte first,
// then a tag byte that names the file:
//   252  the sources file the build wrote beside the image (NAME.sources)
//   253  the image's changes file (NAME.changes)
// Any other last byte means there is no trailer. Morrow's compilers end
// every method with a return bytecode (120-125), so a method's code never
// ends in 252 or 253 (sends of a literal selector). The kernel's
// CompiledMethod>>endPC and sourcePointer read the same shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace methodTrailer {

enum class SourceFile : uint8_t { sources = 252, changes = 253 };
constexpr size_t trailerSize = 5;

// The number of bytes at the end of `methodBytes` (a method's bytecodes and
// trailer) that are a trailer, not code.
inline size_t sizeOf(std::span<const uint8_t> methodBytes) {
  if (methodBytes.size() < trailerSize) return 0;
  uint8_t tag = methodBytes.back();
  return tag == static_cast<uint8_t>(SourceFile::sources) || tag == static_cast<uint8_t>(SourceFile::changes)
             ? trailerSize
             : 0;
}

// The position the trailer holds (0 when there is none).
inline uint32_t positionOf(std::span<const uint8_t> methodBytes) {
  if (!sizeOf(methodBytes)) return 0;
  const uint8_t* p = methodBytes.data() + methodBytes.size() - trailerSize;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void append(std::vector<uint8_t>& bytes, SourceFile file, uint32_t position) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(position >> shift));
  bytes.push_back(static_cast<uint8_t>(file));
}

}  // namespace methodTrailer
