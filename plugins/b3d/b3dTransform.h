// Morrow3D's transformer: 4x4 matrices applied to vertex positions and
// normals, the vertex buffer transform, the matrix product and the
// Householder inversion. Plain code over the vertex and matrix words; the
// operation order is part of the result (every product and sum is rounded
// on its own: the build has -ffp-contract=off and no fast-math).
#pragma once

#include <cstdint>
#include <span>

#include "plugins/b3d/b3dVertex.h"

namespace b3d {

// Matrix classification (flag bits: 2 affine, 4 no translation, 1 identity).
enum MatrixKind : int { generalMatrix = 0, affineMatrix = 2, affineNoTranslation = 6, identityMatrix = 7 };
int classifyMatrix(ConstMatrix m);

// Single vertex transforms (double precision from the widened singles,
// rounded to single at the end). `v` is one vertex (16 words).
void transformPosition(ConstMatrix m, uint32_t* v);        // with division by w
void transformAffinePosition(ConstMatrix m, uint32_t* v);  // rows 1-3 only
void transformRasterPosition(ConstMatrix m, uint32_t* v);  // into words 8-11, no division
void transformNormal(ConstMatrix m, uint32_t* v, bool rescale);
// The determinant test: false when 0.99 <= det <= 1.01 (single precision).
bool needsRescale(ConstMatrix m);

constexpr int32_t transformNormalsFlag = 0x10;
// The whole buffer (count vertices of `vertices`), by the cases of the
// matrices' kinds.
void transformVertexBuffer(std::span<uint32_t> vertices, int64_t count, ConstMatrix modelView,
                           ConstMatrix projection, int32_t flags);

// result := m1 * m2 in single precision; result may be m1 (never m2).
void multiplyMatrices(ConstMatrix m1, ConstMatrix m2, Matrix result);

// Inverts m in place; false (m unchanged) when a column's sum of squares
// falls below 1e-10.
bool householderInvert(Matrix m);

}  // namespace b3d
