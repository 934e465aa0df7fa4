// GeniePlugin: stroke distances against a second dynamic-programming
// implementation written here over full tables in 64-bit arithmetic, the
// costs of the corner cases, strokes longer than the old fixed rows, the
// answer through signed32BitFor, and the checks with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "plugins/stroke/geniePlugin.h"
#include "plugins/stroke/strokeDistance.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
using Words = std::vector<uint32_t>;

namespace {

// Coordinates are signed values kept as 32-bit words, x and y interleaved. A stroke of n vectors
// has n + 1 points, n squared lengths and n angles, so the size is counted in vectors.
struct PenStroke {
  Words points, vectors, squaredLengths, angles;
  stroke::Stroke view() const { return {points, vectors, squaredLengths, angles}; }
  size_t size() const { return vectors.size() / 2; }
};

PenStroke strokeThrough(const std::vector<std::pair<int32_t, int32_t>>& xy) {
  PenStroke s;
  for (size_t k = 0; k < xy.size(); ++k) {
    s.points.insert(s.points.end(), {uint32_t(xy[k].first), uint32_t(xy[k].second)});
    // The first point has no predecessor, so a single point gives a stroke of size 0 that still
    // has a position.
    if (k == 0) continue;
    const int32_t dx = xy[k].first - xy[k - 1].first, dy = xy[k].second - xy[k - 1].second;
    s.vectors.insert(s.vectors.end(), {uint32_t(dx), uint32_t(dy)});
    s.squaredLengths.push_back(uint32_t(dx * dx + dy * dy));
    const double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
    // atan2 answers -180 to 180 degrees; adding 360 before the remainder gives 0 to 359, so -90
    // becomes 270.
    s.angles.push_back(uint32_t((int32_t(std::lround(degrees)) + 360) % 360));
  }
  return s;
}

// Steps of at most 12 either way keep the squares and sums small, as the model that never wraps
// needs. Zero vectors are allowed and give the lone starting point.
PenStroke randomStroke(std::mt19937& rng, size_t vectors) {
  std::uniform_int_distribution<int32_t> step(-12, 12);
  std::vector<std::pair<int32_t, int32_t>> xy = {{50, 50}};
  for (size_t k = 0; k < vectors; ++k) xy.push_back({xy.back().first + step(rng), xy.back().second + step(rng)});
  return strokeThrough(xy);
}

// The comparison over whole (m+1) x (n+1) tables, values small enough
// that nothing wraps.
int64_t referenceDistance(const PenStroke& my, const PenStroke& other, int64_t c, int64_t cap, bool forReference) {
  const size_t m = my.size(), n = other.size();
  // The cast to int32_t restores the sign before widening; without it a coordinate of -1 would
  // read as 4294967295.
  auto at = [](const Words& w, size_t k, int xy) { return int64_t(int32_t(w[2 * k + xy])); };
  // Squared distance between entry i of one array and entry j of the other; it serves for points
  // and for vectors.
  auto d2 = [&](const Words& a, size_t i, const Words& b, size_t j) {
    const int64_t dx = at(b, j, 0) - at(a, i, 0), dy = at(b, j, 1) - at(a, i, 1);
    return dx * dx + dy * dy;
  };
  auto angle = [](int64_t a, int64_t b) {
    int64_t d = std::abs(b - a);
    if (d > 180) d = 360 - d;
    return (d * d) >> 6;
  };
  std::vector<std::vector<int64_t>> D(m + 1, std::vector<int64_t>(n + 1)), G = D, K = D;
  D[0][0] = 0, G[0][0] = 0, K[0][0] = 2;
  for (size_t j = 1; j <= n; ++j) {
    // On the first step -c and +c cancel, so the penalty starts with the second insertion of a
    // run. Squared length and distance are added before the shift, so they are rounded once.
    G[0][j] = (j == 1 ? -c : G[0][j - 1]) + ((other.squaredLengths[j - 1] + d2(other.points, j - 1, my.points, 0)) >> 7) + c;
    D[0][j] = int64_t(j) * G[0][j];
    K[0][j] = int64_t(j) + 1;
  }
  // Covers an empty first stroke, for which the loop over i never runs. The assignment in that
  // loop does the same for an empty second stroke.
  int64_t last = D[0][n];
  for (size_t i = 1; i <= m; ++i) {
    G[i][0] = (i == 1 ? -c : G[i - 1][0]) + ((my.squaredLengths[i - 1] + d2(my.points, i - 1, other.points, 0)) >> 7) + c;
    D[i][0] = int64_t(i) * G[i][0];
    K[i][0] = int64_t(i) + 1;
    last = D[i][0];
    for (size_t j = 1; j <= n; ++j) {
      int64_t x = (my.squaredLengths[i - 1] + d2(my.points, i - 1, other.points, j)) >> 7;
      // Continuing a run charges the new step K times and the carried sum once more. With c = 0, a
      // first step a followed by x costs a + 2x + a = 2(a + x), the same as the border formula j *
      // G for j = 2.
      const int64_t up = G[i - 1][j] == 0 ? D[i - 1][j] + x : D[i - 1][j] + K[i - 1][j] * x + G[i - 1][j];
      // Must follow the computation of up, which needs the bare step; from here on x is the sum to
      // carry in G.
      if (G[i - 1][j] != 0) x += G[i - 1][j];
      int64_t y = (other.squaredLengths[j - 1] + d2(other.points, j - 1, my.points, i)) >> 7;
      const int64_t left = G[i][j - 1] == 0 ? D[i][j - 1] + y : D[i][j - 1] + K[i][j - 1] * y + G[i][j - 1];
      if (G[i][j - 1] != 0) y += G[i][j - 1];
      // For reference a match costs the cap, so it is taken only when neither insertion nor
      // removal is cheaper. Otherwise the angle cost plus 16 scales the distances, so strokes with
      // equal angles still pay for being apart.
      const int64_t match =
          forReference ? cap
                       : D[i - 1][j - 1] + (((angle(other.angles[j - 1], my.angles[i - 1]) + 16) *
                                             (d2(other.vectors, j - 1, my.vectors, i - 1) +
                                              d2(other.points, j - 1, my.points, i - 1))) >> 11);
      int64_t cost, g;
      // A tie with the match goes to the match, and a tie between up and left goes up. The choice
      // matters beyond this cell, since it decides which K and G the later cells continue from.
      if (std::min(up, left) < match) {
        const bool goLeft = left < up;
        cost = goLeft ? left : up;
        K[i][j] = goLeft ? K[i][j - 1] + 1 : K[i - 1][j] + 1;
        // The penalty c enters the carried sum but not this cell's cost; it is paid if the run
        // goes on.
        g = (goLeft ? y : x) + c;
      } else {
        cost = match, K[i][j] = 1, g = 0;
      }
      // The stored values are capped, while the answer is the uncapped last cost and may exceed
      // the cap.
      D[i][j] = std::min(cost, cap);
      G[i][j] = std::min(g, cap);
      last = cost;
    }
  }
  return last;
}

int32_t distanceOf(const PenStroke& my, const PenStroke& other, int32_t maxSize, bool forReference, int32_t cap) {
  // The rows need one entry more than the other stroke has vectors, for the border column.
  std::vector<int32_t> d(other.size() + 1), g(d.size()), k(d.size());
  return stroke::distance(my.view(), other.view(), stroke::penaltyFor(maxSize, forReference), cap, forReference, d,
                          g, k);
}

TEST(StrokeDistance, EqualsTheFullTableModel) {
  std::mt19937 rng(15);
  for (int trial = 0; trial < 60; ++trial) {
    // Sizes start at 0, so empty strokes on either side take part.
    const PenStroke my = randomStroke(rng, rng() % 12), other = randomStroke(rng, rng() % 70);
    const bool forReference = trial % 4 == 0;
    // Every third trial has a cap between 200 and 3199, low enough to be reached; in the others it
    // is 2^29.
    const int32_t maxSize = int32_t(rng() % 200), cap = trial % 3 ? 536870912 : int32_t(200 + rng() % 3000);
    // Computed here rather than taken from penaltyFor, so that the penalty is checked as well. For
    // maxSize 199 it is 39601 >> 10 = 38.
    const int64_t c = forReference ? 0 : (int64_t(maxSize) * maxSize) >> 10;
    ASSERT_EQ(distanceOf(my, other, maxSize, forReference, cap), referenceDistance(my, other, c, cap, forReference))
        << "trial " << trial << " m " << my.size() << " n " << other.size();
  }
}

TEST(StrokeDistance, CornerCases) {
  const PenStroke s = strokeThrough({{0, 0}, {10, 0}, {10, 10}, {0, 20}});
  // Along the diagonal the distances are 0, so the product with the angle term is 0 too.
  EXPECT_EQ(distanceOf(s, s, 100, false, 536870912), 0) << "identical strokes only match, at no cost";
  // For reference every match costs the cap: only insertions and removals.
  const int32_t reference = distanceOf(s, s, 100, true, 536870912);
  EXPECT_GT(reference, 0);
  EXPECT_LT(reference, 536870912);
  EXPECT_EQ(reference, referenceDistance(s, s, 0, 536870912, true));
  // Angles fold at 180 degrees: 10 against 350 is 20 degrees.
  EXPECT_EQ(stroke::angleCost(10, 350), 6u);
  EXPECT_EQ(stroke::angleCost(350, 10), 6u);
  EXPECT_EQ(stroke::angleCost(0, 180), (180u * 180u) >> 6);
  EXPECT_EQ(stroke::penaltyFor(100, false), 9u);
  EXPECT_EQ(stroke::penaltyFor(100, true), 0u);
  // 4900000000 wraps to 605032704, and the shift leaves 590852.
  EXPECT_EQ(stroke::penaltyFor(70000, false), (70000u * 70000u) >> 10) << "the product wraps in 32 bits, unsigned";
  // Empty strokes: the cost of inserting or removing every point.
  const PenStroke empty = strokeThrough({{3, 4}});
  EXPECT_EQ(distanceOf(empty, empty, 10, false, 536870912), 0);
  EXPECT_EQ(distanceOf(empty, s, 0, false, 536870912), referenceDistance(empty, s, 0, 536870912, false));
  EXPECT_EQ(distanceOf(s, empty, 0, false, 536870912), referenceDistance(s, empty, 0, 536870912, false));
  EXPECT_GT(distanceOf(s, empty, 0, false, 536870912), 0);
}

// Wraps strokes in heap objects and calls the primitives with a full argument stack, so that
// argument checks and the conversion of the answer are tested together with the distance.
class GeniePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The heap comes first, since the class made below needs Object to exist in it.
    fixture::buildHeap();
    ASSERT_EQ(stroke::setInterpreter(modules::buildInterpreterProxy()), 1);
    pointArray = fixture::newClass("PointArray", fixture::classNamed("Object"), 6, 0);
  }
  oop words(const Words& w, oop cls = 0) {
    oop o = fixture::newInstance(cls ? cls : fixture::classNamed("Bitmap"), uint32_t(w.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!w.empty()) std::memcpy(firstIndexableBytes(o), w.data(), w.size() * 4);
    return o;
  }
  // The eight stroke arrays in argument order.
  std::vector<oop> arrays(const PenStroke& my, const PenStroke& other) {
    // The points need the PointArray class; the primitives refuse a Bitmap there, as the refusal
    // test shows.
    return {words(my.points, pointArray), words(other.points, pointArray), words(my.vectors), words(other.vectors),
            words(my.squaredLengths), words(other.squaredLengths), words(my.angles), words(other.angles)};
  }
  oop run(void (*primitive)(), const std::vector<oop>& receiverAndArgs) {
    // The stack takes a braced list, whose length is fixed at compile time, so both argument
    // counts are written out: the receiver with 11 arguments or with 12.
    switch (receiverAndArgs.size()) {
      case 12: {
        const auto& a = receiverAndArgs;
        return stack.run(primitive, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]});
      }
      case 13: {
        const auto& a = receiverAndArgs;
        return stack.run(primitive, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]});
      }
    }
    // Answer 0 also means a refusal, so a wrong count must be reported here or a refusal test
    // could pass by mistake.
    ADD_FAILURE() << "argument count";
    return 0;
  }
  // Stack layout: receiver at 0, the stroke arrays at 1 to 8, maxSize at 9, the reference flag at
  // 10 and the cap at 11. The tests that replace single arguments depend on these positions.
  std::vector<oop> withOwnRows(const std::vector<oop>& strokes, int32_t maxSize, bool forReference, int32_t maxDist) {
    std::vector<oop> a = {nilObject};
    a.insert(a.end(), strokes.begin(), strokes.end());
    a.insert(a.end(), {smallIntegerFor(maxSize), forReference ? trueObject : falseObject, smallIntegerFor(maxDist)});
    return a;
  }
  // The integer at 9 holds twice maxSize plus the reference bit, and the three rows follow at 10,
  // 11 and 12. No cap is passed.
  std::vector<oop> withRows(const std::vector<oop>& strokes, int32_t flagged, size_t rowSize) {
    std::vector<oop> a = {nilObject};
    a.insert(a.end(), strokes.begin(), strokes.end());
    a.insert(a.end(), {smallIntegerFor(flagged), words(Words(rowSize)), words(Words(rowSize)), words(Words(rowSize))});
    return a;
  }
  // Runs a refused call and answers what it wrote on the standard error.
  std::string refusal(void (*primitive)(), const std::vector<oop>& receiverAndArgs) {
    testing::internal::CaptureStderr();
    const oop answer = run(primitive, receiverAndArgs);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 0u);
    return text;
  }
  pluginCall::Stack stack;
  oop pointArray = 0;
};

// These four take the same arguments and need no rows from the caller, so one loop can cover them.
void (*const ownRowVariants[])() = {stroke::primSameClassAbsoluteStrokeDistance,
                                    stroke::v2primSameClassAbsoluteStrokeDistance,
                                    stroke::v3primSameClassAbsoluteStrokeDistance,
                                    stroke::v4primSameClassAbsoluteStrokeDistance};

// Every variant answers the same distance, also for strokes longer than the
// 24 and 49 entries the rows once had.
TEST_F(GeniePlugin, EveryVariantAnswersTheDistance) {
  std::mt19937 rng(3);
  // The lengths lie on both sides of the former limits 24 and 49, and well beyond them.
  for (size_t n : {5u, 24u, 25u, 49u, 50u, 120u}) {
    const PenStroke my = randomStroke(rng, 7), other = randomStroke(rng, n);
    const int32_t want = int32_t(referenceDistance(my, other, (60 * 60) >> 10, 536870912, false));
    const auto strokes = arrays(my, other);
    for (auto variant : ownRowVariants)
      EXPECT_EQ(pluginCall::intOf(run(variant, withOwnRows(strokes, 60, false, 536870912))), want) << n;
    // 120 is maxSize 60 with the reference bit clear. Rows of n + 1 entries are the smallest that
    // are accepted.
    const auto rowArgs = withRows(strokes, 60 * 2, n + 1);
    EXPECT_EQ(pluginCall::intOf(run(stroke::primSameClassAbsoluteStrokeDistanceWithRows, rowArgs)), want) << n;
    // Flag bit 0: for reference, with the fixed cap.
    const int32_t reference = int32_t(referenceDistance(my, other, 0, 536870912, true));
    // 121 is 60 * 2 + 1. Rows longer than needed must work too, as long as the three agree in
    // size.
    EXPECT_EQ(pluginCall::intOf(run(stroke::primSameClassAbsoluteStrokeDistanceWithRows, withRows(strokes, 121, n + 5))),
              reference);
  }
}

// A distance beyond the SmallIntegers comes back as a large integer.
TEST_F(GeniePlugin, LargeDistancesAnswerThroughSigned32BitFor) {
  // Far apart parallel strokes; row 0 wraps for long ones, so the model of
  // this file (which never wraps) does not apply and the plain loop gives
  // the value to expect. The first length whose distance leaves the
  // SmallIntegers is taken.
  for (int32_t length = 400; length <= 1000; length += 25) {
    std::vector<std::pair<int32_t, int32_t>> mine, theirs;
    for (int32_t k = 0; k <= length; ++k) mine.push_back({k, 0}), theirs.push_back({k + 15000, 0});
    const PenStroke far = strokeThrough(mine), other = strokeThrough(theirs);
    // The cap 1000000000 still fits a SmallInteger, whose largest value is 1073741823. The
    // distance can pass that bound because the last cost is not capped.
    const int32_t want = distanceOf(far, other, 0, false, 1000000000);
    if (want < (1 << 30) && want >= -(1 << 30)) continue;
    const auto args = withOwnRows(arrays(far, other), 0, false, 1000000000);
    const oop answer = run(stroke::primSameClassAbsoluteStrokeDistance, args);
    // Without this check a SmallInteger answer could slip through, and the conversion to a large
    // integer would go untested.
    ASSERT_FALSE(isSmallInteger(answer));
    EXPECT_EQ(modules::buildInterpreterProxy()->signed32BitOf(answer), want);
    return;
  }
  // Running out of lengths must fail, or the test would pass without having seen a large answer.
  FAIL() << "no length gave a large distance";
}

TEST_F(GeniePlugin, RefusalsAreReportedAndChangeNothing) {
  const PenStroke s = strokeThrough({{0, 0}, {10, 0}, {10, 10}});
  const auto good = arrays(s, s);
  const std::string prefix = "\nGeniePlugin v2.0 3 May 2002 (i): ";
  // Here k counts the eight arrays from 0, without the receiver, so it is one less than the stack
  // position. The copy keeps the good set intact for the next case.
  auto replaced = [&](size_t k, oop value) {
    auto a = good;
    a[k] = value;
    return a;
  };
  for (auto variant : ownRowVariants) {
    // The number in the message tells the reason: 2 for an array of the wrong format, 3 for points
    // of the wrong class, 4 for sizes that do not fit together.
    EXPECT_EQ(refusal(variant, withOwnRows(replaced(3, fixture::newArray(4)), 0, false, 100)), prefix + "failed 2");
    EXPECT_EQ(refusal(variant, withOwnRows(replaced(0, words(s.points)), 0, false, 100)), prefix + "failed 3");
    EXPECT_EQ(refusal(variant, withOwnRows(replaced(1, words(Words(4), pointArray)), 0, false, 100)),
              prefix + "failed 4") << "two points for two vectors";
    EXPECT_EQ(refusal(variant, withOwnRows(replaced(6, words(Words(1))), 0, false, 100)), prefix + "failed 4");
    // Arguments that cannot be read fail without a message.
    auto unreadable = withOwnRows(good, 0, false, 100);
    // Position 10 holds the reference flag, and nil is neither true nor false.
    unreadable[10] = nilObject;
    EXPECT_EQ(refusal(variant, unreadable), "");
    unreadable = withOwnRows(good, 0, false, 100);
    // Position 2 holds the other stroke's points, and a SmallInteger is no object with words.
    unreadable[2] = smallIntegerFor(1);
    EXPECT_EQ(refusal(variant, unreadable), "");
  }
  const auto rowVariant = stroke::primSameClassAbsoluteStrokeDistanceWithRows;
  // Two vectors need rows of three entries, so rows of two are one short.
  auto rows = withRows(good, 10, 2);
  EXPECT_EQ(refusal(rowVariant, rows), prefix + "failed 4") << "rows of n entries";
  rows = withRows(good, 10, 4);
  rows[11] = words(Words(5));
  EXPECT_EQ(refusal(rowVariant, rows), prefix + "failed 4") << "rows of different sizes";
  rows = withRows(good, 10, 4);
  rows[12] = fixture::newArray(4);
  EXPECT_EQ(refusal(rowVariant, rows), prefix + "failed 2");
  // With caller's rows a stroke array of the wrong size gives 5, because 4 is used for the sizes
  // of the rows.
  EXPECT_EQ(refusal(rowVariant, withRows(replaced(5, words(Words(1))), 10, 4)), prefix + "failed 5");
}

TEST_F(GeniePlugin, VersionAndNames) {
  EXPECT_STREQ(stroke::getModuleName(), "GeniePlugin v2.0 3 May 2002 (i)");
  EXPECT_EQ(stack.run(stroke::primVersionNO, {nilObject}), smallIntegerFor(2000));
  // The compiler joins the adjacent literals into one name, so a break between them must neither
  // add nor drop a character.
  EXPECT_EQ(modules::loadFunctionFrom(
                "v3primSameClassAbsoluteStrokeDistanceMyPoints_otherPoints_myVectors_otherVectors_mySquaredLengths_"
                "otherSquaredLengths_myAngles_otherAngles_maxSize_forReference_maxDist_",
                "GeniePlugin"),
            reinterpret_cast<void*>(stroke::v3primSameClassAbsoluteStrokeDistance));
  EXPECT_EQ(modules::loadFunctionFrom(
                "primSameClassAbsoluteStrokeDistanceMyPoints_otherPoints_myVectors_otherVectors_mySquaredLengths_"
                "otherSquaredLengths_myAngles_otherAngles_maxSizeAndReferenceFlag_rowBase_rowInsertRemove_"
                "rowInsertRemoveCount",
                "GeniePlugin"),
            reinterpret_cast<void*>(stroke::primSameClassAbsoluteStrokeDistanceWithRows));
}

}  // namespace
