// SHA-1 block functions (FIPS 180-1) and base-256 digit loops of DSAPrims.
#include "plugins/dsa/dsaDigits.h"

#include <bit>

namespace dsa {

void expandBlock(std::span<const uint8_t, sha1BlockBytes> block,
                 std::span<uint32_t, sha1ScheduleWords> w) {
  for (size_t t = 0; t < 16; ++t)
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 |
           uint32_t{block[4 * t + 2]} << 8 | block[4 * t + 3];
  // The last 16 words in a ring, unrolled so that it lives in registers: a
  // plain loop over w is vectorized two words at a time, and every load of
  // w[t - 3] then waits on a store it cannot be forwarded from.
  uint32_t ring[16];
  for (size_t t = 0; t < 16; ++t) ring[t] = w[t];
#pragma GCC unroll 64
  for (size_t t = 16; t < 80; ++t) {
    const uint32_t x = std::rotl(ring[(t - 3) & 15] ^ ring[(t - 8) & 15] ^ ring[(t - 14) & 15] ^ ring[t & 15], 1);
    ring[t & 15] = x;
    w[t] = x;
  }
}

void hashBlock(std::span<const uint32_t, sha1ScheduleWords> w, std::span<uint32_t, sha1StateWords> h) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
    uint32_t t = std::rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  };
  size_t t = 0;
  for (; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999, w[t]);
  for (; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1, w[t]);
  for (; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[t]);
  for (; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6, w[t]);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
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
