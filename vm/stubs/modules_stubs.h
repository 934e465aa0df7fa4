// TEMPORARY declarations of core functions the plugin machinery calls before
// their modules land (interpreter method cache and compiler hooks, processes,
// become, the display defer flag).
// Each is defined weakly in modules_stubs.cpp, so the real definition wins
// as soon as it is linked; when a module lands, include its header instead
// and delete the matching lines here.
#pragma once

#include <array>
#include <cstdint>

#include "vm/memory/objectFormat.h"

namespace interp {
// TEMPORARY until vm/interpreter/methodCache.h lands (512 entries x 8 words:
// selector, class, method, primitive index, native code, 3 unused; probe k
// at word offset ((selector ^ class) >> k) & 0xff8).
extern uint32_t methodCache[512 * 8];
void flushMethodCache();  // also clears the indexing cache
// TEMPORARY until vm/interpreter/compilerHooks.h lands
using CompilerHook = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
extern std::array<CompilerHook, 15> compilerHooks;
extern bool compilerHooksActive;
// TEMPORARY until the process scheduler lands
bool signalExternalSemaphore(int32_t index);
// TEMPORARY until the display primitives land
extern bool deferDisplayUpdates;
}  // namespace interp

namespace interp {
// TEMPORARY until the interpreter lands: runs the loaded image.
void interpret();
}  // namespace interp


namespace memory {
// TEMPORARY until become lands
bool become(oop array1, oop array2, bool twoWay);
}  // namespace memory
