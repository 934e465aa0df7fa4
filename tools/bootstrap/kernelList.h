// The kernel's source files in their load order, for --kernel. The build
// writes the list beside morrow-bootstrap (morrow-kernel.list); an installed
// Morrow keeps it with the sources in ../share/morrow/kernel/kernel.list.
// One file name a line, relative to the list's own directory unless
// absolute; lines starting with # are comments.
#pragma once

#include <string>
#include <vector>

namespace bootstrap {

// Appends the kernel's sources to `files`; false with `error` set when no
// list is found or it cannot be read.
bool appendKernelSources(std::vector<std::string>& files, std::string& error);

}  // namespace bootstrap
