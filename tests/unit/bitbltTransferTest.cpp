// The word loops against the per-pixel model (every depth and pixel order,
// the pixel-wise rules, clipping edges, halftones, overlap in one form),
// the word-level rules of their own, and the rule-34 fast paths.
#include <gtest/gtest.h>

#include <random>

#include "plugins/bitblt/combinationRules.h"
#include "tests/unit/bitbltReference.h"

namespace {

using bitbltReference::Form;
using bitbltReference::Request;
using namespace bitblt;

// Checks the transfer engine at three levels. The first tests build forms and requests and hand
// most of them to expectSameAsModel, which runs engineTransfer and the per-pixel reference on
// separate copies and compares the pixels. The middle tests call single entries of ruleTable
// through applyRule, with no clipping or word loop around them, on a Transfer whose mask, counters
// and map carry over from one call to the next. The last tests aim rule 34 at 32, 16 and 8 bit
// destinations. Random tests seed their own generators, so they do not depend on the order in
// which tests run.
constexpr int32_t depths[] = {1, 2, 4, 8, 16, 32};
// Rules that can be held against the model pixel by pixel. Rules 16 to 19, 22, 23, 32, 33 and 38
// are absent here and are checked on whole words further down.
constexpr int32_t pixelRules[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                  20, 21, 24, 25, 26, 27, 28, 29, 30, 31, 34, 37};

// A rectangle that often crosses the clip, the destination and the source
// edges.
Request randomRequest(std::mt19937& rng, const Form& dest, const Form* source, int32_t rule) {
  // Both ends are included: range(-6, 20) takes rng() modulo 27 and adds -6. It needs hi >= lo,
  // which holds below for forms at least one pixel wide and high.
  auto range = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  Request q;
  q.rule = rule;
  // A start equal to the width lies just past the right edge, so transfers that are clipped away
  // entirely come up too, as do widths and heights of 0.
  q.destX = range(-6, dest.width);
  q.destY = range(-2, dest.height);
  q.width = range(0, dest.width + 8);
  q.height = range(0, dest.height + 2);
  if (source) {
    q.sourceX = range(-6, source->width);
    q.sourceY = range(-2, source->height);
  }
  // Two requests in three keep the clip that a new Request starts with.
  if (rng() % 3 == 0) {
    q.clipX = range(-4, dest.width);
    q.clipY = range(-2, dest.height);
    q.clipWidth = range(0, dest.width + 4);
    q.clipHeight = range(0, dest.height + 2);
  }
  // The range call runs once, as the start value of the loop, so the number of halftone words is
  // fixed before the words themselves are drawn.
  if (rng() % 4 == 0)
    for (int32_t i = range(1, 3); i > 0; i--) q.halftone.push_back(rng());
  q.sourceAlpha = rng() % 256;
  return q;
}

// Runs the transfer and the model on copies of dest; a null source with
// sameForm set copies within dest.
void expectSameAsModel(Form dest, Form* source, const Request& q, const char* what, bool sameForm = false) {
  // dest is a by-value copy, and the model gets a second copy taken before the engine runs, so
  // both start from the same pixels and the caller's form stays as it was.
  Form expected = dest;
  // For an overlap the model must read from the form it writes, hence &expected and not the
  // caller's form.
  ASSERT_TRUE(bitbltReference::referenceTransfer(expected, sameForm ? &expected : source, q));
  // The engine likewise needs its own destination as source. Setting this here also lets the
  // failure message below print the source depth and order.
  if (sameForm) source = &dest;
  engineTransfer(dest, source, q);
  ASSERT_EQ(bitbltReference::pixelsOf(dest), bitbltReference::pixelsOf(expected))
      << what << " rule " << q.rule << " dest " << dest.depth << (dest.msb ? "" : "lsb") << " "
      << dest.width << "x" << dest.height << " source "
      << (source ? source->depth : 0) << ((source && !source->msb) ? "lsb" : "") << " at " << q.destX << "," << q.destY
      << " " << q.width << "x" << q.height << " from " << q.sourceX << "," << q.sourceY << " clip " << q.clipX
      << "," << q.clipY << " " << q.clipWidth << "x" << q.clipHeight << " halftone " << q.halftone.size();
}

bool modelled(int32_t rule, int32_t depth) {
  // Probes the model with arbitrary pixel values; an empty result means that the model has no
  // answer for this rule at this depth, and the callers skip the pair.
  return bitbltReference::pixelRule(rule, 1, 2, depth, 0).has_value();
}

TEST(BitBltTransfer, SameFormatCopiesMatchThePixelModelForEveryRuleDepthAndOrder) {
  std::mt19937 rng(11);
  for (int32_t depth : depths)
    for (bool msb : {true, false})
      for (int32_t rule : pixelRules) {
        if (!modelled(rule, depth)) continue;
        for (int i = 0; i < 6; i++) {
          // Widths of 1 to 70 pixels give rows inside a single word as well as rows over several:
          // at depth 1, 70 pixels take three words.
          Form dest(1 + rng() % 70, 1 + rng() % 6, depth, msb), source(1 + rng() % 70, 1 + rng() % 6, depth, msb);
          dest.fillRandom(rng), source.fillRandom(rng);
          expectSameAsModel(dest, &source, randomRequest(rng, dest, &source, rule), "copy");
        }
      }
}

TEST(BitBltTransfer, FillsWithoutSourceMatchThePixelModel) {
  std::mt19937 rng(12);
  for (int32_t depth : depths)
    for (bool msb : {true, false})
      for (int32_t rule : pixelRules) {
        if (!modelled(rule, depth)) continue;
        for (int i = 0; i < 4; i++) {
          Form dest(1 + rng() % 90, 1 + rng() % 5, depth, msb);
          dest.fillRandom(rng);
          expectSameAsModel(dest, nullptr, randomRequest(rng, dest, nullptr, rule), "fill");
        }
      }
}

TEST(BitBltTransfer, ConversionsBetweenDepthsAndOrdersMatchThePixelModel) {
  std::mt19937 rng(13);
  for (int32_t sd : depths)
    for (bool sm : {true, false})
      for (int32_t dd : depths)
        for (bool dm : {true, false}) {
          // Equal depth and order is the same-format case, which the first test covers with more
          // rules.
          if (sd == dd && sm == dm) continue;
          for (int32_t rule : {3, 6, 25, 27}) {
            if (!modelled(rule, dd)) continue;
            for (int i = 0; i < 3; i++) {
              Form dest(1 + rng() % 40, 1 + rng() % 5, dd, dm), source(1 + rng() % 40, 1 + rng() % 5, sd, sm);
              dest.fillRandom(rng), source.fillRandom(rng);
              expectSameAsModel(dest, &source, randomRequest(rng, dest, &source, rule), "convert");
            }
          }
        }
}

TEST(BitBltTransfer, OverlappingCopiesInOneFormActAsThroughATemporaryForm) {
  std::mt19937 rng(14);
  for (int32_t depth : depths)
    for (bool msb : {true, false})
      for (int i = 0; i < 40; i++) {
        Form form(4 + rng() % 60, 2 + rng() % 6, depth, msb);
        form.fillRandom(rng);
        Request q;
        // Rule 3 stores the source and rule 6 XORs it into the destination, so with 6 a pixel read
        // after it was already changed spoils the result in a second way.
        q.rule = i % 2 ? 3 : 6;
        q.sourceX = rng() % form.width, q.sourceY = rng() % form.height;
        // Mostly small shifts: down a row, right a pixel, and the other ways.
        q.destX = std::max<int32_t>(0, q.sourceX + static_cast<int32_t>(rng() % 7) - 3);
        // The row shift is -1, 0 or 1 and the column shift above is -3 to 3, both held at 0 or
        // more. The source start lies inside the form, but the size may run past its edges and be
        // clipped.
        q.destY = std::max<int32_t>(0, q.sourceY + static_cast<int32_t>(rng() % 3) - 1);
        q.width = 1 + rng() % form.width, q.height = 1 + rng() % form.height;
        expectSameAsModel(form, nullptr, q, "overlap", true);
      }
  // The cases named: one row down, and one pixel right in the same rows.
  Form form(37, 5, 4);
  form.fillRandom(rng);
  Request down;
  // Rows 0-3 go to rows 1-4. Copying from the top down would overwrite row 1 before it had been
  // read as the source of row 2.
  down.destY = 1, down.width = 37, down.height = 4;
  expectSameAsModel(form, nullptr, down, "down", true);
  Request right;
  // Each pixel moves to its right neighbour, so a left-to-right copy without care would smear
  // column 0 along the row.
  right.destX = 1, right.width = 36, right.height = 5;
  expectSameAsModel(form, nullptr, right, "right", true);
}

TEST(BitBltTransfer, ARectangleInsideOneWordKeepsItsNeighbours) {
  for (bool msb : {true, false}) {
    // 32 pixels of depth 1 fill exactly one word, so both edges of the rectangle fall in it and a
    // single mask has to protect both sides.
    Form dest(32, 1, 1, msb), source(32, 1, 1, msb);
    dest.words[0] = 0x0F0F0F0F, source.words[0] = 0xFFFFFFFF;
    Request q;
    q.destX = 5, q.width = 3, q.height = 1, q.sourceX = 9;
    engineTransfer(dest, &source, q);
    for (int32_t x = 0; x < 32; x++) {
      // Pixel x sits at bit 31 - x in the msb order and at bit x in the other. Pixels 5, 6 and 7
      // must turn to 1, and the rest must keep this old value.
      const uint32_t before = (0x0F0F0F0Fu >> (msb ? 31 - x : x)) & 1;
      EXPECT_EQ(dest.get(x, 0), x >= 5 && x < 8 ? 1u : before) << x;
    }
  }
}

TEST(BitBltTransfer, TheOtherPixelOrderKeepsValuesAtTheirCoordinatesAndReversesThemInTheWord) {
  Form source(8, 1, 8, true), dest(8, 1, 8, false);
  for (int32_t x = 0; x < 8; x++) source.set(x, 0, 10 + x);
  Request q;
  q.width = 8, q.height = 1;
  engineTransfer(dest, &source, q);
  EXPECT_EQ(bitbltReference::pixelsOf(dest), bitbltReference::pixelsOf(source));
  // Pixels 0-3 hold 10 to 13. The msb order puts pixel 0 in the top byte, the other order in the
  // bottom byte, so the same pixels read back from reversed words.
  EXPECT_EQ(source.words[0], 0x0A0B0C0Du);
  EXPECT_EQ(dest.words[0], 0x0D0C0B0Au);
}

TEST(BitBltTransfer, SixteenAndThirtyTwoBitColoursConvertWithoutAMap) {
  Form wide(2, 1, 32), narrow(2, 1, 16);
  narrow.set(0, 0, 0x7FFF), narrow.set(1, 0, 0x0421);  // white; 1 in each component
  Request q;
  q.width = 2, q.height = 1;
  engineTransfer(wide, &narrow, q);
  // Widening shifts each 5-bit component left by 3 and leaves the low bits 0: 31 becomes 0xF8, not
  // 0xFF, and 1 becomes 8.
  EXPECT_EQ(wide.get(0, 0), 0x00F8F8F8u);
  EXPECT_EQ(wide.get(1, 0), 0x00080808u);
  wide.set(0, 0, 0xFF123456), wide.set(1, 0, 0xFF070707);  // the second reduces to 0
  engineTransfer(narrow, &wide, q);
  // Narrowing drops three bits per component: 0x12, 0x34 and 0x56 become 2, 6 and 10.
  EXPECT_EQ(narrow.get(0, 0), (0x12u >> 3) << 10 | (0x34u >> 3) << 5 | (0x56u >> 3));
  // 7 >> 3 is 0 in all three components, and the colour is then stored as 1 so that it does not
  // turn into pixel 0.
  EXPECT_EQ(narrow.get(1, 0), 1u);
}

TEST(BitBltTransfer, NothingChangesOutsideTheClipOrTheSource) {
  Form dest(20, 4, 8), source(5, 5, 8);
  std::mt19937 rng(3);
  dest.fillRandom(rng), source.fillRandom(rng);
  // Whole words are kept, not pixel values, so a stray write anywhere in the form's storage shows
  // up.
  const auto before = dest.words;
  auto request = [](int32_t x, int32_t w, int32_t h, int32_t sourceX, int32_t clipX, int32_t clipWidth) {
    Request q;
    q.destX = x, q.width = w, q.height = h, q.sourceX = sourceX, q.clipX = clipX, q.clipWidth = clipWidth;
    return q;
  };
  // In the first request sourceX 5 equals the source width, so no source pixel is left. In the
  // second the destination columns 2-6 end before the clip starts at 10.
  for (const Request& q : {request(0, 10, 4, 5, 0, 99),     // right of the source
                           request(2, 5, 2, 0, 10, 99),     // left of the clip
                           request(2, 5, 2, 0, 0, -3)}) {   // an empty clip
    const Transfer t = engineTransfer(dest, &source, q);
    EXPECT_EQ(dest.words, before);
    // A transfer that draws nothing must also report an affected area of zero width.
    EXPECT_EQ(t.affected.right - t.affected.left, 0);
  }
}

// --- rules at word level -----------------------------------------------------

uint32_t applyRule(int32_t rule, uint32_t s, uint32_t d, int32_t depth, Transfer& t) {
  // Sets just the depth and pixels per word (4 at depth 8, 32 at depth 1). A rule that reads
  // destMask, sourceAlpha, bitCount or the map sees what the caller last put there.
  t.dest.depth = depth, t.dest.pixPerWord = 32 / depth;
  return ruleTable[rule](s, d, t);
}

TEST(BitBltRules, WordLevelResults) {
  struct Case {
    int32_t rule, depth;
    uint32_t s, d, expected;
  };
  // Rule 24 scales the source by its alpha: with 0x80, blue is 255 * 127 / 255 = 0x7F. Rule 34
  // adds the source as it stands, and the destination's share is 255 * 127 >> 8 = 0x7E, which also
  // gives alpha 0x80 + 0x7E = 0xFE.
  const Case cases[] = {
      {18, 32, 0xFFFFFFFF, 2, 1},                          // sum modulo 2^32
      {19, 32, 1, 2, 0xFFFFFFFF},                          // difference modulo 2^32
      {20, 8, 0xC8C8C8C8, 0x64646464, 0xFFFFFFFF},         // 200 + 100 saturates, leftmost too
      {27, 8, 0xC8C8C8C8, 0x64646464, 0xC8C8C8C8},
      {28, 8, 0xC8C8C8C8, 0x64646464, 0x64646464},
      {37, 8, 0xFF7F0100, 0x02FF8000, 0x027F0100},         // ((s+1)(d+1)-1) >> 8 in each pixel
      {20, 16, 0x7C1F7FFF, 0x04210421, 0x7C3F7FFF},        // 5-bit fields, bit 15 clear
      {21, 32, 0xFF102030, 0x00302010, 0x00200020},        // alpha cleared
      {25, 1, 0, 0x12345678, 0x12345678},                  // paint with a zero source word
      {25, 4, 0x0000F000, 0x12345678, 0x1234F678},
      {26, 4, 0x0000F000, 0x12345678, 0x12340678},
      {38, 8, 0, 0x11223344, 0x44332211},
      {38, 16, 0, 0x11223344, 0x33441122},
      {38, 32, 0, 0x11223344, 0x11223344},
      {38, 1, 0, 0x80000001, 0x80000001},
      {24, 32, 0x80FF0000, 0xFF0000FF, 0xC080007F},
      {24, 32, 0x00FF0000, 0x12345678, 0x12345678},
      {34, 32, 0x80800000, 0xFF0000FF, 0xFE80007E},
      {16, 8, 1, 2, 2},
      {17, 8, 1, 2, 2},
  };
  Transfer t;
  for (const Case& c : cases)
    EXPECT_EQ(applyRule(c.rule, c.s, c.d, c.depth, t), c.expected) << "rule " << c.rule << " depth " << c.depth;
}

TEST(BitBltRules, ConstantAlphaBlendsOnlyMaskedPixels) {
  Transfer t;
  t.sourceAlpha = 128;
  t.destMask = 0xFFFF0000;  // only the high pixel of a 16-bit word
  // (31*128 + 0*127 + 254) / 255 = 16
  EXPECT_EQ(applyRule(30, 0x7FFF7FFF, 0x80008000, 16, t), (16u << 10 | 16u << 5 | 16u) << 16 | 0x8000u);
  // Rule 31 leaves the destination alone where the source pixel is 0. The low source pixel is not
  // 0, but it lies outside the mask.
  EXPECT_EQ(applyRule(31, 0x00007FFF, 0x12341234, 16, t), 0x12341234u);  // its source pixel is 0
  t.destMask = 0xFFFFFFFF;
  // 255 * 128 / 255 gives 0x80 per colour, and the alpha byte comes out 0.
  EXPECT_EQ(applyRule(30, 0xFFFFFFFF, 0xFF000000, 32, t), 0x00808080u);
  EXPECT_EQ(applyRule(31, 0, 0xFF000000, 32, t), 0xFF000000u);
  // At depth 8 the blend leaves the destination word unchanged.
  EXPECT_EQ(applyRule(30, 0xFFFFFFFF, 0x12, 8, t), 0x12u);
}

TEST(BitBltRules, CountsDifferencesWholeWordsOrInsideTheMask) {
  Transfer t;
  // The rules add to bitCount and do not reset it, so it must be cleared before a count; the two
  // calls below add 1 and 6.
  t.bitCount = 0;
  applyRule(22, 0xF0F0000F, 0x00F0000F, 4, t);  // one 4-bit pixel differs
  applyRule(22, 0x00010203, 0x00000000, 32, t);  // 1 + 2 + 3
  EXPECT_EQ(t.bitCount, 7);
  t.bitCount = 0;
  t.destMask = 0x0000FFFF;
  // Rule 32 counts inside destMask, while rule 22 above took the whole word. At depths 16 and 32
  // the component differences are summed; at 4 and 8 a differing pixel counts as 1.
  applyRule(32, 0xFFFF0421, 0x00000000, 16, t);  // only the low pixel: 1 + 1 + 1
  applyRule(32, 0xFF000F, 0xF0, 8, t);            // the low pixel differs; the one at bits 16-23 is outside
  EXPECT_EQ(t.bitCount, 4);
}

TEST(BitBltRules, TalliesDestinationPixelsIntoTheLookupTable) {
  std::vector<uint32_t> table(16);
  Transfer t;
  t.map.flags = mapFlag::present | mapFlag::indexedPart;
  t.map.lookup = table.data();
  t.map.indexMask = 15;
  applyRule(23, 0, 0x11223344, 8, t);  // pixels 0x11, 0x22, 0x33, 0x44 -> indices 1, 2, 3, 4
  EXPECT_EQ(table, (std::vector<uint32_t>{0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  t.destMask = 0xFF000000;
  // The masked tally sees just the top pixel, 0x11, so entry 1 rises to 2 and entry 4 stays at 1.
  applyRule(33, 0, 0x11223344, 8, t);
  EXPECT_EQ(table[1], 2u);
  EXPECT_EQ(table[4], 1u);
  t.map.flags = mapFlag::present;  // no lookup table: nothing is tallied
  applyRule(23, 0, 0x11223344, 8, t);
  EXPECT_EQ(table[1], 2u);
  // 32-bit pixels tally by their top bits per component (4096 entries: 4 bits).
  std::vector<uint32_t> big(4096);
  // A fresh map drops the old table and mask. destMask is still 0xFF000000, yet rule 23 uses the
  // full pixel: F0, A0 and 50 give index 0xFA5.
  t.map = ColorMap{};
  t.map.flags = mapFlag::present | mapFlag::indexedPart;
  t.map.lookup = big.data();
  t.map.indexMask = 4095;
  t.map.bitsPerColor = 4;
  applyRule(23, 0, 0x00F0A050, 32, t);
  EXPECT_EQ(big[0xFA5], 1u);
}

TEST(BitBltRules, RgbConversionOfTallyIndices) {
  // Going from 5 to 3 bits keeps the top bits, 31 >> 2 = 7 per component. Going from 3 to 5 shifts
  // left and fills with zeros, so 7 becomes 28.
  EXPECT_EQ(rgbMapPixel(0x7FFF, 5, 3), 0x1FFu);
  EXPECT_EQ(rgbMapPixel(0x0421, 5, 3), 1u);  // reduces to 0, which becomes 1
  EXPECT_EQ(rgbMapPixel(0, 8, 4), 0u);
  EXPECT_EQ(rgbMapPixel(0x1FF, 3, 5), 0x739Cu);
  EXPECT_EQ(rgbMapPixel(0xFF8000, 8, 8), 0xFF8000u);
}

TEST(BitBltTables, DefaultPaletteAndDither) {
  EXPECT_EQ(defaultPalette[0], 0u);
  EXPECT_EQ(defaultPalette[1], 0xFF000001u);
  EXPECT_EQ(defaultPalette[15], 0xFFDFDFDFu);
  EXPECT_EQ(defaultPalette[16], 0xFF080808u);
  EXPECT_EQ(defaultPalette[39], 0xFFF7F7F7u);
  EXPECT_EQ(defaultPalette[40], 0xFF000001u);
  // The entries from 40 on are a 6x6x6 cube in steps of 51 per component, with green running
  // fastest: 40 + 180 + 6 + 2 = 228.
  EXPECT_EQ(defaultPalette[40 + 36 * 5 + 6 * 1 + 2], 0xFFFF6633u);  // r 5, b 1, g 2
  EXPECT_EQ(defaultPalette[255], 0xFFFFFFFFu);
  EXPECT_EQ(ditherValues16[0], 0);
  // The top value is 30, so one dither step takes white to 31, the largest 5-bit component.
  EXPECT_EQ(ditherValues16[31], 30);
}

// --- rule 34 fast paths --------------------------------------------------------

TEST(BitBltAlphaFastPaths, ThirtyTwoBitDestinationCopiesSkipsAndBlends) {
  std::mt19937 rng(5);
  Form source(9, 3, 32), dest(12, 4, 32);
  source.fillRandom(rng), dest.fillRandom(rng);
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 9; x++) {
      // Mixing the three kinds at random makes the copy, skip and blend cases follow each other
      // within one row.
      const uint32_t kind = rng() % 3;
      uint32_t& w = source.wordOf(x, y);
      if (kind == 0) w &= 0x00FFFFFF;  // transparent
      else if (kind == 1) w |= 0xFF000000;  // opaque
      else w = (w & 0x00FFFFFF) | (1 + rng() % 254) << 24;
    }
  Request q;
  q.rule = 34, q.destX = 2, q.destY = 1, q.width = 9, q.height = 3;
  expectSameAsModel(dest, &source, q, "rule 34");
}

TEST(BitBltAlphaFastPaths, SixteenBitDestinationDithersAndNeverWritesZero) {
  Form source(4, 1, 32), dest(4, 1, 16);
  source.set(0, 0, 0xFF000000);  // opaque black
  source.set(1, 0, 0x00FFFFFF);  // transparent
  source.set(2, 0, 0xFFFFFFFF);  // opaque white
  source.set(3, 0, 0xFF808080);
  // A value already in place shows that the transparent source pixel is skipped, not written as 0.
  dest.set(1, 0, 0x1234);
  Request q;
  q.rule = 34, q.width = 4, q.height = 1;
  engineTransfer(dest, &source, q);
  EXPECT_EQ(dest.get(0, 0), 1u);
  EXPECT_EQ(dest.get(1, 0), 0x1234u);
  EXPECT_EQ(dest.get(2, 0), 0x7FFFu);
  // 0x80: value 15 + (threshold < 0) for column 3, row 0 (threshold 10): 15.
  EXPECT_EQ(dest.get(3, 0), 15u << 10 | 15u << 5 | 15u);
}

TEST(BitBltAlphaFastPaths, EightBitDestinationMapsFourPixelsIntoEveryWord) {
  for (bool msb : {true, false}) {
    Form source(8, 2, 32), dest(8, 2, 8, msb);
    for (int32_t y = 0; y < 2; y++)
      for (int32_t x = 0; x < 8; x++) source.set(x, y, 0xFF000000 | (x * 0x20) << 16);
    std::vector<uint32_t> lookup(4096);
    // 4096 entries mean 4 bits per component, with red in index bits 8-11, so the mapped pixels
    // run from 1 to 16.
    for (uint32_t i = 0; i < 4096; i++) lookup[i] = (i >> 8) + 1;  // the red nibble, plus 1
    Transfer t;
    t.rule = 34;
    t.sourceUsed = true;
    t.dest = dest.bits(), t.source = source.bits();
    t.map.flags = mapFlag::present;
    t.map.lookup = lookup.data();
    // The Transfer is filled in by hand in this order: table first, then its size and the implicit
    // colour masks, then the rectangle. clipRange must succeed before runTransfer.
    ASSERT_TRUE(setLookupSize(t.map, 4096));
    setupImplicitColorMasks(t.map, 32, 8);
    t.width = 8, t.height = 2, t.clipWidth = 8, t.clipHeight = 2;
    ASSERT_TRUE(clipRange(t));
    runTransfer(t);
    for (int32_t y = 0; y < 2; y++)
      for (int32_t x = 0; x < 8; x++) {
        // Alternate pixels get the low five bits of each byte set before mapping.
        const uint32_t red = x * 0x20u | ((x + y) % 2 ? 0x1F : 0);
        EXPECT_EQ(dest.get(x, y), (red >> 4) + 1) << x << "," << y << (msb ? "" : " lsb");
      }
  }
}

}  // namespace
