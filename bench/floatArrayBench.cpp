// FloatArray throughput: primitiveAddFloatArray and primitiveDotProduct on
// 1M-element float arrays through the proxy on a fixture heap, against the
// same loops written plainly in C in this file, in the same run. Prints
// milliseconds and ours/C ratios (goal: within 1.5).
//
//   build/bench-floatArrayBench [elements]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugins/floatarray/floatArrayPlugin.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/interpreterProxy.h"

namespace {

// The fastest of 15 runs counts, as the one least disturbed by the rest of the system.
template <typename Work>
double bestSeconds(Work work) {
  double best = 1e9;
  for (int i = 0; i < 15; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

__attribute__((noinline)) void plainAdd(float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = a[i] + b[i];
}
__attribute__((noinline)) double plainDot(const float* a, const float* b, size_t n) {
  double sum = 0.0;
  // The product is rounded to float before it is widened; only the sum is kept in double
  // precision.
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i] * b[i]);
  return sum;
}

uint32_t stack[16];

// Sets up the interpreter state for a one-argument primitive: receiver below argument on the
// stack. Resetting the stack pointer each time keeps repeated calls from climbing out of the 16
// slots. A cleared success flag aborts, so a failed primitive is never reported as a fast one.
void call(void (*primitive)(), oop receiver, oop argument) {
  interp::stackPointer = stack;
  interp::push(receiver);
  interp::push(argument);
  interp::argumentCount = 1;
  interp::successFlag = true;
  primitive();
  if (!interp::successFlag) std::abort();
}

void report(const char* what, double ours, double plain) {
  std::printf("%-28s ours %8.3f ms   C %8.3f ms   ratio %.2f\n", what, ours * 1e3, plain * 1e3, ours / plain);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  // At the default million elements this is 16 MB plus 8 MiB, while the two arrays hold 8 MB of
  // floats.
  fixture::buildHeap({.heapBytes = 16 * n + (8u << 20)});
  floatarray::setInterpreter(modules::buildInterpreterProxy());
  std::vector<uint32_t> bitsA(n), bitsB(n);
  for (size_t i = 0; i < n; ++i) {
    // b cycles through 0 to 24 in quarter steps, so the repeated additions stay far from overflow.
    const float a = 1.0f / float(i + 1), b = float(i % 97) * 0.25f;
    std::memcpy(&bitsA[i], &a, 4);
    std::memcpy(&bitsB[i], &b, 4);
  }
  const oop a = fixture::newBitmap(bitsA), b = fixture::newBitmap(bitsB);
  fixture::makeOld();
  std::vector<float> ca(n), cb(n);
  std::memcpy(ca.data(), bitsA.data(), 4 * n);
  std::memcpy(cb.data(), bitsB.data(), 4 * n);

  const double addOurs = bestSeconds([&] { call(floatarray::primitiveAddFloatArray, a, b); });
  // Each run adds cb to ca again, so the dot product below reads the accumulated values.
  const double addPlain = bestSeconds([&] { plainAdd(ca.data(), cb.data(), n); });
  // Writing to a volatile stops the compiler from dropping the plain dot product as unused.
  volatile double sink = 0;
  const double dotOurs = bestSeconds([&] { call(floatarray::primitiveDotProduct, a, b); });
  const double dotPlain = bestSeconds([&] { sink = sink + plainDot(ca.data(), cb.data(), n); });
  std::printf("%zu elements\n", n);
  report("add float arrays", addOurs, addPlain);
  report("dot product", dotOurs, dotPlain);
  return 0;
}
