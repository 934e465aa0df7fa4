// JPEGReaderPlugin's loops: the bit reader's stuffing and markers, block
// decoding on hand-made codes and against libjpeg's coefficients, the IDCT
// and whole pictures against libjpeg's accurate integer decoding, and the
// colour conversion against its formula over every (Y, Cb, Cr).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstring>
#include <limits>
#include <vector>

#include "plugins/jpeg/jpegDecode.h"
#include "tests/unit/jpegSamples.h"

namespace {

using jpegSamples::Bytes;
using jpegSamples::Words;

jpeg::BitStream streamOf(const Bytes& data, int64_t limit = -1) {
  return {data, 0, limit < 0 ? int64_t(data.size()) : limit, 0, 0};
}

TEST(JpegBits, StuffingMarkersAndShortReads) {
  struct Case {
    Bytes data;
    std::vector<int32_t> reads, answers;
    int64_t endPosition;
    const char* what;
  } cases[] = {
      {{0xFF, 0x00, 0x12}, {8, 8}, {0xFF, 0x12}, 3, "0xFF 0x00 is the byte 0xFF"},
      {{0xAB, 0xFF, 0xD9}, {4, 4, 1}, {0xA, 0xB, -1}, 1, "0xFF 0xD9 stops on the 0xFF"},
      {{0xAB, 0xFF}, {8, 1}, {0xAB, -1}, 1, "0xFF at the end stops on it"},
      {{0x80, 0x01}, {1, 15, 1}, {1, 1, -1}, 2, "bits cross bytes, then run out"},
      {{0x5A, 0xC3, 0x3C}, {16, 8}, {0x5AC3, 0x3C}, 3, "sixteen at once"},
  };
  for (const Case& c : cases) {
    jpeg::BitStream s = streamOf(c.data);
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(jpeg::readBits(s, c.reads[i]), c.answers[i]) << c.what << i;
    EXPECT_EQ(s.position, c.endPosition) << c.what;
  }
  // A short read consumes nothing; the read limit bounds the refill.
  const Bytes data{0xF0, 0x0F};
  jpeg::BitStream s = streamOf(data, 1);
  EXPECT_EQ(jpeg::readBits(s, 12), -1);
  EXPECT_EQ(jpeg::readBits(s, 8), 0xF0);
  EXPECT_EQ(s.position, 1);
  // Bits above the count are ignored and never come back.
  jpeg::BitStream g{data, 0, 2, 0xFFFFFF00u | 0x5, 3};
  EXPECT_EQ(jpeg::readBits(g, 3), 5);
  EXPECT_EQ(g.bitBuffer, 0u);
  EXPECT_EQ(jpeg::readBits(g, 16), 0xF00F);
}

// The canonical code: DC symbols 0..2 as 00, 01, 10; AC symbols as listed.
// Codes are written MSB first into bytes padded with ones.
Bytes packBits(const std::string& bits) {
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    std::string byte = bits.substr(i, 8);
    byte.resize(8, '1');
    out.push_back(uint8_t(std::stoi(byte, nullptr, 2)));
    if (out.back() == 0xFF) out.push_back(0);
  }
  return out;
}

struct Codes {
  Words dc, ac;
};
Codes smallCodes(uint32_t maxStep = 16) {
  // DC: 2-bit codes for sizes 0, 1, 16 (00, 01, 10).
  static const uint8_t dcCounts[16] = {0, 3}, dcSymbols[] = {0, 1, 16};
  // AC: 0x00 -> 00, 0x01 -> 01, 0xF0 -> 100, 0x12 -> 101, 0x0F -> 110, 0x41 -> 1110.
  static const uint8_t acCounts[16] = {0, 2, 3, 1}, acSymbols[] = {0x00, 0x01, 0xF0, 0x12, 0x0F, 0x41};
  return {jpegSamples::huffmanTable(dcCounts, dcSymbols, maxStep), jpegSamples::huffmanTable(acCounts, acSymbols, maxStep)};
}

int zz(int k) { return jpeg::zigzagToNatural[size_t(k)]; }

struct BlockCase {
  std::string bits;
  int32_t predictor;
  bool ok;
  std::vector<std::pair<int, int32_t>> words;  // natural index, value (others 0)
  int32_t endPredictor;
  const char* what;
};

TEST(JpegBlock, DecodesHandMadeCodes) {
  const int32_t big = (1 << 30) - 1;
  const BlockCase cases[] = {
      {"00" "00", 7, true, {{0, 7}}, 7, "DC size 0 and end of block: the predictor alone"},
      {"01" "1" "01" "0" "00", 3, true, {{0, 4}, {1, -1}}, 4, "DC +1, AC -1 at zigzag 1"},
      {"01" "0" "100" "100" "101" "11" "00", 0, true, {{0, -1}, {zz(34), 3}}, -1,
       "two 0xF0 skip 32, run 1 lands at zigzag 34"},
      {"10" "0000000000000000" "00", 0, true, {{0, -65535}}, -65535, "DC size 16"},
      {"01" "1" "110" "111111111111111" "1110" "1" "1110" "1" "00", 0, true, {{0, 1}, {1, 32767}, {zz(6), 1}, {zz(11), 1}},
       1, "size 15 and runs of 4"},
      {"01" "1" "00", big, false, {}, big, "the predictor would leave the SmallIntegers"},
      {"00" "100" "100" "100" "1110" "1" "1110" "1" "101" "11" "1110" "1", 0, false, {}, 0, "coefficient index 65"},
      {"00" "100" "100" "100" "1110" "1" "00", 0, true, {{zz(53), 1}}, 0, "index 53 after three skips"},
      {"00" "100" "100" "100" "100", 0, true, {}, 0, "four skips end past 63"},
      {"00" "1111", 0, false, {}, 0, "an unused AC code"},
  };
  for (uint32_t step : {1u, 2u, 16u}) {
    const Codes codes = smallCodes(step);
    for (const BlockCase& c : cases) {
      const Bytes data = packBits(c.bits);
      jpeg::BitStream s = streamOf(data);
      std::array<int32_t, 64> block;
      block.fill(99);
      int32_t predictor = c.predictor;
      ASSERT_EQ(jpeg::decodeBlock(block, predictor, codes.dc, codes.ac, s), c.ok) << c.what << " step " << step;
      EXPECT_EQ(predictor, c.endPredictor) << c.what;
      if (!c.ok) {
        EXPECT_EQ(s.position, 0) << c.what;
        EXPECT_EQ(s.bitCount, 0) << c.what;
        EXPECT_EQ(block[5], 99) << c.what;
        continue;
      }
      std::array<int32_t, 64> expected{};
      for (auto [i, v] : c.words) expected[size_t(i)] = v;
      EXPECT_EQ(block, expected) << c.what << " step " << step;
    }
  }
}

// The block decode against one built from decodeSymbol and readBits, which
// walk a table level by level: same blocks, predictors and stream fields
// (position, bit buffer, bit count) block after block, over random data
// with stuffing, markers and a cut-off end, with tables whose words the
// image changes in place between blocks.
TEST(JpegBlock, StreamEndsAsTheLevelByLevelWalk) {
  const jpegSamples::File file = jpegSamples::parse(jpegSamples::encode({48, 40, 3, 90, true, 1}));
  std::mt19937 random(5);
  for (uint32_t step : {1u, 2u, 16u}) {
    Codes codes = smallCodes(step);
    std::vector<std::pair<Words, Words>> tables = {{codes.dc, codes.ac}, {file.dc[0], file.ac[0]}, {file.dc[1], file.ac[1]}};
    for (auto& [dc, ac] : tables) {
      for (int trial = 0; trial < 60; ++trial) {
        Bytes data(size_t(20 + random() % 60));
        for (uint8_t& b : data) b = uint8_t(random() % 5 == 0 ? 0xFF : random());
        for (size_t i = 0; i + 1 < data.size(); ++i)
          if (data[i] == 0xFF && random() % 8) data[++i] = 0;
        // Every other trial starts inside the data, with bits already
        // buffered (up to 32, some of them stale above the count).
        jpeg::BitStream ours = streamOf(data);
        if (trial % 2) {
          ours.position = int64_t(random() % 8);
          ours.bitCount = int32_t(random() % 33);
          ours.bitBuffer = (uint64_t(random()) << 32 | random()) & ((uint64_t{1} << (ours.bitCount + 3)) - 1);
        }
        jpeg::BitStream walked = ours;
        int32_t ourPredictor = 0, walkedPredictor = 0;
        for (int b = 0; b < 12; ++b) {
          if (trial % 3 == 0 && b == 4) {
            // The image changes its tables in place: two leaves swap.
            for (Words* t : {&dc, &ac})
              for (size_t i = 1, first = 0; i < t->size(); ++i)
                if (((*t)[i] >> 24) == 0) {
                  if (!first) first = i;
                  else { std::swap((*t)[first], (*t)[i]); break; }
                }
          }
          std::array<int32_t, 64> ourBlock{}, walkedBlock_{};
          const bool ok = jpeg::decodeBlock(ourBlock, ourPredictor, dc, ac, ours);
          ASSERT_EQ(ok, jpegSamples::walkedBlock(walkedBlock_, walkedPredictor, dc, ac, walked)) << "trial " << trial << " block " << b;
          ASSERT_EQ(ourBlock, walkedBlock_) << "trial " << trial << " block " << b;
          ASSERT_EQ(ourPredictor, walkedPredictor);
          ASSERT_EQ(ours.position, walked.position) << "trial " << trial << " block " << b;
          ASSERT_EQ(ours.bitCount, walked.bitCount) << "trial " << trial << " block " << b;
          ASSERT_EQ(ours.bitBuffer, walked.bitBuffer) << "trial " << trial << " block " << b;
          if (!ok) break;
        }
      }
    }
  }
}

// More tables than the decoder keeps prepared, taken in turn: preparing one
// block's AC table must never reuse what its DC table was prepared in.
TEST(JpegBlock, ManyTablesInTurn) {
  const jpegSamples::File file = jpegSamples::parse(jpegSamples::encode({48, 40, 3, 90, true, 1}));
  const Codes one = smallCodes(1), two = smallCodes(2);
  // A DC table shared with an AC table not yet prepared while the others
  // come round.
  const std::pair<const Words*, const Words*> turns[] = {
      {&file.dc[0], &file.ac[0]}, {&one.dc, &one.ac}, {&file.dc[0], &two.ac}, {&file.dc[1], &file.ac[1]}};
  std::mt19937 random(9);
  for (int round = 0; round < 80; ++round) {
    const auto [dc, ac] = turns[size_t(round) % std::size(turns)];
    Bytes data(64);
    for (uint8_t& b : data) b = uint8_t(random() % 0xFF);
    jpeg::BitStream ours = streamOf(data), walked = ours;
    std::array<int32_t, 64> ourBlock{}, walkedBlock_{};
    int32_t ourPredictor = 0, walkedPredictor = 0;
    const bool ok = jpeg::decodeBlock(ourBlock, ourPredictor, *dc, *ac, ours);
    ASSERT_EQ(ok, jpegSamples::walkedBlock(walkedBlock_, walkedPredictor, *dc, *ac, walked)) << "round " << round;
    if (!ok) continue;
    ASSERT_EQ(ourBlock, walkedBlock_) << "round " << round;
    ASSERT_EQ(ours.position, walked.position) << "round " << round;
    ASSERT_EQ(ours.bitBuffer, walked.bitBuffer) << "round " << round;
  }
}

// Tables the decoder must refuse, each on the first lookup.
TEST(JpegBlock, MalformedTablesFail) {
  const Codes good = smallCodes();
  struct Case {
    Words table;
    const char* what;
  } cases[] = {
      {{}, "empty"},
      {{0x00000000, 0, 0}, "first level of 0 bits"},
      {{0x11000000, 0, 0}, "first level of 17 bits"},
      {{0x02000000, 0, 0}, "index past the end"},
      {{0x01000000, 0x11000000, 0x11000000}, "the error word"},
      {{0x01000000, 0x01000100, 0x01000100}, "next level past the end"},
      {{0x01000000, 0x3F000002, 0x3F000002}, "a word above 0x11000000"},
  };
  const Bytes zeros{0xC0, 0, 0, 0};  // reads ones first
  for (const Case& c : cases) {
    jpeg::BitStream s = streamOf(zeros);
    std::array<int32_t, 64> block{};
    int32_t predictor = 5;
    EXPECT_FALSE(jpeg::decodeBlock(block, predictor, c.table, good.ac, s)) << c.what;
    EXPECT_EQ(jpeg::decodeSymbol(s, c.table), -1) << c.what;
    EXPECT_EQ(predictor, 5);
  }
  // A DC symbol above 16.
  const Words seventeen{0x01000000, 17, 17};
  jpeg::BitStream s = streamOf(zeros);
  std::array<int32_t, 64> block{};
  int32_t predictor = 0;
  EXPECT_FALSE(jpeg::decodeBlock(block, predictor, seventeen, good.ac, s));
}

TEST(JpegBlock, CutOffExtraBitsGiveZero) {
  const Codes codes = smallCodes();
  std::array<int32_t, 64> block;
  // DC +1, AC +1, then a code cut off by the marker: the lookup fails.
  const Bytes marker{0x6F, 0xFF, 0xD9};
  jpeg::BitStream s = streamOf(marker);
  int32_t predictor = 0;
  EXPECT_FALSE(jpeg::decodeBlock(block, predictor, codes.dc, codes.ac, s));
  EXPECT_EQ(predictor, 0);
  // DC size 16 with six bits left: the difference is 0, then end of block.
  const Bytes cut{0x80};
  s = streamOf(cut);
  predictor = 10;
  ASSERT_TRUE(jpeg::decodeBlock(block, predictor, codes.dc, codes.ac, s));
  EXPECT_EQ(block[0], 10);
  EXPECT_EQ(predictor, 10);
  EXPECT_EQ(s.bitCount, 4);
}

// Baseline files made with libjpeg, grey and colour, 4:2:0 and 4:4:4, with
// tables built in one and in several bits per level.
TEST(JpegBlock, CoefficientsEqualLibjpegs) {
  const jpegSamples::EncodeOptions files[] = {
      {48, 40, 3, 90, true, 1}, {33, 17, 3, 100, false, 2}, {64, 24, 1, 75, false, 3}, {17, 9, 1, 100, false, 4},
      {120, 88, 3, 50, true, 5},
  };
  for (const auto& options : files) {
    const Bytes file = jpegSamples::encode(options);
    bool stuffed = false;
    for (size_t i = jpegSamples::parse(file).scanStart; i + 1 < file.size(); ++i) stuffed |= file[i] == 0xFF && file[i + 1] == 0;
    EXPECT_TRUE(stuffed) << "file " << options.seed << " has no 0xFF00";
    const auto reference = jpegSamples::referenceCoefficients(file);
    for (uint32_t step : {1u, 16u}) {
      const jpegSamples::Decoded ours = jpegSamples::decode(file, step);
      ASSERT_TRUE(ours.ok);
      for (size_t c = 0; c < reference.size(); ++c) {
        // libjpeg's rows are width_in_blocks long, ours the padded MCU rows.
        const jpegSamples::Component comp = jpegSamples::parse(file).components[c];
        const int hMax = options.channels == 3 && options.subsampled ? 2 : 1;
        const int blocksWide = (options.width * comp.h + 8 * hMax - 1) / (8 * hMax);
        for (size_t b = 0; b < reference[c].size(); ++b) {
          const size_t row = b / size_t(blocksWide), col = b % size_t(blocksWide);
          ASSERT_EQ(ours.coefficients[c][row * size_t(ours.blocksWide[c]) + col], reference[c][b])
              << "file " << options.seed << " component " << c << " block " << b << " step " << step;
        }
      }
    }
  }
}

TEST(JpegIdct, EdgeValues) {
  std::array<int32_t, 64> q;
  q.fill(1);
  std::array<int32_t, 64> block{};
  jpeg::idctInt(block, q);
  for (int32_t v : block) EXPECT_EQ(v, 127);
  // Huge coefficients and tables saturate instead of wrapping.
  const int32_t extremes[] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  for (int32_t e : extremes) {
    q.fill(e);
    block.fill(0);
    block[0] = e;
    jpeg::idctInt(block, q);
    for (int32_t v : block) EXPECT_EQ(v, 255);
    block.fill(0);
    block[0] = -(e / 2);
    jpeg::idctInt(block, q);
    for (int32_t v : block) EXPECT_EQ(v, 0);
    block.fill(e);
    block[0] = 0;
    jpeg::idctInt(block, q);
    for (int32_t v : block) EXPECT_TRUE(v >= 0 && v <= 255);
  }
}

// The transform as written out plainly in 64 bits (both passes, the zero
// shortcuts, the final clamp), against the vector passes on realistic blocks
// and on coefficients and tables near the limits where those give way to
// wider arithmetic.
std::array<int32_t, 64> plainIdct(const std::array<int32_t, 64>& block, const std::array<int32_t, 64>& q) {
  const int64_t c[] = {2446, 3196, 4433, 6270, 7373, 9633, 12299, 15137, 16069, 16819, 20995, 25172};
  const auto pass = [&](const int64_t* in, int stride, int64_t* out) {
    int64_t z2 = in[2 * stride], z3 = in[6 * stride];
    int64_t z1 = (z2 + z3) * c[2];
    const int64_t t2 = z1 - z3 * c[7], t3 = z1 + z2 * c[3];
    const int64_t t0 = (in[0] + in[4 * stride]) * 8192, t1 = (in[0] - in[4 * stride]) * 8192;
    const int64_t a10 = t0 + t3, a13 = t0 - t3, a11 = t1 + t2, a12 = t1 - t2;
    int64_t o0 = in[7 * stride], o1 = in[5 * stride], o2 = in[3 * stride], o3 = in[stride];
    int64_t y1 = o0 + o3, y2 = o1 + o2, y3 = o0 + o2, y4 = o1 + o3;
    const int64_t z5 = (y3 + y4) * c[5];
    o0 *= c[0], o1 *= c[9], o2 *= c[11], o3 *= c[6];
    y1 *= -c[4], y2 *= -c[10], y3 = y3 * -c[8] + z5, y4 = y4 * -c[1] + z5;
    o0 += y1 + y3, o1 += y2 + y4, o2 += y2 + y3, o3 += y1 + y4;
    const int64_t r[8] = {a10 + o3, a11 + o2, a12 + o1, a13 + o0, a13 - o0, a12 - o1, a11 - o2, a10 - o3};
    std::copy(r, r + 8, out);
  };
  int64_t in[64], work[64];
  for (int i = 0; i < 64; ++i) in[i] = int64_t{block[size_t(i)]} * q[size_t(i)];
  for (int col = 0; col < 8; ++col) {
    int64_t out[8];
    pass(&in[col], 8, out);
    for (int row = 0; row < 8; ++row) work[row * 8 + col] = (out[row] + 1024) >> 11;
  }
  std::array<int32_t, 64> samples;
  for (int row = 0; row < 8; ++row) {
    int64_t out[8];
    pass(&work[row * 8], 1, out);
    for (int col = 0; col < 8; ++col) {
      const int64_t v = out[col];
      samples[size_t(row * 8 + col)] = v < -0x1FC0000 ? 0 : v >= 0x2000000 ? 255 : int32_t(v >> 18) + 127;
    }
  }
  return samples;
}

TEST(JpegIdct, EqualsThePlainTransform) {
  std::mt19937 random(23);
  struct Range {
    int32_t coefficient, quantization;
    int nonZero;
  } ranges[] = {{64, 16, 6}, {1024, 99, 10}, {2047, 255, 64}, {32767, 1, 64}, {32768, 1, 3},
                {255, 65535, 2}, {200, 65536, 2}, {8, 4096, 64}, {1 << 20, 1 << 12, 4}};
  for (const Range& range : ranges) {
    for (int trial = 0; trial < 300; ++trial) {
      std::array<int32_t, 64> block{}, q;
      std::uniform_int_distribution<int32_t> value(-range.coefficient, range.coefficient), quant(1, range.quantization),
          position(0, 63);
      for (int32_t& v : q) v = quant(random);
      for (int k = 0; k < range.nonZero; ++k) block[size_t(k == 0 ? 0 : position(random))] = value(random);
      if (trial % 7 == 0) block.fill(0), block[0] = value(random);  // DC only
      const std::array<int32_t, 64> expected = plainIdct(block, q);
      jpeg::idctInt(block, q);
      ASSERT_EQ(block, expected) << "range " << range.coefficient << "/" << range.quantization << " trial " << trial;
    }
  }
}

// A block with only a DC coefficient gives what the full passes give: the
// same DC beside an AC coefficient whose quantization value is 0.
TEST(JpegIdct, DcOnlyBlocksEqualTheFullPasses) {
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  const std::pair<int32_t, int32_t> cases[] = {{0, 1},     {1, 8},     {-1, 8},      {-9, 1},     {1023, 1},
                                               {1024, 1},  {-1015, 1}, {-1017, 1},   {37, 16},    {-250, 3},
                                               {2047, 99}, {big, big}, {small, big}, {big, small}, {1 << 20, 1 << 18}};
  for (const auto& [dc, q0] : cases) {
    std::array<int32_t, 64> q;
    q.fill(0);
    q[0] = q0;
    std::array<int32_t, 64> alone{}, withZeroAc{};
    alone[0] = withZeroAc[0] = dc;
    withZeroAc[1] = 5;
    jpeg::idctInt(alone, q);
    jpeg::idctInt(withZeroAc, q);
    EXPECT_EQ(alone, withZeroAc) << "DC " << dc << " quantization " << q0;
  }
}

// Coefficients around the sizes where the passes change width (2^15 in
// either pass) against the real-valued transform: floor(x) + 127 within the
// integer transform's error, clamped to 0..255.
TEST(JpegIdct, LargeCoefficientsFollowTheRealTransform) {
  std::mt19937 random(11);
  const int32_t scales[] = {1000, 4000, 32767, 32768, 40000};
  for (int32_t scale : scales) {
    for (int trial = 0; trial < 40; ++trial) {
      std::array<int32_t, 64> block{}, q;
      q.fill(1);
      // A few coefficients, one of them at the full scale.
      std::uniform_int_distribution<int32_t> value(-scale, scale), position(0, 63);
      for (int k = 0; k < 4; ++k) block[size_t(position(random))] = value(random);
      block[size_t(position(random))] = trial % 2 ? scale : -scale;
      if (trial % 3 == 0) block[0] = scale - 1;
      const std::array<int32_t, 64> coefficients = block;
      jpeg::idctInt(block, q);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double sum = 0;
          for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
              sum += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * coefficients[size_t(v * 8 + u)] *
                     std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          const double exact = std::clamp(std::floor(sum / 4) + 127, 0.0, 255.0);
          ASSERT_NEAR(block[size_t(y * 8 + x)], exact, 2.0) << "scale " << scale << " trial " << trial << " sample " << y * 8 + x;
        }
    }
  }
}

// libjpeg's grey output is its islow IDCT alone: its samples are ours plus
// the level shift of 1, plus 1 more where our final shift truncates and
// libjpeg's rounds up (except at the 255 clamp).
TEST(JpegIdct, WithinTheLevelShiftOfLibjpegsAccurateIdct) {
  for (uint32_t seed : {3u, 4u, 6u}) {
    const jpegSamples::EncodeOptions options{72, 40, 1, seed == 6 ? 100 : 85, false, seed};
    const Bytes file = jpegSamples::encode(options);
    const Bytes reference = jpegSamples::referencePixels(file);
    const jpegSamples::Decoded ours = jpegSamples::decode(file);
    ASSERT_TRUE(ours.ok);
    int counts[3] = {};
    for (size_t i = 0; i < reference.size(); ++i) {
      const int mine = int(ours.pixels[i] & 0xFF) - 0;  // v, or 1 where v is 0 (no dither)
      const int theirs = reference[i];
      const int d = theirs - mine;
      if (mine == 1 && theirs <= 2) continue;  // our 0 is written as 1
      ASSERT_TRUE(d == 1 || d == 2 || (mine == 255 && theirs == 255)) << "pixel " << i << " ours " << mine << " libjpeg " << theirs;
      if (d >= 1) ++counts[d];
    }
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);
  }
}

// R, G and B of the formula, before dithering.
std::array<int64_t, 3> formula(int64_t y, int64_t cb, int64_t cr) {
  auto shift = [](int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); };
  return {y + shift(91881 * (cr - 127)), y - shift(22554 * (cb - 127)) - shift(46802 * (cr - 127)),
          y + shift(116130 * (cb - 127))};
}
uint32_t packed(std::array<int64_t, 3> rgb) {
  uint32_t p = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    int64_t v = std::clamp<int64_t>(rgb[size_t(i)], 0, 255);
    p += uint32_t(v == 0 ? 1 : v) << (16 - 8 * i);
  }
  return p;
}

TEST(JpegColor, EqualsTheFormulaForEveryTriple) {
  std::array<int32_t, 64> y, cb, cr;
  const int32_t* yb[] = {y.data()};
  const int32_t* cbb[] = {cb.data()};
  const int32_t* crb[] = {cr.data()};
  const jpeg::ComponentSamples yc{0, 0, 1, 1, yb}, cbc{0, 0, 1, 1, cbb}, crc{0, 0, 1, 1, crb};
  std::array<uint32_t, 64> out;
  std::array<int32_t, 3> residuals{};
  for (uint32_t base = 0; base < (1u << 24); base += 64) {
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t t = base + i;
      y[i] = int32_t(t >> 16), cb[i] = int32_t((t >> 8) & 255), cr[i] = int32_t(t & 255);
    }
    jpeg::colorConvert(yc, cbc, crc, out, residuals, 0);
    for (uint32_t i = 0; i < 64; ++i)
      ASSERT_EQ(out[i], packed(formula(y[i], cb[i], cr[i]))) << "Y " << y[i] << " Cb " << cb[i] << " Cr " << cr[i];
  }
  EXPECT_EQ(residuals, (std::array<int32_t, 3>{}));
  y[0] = 0, cb[0] = cr[0] = 127;
  jpeg::colorConvert(yc, cbc, crc, std::span(out).first(1), residuals, 0);
  EXPECT_EQ(out[0], 0xFF010101u);
}

// Residuals carry the masked bits to the next pixel; grey clamps both ends.
TEST(JpegColor, DitherResidualsAndGrey) {
  std::array<int32_t, 64> y, chroma;
  y.fill(0);
  chroma.fill(127);
  y[0] = 13, y[1] = 13, y[2] = 300, y[3] = -40;
  const int32_t* yb[] = {y.data()};
  const int32_t* cb[] = {chroma.data()};
  const jpeg::ComponentSamples yc{0, 0, 1, 1, yb}, cc{0, 0, 1, 1, cb};
  std::array<uint32_t, 4> out;
  std::array<int32_t, 3> residuals{1, 2, 3};
  jpeg::colorConvert(yc, cc, cc, out, residuals, 7);
  // 13+1=14 -> 8 residual 6; 13+6=19 -> 16 residual 3; green 15 -> 8 r 7, 20 -> 16 r 4; blue 16 -> 16 r 0, 13 -> 8 r 5.
  EXPECT_EQ(out[0], 0xFF080810u);
  EXPECT_EQ(out[1], 0xFF101008u);
  EXPECT_EQ(out[2], 0xFFF8F8F8u);
  EXPECT_EQ(out[3], 0xFF010101u);
  std::array<int32_t, 3> grey{9, 1, 9};
  jpeg::colorConvertGrayscale(yc, out, grey, 3);
  // 14 -> 12 r 2; 15 -> 12 r 3; 303 -> 255 -> 252 r 3; -37 -> 0 -> 1 r 0.
  EXPECT_EQ(out, (std::array<uint32_t, 4>{0xFF0C0C0C, 0xFF0C0C0C, 0xFFFCFCFC, 0xFF010101}));
  EXPECT_EQ(grey, (std::array<int32_t, 3>{9, 0, 9}));
}

// Sample positions of MCUs up to 16 blocks wide come from per-column
// tables, wider ones are divided out at each pixel: both against the model.
TEST(JpegColor, SamplePositionsInNarrowAndWideMcus) {
  std::vector<std::array<int32_t, 64>> storage(40);
  std::vector<const int32_t*> blocks;
  for (size_t b = 0; b < storage.size(); ++b) {
    for (size_t i = 0; i < 64; ++i) storage[b][i] = int32_t((b * 64 + i) % 251);
    blocks.push_back(storage[b].data());
  }
  struct Case {
    int32_t h, v, perRow, width;
  } cases[] = {{1, 1, 2, 2}, {2, 2, 1, 2}, {2, 1, 9, 17}, {1, 1, 20, 20}, {3, 2, 6, 16}, {0, 0, 4, 4}};
  for (const Case& c : cases) {
    const jpeg::ComponentSamples y{c.h, c.v, c.perRow, c.width, blocks};
    const int64_t rowLength = 8 * c.width;
    std::vector<uint32_t> out(size_t(rowLength * 12));
    ASSERT_TRUE(jpeg::componentCovers(y, int64_t(out.size())));
    std::array<int32_t, 3> residuals{};
    jpeg::colorConvertGrayscale(y, out, residuals, 0);
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t x = int64_t(i) % rowLength, yy = int64_t(i) / rowLength;
      const int64_t sx = c.h ? x / c.h : x, sy = c.v ? yy / c.v : yy;
      const int32_t v = storage[size_t(sx / 8 + c.perRow * (sy / 8))][size_t((sy % 8) * 8 + sx % 8)];
      ASSERT_EQ(out[i], 0xFF000000u + uint32_t(v ? v : 1) * 0x10101u) << "width " << c.width << " pixel " << i;
    }
  }
}

// Colour MCUs row by row against the per-pixel model: subsampled chroma,
// rows wider than the column tables, components wrapping at different
// widths, a dither mask and incoming residuals.
TEST(JpegColor, ColourRowsEqualThePixelModel) {
  // Blocks 0..299 hold a few samples out of 0..255, and block 1 far out,
  // beyond 16 bits; blocks 300 and on stay inside 0..255 (the 4:2:0 and
  // 4:4:4 cases with mask 0 on them take the shared-chroma path).
  std::vector<std::array<int32_t, 64>> storage(600);
  std::vector<const int32_t*> blocks, inRange;
  for (size_t b = 0; b < storage.size(); ++b) {
    for (size_t i = 0; i < 64; ++i)
      storage[b][i] = b < 300 ? (int32_t((b * 37 + i * 11) % 263) - 4) * (b == 1 ? 40000 : 1)
                              : int32_t((b * 53 + i * 29 + (i * i) % 7) % 256);
    (b < 300 ? blocks : inRange).push_back(storage[b].data());
  }
  struct Layout {
    int32_t h, v, perRow, width;
  };
  struct Case {
    Layout y, cb, cr;
    int32_t mask;
    int64_t rows;
    bool inside = false;
    int64_t shortBy = 0;  // pixels missing from the last row
  } cases[] = {
      {{1, 1, 2, 2}, {2, 2, 1, 2}, {2, 2, 1, 2}, 0, 16},         // 4:2:0 MCU
      {{1, 1, 64, 64}, {2, 2, 32, 64}, {2, 2, 32, 64}, 0, 16},   // a strip of 32 such MCUs
      {{1, 1, 2, 2}, {2, 2, 1, 2}, {2, 2, 1, 2}, 3, 16},         // dithered
      {{1, 1, 130, 130}, {2, 1, 65, 130}, {0, 0, 130, 130}, 0, 2},  // wider than the tables
      {{1, 1, 2, 2}, {1, 1, 1, 1}, {2, 2, 1, 2}, 7, 8},          // chroma rows of another width
      {{1, 1, 42, 42}, {2, 2, 21, 42}, {2, 2, 21, 42}, 0, 16, true},     // 4:2:0 strip, samples 0..255
      {{1, 1, 42, 42}, {2, 2, 21, 42}, {2, 2, 21, 42}, 0, 15, true, 13},  // odd rows, a short last one
      {{0, 0, 6, 6}, {1, 1, 6, 6}, {1, 1, 6, 6}, 0, 8, true},            // 4:4:4
      {{1, 1, 4, 4}, {2, 1, 2, 4}, {2, 1, 2, 4}, 0, 8, true, 3},         // 4:2:2
      {{1, 1, 42, 42}, {2, 2, 21, 42}, {2, 2, 21, 42}, 3, 16, true},     // dithered, samples 0..255
  };
  bool inside = false;
  const auto sample = [&](const Layout& l, int64_t i) {
    const int64_t row = 8 * int64_t(l.width), x = i % row, y = i / row;
    const int64_t sx = l.h ? x / l.h : x, sy = l.v ? y / l.v : y;
    return int64_t(storage[size_t(sx / 8 + l.perRow * (sy / 8)) + (inside ? 300 : 0)][size_t((sy % 8) * 8 + sx % 8)]);
  };
  for (const Case& c : cases) {
    inside = c.inside;
    const auto samplesOf = [&](const Layout& l) {
      return jpeg::ComponentSamples{l.h, l.v, l.perRow, l.width, c.inside ? inRange : blocks};
    };
    const jpeg::ComponentSamples yc = samplesOf(c.y), cbc = samplesOf(c.cb), crc = samplesOf(c.cr);
    std::vector<uint32_t> out(size_t(8 * c.y.width * c.rows - c.shortBy));
    ASSERT_TRUE(jpeg::componentCovers(yc, int64_t(out.size())) && jpeg::componentCovers(cbc, int64_t(out.size())));
    std::array<int32_t, 3> residuals{2, 1, 3};
    jpeg::colorConvert(yc, cbc, crc, out, residuals, c.mask);
    std::array<int64_t, 3> model{2, 1, 3};
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t lum = sample(c.y, int64_t(i)), blue = sample(c.cb, int64_t(i)), red = sample(c.cr, int64_t(i));
      std::array<int64_t, 3> rgb = {lum + model[0] + ((red * 91881 - 11668887) >> 16),
                                    lum + model[1] - ((blue * 22554 - 2864358) >> 16) - ((red * 46802 - 5943854) >> 16),
                                    lum + model[2] + ((blue * 116130 - 14748510) >> 16)};
      for (size_t k = 0; k < 3; ++k) {
        const int64_t v = std::clamp<int64_t>(rgb[k], 0, 255);
        model[k] = v & c.mask;
        rgb[k] = (v & (255 - c.mask)) ? (v & (255 - c.mask)) : 1;
      }
      ASSERT_EQ(out[i], 0xFF000000u + uint32_t(rgb[0] * 65536 + rgb[1] * 256 + rgb[2]))
          << "width " << c.y.width << " mask " << c.mask << " pixel " << i;
    }
    EXPECT_EQ(residuals[0], model[0]);
    EXPECT_EQ(residuals[1], model[1]);
    EXPECT_EQ(residuals[2], model[2]);
  }
}

TEST(JpegColor, ComponentsCoverTheirBlocks) {
  std::array<int32_t, 64> b{};
  const int32_t* four[] = {b.data(), b.data(), b.data(), b.data()};
  struct Case {
    jpeg::ComponentSamples c;
    int64_t pixels;
    bool covers;
    const char* what;
  } cases[] = {
      {{1, 1, 2, 2, four}, 256, true, "2x2 luma of a 16x16 MCU"},
      {{1, 1, 2, 2, std::span(four).first(3)}, 256, false, "one block short"},
      {{1, 1, 2, 2, std::span(four).first(3)}, 128, true, "half the MCU needs two"},
      {{1, 1, 2, 2, std::span(four).first(3)}, 129, true, "first pixel of the lower half"},
      {{1, 1, 2, 2, std::span(four).first(2)}, 129, false, "lower half without its blocks"},
      {{2, 2, 1, 2, std::span(four).first(1)}, 256, true, "subsampled chroma"},
      {{0, 0, 1, 1, std::span(four).first(1)}, 64, true, "divisors both 0"},
      {{0, 1, 1, 1, four}, 64, false, "one divisor 0"},
      {{-1, -1, 1, 1, four}, 64, false, "negative divisors"},
      {{1, 1, -1, 1, four}, 64, false, "negative blocks per row"},
      {{1, 1, 1, 0, four}, 64, false, "MCU width 0"},
      {{1, 1, 1, 1, {}}, 0, true, "no pixels"},
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg::componentCovers(c.c, c.pixels), c.covers) << c.what;
}

// Whole pictures against libjpeg's RGB without fancy upsampling, within 5
// per channel: our Y samples sit 1-2 below libjpeg's (the level shift and
// the final truncation), our chroma, centred on 127, up to 1 off after the
// shift (scaled by up to 1.77 in the formula), and the formula truncates
// where libjpeg rounds (once for R and B, twice for G).
TEST(JpegColor, WholePicturesWithinFiveOfLibjpeg) {
  for (bool subsampled : {true, false}) {
    const jpegSamples::EncodeOptions options{64, 48, 3, 90, subsampled, 7};
    const Bytes file = jpegSamples::encode(options);
    const Bytes reference = jpegSamples::referencePixels(file);
    const jpegSamples::Decoded ours = jpegSamples::decode(file);
    ASSERT_TRUE(ours.ok);
    int worst = 0;
    for (size_t i = 0; i < ours.pixels.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        const int mine = int(ours.pixels[i] >> (16 - 8 * c)) & 255, theirs = reference[i * 3 + size_t(c)];
        if (mine == 1 && theirs <= 3) continue;
        worst = std::max(worst, std::abs(theirs - mine));
      }
    EXPECT_LE(worst, 5) << "subsampled " << subsampled;
    EXPECT_GE(worst, 2) << "subsampled " << subsampled;
  }
}

}  // namespace
