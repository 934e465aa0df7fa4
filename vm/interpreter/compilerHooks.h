// The dynamic-compiler hook table: slots 1-14, each filled at start-up with a
// routine that stops with "uninitialised compiler hook called", and the flag
// that says a dynamic compiler is active. The interpreter proxy hands out
// the table and sets the flag; the interpreter calls a hook only while the
// flag is set, by the slot names of CompilerHookSlot.
#pragma once

#include <array>
#include <cstdint>

namespace interp {

// Hooks take up to four integer arguments and answer an integer; unused
// arguments are passed as 0.
using CompilerHook = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
constexpr int compilerHookCount = 14;
// The slots the VM calls, by what they are told.
enum CompilerHookSlot : int {
  hookBeforeCacheInstall = 1,
  hookAfterCacheFlush = 2,     // the method flushed, or 0 for the whole cache
  hookBeforeCollection = 3,    // 1 for a full collection
  hookPointersRemapped = 4,    // from, to
  hookAfterCollection = 5,
  hookProcessSwitch = 6,       // old, new
  hookBeforeSnapshot = 7,
  hookAfterSnapshot = 8,
  hookMarkRoots = 9,
  hookMessageCreated = 14,     // message, arguments
};
extern std::array<CompilerHook, compilerHookCount + 1> compilerHooks;  // 1-based
extern bool compilerHooksActive;

void initializeCompilerHooks();
inline int32_t callCompilerHook(int n, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
  return compilerHooks[n](a, b, c, d);
}

}  // namespace interp
