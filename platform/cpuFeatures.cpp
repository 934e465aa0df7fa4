// Instruction-set extensions (see cpuFeatures.h).
#include "platform/cpuFeatures.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>

namespace cpu {

namespace {

// `known` is in every answer of detect(), so a cached 0 can only mean that nobody has asked yet.
enum Feature : unsigned { known = 1, avx2 = 2, sha = 4 };

#if defined(__x86_64__)
__attribute__((target("xsave"))) unsigned detect() {
  unsigned features = known, a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
  // Worked out before the leaf 7 query below overwrites c.
  const bool ssse3AndSse41 = (c & bit_SSSE3) && (c & bit_SSE4_1);
  // OSXSAVE is tested first because xgetbv faults without it. Mask 6 covers the SSE and AVX state
  // bits, and both must be set.
  const bool avxUsable = (c & bit_OSXSAVE) && (c & bit_AVX) && (__builtin_ia32_xgetbv(0) & 6) == 6;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
  if (avxUsable && (b & bit_AVX2)) features |= avx2;
  if (ssse3AndSse41 && (b & bit_SHA)) features |= sha;
  return features;
}
#else
unsigned detect() { return known; }
#endif

// Racing first askers both detect and store the same answer.
std::atomic<unsigned> cached{0};

// Relaxed order is enough, as the cached word publishes no other data.
unsigned features() {
  unsigned f = cached.load(std::memory_order_relaxed);
  if (!f) [[unlikely]] {
    f = detect();
    cached.store(f, std::memory_order_relaxed);
  }
  return f;
}

}  // namespace

bool hasAvx2() { return features() & avx2; }
bool hasSha() { return features() & sha; }

}  // namespace cpu
