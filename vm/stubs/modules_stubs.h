// TEMPORARY declarations of core functions the plugin machinery calls before
// their modules land (the display defer flag).
// Each is defined weakly in modules_stubs.cpp, so the real definition wins
// as soon as it is linked; when a module lands, include its header instead
// and delete the matching lines here.
#pragma once

#include <cstdint>

#include "vm/memory/objectFormat.h"

namespace interp {
// TEMPORARY until the display primitives land
extern bool deferDisplayUpdates;
}  // namespace interp


