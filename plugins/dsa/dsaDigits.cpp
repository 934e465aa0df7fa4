// SHA-1 block functions (FIPS 180-1) and base-256 digit loops of DSAPrims.
#include "plugins/dsa/dsaDigits.h"

#include <bit>

#include "platform/cpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dsa {

namespace {

// Words 0-15 load most significant byte first; the last 16 words ride in a
// ring that full unrolling turns into registers (a loop over w itself is
// vectorized two words at a time, and each load of w[t - 3] then waits on a
// store it cannot be forwarded from).
void expandScalar(const uint8_t* block, uint32_t* w) {
  uint32_t ring[16];
#pragma GCC unroll 16
  for (size_t t = 0; t < 16; ++t)
    w[t] = ring[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 |
                     uint32_t{block[4 * t + 2]} << 8 | block[4 * t + 3];
#pragma GCC unroll 64
  for (size_t t = 16; t < 80; ++t) {
    const uint32_t x = std::rotl(ring[(t - 3) & 15] ^ ring[(t - 8) & 15] ^ ring[(t - 14) & 15] ^ ring[t & 15], 1);
    ring[t & 15] = x;
    w[t] = x;
  }
}

// The 80 steps fully unrolled: the five working variables then rename
// instead of moving, and each step is a handful of register operations.
void hashScalar(const uint32_t* w, uint32_t* h) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t t = std::rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  };
#pragma GCC unroll 20
  for (size_t t = 0; t < 20; ++t) step(d ^ (b & (c ^ d)), 0x5A827999, w[t]);
#pragma GCC unroll 20
  for (size_t t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1, w[t]);
#pragma GCC unroll 20
  for (size_t t = 40; t < 60; ++t) step((b & c) | (d & (b | c)), 0x8F1BBCDC, w[t]);
#pragma GCC unroll 20
  for (size_t t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6, w[t]);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#if defined(__x86_64__)
// The x86 SHA extensions. sha1rnds4 takes four schedule words per call from
// its second operand (the first of them in the top lane, plus E), so the
// compression reads the given schedule as it stands, whatever its words;
// sha1msg1/sha1msg2 compute exactly the schedule recurrence above.
#define MORROW_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

MORROW_SHA_TARGET inline __m128i reversedWords(const uint32_t* w) {
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), 0x1B);
}

MORROW_SHA_TARGET void expandSha(const uint8_t* block, uint32_t* w) {
  // Reversing all 16 bytes makes each word big-endian and puts the first
  // word in the top lane, the order sha1msg1/sha1msg2 work in.
  const __m128i flip = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), flip);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 4 * i), _mm_shuffle_epi32(m[i], 0x1B));
  }
#pragma GCC unroll 16
  for (int i = 4; i < 20; ++i) {
    const __m128i next = _mm_sha1msg2_epu32(
        _mm_xor_si128(_mm_sha1msg1_epu32(m[i & 3], m[(i + 1) & 3]), m[(i + 2) & 3]), m[(i + 3) & 3]);
    m[i & 3] = next;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 4 * i), _mm_shuffle_epi32(next, 0x1B));
  }
}

template <int F>
MORROW_SHA_TARGET inline void fourRounds(const uint32_t* w, __m128i& abcd, __m128i& previous) {
  const __m128i e = _mm_sha1nexte_epu32(previous, reversedWords(w));
  previous = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

MORROW_SHA_TARGET void hashSha(const uint32_t* w, uint32_t* h) {
  const __m128i abcd0 = reversedWords(h), e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  __m128i abcd = abcd0, previous = abcd0;
  abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, reversedWords(w)), 0);
#pragma GCC unroll 4
  for (int g = 1; g < 5; ++g) fourRounds<0>(w + 4 * g, abcd, previous);
#pragma GCC unroll 5
  for (int g = 5; g < 10; ++g) fourRounds<1>(w + 4 * g, abcd, previous);
#pragma GCC unroll 5
  for (int g = 10; g < 15; ++g) fourRounds<2>(w + 4 * g, abcd, previous);
#pragma GCC unroll 5
  for (int g = 15; g < 20; ++g) fourRounds<3>(w + 4 * g, abcd, previous);
  // E after step 80 is B after step 79 rotated, which sha1nexte forms from
  // the variables before the last four rounds.
  const __m128i e = _mm_sha1nexte_epu32(previous, e0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(_mm_add_epi32(abcd, abcd0), 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#endif

}  // namespace

bool hasShaInstructions() { return cpu::hasSha(); }

void expandBlock(std::span<const uint8_t, sha1BlockBytes> block, std::span<uint32_t, sha1ScheduleWords> w) {
#if defined(__x86_64__)
  if (cpu::hasSha()) return expandSha(block.data(), w.data());
#endif
  expandScalar(block.data(), w.data());
}

void hashBlock(std::span<const uint32_t, sha1ScheduleWords> w, std::span<uint32_t, sha1StateWords> h) {
#if defined(__x86_64__)
  if (cpu::hasSha()) return hashSha(w.data(), h.data());
#endif
  hashScalar(w.data(), h.data());
}

void expandBlockPortable(std::span<const uint8_t, sha1BlockBytes> block, std::span<uint32_t, sha1ScheduleWords> w) {
  expandScalar(block.data(), w.data());
}

void hashBlockPortable(std::span<const uint32_t, sha1ScheduleWords> w, std::span<uint32_t, sha1StateWords> h) {
  hashScalar(w.data(), h.data());
}

int32_t highestNonZeroDigitIndex(std::span<const uint8_t> digits) {
  for (size_t i = digits.size(); i > 0; --i)
    if (digits[i - 1]) return static_cast<int32_t>(i);
  return 0;
}

void bigMultiply(std::span<const uint8_t> c, std::span<const uint8_t> b, std::span<uint8_t> product) {
  for (size_t i = 0; i < c.size(); ++i) {
    const uint32_t digit = c[i];
    if (!digit) continue;
    uint32_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint32_t t = b[j] * digit + product[i + j] + carry;
      product[i + j] = static_cast<uint8_t>(t);
      carry = t >> 8;
    }
    product[i + b.size()] = static_cast<uint8_t>(carry);
  }
}

bool bigDivideFits(size_t remainderSize, std::span<const uint8_t> divisor, size_t quotientSize) {
  const size_t n = divisor.size();
  if (n < 2 || divisor[n - 1] == 0) return false;
  return remainderSize <= n || quotientSize >= remainderSize - n;
}

void bigDivide(std::span<uint8_t> r, std::span<const uint8_t> divisor, std::span<uint8_t> quotient) {
  const size_t n = divisor.size();
  const uint32_t d1 = divisor[n - 1], d2 = divisor[n - 2];
  // top: the 0-based index of byte j (counted from 1 in the loop's terms).
  for (size_t top = r.size(); top-- > n;) {
    const uint32_t high = uint32_t{r[top]} * 256 + r[top - 1];
    uint32_t q = r[top] == d1 ? 255 : high / d1;
    for (int pass = 0; pass < 2; ++pass)
      if (d2 * q > (high - q * d1) * 256 + r[top - 2]) --q;
    if (q > 0) {
      const size_t low = top - n;
      uint32_t carry = 0;  // of q times the divisor, plus the borrow
      for (size_t k = 0; k < n; ++k) {
        const uint32_t product = q * divisor[k] + carry;
        const int32_t digit = int32_t{r[low + k]} - static_cast<int32_t>(product & 255);
        r[low + k] = static_cast<uint8_t>(digit);
        carry = (product >> 8) + (digit < 0);
      }
      int32_t digit = int32_t{r[top]} - static_cast<int32_t>(carry);
      if (digit < 0) {
        uint32_t sum = 0;
        for (size_t k = 0; k < n; ++k) {
          sum = sum + r[low + k] + divisor[k];
          r[low + k] = static_cast<uint8_t>(sum);
          sum >>= 8;
        }
        digit += static_cast<int32_t>(sum);
        --q;
      }
      r[top] = static_cast<uint8_t>(digit);
    }
    quotient[top - n] = static_cast<uint8_t>(q);
  }
}

}  // namespace dsa
