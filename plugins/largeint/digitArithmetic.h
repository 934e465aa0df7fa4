// Digit arithmetic of the LargeIntegers module on magnitudes held as
// little-endian byte strings (byte 0 the least significant), the layout of
// the image's large integers. No objects here: the primitive layer reads the
// bytes out of the heap, calls these, and copies the results back.
//
// Inner loops run on 64-bit limbs (eight bytes at a time) with 128-bit
// intermediates; division is Knuth's algorithm D on limbs.
//
// Every routine writes exactly out.size() bytes: the value, zero-extended to
// the output's length. The caller sizes outputs so the value fits; inputs may
// carry leading zero bytes and are read by their value. Outputs must not
// overlap inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace largeint {

using Bytes = std::span<const uint8_t>;
using OutBytes = std::span<uint8_t>;

// Number of bytes up to the highest non-zero one (0 for zero).
size_t effectiveLength(Bytes a);
// Number of bits up to the highest 1 bit (0 for zero).
uint64_t bitLength(Bytes a);
// -1, 0 or 1 as |a| is below, equal to or above |b|.
int compareMagnitudes(Bytes a, Bytes b);

// a + b; answers the carry out of the output's top byte (0 or 1). Needs
// out.size() >= both effective lengths.
uint8_t addMagnitudes(Bytes a, Bytes b, OutBytes out);
// a - b for |a| >= |b|; out.size() >= effectiveLength(a).
void subtractMagnitudes(Bytes a, Bytes b, OutBytes out);
// a * b; out.size() >= effectiveLength(a) + effectiveLength(b).
void multiplyMagnitudes(Bytes a, Bytes b, OutBytes out);
// a = q * b + r with 0 <= r < b, for b non-zero. quotient.size() must hold
// the quotient (effectiveLength(a) - effectiveLength(b) + 1 bytes always do)
// and remainder.size() >= effectiveLength(b).
void divideMagnitudes(Bytes a, Bytes b, OutBytes quotient, OutBytes remainder);

// a * 2^shift and a / 2^shift (truncated); out sized for the result.
void shiftLeft(Bytes a, uint64_t shift, OutBytes out);
void shiftRight(Bytes a, uint64_t shift, OutBytes out);

enum class LogicOp : uint8_t { bitAnd = 0, bitOr = 1, bitXor = 2 };
// Bytewise a op b over out.size() bytes, the shorter operand zero-extended.
void bitLogic(Bytes a, Bytes b, LogicOp op, OutBytes out);

// Whether any bit from position `from` to `to` (counted from 1 at the least
// significant bit, both included) is 1; false when to < from.
bool anyBitInRange(Bytes a, uint64_t from, uint64_t to);

}  // namespace largeint
