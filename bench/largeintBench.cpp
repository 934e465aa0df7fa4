// LargeIntegers benchmark: the digit multiply and divide at 4, 16, 32 and 128
// limbs against GMP's mpn_mul and mpn_tdiv_qr, and whole-image figures
// (1000 factorial, (2 raisedTo: 10000) printString) against python3 doing
// the same computation, all measured in the same run.
//   build/bench-largeintBench
// The image figures need build/morrow and build/morrow-bootstrap; the image
// is built from image/kernel and bench/largeintWorkload.st.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/largeint/digitArithmetic.h"

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds per call of f, over enough calls to take about 0.2 s.
template <typename F>
static double perCall(F f) {
  // Doubles the batch until it lasts over 0.2 s and divides that last batch alone. A call of 1 µs
  // stops at 262144 calls, since 131072 take only 0.13 s.
  uint64_t n = 1;
  for (;;) {
    double t0 = now();
    for (uint64_t i = 0; i < n; i++) f();
    double t = now() - t0;
    if (t > 0.2) return t / n;
    n *= 2;
  }
}

// Each timed call stores one byte of its result here; a volatile write must happen, so the work
// can't be optimised away as unused.
static volatile uint8_t sink;

static void digitFigures() {
  std::mt19937_64 random(7);
  std::printf("%-10s %6s %12s %12s %8s\n", "operation", "limbs", "morrow ns", "gmp ns", "ratio");
  for (size_t limbs : {4, 16, 32, 128}) {
    // a has double length because it is the dividend; the multiplications use only its lower half.
    // Dividing 2 * limbs by limbs can give limbs + 1 quotient limbs, hence the size of q.
    std::vector<mp_limb_t> a(2 * limbs), b(limbs), q(limbs + 1), r(limbs), p(3 * limbs);
    for (auto& x : a) x = random();
    for (auto& x : b) x = random();
    // GMP requires the divisor's most significant limb to be nonzero; setting a bit guarantees it
    // whatever the generator returned.
    b.back() |= 1;
    std::vector<uint8_t> ab(2 * limbs * 8), bb(limbs * 8);
    // Both libraries work on the same operands: the byte arrays are copies of the limbs as they
    // lie in memory.
    std::memcpy(ab.data(), a.data(), ab.size());
    std::memcpy(bb.data(), b.data(), bb.size());
    std::vector<uint8_t> product(2 * limbs * 8), quotient(limbs * 8 + 1), remainder(limbs * 8);
    const largeint::Bytes x(ab.data(), limbs * 8), y(bb.data(), bb.size()), dividend(ab);

    double ours = perCall([&] {
      largeint::multiplyMagnitudes(x, y, product);
      sink = product[0];
    });
    double theirs = perCall([&] {
      mpn_mul(p.data(), a.data(), static_cast<mp_size_t>(limbs), b.data(), static_cast<mp_size_t>(limbs));
      sink = static_cast<uint8_t>(p[0]);
    });
    std::printf("%-10s %6zu %12.1f %12.1f %8.2f\n", "multiply", limbs, ours * 1e9, theirs * 1e9, ours / theirs);

    ours = perCall([&] {
      largeint::divideMagnitudes(dividend, y, quotient, remainder);
      sink = quotient[0];
    });
    theirs = perCall([&] {
      // The third argument asks for fraction limbs, and GMP requires it to be 0.
      mpn_tdiv_qr(q.data(), r.data(), 0, a.data(), static_cast<mp_size_t>(2 * limbs), b.data(),
                  static_cast<mp_size_t>(limbs));
      sink = static_cast<uint8_t>(q[0]);
    });
    std::printf("%-10s %6zu %12.1f %12.1f %8.2f\n", "divide", limbs, ours * 1e9, theirs * 1e9, ours / theirs);
  }
}

// Wall-clock seconds of a command (its output discarded); < 0 on failure.
static double commandSeconds(const std::string& command) {
  double t0 = now();
  // The time covers the shell and the start of the program as well as its work. Any nonzero exit
  // status counts as failure.
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status == 0 ? now() - t0 : -1;
}

// The kernel's source files in load order, as image/CMakeLists.txt lists them.
static std::vector<std::string> kernelFiles(const std::string& src) {
  std::vector<std::string> names;
  std::ifstream in(src + "/image/CMakeLists.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("set(MORROW_KERNEL_FILES");
  if (at == std::string::npos) return names;
  // 23 is the length of the search text, so the slice runs from just after it to the closing
  // parenthesis. For "set(MORROW_KERNEL_FILES A B)" the words are A and B, kept in that order.
  std::istringstream words(text.substr(at + 23, text.find(')', at) - at - 23));
  for (std::string w; words >> w;) names.push_back(w);
  return names;
}

static void imageFigures() {
  const std::string bin = MORROW_BINARY_DIR, src = MORROW_SOURCE_DIR;
  const std::string image = bin + "/largeint-bench.image";
  std::string build = bin + "/morrow-bootstrap -o " + image;
  for (const std::string& k : kernelFiles(src)) build += " " + src + "/image/kernel/" + k + ".st";
  // The workload comes last on the command line, after the kernel sources.
  build += " " + src + "/bench/largeintWorkload.st";
  if (commandSeconds(build) < 0) {
    std::printf("\nwhole-image figures skipped: the benchmark image does not build\n");
    return;
  }
  // The selector and the Python text describe the same computation, and count is how often each
  // side repeats it within one process, which spreads the start-up cost.
  struct Workload {
    const char* name;
    const char* selector;
    const char* argument;
    const char* python;
    int count;
  } workloads[] = {
      {"1000 factorial", "repeat:factorial:", "1000", "import math\nfor i in range(N): r = math.factorial(1000)", 200},
      {"(2 raisedTo: 10000) printString", "repeat:powerString:", "10000", "for i in range(N): s = str(2 ** 10000)",
       200},
  };
  std::printf("\n%-34s %6s %12s %12s %8s\n", "whole image", "times", "morrow s", "python3 s", "ratio");
  for (const Workload& w : workloads) {
    const std::string count = std::to_string(w.count);
    double ours = commandSeconds(bin + "/morrow --headless " + image + " run LargeIntBench " + w.selector + " " +
                                 count + " " + w.argument);
    // The script goes to the shell inside single quotes, so the Python text of a workload must not
    // contain any.
    std::string script = std::string("N = ") + count + "\n" + w.python;
    double theirs = commandSeconds("python3 -c '" + script + "'");
    // If either side fails, no ratio is printed, and the loop goes on with the next workload.
    if (ours < 0 || theirs < 0) {
      std::printf("%-34s failed to run\n", w.name);
      continue;
    }
    std::printf("%-34s %6d %12.3f %12.3f %8.2f\n", w.name, w.count, ours, theirs, ours / theirs);
  }
}

int main() {
  digitFigures();
  imageFigures();
  return 0;
}
