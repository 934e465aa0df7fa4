// Morrow3D's transformer (see b3dTransform.h).
#include "plugins/b3d/b3dTransform.h"

#include <array>
#include <cmath>

namespace b3d {
namespace {

// md widens to double for the vertex transforms and the inversion; mf stays in single for the
// determinant and the matrix product. Swapping them changes the rounding of results.
inline double md(ConstMatrix m, int i) { return static_cast<double>(std::bit_cast<float>(m[i])); }
inline float mf(ConstMatrix m, int i) { return std::bit_cast<float>(m[i]); }

// Row r of m applied to (x, y, z, w): ((m1 y + m0 x) + m2 z) + m3 w.
inline double row(ConstMatrix m, int r, double x, double y, double z, double w = 1.0) {
  // The default w of 1 adds the translation in column 3; transformNormal passes 0 to leave it out.
  const int b = 4 * r;
  return ((md(m, b + 1) * y + md(m, b) * x) + md(m, b + 2) * z) + md(m, b + 3) * w;
}

}  // namespace

// Comparisons are exact, and a NaN in a tested element fails its test and ends in the more general
// kind. The kinds nest as bits (7 contains 6, which contains 2), so a test with affineMatrix
// accepts all three affine kinds.
int classifyMatrix(ConstMatrix m) {
  if (!(md(m, 12) == 0.0 && md(m, 13) == 0.0 && md(m, 14) == 0.0 && md(m, 15) == 1.0)) return generalMatrix;
  // A pure translation stops here as affineMatrix, even though its 3x3 part is the identity.
  if (!(md(m, 3) == 0.0 && md(m, 7) == 0.0 && md(m, 11) == 0.0)) return affineMatrix;
  if (!(md(m, 0) == 1.0 && md(m, 5) == 1.0 && md(m, 10) == 1.0 && md(m, 1) == 0.0 && md(m, 2) == 0.0 &&
        md(m, 4) == 0.0 && md(m, 6) == 0.0 && md(m, 8) == 0.0 && md(m, 9) == 0.0))
    return affineNoTranslation;
  return identityMatrix;
}

void transformPosition(ConstMatrix m, uint32_t* v) {
  // All three coordinates are read before any is written, because the vertex is transformed in
  // place.
  const double x = widened(v, positionX), y = widened(v, positionY), z = widened(v, positionZ);
  double rx = row(m, 0, x, y, z), ry = row(m, 1, x, y, z), rz = row(m, 2, x, y, z);
  const double rw = row(m, 3, x, y, z);
  if (rw != 1.0) {
    // A point with w = 0 has no finite position and is put at the origin instead of being divided.
    if (rw == 0.0) {
      rx = ry = rz = 0.0;
    } else {
      // Multiplying by the reciprocal rounds differently from three divisions, so the form matters
      // to the last bit.
      const double inverse = 1.0 / rw;
      rx *= inverse;
      ry *= inverse;
      rz *= inverse;
    }
  }
  floatAtPut(v, positionX, static_cast<float>(rx));
  floatAtPut(v, positionY, static_cast<float>(ry));
  floatAtPut(v, positionZ, static_cast<float>(rz));
}

// Row 3 is ignored, so the matrix must already be classified as affine; a projective one would
// lose its division by w.
void transformAffinePosition(ConstMatrix m, uint32_t* v) {
  const double x = widened(v, positionX), y = widened(v, positionY), z = widened(v, positionZ);
  floatAtPut(v, positionX, static_cast<float>(row(m, 0, x, y, z)));
  floatAtPut(v, positionY, static_cast<float>(row(m, 1, x, y, z)));
  floatAtPut(v, positionZ, static_cast<float>(row(m, 2, x, y, z)));
}

// Reads the position words and leaves them unchanged, so a preceding model-view transform must
// already have stored its result there.
void transformRasterPosition(ConstMatrix m, uint32_t* v) {
  const double x = widened(v, positionX), y = widened(v, positionY), z = widened(v, positionZ);
  for (int r = 0; r < 4; r++) floatAtPut(v, rasterX + r, static_cast<float>(row(m, r, x, y, z)));
}

void transformNormal(ConstMatrix m, uint32_t* v, bool rescale) {
  const double x = widened(v, normalX), y = widened(v, normalY), z = widened(v, normalZ);
  double nx = row(m, 0, x, y, z, 0.0), ny = row(m, 1, x, y, z, 0.0), nz = row(m, 2, x, y, z, 0.0);
  if (rescale) {
    const double s = (ny * ny + nx * nx) + nz * nz;
    // Normals this short have no usable direction and become zero, which also keeps the reciprocal
    // root finite.
    if (s < 1e-20) {
      nx = ny = nz = 0.0;
    } else if (s != 1.0) {
      // A normal (0, 0, 2) has s = 4 and f = 0.5, giving (0, 0, 1).
      const double f = 1.0 / std::sqrt(s);
      nx *= f;
      ny *= f;
      nz *= f;
    }
  }
  floatAtPut(v, normalX, static_cast<float>(nx));
  floatAtPut(v, normalY, static_cast<float>(ny));
  floatAtPut(v, normalZ, static_cast<float>(nz));
}

// Computes the determinant of the upper 3x3 part, one rounded step at a time. A uniform scale by 2
// gives 8 and asks for rescaling; so does a mirror with -1, and so does NaN because the range test
// is negated.
bool needsRescale(ConstMatrix m) {
  float det = mf(m, 0) * mf(m, 5) * mf(m, 10);
  det = det - mf(m, 2) * mf(m, 5) * mf(m, 8);
  det = det + mf(m, 4) * mf(m, 9) * mf(m, 2);
  det = det - mf(m, 6) * mf(m, 9) * mf(m, 0);
  det = det + mf(m, 1) * mf(m, 8) * mf(m, 6);
  det = det - mf(m, 1) * mf(m, 10) * mf(m, 4);
  return !(det >= 0.99f && det <= 1.01f);
}

void transformVertexBuffer(std::span<uint32_t> vertices, int64_t count, ConstMatrix modelView,
                           ConstMatrix projection, int32_t flags) {
  // The kinds are found once for the buffer, so each vertex only picks a path. An identity
  // model-view leaves normals alone.
  const int mvKind = classifyMatrix(modelView), projKind = classifyMatrix(projection);
  const bool normals = (flags & transformNormalsFlag) && mvKind != identityMatrix;
  const bool rescale = normals && needsRescale(modelView);
  const bool mvAffine = (mvKind & affineMatrix) != 0;
  for (int64_t i = 0; i < count; i++) {
    uint32_t* v = vertices.data() + i * vertexWords;
    // An affine model-view keeps w at 1, so the division is skipped. The order of the two position
    // calls matters: the projection reads what the model-view wrote.
    if (mvAffine && projKind == generalMatrix && mvKind != identityMatrix) {
      if (normals) transformNormal(modelView, v, rescale);
      transformAffinePosition(modelView, v);
      transformRasterPosition(projection, v);
    } else if (mvKind == identityMatrix && projKind == identityMatrix) {
      // Copied as raw words, so the raster position has exactly the bits of the position.
      v[rasterX] = v[positionX];
      v[rasterY] = v[positionY];
      v[rasterZ] = v[positionZ];
      floatAtPut(v, rasterW, 1.0f);
    } else if (mvKind == identityMatrix) {
      transformRasterPosition(projection, v);
    } else if (projKind != identityMatrix) {
      // Here either the model-view is general or the projection is affine. transformPosition
      // covers both, as it divides only when w differs from 1.
      if (normals) transformNormal(modelView, v, rescale);
      transformPosition(modelView, v);
      transformRasterPosition(projection, v);
    } else {
      if (normals) transformNormal(modelView, v, rescale);
      if (mvAffine)
        transformAffinePosition(modelView, v);
      else
        transformPosition(modelView, v);
      v[rasterX] = v[positionX];
      v[rasterY] = v[positionY];
      v[rasterZ] = v[positionZ];
      floatAtPut(v, rasterW, 1.0f);
    }
  }
}

void multiplyMatrices(ConstMatrix m1, ConstMatrix m2, Matrix result) {
  for (int i = 0; i < 4; i++) {
    // The whole row of m1 is taken before result is written, which is what lets result be m1. m2
    // is read again for every row, so it must not be overwritten.
    const float a0 = mf(m1, 4 * i), a1 = mf(m1, 4 * i + 1), a2 = mf(m1, 4 * i + 2), a3 = mf(m1, 4 * i + 3);
    for (int j = 0; j < 4; j++) {
      const float r = ((a1 * mf(m2, 4 + j) + a0 * mf(m2, j)) + a2 * mf(m2, 8 + j)) + a3 * mf(m2, 12 + j);
      result[4 * i + j] = std::bit_cast<uint32_t>(r);
    }
  }
}

// Reflections turn a into an upper triangle while the same reflections are applied to b, which
// starts as the identity. Solving the triangle against b then gives the inverse. m is written only
// after every column has passed.
bool householderInvert(Matrix m) {
  double a[4][4], b[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      a[i][j] = md(m, 4 * i + j);
      b[i][j] = i == j ? 1.0 : 0.0;
    }
  double diagonal[4];
  for (int j = 0; j < 4; j++) {
    double sigma = 0.0;
    for (int i = j; i < 4; i++) sigma += a[i][j] * a[i][j];
    // Written as a negated test so that a NaN column is refused as well.
    if (!(sigma >= 1e-10)) return false;
    // s takes the sign opposite to the diagonal element so that the subtraction below cannot
    // cancel. A column (3, 4, 0, 0) has sigma 25, s = -5, v = (8, 4, 0, 0) and beta = 1 / (-15 -
    // 25) = -1/40.
    const double s = a[j][j] < 0.0 ? std::sqrt(sigma) : -std::sqrt(sigma);
    // The reflection I + beta v v^T with v = column j (rows j..3) less s e_j.
    const double beta = 1.0 / (s * a[j][j] - sigma);
    // beta needs the old diagonal element, so this comes after it. From here column j holds v, and
    // the triangle's diagonal lives in diagonal[].
    a[j][j] -= s;
    for (int k = j + 1; k < 4; k++) {
      double sum = 0.0;
      for (int i = j; i < 4; i++) sum += a[i][j] * a[i][k];
      sum *= beta;
      for (int i = j; i < 4; i++) a[i][k] += a[i][j] * sum;
    }
    for (int k = 0; k < 4; k++) {
      double sum = 0.0;
      for (int i = j; i < 4; i++) sum += a[i][j] * b[i][k];
      sum *= beta;
      for (int i = j; i < 4; i++) b[i][k] += a[i][j] * sum;
    }
    diagonal[j] = s;
  }
  double x[4][4];
  // Back substitution, one column of the inverse at a time. It runs from the bottom row up because
  // row i needs the x values of the rows below it.
  for (int k = 0; k < 4; k++)
    for (int i = 3; i >= 0; i--) {
      double sum = b[i][k];
      for (int c = i + 1; c < 4; c++) sum -= a[i][c] * x[c][k];
      x[i][k] = sum / diagonal[i];
    }
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m[4 * i + j] = std::bit_cast<uint32_t>(static_cast<float>(x[i][j]));
  return true;
}

}  // namespace b3d
