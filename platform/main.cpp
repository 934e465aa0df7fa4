// Program entry: morrow [options] [image [arguments...]] (platform/startup.h).
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "vm/memory/imageInfo.h"

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "--info")) return memory::printImageInfo(argv[2], stdout);
  return hostMain(argc, argv);
}
