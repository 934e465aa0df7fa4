// morrow-bootstrap: compiles Smalltalk sources into a Morrow image.
#include <cstdio>

#include "tools/bootstrap/bootstrap.h"

// Looks for --version among all arguments before parsing, so it works even beside invalid options.
// A parsing error exits with 2, help with 0, and otherwise the result of run is the exit status.
int main(int argc, char** argv) {
  bootstrap::Options options;
  std::string error;
  bool help;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--version") {
      std::printf("morrow-bootstrap %s\n", MORROW_VERSION);
      return 0;
    }
  if (!bootstrap::parseCommandLine(argc, argv, options, error, help)) {
    std::fprintf(stderr, "morrow-bootstrap: %s\n%s", error.c_str(), bootstrap::usageText);
    return 2;
  }
  if (help) {
    std::fputs(bootstrap::usageText, stdout);
    return 0;
  }
  return bootstrap::run(options);
}
