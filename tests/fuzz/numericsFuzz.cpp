// Fuzzes the loops that take sizes and indices from the image: the bitmap
// decompressor over arbitrary streams, compression round trips, the digit
// division over arbitrary operand shapes, and the FFT permutation over
// arbitrary index pairs. The first byte picks the mode.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/dsa/dsaDigits.h"
#include "plugins/fft/fftTransform.h"
#include "plugins/misc/miscLoops.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t{byte()} << 24; }
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = byte();
    return b;
  }
  std::vector<uint8_t> rest() { return {data, data + size}; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> stream(misc::compressBitmap(words, {}));
  check(misc::compressBitmap(words, stream) == stream.size());
  std::vector<uint32_t> back(words.size());
  const size_t countBytes = words.size() < 224 ? 1 : words.size() <= 7935 ? 2 : 5;
  check(misc::decompressBitmap(back, stream, static_cast<int64_t>(countBytes) + 1));
  check(back == words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  switch (in.byte() % 4) {
    case 0: {  // decompress anything: all or nothing
      const size_t words = in.byte() * 4u;
      const int64_t from = static_cast<int64_t>(in.byte()) - 2;
      const std::vector<uint8_t> stream = in.rest();
      std::vector<uint32_t> bitmap(words, 0xA5A5A5A5);
      if (!misc::decompressBitmap(bitmap, stream, from)) check(bitmap == std::vector<uint32_t>(words, 0xA5A5A5A5));
      break;
    }
    case 1: {  // words from few values, so that runs are common
      std::vector<uint32_t> words;
      while (in.size) {
        const uint8_t b = in.byte();
        words.insert(words.end(), 1 + (b >> 4) * (b >> 4), b & 8 ? in.word() : (b & 7) * 0x01010101u);
      }
      roundTrip(words);
      break;
    }
    case 2: {  // division of any shape the check lets through
      std::vector<uint8_t> remainder = in.bytes(in.byte() % 40), divisor = in.bytes(in.byte() % 20);
      std::vector<uint8_t> quotient(in.byte() % 40);
      if (dsa::bigDivideFits(remainder.size(), divisor, quotient.size()))
        dsa::bigDivide(remainder, divisor, quotient);
      break;
    }
    case 3: {  // permutation pairs: all or nothing
      const int nu = in.byte() % 7;
      const size_t n = size_t{1} << nu;
      std::vector<float> re(n), im(n);
      for (size_t i = 0; i < n; ++i) re[i] = static_cast<float>(i), im[i] = -static_cast<float>(i);
      std::vector<uint32_t> pairs;
      while (in.size) pairs.push_back(in.byte() % (n + 2));
      const std::vector<float> before = re;
      if (!fft::permute(pairs, re, im)) check(re == before);
      for (size_t i = 0; i < n; ++i) check(im[i] == -re[i]);
      break;
    }
  }
  return 0;
}
