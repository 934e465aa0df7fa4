// Compiling the whole kernel: methods per second of the compiler in the
// image (CompilerCheck benchmark: over build/morrow-test.image, parse and
// code generation of every kernel method from its source) against
// morrow-bootstrap's compiler on the same sources in the same run, and the
// time of one `Compiler evaluate: '3 + 4'` (aim: the image within 20x of the
// C++ compiler, evaluate well under a millisecond).
//   build/bench-compilerBench [rounds, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bootstrap/classModel.h"

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  std::string build = MORROW_BINARY_DIR;
  std::string list = readAll(build + "/morrow-kernel.list");
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.pop_back();
  std::vector<std::string> paths;
  std::istringstream words(list);
  for (std::string w; words >> w;) paths.push_back(w);
  if (paths.empty()) {
    fprintf(stderr, "no kernel sources listed in %s/morrow-kernel.list\n", build.c_str());
    return 1;
  }

  // morrow-bootstrap: the sources read once; every round compiles every method.
  bootstrap::ClassModel model;
  bootstrap::Diagnostics diag;
  for (const std::string& p : paths) bootstrap::readSourceFile(model, p, diag);
  if (diag.errorCount || !bootstrap::resolveClasses(model, diag)) {
    fprintf(stderr, "the kernel sources do not read\n");
    return 1;
  }
  double cpp = 1e9;
  for (int r = 0; r < rounds; r++) {
    for (auto& c : model.classes) c.compiled[0].clear(), c.compiled[1].clear();
    double t = now();
    bool ok = bootstrap::compileMethods(model, {}, diag);
    cpp = std::min(cpp, now() - t);
    if (!ok) {
      fprintf(stderr, "morrow-bootstrap cannot compile the kernel\n");
      return 1;
    }
  }

  size_t methods = 0;  // each selector once, as the image counts them
  for (const auto& c : model.classes) methods += c.compiled[0].size() + c.compiled[1].size();

  // The image: a private copy, one instance per image file.
  std::string dir = "/tmp/morrow-compilerBench-" + std::to_string(getpid());
  std::string image = dir + "/bench.image";
  std::string command = "mkdir -p " + dir + " && cp " + build + "/morrow-test.image " + image + " && " + build +
                        "/morrow --headless " + image + " run CompilerCheck benchmark: '" + list + "'; rm -rf " + dir;
  FILE* out = popen(command.c_str(), "r");
  char line[256] = {0};
  if (!out || !fgets(line, sizeof line, out)) {
    fprintf(stderr, "the image did not answer\n");
    return 1;
  }
  pclose(out);
  long imageMethods = 0, imageMs = 0;
  double evaluateMicroseconds = 0;
  if (sscanf(line, "'%ld %ld %lf'", &imageMethods, &imageMs, &evaluateMicroseconds) != 3) {
    fprintf(stderr, "unexpected answer: %s", line);
    return 1;
  }
  double image_s = std::max(imageMs, 1L) / 1000.0;
  printf("morrow-bootstrap  %6zu methods  %8.2f ms  %9.0f methods/s\n", methods, cpp * 1000, methods / cpp);
  printf("image compiler    %6ld methods  %8ld ms  %9.0f methods/s\n", imageMethods, imageMs, imageMethods / image_s);
  printf("image/bootstrap time per method: %.1fx (aim: within 20x)\n",
         (image_s / imageMethods) / (cpp / methods));
  printf("Compiler evaluate: '3 + 4'  %.1f us\n", evaluateMicroseconds);
  return 0;
}
