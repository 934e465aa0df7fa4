// The dynamic-compiler hook table: slots 1-14, each filled at start-up with a
// routine that stops with "uninitialised compiler hook called", and the flag
// that says a dynamic compiler is active. The interpreter proxy hands out
// the table and sets the flag; the interpreter calls a hook only while the
// flag is set:
//   1 before a cache install        2 after a cache flush (method or 0)
//   3, 5 from the collector         4 when pointers are remapped (from, to)
//   6 on a process switch (old, new) 7, 8 around a snapshot
//   9 while marking roots           14 building a message (message, args)
#pragma once

#include <array>
#include <cstdint>

namespace interp {

// Hooks take up to four integer arguments and answer an integer; unused
// arguments are passed as 0.
using CompilerHook = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
constexpr int compilerHookCount = 14;
extern std::array<CompilerHook, compilerHookCount + 1> compilerHooks;  // 1-based
extern bool compilerHooksActive;

void initializeCompilerHooks();
inline int32_t callCompilerHook(int n, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
  return compilerHooks[n](a, b, c, d);
}

}  // namespace interp
