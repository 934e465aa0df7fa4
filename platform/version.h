// Morrow's version: the one string behind --version, the preferences'
// version page and system attribute 1004, which the image's Smalltalk
// version answers (MORROW_VERSION comes from the project's version in CMake).
#pragma once

namespace version {

inline constexpr char name[] = "Morrow " MORROW_VERSION;

}  // namespace version
