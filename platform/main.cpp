// Program entry: morrow [options] [image [arguments...]] (platform/startup.h).
#include "platform/host.h"

int main(int argc, char** argv) {
  return hostMain(argc, argv);
}
