// FFTPlugin's loops over plain float arrays: the in-place radix-2 transform
// of n = 2^nu points with a quarter-wave sine table, the permutation by
// index pairs, and the 1/n scaling. All arithmetic is 32-bit float in the
// order written (the build has -ffp-contract=off, so no fused multiply-add).
#pragma once

#include <cstdint>
#include <span>

namespace fft {

constexpr int32_t maxNu = 30;

// The shape every primitive checks: 0 <= nu <= 30, n = 2^nu, n/4 + 1 sine
// entries, n real and n imaginary values.
bool shapeFits(int64_t nu, int64_t n, size_t sineEntries, size_t realCount, size_t imaginaryCount);

// Exchanges the pairs of 1-based indices in permutation (a trailing odd
// entry is ignored). Every index is checked to lie in 1..n before the first
// exchange; answers false, changing nothing, when one does not.
bool permute(std::span<const uint32_t> permutation, std::span<float> real, std::span<float> imaginary);

// Multiplies every value by the float nearest 1/n (nothing for n < 2).
void scale(std::span<float> real, std::span<float> imaginary);

// The butterflies of every level, forward or inverse (sine negated); the
// data must already be permuted. Requires shapeFits.
void transform(int32_t nu, std::span<const float> sine, std::span<float> real, std::span<float> imaginary,
               bool forward);

}  // namespace fft
