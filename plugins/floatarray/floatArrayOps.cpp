// FloatArrayPlugin's element loops. GCC vectorises loops at -O2 only when
// no runtime check is needed, so this file asks for its full vectoriser;
// every lane performs the same single IEEE operation as the scalar loop.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif
#include "plugins/floatarray/floatArrayOps.h"

#include <cstring>

namespace floatarray {

// Works in place and runs for the receiver's length, so the argument must have at least as many
// elements; nothing here checks that. Both may be the same array, since element i depends on index
// i alone.
void addArray(std::span<float> receiver, std::span<const float> argument) {
  float* r = receiver.data();
  const float* a = argument.data();
  for (size_t i = 0, n = receiver.size(); i < n; ++i) r[i] = r[i] + a[i];
}
void subArray(std::span<float> receiver, std::span<const float> argument) {
  float* r = receiver.data();
  const float* a = argument.data();
  for (size_t i = 0, n = receiver.size(); i < n; ++i) r[i] = r[i] - a[i];
}
void mulArray(std::span<float> receiver, std::span<const float> argument) {
  float* r = receiver.data();
  const float* a = argument.data();
  for (size_t i = 0, n = receiver.size(); i < n; ++i) r[i] = r[i] * a[i];
}
// Division by zero does not stop the loop: it gives an infinity or a NaN, as IEEE arithmetic
// defines.
void divArray(std::span<float> receiver, std::span<const float> argument) {
  float* r = receiver.data();
  const float* a = argument.data();
  for (size_t i = 0, n = receiver.size(); i < n; ++i) r[i] = r[i] / a[i];
}

// Looks at bit patterns, so only +0.0 is found; -0.0 is 0x80000000 and does not count. There is no
// early exit, which keeps the loop simple to vectorise.
bool hasPositiveZero(std::span<const uint32_t> words) {
  uint32_t seen = 0;
  for (uint32_t w : words) seen |= (w == 0);
  return seen != 0;
}

void addScalar(std::span<float> receiver, double scalar) {
  // The sum is formed in double and rounded to float once, so the scalar keeps its full precision
  // until then.
  for (float& e : receiver) e = static_cast<float>(static_cast<double>(e) + scalar);
}
void subScalar(std::span<float> receiver, double scalar) {
  for (float& e : receiver) e = static_cast<float>(static_cast<double>(e) - scalar);
}
void mulScalar(std::span<float> receiver, double scalar) {
  for (float& e : receiver) e = static_cast<float>(static_cast<double>(e) * scalar);
}
void divScalar(std::span<float> receiver, double scalar) {
  // Multiplies by the rounded reciprocal, so a result can differ in its last bit from a true
  // division, for example by 3.
  mulScalar(receiver, 1.0 / scalar);
}

double dotProduct(std::span<const float> a, std::span<const float> b) {
  double sum = 0.0;
  // Each product is rounded to float before it joins the double sum, so 1e30 times 1e10 becomes
  // infinity. `b` must be at least as long as `a`, and empty input answers 0.0.
  for (size_t i = 0, n = a.size(); i < n; ++i) sum += static_cast<double>(a[i] * b[i]);
  return sum;
}

bool equal(std::span<const float> a, std::span<const float> b) {
  // Must come first, as the loop indexes `b` by the length of `a`. Elements compare as floats:
  // +0.0 equals -0.0, and a NaN makes arrays unequal, even an array and itself.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

int32_t hash(std::span<const uint32_t> words) {
  uint32_t sum = 0;
  for (uint32_t w : words) sum += w;
  // Keeps the low 29 bits, so the answer is never negative: 1.0 alone, 0x3F800000, gives
  // 0x1F800000. The mask also drops the sign bit, so +0.0 and -0.0, which compare equal, hash
  // alike.
  return static_cast<int32_t>(sum & 0x1FFFFFFFu);
}

}  // namespace floatarray
