// The dynamic-compiler hook table and its uninstalled default.
#include "vm/interpreter/compilerHooks.h"

#include "vm/interpreter/interpreter.h"

namespace interp {

std::array<CompilerHook, compilerHookCount + 1> compilerHooks{};
bool compilerHooksActive = false;

static int32_t uninitialisedHook(int32_t, int32_t, int32_t, int32_t) {
  fatalError("uninitialised compiler hook called");
}

void initializeCompilerHooks() {
  compilerHooks.fill(uninitialisedHook);
  compilerHooksActive = false;
}

}  // namespace interp
