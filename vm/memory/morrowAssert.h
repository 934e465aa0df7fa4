// MORROW_ASSERT: a check of the VM's own invariants (remap-stack depth,
// field indices, stack bounds) that is compiled in where MORROW_ASSERTS is
// set (the sanitizer build) and costs nothing elsewhere. A failed check is a
// fault in the VM, not in the image: it reports where and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

#if defined(MORROW_ASSERTS) && MORROW_ASSERTS
#define MORROW_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::morrowAssertFailed(#condition, __FILE__, __LINE__))
#else
#define MORROW_ASSERT(condition) static_cast<void>(0)
#endif

[[noreturn]] inline void morrowAssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "morrow: assertion failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}
