// Morrow's version: the one string behind --version and the preferences'
// version page (MORROW_VERSION comes from the project's version in CMake).
#pragma once

namespace version {

inline constexpr char name[] = "Morrow " MORROW_VERSION;

}  // namespace version
