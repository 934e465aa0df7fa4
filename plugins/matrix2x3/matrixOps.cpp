// Matrix2x3Plugin's arithmetic.
#include "plugins/matrix2x3/matrixOps.h"

#include <cmath>

namespace matrix2x3 {

// Maps points and rectangles through an affine matrix, forward or back, and rounds the results to
// integers that fit a SmallInteger. Rectangles send four corners through the same point functions
// and round only the extremes. A refusal starts in invert or roundedSmallInteger and travels up as
// an empty optional. The enumerators index the matrix row by row, so m[a21] is element 3.
enum { a11, a12, a13, a21, a22, a23 };

Matrix compose(const Matrix& m1, const Matrix& m2) {
  Matrix r;
  r[a11] = m1[a11] * m2[a11] + m1[a12] * m2[a21];
  r[a12] = m1[a11] * m2[a12] + m1[a12] * m2[a22];
  // The translation is added last. With m1 scaling by 2 and m2 moving by (3, 4), the result moves
  // by (6, 8). Regrouping the sum could change its single-precision rounding.
  r[a13] = (m1[a11] * m2[a13] + m1[a12] * m2[a23]) + m1[a13];
  r[a21] = m1[a21] * m2[a11] + m1[a22] * m2[a21];
  r[a22] = m1[a21] * m2[a12] + m1[a22] * m2[a22];
  r[a23] = (m1[a21] * m2[a13] + m1[a22] * m2[a23]) + m1[a23];
  return r;
}

PointD transform(const Matrix& m, PointD p) {
  // Widened before multiplying, so that the products are formed in double precision.
  const double b11 = m[a11], b12 = m[a12], b13 = m[a13], b21 = m[a21], b22 = m[a22], b23 = m[a23];
  return {(b12 * p.y + b11 * p.x) + b13, (b22 * p.y + b21 * p.x) + b23};
}

std::optional<PointD> invert(const Matrix& m, PointD p) {
  const double det = static_cast<double>(m[a11] * m[a22] - m[a12] * m[a21]);
  // A NaN determinant passes this test, but it makes both coordinates NaN and roundedPoint then
  // refuses them.
  if (det == 0.0) return std::nullopt;
  // The translation is undone first, then the 2x2 part. For 2 0 10 0 4 20 and the point (14, 28):
  // dx is 4, dy is 8, det is 8, giving (2, 2).
  const double dx = p.x - static_cast<double>(m[a13]), dy = p.y - static_cast<double>(m[a23]);
  const double inv = 1.0 / det;
  return PointD{(static_cast<double>(m[a22]) * dx - static_cast<double>(m[a12]) * dy) * inv,
                (static_cast<double>(m[a11]) * dy - static_cast<double>(m[a21]) * dx) * inv};
}

std::optional<int32_t> roundedSmallInteger(double v) {
  const double sum = v + 0.5;
  if (!(sum >= -1073741824.0 && sum <= 1073741823.0)) return std::nullopt;
  // The range test has already passed, so the cast cannot overflow.
  return static_cast<int32_t>(std::floor(sum));
}

std::optional<PointI> roundedPoint(PointD p) {
  auto x = roundedSmallInteger(p.x), y = roundedSmallInteger(p.y);
  if (!x || !y) return std::nullopt;
  return PointI{*x, *y};
}

namespace {

// min and max that keep a NaN, so that the rounding refuses it.
double lower(double a, double b) { return (std::isnan(a) || a < b) ? a : b; }
// A NaN in a is kept by the isnan test; a NaN in b makes the comparison false, so b is answered.
double upper(double a, double b) { return (std::isnan(a) || a > b) ? a : b; }

// Rotation, shear or a negative scale can make any corner the extreme one. A quarter turn, 0 -1 0
// 1 0 0, takes the rectangle (0,0) (4,2) to the bounds (-2,0) (0,4).
template <typename Map>
std::optional<Bounds> boundsOf(Map map, PointD origin, PointD corner) {
  const PointD corners[4] = {{origin.x, origin.y}, {corner.x, corner.y}, {corner.x, origin.y}, {origin.x, corner.y}};
  PointD lo{}, hi{};
  for (int k = 0; k < 4; ++k) {
    const std::optional<PointD> q = map(corners[k]);
    if (!q) return std::nullopt;
    // The first corner seeds both extremes, so the initial zeros never enter the bounds.
    lo = k ? PointD{lower(lo.x, q->x), lower(lo.y, q->y)} : *q;
    hi = k ? PointD{upper(hi.x, q->x), upper(hi.y, q->y)} : *q;
  }
  auto o = roundedPoint(lo), c = roundedPoint(hi);
  if (!o || !c) return std::nullopt;
  return Bounds{*o, *c};
}

}  // namespace

std::optional<Bounds> transformRect(const Matrix& m, PointD origin, PointD corner) {
  // transform cannot refuse a point; the optional only gives it the form boundsOf expects.
  return boundsOf([&](PointD p) { return std::optional<PointD>(transform(m, p)); }, origin, corner);
}
std::optional<Bounds> invertRect(const Matrix& m, PointD origin, PointD corner) {
  return boundsOf([&](PointD p) { return invert(m, p); }, origin, corner);
}

bool isIdentity(const Matrix& m) {
  return m[a11] == 1.0f && m[a12] == 0.0f && m[a13] == 0.0f && m[a21] == 0.0f && m[a22] == 1.0f && m[a23] == 0.0f;
}
// The offsets a13 and a23 are not looked at, so the identity also counts as a pure translation.
bool isPureTranslation(const Matrix& m) {
  return m[a11] == 1.0f && m[a12] == 0.0f && m[a21] == 0.0f && m[a22] == 1.0f;
}

}  // namespace matrix2x3
