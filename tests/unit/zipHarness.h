// Drives the zip inner loops the way the image's streams do: parsing block
// headers, building the decoding tables in the image's layout, managing the
// output window, and building and writing Huffman trees for deflate. Shared
// by the zip unit tests, the fuzz target and the benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "plugins/zip/zipCodec.h"
#include "plugins/zip/zipTables.h"

namespace zipHarness {

// An entry that decodes as an error: a pointer asking for 17 bits.
constexpr uint32_t invalidEntry = 17u << 24;

// Bit i moves to length - 1 - i: 110 with length 3 becomes 011. Huffman codes are sent most
// significant bit first, while the sink and the decoding tables take the lowest bit first.
inline uint32_t reverseBits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
  return r;
}

// Canonical codes (most significant bit first) of the given lengths; empty
// when the lengths are over-subscribed.
inline std::optional<std::vector<uint32_t>> canonicalCodes(const std::vector<uint8_t>& lengths) {
  // Indexed by code length, so a length above 16 must not be passed in. Length 0 marks an unused
  // symbol and is cleared next, so that it takes no code space.
  std::array<uint32_t, 17> counts{};
  for (uint8_t l : lengths) counts[l]++;
  counts[0] = 0;
  int64_t left = 1;
  for (int l = 1; l <= 16; ++l) {
    // left is the number of codes of length l still free. Lengths {1, 1, 1} give 2 - 3 = -1, too
    // many; a positive rest, an incomplete code, is accepted.
    left = left * 2 - counts[l];
    if (left < 0) return std::nullopt;
  }
  std::array<uint32_t, 17> next{};
  uint32_t code = 0;
  // First code of each length: it follows the last code of the shorter length, widened by one bit.
  // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6, so the symbols get 10, 0, 110 and 111.
  for (int l = 1; l <= 16; ++l) next[l] = code = (code + counts[l - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// A decoding table in the image's layout (see zipCodec.h): each level reads
// the bits up to the shortest code below its prefix.
inline std::optional<std::vector<uint32_t>> buildDecodeTable(const std::vector<uint8_t>& lengths,
                                                             const std::vector<uint32_t>& values) {
  auto codes = canonicalCodes(lengths);
  if (!codes) return std::nullopt;
  struct Symbol {
    uint32_t code, length, value;
  };
  std::vector<Symbol> all;
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) all.push_back({(*codes)[s], lengths[s], values[s]});
  std::vector<uint32_t> words(1);
  // A block without matches may carry no distance code. Both branches of a one-bit table then lead
  // to the invalid entry, so an attempt to decode a distance fails.
  if (all.empty()) {
    words[0] = 1u << 24;
    words.push_back(invalidEntry);
    words.push_back(invalidEntry);
    return words;
  }
  std::function<uint32_t(const std::vector<Symbol>&, uint32_t)> level =
      [&](const std::vector<Symbol>& symbols, uint32_t depth) -> uint32_t {
    // depth is the number of code bits already read. The shortest code in the group sets how many
    // this level reads, so no code ends in the middle of an index.
    uint32_t shortest = 99;
    for (auto& s : symbols) shortest = std::min(shortest, s.length);
    const uint32_t bits = shortest - depth;
    const size_t first = words.size();
    // The deeper levels append to words and may move its storage, so this table is addressed by
    // its index first and not by a pointer or reference.
    words.resize(first + (size_t{1} << bits), invalidEntry);
    std::vector<std::vector<Symbol>> groups(size_t{1} << bits);
    for (auto& s : symbols) groups[(s.code >> (s.length - depth - bits)) & ((1u << bits) - 1)].push_back(s);
    for (uint32_t c = 0; c < groups.size(); ++c) {
      if (groups[c].empty()) continue;
      // Codes are grouped by their bits in sending order, but the decoder indexes with the first
      // bit lowest.
      uint32_t b = reverseBits(c, bits);
      if (groups[c].size() == 1 && groups[c][0].length == depth + bits) {
        words[first + b] = groups[c][0].value;
      } else {
        uint32_t sub = level(groups[c], depth + bits);
        words[first + b] = sub;
      }
    }
    return static_cast<uint32_t>(first + zip::tableIndexBias) | (bits << 24);
  };
  uint32_t root = level(all, 0);
  words[0] = root & 0xFF000000u;
  return words;
}

// A literal is its own value. A length has its base in the low bits and its extra-bit count plus
// one from bit 16, so even a length without extra bits differs from a literal: symbol 285 gives
// 258 | 1 << 16. Symbols 286 and 287 stay invalid.
inline std::vector<uint32_t> literalValues(size_t n) {
  std::vector<uint32_t> v(n, invalidEntry);
  for (size_t s = 0; s < n && s < 286; ++s)
    v[s] = s <= 256 ? static_cast<uint32_t>(s)
                    : zip::lengthRanges[s - 257].base | (zip::lengthRanges[s - 257].extra + 1u) << 16;
  return v;
}

inline std::vector<uint32_t> distanceValues(size_t n) {
  std::vector<uint32_t> v(n, invalidEntry);
  for (size_t s = 0; s < n && s < 30; ++s)
    v[s] = zip::distanceRanges[s].base | uint32_t{zip::distanceRanges[s].extra} << 16;
  return v;
}

// All 288 lengths are needed for the canonical codes to come out right, although 286 and 287 have
// no valid value.
inline std::vector<uint8_t> fixedLiteralLengths() {
  std::vector<uint8_t> l(288);
  for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

// --- inflating ----------------------------------------------------------------
struct InflateOptions {
  std::vector<size_t> splits;      // source limits offered in turn (the last is the whole input)
  size_t outputSize = 65536;       // starting size of the output collection
  int64_t* calls = nullptr;        // counts primitive calls when given
};

inline std::optional<std::vector<uint8_t>> inflateRaw(const std::vector<uint8_t>& source,
                                                      InflateOptions options = {}) {
  std::vector<size_t> limits = options.splits;
  limits.push_back(source.size());
  size_t nextLimit = 0;
  std::vector<uint8_t> out(std::max<size_t>(options.outputSize, 1));
  std::vector<uint8_t> result;
  zip::InflateStream s;
  s.source = source;
  s.sourceLimit = static_cast<int64_t>(limits[nextLimit++]);

  // Offers the next limit larger than the current one and skips the others. The limits must not
  // exceed the source size, since bits reads source up to sourceLimit unchecked.
  auto extend = [&] {
    while (nextLimit < limits.size()) {
      int64_t l = static_cast<int64_t>(limits[nextLimit++]);
      if (l > s.sourceLimit) return s.sourceLimit = l, true;
    }
    return false;
  };
  // Shares the stream's bit buffer with inflateBlock, so header bits and block data follow each
  // other without loss. Returns false once the last limit is used up.
  auto bits = [&](uint32_t n, uint32_t& value) {
    while (s.bitCount < n) {
      if (s.sourcePosition >= s.sourceLimit && !extend()) return false;
      s.bitBuffer |= uint64_t{source[s.sourcePosition++]} << s.bitCount;
      s.bitCount += 8;
    }
    value = static_cast<uint32_t>(s.bitBuffer & ((1u << n) - 1));
    s.bitBuffer >>= n;
    s.bitCount -= n;
    return true;
  };
  // Keeps the last 32768 bytes when sliding, grows the buffer otherwise.
  auto makeRoom = [&] {
    const int64_t keep = zip::windowSize;
    // Sliding needs a buffer with 260 bytes beyond the window, or it would free too little room
    // for the caller. The dropped bytes go to result first.
    if (static_cast<int64_t>(out.size()) - keep >= 260 && s.readLimit > keep) {
      int64_t drop = s.readLimit - keep;
      result.insert(result.end(), out.begin(), out.begin() + drop);
      std::memmove(out.data(), out.data() + drop, keep);
      s.readLimit = keep;
    } else {
      out.resize(out.size() * 2 + 260);
    }
  };
  // Canonical decoding one bit at a time, for the code length codes.
  auto decodeSlow = [&](const std::vector<uint8_t>& lengths, uint32_t& symbol) {
    auto codes = canonicalCodes(lengths);
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
      uint32_t bit;
      if (!bits(1, bit)) return false;
      code = code << 1 | bit;
      for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] == len && (*codes)[i] == code) return symbol = static_cast<uint32_t>(i), true;
    }
    return false;
  };

  uint32_t final = 0;
  do {
    uint32_t type;
    if (!bits(1, final) || !bits(2, type)) return std::nullopt;
    if (type == 0) {
      uint32_t skip, len, nlen;
      // Whole bytes are loaded, so bitCount & 7 is what remains of the current byte: with 13 bits
      // buffered, 5 are skipped. The rest may hold the start of the length, so the stored data is
      // read through bits as well.
      if (!bits(s.bitCount & 7, skip) || !bits(16, len) || !bits(16, nlen) || (len ^ 0xFFFF) != nlen)
        return std::nullopt;
      for (uint32_t i = 0; i < len; ++i) {
        uint32_t byte;
        if (!bits(8, byte)) return std::nullopt;
        if (s.readLimit >= static_cast<int64_t>(out.size())) makeRoom();
        out[s.readLimit++] = static_cast<uint8_t>(byte);
      }
      // In a do loop this jumps to the test of final, so a final stored block ends the stream.
      continue;
    }
    std::vector<uint8_t> literalLengths, distanceLengths;
    if (type == 1) {
      literalLengths = fixedLiteralLengths();
      distanceLengths.assign(32, 5);
    } else if (type == 2) {
      uint32_t hlit, hdist, hclen;
      if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return std::nullopt;
      static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::vector<uint8_t> codeLengths(19);
      for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t l;
        if (!bits(3, l)) return std::nullopt;
        codeLengths[order[i]] = static_cast<uint8_t>(l);
      }
      // decodeSlow uses the codes without a check, so over-subscribed lengths have to be refused
      // here.
      if (!canonicalCodes(codeLengths)) return std::nullopt;
      std::vector<uint8_t> lengths;
      // Both sets of lengths are read as one list, since a repeat may run from the literal lengths
      // into the distance lengths. A repeat past the total is refused after the loop.
      while (lengths.size() < hlit + 257 + hdist + 1) {
        uint32_t sym, rep;
        if (!decodeSlow(codeLengths, sym)) return std::nullopt;
        if (sym < 16) {
          lengths.push_back(static_cast<uint8_t>(sym));
        } else if (sym == 16) {
          if (lengths.empty() || !bits(2, rep)) return std::nullopt;
          lengths.insert(lengths.end(), rep + 3, lengths.back());
        } else {
          if (!bits(sym == 17 ? 3 : 7, rep)) return std::nullopt;
          lengths.insert(lengths.end(), rep + (sym == 17 ? 3 : 11), 0);
        }
      }
      if (lengths.size() != hlit + 257 + hdist + 1) return std::nullopt;
      literalLengths.assign(lengths.begin(), lengths.begin() + hlit + 257);
      distanceLengths.assign(lengths.begin() + hlit + 257, lengths.end());
    } else {
      return std::nullopt;
    }
    auto literalTable = buildDecodeTable(literalLengths, literalValues(literalLengths.size()));
    auto distanceTable = buildDecodeTable(distanceLengths, distanceValues(distanceLengths.size()));
    if (!literalTable || !distanceTable) return std::nullopt;
    // Bit 0 carries the final flag, bit 1 says that a block is being decoded; inflateBlock clears
    // bit 1 at the end code.
    s.state = final | 2;
    for (;;) {
      s.output = out;
      if (options.calls) ++*options.calls;
      if (!zip::inflateBlock(s, *literalTable, *distanceTable)) return std::nullopt;
      if ((s.state & 2) == 0) break;
      // The block is not finished, so it lacks either room or input. Room is checked first; with
      // 260 bytes free, a new source limit is needed.
      if (static_cast<int64_t>(out.size()) - s.readLimit < 260) {
        makeRoom();
      } else if (!extend()) {
        return std::nullopt;  // the input ends inside the block
      }
    }
  } while (!final);
  result.insert(result.end(), out.begin(), out.begin() + s.readLimit);
  return result;
}

// --- deflating ----------------------------------------------------------------
struct DeflateOptions {
  int64_t chainLength = 128;
  int64_t goodMatch = 32;
  size_t blockCapacity = 16384;   // literal buffer size
  size_t outputSize = 65536;      // encoder buffer; grown when it fills
  bool dynamicTrees = true;
  int64_t* calls = nullptr;
};

struct BitSink {
  zip::EncoderStream e;
  std::vector<uint8_t> out;
  std::vector<uint8_t> done;

  explicit BitSink(size_t size) : out(std::max<size_t>(size, 8)) { e.output = out; }
  void makeRoom() {
    done.insert(done.end(), out.begin(), out.begin() + e.position);
    e.position = 0;
  }
  // value must have no bits set above the given count, because it is merged without a mask. Fewer
  // than 8 bits are left pending afterwards.
  void write(uint32_t value, uint32_t bits) {
    e.bitBuffer |= uint64_t{value} << e.bitCount;
    e.bitCount += bits;
    while (e.bitCount >= 8) {
      if (e.position >= static_cast<int64_t>(out.size())) makeRoom();
      out[e.position++] = static_cast<uint8_t>(e.bitBuffer);
      e.bitBuffer >>= 8;
      e.bitCount -= 8;
    }
  }
  std::vector<uint8_t> finish() {
    if (e.bitCount) write(0, 8 - static_cast<uint32_t>(e.bitCount));
    makeRoom();
    return done;
  }
};

// Huffman code lengths limited to maxLength (frequencies are flattened until
// the tree fits).
inline std::vector<uint8_t> huffmanLengths(std::vector<uint32_t> freq, uint32_t maxLength) {
  std::vector<uint8_t> lengths(freq.size());
  for (;;) {
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
    std::vector<int> parent(freq.size() * 2, -1);
    int next = static_cast<int>(freq.size());
    for (size_t i = 0; i < freq.size(); ++i)
      if (freq[i]) q.push({freq[i], static_cast<int>(i)});
    if (q.empty()) return lengths;
    // A single symbol still needs a code of one bit; a length of 0 would mark it unused.
    if (q.size() == 1) {
      lengths[q.top().second] = 1;
      return lengths;
    }
    while (q.size() > 1) {
      auto a = q.top(); q.pop();
      auto b = q.top(); q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    uint32_t longest = 0;
    for (size_t i = 0; i < freq.size(); ++i) {
      if (!freq[i]) continue;
      uint32_t depth = 0;
      for (int n = static_cast<int>(i); parent[n] >= 0; n = parent[n]) ++depth;
      lengths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lengths;
    // Halving, rounded up, keeps used symbols at 1 or more and evens out the frequencies, which
    // makes the tree flatter until it fits.
    for (auto& f : freq)
      if (f) f = (f + 1) / 2;
  }
}

struct Tree {
  std::vector<uint32_t> lengths, codes;
};

inline Tree treeFor(const std::vector<uint8_t>& lengths) {
  Tree t;
  auto codes = *canonicalCodes(lengths);
  for (size_t s = 0; s < lengths.size(); ++s) {
    t.lengths.push_back(lengths[s]);
    t.codes.push_back(reverseBits(codes[s], lengths[s]));
  }
  return t;
}

// Deflates input as the image's deflate stream does: a 64K window slid by
// 32K, blocks ended when the literal buffer fills.
inline std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& input, DeflateOptions o = {}) {
  constexpr int64_t windowBytes = 2 * zip::windowSize;
  std::vector<uint8_t> window(windowBytes);
  std::vector<uint32_t> head(zip::hashTableSize), tail(zip::hashTableSize);
  std::vector<uint8_t> literals(o.blockCapacity);
  std::vector<uint32_t> distances(o.blockCapacity), literalFreq(286), distanceFreq(30);
  zip::DeflateStream d;
  d.collection = window;
  d.hashHead = head;
  d.hashTail = tail;
  d.literals = literals;
  d.distances = distances;
  d.literalFrequencies = literalFreq;
  d.distanceFrequencies = distanceFreq;
  BitSink sink(o.outputSize);
  size_t consumed = 0;  // input bytes copied into the window

  auto emitBlock = [&](bool final) {
    Tree literalTree, distanceTree;
    sink.write(final ? 1 : 0, 1);
    if (o.dynamicTrees) {
      std::vector<uint32_t> lf(literalFreq.begin(), literalFreq.end());
      // deflateBlock does not count the end code, which each block contains once.
      lf[256] = 1;
      std::vector<uint32_t> df(distanceFreq.begin(), distanceFreq.end());
      auto ll = huffmanLengths(lf, 15), dl = huffmanLengths(df, 15);
      literalTree = treeFor(ll);
      distanceTree = treeFor(dl);
      // Code lengths written without repeat codes.
      std::vector<uint32_t> clf(19);
      for (auto l : ll) clf[l]++;
      for (auto l : dl) clf[l]++;
      // These lengths are written in 3 bits each, hence the limit of 7.
      auto cl = huffmanLengths(clf, 7);
      Tree clTree = treeFor(cl);
      sink.write(2, 2);
      sink.write(static_cast<uint32_t>(ll.size() - 257), 5);
      sink.write(static_cast<uint32_t>(dl.size() - 1), 5);
      sink.write(19 - 4, 4);
      static constexpr int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      for (int i : order) sink.write(cl[i], 3);
      for (auto l : ll) sink.write(clTree.codes[l], clTree.lengths[l]);
      for (auto l : dl) sink.write(clTree.codes[l], clTree.lengths[l]);
    } else {
      sink.write(1, 2);
      literalTree = treeFor(fixedLiteralLengths());
      distanceTree = treeFor(std::vector<uint8_t>(30, 5));
    }
    zip::BlockEntries entries{literals, distances, 0, d.literalCount};
    // sendBlock may stop early for lack of output room; reachedIndex says where to resume, and the
    // sink is emptied once 4 bytes or fewer are left.
    while (entries.position < entries.readLimit) {
      sink.e.output = sink.out;
      if (o.calls) ++*o.calls;
      zip::SendResult r = zip::sendBlock(sink.e, entries, {literalTree.lengths, literalTree.codes},
                                         {distanceTree.lengths, distanceTree.codes});
      if (!r.ok) std::abort();
      entries.position = r.reachedIndex;
      if (sink.e.position + 4 >= static_cast<int64_t>(sink.out.size())) sink.makeRoom();
    }
    sink.write(literalTree.codes[256], literalTree.lengths[256]);
    // The next block starts with empty counts, while window, hash tables and blockPosition stay,
    // so its matches can reach into earlier blocks.
    d.literalCount = d.matchCount = 0;
    std::fill(literalFreq.begin(), literalFreq.end(), 0);
    std::fill(distanceFreq.begin(), distanceFreq.end(), 0);
  };

  for (;;) {
    // Slide once the window is full and the block position is past its middle.
    if (d.position == windowBytes && d.blockPosition >= windowBytes - zip::maxMatch - 1) {
      std::memmove(window.data(), window.data() + zip::windowSize, zip::windowSize);
      d.position -= zip::windowSize;
      d.blockPosition -= zip::windowSize;
      zip::updateHashTable(head, zip::windowSize);
      zip::updateHashTable(tail, zip::windowSize);
    }
    size_t n = std::min<size_t>(windowBytes - d.position, input.size() - consumed);
    // An empty input may have a null data pointer, which memcpy must not be given.
    if (n) std::memcpy(window.data() + d.position, input.data() + consumed, n);
    // The rolling hash needs the first two bytes before position 0 is inserted; later rounds carry
    // it on.
    if (consumed == 0 && n >= 2) d.hashValue = ((window[0] << 5) ^ window[1]) & zip::hashMask;
    consumed += n;
    d.position += static_cast<int64_t>(n);
    const bool last = consumed == input.size();
    // Until the input ends, the last maxMatch + 1 bytes are held back: a match at lastIndex + 1,
    // which the lazy search also tries, then still has its full length available.
    const int64_t lastIndex = last ? d.position - 1 : d.position - zip::maxMatch - 1;
    for (;;) {
      if (o.calls) ++*o.calls;
      zip::DeflateAnswer a = zip::deflateBlock(d, lastIndex, o.chainLength, o.goodMatch);
      if (a == zip::DeflateAnswer::failed) std::abort();
      if (a == zip::DeflateAnswer::moreInput) break;
      emitBlock(false);
    }
    if (last) break;
  }
  // Also writes the entries left over from the last call; for empty input it is a block with the
  // end code alone.
  emitBlock(true);
  return sink.finish();
}

}  // namespace zipHarness
