// Fuzzes the zip inner loops with corrupted streams, tables and stream
// fields. The first byte picks the mode:
//   0: deflate the rest with our deflater, corrupt some bytes, inflate with
//      random source splits and a small output buffer; uncorrupted data must
//      come back unchanged.
//   1: inflate the rest as a raw deflate stream.
//   2: the rest is image-built tables, stream fields and source, run through
//      one inflate call.
//   3: deflate with corrupted hash chains and fields; every recorded match
//      must be a true match inside the window.
//   4: send a block with arbitrary entries and code trees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/unit/zipHarness.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t{byte()} << 24; }
  std::vector<uint8_t> rest() { return {data, data + size}; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(Input in) {
  const uint8_t options = in.byte();
  const uint8_t corruptions = in.byte() % 8;
  std::vector<std::pair<uint32_t, uint8_t>> flips;
  for (int i = 0; i < corruptions; ++i) flips.push_back({in.word(), in.byte()});
  auto payload = in.rest();
  zipHarness::DeflateOptions d;
  d.dynamicTrees = options & 1;
  d.chainLength = 1 + (options >> 1 & 7) * 8;
  d.blockCapacity = 16 + (options >> 4) * 64;
  d.outputSize = 8 + (options & 0x30);
  auto compressed = zipHarness::deflateRaw(payload, d);
  bool changed = false;
  for (auto [at, x] : flips) {
    if (compressed.empty()) break;
    uint8_t& b = compressed[at % compressed.size()];
    changed |= x != 0;
    b ^= x;
  }
  std::mt19937 rng(options | corruptions << 8);
  zipHarness::InflateOptions o;
  for (size_t at = 0; at < compressed.size(); at += 1 + rng() % 64) o.splits.push_back(at);
  o.outputSize = 1 + rng() % 300;
  auto back = zipHarness::inflateRaw(compressed, o);
  if (!changed) check(back && *back == payload);
}

void oneInflateCall(Input in) {
  std::vector<uint32_t> literal(in.byte() % 40), distance(in.byte() % 40);
  for (auto& w : literal) w = in.word();
  for (auto& w : distance) w = in.word();
  std::vector<uint8_t> out(in.byte());
  zip::InflateStream s;
  s.readLimit = static_cast<int8_t>(in.byte());
  s.state = in.byte();
  s.bitBuffer = in.word();
  s.bitCount = static_cast<int8_t>(in.byte());
  s.sourcePosition = static_cast<int8_t>(in.byte());
  s.sourceLimit = static_cast<int16_t>(in.byte() | in.byte() << 8);
  auto source = in.rest();
  s.output = out;
  s.source = source;
  if (zip::inflateBlock(s, literal, distance)) check(s.bitCount >= 0 && s.bitCount <= 32);
}

void deflateWithCorruptedChains(Input in) {
  const uint32_t seed = in.word();
  const int64_t chain = in.byte() % 64, good = in.byte() + 2;
  auto input = in.rest();
  std::mt19937 rng(seed);
  std::vector<uint32_t> head(32768), tail(32768);
  for (auto* t : {&head, &tail})
    for (auto& w : *t) w = rng() % 4 ? rng() % (input.size() + 300) : rng();
  std::vector<uint8_t> literals(1 + rng() % 2000);
  std::vector<uint32_t> distances(literals.size()), lf(286), df(30);
  zip::DeflateStream d{input, static_cast<int64_t>(input.size()) - static_cast<int64_t>(rng() % 4),
                       head, tail, static_cast<int64_t>(rng()), static_cast<int64_t>(rng() % 8),
                       literals, distances, lf, df, 0, 0};
  const int64_t start = d.blockPosition;
  const int64_t lastIndex = static_cast<int64_t>(input.size()) - 1 - static_cast<int64_t>(rng() % 3);
  if (zip::deflateBlock(d, lastIndex, chain, good) == zip::DeflateAnswer::failed) return;
  int64_t p = start;
  for (int64_t i = 0; i < d.literalCount; ++i) {
    if (distances[i] == 0) {
      check(literals[i] == input[p]);
      ++p;
      continue;
    }
    const int64_t length = literals[i] + 3, distance = distances[i];
    check(distance >= 1 && distance <= 32767 && distance <= p && p + length <= d.position);
    check(std::memcmp(&input[p], &input[p - distance], length) == 0);
    p += length;
  }
  check(p == d.blockPosition);
}

void sendArbitraryBlock(Input in) {
  const size_t n = in.byte() % 64;
  std::vector<uint8_t> literals(n);
  std::vector<uint32_t> distances(n);
  for (size_t i = 0; i < n; ++i) literals[i] = in.byte(), distances[i] = in.byte() % 3 ? 0 : in.word() % 40000;
  std::vector<uint32_t> ll(in.byte() % 300), lc(ll.size()), dl(in.byte() % 32), dc(dl.size());
  for (size_t i = 0; i < ll.size(); ++i) ll[i] = in.byte() % 20, lc[i] = in.byte();
  for (size_t i = 0; i < dl.size(); ++i) dl[i] = in.byte() % 20, dc[i] = in.byte();
  std::vector<uint8_t> out(in.byte());
  zip::EncoderStream e{out, in.byte() % 8, in.word(), in.byte() % 40};
  zip::BlockEntries b{literals, distances, in.byte() % 8, static_cast<int64_t>(n)};
  const int64_t start = e.position;
  auto r = zip::sendBlock(e, b, {ll, lc}, {dl, dc});
  // Bytes are written only inside the output; a position already past it stays.
  if (r.ok) check(r.reachedIndex <= std::max<int64_t>(n, b.position) &&
                  e.position <= std::max<int64_t>(out.size(), start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  switch (in.byte() % 5) {
    case 0: roundTrip(in); break;
    case 1: zipHarness::inflateRaw(in.rest(), {.splits = {size / 3}, .outputSize = 100}); break;
    case 2: oneInflateCall(in); break;
    case 3: deflateWithCorruptedChains(in); break;
    case 4: sendArbitraryBlock(in); break;
  }
  return 0;
}
