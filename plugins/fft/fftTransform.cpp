// Radix-2 FFT loops of FFTPlugin.
#include "plugins/fft/fftTransform.h"

#include <utility>

namespace fft {

// Transforms separate real and imaginary arrays in place. shapeFits establishes the sizes that let
// transform index without bounds checks, permute reorders the data for the butterflies, and scale
// applies the factor an inverse needs. The range of nu is tested before the shift, which keeps the
// shift defined; nu = 3, for example, needs n = 8 and 3 sine entries.
bool shapeFits(int64_t nu, int64_t n, size_t sineEntries, size_t realCount, size_t imaginaryCount) {
  if (nu < 0 || nu > maxNu || n != int64_t{1} << nu) return false;
  const size_t points = static_cast<size_t>(n);
  return sineEntries == points / 4 + 1 && realCount == points && imaginaryCount == points;
}

bool permute(std::span<const uint32_t> permutation, std::span<float> real, std::span<float> imaginary) {
  // Clearing the low bit rounds down to whole pairs: 7 entries give 6.
  const size_t used = permutation.size() & ~size_t{1};
  for (size_t k = 0; k < used; ++k)
    if (permutation[k] < 1 || permutation[k] > real.size()) return false;
  for (size_t k = 0; k < used; k += 2) {
    const size_t i = permutation[k] - 1, j = permutation[k + 1] - 1;
    std::swap(real[i], real[j]);
    std::swap(imaginary[i], imaginary[j]);
  }
  return true;
}

void scale(std::span<float> real, std::span<float> imaginary) {
  if (real.size() < 2) return;
  const float factor = static_cast<float>(1.0 / static_cast<double>(real.size()));
  for (float& v : real) v *= factor;
  for (float& v : imaginary) v *= factor;
}

void transform(int32_t nu, std::span<const float> sine, std::span<float> real, std::span<float> imaginary,
               bool forward) {
  const size_t n = real.size(), quarter = n / 4;
  float* re = real.data();
  float* im = imaginary.data();
  for (int32_t level = 1; level <= nu; ++level) {
    // Blocks of lev points are each merged from two halves, and step spreads the angles over the
    // table. For n = 8, level 1 has lev 2 and step 4, level 3 has lev 8 and step 1.
    const size_t lev = size_t{1} << level, half = lev / 2, step = n / lev;
    for (size_t j = 0; j < half; ++j) {
      const size_t index = j * step;
      float c, s;
      if (n == 2) {
        // The one-entry table of n = 2 has no cosine for index 0.
        c = 1.0f;
        s = 0.0f;
      } else if (index < quarter) {
        c = sine[quarter - index];
        s = sine[index];
      } else {
        // Second quarter of the half circle, where the cosine is negative. For n = 8, index 3
        // gives c = -sine[1] and s = sine[1].
        c = -sine[index - quarter];
        s = sine[n / 2 - index];
      }
      if (!forward) s = -s;
      for (size_t i = j; i < n; i += lev) {
        const size_t k = i + half;
        const float vr = re[k] * c - im[k] * s;
        const float vi = im[k] * c + re[k] * s;
        // The upper point is written first because it still needs the old value at i.
        re[k] = re[i] - vr;
        im[k] = im[i] - vi;
        re[i] = re[i] + vr;
        im[i] = im[i] + vi;
      }
    }
  }
}

}  // namespace fft
