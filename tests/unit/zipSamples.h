// Sample data for the zip tests and benchmark (text, structured binary,
// incompressible) and the zlib reference calls (raw deflate, wbits -15).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zipSamples {

// Makes sample data from a size and a seed, and runs zlib over whole buffers in one call. The
// generators build at least the wanted size and cut it to n, so the last word or record may be
// partial and n = 0 gives an empty vector. Each seeds its own engine, so a seed repeats its data
// from run to run. zlibDeflate and zlibInflate use the same headerless format, so the output of
// one can be fed to the other.
inline std::vector<uint8_t> text(size_t n, uint32_t seed) {
  static const char* words[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it",
                                "object", "memory", "image", "method", "class", "context", "send",
                                "primitive", "Smalltalk", "byte", "stream", "deflate", "inflate",
                                "window", "process", "semaphore", "collection", "interpreter",
                                "literal", "receiver", "argument", "block", "return", "value"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    uint32_t r = rng() % 20;
    // One word in twenty ends a line, one is followed by a comma, and the other eighteen by a
    // space.
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  s.resize(n);
  return {s.begin(), s.end()};
}

inline std::vector<uint8_t> binary(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  uint32_t counter = 0;
  while (v.size() < n) {
    // Sixteen-byte records in host byte order: a counter, a word with seven possible values, a
    // word that is zero two times in three, and a constant. Neighbours therefore share many bytes
    // at distance 16.
    uint32_t record[4] = {counter++, static_cast<uint32_t>(0x01000000u + rng() % 7),
                          static_cast<uint32_t>(rng() % 3 ? 0u : rng()), 0xDEADBEEF};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(record);
    v.insert(v.end(), p, p + 16);
    // About one record in fifty is followed by up to 299 equal bytes, which can exceed the longest
    // match of 258 and moves later records off the 16-byte grid.
    if (rng() % 50 == 0) v.insert(v.end(), rng() % 300, static_cast<uint8_t>(rng()));
  }
  v.resize(n);
  return v;
}

inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// With a chain length given, zlib searches as our deflate does: the lazy
// match at every position, with the full chain, up to a 258-byte match.
inline std::vector<uint8_t> zlibDeflate(const std::vector<uint8_t>& in, int level,
                                        int strategy = Z_DEFAULT_STRATEGY, int chain = 0) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  if (chain) deflateTune(&z, 258, 258, 258, chain);
  // deflateBound covers the worst case, so a single Z_FINISH call has room for the whole stream.
  std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::optional<std::vector<uint8_t>> zlibInflate(const std::vector<uint8_t>& in,
                                                       size_t expected) {
  z_stream z{};
  inflateInit2(&z, -15);
  // The spare byte lets a stream that is one byte too long show up in the result's size. A longer
  // one runs out of room and gives nullopt.
  std::vector<uint8_t> out(expected + 1);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  // Truncated or damaged input does not reach Z_STREAM_END. A stream that ends early but correctly
  // does, so callers must compare the size themselves.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace zipSamples
