// String, sound and bitmap-compression loops of MiscPrimitivePlugin.
#include "plugins/misc/miscLoops.h"

#include <algorithm>
#include <cstring>

namespace misc {

// These loops work on caller-supplied spans and allocate nothing; positions come in and go out
// counted from 1, and 0 reports that a search found nothing. Compression writes through a Writer
// that keeps counting when its output is full, so the same code can measure or store.
// Decompression reads through a Reader that remembers running out of input, and makes a checking
// pass over all runs before the pass that stores words.
int32_t compareStrings(std::span<const uint8_t> s1, std::span<const uint8_t> s2, std::span<const uint8_t> order) {
  const size_t common = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < common; ++i) {
    const uint8_t c1 = order[s1[i]], c2 = order[s2[i]];
    if (c1 != c2) return c1 < c2 ? 1 : 3;
  }
  // The common part matched, so the shorter string sorts first: "ab" against "abc" gives 1.
  if (s1.size() == s2.size()) return 2;
  return s1.size() < s2.size() ? 1 : 3;
}

int32_t stringHash(std::span<const uint8_t> string) {
  uint32_t h = static_cast<uint32_t>(string.size()) & 0x3FFFFF;
  // Masking at every step keeps h within 22 bits, so h * 31 + b stays far below 2^32 and the
  // result is never negative. The single byte 97 gives 1 * 31 + 97 = 128.
  for (const uint8_t b : string) h = (h * 31 + b) & 0x3FFFFF;
  return static_cast<int32_t>(h);
}

int32_t findFirstInString(std::span<const uint8_t> string, std::span<const uint8_t> map, int64_t start) {
  if (map.size() != tableSize) return 0;
  for (size_t i = static_cast<size_t>(start) - 1; i < string.size(); ++i)
    if (map[string[i]]) return static_cast<int32_t>(i + 1);
  return 0;
}

int32_t indexOfAscii(int64_t value, std::span<const uint8_t> string, int64_t start) {
  // memchr reduces its argument to one byte, so 256 would match a 0 byte without the range test.
  // The test on start keeps string.size() - from from wrapping.
  if (value < 0 || value > 255 || start > static_cast<int64_t>(string.size())) return 0;
  const size_t from = static_cast<size_t>(start) - 1;
  const void* found = std::memchr(string.data() + from, static_cast<int>(value), string.size() - from);
  return found ? static_cast<int32_t>(static_cast<const uint8_t*>(found) - string.data() + 1) : 0;
}

int32_t findSubstring(std::span<const uint8_t> key, std::span<const uint8_t> body, int64_t start,
                      std::span<const uint8_t> table) {
  // An empty key would have no key[0], and a key longer than the body would wrap the subtraction
  // below.
  if (key.empty() || key.size() > body.size()) return 0;
  const size_t last = body.size() - key.size();  // 0-based last start position
  const uint8_t first = table[key[0]];
  for (size_t p = static_cast<size_t>(start) - 1; p <= last; ++p) {
    // Both sides go through the table, so bytes with equal entries match. The first byte is
    // settled here, hence j starts at 1.
    if (table[body[p]] != first) continue;
    size_t j = 1;
    while (j < key.size() && table[body[p + j]] == table[key[j]]) ++j;
    if (j == key.size()) return static_cast<int32_t>(p + 1);
  }
  return 0;
}

void translate(std::span<uint8_t> string, int64_t start, int64_t stop, std::span<const uint8_t> table) {
  for (int64_t i = start; i <= stop; ++i) string[i - 1] = table[string[i - 1]];
}

void convert8BitSigned(std::span<const uint8_t> bytes, std::span<int16_t> samples) {
  // The byte is read as signed: 0x80 gives -128 * 256 = -32768 and 0x7F gives 32512, so both ends
  // fit 16 bits.
  for (size_t i = 0; i < bytes.size(); ++i) samples[i] = static_cast<int16_t>(static_cast<int8_t>(bytes[i]) * 256);
}

namespace {

struct Writer {
  std::span<uint8_t> out;
  size_t size = 0;
  void byte(uint32_t b) {
    if (size < out.size()) out[size] = static_cast<uint8_t>(b);
    // The count advances even when nothing is stored, so an empty span yields the size needed.
    ++size;
  }
  void word(uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) byte(w >> shift);
  }
  void number(uint64_t n) {
    if (n < 224) {
      byte(static_cast<uint32_t>(n));
    } else if (n <= 7935) {
      byte(224 + static_cast<uint32_t>(n >> 8));
      byte(static_cast<uint32_t>(n & 255));
    } else {
      byte(255);
      word(static_cast<uint32_t>(n));
    }
  }
};

bool bytesAllEqual(uint32_t w) { return w == (w & 0xFF) * 0x01010101u; }

}  // namespace

size_t compressBitmap(std::span<const uint32_t> words, std::span<uint8_t> out) {
  Writer w{out};
  const size_t size = words.size();
  w.number(size);
  size_t i = 0;
  while (i < size) {
    const uint32_t word = words[i];
    size_t j = i + 1;
    while (j < size && words[j] == word) ++j;
    const size_t k = j - i;
    if (k >= 2) {
      if (bytesAllEqual(word)) {
        // Three words of 0x07070707 become 3 * 4 + 1 = 13, then 7.
        w.number(uint64_t{k} * 4 + 1);
        w.byte(word & 0xFF);
      } else {
        w.number(uint64_t{k} * 4 + 2);
        w.word(word);
      }
      i = j;
    } else if (bytesAllEqual(word)) {
      // 5 is 1 * 4 + 1, a run of one word: two bytes in place of the five a literal would take.
      w.number(5);
      w.byte(word & 0xFF);
      i = j;
    } else {
      // Word i differs from its successor, so the stretch holds at least one word. For A B C C it
      // stops at the first C and the code is 2 * 4 + 3 = 11. A lone word of four equal bytes
      // inside the stretch stays literal.
      size_t m = i + 1;  // end of the literal stretch: the next equal pair, or the end
      while (m < size && !(m + 1 < size && words[m] == words[m + 1])) ++m;
      w.number(uint64_t{m - i} * 4 + 3);
      for (size_t l = i; l < m; ++l) w.word(words[l]);
      i = m;
    }
  }
  return w.size;
}

namespace {

struct Reader {
  std::span<const uint8_t> bytes;
  size_t position;
  bool ok = true;
  uint32_t byte() {
    // ok is never set back to true, so one test after several reads is enough.
    if (position >= bytes.size()) return ok = false, 0;
    return bytes[position++];
  }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  uint32_t number() {
    const uint32_t b = byte();
    if (b < 224) return b;
    if (b < 255) return (b - 224) << 8 | byte();
    return word();
  }
};

// One pass over the runs; writes into bitmap only when `write`.
bool decode(std::span<uint32_t> bitmap, std::span<const uint8_t> bytes, size_t from, bool write) {
  Reader r{bytes, from};
  size_t written = 0;
  while (r.position < bytes.size()) {
    const uint32_t code = r.number();
    const size_t n = code >> 2;
    // written never exceeds the bitmap's size, so comparing with the remaining room cannot wrap.
    if (!r.ok || n > bitmap.size() - written) return false;
    switch (code & 3) {
      case 0:
        break;
      case 1: {
        const uint32_t word = r.byte() * 0x01010101u;
        if (!r.ok) return false;
        if (write) std::fill_n(bitmap.begin() + written, n, word);
        written += n;
        break;
      }
      case 2: {
        const uint32_t word = r.word();
        if (!r.ok) return false;
        if (write) std::fill_n(bitmap.begin() + written, n, word);
        written += n;
        break;
      }
      case 3:
        // With all n words known to be present, the reads below cannot fail, and the checking pass
        // skips exactly what the writing pass consumes.
        if (n * 4 > bytes.size() - r.position) return false;
        if (write)
          for (size_t l = 0; l < n; ++l) bitmap[written + l] = r.word();
        else
          r.position += n * 4;
        written += n;
        break;
    }
  }
  // Runs that end before the bitmap is full are accepted; the remaining words keep their old
  // contents.
  return true;
}

}  // namespace

bool decompressBitmap(std::span<uint32_t> bitmap, std::span<const uint8_t> bytes, int64_t from) {
  if (from < 1) return false;
  const size_t start = static_cast<size_t>(from) - 1;
  // Both passes run the same code on the same input, so the second cannot fail midway through the
  // bitmap.
  if (!decode(bitmap, bytes, start, false)) return false;
  return decode(bitmap, bytes, start, true);
}

}  // namespace misc
