// The deflate match finder and block collector (primitiveDeflateBlock) and the
// hash table slide (primitiveDeflateUpdateHashTable).
//
// Hashing: the hash of the three bytes at p comes from the running hash and
// the byte at p + 2: h := ((h << 5) XOR byte) AND 0x7FFF. Bytes beyond the
// collection hash as 0 and never match, so every read stays inside it.
#include <bit>
#include <cstring>

#include "plugins/zip/zipCodec.h"
#include "plugins/zip/zipTables.h"

namespace zip {

uint32_t lengthCodeOf(int64_t length) { return lengthCodes[length - 3]; }

uint32_t distanceCodeOf(int64_t distance) {
  return distanceCodes[distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7)];
}

namespace {

struct Deflater {
  const uint8_t* input;
  int64_t size;       // bytes in the collection
  int64_t end;        // position: matches never extend past it
  uint32_t* head;
  uint32_t* tail;
  uint32_t hash;
  int64_t chainLength;
  int64_t goodMatch;

  uint32_t byteAt(int64_t p) const { return p < size ? input[p] : 0; }

  uint32_t nextHash(uint32_t h, int64_t p) const { return ((h << 5) ^ byteAt(p + 2)) & hashMask; }

  void insert(int64_t p) {
    hash = nextHash(hash, p);
    uint32_t previous = head[hash];
    head[hash] = static_cast<uint32_t>(p);
    tail[p & hashMask] = previous;
  }

  // Length of the match between p and m (m < p), as the finder measures it.
  int64_t compare(int64_t p, int64_t m, int64_t best) const {
    const int64_t available = size - p;  // bytes at p inside the collection
    if (best >= available) return 0;
    uint16_t a, b;  // the bytes at best - 1 and best, in one compare
    std::memcpy(&a, input + p + best - 1, 2);
    std::memcpy(&b, input + m + best - 1, 2);
    if (a != b || input[p] != input[m]) return 0;
    if (input[p + 1] != input[m + 1]) return 1;
    const int64_t most = available < maxMatch ? available : maxMatch;
    int64_t length = 2;
    if constexpr (std::endian::native == std::endian::little) {
      while (length + 8 <= most) {
        uint64_t a, b;
        std::memcpy(&a, input + p + length, 8);
        std::memcpy(&b, input + m + length, 8);
        if (uint64_t x = a ^ b) return length + (std::countr_zero(x) >> 3);
        length += 8;
      }
    }
    while (length < most && input[p + length] == input[m + length]) ++length;
    return length;
  }

  struct Match {
    int64_t length;
    int64_t position;
  };

  // The best match at p, starting from the best one known so far.
  Match find(int64_t p, Match best) const {
    if (best.length >= maxMatch) return best;
    int64_t m = head[nextHash(hash, p)];
    if (p - m < 1 || p - m > 32767) return best;
    const int64_t limit = p > windowSize ? p - windowSize : 0;
    int64_t chain = chainLength;
    int64_t bestLength = best.length;
    for (;;) {
      int64_t length = compare(p, m, bestLength);
      if (p + length > end) length = end - p;
      if (length == 3 && p - m > 8192) length = 2;
      if (length > bestLength) {
        best = {length, m};
        bestLength = length;
        if (bestLength >= maxMatch || bestLength > goodMatch) break;
      }
      if (--chain <= 0) break;
      m = tail[m & hashMask];
      // A corrupted chain may point anywhere: only strictly earlier
      // positions inside the window are followed.
      if (m <= limit || m >= p) break;
    }
    return best;
  }
};

}  // namespace

DeflateAnswer deflateBlock(DeflateStream& s, int64_t lastIndex, int64_t chainLength,
                           int64_t goodMatch) {
  const int64_t size = static_cast<int64_t>(s.collection.size());
  const int64_t capacity = static_cast<int64_t>(s.literals.size());
  if (static_cast<int64_t>(s.hashHead.size()) != hashTableSize ||
      static_cast<int64_t>(s.hashTail.size()) != hashTableSize ||
      static_cast<int64_t>(s.literalFrequencies.size()) != literalFrequencyCount ||
      static_cast<int64_t>(s.distanceFrequencies.size()) != distanceFrequencyCount ||
      static_cast<int64_t>(s.distances.size()) < capacity)
    return DeflateAnswer::failed;
  if (s.literalCount < 0 || s.literalCount > capacity || s.blockPosition < 0 || s.position < 0 ||
      s.position > size || (s.blockPosition <= lastIndex && lastIndex >= size))
    return DeflateAnswer::failed;

  if (s.blockPosition > lastIndex) return DeflateAnswer::moreInput;
  if (s.literalCount == capacity) return DeflateAnswer::blockFull;

  Deflater d{s.collection.data(), size, s.position, s.hashHead.data(), s.hashTail.data(),
             static_cast<uint32_t>(s.hashValue), chainLength, goodMatch};
  uint8_t* literals = s.literals.data();
  uint32_t* distances = s.distances.data();
  uint32_t* literalFrequencies = s.literalFrequencies.data();
  uint32_t* distanceFrequencies = s.distanceFrequencies.data();
  int64_t count = s.literalCount;
  int64_t matches = s.matchCount;
  int64_t p = s.blockPosition;
  bool full = false;
  bool pending = false;
  Deflater::Match here{};

  while (p <= lastIndex) {
    if (!pending) {
      here = d.find(p, {2, p});
      d.insert(p);
    }
    Deflater::Match next = d.find(p + 1, here);
    if (here.length >= next.length && here.length >= 3) {
      const int64_t distance = p - here.position;
      literals[count] = static_cast<uint8_t>(here.length - 3);
      distances[count] = static_cast<uint32_t>(distance);
      ++literalFrequencies[lengthCodeOf(here.length)];
      ++distanceFrequencies[distanceCodeOf(distance)];
      ++count;
      ++matches;
      for (int64_t q = p + 1; q < p + here.length; ++q) d.insert(q);
      p += here.length;
      pending = false;
    } else {
      const uint8_t literal = s.collection[p];
      literals[count] = literal;
      distances[count] = 0;
      ++literalFrequencies[literal];
      ++count;
      ++p;
      pending = false;
      if (p <= lastIndex && count < capacity) {
        d.insert(p);
        here = next;
        pending = true;
      }
    }
    if (count == capacity) {
      full = true;
      break;
    }
  }

  s.hashValue = d.hash;
  s.blockPosition = p;
  s.literalCount = count;
  s.matchCount = matches;
  return full ? DeflateAnswer::blockFull : DeflateAnswer::moreInput;
}

bool updateHashTable(std::span<uint32_t> table, int64_t delta) {
  if (delta < 0) return false;  // a negative delta would wrap the positions
  for (uint32_t& w : table) w = w < delta ? 0 : static_cast<uint32_t>(w - delta);
  return true;
}

}  // namespace zip
