// A compiled method's header: field 0, a SmallInteger whose value has
//   bits 0-8    primitive index, low 9 bits
//   bits 9-16   number of literals
//   bit  17     large context wanted
//   bits 18-23  temporaries (arguments included)
//   bits 24-27  number of arguments
//   bits 28-29  primitive index, bits 9-10
// The one decoder and the one encoder of these bits: the VM, the plugins'
// proxy, the disassembler and the bootstrap compiler all use them.
#pragma once

#include <cstdint>

namespace memory {

// On the header's value (the SmallInteger untagged).
constexpr int32_t primitiveIndexOfHeader(int32_t h) { return (h & 0x1FF) + ((h >> 28) & 3) * 512; }
constexpr int32_t literalCountOfMethodHeader(int32_t h) { return (h >> 9) & 0xFF; }
constexpr bool isLargeContextHeader(int32_t h) { return (h >> 17) & 1; }
constexpr int32_t temporaryCountOfHeader(int32_t h) { return (h >> 18) & 0x3F; }
constexpr int32_t argumentCountOfHeader(int32_t h) { return (h >> 24) & 0xF; }

constexpr int maxMethodPrimitive = 2047;
constexpr int maxMethodLiterals = 255;
constexpr int maxMethodTemporaries = 63;
constexpr int maxMethodArguments = 15;

struct MethodHeaderFields {
  int primitive = 0;
  int literalCount = 0;
  bool largeContext = false;
  int temporaryCount = 0;
  int argumentCount = 0;
};

// The header's value for fields within the limits above.
constexpr int32_t encodeMethodHeader(const MethodHeaderFields& f) {
  uint32_t prim = static_cast<uint32_t>(f.primitive);
  return static_cast<int32_t>((prim & 0x1FF) | static_cast<uint32_t>(f.literalCount) << 9 |
                              (f.largeContext ? 1u << 17 : 0u) | static_cast<uint32_t>(f.temporaryCount) << 18 |
                              static_cast<uint32_t>(f.argumentCount) << 24 | ((prim >> 9) & 3) << 28);
}

// Quick methods: primitives that answer without activating the method.
// 256 the receiver, 257 true, 258 false, 259 nil, 260-263 the SmallIntegers
// -1 to 2, 264 + i instance variable i of the receiver (i up to 255).
constexpr int32_t firstQuickPrimitive = 256;
constexpr int32_t quickReturnSelf = 256;
constexpr int32_t quickReturnTrue = 257;
constexpr int32_t quickReturnFalse = 258;
constexpr int32_t quickReturnNil = 259;
constexpr int32_t quickReturnMinusOne = 260;  // 260 + (value + 1) for -1 to 2
constexpr int32_t firstQuickInstVarPrimitive = 264;
constexpr int32_t lastQuickPrimitive = 519;
constexpr bool isQuickPrimitive(int32_t p) { return p >= firstQuickPrimitive && p <= lastQuickPrimitive; }

static_assert(lastQuickPrimitive - firstQuickInstVarPrimitive == 255);
static_assert(primitiveIndexOfHeader(encodeMethodHeader({maxMethodPrimitive, 0, false, 0, 0})) == maxMethodPrimitive);
static_assert(temporaryCountOfHeader(encodeMethodHeader({0, maxMethodLiterals, true, maxMethodTemporaries,
                                                         maxMethodArguments})) == maxMethodTemporaries);

}  // namespace memory
