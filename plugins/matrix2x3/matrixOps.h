// Matrix2x3Plugin's arithmetic on plain values: a 2x3 affine transform is
// six 32-bit floats a11 a12 a13 a21 a22 a23 mapping (x, y) to
// (a11 x + a12 y + a13, a21 x + a22 y + a23). Composition is done in single
// precision, points in double precision, in the operation order below
// (-ffp-contract=off keeps every product and sum rounded on its own).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace matrix2x3 {

using Matrix = std::array<float, 6>;

struct PointD {
  double x, y;
};
struct PointI {
  int32_t x, y;
};

// receiver . m2: applying the result equals applying m2 first, then m1.
Matrix compose(const Matrix& m1, const Matrix& m2);

// x' = (a12 y + a11 x) + a13, y' = (a22 y + a21 x) + a23.
PointD transform(const Matrix& m, PointD p);

// The point mapped back through the inverse; nothing when the determinant,
// computed in single precision, is 0.
std::optional<PointD> invert(const Matrix& m, PointD p);

// The one conversion of a float to an integer: the floor of v + 0.5 when
// the sum lies in -2^30 .. 2^30-1 (both ends included); nothing for a sum
// outside that range, an infinity or NaN (the range test is written so that
// NaN fails it). 2.5 gives 3 and -2.5 gives -2. The floor, not a truncation
// toward zero, so that integral negative coordinates stay where they are
// (truncating -6 + 0.5 would give -5).
std::optional<int32_t> roundedSmallInteger(double v);
std::optional<PointI> roundedPoint(PointD p);

struct Bounds {
  PointI origin, corner;
};
// The rounded bounds of the four corners (x0,y0) (x1,y1) (x1,y0) (x0,y1)
// mapped forward or back; nothing when a mapping or a rounding fails. A NaN
// coordinate of any corner fails the bounds, it is not skipped by min/max.
std::optional<Bounds> transformRect(const Matrix& m, PointD origin, PointD corner);
std::optional<Bounds> invertRect(const Matrix& m, PointD origin, PointD corner);

bool isIdentity(const Matrix& m);
bool isPureTranslation(const Matrix& m);

}  // namespace matrix2x3
