// GeniePlugin's dynamic-programming stroke distance.
#include "plugins/stroke/strokeDistance.h"

namespace stroke {
namespace {

// Fills a cost table one row per segment of my stroke, overwriting the same three rows in place,
// so the order of reads and writes within a cell matters. Each cell weighs extending a run from
// above or from the left against matching two segments, whose cost comes from angleCost. The
// caller supplies the penalty c, which penaltyFor can compute.
int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// Squared distance of the pairs at pair indices i of a and j of b, wrapping.
uint32_t d2(std::span<const uint32_t> a, size_t i, std::span<const uint32_t> b, size_t j) {
  const uint32_t dx = b[2 * j] - a[2 * i], dy = b[2 * j + 1] - a[2 * i + 1];
  return dx * dx + dy * dy;
}

int32_t signedMin(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace

uint32_t angleCost(int32_t a, int32_t b) {
  const int32_t diff = s32(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  uint32_t d = diff < 0 ? 0u - static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff);
  // Angles 10 and 350 differ by 340, which folds to 20 and costs 400 >> 6 = 6.
  if (s32(d) > 180) d = 360u - d;
  return (d * d) >> 6;
}

uint32_t penaltyFor(int32_t maxSize, bool forReference) {
  if (forReference) return 0;
  const uint32_t s = static_cast<uint32_t>(maxSize);
  return (s * s) >> 10;
}

int32_t distance(const Stroke& my, const Stroke& other, uint32_t c, int32_t cap, bool forReference,
                 std::span<int32_t> d, std::span<int32_t> g, std::span<int32_t> k) {
  const size_t m = my.vectorCount(), n = other.vectorCount();
  const std::span<const uint32_t> P = my.points, Q = other.points, U = my.vectors, V = other.vectors;
  const std::span<const uint32_t> A = my.squaredLengths, B = other.squaredLengths;
  const std::span<const uint32_t> alpha = my.angles, beta = other.angles;

  d[0] = 0, g[0] = 0, k[0] = 2;
  // Starting at minus c cancels the first addition below, so a run along the border pays the
  // penalty from its second step on. With c = 9 and steps 5 and 7, s becomes 5, then 21, and D
  // becomes 5, then 42.
  uint32_t s = 0u - c;
  for (size_t j = 1; j <= n; ++j) {
    s = s + ((B[j - 1] + d2(Q, j - 1, P, 0)) >> 7) + c;
    g[j] = s32(s);
    d[j] = s32(static_cast<uint32_t>(j) * s);
    k[j] = static_cast<int32_t>(j + 1);
  }
  int32_t answer = d[n];
  for (size_t i = 1; i <= m; ++i) {
    // Keeps the previous row's D[0] before it is overwritten; it is the diagonal for j = 1.
    int32_t diag = d[0];
    uint32_t t = static_cast<uint32_t>(g[0]);
    if (i == 1) t -= c;
    g[0] = s32(t + ((A[i - 1] + d2(P, i - 1, Q, 0)) >> 7) + c);
    d[0] = s32(static_cast<uint32_t>(i) * static_cast<uint32_t>(g[0]));
    k[0] = static_cast<int32_t>(i + 1);
    if (n == 0) answer = d[0];
    for (size_t j = 1; j <= n; ++j) {
      // Up: my point i-1 against the other's point j.
      uint32_t x = (A[i - 1] + d2(P, i - 1, Q, j)) >> 7;
      int32_t cu;
      // A zero G charges the step once, whatever K says: K can exceed 1 here when border steps
      // cost nothing.
      if (g[j] == 0) {
        cu = s32(static_cast<uint32_t>(d[j]) + x);
      } else {
        // Extending charges the new step K times plus G. After one step of 5 with c = 9, G is 14
        // and K is 2, so a step of 7 adds 2 * 7 + 14 = 28.
        cu = s32(static_cast<uint32_t>(d[j]) + static_cast<uint32_t>(k[j]) * x + static_cast<uint32_t>(g[j]));
        x += static_cast<uint32_t>(g[j]);
      }
      // Left: the other's point j-1 against my point i (this row's j-1).
      uint32_t y = (B[j - 1] + d2(Q, j - 1, P, i)) >> 7;
      int32_t cl;
      if (g[j - 1] == 0) {
        cl = s32(static_cast<uint32_t>(d[j - 1]) + y);
      } else {
        cl = s32(static_cast<uint32_t>(d[j - 1]) + static_cast<uint32_t>(k[j - 1]) * y +
                 static_cast<uint32_t>(g[j - 1]));
        y += static_cast<uint32_t>(g[j - 1]);
      }
      int32_t cd;
      if (forReference) {
        cd = cap;
      } else {
        // The 16 keeps position differences counting when the angles are equal.
        const uint32_t cost = angleCost(s32(beta[j - 1]), s32(alpha[i - 1])) + 16;
        cd = s32(static_cast<uint32_t>(diag) + ((cost * (d2(V, j - 1, U, i - 1) + d2(Q, j - 1, P, i - 1))) >> 11));
      }
      int32_t chosen, run;
      uint32_t carried;
      // A tie with the match goes to the match, and a tie between the two runs goes to up.
      if (cu < cd || cl < cd) {
        if (cl < cu) {
          chosen = cl, run = s32(static_cast<uint32_t>(k[j - 1]) + 1), carried = y + c;
        } else {
          chosen = cu, run = s32(static_cast<uint32_t>(k[j]) + 1), carried = x + c;
        }
      } else {
        chosen = cd, run = 1, carried = 0;
      }
      k[j] = run;
      // The old d[j] is the next column's diagonal, so it must be saved before the store below.
      diag = d[j];
      d[j] = signedMin(chosen, cap);
      g[j] = signedMin(s32(carried), cap);
      answer = chosen;
    }
  }
  return answer;
}

}  // namespace stroke
