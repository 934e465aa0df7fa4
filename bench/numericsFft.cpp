// A 4096-point FFT through FFTPlugin's transform primitive on a fixture
// heap (checks, permutation and butterflies; aim: under 150 us), beside the
// same loops called directly and a textbook std::complex<float> radix-2
// transform as the peer, in the same run. Prints microseconds per transform.
//
//   build/bench-numericsFft [rounds]
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "plugins/fft/fftPlugin.h"
#include "plugins/fft/fftTransform.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/interpreterProxy.h"

namespace {

// Times a 4096-point transform three ways on the same sine signal and prints the fastest figure
// for each. The program builds the sine and swap tables, copies them with the signal into heap
// objects for the primitive, then runs the plugin's loops on its own vectors and the textbook
// transform on a complex vector. The first two cases share the direction flag, so the second
// starts in whichever direction the first left off.
constexpr int nu = 12;
constexpr size_t n = size_t{1} << nu;

// Averages over a batch of calls and keeps the fastest of five batches, which drops those slowed
// by other activity. The time is divided by rounds, so it must be positive.
double microsecondsPer(int rounds, const std::function<void()>& work) {
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) work();
    best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds);
  }
  return best;
}

// Mirrors the low nu bits: 1 becomes 2048 and 3 becomes 3072. Applying it twice gives the index
// back.
uint32_t reversed(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < nu; ++b) r |= ((i >> b) & 1) << (nu - 1 - b);
  return r;
}

void textbook(std::vector<std::complex<float>>& a) {
  for (uint32_t i = 0; i < n; ++i)
    if (uint32_t j = reversed(i); i < j) std::swap(a[i], a[j]);
  for (size_t len = 2; len <= n; len *= 2) {
    const float angle = static_cast<float>(2 * std::numbers::pi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len)
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<float> w(std::cos(angle * j), std::sin(angle * j));
        // v is taken before either slot changes, and the upper slot is written first because it
        // needs the old a[i + j].
        const std::complex<float> v = a[i + j + len / 2] * w;
        a[i + j + len / 2] = a[i + j] - v;
        a[i + j] += v;
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // The sine table is a quarter wave with both ends included: 1025 entries, the last being
  // sin(pi/2) = 1.
  std::vector<float> sine(n / 4 + 1), re(n), im(n);
  for (size_t k = 0; k < sine.size(); ++k) sine[k] = static_cast<float>(std::sin(2 * std::numbers::pi * k / n));
  std::vector<uint32_t> pairs;
  // Lists each swap once with one-based indices: i = 1 pairs with 2048 and adds 2 and 2049. The 64
  // indices that mirror to themselves are left out.
  for (uint32_t i = 0; i < n; ++i)
    if (uint32_t j = reversed(i); i < j) pairs.insert(pairs.end(), {i + 1, j + 1});
  for (size_t i = 0; i < n; ++i) re[i] = std::sin(0.01f * i), im[i] = 0;

  fixture::buildHeap({.heapBytes = 4u << 20});
  fft::setInterpreter(modules::buildInterpreterProxy());
  auto words = [](const void* data, size_t count) {
    oop o = fixture::newInstance(fixture::classNamed("Bitmap"), static_cast<uint32_t>(count));
    std::memcpy(memory::firstIndexableBytes(o), data, count * 4);
    return o;
  };
  oop object = fixture::newInstance(fixture::newClass("FFT", fixture::classNamed("Object"), 1, 6));
  const oop fields[] = {memory::smallIntegerFor(nu), memory::smallIntegerFor(static_cast<int32_t>(n)),
                        words(sine.data(), sine.size()), words(pairs.data(), pairs.size()), words(re.data(), n),
                        words(im.data(), n)};
  for (uint32_t i = 0; i < 6; ++i) memory::storePointerUnchecked(i, object, fields[i]);
  std::vector<uint32_t> stack(8);
  bool forward = true;
  const double primitive = microsecondsPer(rounds, [&] {
    // The interpreter state is set afresh for each call, with the receiver pushed below its one
    // argument.
    interp::stackPointer = stack.data();
    interp::push(object);
    interp::push(forward ? memory::trueObject : memory::falseObject);
    interp::argumentCount = 1;
    interp::successFlag = true;
    fft::primitiveFFTTransformData();
    // Without this check a primitive that failed early would be reported as a fast one.
    if (!interp::successFlag) std::abort();
    forward = !forward;  // forward then inverse keeps the data bounded
  });
  const double loops = microsecondsPer(rounds, [&] {
    fft::permute(pairs, re, im);
    fft::transform(nu, sine, re, im, forward);
    if (!forward) fft::scale(re, im);
    forward = !forward;
  });
  std::vector<std::complex<float>> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = {std::sin(0.01f * i), 0};
  const double peer = microsecondsPer(rounds, [&] {
    textbook(a);
    // The division is inside the timed work, so the peer pays for scaling on every round, while
    // the plugin's loops scale only on the inverse.
    for (auto& x : a) x /= static_cast<float>(n);
  });
  std::printf("FFT 4096 points: primitive %.1f us   loops alone %.1f us   textbook complex<float> %.1f us   ratio %.2f\n",
              primitive, loops, peer, primitive / peer);
}
