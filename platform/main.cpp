// Program entry: morrow [options] [image [arguments...]]
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--version")) {
      printf("Morrow %s\n", MORROW_VERSION);
      return 0;
    }
    if (!strcmp(argv[i], "--help")) {
      printf("usage: morrow [options] [image [arguments...]]\n");
      return 0;
    }
  }
  fprintf(stderr, "morrow: no image support yet\n");
  return 1;
}
