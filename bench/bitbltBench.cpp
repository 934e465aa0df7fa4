// BitBlt throughput on 640 x 480 forms over plain buffers: the word loops and
// the rule-34 fast path, each against the same pixels moved by a plain C loop
// (memcpy, memset, a lookup loop, a blend loop) in the same run. Prints
// milliseconds per transfer and ours/C ratios.
//
//   build/bench-bitbltBench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "plugins/bitblt/blitTransfer.h"
#include "plugins/bitblt/combinationRules.h"
#include "tests/unit/bitbltReference.h"

namespace {

using bitbltReference::Form;
using bitbltReference::Request;

constexpr int32_t width = 640, height = 480;

// Takes the fastest of 20 runs. Destinations are not reset between runs, so a transfer that reads
// its destination works on the previous run's result.
template <typename Work>
double bestSeconds(Work work) {
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void report(const char* what, double ours, double plain) {
  std::printf("%-40s ours %7.3f ms   C %7.3f ms   ratio %.2f\n", what, ours * 1e3, plain * 1e3, ours / plain);
}

// Covers the whole form except for the columns lost to an offset: whole(3, 1) writes from x = 1
// with a width of 639, so neither side runs past the right edge.
Request whole(int32_t rule, int32_t dx = 0, int32_t sx = 0) {
  Request q;
  q.rule = rule;
  q.destX = dx, q.sourceX = sx, q.width = width - std::max(dx, sx), q.height = height;
  return q;
}

__attribute__((noinline)) void plainLookup(uint32_t* out, const uint8_t* in, const uint32_t* table, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = table[in[i]];
}
// Calls the plugin's own per-pixel blend, so a change to that function moves this figure too.
__attribute__((noinline)) void plainBlend(uint32_t* d, const uint32_t* s, size_t n) {
  for (size_t i = 0; i < n; i++) d[i] = bitblt::blendPremultiplied(s[i], d[i]);
}

}  // namespace

int main() {
  std::mt19937 rng(1);
  Form d32(width, height, 32), s32(width, height, 32), d8(width, height, 8), s8(width, height, 8);
  s32.fillRandom(rng), s8.fillRandom(rng);
  // One scratch destination, sized for the 32-bit form, serves the plain loops; the 8-bit cases
  // use just the start of it.
  std::vector<uint32_t> plain(d32.words.size());
  const size_t bytes32 = d32.words.size() * 4, bytes8 = d8.words.size() * 4;

  report("copy 32 bits (rule 3)", bestSeconds([&] { bitbltReference::engineTransfer(d32, &s32, whole(3)); }),
         bestSeconds([&] { std::memcpy(plain.data(), s32.words.data(), bytes32); }));
  // The peer shifts by one byte in the other direction, reading from byte 1; the length is one
  // less so that the read ends with the source.
  report("copy 8 bits, shifted one pixel", bestSeconds([&] { bitbltReference::engineTransfer(d8, &s8, whole(3, 1)); }),
         bestSeconds([&] { std::memmove(plain.data(), reinterpret_cast<uint8_t*>(s8.words.data()) + 1, bytes8 - 1); }));
  report("xor 8 bits (rule 6)", bestSeconds([&] { bitbltReference::engineTransfer(d8, &s8, whole(6)); }),
         bestSeconds([&] {
           for (size_t i = 0; i < d8.words.size(); i++) plain[i] ^= s8.words[i];
         }));
  Request fill = whole(3);
  fill.halftone = {0x11223344};
  report("fill 32 bits with a halftone", bestSeconds([&] { bitbltReference::engineTransfer(d32, nullptr, fill); }),
         bestSeconds([&] { std::fill(plain.begin(), plain.end(), 0x11223344u); }));

  // 8-bit indices through a 256-entry map into 32 bits.
  std::vector<uint32_t> table(256);
  for (auto& w : table) w = rng();
  std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
  for (auto& b : indices) b = static_cast<uint8_t>(rng());
  // Fills in the transfer afresh on each run, so setup and clipping count towards the time. The
  // engine reads its pixels from s8 while the peer reads its own random bytes, 307200 on each
  // side.
  auto mapped = [&] {
    bitblt::Transfer t;
    t.rule = 3;
    t.sourceUsed = true;
    t.dest = d32.bits(), t.source = s8.bits();
    t.map.flags = bitblt::mapFlag::present;
    t.map.lookup = table.data();
    // With 256 entries, every value of an 8-bit pixel has its own place in the table.
    bitblt::setLookupSize(t.map, 256);
    t.width = width, t.height = height, t.clipWidth = width, t.clipHeight = height;
    if (bitblt::clipRange(t)) bitblt::runTransfer(t);
  };
  report("8 to 32 bits through a colour map", bestSeconds(mapped),
         bestSeconds([&] { plainLookup(plain.data(), indices.data(), table.data(), indices.size()); }));

  // Rule 34 from a source with a third each of opaque, clear and blended pixels.
  for (auto& w : s32.words) {
    // Kind 0 sets alpha to 255 and kind 1 to 0. Kind 2 clears the top bit and sets the lowest
    // alpha bit, which leaves an odd alpha from 1 to 127: 0xC4 becomes 0x45. That way a blended
    // pixel can't turn out opaque or clear.
    const uint32_t kind = rng() % 3;
    w = kind == 0 ? w | 0xFF000000 : kind == 1 ? w & 0x00FFFFFF : (w & 0x7FFFFFFF) | 0x01000000;
  }
  report("alpha blend 32 bits (rule 34)", bestSeconds([&] { bitbltReference::engineTransfer(d32, &s32, whole(34)); }),
         bestSeconds([&] { plainBlend(plain.data(), s32.words.data(), plain.size()); }));
  return 0;
}
