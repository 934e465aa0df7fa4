// Digit arithmetic on little-endian byte magnitudes through 64-bit limbs.
#include "plugins/largeint/digitArithmetic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace largeint {

namespace {

using Limb = uint64_t;
using Wide = unsigned __int128;
constexpr size_t limbBytes = sizeof(Limb);

// Limbs of a magnitude: on the stack for the common small sizes.
struct LimbBuffer {
  // Left uninitialised on purpose: the constructor clears just the n limbs in use, so a small
  // number does not pay for all 72. The vector is touched only when n exceeds 72.
  std::array<Limb, 72> local;
  std::vector<Limb> heap;
  Limb* data = nullptr;
  size_t size = 0;

  explicit LimbBuffer(size_t n) : size(n) {
    if (n <= local.size()) {
      data = local.data();
    } else {
      heap.resize(n);
      data = heap.data();
    }
    std::fill(data, data + n, Limb{0});
  }
  // data may point into this object's own local array, so a copied buffer would keep pointing at
  // the source's storage. Copying is therefore ruled out.
  LimbBuffer(const LimbBuffer&) = delete;
  LimbBuffer& operator=(const LimbBuffer&) = delete;
};

// Rounds up, so a partly filled top limb counts: 9 bytes give (9 + 7) / 8 = 2 limbs, and 0 bytes
// give 0.
size_t limbsFor(size_t bytes) { return (bytes + limbBytes - 1) / limbBytes; }

// Copies bytes into limbs[0..] (already zeroed, large enough).
void loadLimbs(Bytes bytes, Limb* limbs) {
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian host the byte string already has the layout of the limbs, so one copy
    // does it. An empty span may hold a null pointer, which memcpy must not get even for zero
    // bytes. The unused upper bytes of the last limb are not written, hence the need for zeroed
    // limbs.
    if (!bytes.empty()) std::memcpy(limbs, bytes.data(), bytes.size());
  } else {
    for (size_t i = 0; i < bytes.size(); i++) limbs[i / limbBytes] |= Limb{bytes[i]} << (8 * (i % limbBytes));
  }
}

// Writes out.size() bytes of the value in limbs[0..count), zero-extended.
void storeLimbs(const Limb* limbs, size_t count, OutBytes out) {
  // Bounds both sides: a short output drops the high bytes of the limbs, a long one gets zeros
  // after them.
  const size_t available = std::min(out.size(), count * limbBytes);
  if constexpr (std::endian::native == std::endian::little) {
    if (available) std::memcpy(out.data(), limbs, available);
  } else {
    for (size_t i = 0; i < available; i++) out[i] = static_cast<uint8_t>(limbs[i / limbBytes] >> (8 * (i % limbBytes)));
  }
  std::fill(out.begin() + static_cast<ptrdiff_t>(available), out.end(), uint8_t{0});
}

// loadLimbs and storeLimbs for a few limbs: whole limbs move as single
// loads and stores, and nothing is cleared beforehand. GCC would turn the
// loops back into calls of memcpy, whose start-up costs more than the copy.
#if defined(__GNUC__) && !defined(__clang__)
#define MORROW_NO_MEMCPY_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define MORROW_NO_MEMCPY_CALLS
#endif
inline Limb partialLimb(const uint8_t* p, size_t n) {
  Limb v = 0;
  // Goes from the highest byte down, so the bytes 34 12 (hex) become 0x12 and then 0x1234. Bytes
  // past n count as zero and are not read.
  for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

MORROW_NO_MEMCPY_CALLS inline void loadShort(Bytes bytes, Limb* limbs) {
  const size_t whole = bytes.size() / limbBytes, rest = bytes.size() % limbBytes;
  for (size_t i = 0; i < whole; i++) {
    if constexpr (std::endian::native == std::endian::little) std::memcpy(limbs + i, bytes.data() + i * limbBytes, limbBytes);
    else limbs[i] = partialLimb(bytes.data() + i * limbBytes, limbBytes);
  }
  // Writes the whole limb, upper bytes included, which is why the target may be uninitialised.
  // Reading only rest bytes keeps the load inside the operand.
  if (rest) limbs[whole] = partialLimb(bytes.data() + whole * limbBytes, rest);
}

// Writes out.size() bytes of the value in limbs[0..count), zero-extended.
MORROW_NO_MEMCPY_CALLS inline void storeShort(const Limb* limbs, size_t count, OutBytes out) {
  const size_t available = std::min(out.size(), count * limbBytes);
  const size_t whole = available / limbBytes, rest = available % limbBytes;
  for (size_t i = 0; i < whole; i++) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + i * limbBytes, limbs + i, limbBytes);
    } else {
      for (size_t k = 0; k < limbBytes; k++) out[i * limbBytes + k] = static_cast<uint8_t>(limbs[i] >> (8 * k));
    }
  }
  // rest is non-zero only when out is shorter than the limbs, so limbs[whole] exists whenever this
  // loop runs.
  for (size_t k = 0; k < rest; k++) out[whole * limbBytes + k] = static_cast<uint8_t>(limbs[whole] >> (8 * k));
  for (size_t k = available; k < out.size(); k++) out[k] = 0;
}

size_t significantLimbs(const Limb* limbs, size_t n) {
  while (n && limbs[n - 1] == 0) n--;
  return n;
}

// r[0..n) += a[0..n) * m; answers the carry limb.
inline Limb addMulLimbs(Limb* r, const Limb* a, size_t n, Limb m) {
  Limb carry = 0;
#pragma GCC unroll 4
  for (size_t i = 0; i < n; i++) {
    // Cannot overflow 128 bits: with B = 2^64 the largest sum is (B-1)^2 + 2(B-1) = B^2 - 1.
    Wide t = Wide{a[i]} * m + r[i] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  return carry;
}

// r[0..n) -= a[0..n) * m; answers the borrow limb.
inline Limb subMulLimbs(Limb* r, const Limb* a, size_t n, Limb m) {
  Limb borrow = 0;
  for (size_t i = 0; i < n; i++) {
    Wide p = Wide{a[i]} * m + borrow;
    Limb low = static_cast<Limb>(p);
    // The comparison has to see r[i] before the subtraction below changes it. The sum fits a limb,
    // because the high half reaches 2^64 - 1 only when low is 0, and then nothing is added.
    borrow = static_cast<Limb>(p >> 64) + (r[i] < low);
    r[i] -= low;
  }
  return borrow;
}

// r[0..n) += a[0..n); answers the carry.
inline Limb addLimbs(Limb* r, const Limb* a, size_t n) {
  Limb carry = 0;
  for (size_t i = 0; i < n; i++) {
    Wide t = Wide{r[i]} + a[i] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  return carry;
}

// r[0..N) = a[0..N) * m + r[0..N) for a length known at compile time, so
// the row is unrolled whole.
template <size_t N>
inline Limb addMulFixed(Limb* r, const Limb* a, Limb m) {
  Limb carry = 0;
#pragma GCC unroll 16
  for (size_t i = 0; i < N; i++) {
    Wide t = Wide{a[i]} * m + r[i] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  return carry;
}

// Rows of N limbs into r[0..N+nb), which need not be zeroed: the first row
// stores where the others add.
template <size_t N>
void multiplyRows(const Limb* a, const Limb* b, size_t nb, Limb* r) {
  // Needs nb >= 1, since b[0] is read unconditionally. Row j adds into r[j..j+N), all written by
  // earlier rows, and stores its carry in r[j+N], which no row has reached yet.
  Limb carry = 0;
#pragma GCC unroll 16
  for (size_t i = 0; i < N; i++) {
    Wide t = Wide{a[i]} * b[0] + carry;
    r[i] = static_cast<Limb>(t);
    carry = static_cast<Limb>(t >> 64);
  }
  r[N] = carry;
  for (size_t j = 1; j < nb; j++) r[j + N] = addMulFixed<N>(r + j, a, b[j]);
}

constexpr size_t shortLimbs = 8;  // the longest operand of multiplyShort

// (c2:c1:c0) += x * y. The accumulator is of the type the carry
// intrinsics take.
using Column = unsigned long long;
inline void accumulateProduct(Column& c0, Column& c1, Column& c2, Limb x, Limb y) {
  const Wide p = Wide{x} * y;
#if defined(__x86_64__)
  unsigned char carry = _addcarry_u64(0, c0, static_cast<Limb>(p), &c0);
  carry = _addcarry_u64(carry, c1, static_cast<Limb>(p >> 64), &c1);
  // c2 only collects carries, at most one for each product. A column of multiplySquare has at most
  // N products, so it cannot overflow.
  c2 += carry;
#else
  const Wide low = Wide{c0} + static_cast<Limb>(p);
  c0 = static_cast<Limb>(low);
  const Wide high = Wide{c1} + static_cast<Limb>(p >> 64) + static_cast<Limb>(low >> 64);
  c1 = static_cast<Limb>(high);
  c2 += static_cast<Limb>(high >> 64);
#endif
}

// N by N limbs column by column, unrolled whole: the column sums stay in
// three registers.
template <size_t N>
void multiplySquare(const Limb* a, const Limb* b, Limb* r) {
  Column c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (size_t k = 0; k + 1 < 2 * N; k++) {
#pragma GCC unroll 16
    // Column k takes the pairs whose indexes add up to k, with both kept below N. For N = 4 and k
    // = 5, i runs from 2 to 3: a[2]*b[3] and a[3]*b[2].
    for (size_t i = k >= N ? k - N + 1 : 0; i <= (k < N ? k : N - 1); i++) accumulateProduct(c0, c1, c2, a[i], b[k - i]);
    // The low word of the column is final. The other two move down one place and become the start
    // of the next column.
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  // The top limb has no products of its own; it is what was carried out of column 2N-2.
  r[2 * N - 1] = c0;
}

// a[0..na) by b[0..nb) for nb <= na <= shortLimbs, into r[0..na+nb): every
// row the same unrolled length, with no loop control to mispredict.
void multiplyShort(const Limb* a, size_t na, const Limb* b, size_t nb, Limb* r) {
  // Equal lengths of 1, 5 and 7 have no square version and fall through to the rows. The last case
  // below takes na as 8, so the caller must keep na between 1 and 8.
  if (na == nb) {
    switch (na) {
      case 2: return multiplySquare<2>(a, b, r);
      case 3: return multiplySquare<3>(a, b, r);
      case 4: return multiplySquare<4>(a, b, r);
      case 6: return multiplySquare<6>(a, b, r);
      case 8: return multiplySquare<8>(a, b, r);
      default: break;
    }
  }
  switch (na) {
    case 1: return multiplyRows<1>(a, b, nb, r);
    case 2: return multiplyRows<2>(a, b, nb, r);
    case 3: return multiplyRows<3>(a, b, nb, r);
    case 4: return multiplyRows<4>(a, b, nb, r);
    case 5: return multiplyRows<5>(a, b, nb, r);
    case 6: return multiplyRows<6>(a, b, nb, r);
    case 7: return multiplyRows<7>(a, b, nb, r);
    default: return multiplyRows<8>(a, b, nb, r);
  }
}

// Product of a[0..na) and b[0..nb) into r[0..na+nb), r zeroed. Small
// operands go column by column with a three-limb accumulator, which keeps
// the partial sums in registers; longer ones row by row.
void multiplyLimbs(const Limb* a, size_t na, const Limb* b, size_t nb, Limb* r) {
  // Puts the longer operand in a, as multiplyShort and the column bounds below rely on na >= nb.
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (na <= shortLimbs) return multiplyShort(a, na, b, nb, r);
  if (nb == 1) {
    r[na] = addMulLimbs(r, a, na, b[0]);
    return;
  }
  if (na <= 48) {
    Wide accumulator = 0;
    Limb overflow = 0;
    for (size_t k = 0; k + 1 < na + nb; k++) {
      // Keeps k - i below nb and i below na. With na = 10 and nb = 3, column 5 runs i from 3 to 5,
      // and column 11 has just i = 9.
      const size_t first = k >= nb ? k - nb + 1 : 0, last = std::min(k, na - 1);
      for (size_t i = first; i <= last; i++) {
        const Wide p = Wide{a[i]} * b[k - i];
        accumulator += p;
        // A sum smaller than the product just added has wrapped past 128 bits; each wrap is worth
        // one unit in the third limb.
        overflow += accumulator < p;
      }
      r[k] = static_cast<Limb>(accumulator);
      // Moves the accumulator down one limb and puts the counted wraps in its upper half, so no
      // carry is lost between columns.
      accumulator = (accumulator >> 64) | (Wide{overflow} << 64);
      overflow = 0;
    }
    r[na + nb - 1] = static_cast<Limb>(accumulator);
    return;
  }
  // Row j is the first to reach r[j + na], so its carry is stored, not added. A zero digit can be
  // skipped because r came in zeroed and that limb is then already right.
  for (size_t j = 0; j < nb; j++)
    if (b[j]) r[j + na] = addMulLimbs(r + j, a, na, b[j]);
}

// Knuth's algorithm D: u[0..m) by v[0..n) (v[n-1] non-zero, m >= n) into
// q[0..m-n+1) and r[0..n).
void divideLimbs(const Limb* u, size_t m, const Limb* v, size_t n, Limb* q, Limb* r) {
  // A single-limb divisor needs its own path, as the general one reads a second divisor limb. rest
  // stays below v[0], so each quotient digit fits a limb.
  if (n == 1) {
    Limb rest = 0;
    for (size_t i = m; i-- > 0;) {
      Wide t = (Wide{rest} << 64) | u[i];
      q[i] = static_cast<Limb>(t / v[0]);
      rest = static_cast<Limb>(t % v[0]);
    }
    r[0] = rest;
    return;
  }
  // Shifting both numbers left by s sets the divisor's top bit, which keeps the digit estimates
  // below close; the quotient is unchanged. The tests on s avoid a shift by 64, which is
  // undefined, and those on i avoid reading below limb 0. The dividend gets an extra limb for the
  // bits pushed out of its top.
  const int s = std::countl_zero(v[n - 1]);
  LimbBuffer vnBuffer(n), unBuffer(m + 1);
  Limb* vn = vnBuffer.data;
  Limb* un = unBuffer.data;
  for (size_t i = n; i-- > 0;) vn[i] = (v[i] << s) | (s && i ? v[i - 1] >> (64 - s) : 0);
  un[m] = s ? u[m - 1] >> (64 - s) : 0;
  for (size_t i = m; i-- > 0;) un[i] = (u[i] << s) | (s && i ? u[i - 1] >> (64 - s) : 0);
  const Limb top = vn[n - 1], second = vn[n - 2];
  for (size_t j = m - n + 1; j-- > 0;) {
    const Wide numerator = (Wide{un[j + n]} << 64) | un[j + n - 1];
    Wide qhat, rhat;
    // The running remainder stays below the divisor, so this limb can at most equal top. The plain
    // quotient would then not fit a limb, and the largest digit is taken instead.
    if (un[j + n] >= top) {
      qhat = ~Limb{0};
      rhat = numerator - qhat * top;
    } else {
      qhat = numerator / top;
      rhat = numerator % top;
    }
    // Checks the estimate against the divisor's second limb and lowers it while it is too large.
    // Once rhat reaches 2^64 the condition can no longer hold, and shifting rhat would lose bits,
    // so the loop stops. What is left is at most one too large.
    while (rhat >> 64 == 0 && qhat * second > ((rhat << 64) | un[j + n - 2])) {
      qhat--;
      rhat += top;
    }
    const Limb borrow = subMulLimbs(un + j, vn, n, static_cast<Limb>(qhat));
    // Has to be decided before the subtraction, which wraps when the digit was one too large.
    // Adding the divisor back once repairs that, and its carry cancels the wrapped top limb.
    const bool negative = un[j + n] < borrow;
    un[j + n] -= borrow;
    if (negative) {
      qhat--;
      un[j + n] += addLimbs(un + j, vn, n);
    }
    q[j] = static_cast<Limb>(qhat);
  }
  // The remainder was scaled by 2^s like the operands, so it is shifted back. For the last limb
  // un[n] is read, which exists because un has m + 1 limbs and m >= n.
  for (size_t i = 0; i < n; i++) r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
}

}  // namespace

size_t effectiveLength(Bytes a) {
  size_t n = a.size();
  while (n && a[n - 1] == 0) n--;
  return n;
}

uint64_t bitLength(Bytes a) {
  const size_t n = effectiveLength(a);
  if (!n) return 0;
  // Full bytes below the top one, plus the bits used in it: bytes 00 05 give 8 + 3 = 11.
  return uint64_t{n - 1} * 8 + static_cast<uint64_t>(std::bit_width(a[n - 1]));
}

int compareMagnitudes(Bytes a, Bytes b) {
  const size_t na = effectiveLength(a), nb = effectiveLength(b);
  // Once leading zeros are ignored, the longer magnitude is the larger. Only equal lengths need
  // the bytes, from the top down, where the first difference decides.
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

uint8_t addMagnitudes(Bytes a, Bytes b, OutBytes out) {
  a = a.first(effectiveLength(a));
  b = b.first(effectiveLength(b));
  // The extra limb holds the carry bit when out.size() is a multiple of 8: for 8 output bytes it
  // is bit 0 of limb 1. With a one-byte output, FF + 01 stores 00 and answers bit 8, which is 1.
  const size_t n = limbsFor(out.size()) + 1;
  LimbBuffer x(n), y(n);
  loadLimbs(a, x.data);
  loadLimbs(b, y.data);
  addLimbs(x.data, y.data, n);
  storeLimbs(x.data, n, out);
  const size_t top = out.size();  // bit `top * 8` of the sum is the carry
  return static_cast<uint8_t>((x.data[top / limbBytes] >> (8 * (top % limbBytes))) & 1);
}

void subtractMagnitudes(Bytes a, Bytes b, OutBytes out) {
  a = a.first(effectiveLength(a));
  b = b.first(effectiveLength(b));
  // Sized by a alone; b fits as well because |b| <= |a|, which also means no borrow is left after
  // the top limb.
  const size_t n = limbsFor(a.size());
  LimbBuffer x(n), y(n);
  loadLimbs(a, x.data);
  loadLimbs(b, y.data);
  Limb borrow = 0;
  for (size_t i = 0; i < n; i++) {
    const Limb d = x.data[i] - y.data[i] - borrow;
    // Reads x before d replaces it. Equal limbs borrow again only if a borrow came in, as in 5 - 5
    // - 1.
    borrow = (x.data[i] < y.data[i]) || (x.data[i] == y.data[i] && borrow);
    x.data[i] = d;
  }
  storeLimbs(x.data, n, out);
}

MORROW_NO_MEMCPY_CALLS void multiplyMagnitudes(Bytes a, Bytes b, OutBytes out) {
  a = a.first(effectiveLength(a));
  b = b.first(effectiveLength(b));
  // A zero operand has no limbs, while the multiply routines read at least one from each.
  if (a.empty() || b.empty()) return std::fill(out.begin(), out.end(), uint8_t{0});
  const size_t na = limbsFor(a.size()), nb = limbsFor(b.size());
  if (na <= shortLimbs && nb <= shortLimbs) {  // no buffers to set up or clear
    // Can stay uninitialised: loadShort fills every limb in use and multiplyShort writes all na +
    // nb result limbs.
    std::array<Limb, shortLimbs> x, y;
    std::array<Limb, 2 * shortLimbs> r;
    loadShort(a, x.data());
    loadShort(b, y.data());
    if (na < nb) multiplyShort(y.data(), nb, x.data(), na, r.data());
    else multiplyShort(x.data(), na, y.data(), nb, r.data());
    return storeShort(r.data(), na + nb, out);
  }
  LimbBuffer x(na), y(nb), r(na + nb);
  loadLimbs(a, x.data);
  loadLimbs(b, y.data);
  multiplyLimbs(x.data, na, y.data, nb, r.data);
  storeLimbs(r.data, na + nb, out);
}

void divideMagnitudes(Bytes a, Bytes b, OutBytes quotient, OutBytes remainder) {
  a = a.first(effectiveLength(a));
  b = b.first(effectiveLength(b));
  const size_t m = limbsFor(a.size()), n = limbsFor(b.size());
  // Fewer limbs than the divisor means quotient 0 and remainder a. When the limb counts are equal
  // and a is still smaller, divideLimbs arrives at the same result.
  if (m < n) {  // |a| < |b|
    std::fill(quotient.begin(), quotient.end(), uint8_t{0});
    std::fill(remainder.begin(), remainder.end(), uint8_t{0});
    std::copy(a.begin(), a.end(), remainder.begin());
    return;
  }
  LimbBuffer u(m), v(n), q(m - n + 1), r(n);
  loadLimbs(a, u.data);
  loadLimbs(b, v.data);
  divideLimbs(u.data, m, v.data, significantLimbs(v.data, n), q.data, r.data);
  storeLimbs(q.data, m - n + 1, quotient);
  storeLimbs(r.data, n, remainder);
}

void shiftLeft(Bytes a, uint64_t shift, OutBytes out) {
  const uint64_t byteShift = shift / 8;
  const unsigned bitShift = static_cast<unsigned>(shift % 8);
  std::fill(out.begin(), out.end(), uint8_t{0});
  // Everything is shifted out of range, and the zeros already written are the answer. Returning
  // here also keeps room from wrapping below zero.
  if (byteShift >= out.size()) return;
  const size_t room = out.size() - static_cast<size_t>(byteShift);
  const size_t n = std::min(effectiveLength(a), room);
  uint8_t* o = out.data() + byteShift;
  if (bitShift == 0) {
    std::copy(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), o);
    return;
  }
  unsigned carry = 0;
  for (size_t i = 0; i < n; i++) {
    o[i] = static_cast<uint8_t>((a[i] << bitShift) | carry);
    // The bits pushed out of this byte enter the next one. FF shifted by 11 has byteShift 1 and
    // bitShift 3, giving 00 F8 07, where 07 is the carry stored after the loop.
    carry = a[i] >> (8 - bitShift);
  }
  // With no room left the carry is dropped, so the output holds the value only if it was sized for
  // it.
  if (n < room) o[n] = static_cast<uint8_t>(carry);
}

void shiftRight(Bytes a, uint64_t shift, OutBytes out) {
  const uint64_t byteShift = shift / 8;
  const unsigned bitShift = static_cast<unsigned>(shift % 8);
  std::fill(out.begin(), out.end(), uint8_t{0});
  if (byteShift >= a.size()) return;
  const size_t n = std::min(a.size() - static_cast<size_t>(byteShift), out.size());
  const uint8_t* s = a.data() + byteShift;
  const size_t available = a.size() - static_cast<size_t>(byteShift);
  for (size_t i = 0; i < n; i++) {
    // Bounded by the bytes of a, not by n: with a short output, the last byte written still needs
    // the low bits of the source byte above it. Bytes 00 12 shifted by 4 give 20 01.
    const unsigned high = i + 1 < available ? s[i + 1] : 0;
    out[i] = static_cast<uint8_t>(bitShift ? (s[i] >> bitShift) | (high << (8 - bitShift)) : s[i]);
  }
}

void bitLogic(Bytes a, Bytes b, LogicOp op, OutBytes out) {
  for (size_t i = 0; i < out.size(); i++) {
    // Bytes past an operand's end read as 0, so there bitAnd gives 0 while bitOr and bitXor pass
    // the longer operand through.
    const uint8_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    out[i] = static_cast<uint8_t>(op == LogicOp::bitAnd ? x & y : op == LogicOp::bitOr ? x | y : x ^ y);
  }
}

bool anyBitInRange(Bytes a, uint64_t from, uint64_t to) {
  // Clamping to the highest 1 bit keeps every index below inside a and bounds the loop for a huge
  // `to`. For a zero value `to` becomes 0 and the next test answers false.
  to = std::min(to, bitLength(a));
  if (from < 1 || to < from) return false;
  for (uint64_t bit = from - 1; bit < to;) {
    const size_t index = static_cast<size_t>(bit / 8);
    const unsigned low = static_cast<unsigned>(bit % 8);
    // Takes as many bits as lie in this byte and in the range. From 5 to 12, the first step covers
    // 4 bits with mask F0 and the second 4 bits with mask 0F.
    const uint64_t count = std::min<uint64_t>(8 - low, to - bit);
    const unsigned mask = ((1u << count) - 1) << low;
    if (a[index] & mask) return true;
    bit += count;
  }
  return false;
}

}  // namespace largeint
