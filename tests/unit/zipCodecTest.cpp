// The deflate, inflate and CRC inner loops against zlib, and their handling
// of malformed streams, tables and stream fields.
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/zipHarness.h"
#include "tests/unit/zipSamples.h"

namespace {

using zipSamples::binary;
using zipSamples::noise;
using zipSamples::text;

// The three large samples exceed the 65536-byte window of deflateRaw, so they make it slide; the
// empty one and the single byte cover blocks with no match and, for the empty one, no entry at
// all.
std::vector<std::vector<uint8_t>> samples() {
  return {text(150000, 1), binary(120000, 2), noise(70000, 3), text(300, 4), {}, {42}};
}

// --- CRC ----------------------------------------------------------------------

TEST(ZipCrc, MatchesZlibWithInversionAndChained) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(~zip::updateCrc32(0xFFFFFFFF, abc), 0x352441C2u);
  std::mt19937 rng(7);
  auto data = noise(5000, 9);
  for (int i = 0; i < 200; ++i) {
    // At most 99 + 3999 bytes are reached, inside the 5000 of data, and the start varies the
    // alignment. A length of 0 takes a cut of 0, since rng() % 0 would be undefined.
    size_t start = rng() % 100, length = rng() % 4000, cut = length ? rng() % length : 0;
    std::span<const uint8_t> part(data.data() + start, length);
    uint32_t whole = ~zip::updateCrc32(0xFFFFFFFF, part);
    uint32_t chained = ~zip::updateCrc32(zip::updateCrc32(0xFFFFFFFF, part.first(cut)), part.subspan(cut));
    uint32_t reference = static_cast<uint32_t>(crc32(0, part.data(), static_cast<uInt>(length)));
    ASSERT_EQ(whole, reference) << start << "+" << length;
    ASSERT_EQ(chained, reference) << cut;
  }
}

// --- inflate against zlib -------------------------------------------------------

TEST(ZipInflate, InflatesZlibOutputAtEveryLevelAndStrategy) {
  struct Case {
    int level, strategy;
  };
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level) cases.push_back({level, Z_DEFAULT_STRATEGY});
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) cases.push_back({6, strategy});
  std::mt19937 rng(11);
  for (const auto& data : samples()) {
    for (const Case& c : cases) {
      auto compressed = zipSamples::zlibDeflate(data, c.level, c.strategy);
      auto whole = zipHarness::inflateRaw(compressed);
      ASSERT_TRUE(whole && *whole == data) << "level " << c.level << " strategy " << c.strategy;
      // Random source splits and a small output buffer.
      zipHarness::InflateOptions split;
      // Splits start at 0, so the stream first sees an empty source, then gains 1 to 700 bytes at
      // a time; inflateRaw adds the full length itself.
      for (size_t at = 0; at < compressed.size(); at += 1 + rng() % 700) split.splits.push_back(at);
      split.outputSize = 1 + rng() % 600;
      auto pieces = zipHarness::inflateRaw(compressed, split);
      ASSERT_TRUE(pieces && *pieces == data)
          << "split level " << c.level << " strategy " << c.strategy << " output " << split.outputSize;
    }
  }
}

TEST(ZipInflate, TruncatedStreamsStopCleanly) {
  auto data = text(20000, 5);
  auto compressed = zipSamples::zlibDeflate(data, 6);
  for (size_t keep : {size_t{0}, size_t{1}, compressed.size() / 3, compressed.size() - 1}) {
    std::vector<uint8_t> cut(compressed.begin(), compressed.begin() + keep);
    EXPECT_FALSE(zipHarness::inflateRaw(cut)) << keep;
  }
}

// A fixed-code block, written by hand: literals, matches and the end code.
struct FixedBlock {
  zipHarness::BitSink sink{64};
  zipHarness::Tree literal = zipHarness::treeFor(zipHarness::fixedLiteralLengths());
  // Writes the block header: the low bit of state as the final flag, then type 1 in two bits, for
  // fixed codes. The default state 3 gives a final block.
  explicit FixedBlock(uint32_t state = 3) { sink.write(state & 1, 1), sink.write(1, 2); }
  FixedBlock& lit(uint32_t symbol) { return sink.write(literal.codes[symbol], literal.lengths[symbol]), *this; }
  // The length and distance symbols are each followed by their extra bits, the offset from the
  // range's base. For match(9, 3) the length symbol is 263 and the distance symbol 2, both without
  // extra bits.
  FixedBlock& match(uint32_t length, uint32_t distance) {
    uint32_t c = zip::lengthCodeOf(length);
    lit(c);
    sink.write(length - zip::lengthRanges[c - 257].base, zip::lengthRanges[c - 257].extra);
    uint32_t d = zip::distanceCodeOf(distance);
    // With thirty-two codes of 5 bits each, the code equals the symbol. It is sent most
    // significant bit first while the sink writes the lowest bit first, hence the reversal; extra
    // bits are not reversed.
    sink.write(zipHarness::reverseBits(d, 5), 5);
    sink.write(distance - zip::distanceRanges[d].base, zip::distanceRanges[d].extra);
    return *this;
  }
  std::vector<uint8_t> bytes() { return lit(256).sink.finish(); }
};

struct FixedTables {
  std::vector<uint32_t> literal, distance;
  FixedTables() {
    auto ll = zipHarness::fixedLiteralLengths();
    literal = *zipHarness::buildDecodeTable(ll, zipHarness::literalValues(ll.size()));
    distance = *zipHarness::buildDecodeTable(std::vector<uint8_t>(32, 5), zipHarness::distanceValues(32));
  }
};

// A stream positioned after the 3 header bits of a fixed block.
zip::InflateStream streamAfterHeader(const std::vector<uint8_t>& source, std::span<uint8_t> output) {
  zip::InflateStream s;
  s.output = output;
  s.source = source;
  s.sourceLimit = static_cast<int64_t>(source.size());
  s.sourcePosition = 1;
  // The header took 3 of the first byte's 8 bits; the other 5 wait in the buffer, so source must
  // hold at least one byte.
  s.bitBuffer = source[0] >> 3;
  s.bitCount = 5;
  s.state = 3;
  return s;
}

TEST(ZipInflate, StopsBeforeAPairThatDoesNotFitWithTheBitStateBeforeIt) {
  auto source = FixedBlock().lit('a').lit('b').lit('c').match(9, 3).bytes();
  FixedTables t;
  // Six bytes hold the three literals but not the nine of the match, so the block stops between
  // them with readLimit 3.
  std::vector<uint8_t> out(6);
  auto s = streamAfterHeader(source, out);
  ASSERT_TRUE(zip::inflateBlock(s, t.literal, t.distance));
  // 3 header bits and three 8-bit literals: 27 bits, so 4 bytes taken, 5 bits left.
  EXPECT_EQ(s.readLimit, 3);
  EXPECT_EQ(s.sourcePosition, 4);
  EXPECT_EQ(s.bitCount, 5);
  // The first three bytes and 3 bits of the fourth are used up. The bits of the length code looked
  // at for the match count as unread, so the next call can decode the pair anew.
  EXPECT_EQ(s.bitBuffer, uint64_t{source[3]} >> 3);
  EXPECT_EQ(s.state, 3);  // the block goes on
  std::vector<uint8_t> bigger(out.begin(), out.end());
  bigger.resize(64);
  s.output = bigger;
  ASSERT_TRUE(zip::inflateBlock(s, t.literal, t.distance));
  EXPECT_EQ(s.readLimit, 12);
  EXPECT_EQ(std::string(bigger.begin(), bigger.begin() + 12), "abcabcabcabc");
  EXPECT_EQ(s.state, 1);  // only the low bit survives the end of the block
}

TEST(ZipInflate, RefusesMalformedStreamsAndFields) {
  FixedTables t;
  std::vector<uint8_t> out(64);
  auto reachesBack = FixedBlock().lit('a').match(3, 2).bytes();
  auto s = streamAfterHeader(reachesBack, out);
  const auto before = s;
  EXPECT_FALSE(zip::inflateBlock(s, t.literal, t.distance)) << "distance before the output start";
  // The literal 'a' came before the bad pair, yet a refused call leaves readLimit and
  // sourcePosition as they were.
  EXPECT_EQ(s.readLimit, before.readLimit);
  EXPECT_EQ(s.sourcePosition, before.sourcePosition);

  auto fine = FixedBlock().lit('a').match(3, 1).bytes();
  struct Field {
    const char* what;
    void (*spoil)(zip::InflateStream&);
  };
  for (Field f : std::initializer_list<Field>{
           {"negative read limit", [](zip::InflateStream& s) { s.readLimit = -1; }},
           {"negative source position", [](zip::InflateStream& s) { s.sourcePosition = -1; }},
           {"bit count above 32", [](zip::InflateStream& s) { s.bitCount = 33; }},
           {"negative bit count", [](zip::InflateStream& s) { s.bitCount = -1; }}}) {
    auto bad = streamAfterHeader(fine, out);
    f.spoil(bad);
    EXPECT_FALSE(zip::inflateBlock(bad, t.literal, t.distance)) << f.what;
  }
  auto good = streamAfterHeader(fine, out);
  EXPECT_TRUE(zip::inflateBlock(good, t.literal, t.distance));
  EXPECT_EQ(good.readLimit, 4);
}

TEST(ZipInflate, RefusesMalformedTables) {
  // One-bit tables over a source of all ones.
  std::vector<uint8_t> source(8, 0xFF), out(64);
  // Word 0 holds in its top byte the number of bits for the first lookup, and the words after it
  // form the first table. Since the source bits are ones, a one-bit lookup lands on literal[2],
  // the word several cases spoil.
  auto run = [&](std::vector<uint32_t> literal) {
    zip::InflateStream s;
    s.output = out;
    s.source = source;
    s.sourceLimit = 8;
    return zip::inflateBlock(s, literal, std::vector<uint32_t>{1u << 24, 1, 1});
  };
  const uint32_t one = 1u << 24;
  EXPECT_TRUE(run({one, 'x', 'y'}));
  EXPECT_FALSE(run({17u << 24, 'x', 'y'})) << "first lookup above 16 bits";
  EXPECT_FALSE(run({one, 'x'})) << "index beyond the table";
  // Table indices in a pointer count from 1, so 0 names no entry.
  EXPECT_FALSE(run({one, 'x', one | 0})) << "sub-table index below 1";
  // Index 2 means literal[1]; adding the bit 1 leads to literal[2], which is this pointer again.
  EXPECT_FALSE(run({one, 'x', one | 2})) << "a pointer to itself: more than 16 hops";
  // The field from bit 16 holds the extra-bit count plus one, so 18 stands for 17; 0x10000 below
  // has no extra bits and base 0.
  EXPECT_FALSE(run({one, 'x', 258 | 18u << 16})) << "17 extra bits";
  EXPECT_FALSE(run({one, 'x', 0x10000})) << "a match of length 0";
  // Two hops are fine: 1 bit, then a sub-table of 2 bits at index 4.
  EXPECT_TRUE(run({one, 'x', (2u << 24) | 4, 'a', 'b', 'c', 'd'}));
  // Index 4 is literal[3]; the two ones select offset 3, so literal[6] is the result.
  EXPECT_EQ(out[0], 'd');
}

TEST(ZipInflate, BytesPastTheSourceObjectReadAsZero) {
  std::vector<uint8_t> source = {0xFF}, out(64);
  std::vector<uint32_t> literal = {1u << 24, 'A', 'B'}, distance = {1u << 24, 1, 1};
  zip::InflateStream s;
  s.output = out;
  s.source = source;
  s.sourceLimit = 3;  // two bytes beyond the object
  ASSERT_TRUE(zip::inflateBlock(s, literal, distance));
  // The eight ones of the real byte pick 'B' each, and the sixteen zero bits after it pick 'A'.
  EXPECT_EQ(std::string(out.begin(), out.begin() + s.readLimit), std::string(8, 'B') + std::string(16, 'A'));
  EXPECT_EQ(s.sourcePosition, 3);
  EXPECT_EQ(s.bitCount, 0);
}

// --- deflate against zlib ------------------------------------------------------

TEST(ZipDeflate, OutputInflatesWithZlib) {
  struct Case {
    const char* name;
    zipHarness::DeflateOptions options;
  };
  std::vector<Case> cases = {{"default", {}},
                             {"fixed trees", {.dynamicTrees = false}},
                             {"chain 1", {.chainLength = 1, .goodMatch = 3}},
                             {"chain 4096, small blocks", {.chainLength = 4096, .goodMatch = 258, .blockCapacity = 97}},
                             {"tiny output buffer", {.blockCapacity = 1000, .outputSize = 9}}};
  for (const auto& data : samples()) {
    for (const Case& c : cases) {
      auto compressed = zipHarness::deflateRaw(data, c.options);
      auto back = zipSamples::zlibInflate(compressed, data.size());
      ASSERT_TRUE(back && *back == data) << c.name << " size " << data.size();
      auto ours = zipHarness::inflateRaw(compressed);
      ASSERT_TRUE(ours && *ours == data) << c.name;
    }
  }
  // Compression worth the name on text.
  auto t = text(150000, 1);
  EXPECT_LT(zipHarness::deflateRaw(t).size(), zipSamples::zlibDeflate(t, 6).size() * 11 / 10);
}

// A literal transcription of the block deflater, for exact comparison.
struct Reference {
  std::vector<uint8_t> collection;
  int64_t position;
  // head maps a hash to the latest position inserted with it; tail, indexed by the low 15 bits of
  // a position, holds the position that had the same hash before it. Together they form chains
  // from newer to older positions, where 0 ends a chain.
  std::vector<uint32_t> head, tail;
  int64_t hash, blockPosition;
  std::vector<uint8_t> literals;
  std::vector<uint32_t> distances, literalFrequencies, distanceFrequencies;
  int64_t count, matches;

  int64_t size() const { return static_cast<int64_t>(collection.size()); }
  uint32_t byteAt(int64_t p) const { return p < size() ? collection[p] : 0; }
  // Each step shifts by 5 bits and 15 are kept, so after three steps the value depends on the
  // bytes p to p + 2 alone. For "abc", starting from 0, it goes 97, 3138, 2083.
  int64_t update(int64_t h, int64_t p) const { return ((h << 5) ^ byteAt(p + 2)) & 0x7FFF; }
  // Positions must go in one after another without gaps, because the rolling hash has to hold the
  // bytes p and p + 1 already.
  void insert(int64_t p) {
    hash = update(hash, p);
    uint32_t previous = head[hash];
    head[hash] = static_cast<uint32_t>(p);
    tail[p & 0x7FFF] = previous;
  }
  // Looks for a match at p longer than l0 and returns l0 and m0 when there is none. The hash for p
  // is worked out without being stored, so a look ahead at p + 1 leaves the state alone.
  std::pair<int64_t, int64_t> find(int64_t p, int64_t l0, int64_t m0, int64_t chainLength, int64_t good) {
    if (l0 >= 258) return {l0, m0};
    int64_t m = head[update(hash, p)];
    if (p - m < 1 || p - m > 32767) return {l0, m0};
    // The chain walk stops at m <= limit, which keeps distances below 32768: at p = 40000 the
    // limit is 7232, and 7233 gives 32767.
    int64_t limit = p > 32768 ? p - 32768 : 0, chain = chainLength, best = l0;
    std::pair<int64_t, int64_t> answer{l0, m0};
    for (;;) {
      auto same = [&](int64_t k) { return p + k < size() && collection[p + k] == collection[m + k]; };
      int64_t length = 0;
      // A candidate can beat best only if it agrees at offset best too, so testing there first
      // spares a full comparison. m stays below p, so the bound on p + k covers both reads.
      if (same(best) && same(best - 1) && same(0)) {
        length = 1;
        if (same(1))
          for (length = 2; length < 258 && same(length);) ++length;
      }
      // Bytes from position on are not valid input yet. If p itself lies past position, the length
      // turns negative and the candidate simply loses.
      if (p + length > position) length = position - p;
      if (length == 3 && p - m > 8192) length = 2;
      if (length > best) {
        answer = {length, m};
        best = length;
        if (best >= 258 || best > good) break;
      }
      if (--chain <= 0) break;
      // Corrupted tables may point forward or in a circle: the test against p stops the first, and
      // the chain count bounds the second.
      m = tail[m & 0x7FFF];
      if (m >= p || m <= limit) break;
    }
    return answer;
  }
  // Lazy matching: a match at p is taken unless p + 1 offers a longer one, in which case p goes
  // out as a literal and the longer match is kept in l and m as pending. Returns 1 when the entry
  // arrays are full, 0 once p has passed lastIndex.
  int run(int64_t lastIndex, int64_t chain, int64_t good) {
    if (blockPosition > lastIndex) return 0;
    if (count == static_cast<int64_t>(literals.size())) return 1;
    int64_t p = blockPosition, l = 0, m = 0;
    bool pending = false;
    while (p <= lastIndex) {
      if (!pending) {
        std::tie(l, m) = find(p, 2, p, chain, good);
        insert(p);
      }
      auto [l2, m2] = find(p + 1, l, m, chain, good);
      pending = false;
      if (l >= l2 && l >= 3) {
        // Lengths 3 to 258 fit in a byte as 0 to 255; a distance of 0 in the literal branch tells
        // the two kinds of entry apart.
        literals[count] = static_cast<uint8_t>(l - 3);
        distances[count] = static_cast<uint32_t>(p - m);
        literalFrequencies[zip::lengthCodeOf(l)]++;
        distanceFrequencies[zip::distanceCodeOf(p - m)]++;
        count++, matches++;
        for (int64_t q = p + 1; q < p + l; ++q) insert(q);
        p += l;
      } else {
        literals[count] = collection[p];
        distances[count] = 0;
        literalFrequencies[collection[p]]++;
        count++;
        p++;
        // With no room or input left, p is not inserted here, as the next run inserts it at its
        // start; inserting it twice would roll the same byte into the hash again.
        if (p <= lastIndex && count < static_cast<int64_t>(literals.size())) {
          insert(p);
          l = l2, m = m2, pending = true;
        }
      }
      if (count == static_cast<int64_t>(literals.size())) {
        blockPosition = p;
        return 1;
      }
    }
    blockPosition = p;
    return 0;
  }
};

TEST(ZipDeflate, BlockDeflaterAgreesWithTheReferenceAlsoOnCorruptedChains) {
  std::mt19937 rng(21);
  for (int round = 0; round < 12; ++round) {
    const size_t size = 1000 + rng() % 40000;
    Reference r;
    r.collection.resize(size);
    const uint32_t alphabet = 2 + rng() % 6;
    for (auto& b : r.collection) b = rng() % 9 == 0 ? static_cast<uint8_t>(rng()) : 'a' + rng() % alphabet;
    r.position = static_cast<int64_t>(size) - static_cast<int64_t>(rng() % 300);
    r.head.assign(32768, 0);
    r.tail.assign(32768, 0);
    if (round % 3 == 2)  // a corrupted chain: arbitrary positions, also past the input
      for (auto* t : {&r.head, &r.tail})
        for (auto& w : *t) w = rng() % 4 ? rng() % (size + 500) : rng();
    r.hash = static_cast<int64_t>(rng());
    r.blockPosition = rng() % 100;
    r.literals.resize(50 + rng() % 3000);
    r.distances.resize(r.literals.size() + rng() % 5);
    r.literalFrequencies.assign(286, 0);
    r.distanceFrequencies.assign(30, 0);
    r.count = r.matches = 0;
    const int64_t chain = 1 + rng() % 64, good = 3 + rng() % 258;
    // Copying duplicates the vectors, so the stream d works on ours while r runs alone from the
    // same start.
    Reference ours = r;
    zip::DeflateStream d{ours.collection, ours.position, ours.head, ours.tail, ours.hash,
                         ours.blockPosition, ours.literals, ours.distances, ours.literalFrequencies,
                         ours.distanceFrequencies, 0, 0};
    int64_t lastIndex = r.blockPosition;
    for (int call = 0; call < 200 && lastIndex < static_cast<int64_t>(size); ++call) {
      int expected = r.run(lastIndex, chain, good);
      auto answer = zip::deflateBlock(d, lastIndex, chain, good);
      ASSERT_NE(answer, zip::DeflateAnswer::failed);
      ASSERT_EQ(answer == zip::DeflateAnswer::blockFull, expected == 1) << round << "/" << call;
      ASSERT_EQ(d.blockPosition, r.blockPosition);
      ASSERT_EQ(d.hashValue, r.hash);
      ASSERT_EQ(d.literalCount, r.count);
      ASSERT_EQ(d.matchCount, r.matches);
      ASSERT_EQ(ours.literals, r.literals);
      ASSERT_EQ(ours.distances, r.distances);
      ASSERT_EQ(ours.literalFrequencies, r.literalFrequencies);
      ASSERT_EQ(ours.distanceFrequencies, r.distanceFrequencies);
      ASSERT_EQ(ours.head, r.head);
      ASSERT_EQ(ours.tail, r.tail);
      for (int64_t i = 0; i < r.count; ++i) ASSERT_LE(r.distances[i], 32767u);
      // A full block is emptied by resetting the counts, and the same lastIndex is tried again;
      // the frequencies are left to add up on both sides. Otherwise lastIndex moves on by 1 to
      // 9000 positions, up to the last byte.
      if (expected == 1) {
        r.count = r.matches = d.literalCount = d.matchCount = 0;
      } else {
        lastIndex = std::min<int64_t>(lastIndex + 1 + rng() % 9000, static_cast<int64_t>(size) - 1);
        if (d.blockPosition > lastIndex) break;
      }
    }
  }
}

struct DeflateFixture {
  std::vector<uint8_t> input;
  std::vector<uint32_t> head = std::vector<uint32_t>(32768), tail = std::vector<uint32_t>(32768);
  std::vector<uint8_t> literals;
  std::vector<uint32_t> distances;
  std::vector<uint32_t> literalFrequencies = std::vector<uint32_t>(286);
  std::vector<uint32_t> distanceFrequencies = std::vector<uint32_t>(30);
  zip::DeflateStream s;
  explicit DeflateFixture(std::vector<uint8_t> bytes, size_t capacity = 1000)
      : input(std::move(bytes)), literals(capacity), distances(capacity) {
    s = {input, static_cast<int64_t>(input.size()), head, tail, 0, 0, literals, distances,
         literalFrequencies, distanceFrequencies, 0, 0};
  }
};

TEST(ZipDeflate, ThousandEqualBytesAreOneLiteralThenMatchesAtDistanceOne) {
  DeflateFixture f(std::vector<uint8_t>(1000, 'z'));
  // At position 0 there is nothing earlier to match, so 'z' goes out as a literal. Position 1 then
  // copies from distance 1: 1 + 3 * 258 + 225 = 1000.
  ASSERT_EQ(zip::deflateBlock(f.s, 999, 128, 32), zip::DeflateAnswer::moreInput);
  ASSERT_EQ(f.s.literalCount, 5);
  EXPECT_EQ(f.s.matchCount, 4);
  EXPECT_EQ(f.s.blockPosition, 1000);
  EXPECT_EQ(f.literals[0], 'z');
  EXPECT_EQ(f.distances[0], 0u);
  const int lengths[] = {258, 258, 258, 225};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.literals[i + 1], lengths[i] - 3);
    EXPECT_EQ(f.distances[i + 1], 1u);
  }
  EXPECT_EQ(f.literalFrequencies[285], 3u);
  EXPECT_EQ(f.literalFrequencies[zip::lengthCodeOf(225)], 1u);
  EXPECT_EQ(f.distanceFrequencies[0], 4u);
}

TEST(ZipDeflate, FarThreeByteMatchesAreNotUsed) {
  auto bytes = noise(9000, 4);
  // The byte after each copy differs, so the planted match ends after three bytes.
  auto plant = [&](size_t at, const char* three, uint8_t after) {
    std::memcpy(&bytes[at], three, 3);
    bytes[at + 3] = after;
  };
  plant(100, "xyz", 1), plant(8500, "xyz", 2);  // distance 8400
  plant(200, "pqr", 3), plant(5000, "pqr", 4);  // distance 4800
  DeflateFixture f(bytes, 10000);
  ASSERT_EQ(zip::deflateBlock(f.s, 8999, 4096, 258), zip::DeflateAnswer::moreInput);
  bool near = false;
  for (int i = 0; i < f.s.literalCount; ++i) {
    if (f.distances[i] > 8192) {
      EXPECT_GT(f.literals[i], 0) << "a far match of length 3 at entry " << i;
    }
    // A stored 0 means length 3. The nearer copy must be used, which shows that the distance and
    // not the length ruled out the other.
    near |= f.distances[i] == 4800 && f.literals[i] == 0;
  }
  EXPECT_TRUE(near);
}

TEST(ZipDeflate, RefusesInconsistentFields) {
  struct Spoil {
    const char* what;
    void (*apply)(DeflateFixture&);
    int64_t lastIndex;
  };
  for (Spoil c : std::initializer_list<Spoil>{
           {"literal count above the literal array", [](DeflateFixture& f) { f.s.literalCount = 1001; }, 99},
           {"negative literal count", [](DeflateFixture& f) { f.s.literalCount = -1; }, 99},
           {"negative block position", [](DeflateFixture& f) { f.s.blockPosition = -5; }, 99},
           {"position past the collection", [](DeflateFixture& f) { f.s.position = 101; }, 99},
           {"last index past the collection", [](DeflateFixture&) {}, 100},
           {"short hash table", [](DeflateFixture& f) { f.s.hashTail = f.s.hashTail.first(100); }, 99},
           {"short distances", [](DeflateFixture& f) { f.s.distances = f.s.distances.first(999); }, 99}}) {
    DeflateFixture f(text(100, 3));
    c.apply(f);
    EXPECT_EQ(zip::deflateBlock(f.s, c.lastIndex, 8, 8), zip::DeflateAnswer::failed) << c.what;
    EXPECT_EQ(f.literalFrequencies, std::vector<uint32_t>(286)) << c.what;
  }
}

TEST(ZipDeflate, SlidingTheHashTable) {
  std::vector<uint32_t> table = {0, 1, 32767, 32768, 32769, 65535, 0xFFFFFFFF};
  ASSERT_TRUE(zip::updateHashTable(table, 32768));
  // Positions below the shift become 0, the end-of-chain value, instead of wrapping around; words
  // are unsigned, so 0xFFFFFFFF is a large position.
  EXPECT_EQ(table, (std::vector<uint32_t>{0, 0, 0, 0, 1, 32767, 0xFFFFFFFF - 32768}));
  EXPECT_FALSE(zip::updateHashTable(table, -1));
}

// --- sending a block -----------------------------------------------------------

TEST(ZipSendBlock, RefusesBadTreesValuesAndFields) {
  auto fixed = zipHarness::treeFor(zipHarness::fixedLiteralLengths());
  auto dist = zipHarness::treeFor(std::vector<uint8_t>(30, 5));
  std::vector<uint8_t> literals = {'a', 5, 'b'};
  std::vector<uint32_t> distances = {0, 1, 0};
  std::vector<uint8_t> out(64);
  struct Case {
    const char* what;
    void (*spoil)(zip::EncoderStream&, zip::BlockEntries&, zipHarness::Tree&, std::vector<uint32_t>&);
    bool ok;
  };
  for (Case c : std::initializer_list<Case>{
           {"fine", [](auto&, auto&, auto&, auto&) {}, true},
           {"code length 17", [](auto&, auto&, auto& t, auto&) { t.lengths['a'] = 17; }, false},
           {"code too large for its length", [](auto&, auto&, auto& t, auto&) { t.codes['a'] = 0x100; }, false},
           {"bit count 32", [](auto& e, auto&, auto&, auto&) { e.bitCount = 32; }, false},
           {"negative output position", [](auto& e, auto&, auto&, auto&) { e.position = -1; }, false},
           {"negative entry position", [](auto&, auto& b, auto&, auto&) { b.position = -1; }, false},
           {"read limit past the entries", [](auto&, auto& b, auto&, auto&) { b.readLimit = 4; }, false},
           {"distance 32769", [](auto&, auto&, auto&, auto& d) { d[1] = 32769; }, false},
           {"literal beyond a short tree", [](auto&, auto&, auto& t, auto&) {
              t.lengths.resize(97), t.codes.resize(97); }, false}}) {
    // Fresh copies per case, made before e and b, so that spoiling ds or the tree is seen by
    // sendBlock without reaching the next case.
    auto tree = fixed;
    auto ds = distances;
    zip::EncoderStream e{out, 0, 0, 0};
    zip::BlockEntries b{literals, ds, 0, 3};
    c.spoil(e, b, tree, ds);
    auto r = zip::sendBlock(e, b, {tree.lengths, tree.codes}, {dist.lengths, dist.codes});
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (c.ok) {
      // byteCount counts the bytes the entries stand for, not those written. The bits written are
      // 8 for 'a', 7 for length 8, 5 for the distance and 8 for 'b', 28 in all.
      EXPECT_EQ(r.byteCount, 1 + 8 + 1);
      EXPECT_EQ(r.reachedIndex, 3);
      EXPECT_EQ(e.position * 8 + e.bitCount, 8 + 7 + 5 + 8);
    }
  }
}

}  // namespace
