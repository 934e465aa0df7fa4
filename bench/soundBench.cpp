// Sound mixing and ADPCM throughput: one second of 8-voice FM at 22050 Hz
// stereo (reported as times real time), and ADPCM 4-bit IMA encode and
// decode against python3's audioop on the same samples in the same run.
//
//   build/bench-soundBench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plugins/adpcm/adpcmCodec.h"
#include "plugins/soundgen/soundMixing.h"

namespace {

// Measures FM mixing first, then encodes a noisy tone to ADPCM and decodes it again, and finally
// has a Python child process time the same conversions on a raw copy of the samples. Each
// measurement keeps the fastest of five whole runs, on both sides of the comparison. Codec state
// is created inside the timed work, so every repeat starts from the first sample. The encoder must
// run before the decoder, which reads the bytes it left behind.
double secondsFor(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The standard IMA quantiser steps, 89 of them, each roughly a tenth larger than the one before
// once past the small values.
const std::vector<int16_t> imaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the three magnitude bits of a 4-bit code: small differences move one step down the
// table, larger ones 2 to 8 steps up.
const std::vector<int16_t> imaIndex = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

int main() {
  // FM: 8 voices, each mixing 22050 slices in chunks of 512 as the image does.
  constexpr int64_t rate = 22050, chunk = 512;
  std::vector<int16_t> table(1024);
  for (size_t i = 0; i < table.size(); ++i) table[i] = int16_t(32000 * std::sin(i * 2 * M_PI / table.size()));
  // Two samples per stereo frame. The buffer is reused for every chunk and voice without being
  // cleared, since only the time matters here.
  std::vector<int16_t> buffer(2 * chunk);
  const double fm = secondsFor([&] {
    for (int voice = 0; voice < 8; ++voice) {
      soundgen::FMSound s;
      s.envelope = {4000, 1, 30000};
      s.table = table;
      // Table positions carry 15 fractional bits, so 1024 entries span 33554432 units.
      s.tableSize = int64_t(table.size()) * 32768;
      // Voices run from 220 to 605 Hz. At 220 Hz the step is 220 * 33554432 / 22050 = 334783,
      // about 10.2 table entries per frame. The product needs 64 bits.
      s.increment = (220 + 55 * voice) * s.tableSize / rate;
      s.modulation = 2;
      s.offsetIncrement = s.increment * 3 / 2;
      // 22050 is not a multiple of 512, so 43 full chunks are followed by one of 34 frames.
      for (int64_t done = 0; done < rate; done += chunk)
        soundgen::mixFM(s, buffer, 1, std::min(chunk, rate - done), 20000, 12000);
    }
  });
  std::printf("FM, 8 voices, 1 s at 22050 Hz stereo   %8.3f ms   %8.0fx real time\n", fm * 1e3, 1 / fm);

  // ADPCM on 10 s of a tone with noise.
  const size_t n = 220500;
  std::vector<int16_t> samples(n), decoded(n);
  // The peak is 20000 + 1000, well inside 16 bits. The generator is never seeded, so repeated runs
  // get the same noise.
  for (size_t i = 0; i < n; ++i) samples[i] = int16_t(20000 * std::sin(i * 0.031) + (std::rand() % 2001 - 1000));
  // Two samples share a byte, which makes 110250 bytes, plus one to spare.
  std::vector<uint8_t> bytes(n / 2 + 1);
  adpcm::Format f{8, 7, 4, 0, 4, imaSteps, imaIndex};
  const double encode = secondsFor([&] {
    adpcm::BitStream out{bytes};
    adpcm::Channel c;
    int64_t index = 0;
    adpcm::encodeMono(f, out, c, samples, index, int64_t(n));
  });
  const double decode = secondsFor([&] {
    adpcm::BitStream in{bytes};
    adpcm::Channel c;
    int64_t index = 0;
    adpcm::decodeMono(f, in, c, decoded, index, int64_t(n));
  });
  // audioop on the same samples.
  const std::string path = "/tmp/morrow-sound-bench.raw";
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(samples.data(), 2, n, file);
  std::fclose(file);
  const std::string script =
      "python3 -W ignore -c 'import audioop,time\n"
      "s=open(\"" + path + "\",\"rb\").read()\n"
      "def best(f):\n"
      " t=1e9\n"
      " for i in range(5):\n"
      "  a=time.perf_counter(); f(); t=min(t,time.perf_counter()-a)\n"
      " return t\n"
      "e=audioop.lin2adpcm(s,2,None)[0]\n"
      "print(best(lambda: audioop.lin2adpcm(s,2,None)), best(lambda: audioop.adpcm2lin(e,2,None)))'";
  double pyEncode = 0, pyDecode = 0;
  if (FILE* p = popen(script.c_str(), "r")) {
    // If Python or audioop is missing, fewer than two numbers arrive; both times become zero and
    // report prints only our figure.
    if (std::fscanf(p, "%lf %lf", &pyEncode, &pyDecode) != 2) pyEncode = pyDecode = 0;
    pclose(p);
  }
  auto report = [&](const char* what, double ours, double theirs) {
    // This is the sample count in millions, 0.2205, so dividing by seconds gives Msamples/s.
    const double ms = n / 1e6;
    if (theirs > 0)
      std::printf("%-38s ours %7.1f Msamples/s   audioop %7.1f Msamples/s   ratio %.2f\n", what, ms / ours,
                  ms / theirs, theirs / ours);
    else
      std::printf("%-38s ours %7.1f Msamples/s   (audioop not available)\n", what, ms / ours);
  };
  report("ADPCM 4-bit encode", encode, pyEncode);
  report("ADPCM 4-bit decode", decode, pyDecode);
  return 0;
}
