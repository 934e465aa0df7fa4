// FloatArrayPlugin's loops over plain buffers of 32-bit floats (the words
// of a float array). Element-wise operations of two arrays round every
// result to single precision; the scalar operations widen each element to
// double, operate there and round back. The loops are written so the
// compiler can vectorise them without changing a single result (one IEEE
// operation per element, no reassociation, -ffp-contract=off).
#pragma once

#include <cstdint>
#include <span>

namespace floatarray {

// receiver[i] := receiver[i] op argument[i]; the spans have the same size.
void addArray(std::span<float> receiver, std::span<const float> argument);
void subArray(std::span<float> receiver, std::span<const float> argument);
void mulArray(std::span<float> receiver, std::span<const float> argument);
void divArray(std::span<float> receiver, std::span<const float> argument);

// The divide refuses a divisor word of all zero bits (positive zero); a
// negative zero is allowed and gives an infinity.
bool hasPositiveZero(std::span<const uint32_t> words);

// receiver[i] := float(double(receiver[i]) op scalar).
void addScalar(std::span<float> receiver, double scalar);
void subScalar(std::span<float> receiver, double scalar);
void mulScalar(std::span<float> receiver, double scalar);
// Multiplies by the double reciprocal 1.0 / scalar; the caller refuses 0.0.
void divScalar(std::span<float> receiver, double scalar);

// The sum from the first element upward of the single-precision products,
// each widened and added to a double accumulator starting at 0.0.
double dotProduct(std::span<const float> a, std::span<const float> b);

// True when the sizes are equal and every pair compares equal as floats
// (0.0 = -0.0, NaN equals nothing).
bool equal(std::span<const float> a, std::span<const float> b);

// The wrapping sum of the words, ANDed with 0x1FFFFFFF.
int32_t hash(std::span<const uint32_t> words);

}  // namespace floatarray
