// Zip throughput against zlib on the same data, in the same run: inflate,
// the deflate match finder (and whole deflate with the image's part done in
// C++), and CRC-32. Prints MB/s and our/zlib ratios.
//
//   build/bench/zip-bench [megabytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/unit/zipHarness.h"
#include "tests/unit/zipSamples.h"

namespace {

// Runs each sample through inflate, the match finder alone and a whole deflate, timing zlib on the
// same bytes, and ends with CRC-32 on the binary sample. Each figure is the fastest of five runs.
// Inflate and CRC results are checked before their speeds are printed, and a mismatch ends the
// program with status 1. The match finder keeps its buffers between runs but clears its hash
// tables, so that each run searches only its own input.
double secondsFor(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Both times are in seconds, so zlib / ours is above 1 when ours is faster. MB here means 10^6
// bytes, while the sample size is counted in units of 2^20: 16 gives 16.8 MB.
void report(const char* what, size_t bytes, double ours, double zlib) {
  double mb = bytes / 1e6;
  std::printf("%-34s ours %8.1f MB/s   zlib %8.1f MB/s   ratio %.2f\n", what, mb / ours, mb / zlib, zlib / ours);
}

// The match finder alone: deflateBlock over the input with a sliding window,
// blocks discarded as they fill.
void findMatches(const std::vector<uint8_t>& input, int64_t chain, int64_t good) {
  constexpr int64_t windowBytes = 2 * zip::windowSize;
  // Static buffers keep their allocation out of all but the first run. Positions left in head and
  // tail by an earlier run would refer to other data, hence the clearing below.
  static std::vector<uint8_t> window(windowBytes), literals(16384);
  static std::vector<uint32_t> head(32768), tail(32768), distances(16384), lf(286), df(30);
  std::fill(head.begin(), head.end(), 0);
  std::fill(tail.begin(), tail.end(), 0);
  zip::DeflateStream d{window, 0, head, tail, 0, 0, literals, distances, lf, df, 0, 0};
  size_t consumed = 0;
  for (;;) {
    // When the window is full, its upper half becomes the history in the lower half. The positions
    // and both hash tables must move down by the same amount, or matches would point at the wrong
    // bytes.
    if (d.position == windowBytes) {
      std::memmove(window.data(), window.data() + zip::windowSize, zip::windowSize);
      d.position -= zip::windowSize;
      d.blockPosition -= zip::windowSize;
      zip::updateHashTable(head, zip::windowSize);
      zip::updateHashTable(tail, zip::windowSize);
    }
    size_t n = std::min<size_t>(windowBytes - d.position, input.size() - consumed);
    // Empty input copies nothing and counts as the last pass at once, with lastIndex at -1.
    if (n) std::memcpy(window.data() + d.position, input.data() + consumed, n);
    consumed += n;
    d.position += static_cast<int64_t>(n);
    bool last = consumed == input.size();
    // While more input is to come, the search stops maxMatch + 1 bytes early, so that even a match
    // tried one byte later can reach full length within the loaded data. The final pass goes up to
    // the last byte.
    int64_t lastIndex = last ? d.position - 1 : d.position - zip::maxMatch - 1;
    // A full block is dropped by zeroing its counts, and the search resumes until deflateBlock
    // gives another answer, meaning that more input is needed or the end is reached.
    while (zip::deflateBlock(d, lastIndex, chain, good) == zip::DeflateAnswer::blockFull)
      d.literalCount = d.matchCount = 0;
    if (last) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const size_t size = megabytes << 20;
  struct Sample {
    const char* name;
    std::vector<uint8_t> data;
  };
  Sample samples[] = {{"text", zipSamples::text(size, 1)}, {"binary", zipSamples::binary(size, 2)}};
  std::printf("zip benchmark, %zu MB per sample (best of 5)\n", megabytes);
  for (const Sample& s : samples) {
    // Both inflaters read this one zlib stream, so neither gains from a different encoding.
    auto compressed = zipSamples::zlibDeflate(s.data, 6);
    std::vector<uint8_t> sink;
    double ours = secondsFor([&] { sink = *zipHarness::inflateRaw(compressed); });
    if (sink != s.data) return std::puts("inflate mismatch"), 1;
    double zlib = secondsFor([&] { sink = *zipSamples::zlibInflate(compressed, s.data.size()); });
    report((std::string("inflate ") + s.name + " (output)").c_str(), s.data.size(), ours, zlib);

    // The finder's output is thrown away, so the first ratio below sets our search alone against
    // zlib's complete deflate; the second compares whole with whole.
    double finder = secondsFor([&] { findMatches(s.data, 128, 128); });
    double whole = secondsFor([&] { sink = zipHarness::deflateRaw(s.data, {.chainLength = 128, .goodMatch = 128}); });
    size_t ourSize = sink.size();
    std::vector<uint8_t> theirs;
    double zlib6 = secondsFor([&] { theirs = zipSamples::zlibDeflate(s.data, 6); });
    report((std::string("deflate ") + s.name + " match finder, chain 128").c_str(), s.data.size(), finder, zlib6);
    report((std::string("deflate ") + s.name + " whole, chain 128").c_str(), s.data.size(), whole, zlib6);
    // zlib searching as we do: always the lazy match, never a shortened chain.
    double tuned = secondsFor([&] { theirs = zipSamples::zlibDeflate(s.data, 6, Z_DEFAULT_STRATEGY, 128); });
    report((std::string("deflate ") + s.name + " finder vs zlib same search").c_str(), s.data.size(), finder, tuned);
    std::printf("%-34s ours %zu bytes, zlib level 6 %zu bytes\n", "  compressed size", ourSize, theirs.size());
  }
  const auto& data = samples[1].data;
  uint32_t crc = 0, reference = 0;
  // updateCrc32 works on the raw register, so the caller supplies the all-ones start and the final
  // inversion. zlib's crc32 does both itself and starts from 0.
  double ours = secondsFor([&] { crc = ~zip::updateCrc32(0xFFFFFFFF, data); });
  double zlib = secondsFor([&] { reference = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))); });
  if (crc != reference) return std::puts("crc mismatch"), 1;
  report("crc32", data.size(), ours, zlib);
  std::printf("crc32 ours %.2f GB/s\n", data.size() / ours / 1e9);
  return 0;
}
