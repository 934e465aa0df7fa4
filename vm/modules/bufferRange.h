// The run of a byte or word array that a transfer primitive names by a
// 1-based start index and a count of elements (bytes, or words of four
// bytes), checked in 64 bits against the array's size. The plugins that move
// bytes between the heap and a host file, socket or device share it.
#pragma once

#include <cstdint>
#include <optional>

#include "vm/modules/interpreterProxy.h"

namespace bufferRange {

struct Range {
  uint8_t* bytes;
  uint64_t byteCount;
  uint32_t elementSize;  // 1 or 4: the unit the primitive's answer counts in
};

// Nothing unless array is a byte or word object (not a CompiledMethod when
// the transfer writes into it: its bytecodes are no place for outside data),
// startIndex >= 1, count >= 0 and the run lies inside the array.
inline std::optional<Range> of(InterpreterProxy* vm, oop array, int32_t startIndex, int32_t count, bool intoArray) {
  if (vm->isSmallIntegerOop(array) || !vm->isWordOrByteObject(array) ||
      (intoArray && vm->isKindOfClassNamed(array, "CompiledMethod")))
    return std::nullopt;
  const uint32_t elementSize = vm->isWordObject(array) ? 4 : 1;
  const int64_t size = vm->byteCountOf(array) / elementSize;
  if (startIndex < 1 || count < 0 || int64_t{startIndex} + count - 1 > size) return std::nullopt;
  return Range{static_cast<uint8_t*>(vm->firstIndexableFieldAddress(array)) +
                   (static_cast<uint64_t>(startIndex) - 1) * elementSize,
               static_cast<uint64_t>(count) * elementSize, elementSize};
}

}  // namespace bufferRange
