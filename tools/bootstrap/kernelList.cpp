// The kernel source list (see kernelList.h).
#include "tools/bootstrap/kernelList.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace bootstrap {

namespace {

// Finds the kernel source list, first beside the running executable and then in the share
// directory next to it, and appends the paths it names; the first list that opens is used, even if
// it is empty.
std::string executableDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink adds no terminator, so the length comes from its result.
  std::string s(path, static_cast<size_t>(n));
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool readList(const std::string& listPath, std::vector<std::string>& files) {
  std::ifstream in(listPath);
  if (!in) return false;
  std::string directory = listPath.substr(0, listPath.rfind('/'));
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Relative entries are taken from the list's own directory: a.st in /k/kernel.list becomes
    // /k/a.st.
    files.push_back(line[0] == '/' ? line : directory + "/" + line);
  }
  return true;
}

}  // namespace

bool appendKernelSources(std::vector<std::string>& files, std::string& error) {
  std::string here = executableDirectory();
  for (const std::string& list : {here + "/morrow-kernel.list", here + "/../share/morrow/kernel/kernel.list"})
    if (readList(list, files)) return true;
  error = "--kernel: no kernel source list (morrow-kernel.list) beside " + here;
  return false;
}

}  // namespace bootstrap
