// GMP as the reference for the large-integer tests: conversions between
// little-endian magnitudes and mpz values, and random operands shaped to
// reach the rare paths (leading zeros, runs of 00 and FF bytes).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace largeintReference {

struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  explicit Mpz(const std::vector<uint8_t>& magnitude) {
    mpz_init(v);
    mpz_import(v, magnitude.size(), -1, 1, 0, 0, magnitude.data());
  }
  Mpz(const Mpz& other) { mpz_init_set(v, other.v); }
  Mpz& operator=(const Mpz& other) {
    mpz_set(v, other.v);
    return *this;
  }
  ~Mpz() { mpz_clear(v); }
  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, v);
    std::string r(s);
    free(s);
    return r;
  }
  bool operator==(const Mpz& other) const { return mpz_cmp(v, other.v) == 0; }
};

// The magnitude of |value| in exactly `length` bytes (zero-extended).
inline std::vector<uint8_t> bytesOf(const Mpz& value, size_t length) {
  std::vector<uint8_t> out(length + 8 * (mpz_size(value.v) + 1));
  size_t count = 0;
  mpz_export(out.data(), &count, -1, 1, 0, 0, value.v);
  out.resize(length);
  return out;
}

// Minimal byte count of |value|.
inline size_t byteLength(const Mpz& value) {
  return mpz_sgn(value.v) == 0 ? 0 : (mpz_sizeinbase(value.v, 2) + 7) / 8;
}

// Random magnitudes of 1 to maxBytes bytes: uniform bytes, long runs of 00
// or FF, and sometimes leading zero bytes.
struct Operands {
  std::mt19937_64 random;
  explicit Operands(uint64_t seed) : random(seed) {}

  uint64_t below(uint64_t n) { return random() % n; }

  std::vector<uint8_t> magnitude(size_t maxBytes) {
    std::vector<uint8_t> m(1 + below(maxBytes));
    switch (below(4)) {
      case 0:  // runs
        for (auto& b : m) b = below(3) == 0 ? static_cast<uint8_t>(random()) : below(2) ? 0xFF : 0x00;
        break;
      default:
        for (auto& b : m) b = static_cast<uint8_t>(random());
    }
    if (below(5) == 0) {  // leading zeros
      size_t zeros = 1 + below(std::min<size_t>(m.size(), 9));
      for (size_t i = 0; i < zeros; i++) m[m.size() - 1 - i] = 0;
    } else if (m.back() == 0) {
      m.back() = 1;
    }
    return m;
  }
};

}  // namespace largeintReference
