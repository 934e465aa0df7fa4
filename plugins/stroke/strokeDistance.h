// GeniePlugin's stroke comparison on plain buffers: the elastic matching of
// two pen strokes by dynamic programming over three rows (accumulated cost
// D, cost of the current run of insertions or removals G, and that run's
// length plus one K), with costs for matching, inserting and removing
// points. All arithmetic is that of 32-bit integers, wrapping; costs are
// compared as signed values, the shifts named unsigned are of unsigned
// values.
#pragma once

#include <cstdint>
#include <span>

namespace stroke {

// One stroke as the image prepares it: x, y pairs of points, dx, dy pairs
// of segment vectors, one squared length and one angle (degrees) per
// segment.
struct Stroke {
  std::span<const uint32_t> points, vectors, squaredLengths, angles;
  size_t vectorCount() const { return vectors.size() / 2; }
  size_t pointCount() const { return points.size() / 2; }
  // At least k + 1 points, k squared lengths and k angles for k vectors.
  bool sizesFit() const {
    const size_t k = vectorCount();
    return pointCount() >= k + 1 && squaredLengths.size() >= k && angles.size() >= k;
  }
};

// (d x d) >> 6 for the difference d of two angles folded into 0..180.
uint32_t angleCost(int32_t a, int32_t b);

// 0 for a comparison for reference, else (maxSize x maxSize) >> 10 of the
// unsigned 32-bit product.
uint32_t penaltyFor(int32_t maxSize, bool forReference);

// The distance of my stroke (m vectors) to the other (n vectors); both must
// satisfy sizesFit and the rows hold at least n + 1 entries each (they are
// overwritten). The answer is the uncapped cost chosen for the last cell;
// when a stroke has no vectors no cell is chosen and the answer is the last
// entry of D: the cost of inserting or removing every point (0 for two
// empty strokes).
int32_t distance(const Stroke& my, const Stroke& other, uint32_t penalty, int32_t cap, bool forReference,
                 std::span<int32_t> d, std::span<int32_t> g, std::span<int32_t> k);

}  // namespace stroke
