// JPEGReaderPlugin through the proxy on a fixture heap: a whole libjpeg-made
// file decoded MCU by MCU by the four primitives equals the loops' own
// decoding; write-back of the stream and predictor; every refused argument
// leaves the stack and the objects as they were.
#include <gtest/gtest.h>

#include <vector>

#include "plugins/jpeg/jpegReaderPlugin.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/jpegSamples.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;

namespace {

// Fixture that gives each test its own heap, hands the plugin its proxy and builds the plain
// pointer objects the primitives take as component and stream. A primitive is called through run
// with the receiver first and its arguments after it; the tests read receiver as success and 0 as
// refusal.
class JpegPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 8u << 20});
    // A fatal failure here makes gtest skip the test body, so no primitive runs without an
    // accepted proxy.
    ASSERT_EQ(jpeg::setInterpreter(modules::buildInterpreterProxy()), 1);
    record = fixture::newClass("JPEGRecord", fixture::classNamed("Object"), 1, 11);
    // Four fields are fewer than either a component (fields up to 10) or a stream (fields 0 to 4)
    // uses, which makes instances of this class the too-short case for both.
    shortRecord = fixture::newClass("JPEGShort", fixture::classNamed("Object"), 1, 4);
  }
  static oop words(std::span<const uint32_t> w) { return fixture::newBitmap(w); }
  // The cast keeps the bit pattern of a negative fill, and valuesOf reads it back with its sign.
  static oop block(int32_t fill = 0) { return words(std::vector<uint32_t>(64, uint32_t(fill))); }
  // Meant for word objects, where one slot is one 32-bit value. The result is a copy, so a later
  // primitive call that rewrites the object doesn't alter it.
  static std::vector<int32_t> valuesOf(oop o) {
    const int32_t* p = reinterpret_cast<const int32_t*>(firstIndexableBytes(o));
    return {p, p + slotCount(o)};
  }
  // Builds an instance of cls, or of record when cls is 0, and stores only the listed fields.
  // Indices are zero-based and go in unchecked, so they must lie within the class's field count.
  oop recordWith(std::initializer_list<std::pair<uint32_t, oop>> fields, oop cls = 0) {
    oop o = fixture::newInstance(cls ? cls : record);
    for (auto [i, v] : fields) storePointerUnchecked(i, o, v);
    return o;
  }
  // A component over the given blocks (an Array of them).
  oop componentOf(oop blocks, int32_t h, int32_t v, int32_t perRow, int32_t width, int32_t predictor = 0) {
    // Fields 2 and 3 hold the horizontal and vertical divisors from output pixels to samples, 5
    // the blocks per row, 10 the DC predictor that decoding reads and updates. Fields 6, 7 and 9
    // are left as newInstance made them.
    return recordWith({{0, smallIntegerFor(0)},
                       {1, smallIntegerFor(0)},
                       {2, smallIntegerFor(h)},
                       {3, smallIntegerFor(v)},
                       {4, blocks},
                       {5, smallIntegerFor(perRow)},
                       {8, smallIntegerFor(width)},
                       {10, smallIntegerFor(predictor)}});
  }
  // Field order is data, position, limit, bit buffer, bit count. Decoding resumes from the last
  // four, so a non-zero buffer and count describe a stream already partly read.
  oop streamOf(const jpegSamples::Bytes& data, int64_t position, int64_t limit, int32_t buffer = 0, int32_t bits = 0) {
    return recordWith({{0, fixture::newByteArray(data)},
                       {1, smallIntegerFor(int32_t(position))},
                       {2, smallIntegerFor(int32_t(limit))},
                       {3, smallIntegerFor(buffer)},
                       {4, smallIntegerFor(bits)}},
                      fixture::newClass("JPEGStream", fixture::classNamed("Object"), 1, 5));
  }
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  pluginCall::Stack stack;
  oop record = 0, shortRecord = 0;
  // Success and refusal can be told apart only because the tagged integer 0 is a different word
  // from the plain 0 that a refused call yields.
  const oop receiver = smallIntegerFor(0);
};

TEST_F(JpegPlugin, ModuleEntries) {
  EXPECT_STREQ(jpeg::getModuleName(), "JPEGReaderPlugin 3 May 2002 (i)");
  for (const char* name : {"primitiveDecodeMCU", "primitiveIdctInt", "primitiveColorConvertMCU",
                           "primitiveColorConvertGrayscaleMCU", "setInterpreter", "getModuleName"})
    EXPECT_NE(modules::findExportRow("JPEGReaderPlugin", name), nullptr) << name;
  // Lookup by name must give the very function the other tests call directly.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveIdctInt", "JPEGReaderPlugin"),
            reinterpret_cast<void*>(jpeg::primitiveIdctInt));
}

// A 4:2:0 colour file and a grey one through the primitives, one object per
// block as the image keeps them, against the loops' decoding.
TEST_F(JpegPlugin, DecodesWholeFilesLikeTheLoops) {
  for (int channels : {3, 1}) {
    const jpegSamples::EncodeOptions options{32, 16, channels, 90, true, 11};
    const jpegSamples::Bytes file = jpegSamples::encode(options);
    const jpegSamples::File f = jpegSamples::parse(file);
    const jpegSamples::Decoded expected = jpegSamples::decode(file, 16, channels == 3 ? 3 : 1);
    const bool colour = channels == 3;
    // Colour MCUs are 16x16 pixels and grey ones 8x8, so the 32 by 16 image takes two colour MCUs
    // or eight grey ones.
    const int hMax = colour ? 2 : 1, mcuW = 8 * hMax, mcuH = 8 * hMax;
    std::vector<oop> components, quant, dc, ac;
    for (const jpegSamples::Component& c : f.components) {
      // With 4:2:0, luma has 2x2 = 4 blocks per MCU and each chroma component one. A scan with a
      // single component is not interleaved, so its MCU is one block whatever sampling factors the
      // file states.
      const int n = colour ? c.h * c.v : 1;
      oop blocks = fixture::newArray(uint32_t(n));
      for (int i = 0; i < n; ++i) storePointerUnchecked(uint32_t(i), blocks, block());
      // Luma gets divisors 2/2 = 1 and chroma 2/1 = 2, so one chroma sample covers 2x2 pixels. The
      // grey component passes 0 for both divisors, a pair the grey conversion accepts, unlike the
      // mixed 0 and 1 refused further down.
      components.push_back(colour ? componentOf(blocks, hMax / c.h, hMax / c.v, c.h, hMax) : componentOf(blocks, 0, 0, 1, 1));
      quant.push_back(words(std::span(reinterpret_cast<const uint32_t*>(f.quant[size_t(c.quantTable)].data()), 64)));
      dc.push_back(words(f.dc[size_t(c.dcTable)]));
      ac.push_back(words(f.ac[size_t(c.acTable)]));
    }
    oop all = colour ? fixture::newArrayOf({components[0], components[1], components[2]}) : 0;
    // One stream object serves the whole scan: each decode call leaves its position and leftover
    // bits there for the next. The predictors persist in the components in the same way, starting
    // from 0.
    oop s = streamOf(file, int64_t(f.scanStart), int64_t(file.size()));
    oop out = words(std::vector<uint32_t>(size_t(mcuW * mcuH)));
    // Made once, outside the MCU loops, so what one conversion leaves here is what the next one
    // gets. Clearing it for each MCU would be a different calculation.
    oop residuals = words(std::vector<uint32_t>(3));
    // Rounds up to whole MCUs: for 32 pixels in steps of 16, (32 + 15) / 16 = 2.
    for (int my = 0; my < (options.height + mcuH - 1) / mcuH; ++my)
      for (int mx = 0; mx < (options.width + mcuW - 1) / mcuW; ++mx) {
        // Components and their blocks must be visited in scan order, because every decode call
        // takes the next bits of the shared stream.
        for (size_t c = 0; c < components.size(); ++c) {
          oop blocks = fetchPointer(4, components[c]);
          for (uint32_t b = 0; b < slotCount(blocks); ++b) {
            oop blk = fetchPointer(b, blocks);
            ASSERT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, components[c], dc[c], ac[c], s}), receiver);
            // The transform works in place: coefficients go in and samples come out in the same
            // block, which the next MCU then decodes into again.
            ASSERT_EQ(run(jpeg::primitiveIdctInt, {receiver, blk, quant[c]}), receiver);
          }
        }
        if (colour) {
          ASSERT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, all, out, residuals, smallIntegerFor(3)}), receiver);
        } else {
          ASSERT_EQ(run(jpeg::primitiveColorConvertGrayscaleMCU, {receiver, components[0], out, residuals, smallIntegerFor(1)}),
                    receiver);
        }
        const auto pixels = valuesOf(out);
        for (int y = 0; y < mcuH; ++y)
          for (int x = 0; x < mcuW; ++x) {
            // Maps a pixel of this MCU to the image: in the second colour MCU (mx = 1), x = 3 and
            // y = 2 give px = 19, py = 2 and index 2 * 32 + 19 = 83.
            const int px = mx * mcuW + x, py = my * mcuH + y;
            // Skips padding where an MCU reaches past the image edge. At the present size the MCUs
            // fit exactly, so it matters only if the dimensions change.
            if (px < options.width && py < options.height) {
              ASSERT_EQ(uint32_t(pixels[size_t(y * mcuW + x)]), expected.pixels[size_t(py * options.width + px)])
                  << "channels " << channels << " pixel " << px << "," << py;
            }
          }
      }
    // The scan ends on the end-of-image marker.
    EXPECT_EQ(fetchPointer(1, s), smallIntegerFor(int32_t(file.size()) - 2));
  }
}

TEST_F(JpegPlugin, DecodeWritesBackStreamAndPredictor) {
  // DC: one 1-bit code for size 2; AC: one 1-bit code for end of block.
  const uint32_t dcWords[] = {0x01000000, 2, 2}, acWords[] = {0x01000000, 0, 0};
  // Both entries after the first word of each table are equal, so a code bit of 0 or 1 decodes to
  // the same symbol.
  oop dc = words(dcWords), ac = words(acWords);
  // The fill of 5 shows that decoding clears old coefficients instead of only writing the ones it
  // finds. The component's block Array can be empty because the block to fill is passed as its own
  // argument.
  oop blk = block(5), comp = componentOf(fixture::newArray(0), 0, 0, 1, 1, 40);
  // 0 11 0 ...: size 2, value 3, end of block; 0xFF00 stuffing follows.
  oop s = streamOf({0x60, 0xFF, 0x00, 0xFF, 0xD9}, 0, 5);
  ASSERT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, comp, dc, ac, s}), receiver);
  std::vector<int32_t> expected(64, 0);
  // Predictor 40 plus the decoded difference 3.
  expected[0] = 43;
  EXPECT_EQ(valuesOf(blk), expected);
  EXPECT_EQ(fetchPointer(10, comp), smallIntegerFor(43));
  // The refill stopped on the marker with 12 bits left: 0000 1111 1111.
  EXPECT_EQ(fetchPointer(1, s), smallIntegerFor(3));
  // 0x60 is 0110 0000: the call uses the first four bits, and the last four join the eight ones of
  // 0xFF, whose stuffed zero byte is dropped. Position 3 is the 0xFF of the marker, left unread.
  EXPECT_EQ(fetchPointer(3, s), smallIntegerFor(0xFF));
  EXPECT_EQ(fetchPointer(4, s), smallIntegerFor(12));
  // Once more from the buffer: size 2, value 00 (-3), end of block.
  ASSERT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, comp, dc, ac, s}), receiver);
  // In a 2-bit value a leading 0 means negative: 00 stands for 0 - 3 = -3, so the predictor goes
  // from 43 back to 40.
  EXPECT_EQ(fetchPointer(10, comp), smallIntegerFor(40));
  EXPECT_EQ(fetchPointer(1, s), smallIntegerFor(3));
  // The four bits used were the leading zeros, so the buffer's value is unchanged while the count
  // falls from 12 to 8.
  EXPECT_EQ(fetchPointer(3, s), smallIntegerFor(0xFF));
  EXPECT_EQ(fetchPointer(4, s), smallIntegerFor(8));
}

TEST_F(JpegPlugin, IdctOfADcBlockAndOfItsOwnTable) {
  oop blk = block(), q = block(1);
  ASSERT_EQ(run(jpeg::primitiveIdctInt, {receiver, blk, q}), receiver);
  // With all coefficients zero, every sample is just the level offset, which is 127 here.
  EXPECT_EQ(valuesOf(blk), std::vector<int32_t>(64, 127));
  oop both = block(0);
  storeWord(0, both, 8);  // DC 8 x quantization 8 = 64: eight higher
  // The same object is both block and table, so the quantization values must be read before the
  // results overwrite them. A flat block gains DC / 8: 64 / 8 = 8, and 127 + 8 = 135.
  ASSERT_EQ(run(jpeg::primitiveIdctInt, {receiver, both, both}), receiver);
  EXPECT_EQ(valuesOf(both), std::vector<int32_t>(64, 135));
}

TEST_F(JpegPlugin, RefusesBadArgumentsChangingNothing) {
  // Symbol 0 is a zero difference in the DC table and end of block in the AC table, so a block
  // takes just two bits of the stream.
  const uint32_t tableWords[] = {0x01000000, 0, 0};
  oop dc = words(tableWords), ac = words(tableWords), blk = block();
  const jpegSamples::Bytes data{0x00, 0x00, 0x00};
  oop goodComp = componentOf(fixture::newArrayOf({block(), block(), block(), block()}), 1, 1, 2, 2);
  oop goodStream = streamOf(data, 0, 3);
  // Shows that this block, component and pair of tables are accepted, so the refusals in the
  // stream loop come from the stream alone.
  ASSERT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, goodComp, dc, ac, goodStream}), receiver);

  // One malformed stream per row; what names the row when its expectation fails.
  struct StreamCase {
    oop stream;
    const char* what;
  } streams[] = {
      {streamOf(data, 3, 3), "position at the limit"},
      {streamOf(data, -1, 3), "negative position"},
      {streamOf(data, 0, 4), "limit past the data"},
      {streamOf(data, 0, 3, 0, 33), "33 bits buffered"},
      {streamOf(data, 0, 3, 0, -1), "negative bit count"},
      {streamOf(data, 0, 3, -1, 8), "negative bit buffer"},
      {recordWith({{1, smallIntegerFor(0)}, {2, smallIntegerFor(3)}, {3, smallIntegerFor(0)}, {4, smallIntegerFor(0)}}),
       "no data"},
      {recordWith({{0, fixture::newByteArray(data)}}, shortRecord), "four fields"},
  };
  for (const StreamCase& c : streams)
    EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, goodComp, dc, ac, c.stream}), 0u) << c.what;
  // (1 << 30) - 1 is the largest 31-bit small integer. The bits of 0xC0 give a size 1 code and
  // then the value 1, so the new predictor would be 1 << 30, which can't be stored back in the
  // field.
  oop bigPredictor = componentOf(fixture::newArray(0), 0, 0, 1, 1, (1 << 30) - 1);
  const uint32_t sizeOne[] = {0x01000000, 1, 1};
  oop ones = streamOf({0xC0}, 0, 1);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, bigPredictor, words(sizeOne), ac, ones}), 0u);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, block(), goodComp, words(std::vector<uint32_t>{0}), ac, goodStream}), 0u);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, words(std::vector<uint32_t>(63)), goodComp, dc, ac, goodStream}), 0u);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, recordWith({}, shortRecord), dc, ac, goodStream}), 0u);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, goodComp, fixture::newArray(3), ac, goodStream}), 0u);
  EXPECT_EQ(run(jpeg::primitiveDecodeMCU, {receiver, blk, goodComp, dc, ac}), 0u);

  // The length must be exactly 64: a table of 65 words is refused although it holds enough
  // entries.
  EXPECT_EQ(run(jpeg::primitiveIdctInt, {receiver, blk, words(std::vector<uint32_t>(65))}), 0u);
  // Right length but wrong kind: an Array holds object pointers, not 32-bit words.
  EXPECT_EQ(run(jpeg::primitiveIdctInt, {receiver, fixture::newArray(64), blk}), 0u);
  EXPECT_EQ(run(jpeg::primitiveIdctInt, {receiver, blk}), 0u);

  // Conversions: 256 pixels of a 2x2-block MCU.
  oop out = words(std::vector<uint32_t>(256)), residuals = words(std::vector<uint32_t>(3));
  // Puts the same valid block in every slot, so only the number of blocks can be the reason for
  // refusal.
  auto manyBlocks = [&](uint32_t n, oop each) {
    oop a = fixture::newArray(n);
    for (uint32_t i = 0; i < n; ++i) storePointerUnchecked(i, a, each);
    return a;
  };
  // One block with divisors of 2 covers the full 16x16 pixels, which makes this a valid partner
  // for the faulty components below.
  oop chroma = componentOf(fixture::newArrayOf({block()}), 2, 2, 1, 2);
  // At divisor 1 with two blocks per row, pixel (8, 8) lies in block 1 * 2 + 1 = 3, so a component
  // needs four blocks to cover the MCU.
  struct ComponentCase {
    oop component;
    const char* what;
  } comps[] = {
      {componentOf(fixture::newArrayOf({block(), block(), block()}), 1, 1, 2, 2), "block 3 missing"},
      {componentOf(fixture::newArrayOf({block(), block(), words(std::vector<uint32_t>(64 - 1)), block()}), 1, 1, 2, 2),
       "a block of 63 words"},
      {componentOf(manyBlocks(129, block()), 1, 1, 2, 2), "129 blocks"},
      {componentOf(fixture::newArrayOf({block(), block(), block(), block()}), 0, 1, 2, 2), "divisors 0 and 1"},
      {componentOf(fixture::newArrayOf({block(), block(), block(), block()}), -1, -1, 2, 2), "negative divisors"},
      {componentOf(fixture::newArrayOf({block(), block(), block(), block()}), 1, 1, -2, 2), "negative blocks per row"},
      {componentOf(smallIntegerFor(4), 1, 1, 2, 2), "blocks not an Array"},
      {recordWith({}, shortRecord), "four fields"},
  };
  // Each faulty component is tried twice: as the first of three in the colour conversion, beside
  // valid chroma, and alone in the grey one.
  for (const ComponentCase& c : comps) {
    oop all = fixture::newArrayOf({c.component, chroma, chroma});
    EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, all, out, residuals, smallIntegerFor(0)}), 0u) << c.what;
    EXPECT_EQ(run(jpeg::primitiveColorConvertGrayscaleMCU, {receiver, c.component, out, residuals, smallIntegerFor(0)}),
              0u)
        << c.what;
  }
  oop good = fixture::newArrayOf({goodComp, chroma, chroma});
  // The same chroma, output, residuals and last argument succeed with a good component, which ties
  // the colour refusals above to the component.
  EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, good, out, residuals, smallIntegerFor(0)}), receiver);
  EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, fixture::newArrayOf({goodComp, chroma}), out, residuals,
                                                 smallIntegerFor(0)}),
            0u);
  // The residuals must be exactly three words; a longer object is refused too.
  EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, good, out, words(std::vector<uint32_t>(4)), smallIntegerFor(0)}),
            0u);
  // The last argument must be a small integer; a Float is not converted, even when its value is
  // whole.
  EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, good, out, residuals, fixture::newFloat(0)}), 0u);
  EXPECT_EQ(run(jpeg::primitiveColorConvertMCU, {receiver, good, fixture::newArray(256), residuals, smallIntegerFor(0)}),
            0u);
  EXPECT_EQ(run(jpeg::primitiveColorConvertGrayscaleMCU, {receiver, goodComp, out, residuals}), 0u);
}

}  // namespace
