// Decoding the symbols of one compressed block (primitiveInflateDecompressBlock).
//
// The image's tables are walked exactly as laid out in zipCodec.h. For speed,
// each call first flattens the parts of both tables reachable within
// fastBits bits into a one-lookup table; anything unusual there (deep or
// malformed paths, zero-bit reads) is left to the exact walk, which also
// does all error checking. The bit buffer is filled greedily and settled at
// the end to the state a byte-at-a-time reader leaves.
#include <array>
#include <bit>
#include <cstring>

#include "plugins/zip/zipCodec.h"

namespace zip {
namespace {

constexpr uint32_t fastBits = 10;
constexpr uint32_t fastSize = 1u << fastBits;

// Fast entry: leaf bits 0-23, code length in bits 24-31; 0 = take the walk.
using FastTable = std::array<uint32_t, fastSize>;

inline bool isLeaf(uint32_t entry) { return ((entry >> 24) & 0x3F) == 0; }

void fillFast(FastTable& fast, std::span<const uint32_t> table, int64_t start, uint32_t bits,
              uint32_t prefix, uint32_t prefixLength, int hops) {
  if (bits > maxTableBits || start < 1 || prefixLength + bits > fastBits) return;
  for (uint32_t b = 0; b < (1u << bits); ++b) {
    int64_t index = start + b - tableIndexBias;
    if (index >= static_cast<int64_t>(table.size())) continue;
    uint32_t entry = table[index];
    uint32_t code = prefix | (b << prefixLength);
    uint32_t length = prefixLength + bits;
    if (isLeaf(entry)) {
      if (length == 0 || (entry >> 24) != 0) continue;
      uint32_t packed = (entry & 0xFFFFFF) | (length << 24);
      for (uint32_t r = code; r < fastSize; r += 1u << length) fast[r] = packed;
    } else if (hops < maxPointerHops) {
      fillFast(fast, table, entry & 0xFFFF, entry >> 24, code, length, hops + 1);
    }
  }
}

void buildFast(FastTable& fast, std::span<const uint32_t> table) {
  fast.fill(0);
  if (!table.empty()) fillFast(fast, table, firstTableStart, table[0] >> 24, 0, 0, 0);
}

enum class Status { ok, needInput, bad };

struct BitReader {
  const uint8_t* source;
  int64_t sourceSize;  // bytes of the source object; beyond them input reads as 0
  int64_t position;    // 0-based index of the last byte taken into the buffer
  int64_t limit;       // 0-based index of the last byte that may be taken
  uint64_t buffer;     // bits above count are 0 or the true next input bits
  uint32_t count;

  // Tops the buffer up to at least 56 bits, or to the source limit.
  void refill() {
    if constexpr (std::endian::native == std::endian::little) {
      if (limit - position >= 8 && position + 9 <= sourceSize) {
        uint64_t word;
        std::memcpy(&word, source + position + 1, 8);
        buffer |= word << count;
        uint32_t taken = (63 - count) >> 3;
        position += taken;
        count += taken * 8;
        return;
      }
    }
    while (count <= 55 && position < limit) {
      ++position;
      buffer |= static_cast<uint64_t>(position < sourceSize ? source[position] : 0) << count;
      count += 8;
    }
  }

  bool ensure(uint32_t n) {
    if (count < n) refill();
    return count >= n;
  }

  uint32_t take(uint32_t n) {
    uint32_t value = static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
    buffer >>= n;
    count -= n;
    return value;
  }
};

// The exact walk over the image's table.
uint32_t walk(BitReader& in, std::span<const uint32_t> table, Status& status) {
  if (table.empty()) return status = Status::bad, 0;
  uint32_t bits = table[0] >> 24;
  int64_t start = firstTableStart;
  for (int hops = 0;;) {
    if (bits > maxTableBits) return status = Status::bad, 0;
    if (!in.ensure(bits)) return status = Status::needInput, 0;
    int64_t index = start + in.take(bits) - tableIndexBias;
    if (index >= static_cast<int64_t>(table.size())) return status = Status::bad, 0;
    uint32_t entry = table[index];
    if (isLeaf(entry)) return entry;
    start = entry & 0xFFFF;
    bits = entry >> 24;
    if (start < 1 || ++hops > maxPointerHops) return status = Status::bad, 0;
  }
}

inline uint32_t decode(BitReader& in, const FastTable& fast, std::span<const uint32_t> table,
                       Status& status) {
  if (in.count < fastBits) in.refill();
  uint32_t f = fast[in.buffer & (fastSize - 1)];
  uint32_t length = f >> 24;
  if (length != 0 && length <= in.count) {
    in.buffer >>= length;
    in.count -= length;
    return f & 0xFFFFFF;
  }
  return walk(in, table, status);
}

// Extra bits after a code: a count above 16 is an error.
inline uint32_t extraBits(BitReader& in, int64_t n, Status& status) {
  if (n <= 0) return 0;
  if (n > 16) return status = Status::bad, 0;
  if (!in.ensure(static_cast<uint32_t>(n))) return status = Status::needInput, 0;
  return in.take(static_cast<uint32_t>(n));
}

}  // namespace

bool inflateBlock(InflateStream& s, std::span<const uint32_t> literalTable,
                  std::span<const uint32_t> distanceTable) {
  if (s.readLimit < 0 || s.sourcePosition < 0 || s.bitCount < 0 || s.bitCount > 32) return false;
  uint8_t* out = s.output.data();
  const int64_t outLast = static_cast<int64_t>(s.output.size()) - 1;
  int64_t r = s.readLimit - 1;  // index of the last byte produced
  int64_t state = s.state;

  BitReader in{s.source.data(), static_cast<int64_t>(s.source.size()), s.sourcePosition - 1,
               s.sourceLimit - 1, 0, static_cast<uint32_t>(s.bitCount)};
  in.buffer = s.bitBuffer & ((uint64_t{1} << in.count) - 1);
  const int64_t startPosition = in.position;

  if (r < outLast && in.position <= in.limit) {
    FastTable fastLiterals, fastDistances;
    buildFast(fastLiterals, literalTable);
    buildFast(fastDistances, distanceTable);
    Status status = Status::ok;
    while (r < outLast) {
      const BitReader saved = in;
      uint32_t v = decode(in, fastLiterals, literalTable, status);
      if (status != Status::ok) {
        if (status == Status::bad) return false;
        in = saved;
        break;
      }
      if (v < 256) {
        out[++r] = static_cast<uint8_t>(v);
        continue;
      }
      if (v == 256) {
        state &= 1;
        break;
      }
      int64_t length = (v & 0xFFFF) + extraBits(in, static_cast<int64_t>(v >> 16) - 1, status);
      uint32_t w = status == Status::ok ? decode(in, fastDistances, distanceTable, status) : 0;
      int64_t distance = (w & 0xFFFF) + (status == Status::ok ? extraBits(in, w >> 16, status) : 0);
      if (status != Status::ok) {
        if (status == Status::bad) return false;
        in = saved;
        break;
      }
      if (r + length >= outLast) {
        in = saved;  // the image makes room and calls again
        break;
      }
      // A zero length would loop without progress; a distance may not reach
      // before the first byte produced.
      if (length == 0 || distance == 0 || distance > r + 1) return false;
      uint8_t* to = out + r + 1;
      const uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, static_cast<size_t>(length));
      } else if (distance == 1) {
        std::memset(to, *from, static_cast<size_t>(length));
      } else {
        for (int64_t i = 0; i < length; ++i) to[i] = from[i];
      }
      r += length;
    }
  }

  // Give back whole bytes a byte-at-a-time reader would not have taken yet.
  while (in.count >= 8 && in.position > startPosition) {
    --in.position;
    in.count -= 8;
  }
  s.readLimit = r + 1;
  s.state = state;
  s.bitBuffer = in.buffer & ((uint64_t{1} << in.count) - 1);
  s.bitCount = in.count;
  s.sourcePosition = in.position + 1;
  return true;
}

}  // namespace zip
