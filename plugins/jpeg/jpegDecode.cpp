// JPEGReaderPlugin's inner loops: bit reader, block decode, inverse DCT and
// colour conversion, in the operation order of the image's decoder.
#include "plugins/jpeg/jpegDecode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cpuFeatures.h"

// The widest loops are also built for AVX2 and picked on first use (not by
// target clones: their resolver asks the processor everything at start-up).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define MORROW_JPEG_WIDE 1
#else
#define MORROW_JPEG_WIDE 0
#endif

namespace jpeg {

namespace {

// Eight 32-bit lanes: the inverse transform runs one column (first pass) or
// row (second pass) in each, the colour conversion one pixel. The helpers
// that take or answer them are always inlined, so no vector crosses a call
// and GCC's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Lanes __attribute__((vector_size(32)));
typedef uint32_t UnsignedLanes __attribute__((vector_size(32)));

constexpr int64_t smallIntegerMin = -(int64_t{1} << 30), smallIntegerMax = (int64_t{1} << 30) - 1;

// Appends bytes while the buffer holds at most 16 bits (1 to 3 bytes).
void refill(BitStream& s) {
  while (s.position < s.readLimit && s.bitCount <= 16) {
    const uint8_t byte = s.data[static_cast<size_t>(s.position++)];
    if (byte == 0xFF) [[unlikely]] {
      if (s.position < s.readLimit && s.data[static_cast<size_t>(s.position)] == 0) {
        ++s.position;
      } else {
        --s.position;  // a marker or the end: leave it for the image
        return;
      }
    }
    s.bitBuffer = (s.bitBuffer << 8) | byte;
    s.bitCount += 8;
  }
}

inline int32_t takeBits(BitStream& s, int32_t n) {
  if (s.bitCount < n) [[unlikely]] {
    if (s.bitCount <= 16) refill(s);
    if (s.bitCount < n) return -1;
  }
  s.bitCount -= n;
  const uint32_t v = static_cast<uint32_t>(s.bitBuffer >> s.bitCount) & ((1u << n) - 1);
  s.bitBuffer &= (uint64_t{1} << s.bitCount) - 1;
  return static_cast<int32_t>(v);
}

// T.81 F.2.2.1: the s-bit value v (1 <= s <= 16), negative when its top bit
// is clear. Without a branch: the sign of a coefficient is a coin toss.
int32_t extend(int32_t v, int32_t s) {
  const int32_t clear = static_cast<int32_t>(~(static_cast<uint32_t>(v) >> (s - 1)) & 1);
  return v - (clear << s) + clear;
}


}  // namespace

int32_t readBits(BitStream& s, int32_t n) { return takeBits(s, n); }

namespace {
// The level-by-level walk of a Huffman table, reading through `read(n)`.
template <typename Read>
int32_t walkLevels(std::span<const uint32_t> table, Read read) {
  if (table.empty()) return -1;
  uint32_t bits = table[0] >> 24;
  uint64_t base = 2;
  for (;;) {
    if (bits < 1 || bits > 16) return -1;
    const int32_t v = read(static_cast<int32_t>(bits));
    if (v < 0) return -1;
    const uint64_t index = static_cast<uint64_t>(v) + base - 1;
    if (index >= table.size()) return -1;
    const uint32_t word = table[index];
    if (word >= 0x11000000) return -1;
    if (((word >> 24) & 0x3F) == 0) return static_cast<int32_t>(word);
    bits = word >> 24;
    base = word & 0xFFFF;
  }
}
}  // namespace

int32_t decodeSymbol(BitStream& s, std::span<const uint32_t> table) {
  return walkLevels(table, [&](int32_t n) { return takeBits(s, n); });
}

namespace {

// The block decoder reads through its own reader, which takes bytes well
// ahead into a 64-bit buffer, and keeps account of where readBits' reader
// would be: that one refills only when a read finds fewer bits than it
// needs, and then to just over 16. `lead` counts the bytes taken here that
// it would not have taken yet. Both have consumed the same bits, so it holds
// count - 8 * lead of them; the stream a decode leaves is the one readBits
// would leave.
struct AheadReader {
  const uint8_t* data;
  int64_t start, position, limit;
  uint64_t buffer;  // the low count bits, the first to read highest
  int32_t count;
  int32_t lead = 0;
  bool ended = false;  // a marker or the end of the data stopped the taking

  explicit AheadReader(const BitStream& s)
      : data(s.data.data()),
        start(s.position),
        position(s.position),
        limit(s.readLimit),
        buffer(s.bitCount >= 64 ? s.bitBuffer : s.bitBuffer & ((uint64_t{1} << s.bitCount) - 1)),
        count(s.bitCount) {}

  [[gnu::always_inline]] void fill() {
    while (count <= 56) {
      if (count <= 32 && position + 4 <= limit) {
        // Four bytes at once when none of them is 0xFF.
        uint32_t word;
        std::memcpy(&word, data + position, sizeof word);
        word = __builtin_bswap32(word);
        if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
          buffer = buffer << 32 | word;
          count += 32;
          lead += 4;
          position += 4;
          continue;
        }
      }
      if (position >= limit) {
        ended = true;
        return;
      }
      const uint8_t byte = data[position];
      if (byte == 0xFF) [[unlikely]] {
        if (position + 1 >= limit || data[position + 1] != 0) {
          ended = true;  // a marker, or a 0xFF at the end: left for the image
          return;
        }
        ++position;
      }
      ++position;
      buffer = buffer << 8 | byte;
      count += 8;
      ++lead;
    }
  }

  int32_t held() const { return count - 8 * lead; }

  // readBits' reader refilling, as it does when it holds h bits and finds
  // them too few: it takes bytes until it holds more than 16 or none are
  // left. Answers what it then holds.
  int32_t refillFrom(int32_t h) {
    while (h <= 16) {
      if (lead == 0) {
        if (ended) break;
        fill();
        if (lead == 0) break;
      }
      --lead;
      h += 8;
    }
    return h;
  }

  // n bits (1..16) as readBits reads them, or -1 consuming nothing.
  int32_t read(int32_t n) {
    const int32_t h = held();
    if (h < n && refillFrom(h) < n) return -1;
    count -= n;
    return static_cast<int32_t>(static_cast<uint32_t>(buffer >> count) & ((1u << n) - 1));
  }

  // The stream readBits' reader leaves: the bytes taken ahead given back.
  void leave(BitStream& s) const {
    int64_t p = position;
    for (int32_t i = 0; i < lead; ++i) p -= p - 2 >= start && data[p - 1] == 0 && data[p - 2] == 0xFF ? 2 : 1;
    const int32_t h = held();
    s.position = p;
    s.bitCount = h;
    s.bitBuffer = h == 0 ? 0 : (buffer >> (count - h)) & ((uint64_t{1} << h) - 1);
  }
};

// The level-by-level walk of decodeSymbol over the reader.
[[gnu::noinline]] int32_t walk(AheadReader& r, std::span<const uint32_t> table) {
  return walkLevels(table, [&](int32_t n) { return r.read(n); });
}

// A table's codes that end within the next lookaheadBits bits, indexed by
// those bits: the symbol in bits 0-15, the bits the levels read in 16-19,
// and in 20-30 where the levels end (bit 20 + e - 1 for a level ending e
// bits in); 0 where the walk goes deeper, meets an error or a symbol of
// 2^16 or more.
constexpr int lookaheadBits = 11;
struct Lookahead {
  size_t tableSize;
  std::vector<uint32_t> words;  // the words of the table the entries were built from
  std::array<uint32_t, 1 << lookaheadBits> entries;
};

void build(Lookahead& l, std::span<const uint32_t> table) {
  size_t read = 1;
  for (uint32_t v = 0; v < l.entries.size(); ++v) {
    uint32_t entry = 0, bits = table[0] >> 24, ends = 0;
    uint64_t base = 2;
    for (int used = 0;;) {
      if (bits < 1 || bits > 16 || used + int(bits) > lookaheadBits) break;
      used += int(bits);
      ends |= 1u << (used - 1);
      const uint64_t index = ((v >> (lookaheadBits - used)) & ((1u << bits) - 1)) + base - 1;
      if (index >= table.size()) break;
      read = std::max<size_t>(read, index + 1);
      const uint32_t word = table[index];
      if (word >= 0x11000000) break;
      if (((word >> 24) & 0x3F) == 0) {
        if (word < 0x10000) entry = word | uint32_t(used) << 16 | ends << 20;
        break;
      }
      bits = word >> 24;
      base = word & 0xFFFF;
    }
    l.entries[v] = entry;
  }
  l.tableSize = table.size();
  l.words.assign(table.begin(), table.begin() + ptrdiff_t(read));
}

// The lookahead of a table with these words (the image may change a table
// between calls, so a cached one serves only while its size and the words
// its entries were read from are equal; the walk reads the rest afresh).
// A new one never replaces `keep`, the other table of the same block.
const Lookahead& lookaheadFor(std::span<const uint32_t> table, const Lookahead* keep = nullptr) {
  static std::array<Lookahead, 4> cache;
  static size_t next = 0;
  for (const Lookahead& l : cache)
    if (l.tableSize == table.size() && !l.words.empty() &&
        std::memcmp(l.words.data(), table.data(), l.words.size() * sizeof(uint32_t)) == 0)
      return l;
  if (&cache[next] == keep) next = (next + 1) % cache.size();
  Lookahead& l = cache[next];
  next = (next + 1) % cache.size();
  build(l, table);
  return l;
}

// The next symbol, as walk would find it. An entry consumes its bits at once;
// if readBits' reader would refill on the way, it does so at the first level
// ending beyond what it holds, having read the levels before, and then holds
// more than the rest of the code needs (or everything there is).
[[gnu::always_inline]] inline int32_t symbol(AheadReader& r, std::span<const uint32_t> table, const Lookahead& l) {
  if (r.count < 32 && !r.ended) r.fill();
  const int32_t count = r.count;
  const uint32_t peek = count >= lookaheadBits ? static_cast<uint32_t>(r.buffer >> (count - lookaheadBits))
                                               : static_cast<uint32_t>(r.buffer << (lookaheadBits - count));
  const uint32_t entry = l.entries[peek & ((1u << lookaheadBits) - 1)];
  const int32_t used = static_cast<int32_t>((entry >> 16) & 15);
  if (entry == 0 || used > count) [[unlikely]] {
    // On a copy, so that the caller's reader never leaves its registers.
    AheadReader walked = r;
    const int32_t found = walk(walked, table);
    r = walked;
    return found;
  }
  const int32_t h = r.held();
  if (h < used) {
    const uint32_t before = (entry >> 20) & ((1u << h) - 1);
    const int32_t read = before ? 32 - __builtin_clz(before) : 0;
    r.refillFrom(h - read);
  }
  r.count -= used;
  return static_cast<int32_t>(entry & 0xFFFF);
}

// T.81 F.2.2.1 on the extra bits of a coefficient; cut off by the end of the
// data they give 0.
inline int32_t value(AheadReader& r, int32_t size) {
  const int32_t v = r.read(size);
  return v < 0 ? 0 : extend(v, size);
}

}  // namespace

constexpr std::array<uint8_t, 64> zigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool decodeBlock(std::span<int32_t, 64> block, int32_t& predictor, std::span<const uint32_t> dcTable,
                 std::span<const uint32_t> acTable, BitStream& stream) {
  if (dcTable.empty() || acTable.empty()) return false;
  const Lookahead& dcAhead = lookaheadFor(dcTable);
  const Lookahead& acAhead = lookaheadFor(acTable, &dcAhead);
  AheadReader r(stream);
  alignas(32) int32_t coefficients[64];
  const Lanes zero = {};
  for (int i = 0; i < 64; i += 8) std::memcpy(&coefficients[i], &zero, sizeof zero);
  const int32_t dcSize = symbol(r, dcTable, dcAhead);
  if (dcSize < 0 || dcSize > 16) return false;
  const int64_t dc = int64_t{predictor} + (dcSize > 0 ? value(r, dcSize) : 0);
  if (dc < smallIntegerMin || dc > smallIntegerMax) return false;
  coefficients[0] = static_cast<int32_t>(dc);
  int64_t k = 1;
  while (k <= 63) {
    const int32_t rs = symbol(r, acTable, acAhead);
    if (rs < 0) return false;
    const int32_t run = rs >> 4, size = rs & 15;
    if (size > 0) {
      const int32_t v = value(r, size);
      k += run;
      if (k > 63) return false;
      coefficients[zigzagToNatural[static_cast<size_t>(k)]] = v;
      ++k;
    } else if (run == 15) {
      k += 16;
    } else {
      break;
    }
  }
  std::memcpy(block.data(), coefficients, sizeof coefficients);
  predictor = static_cast<int32_t>(dc);
  r.leave(stream);
  return true;
}

// --- inverse DCT ---------------------------------------------------------------
namespace {

constexpr int constBits = 13, pass1Bits = 2;
constexpr int32_t fix0_298631336 = 2446, fix0_390180644 = 3196, fix0_541196100 = 4433, fix0_765366865 = 6270,
                  fix0_899976223 = 7373, fix1_175875602 = 9633, fix1_501321110 = 12299,
                  fix1_847759065 = 15137, fix1_961570560 = 16069, fix2_053119869 = 16819,
                  fix2_562915447 = 20995, fix3_072711026 = 25172;

// One 8-point pass over in[0], in[stride] ... in[7 * stride]: out[i] is the
// i-th output before descaling.
template <typename T>
[[gnu::always_inline]] inline void idct8(const T* in, int stride, T* out) {
  T z2 = in[2 * stride], z3 = in[6 * stride];
  T z1 = (z2 + z3) * fix0_541196100;
  const T tmp2e = z1 + z3 * -fix1_847759065;
  const T tmp3e = z1 + z2 * fix0_765366865;
  z2 = in[0];
  z3 = in[4 * stride];
  const T tmp0e = (z2 + z3) * int32_t{1 << constBits};
  const T tmp1e = (z2 - z3) * int32_t{1 << constBits};
  const T tmp10 = tmp0e + tmp3e, tmp13 = tmp0e - tmp3e, tmp11 = tmp1e + tmp2e, tmp12 = tmp1e - tmp2e;

  T tmp0 = in[7 * stride], tmp1 = in[5 * stride], tmp2 = in[3 * stride], tmp3 = in[1 * stride];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  T z4 = tmp1 + tmp3;
  const T z5 = (z3 + z4) * fix1_175875602;
  tmp0 = tmp0 * fix0_298631336;
  tmp1 = tmp1 * fix2_053119869;
  tmp2 = tmp2 * fix3_072711026;
  tmp3 = tmp3 * fix1_501321110;
  z1 = z1 * -fix0_899976223;
  z2 = z2 * -fix2_562915447;
  z3 = z3 * -fix1_961570560 + z5;
  z4 = z4 * -fix0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  out[0] = tmp10 + tmp3;
  out[7] = tmp10 - tmp3;
  out[1] = tmp11 + tmp2;
  out[6] = tmp11 - tmp2;
  out[2] = tmp12 + tmp1;
  out[5] = tmp12 - tmp1;
  out[3] = tmp13 + tmp0;
  out[4] = tmp13 - tmp0;
}

// Pass 1, down the columns of in (the 64 dequantized coefficients) into
// workspace. A column whose seven AC inputs are 0 gives eight copies of its
// scaled DC, as the full pass would.
template <typename T>
void columnPass(const T* in, T* workspace) {
  for (int column = 0; column < 8; ++column) {
    const T* c = &in[column];
    T out[8];
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      const T dc = c[0] * (T{1} << pass1Bits);
      for (T& v : out) v = dc;
    } else {
      idct8(c, 8, out);
      for (T& v : out) v = (v + (T{1} << (constBits - pass1Bits - 1))) >> (constBits - pass1Bits);
    }
    for (int row = 0; row < 8; ++row) workspace[row * 8 + column] = out[row];
  }
}

// Pass 2, along the rows, into samples; a row whose AC inputs are 0 is its
// scaled DC eight times.
template <typename T>
void rowPass(const T* workspace, std::span<int32_t, 64> block) {
  const auto sample = [](T v) {
    return v < -0x1FC0000 ? 0 : v >= 0x2000000 ? 255 : static_cast<int32_t>(v >> 18) + 127;
  };
  for (int row = 0; row < 8; ++row) {
    const T* r = &workspace[row * 8];
    int32_t* target = &block[row * 8];
    if ((r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7]) == 0) {
      const int32_t v = sample(r[0] * (T{1} << constBits));
      for (int column = 0; column < 8; ++column) target[column] = v;
    } else {
      T out[8];
      idct8(r, 1, out);
      for (int column = 0; column < 8; ++column) target[column] = sample(out[column]);
    }
  }
}

template <typename T>
void idctWith(std::span<int32_t, 64> block, const std::array<T, 64>& in) {
  std::array<T, 64> workspace;
  columnPass(in.data(), workspace.data());
  rowPass(workspace.data(), block);
}


// Every sum and product of one 8-point pass is at most 61214 times its
// largest input in magnitude (the sum of the absolute weights of the
// constants above), so inputs below 2^15 keep a pass inside 32 bits.


// The 8x8 transpose of rows, by the unpack-and-permute steps vector units
// do in a few instructions each.
[[gnu::always_inline]] inline void transpose(const Lanes (&rows)[8], Lanes (&columns)[8]) {
  Lanes pairs[8], quads[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    pairs[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    quads[i] = __builtin_shufflevector(pairs[i], pairs[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    quads[i + 1] = __builtin_shufflevector(pairs[i], pairs[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    quads[i + 2] = __builtin_shufflevector(pairs[i + 1], pairs[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    quads[i + 3] = __builtin_shufflevector(pairs[i + 1], pairs[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  #pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    columns[i] = __builtin_shufflevector(quads[i], quads[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    columns[i + 4] = __builtin_shufflevector(quads[i], quads[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Lanes whose value lies outside -limit < v < limit.
[[gnu::always_inline]] inline Lanes outsideOf(Lanes v, int32_t limit) {
  return reinterpret_cast<Lanes>(reinterpret_cast<UnsignedLanes>(v) + uint32_t(limit - 1) >= uint32_t(2 * limit - 1));
}

[[gnu::always_inline]] inline bool anyLane(Lanes v) {
  const auto halves = __builtin_shufflevector(v, v, 0, 1, 2, 3) | __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const auto quarter = halves | __builtin_shufflevector(halves, halves, 2, 3, 0, 1);
  return (quarter[0] | quarter[1]) != 0;
}

// The usual block, all in 32-bit lanes: coefficients below 2^15 and
// quantization values below 2^16 in magnitude (so each product is exact in
// 32 bits), dequantized values and the first pass's results below 2^15.
// Answers false, leaving block alone, for anything else. Reads everything
// before writing, so block and quantization may be the same words.
[[gnu::always_inline]] inline bool idctNarrowBody(int32_t* block, const int32_t* quantization) {
  Lanes in[8], out[8];
  Lanes outside = {}, ac = {};
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    Lanes b, q;
    std::memcpy(&b, block + 8 * r, sizeof b);
    std::memcpy(&q, quantization + 8 * r, sizeof q);
    outside |= outsideOf(b, 1 << 15) | outsideOf(q, 1 << 16);
    in[r] = reinterpret_cast<Lanes>(reinterpret_cast<UnsignedLanes>(b) * reinterpret_cast<UnsignedLanes>(q));
    outside |= outsideOf(in[r], 1 << 15);
    if (r == 0) b[0] = 0;  // the DC
    ac |= b;
  }
  if (anyLane(outside)) return false;
  if (!anyLane(ac)) {
    // Only a DC coefficient: both passes give 64 copies of its scaled value.
    const int32_t v = in[0][0] * (1 << (pass1Bits + constBits));
    const int32_t sample = v < -0x1FC0000 ? 0 : v >= 0x2000000 ? 255 : (v >> 18) + 127;
    #pragma GCC unroll 8
    for (int i = 0; i < 64; ++i) block[i] = sample;
    return true;
  }
  // First pass: lane c is column c, input k its k-th row.
  idct8(in, 1, out);
  #pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    out[r] = (out[r] + (1 << (constBits - pass1Bits - 1))) >> (constBits - pass1Bits);
    outside |= outsideOf(out[r], 1 << 15);
  }
  if (anyLane(outside)) return false;
  // Second pass: lane r is row r, input k its k-th first-pass result.
  Lanes columns[8], samples[8], rows[8];
  transpose(out, columns);
  idct8(columns, 1, out);
  #pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    const Lanes v = out[c];
    const Lanes low = v < -0x1FC0000, high = v >= 0x2000000;
    samples[c] = (((v >> 18) + 127) & ~(low | high)) | (high & 255);
  }
  transpose(samples, rows);
  std::memcpy(block, rows, sizeof rows);
  return true;
}

#if MORROW_JPEG_WIDE
[[gnu::target("avx2")]] bool idctNarrowAvx2(int32_t* block, const int32_t* quantization) {
  return idctNarrowBody(block, quantization);
}
#endif

bool idctNarrow(int32_t* block, const int32_t* quantization) {
#if MORROW_JPEG_WIDE
  if (cpu::hasAvx2()) return idctNarrowAvx2(block, quantization);
#endif
  return idctNarrowBody(block, quantization);
}

}  // namespace

void idctInt(std::span<int32_t, 64> block, std::span<const int32_t, 64> quantization) {
  if (idctNarrow(block.data(), quantization.data())) [[likely]]
    return;
  // Below 2^38 per dequantized coefficient no sum of either pass leaves 63 bits.
  constexpr int64_t wideLimit = int64_t{1} << 38;
  uint32_t ac = 0;
  for (int i = 1; i < 64; ++i) ac |= static_cast<uint32_t>(block[i]);
  if (ac == 0) {
    // Only a DC coefficient: both passes give 64 copies of its scaled value.
    const int64_t dc = int64_t{block[0]} * quantization[0];
    if (dc < wideLimit && dc > -wideLimit) {
      const int64_t v = dc * (int64_t{1} << (pass1Bits + constBits));
      std::fill(block.begin(), block.end(), v < -0x1FC0000 ? 0 : v >= 0x2000000 ? 255 : static_cast<int32_t>(v >> 18) + 127);
      return;
    }
  }
  std::array<int64_t, 64> in;
  bool narrow = true;
  for (int i = 0; i < 64; ++i) {
    in[i] = int64_t{block[i]} * quantization[i];
    narrow &= in[i] < wideLimit && in[i] > -wideLimit;
  }
  if (narrow) {
    idctWith<int64_t>(block, in);
  } else {
    std::array<__int128, 64> wide;
    for (int i = 0; i < 64; ++i) wide[i] = in[i];
    idctWith<__int128>(block, wide);
  }
}

// --- colour conversion -----------------------------------------------------------
namespace {

// A component's samples in output order, row by row. The divisions by the
// divisors and by 8 are done once per column of the MCU (up to `tabled`
// pixels wide) and once per row; wider MCUs divide at every pixel.
struct Rows {
  static constexpr int64_t tabled = 1024;
  const ComponentSamples& c;
  int64_t rowLength;
  bool isTabled;
  std::array<int32_t, tabled> columnBlock, columnSample;

  explicit Rows(const ComponentSamples& component)
      : c(component), rowLength(int64_t{8} * component.mcuWidthInBlocks), isTabled(rowLength <= tabled) {
    if (!isTabled) return;
    for (int64_t i = 0; i < rowLength; ++i) {
      const int64_t sx = c.horizontalDivisor ? i / c.horizontalDivisor : i;
      columnBlock[size_t(i)] = int32_t(sx / 8);
      columnSample[size_t(i)] = int32_t(sx % 8);
    }
  }

  // Fills row[0 .. n-1] with the samples of output row y, columns x0 and on
  // (x0 + n <= rowLength).
  void fetch(int64_t y, int64_t x0, int64_t n, int32_t* row) const {
    const int64_t sy = c.verticalDivisor ? y / c.verticalDivisor : y;
    const int64_t rowBlock = c.blocksPerRow * (sy / 8), rowSample = (sy % 8) * 8;
    const int32_t* const* blocks = c.blocks.data() + rowBlock;
    if (isTabled) {
      for (int64_t x = 0; x < n; ++x) row[x] = blocks[columnBlock[size_t(x0 + x)]][rowSample + columnSample[size_t(x0 + x)]];
      return;
    }
    for (int64_t x = 0; x < n; ++x) {
      const int64_t sx = c.horizontalDivisor ? (x0 + x) / c.horizontalDivisor : x0 + x;
      row[x] = blocks[sx / 8][rowSample + sx % 8];
    }
  }
};

// Calls body(y, x0, n, start) for each piece of at most Rows::tabled pixels
// of each output row y (rows of rowLength pixels, the last may be short),
// starting at column x0 and at output index start.
template <typename Body>
void eachPiece(int64_t rowLength, size_t pixels, Body body) {
  const int64_t total = static_cast<int64_t>(pixels);
  for (int64_t start = 0, y = 0; start < total; start += rowLength, ++y) {
    const int64_t n = std::min(rowLength, total - start);
    for (int64_t x0 = 0; x0 < n; x0 += Rows::tabled) body(y, x0, std::min(Rows::tabled, n - x0), start + x0);
  }
}

int64_t blockNumberAt(const ComponentSamples& c, int64_t x, int64_t y) {
  const int64_t sx = c.horizontalDivisor ? x / c.horizontalDivisor : x;
  const int64_t sy = c.verticalDivisor ? y / c.verticalDivisor : y;
  return sx / 8 + int64_t{c.blocksPerRow} * (sy / 8);
}

// Clamps to 0..255, keeps the masked low bits as the next residual, and
// answers the value without them (1 where that leaves 0).
int64_t dither(int64_t v, int32_t& residual, int32_t mask) {
  v = std::clamp<int64_t>(v, 0, 255);
  residual = static_cast<int32_t>(v & mask);
  v &= 255 - int64_t{mask};
  return v == 0 ? 1 : v;
}

// The sample of output pixel i for a component whose rows are rowLength long.
int64_t sampleOf(const ComponentSamples& c, int64_t i) {
  const int64_t rowLength = int64_t{8} * c.mcuWidthInBlocks, x = i % rowLength, y = i / rowLength;
  const int64_t sx = c.horizontalDivisor ? x / c.horizontalDivisor : x;
  const int64_t sy = c.verticalDivisor ? y / c.verticalDivisor : y;
  return c.blocks[static_cast<size_t>(blockNumberAt(c, x, y))][(sy % 8) * 8 + sx % 8];
}

}  // namespace

bool componentCovers(const ComponentSamples& c, int64_t pixels) {
  const bool bothZero = c.horizontalDivisor == 0 && c.verticalDivisor == 0;
  if (!bothZero && (c.horizontalDivisor <= 0 || c.verticalDivisor <= 0)) return false;
  if (c.mcuWidthInBlocks <= 0 || c.blocksPerRow < 0) return false;
  if (pixels <= 0) return true;
  // Block numbers grow with x and y: the largest lies at the end of the last
  // full row or at the last pixel.
  const int64_t rowLength = int64_t{8} * c.mcuWidthInBlocks;
  const int64_t lastY = (pixels - 1) / rowLength, lastX = (pixels - 1) % rowLength;
  int64_t largest = blockNumberAt(c, lastX, lastY);
  if (lastY > 0) largest = std::max(largest, blockNumberAt(c, rowLength - 1, lastY - 1));
  return largest < static_cast<int64_t>(c.blocks.size());
}

namespace {

template <bool plain>
void convertColour(const Rows& yr, const Rows& cbr, const Rows& crr, std::span<uint32_t> out,
                   std::span<int32_t, 3> residuals, int32_t ditherMask) {
  int32_t r0 = residuals[0], r1 = residuals[1], r2 = residuals[2];
  std::array<int32_t, Rows::tabled> lums, blues, reds;
  eachPiece(yr.rowLength, out.size(), [&](int64_t y, int64_t x0, int64_t n, int64_t start) {
    yr.fetch(y, x0, n, lums.data()), cbr.fetch(y, x0, n, blues.data()), crr.fetch(y, x0, n, reds.data());
    uint32_t* target = out.data() + start;
    for (int64_t x = 0; x < n; ++x) {
      const int64_t lum = lums[size_t(x)], blue = blues[size_t(x)], red = reds[size_t(x)];
      int64_t r = lum + r0 + ((red * 91881 - 11668887) >> 16);
      int64_t g = lum + r1 - ((blue * 22554 - 2864358) >> 16) - ((red * 46802 - 5943854) >> 16);
      int64_t b = lum + r2 + ((blue * 116130 - 14748510) >> 16);
      if constexpr (plain) {
        // Mask 0 keeps no residual and turns a 0 channel into 1.
        r = std::clamp<int64_t>(r, 1, 255), g = std::clamp<int64_t>(g, 1, 255), b = std::clamp<int64_t>(b, 1, 255);
        r0 = r1 = r2 = 0;
      } else {
        r = dither(r, r0, ditherMask), g = dither(g, r1, ditherMask), b = dither(b, r2, ditherMask);
      }
      target[x] = 0xFF000000u + static_cast<uint32_t>(r * 65536 + g * 256 + b);
    }
  });
  residuals[0] = r0, residuals[1] = r1, residuals[2] = r2;
}

// The fast path below works on rows of up to fastRow pixels in int32 lanes:
// with samples in 0..255 every product of the conversion fits 32 bits. Its
// result is the generic one's.
constexpr int64_t fastRow = 2048;
typedef int32_t Quad __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes clampLanes(Lanes v, int32_t low, int32_t high) {
  v = v < low ? Lanes{} + low : v;
  return v > high ? Lanes{} + high : v;
}

// Eight samples of a component's row y starting at x (a multiple of 8 when
// full is set, else of 4 with four samples each taken twice), and the bits
// they have outside 0..255 ORed into seen. The samples are masked to 0..255
// so that what follows never overflows.
template <bool twice>
[[gnu::always_inline]] inline Lanes samplesAt(const int32_t* const* rowBlocks, int64_t rowSample, int64_t x,
                                              UnsignedLanes& seen) {
  Lanes v;
  if constexpr (twice) {
    Quad q;
    std::memcpy(&q, rowBlocks[x / 8] + rowSample + x % 8, sizeof q);
    v = __builtin_shufflevector(q, q, 0, 0, 1, 1, 2, 2, 3, 3);
  } else {
    std::memcpy(&v, rowBlocks[x / 8] + rowSample, sizeof v);
  }
  seen |= reinterpret_cast<UnsignedLanes>(v);
  return v & 255;
}

// Mask 0, Y at full resolution, Cb and Cr both divided by (hc, vc): the
// chroma terms of a row are computed once and shared by its vc rows of
// pixels. Answers false, having written nothing that counts, when a sample
// lies outside 0..255 (the caller then converts by the generic path).
template <int hc, int vc>
[[gnu::always_inline]] inline bool convertSubsampled(const ComponentSamples& y, const ComponentSamples& cb,
                                                     const ComponentSamples& cr, std::span<uint32_t> out) {
  const int64_t rowLength = int64_t{8} * y.mcuWidthInBlocks, total = static_cast<int64_t>(out.size());
  alignas(32) Lanes redTerms[fastRow / 8], greenTerms[fastRow / 8], blueTerms[fastRow / 8];
  UnsignedLanes seen = {};
  int64_t chromaRow = -1;
  for (int64_t start = 0, row = 0; start < total; start += rowLength, ++row) {
    const int64_t n = std::min(rowLength, total - start);
    if (row / vc != chromaRow) {
      chromaRow = row / vc;
      const int64_t blockRow = chromaRow / 8, rowSample = (chromaRow % 8) * 8;
      const int32_t* const* blues = cb.blocks.data() + int64_t{cb.blocksPerRow} * blockRow;
      const int32_t* const* reds = cr.blocks.data() + int64_t{cr.blocksPerRow} * blockRow;
      for (int64_t x = 0; x < n; x += 8) {
        const Lanes blue = samplesAt<hc == 2>(blues, rowSample, x / hc, seen);
        const Lanes red = samplesAt<hc == 2>(reds, rowSample, x / hc, seen);
        redTerms[x / 8] = (red * 91881 - 11668887) >> 16;
        greenTerms[x / 8] = ((blue * 22554 - 2864358) >> 16) + ((red * 46802 - 5943854) >> 16);
        blueTerms[x / 8] = (blue * 116130 - 14748510) >> 16;
      }
    }
    const int32_t* const* lums = y.blocks.data() + int64_t{y.blocksPerRow} * (row / 8);
    const int64_t rowSample = (row % 8) * 8;
    uint32_t* target = out.data() + start;
    for (int64_t x = 0; x < n; x += 8) {
      const Lanes lum = samplesAt<false>(lums, rowSample, x, seen);
      const Lanes r = clampLanes(lum + redTerms[x / 8], 1, 255);
      const Lanes g = clampLanes(lum - greenTerms[x / 8], 1, 255);
      const Lanes b = clampLanes(lum + blueTerms[x / 8], 1, 255);
      const Lanes pixels = (r << 16) | (g << 8) | b | int32_t(0xFF000000u);
      std::memcpy(target + x, &pixels, sizeof(int32_t) * size_t(std::min<int64_t>(8, n - x)));
    }
  }
  return !anyLane(reinterpret_cast<Lanes>(seen & ~0xFFu));
}

// Runs the fast path where it applies: false when it does not, or when it
// met a sample outside 0..255.
[[gnu::always_inline]] inline bool convertFastBody(const ComponentSamples& y, const ComponentSamples& cb,
                                                 const ComponentSamples& cr, std::span<uint32_t> out) {
  const auto full = [](const ComponentSamples& c) {
    return (c.horizontalDivisor == 0 && c.verticalDivisor == 0) || (c.horizontalDivisor == 1 && c.verticalDivisor == 1);
  };
  if (int64_t{8} * y.mcuWidthInBlocks > fastRow || !full(y) || cb.horizontalDivisor != cr.horizontalDivisor ||
      cb.verticalDivisor != cr.verticalDivisor)
    return false;
  if (full(cb)) return convertSubsampled<1, 1>(y, cb, cr, out);
  if (cb.horizontalDivisor == 2 && cb.verticalDivisor == 2) return convertSubsampled<2, 2>(y, cb, cr, out);
  if (cb.horizontalDivisor == 2 && cb.verticalDivisor == 1) return convertSubsampled<2, 1>(y, cb, cr, out);
  return false;
}

#if MORROW_JPEG_WIDE
[[gnu::target("avx2")]] bool convertFastAvx2(const ComponentSamples& y, const ComponentSamples& cb,
                                             const ComponentSamples& cr, std::span<uint32_t> out) {
  return convertFastBody(y, cb, cr, out);
}
#endif

bool convertFast(const ComponentSamples& y, const ComponentSamples& cb, const ComponentSamples& cr,
                 std::span<uint32_t> out) {
#if MORROW_JPEG_WIDE
  if (cpu::hasAvx2()) return convertFastAvx2(y, cb, cr, out);
#endif
  return convertFastBody(y, cb, cr, out);
}

}  // namespace

void colorConvert(const ComponentSamples& y, const ComponentSamples& cb, const ComponentSamples& cr,
                  std::span<uint32_t> out, std::span<int32_t, 3> residuals, int32_t ditherMask) {
  if (y.mcuWidthInBlocks != cb.mcuWidthInBlocks || y.mcuWidthInBlocks != cr.mcuWidthInBlocks) {
    // Components whose rows wrap at different widths: pixel by pixel.
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t lum = sampleOf(y, int64_t(i)), blue = sampleOf(cb, int64_t(i)), red = sampleOf(cr, int64_t(i));
      const int64_t r = lum + residuals[0] + ((red * 91881 - 11668887) >> 16);
      const int64_t g = lum + residuals[1] - ((blue * 22554 - 2864358) >> 16) - ((red * 46802 - 5943854) >> 16);
      const int64_t b = lum + residuals[2] + ((blue * 116130 - 14748510) >> 16);
      const int64_t rd = dither(r, residuals[0], ditherMask), gd = dither(g, residuals[1], ditherMask),
                    bd = dither(b, residuals[2], ditherMask);
      out[i] = 0xFF000000u + static_cast<uint32_t>(rd * 65536 + gd * 256 + bd);
    }
    return;
  }
  if (ditherMask == 0 && !out.empty() && convertFast(y, cb, cr, out)) {
    // Only the first pixel sees the incoming residuals; mask 0 leaves them 0.
    const int64_t lum = sampleOf(y, 0), blue = sampleOf(cb, 0), red = sampleOf(cr, 0);
    const int64_t r = std::clamp<int64_t>(lum + residuals[0] + ((red * 91881 - 11668887) >> 16), 1, 255);
    const int64_t g = std::clamp<int64_t>(
        lum + residuals[1] - ((blue * 22554 - 2864358) >> 16) - ((red * 46802 - 5943854) >> 16), 1, 255);
    const int64_t b = std::clamp<int64_t>(lum + residuals[2] + ((blue * 116130 - 14748510) >> 16), 1, 255);
    out[0] = 0xFF000000u + static_cast<uint32_t>(r * 65536 + g * 256 + b);
    residuals[0] = residuals[1] = residuals[2] = 0;
    return;
  }
  const Rows yr(y), cbr(cb), crr(cr);
  if (ditherMask == 0) {
    convertColour<true>(yr, cbr, crr, out, residuals, ditherMask);
  } else {
    convertColour<false>(yr, cbr, crr, out, residuals, ditherMask);
  }
}

void colorConvertGrayscale(const ComponentSamples& y, std::span<uint32_t> out, std::span<int32_t, 3> residuals,
                           int32_t ditherMask) {
  const Rows yr(y);
  std::array<int32_t, Rows::tabled> lums;
  int32_t green = residuals[1];
  eachPiece(yr.rowLength, out.size(), [&](int64_t row, int64_t x0, int64_t n, int64_t start) {
    yr.fetch(row, x0, n, lums.data());
    for (int64_t x = 0; x < n; ++x) {
      const int64_t v = dither(lums[x] + int64_t{green}, green, ditherMask);
      out[size_t(start + x)] = 0xFF000000u + static_cast<uint32_t>(v * 0x10101);
    }
  });
  residuals[1] = green;
}

}  // namespace jpeg
