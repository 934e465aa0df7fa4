// SoundCodecPrims through the real interpreter proxy: the state held by
// value matches the installed libgsm, frames and samples equal direct
// library calls for any split of frames across calls and for a state copied
// mid-stream, and refused arguments code nothing.
#include <gsm.h>
#include <malloc.h>

#include <cmath>
#include <cstring>

#include "plugins/gsm/gsmState.h"
#include "plugins/gsm/soundCodecPrims.h"
#include "tests/unit/soundgenHarness.h"

using namespace soundTest;
using gsmcodec::bytesPerFrame;
using gsmcodec::samplesPerFrame;
using gsmcodec::stateBytes;

namespace {

// Builds the signal from the index alone, so each call with the same length gives identical
// samples. The peak cannot exceed 8000 + 3000 = 11000, which keeps the cast to int16_t in range.
std::vector<int16_t> speechLike(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = int16_t(8000 * std::sin(i * 0.05) * std::sin(i * 0.0031) + 3000 * std::sin(i * 0.41));
  return s;
}

// Frames from direct library calls on one handle.
std::vector<uint8_t> directEncode(const std::vector<int16_t>& samples) {
  // A single handle serves all frames because GSM coding carries filter history from one frame to
  // the next; a new handle per frame would give different bytes.
  gsm g = gsm_create();
  // Integer division drops a partial last frame: 500 samples would give 3 frames, 99 bytes.
  std::vector<uint8_t> frames(samples.size() / samplesPerFrame * bytesPerFrame);
  // gsm_encode takes a non-const sample pointer, so it works on a copy.
  std::vector<int16_t> in(samples);
  for (size_t f = 0; f < samples.size() / samplesPerFrame; ++f)
    gsm_encode(g, in.data() + f * samplesPerFrame, frames.data() + f * bytesPerFrame);
  gsm_destroy(g);
  return frames;
}
// Reference decoder, the counterpart of directEncode. The frames come by value because gsm_decode
// wants a non-const pointer.
std::vector<int16_t> directDecode(std::vector<uint8_t> frames) {
  gsm g = gsm_create();
  std::vector<int16_t> out(frames.size() / bytesPerFrame * samplesPerFrame);
  for (size_t f = 0; f < frames.size() / bytesPerFrame; ++f)
    gsm_decode(g, frames.data() + f * bytesPerFrame, out.data() + f * samplesPerFrame);
  gsm_destroy(g);
  return out;
}

// Fixture that calls the primitives as the image would. In encode and decode a result of 0 means
// the primitive refused its arguments, while a call that merely finds nothing to code still
// answers a Point.
class GSMCodec : public PluginFixture {
 public:
  void SetUp() override {
    PluginFixture::SetUp();
    // Has to come after the base SetUp and before the first primitive runs.
    ASSERT_EQ(gsmcodec::setInterpreter(proxy()), 1);
  }
  oop newState() {
    oop s = run(gsmcodec::primitiveGSMNewState, {nilObject});
    EXPECT_NE(s, 0u);
    return s;
  }
  // Unpacks a primitive's answer: x is what was consumed, y what was produced. Encode therefore
  // gives (samples, bytes) and decode gives (bytes, samples).
  static std::pair<int64_t, int64_t> pointOf(oop p) {
    EXPECT_EQ(classOf(p), fixture::classNamed("Point"));
    return {smallIntegerValue(fetchPointer(0, p)), smallIntegerValue(fetchPointer(1, p))};
  }
  // Both indices are one-based, and the source buffer precedes the destination. In decode the
  // buffers, and their indices, trade places.
  oop encode(oop state, int64_t frames, oop samples, int64_t sampleIndex, oop bytes, int64_t byteIndex) {
    return run(gsmcodec::primitiveGSMEncode,
               {state, integer(frames), samples, integer(sampleIndex), bytes, integer(byteIndex)});
  }
  oop decode(oop state, int64_t frames, oop bytes, int64_t byteIndex, oop samples, int64_t sampleIndex) {
    return run(gsmcodec::primitiveGSMDecode,
               {state, integer(frames), bytes, integer(byteIndex), samples, integer(sampleIndex)});
  }
};

TEST(GSMState, SizeMatchesTheInstalledLibrary) {
  gsm g = gsm_create();
  ASSERT_NE(g, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(g);
  // gsm_create clears the state and sets nrp to 40: only that field is non-zero.
  const size_t nrp = offsetof(gsmcodec::LibraryStateLayout, nrp);
  for (size_t i = 0; i < stateBytes; ++i)
    EXPECT_EQ(bytes[i], i == nrp ? 40 : 0) << "byte " << i;
  // The library's last field lies where the layout has it, and the block it
  // allocated is no larger than the layout's size rounded to the allocator's unit.
  int one = 1;
  // The option is set through the library and then read back through the raw bytes, which proves
  // the offset without trusting the header's layout.
  ASSERT_GE(gsm_option(g, GSM_OPT_FRAME_CHAIN, &one), 0);
  EXPECT_EQ(bytes[offsetof(gsmcodec::LibraryStateLayout, frame_chain)], 1);
  EXPECT_GE(malloc_usable_size(g), stateBytes);
  EXPECT_LT(malloc_usable_size(g), stateBytes + 16);
  gsm_destroy(g);
}

TEST_F(GSMCodec, AnySplitOfFramesCodesAsDirectCalls) {
  const auto signal = speechLike(12 * samplesPerFrame);
  const auto frames = directEncode(signal);
  const auto decodedDirectly = directDecode(frames);
  // The splits cover one big call, a call for zero frames, and a last request of 99 when only 3
  // frames remain, which must be cut to what the buffers hold.
  for (const std::vector<int>& split : {std::vector<int>{12}, {1, 0, 5, 6}, {3, 3, 3, 99}}) {
    oop state = newState(), samples = newSamples(signal);
    // One spare byte in front lets the frames start at index 2, offset 1.
    oop bytes = fixture::newByteArray(std::vector<uint8_t>(frames.size() + 1));
    int64_t sampleIndex = 1, byteIndex = 2;  // at an odd byte index
    for (int n : split) {
      oop p = encode(state, n, samples, sampleIndex, bytes, byteIndex);
      ASSERT_NE(p, 0u);
      auto [consumed, produced] = pointOf(p);
      // The returned counts alone advance the indices, so a wrong count shifts all later frames.
      // After 12 frames sampleIndex is 1 + 1920 = 1921.
      sampleIndex += consumed, byteIndex += produced;
    }
    EXPECT_EQ(sampleIndex, int64_t(signal.size()) + 1);
    const auto coded = bytesOf(bytes);
    EXPECT_EQ(std::vector<uint8_t>(coded.begin() + 1, coded.end()), frames);

    // Decoding gets its own state, since the encoder's history would disturb the result.
    oop dstate = newState(), out = newSamples(std::vector<int16_t>(signal.size()));
    byteIndex = 2, sampleIndex = 1;
    for (int n : split) {
      auto [consumed, produced] = pointOf(decode(dstate, n, bytes, byteIndex, out, sampleIndex));
      byteIndex += consumed, sampleIndex += produced;
    }
    EXPECT_EQ(samplesOf(out), decodedDirectly);
  }
}

TEST_F(GSMCodec, ACopiedStateGoesOnLikeTheOriginal) {
  const auto signal = speechLike(6 * samplesPerFrame);
  const auto frames = directEncode(signal);
  oop state = newState(), samples = newSamples(signal);
  oop bytes = fixture::newByteArray(std::vector<uint8_t>(frames.size()));
  ASSERT_NE(encode(state, 3, samples, 1, bytes, 1), 0u);
  // The copy has to be taken between the two encode calls: it then holds the history of frames 1
  // to 3, and both states go on from there.
  oop copy = fixture::newByteArray(bytesOf(state));
  oop other = fixture::newByteArray(std::vector<uint8_t>(frames.size()));
  // Frame 4 starts at sample 3 * 160 + 1 = 481 and byte 3 * 33 + 1 = 100.
  ASSERT_NE(encode(state, 3, samples, 3 * samplesPerFrame + 1, bytes, 3 * bytesPerFrame + 1), 0u);
  ASSERT_NE(encode(copy, 3, samples, 3 * samplesPerFrame + 1, other, 3 * bytesPerFrame + 1), 0u);
  EXPECT_EQ(bytesOf(bytes), frames);
  // Only the second half is compared, because the first 99 bytes of this buffer were never
  // written.
  const auto rest = bytesOf(other);
  EXPECT_TRUE(std::equal(rest.begin() + 3 * bytesPerFrame, rest.end(), frames.begin() + 3 * bytesPerFrame));
  EXPECT_EQ(bytesOf(copy), bytesOf(state));
}

TEST_F(GSMCodec, CountsFollowTheRoomInTheBuffers) {
  oop state = newState();
  // 159 samples from index 2 of a 160-sample buffer: no whole frame.
  EXPECT_EQ(pointOf(encode(state, 1, newSamples(std::vector<int16_t>(160)), 2,
                           fixture::newByteArray(std::vector<uint8_t>(33)), 1)),
            std::make_pair(int64_t{0}, int64_t{0}));
  oop samples = newSamples(speechLike(3 * samplesPerFrame));
  oop bytes = fixture::newByteArray(std::vector<uint8_t>(70));
  // The smaller buffer decides: 480 samples hold 3 frames, but 70 bytes hold only 2, so 320
  // samples go in and 66 bytes come out.
  EXPECT_EQ(pointOf(encode(state, 3, samples, 1, bytes, 1)), std::make_pair(int64_t{320}, int64_t{66}));
  // Indices past the end and negative frame counts code nothing.
  EXPECT_EQ(pointOf(encode(state, 3, samples, 600, bytes, 1)), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(pointOf(decode(state, -2, bytes, 1, samples, 1)), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST_F(GSMCodec, RefusedFramesDecodeAsSilence) {
  const auto signal = speechLike(2 * samplesPerFrame);
  auto frames = directEncode(signal);
  frames[bytesPerFrame] = 0x00;  // the second frame loses its magic nibble
  // Prefilled with 1234 so that zeros in the second frame must have been written by the decoder,
  // not left over.
  oop out = newSamples(std::vector<int16_t>(signal.size(), 1234));
  auto [consumed, produced] = pointOf(decode(newState(), 2, fixture::newByteArray(frames), 1, out, 1));
  // A refused frame still counts as consumed and produced, so the frames after it would keep their
  // positions.
  EXPECT_EQ(consumed, 66);
  EXPECT_EQ(produced, 320);
  const auto decoded = samplesOf(out);
  EXPECT_NE(std::count(decoded.begin(), decoded.begin() + 160, 0), 160);
  EXPECT_EQ(std::count(decoded.begin() + 160, decoded.end(), 0), 160);
}

TEST_F(GSMCodec, RefusedArgumentsCodeNothing) {
  oop state = newState();
  // Snapshot for the final check that refusals leave the codec's history untouched.
  const auto stateBefore = bytesOf(state);
  oop samples = newSamples(speechLike(samplesPerFrame));
  // The filler 7 makes a stray write visible when the buffer is compared below.
  oop bytes = fixture::newByteArray(std::vector<uint8_t>(33, 7));
  EXPECT_EQ(encode(fixture::newByteArray(std::vector<uint8_t>(652)), 1, samples, 1, bytes, 1), 0u)
      << "a state of another size";
  EXPECT_EQ(encode(state, 1, samples, 0, bytes, 1), 0u) << "sample index 0";
  EXPECT_EQ(encode(state, 1, samples, 1, bytes, 0), 0u) << "byte index 0";
  EXPECT_EQ(encode(state, 1, bytes, 1, bytes, 1), 0u) << "bytes as samples";
  EXPECT_EQ(decode(state, 1, samples, 1, samples, 1), 0u) << "samples as bytes";
  EXPECT_EQ(encode(fixture::newArray(3), 1, samples, 1, bytes, 1), 0u) << "an Array as state";
  EXPECT_EQ(bytesOf(bytes), std::vector<uint8_t>(33, 7));
  EXPECT_EQ(bytesOf(state), stateBefore);
  EXPECT_STREQ(gsmcodec::getModuleName(), "SoundCodecPrims 3 May 2002 (i)");
}

}  // namespace
