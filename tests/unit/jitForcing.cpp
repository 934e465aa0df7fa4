// The unit tests run the compiler when MORROW_JIT_THRESHOLD is set (the
// ctest label jit sets it to 0, so every method the interpreter tests
// enter runs compiled); otherwise they drive the interpreter alone.
#include <cstdlib>

#include "vm/jit/jit.h"

namespace {

#if MORROW_JIT
[[maybe_unused]] const bool forced = [] {
  const char* threshold = std::getenv("MORROW_JIT_THRESHOLD");
  if (!threshold || !*threshold) return false;
  jit::enabled = true;
  jit::threshold = static_cast<uint32_t>(std::strtoul(threshold, nullptr, 10));
  return true;
}();
#endif

}  // namespace
