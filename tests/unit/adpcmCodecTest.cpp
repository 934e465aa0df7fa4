// ADPCMCodecPlugin through the real interpreter proxy: 4-bit IMA coding
// bit-identical to python3's audioop in one call, encodings split across
// calls identical to unsplit ones, frame headers, clamping, and refused
// codec states that touch nothing.
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <random>
#include <string>

#include "plugins/adpcm/adpcmCodecPlugin.h"
#include "tests/unit/soundgenHarness.h"

using namespace soundTest;
namespace F = adpcm::codecField;

namespace {

// Runs the ADPCM codec primitives on codec objects built in a fixture heap and checks both their
// output and the state they leave. A test wraps sample and byte arrays in a codec, runs a
// primitive with a sample count, then reads arrays and fields back. Prediction, step index and
// stream position live in the codec object, so a further call continues where the last one
// stopped. Success answers the codec and refusal answers 0. Expected results come from Python's
// audioop, from a run with other call sizes, or from worked numbers.
const std::vector<int16_t> imaSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Change of step index by 3-bit magnitude: 0 to 3 lower it by one, 4 to 7 raise it by 2 to 8.
// codec() resamples this table for other sample widths.
const std::vector<int16_t> imaIndex4 = {-1, -1, -1, -1, 2, 4, 6, 8};

// A sine of slowly varying pitch with noise, plus a jump of 25000 on the first five samples of
// every 700 to force large deltas. The fixed seed makes equal lengths give equal signals, so
// separate runs can be compared.
std::vector<int16_t> testSignal(size_t n) {
  std::mt19937 random(9);
  std::vector<int16_t> s(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    phase += 0.03 + 0.02 * std::sin(i * 0.001);
    // The sum can reach about 48000, and converting a double outside the int16_t range is
    // undefined, so the clamp must come before the cast.
    s[i] = int16_t(std::clamp(20000 * std::sin(phase) + std::uniform_int_distribution<int>(-3000, 3000)(random) +
                                  (i % 700 < 5 ? 25000 : 0),
                              -32768.0, 32767.0));
  }
  return s;
}

// Runs python3 and answers its standard output, or nothing when it cannot run.
std::optional<std::string> python(const std::string& script) {
  // The script sits inside single quotes for the shell, so it must not contain any itself; callers
  // use double quotes for Python strings.
  FILE* p = popen(("python3 -W ignore -c '" + script + "' 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  // A missing interpreter or a failed import shows up here as a nonzero exit status, not as a
  // popen failure.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

std::string hex(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[data[i] >> 4], s += digits[data[i] & 15];
  return s;
}

// Builds codec objects field by field. Tests overwrite single fields afterwards to set up special
// states.
class ADPCMCodec : public PluginFixture {
 public:
  void SetUp() override {
    PluginFixture::SetUp();
    ASSERT_EQ(adpcm::setInterpreter(proxy()), 1);
  }
  // A mono codec of the given bits per sample and frame mask over the arrays.
  oop codec(int bits, int frameMask, oop samples, oop bytes) {
    oop c = newRecord({});
    setField(c, F::deltaSignMask, 1 << (bits - 1));
    setField(c, F::deltaValueMask, (1 << (bits - 1)) - 1);
    // For 4 bits the sign mask is 8, the value mask 7 and this bit 4, the top bit of the
    // magnitude. A 1-bit sample has no magnitude bits, hence the 0.
    setField(c, F::deltaValueHighBit, bits >= 2 ? 1 << (bits - 2) : 0);
    setField(c, F::frameSizeMask, frameMask);
    setField(c, F::bitsPerSample, bits);
    storePointerUnchecked(F::encodedBytes, c, bytes);
    storePointerUnchecked(F::samples, c, samples);
    storePointerUnchecked(F::rightSamples, c, samples);
    storePointerUnchecked(F::stepSizeTable, c, newSamples(imaSteps));
    // One entry per magnitude, picked at even spacing from the 4-bit table: 2 bits give {-1, 2}, 3
    // bits give {-1, -1, 2, 6}, and 5 bits use each entry twice.
    std::vector<int16_t> index(size_t{1} << (bits - 1), 0);
    for (size_t i = 0; i < index.size(); ++i) index[i] = imaIndex4[std::min<size_t>(i * 8 / index.size(), 7)];
    storePointerUnchecked(F::indexTable, c, newSamples(index));
    return c;
  }
  // Encodes the signal with one call per entry of steps, all on the same codec, and answers that
  // codec so the caller can read its bytes and final state. The steps should add up to the
  // signal's length, and byteRoom must cover the deltas and any frame headers.
  oop encodeInSteps(const std::vector<int16_t>& signal, int bits, int frameMask, const std::vector<int>& steps,
                    size_t byteRoom) {
    oop bytes = fixture::newByteArray(std::vector<uint8_t>(byteRoom));
    oop c = codec(bits, frameMask, newSamples(signal), bytes);
    for (int n : steps) EXPECT_EQ(run(adpcm::primitiveEncodeMono, {c, integer(n)}), c) << n;
    return c;
  }
};

TEST_F(ADPCMCodec, FourBitCodingMatchesAudioop) {
  const auto signal = testSignal(4000);
  oop c = encodeInSteps(signal, 4, 0, {4000}, 2000);
  // 4000 samples of 4 bits fill exactly 2000 bytes, so no partial byte is left over to complicate
  // the comparison.
  ASSERT_EQ(field(c, F::byteIndex), 2000);
  const auto encoded = bytesOf(fetchPointer(F::encodedBytes, c));
  // audioop reads the samples from a file written here.
  const std::string path = fixture::scratchPath("adpcmSignal.raw");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(signal.data(), 2, signal.size(), f);
  fclose(f);
  // Frame mask 0 keeps headers out of the stream, as audioop writes none. The second printed line
  // is the encoder's final prediction and step index, compared with the codec's fields below.
  auto reference = python("import audioop\n"
                          "s=open(\"" + path + "\",\"rb\").read()\n"
                          "e,st=audioop.lin2adpcm(s,2,None)\n"
                          "d,dst=audioop.adpcm2lin(e,2,None)\n"
                          "print(e.hex()); print(st[0],st[1]); print(d.hex())\n");
  // Skipping leaves the test here, so the decoder half does not run without the reference either.
  if (!reference) GTEST_SKIP() << "python3 with audioop is not available";
  std::istringstream lines(*reference);
  std::string encodedHex, decodedHex;
  int64_t predicted, index;
  lines >> encodedHex >> predicted >> index >> decodedHex;
  EXPECT_EQ(hex(encoded.data(), encoded.size()), encodedHex);
  EXPECT_EQ(field(c, F::predicted), predicted);
  EXPECT_EQ(field(c, F::index), index);

  oop out = newSamples(std::vector<int16_t>(4000));
  oop d = codec(4, 0, out, fetchPointer(F::encodedBytes, c));
  ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d, integer(4000)}), d);
  const auto decoded = samplesOf(out);
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size() * 2), decodedHex);
  EXPECT_EQ(field(d, F::byteIndex), 2000);
  EXPECT_EQ(field(d, F::sampleIndex), 4000);
}

// The codec's integer state: prediction, index, masks, stream and sample positions.
std::vector<int64_t> stateOf(oop c) {
  std::vector<int64_t> v;
  // The current byte and bit position matter because a call may stop in the middle of a byte, and
  // the next call has to pick up from there.
  for (int32_t i : {F::predicted, F::index, F::currentByte, F::bitPosition, F::byteIndex, F::sampleIndex})
    v.push_back(PluginFixture::field(c, i));
  return v;
}

TEST_F(ADPCMCodec, SplitEncodingsEqualOneCall) {
  // Frames count from each call's first sample, so with frames the image
  // splits at frame boundaries; without frames any split gives the same bytes.
  const auto signal = testSignal(3000);
  for (int bits : {2, 3, 4, 5}) {
    for (int frameMask : {0, 1023}) {
      // Both lists add up to 3000. With mask 1023, frames of one whole call start at samples 1,
      // 1025 and 2049, which is where 1024, 0, 1024, 952 split it. The zeros check that an empty
      // call changes nothing.
      const std::vector<int> steps =
          frameMask ? std::vector<int>{1024, 0, 1024, 952} : std::vector<int>{1, 0, 7, 1016, 1, 1000, 975};
      oop whole = encodeInSteps(signal, bits, frameMask, {3000}, 4000);
      oop split = encodeInSteps(signal, bits, frameMask, steps, 4000);
      EXPECT_EQ(bytesOf(fetchPointer(F::encodedBytes, split)), bytesOf(fetchPointer(F::encodedBytes, whole)))
          << bits << " bits, frame mask " << frameMask;
      EXPECT_EQ(stateOf(split), stateOf(whole)) << bits;
      // Decoding in the same pieces gives what one call gives.
      oop out1 = newSamples(std::vector<int16_t>(3000)), out2 = newSamples(std::vector<int16_t>(3000));
      oop d1 = codec(bits, frameMask, out1, fetchPointer(F::encodedBytes, whole));
      oop d2 = codec(bits, frameMask, out2, fetchPointer(F::encodedBytes, whole));
      ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d1, integer(3000)}), d1);
      for (int n : steps) ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d2, integer(n)}), d2);
      EXPECT_EQ(samplesOf(out1), samplesOf(out2));
      EXPECT_EQ(stateOf(d2), stateOf(d1));
    }
  }
}

TEST_F(ADPCMCodec, EncodingsSplitAnywhereDecodeAsWell) {
  // Each call starts a frame; decoded in the same pieces the signal comes
  // back as closely as from one call.
  const auto signal = testSignal(3000);
  // These sum to 3000 but ignore the 1024-sample frames, so the encoded bytes differ from those of
  // one call and only the decoded quality can be compared.
  const std::vector<int> steps = {1, 0, 7, 700, 1, 1317, 974};
  auto meanError = [&](const std::vector<int>& pieces) {
    oop c = encodeInSteps(signal, 4, 1023, pieces, 4000);
    oop out = newSamples(std::vector<int16_t>(3000));
    oop d = codec(4, 1023, out, fetchPointer(F::encodedBytes, c));
    // The decoder must use the encoder's pieces: headers sit where calls began, and other call
    // sizes would read deltas as headers.
    for (int n : pieces) EXPECT_EQ(run(adpcm::primitiveDecodeMono, {d, integer(n)}), d);
    // Equal byte positions show that the decoder consumed as much of the stream as the encoder
    // produced.
    EXPECT_EQ(field(d, F::byteIndex), field(c, F::byteIndex));
    const auto decoded = samplesOf(out);
    double error = 0;
    for (size_t i = 0; i < signal.size(); ++i) error += std::abs(decoded[i] - signal[i]);
    return error / signal.size();
  };
  const double whole = meanError({3000});
  EXPECT_LT(whole, 1500);
  EXPECT_LE(meanError(steps), whole * 1.05);
}

TEST_F(ADPCMCodec, ArbitraryStreamsDecodeAlikeWholeOrInPieces) {
  // Random bytes run the step index up to 88 and the prediction into both
  // clamps; one long call and calls of 50 samples (which take different
  // paths through the decoder) must agree on every sample and the state.
  std::mt19937 random(5);
  std::vector<uint8_t> stream(8000);
  // About three bytes in four lie between 0x77 and 0x7F. Read as 4-bit deltas, the first is the
  // largest positive one, which drives the step index up quickly.
  for (auto& b : stream) b = uint8_t(random() % 4 ? 0x77 + random() % 9 : random());
  for (int bits : {2, 3, 4, 5}) {
    // Stops 8 samples short of the stream's capacity, so no call runs out of bytes: 4 bits give
    // 16000 - 8 = 15992 samples, the last piece being 42.
    const int n = 8000 * 8 / bits - 8;
    oop out1 = newSamples(std::vector<int16_t>(n)), out2 = newSamples(std::vector<int16_t>(n));
    oop d1 = codec(bits, 0, out1, fixture::newByteArray(stream));
    oop d2 = codec(bits, 0, out2, fixture::newByteArray(stream));
    ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d1, integer(n)}), d1);
    for (int done = 0; done < n; done += 50) ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d2, integer(std::min(50, n - done))}), d2);
    const auto whole = samplesOf(out1);
    EXPECT_EQ(whole, samplesOf(out2)) << bits << " bits";
    EXPECT_EQ(stateOf(d1), stateOf(d2)) << bits << " bits";
    // Reaching both limits proves that the stream really exercised the clamps; otherwise the
    // agreement above would say little about them.
    EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), 32767) << bits << " bits";
    EXPECT_EQ(*std::min_element(whole.begin(), whole.end()), -32768) << bits << " bits";
  }
}

TEST_F(ADPCMCodec, FrameHeadersAndClamping) {
  // Frame mask 1: every odd sample starts a frame (16-bit sample, 6-bit
  // index). 0xFFFF reads as -1, index 63; then the delta 0b1000 (sign,
  // magnitude 0) still moves down by the final step 3024 >> 3.
  const std::vector<uint8_t> stream = {0xFF, 0xFF, 0xFE, 0x00};
  oop out = newSamples(std::vector<int16_t>(2));
  oop d = codec(4, 1, out, fixture::newByteArray(stream));
  ASSERT_EQ(run(adpcm::primitiveDecodeMono, {d, integer(2)}), d);
  // The header's sample is stored as it stands; the second is -1 - 378 = -379.
  EXPECT_EQ(samplesOf(out), (std::vector<int16_t>{-1, -1 - (3024 >> 3)}));
  EXPECT_EQ(field(d, F::index), 62);
  EXPECT_EQ(field(d, F::byteIndex), 4);
  // The header takes 22 bits and the delta 4, so 26 of 32 bits are used and 6 remain unread in the
  // fourth byte.
  EXPECT_EQ(field(d, F::bitPosition), 6);

  // Step indices clamp at 0 and 88; the prediction at -32768.
  oop one = newSamples(std::vector<int16_t>(1));
  oop c = codec(4, 0, one, fixture::newByteArray(std::vector<uint8_t>{0}));
  struct Case {
    int64_t index, predicted, nibble, expectedIndex, expectedSample;
  };
  // First case: step 7 with magnitude 1 adds 7 >> 2 = 1 and 7 >> 3 = 0, and index -1 becomes 0.
  // Second: 32767 + 16383 + 8191 + 4095 exceeds the maximum, and index 96 becomes 88. Third: step
  // 337 gives 337 + 168 + 84 + 42 = 631, so -33131 becomes -32768.
  for (const Case& k : {Case{0, 0, 0x1, 0, 7 >> 2 | 0}, Case{88, 0, 0x7, 88, 32767},
                        Case{40, -32500, 0xF, 48, -32768}}) {
    setField(c, F::index, k.index), setField(c, F::predicted, k.predicted);
    // Four unread bits in the current byte hold the delta, so the decoder takes it from there and
    // not from the byte array.
    setField(c, F::bitPosition, 4), setField(c, F::currentByte, k.nibble), setField(c, F::sampleIndex, 0);
    setField(c, F::byteIndex, 0);
    ASSERT_EQ(run(adpcm::primitiveDecodeMono, {c, integer(1)}), c);
    EXPECT_EQ(field(c, F::index), k.expectedIndex) << k.index;
    EXPECT_EQ(samplesOf(one)[0], k.expectedSample) << k.index;
  }
}

TEST_F(ADPCMCodec, StereoDecodesBothChannels) {
  const auto left = testSignal(600);
  std::vector<int16_t> right(left.rbegin(), left.rend());
  oop l = encodeInSteps(left, 4, 255, {600}, 2000), r = encodeInSteps(right, 4, 255, {600}, 2000);
  // Interleave the two mono streams the way the stereo stream reads them.
  auto lb = bytesOf(fetchPointer(F::encodedBytes, l)), rb = bytesOf(fetchPointer(F::encodedBytes, r));
  // Bits are numbered from the most significant end of each byte, matching the order in which the
  // codec packs them.
  auto bitAt = [](const std::vector<uint8_t>& b, size_t i) { return (b[i / 8] >> (7 - i % 8)) & 1; };
  std::vector<uint8_t> stereo(4000);
  size_t lpos = 0, rpos = 0, out = 0;
  for (int i = 1; i <= 600; ++i) {
    // Samples 1, 257 and 513 start frames and take a 16-bit sample plus a 6-bit index; the others
    // take one 4-bit delta. A wrong width would shift everything after it.
    const int width = (i & 255) == 1 ? 22 : 4;
    for (int k = 0; k < width; ++k, ++out) stereo[out / 8] |= bitAt(lb, lpos++) << (7 - out % 8);
    for (int k = 0; k < width; ++k, ++out) stereo[out / 8] |= bitAt(rb, rpos++) << (7 - out % 8);
  }
  oop ls = newSamples(std::vector<int16_t>(600)), rs = newSamples(std::vector<int16_t>(600));
  oop d = codec(4, 255, ls, fixture::newByteArray(stereo));
  storePointerUnchecked(F::rightSamples, d, rs);
  // For stereo, the prediction and step index fields hold two-element arrays, left then right, in
  // place of the integers that codec() leaves for mono.
  storePointerUnchecked(F::predicted, d, newSamples({0, 0}));
  oop indices = newSamples({0, 0});
  storePointerUnchecked(F::index, d, indices);
  // The first call ends at sample 256, just before the header at 257. Since frames count from the
  // start of each call, another split would expect headers in the wrong places.
  ASSERT_EQ(run(adpcm::primitiveDecodeStereo, {d, integer(256)}), d);
  ASSERT_EQ(run(adpcm::primitiveDecodeStereo, {d, integer(344)}), d);
  oop ml = newSamples(std::vector<int16_t>(600)), mr = newSamples(std::vector<int16_t>(600));
  // Decoding each mono stream on its own gives the reference for its channel.
  oop dl = codec(4, 255, ml, fetchPointer(F::encodedBytes, l)), dr = codec(4, 255, mr, fetchPointer(F::encodedBytes, r));
  ASSERT_EQ(run(adpcm::primitiveDecodeMono, {dl, integer(600)}), dl);
  ASSERT_EQ(run(adpcm::primitiveDecodeMono, {dr, integer(600)}), dr);
  EXPECT_EQ(samplesOf(ls), samplesOf(ml));
  EXPECT_EQ(samplesOf(rs), samplesOf(mr));
  EXPECT_EQ(samplesOf(indices), (std::vector<int16_t>{int16_t(field(dl, F::index)), int16_t(field(dr, F::index))}));

  EXPECT_EQ(run(adpcm::primitiveEncodeStereo, {d, integer(1)}), 0u);
}

TEST_F(ADPCMCodec, RefusedStatesTouchNothing) {
  struct Case {
    const char* what;
    int32_t field;
    int64_t value;
  };
  // Each case spoils one field of an otherwise valid 4-bit codec. For 20 samples, index 90 would
  // run to 110 in an array of 100, and byte index 60 needs 10 more bytes where 64 is the end.
  const Case cases[] = {
      {"step index 89", F::index, 89},        {"step index -1", F::index, -1},
      {"0 bits", F::bitsPerSample, 0},        {"17 bits", F::bitsPerSample, 17},
      {"sign mask wider", F::deltaSignMask, 16}, {"bit position 9", F::bitPosition, 9},
      {"sample index past the array", F::sampleIndex, 90}, {"byte index past the array", F::byteIndex, 60},
      {"current byte 256", F::currentByte, 256},
  };
  const auto signal = testSignal(100);
  for (auto primitive : {adpcm::primitiveEncodeMono, adpcm::primitiveDecodeMono}) {
    for (const Case& c : cases) {
      // The nonzero filler makes a stray write of zeros visible too.
      oop bytes = fixture::newByteArray(std::vector<uint8_t>(64, 0x5A));
      oop samples = newSamples(signal);
      oop codecObject = codec(4, 0, samples, bytes);
      setField(codecObject, c.field, c.value);
      const auto fields = integerFields(codecObject);
      EXPECT_EQ(run(primitive, {codecObject, integer(20)}), 0u) << c.what;
      EXPECT_EQ(integerFields(codecObject), fields) << c.what;
      EXPECT_EQ(bytesOf(bytes), std::vector<uint8_t>(64, 0x5A)) << c.what;
      EXPECT_EQ(samplesOf(samples), signal) << c.what;
    }
    oop small = codec(4, 0, newSamples(signal), fixture::newByteArray(std::vector<uint8_t>(64)));
    // Step indices go up to 88, so the table needs 89 entries; this one is short by one.
    storePointerUnchecked(F::stepSizeTable, small, newSamples(std::vector<int16_t>(88, 1)));
    EXPECT_EQ(run(primitive, {small, integer(20)}), 0u) << "a short step table";
    // 20 samples of 4 bits need 10 bytes, one more than the array has.
    oop room = codec(4, 0, newSamples(signal), fixture::newByteArray(std::vector<uint8_t>(9)));
    EXPECT_EQ(run(primitive, {room, integer(20)}), 0u) << "bytes for 18 samples only";
  }
}

}  // namespace
