// Morrow3D's transformer, shader and clipper: transforms against a direct
// reference computation (bit for bit), the buffer cases by matrix kind,
// inversion, lighting terms, clip flags and polygon clipping on tables of
// triangles, triangle culling, depths and the buffer loaders, through the
// real proxy on fixture heaps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "plugins/b3d/b3dClip.h"
#include "plugins/b3d/b3dPlugin.h"
#include "plugins/b3d/b3dTransform.h"
#include "plugins/b3d/b3dVertex.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/modules/interpreterProxy.h"

using namespace memory;

namespace {

using Words = std::vector<uint32_t>;
// Comparing words instead of floats makes the equality checks exact: 0.0 and -0.0 differ as words
// although they are equal as floats.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float fl(uint32_t w) { return std::bit_cast<float>(w); }

// Matrices are written row by row, so element (r, c) sits at word 4 * r + c, which is the indexing
// refRow relies on.
Words matrixWords(std::initializer_list<float> m) {
  Words w;
  for (float f : m) w.push_back(bits(f));
  return w;
}
const Words identity = matrixWords({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
// The bottom row is not 0, 0, 0, 1, so transformed points get a w other than 1. For (1.5, -2.25,
// 0.125) it is 0.075 + 0.45 + 0.075 + 1.5 = 2.1, which forces the divide in refPosition.
const Words general = matrixWords({0.7f, -1.3f, 0.25f, 3.5f, 2.1f, 0.9f, -0.4f, -1.25f, 0.33f, 1.7f, 1.1f, 0.5f,
                                   0.05f, -0.2f, 0.6f, 1.5f});
// The same upper three rows as general, but the bottom row keeps w at 1, so positions need no
// divide.
const Words affine = matrixWords({0.7f, -1.3f, 0.25f, 3.5f, 2.1f, 0.9f, -0.4f, -1.25f, 0.33f, 1.7f, 1.1f, 0.5f, 0, 0,
                                  0, 1});

// A vertex with position, normal, texture, raster position and color.
Words vertex(float x, float y, float z, float rx = 0, float ry = 0, float rz = 0, float rw = 1, uint32_t color = 0) {
  // A vertex is 16 words: position in 0 to 2, normal in 3 to 5, texture in 6 and 7, raster
  // position in 8 to 11, color in 12. Word 13 receives the clip flags; the last two stay zero
  // here.
  Words v(16, 0);
  v[0] = bits(x), v[1] = bits(y), v[2] = bits(z);
  // The squared length of this normal is 0.09 + 0.64 + 0.2704 = 1.0004, close to 1 but not equal,
  // so rescaling it is visible in the result.
  v[3] = bits(0.3f), v[4] = bits(-0.8f), v[5] = bits(0.52f);
  v[6] = bits(0.25f), v[7] = bits(0.75f);
  v[8] = bits(rx), v[9] = bits(ry), v[10] = bits(rz), v[11] = bits(rw);
  v[12] = color;
  return v;
}
Words concat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The reference: row r of m applied to (x, y, z, w) in double, in the order
// ((m1 y + m0 x) + m2 z) + m3 w.
double refRow(const Words& m, int r, double x, double y, double z, double w) {
  // Widening each element before it is multiplied keeps the whole row in double; callers round to
  // float once, when they store.
  auto e = [&](int i) { return double(fl(m[4 * r + i])); };
  // Floating-point addition is not associative, so regrouping these terms could change the last
  // bit and break the exact comparisons.
  return ((e(1) * y + e(0) * x) + e(2) * z) + e(3) * w;
}
Words refPosition(const Words& m, const Words& v) {
  const double x = fl(v[0]), y = fl(v[1]), z = fl(v[2]);
  double p[3];
  for (int r = 0; r < 3; r++) p[r] = refRow(m, r, x, y, z, 1);
  const double w = refRow(m, 3, x, y, z, 1);
  Words out = v;
  // A w of exactly 1 skips the divide and a w of 0 gives zero. Otherwise the reciprocal is taken
  // first and then multiplied, since p / w can round differently from p * (1 / w).
  for (int r = 0; r < 3; r++) out[r] = bits(float(w == 1 ? p[r] : w == 0 ? 0.0 : p[r] * (1.0 / w)));
  return out;
}
// Unlike refPosition this does no divide: all four rows are stored, w included, and the position
// words stay as they were.
Words refRaster(const Words& m, const Words& v) {
  Words out = v;
  for (int r = 0; r < 4; r++) out[8 + r] = bits(float(refRow(m, r, fl(v[0]), fl(v[1]), fl(v[2]), 1)));
  return out;
}
// Passing 0 as the fourth coordinate drops the translation column, so a normal is only turned and
// scaled. The bottom row plays no part.
Words refNormal(const Words& m, const Words& v, bool rescale) {
  double n[3];
  for (int r = 0; r < 3; r++) n[r] = refRow(m, r, fl(v[3]), fl(v[4]), fl(v[5]), 0);
  if (rescale) {
    const double s = (n[1] * n[1] + n[0] * n[0]) + n[2] * n[2];
    // A squared length below 1e-20 gives the zero normal instead of a huge reciprocal, and one of
    // exactly 1 leaves the components untouched, avoiding needless rounding.
    for (double& c : n) c = s < 1e-20 ? 0.0 : s == 1 ? c : c * (1.0 / std::sqrt(s));
  }
  Words out = v;
  for (int r = 0; r < 3; r++) out[3 + r] = bits(float(n[r]));
  return out;
}

// Gives each test a fresh heap and a proxy connected to the plugin. Tests build bitmaps with
// words, call a primitive through run, and read the object back with wordsOf, because most
// primitives change their arguments in place.
class B3DTransformer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The heap has to exist before the receiver array below can be allocated in it.
    fixture::buildHeap({.heapBytes = 4u << 20});
    proxy = modules::buildInterpreterProxy();
    ASSERT_EQ(b3d::setInterpreter(proxy), 1);
    receiver = fixture::newArray(0);
  }
  static oop words(const Words& w) { return fixture::newBitmap(w); }
  // Returns a copy, so a result taken before a later primitive call keeps its old contents. Slots
  // are read as 32-bit words, which fits bitmaps but not pointer arrays.
  static Words wordsOf(oop o) {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(firstIndexableBytes(o));
    return Words(p, p + proxy->slotCountOf(o));
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // The receiver always goes first, so a primitive with n arguments reaches runVector with n + 1
  // entries.
  oop run(void (*primitive)(), std::initializer_list<oop> args) {
    std::vector<oop> all{receiver};
    all.insert(all.end(), args.begin(), args.end());
    return stack.runVector(primitive, all);
  }
  // An answer of 0 stands for failure here, which is why successful calls are compared with the
  // receiver, true or a number.
  bool fails(void (*primitive)(), std::initializer_list<oop> args) { return run(primitive, args) == 0; }

  // The inherited run takes a braced list, whose length is fixed when compiling, so a vector has
  // to be spread out by a switch on its size.
  struct Runner : pluginCall::Stack {
    oop runVector(void (*primitive)(), const std::vector<oop>& all) {
      switch (all.size()) {
// The largest case, 9, is needed by b3dLoadVertexBuffer, which takes eight arguments besides the
// receiver. A primitive with more arguments needs another case.
#define CASE(n, ...) case n: return run(primitive, {__VA_ARGS__});
        CASE(1, all[0])
        CASE(2, all[0], all[1])
        CASE(3, all[0], all[1], all[2])
        CASE(4, all[0], all[1], all[2], all[3])
        CASE(5, all[0], all[1], all[2], all[3], all[4])
        CASE(6, all[0], all[1], all[2], all[3], all[4], all[5])
        CASE(7, all[0], all[1], all[2], all[3], all[4], all[5], all[6])
        CASE(8, all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7])
        CASE(9, all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8])
#undef CASE
      }
      // Without this report the 0 returned below would look like a failing primitive, and a check
      // through fails would pass although nothing was called.
      ADD_FAILURE() << "too many arguments";
      return 0;
    }
  };
  static inline InterpreterProxy* proxy;
  Runner stack;
  // Usually just an empty array that primitives hand back on success. The inversion test replaces
  // it, since there the receiver is the matrix itself.
  oop receiver = 0;
};

TEST_F(B3DTransformer, SingleVertexTransformsMatchTheReferenceBitForBit) {
  const Words v = vertex(1.5f, -2.25f, 0.125f);
  oop o = words(v);
  EXPECT_EQ(run(b3d::b3dTransformPrimitivePosition, {o, words(general)}), receiver);
  EXPECT_EQ(wordsOf(o), refPosition(general, v));
  // A new object is needed for each call, because the previous primitive has overwritten the
  // vertex.
  o = words(v);
  EXPECT_EQ(run(b3d::b3dTransformPrimitiveRasterPosition, {o, words(general)}), receiver);
  EXPECT_EQ(wordsOf(o), refRaster(general, v));
  for (oop rescale : {proxy->trueObject(), proxy->falseObject()}) {
    o = words(v);
    EXPECT_EQ(run(b3d::b3dTransformPrimitiveNormal, {o, words(general), rescale}), receiver);
    EXPECT_EQ(wordsOf(o), refNormal(general, v, rescale == proxy->trueObject()));
  }
  // w' = 0 maps the position to the origin.
  const Words flat = matrixWords({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  o = words(v);
  run(b3d::b3dTransformPrimitivePosition, {o, words(flat)});
  // Without the zero rule this would be 1.5, the x that the upper rows of flat pass through
  // unchanged.
  EXPECT_EQ(fl(wordsOf(o)[0]), 0.0f);
  EXPECT_EQ(fl(wordsOf(o)[2]), 0.0f);
  // Wrong sizes and kinds fail.
  EXPECT_TRUE(fails(b3d::b3dTransformPrimitivePosition, {words(Words(15)), words(general)}));
  EXPECT_TRUE(fails(b3d::b3dTransformPrimitivePosition, {o, words(Words(12))}));
  // The third argument is true, false or nil in the successful calls; a small integer is refused.
  EXPECT_TRUE(fails(b3d::b3dTransformPrimitiveNormal, {o, words(general), integer(1)}));
}

// With nil the primitive decides for itself whether to rescale. A uniform scale s has determinant
// s * s * s, so 1.2599210 gives about 2, outside the band, and 1.0016639 gives about 1.005, inside
// it.
TEST_F(B3DTransformer, NilRescalesOnlyWhenTheDeterminantIsOutsideOnePercent) {
  const Words v = vertex(0, 0, 0);
  struct Case {
    float scale;
    bool unit;
  } cases[] = {{1.2599210f, true} /* det 2 */, {1.0016639f, false} /* det 1.005 */};
  for (const Case& c : cases) {
    oop o = words(v);
    const Words m = matrixWords({c.scale, 0, 0, 0, 0, c.scale, 0, 0, 0, 0, c.scale, 0, 0, 0, 0, 1});
    run(b3d::b3dTransformPrimitiveNormal, {o, words(m), proxy->nilObject()});
    const Words out = wordsOf(o);
    EXPECT_EQ(out, refNormal(m, v, c.unit)) << c.scale;
    // Checks the length without going through refNormal. The case that is not rescaled is left
    // out, since its normal keeps a length near 1.0019.
    const double len = std::sqrt(double(fl(out[3])) * fl(out[3]) + double(fl(out[4])) * fl(out[4]) +
                                 double(fl(out[5])) * fl(out[5]));
    if (c.unit) {
      EXPECT_NEAR(len, 1.0, 1e-6);
    }
  }
}

TEST_F(B3DTransformer, VertexBufferTransformFollowsTheMatrixKinds) {
  // The raster words start as 9 so that a component the primitive failed to write would show up in
  // the comparison.
  const Words v1 = vertex(1, 2, 3, 9, 9, 9, 9), v2 = vertex(-0.5f, 0.25f, 4, 9, 9, 9, 9);
  const Words buffer = concat({v1, v2});
  struct Case {
    const char* name;
    Words modelView, projection;
    // Bit 0x10 asks for the normals to be transformed too. The one row without it expects the
    // normals back unchanged although its model-view matrix is not the identity.
    int32_t flags;
  } cases[] = {
      {"both identity", identity, identity, 0x10},
      {"affine, general", affine, general, 0x10},
      {"general, general", general, general, 0x10},
      {"general, identity", general, identity, 0x10},
      {"affine, identity", affine, identity, 0},
      {"identity, general", identity, general, 0x10},
  };
  for (const Case& c : cases) {
    oop o = words(buffer);
    EXPECT_EQ(run(b3d::b3dTransformVertexBuffer, {o, integer(2), words(c.modelView), words(c.projection), integer(c.flags)}),
              receiver);
    const bool mvIdentity = c.modelView == identity, projIdentity = c.projection == identity;
    // The expectation takes the plugin's own decision here, so this test covers what follows from
    // the decision; the test with nil above covers the one percent limit.
    const bool rescale = b3d::needsRescale(b3d::ConstMatrix(c.modelView.data(), 16));
    Words want;
    for (const Words& v : {v1, v2}) {
      Words w = v;
      // An identity model-view leaves position and normal bit for bit as they were, even with flag
      // 0x10 set, so the slightly long normal is not brought to unit length.
      if (!mvIdentity) {
        if (c.flags & 0x10) w = refNormal(c.modelView, w, rescale);
        w = refPosition(c.modelView, w);
      }
      if (projIdentity) {
        // With an identity projection the position is copied and w becomes exactly 1, replacing
        // the 9.
        w[8] = w[0], w[9] = w[1], w[10] = w[2], w[11] = bits(1);
      } else {
        // The projection works on the position already moved by the model-view matrix, so w must
        // have gone through the step above first. Only the raster words receive the projected
        // result.
        w = refRaster(c.projection, w);
      }
      want.insert(want.end(), w.begin(), w.end());
    }
    EXPECT_EQ(wordsOf(o), want) << c.name;
  }
  // The count must fit the buffer.
  EXPECT_TRUE(fails(b3d::b3dTransformVertexBuffer, {words(buffer), integer(3), words(identity), words(identity), integer(0)}));
  // One vertex would fit in 40 words, but 40 is not a multiple of 16, so the buffer is refused for
  // its shape.
  EXPECT_TRUE(fails(b3d::b3dTransformVertexBuffer, {words(Words(40)), integer(1), words(identity), words(identity), integer(0)}));
}

TEST_F(B3DTransformer, MatrixProductAndInversion) {
  oop m1 = words(general), result = words(Words(16));
  EXPECT_EQ(run(b3d::b3dTransformMatrixWithInto, {m1, words(affine), result}), receiver);
  const Words r = wordsOf(result);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      // Both lambdas return float, so this reference is not widened to double as refRow is; the
      // exact comparison depends on that.
      auto a = [&](int c) { return fl(general[4 * i + c]); };
      auto b = [&](int c) { return fl(affine[4 * c + j]); };
      const float want = ((a(1) * b(1) + a(0) * b(0)) + a(2) * b(2)) + a(3) * b(3);
      EXPECT_EQ(fl(r[4 * i + j]), want) << i << "," << j;
    }
  // Into m1 itself gives the same; into m2 fails.
  EXPECT_EQ(run(b3d::b3dTransformMatrixWithInto, {m1, words(affine), m1}), receiver);
  // r was copied before m1 was overwritten, so it still holds the product made into a separate
  // object.
  EXPECT_EQ(wordsOf(m1), r);
  oop m2 = words(affine);
  // The right factor may not double as the result.
  EXPECT_TRUE(fails(b3d::b3dTransformMatrixWithInto, {words(general), m2, m2}));

  // Inversion: identity stays, a general matrix times its inverse is close to
  // the identity, a zero column fails leaving the matrix alone.
  oop id = words(identity);
  // The primitive takes no arguments and inverts its receiver in place, so the matrix is installed
  // as the receiver for the call.
  receiver = id;
  EXPECT_EQ(run(b3d::b3dInplaceHouseHolderInvert, {}), id);
  // The inversion does rounded arithmetic even on the identity, so this allows a small tolerance
  // where the transforms are compared exactly.
  for (int i = 0; i < 16; i++) EXPECT_NEAR(fl(wordsOf(id)[i]), fl(identity[i]), 1e-7) << i;
  oop g = words(general);
  receiver = g;
  EXPECT_EQ(run(b3d::b3dInplaceHouseHolderInvert, {}), g);
  Words product(16);
  // The copy returned by wordsOf lives until the end of this full expression, so its data pointer
  // stays valid throughout the call.
  b3d::multiplyMatrices(b3d::ConstMatrix(general.data(), 16), b3d::ConstMatrix(wordsOf(g).data(), 16),
                        b3d::Matrix(product.data(), 16));
  for (int i = 0; i < 16; i++) EXPECT_NEAR(fl(product[i]), fl(identity[i]), 1e-5) << i;
  Words zeroColumn = general;
  // Clears elements 2, 6, 10 and 14, the whole third column, which makes the matrix singular.
  for (int i = 0; i < 4; i++) zeroColumn[4 * i + 2] = bits(0);
  receiver = words(zeroColumn);
  EXPECT_TRUE(fails(b3d::b3dInplaceHouseHolderInvert, {}));
}

// Builds a 32-word light record. As the cases below use it, word 14 is the z of the light, 15 to
// 17 its direction, 18 to 20 the attenuation terms, 21 the flags and 22 the spot limit.
Words lightWords(uint32_t flags, std::initializer_list<std::pair<int, float>> values) {
  Words l(32, 0);
  for (int i = 0; i < 12; i++) l[i] = bits(1.0f);  // white ambient, diffuse, specular
  l[21] = flags;
  // Applied last, so a listed value replaces a default at the same index.
  for (auto [index, value] : values) l[index] = bits(value);
  return l;
}

// Each case shades one vertex at the origin with white lights, so the resulting color bytes show
// directly which terms were added and by what factor.
TEST_F(B3DTransformer, ShadingTermsByLightKind) {
  Words material(17, 0);
  // Diffuse 0.5 and specular 1 in all four channels, alpha included, which is why the expected
  // colors repeat one byte four times. The emission words 12 to 15 stay zero.
  for (int i = 0; i < 4; i++) material[4 + i] = bits(0.5f), material[8 + i] = bits(1.0f);
  material[3] = bits(1.0f);  // ambient alpha only
  material[16] = bits(1.0f);  // shininess
  // Word 17 is the z of the direction: upward runs along the normal (0, 0, 1), axisDown points
  // from the light at z = 2 to the vertex.
  const std::pair<int, float> upward = {17, 1.0f}, axisDown = {17, -1.0f};
  struct Case {
    const char* name;
    std::vector<Words> lights;
    float nz;
    int32_t flags;
    // Channels are scaled by 255 and truncated: 0.5 gives 127.5 and so 7F, 0.5 * 0.2 gives 25.5
    // and so 19, 1 / sqrt 2 gives 180.3 and so B4. The clamping case adds 0.5 from three lights,
    // and 1.5 stops at FF.
    uint32_t color;
  } cases[] = {
      {"directional diffuse", {lightWords(0x202, {upward})}, 1, 0, 0x7F7F7F7F},
      {"back face counts", {lightWords(0x202, {upward})}, -1, 0, 0x7F7F7F7F},
      {"one-sided", {lightWords(0x202, {upward})}, -1, 0x40, 0},
      // Light at z = 2, attenuation 1 / ((1 * 2 + 0) * 2 + 1) = 0.2.
      {"attenuated", {lightWords(0x205, {{14, 2.0f}, {18, 1.0f}, {20, 1.0f}})}, 1, 0, 0x19191919},
      {"spot on axis", {lightWords(0x209, {{14, 2.0f}, axisDown, {22, 0.9f}})}, 1, 0, 0x7F7F7F7F},
      {"spot off axis", {lightWords(0x209, {{14, 2.0f}, {15, 1.0f}, {22, 0.9f}})}, 1, 0, 0},
      // h = (0, 1, 0) - (0, 0, 1); k = 1, f = 1 / sqrt 2; never attenuated.
      {"specular", {lightWords(0x402, {{16, 1.0f}})}, -1, 0, 0xB4B4B4B4},
      {"ambient from the vertex", {lightWords(0x102, {})}, 1, 1, 0x10203040 | 0xFF000000},
      {"two lights add and clamp", {lightWords(0x202, {upward}), lightWords(0x202, {upward}), lightWords(0x202, {upward})},
       1, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Words v = vertex(0, 0, 0);
    v[3] = bits(0), v[4] = bits(0), v[5] = bits(c.nz);
    // Matters only where the flags take a term from the vertex: in the ambient case white light
    // passes this color through unchanged.
    v[12] = 0xFF203040;
    std::vector<oop> lights;
    for (const Words& l : c.lights) lights.push_back(words(l));
    oop array = fixture::newArray(uint32_t(lights.size()));
    // The primitive expects an array of light objects, so each record is made a bitmap of its own
    // and stored by reference.
    for (size_t i = 0; i < lights.size(); i++) storePointerUnchecked(uint32_t(i), array, lights[i]);
    oop o = words(v);
    EXPECT_EQ(run(b3d::b3dShadeVertexBuffer, {o, integer(1), array, words(material), integer(c.flags)}),
              proxy->trueObject()) << c.name;
    EXPECT_EQ(wordsOf(o)[12], c.color) << c.name << std::hex << " got " << wordsOf(o)[12];
  }
}

TEST_F(B3DTransformer, ShadingWithoutLightsGivesTheEmission) {
  Words material(17, 0);
  // Times 255 and truncated, these give 25, 51, 76 and 255, that is 19, 33, 4C and an alpha of FF.
  material[12] = bits(0.1f), material[13] = bits(0.2f), material[14] = bits(0.3f), material[15] = bits(1.0f);
  Words v = vertex(0, 0, 0);
  v[12] = 0xFF102030;
  oop o = words(concat({v, v}));
  run(b3d::b3dShadeVertexBuffer, {o, integer(2), fixture::newArray(0), words(material), integer(0)});
  EXPECT_EQ(wordsOf(o)[12], 0xFF19334Cu);
  // Word 28 is the color of the second vertex, which shows that the loop goes on past the first.
  EXPECT_EQ(wordsOf(o)[16 + 12], 0xFF19334Cu);
  o = words(v);
  // Flag 8 adds the vertex color to the emission: 19 + 10 = 29, 33 + 20 = 53 and 4C + 30 = 7C in
  // hex.
  run(b3d::b3dShadeVertexBuffer, {o, integer(1), fixture::newArray(0), words(material), integer(8)});
  EXPECT_EQ(wordsOf(o)[12], 0xFF29537Cu);  // alpha 1 + 1 clamps to 255
  // A light that is not a light record fails before anything changes.
  oop bad = fixture::newArrayOf({words(lightWords(0x202, {})), integer(3)});
  EXPECT_TRUE(fails(b3d::b3dShadeVertexBuffer, {words(v), integer(1), bad, words(material), integer(0)}));
  EXPECT_TRUE(fails(b3d::b3dShadeVertexBuffer, {words(v), integer(1), fixture::newArray(0), words(Words(16)), integer(0)}));
}

// Each plane has two bits, the lower for inside and the upper for outside, from the low end: x >=
// -w, x <= w, y >= -w, y <= w, z >= -w, z <= w with y's pair in the order the table shows. A point
// on a plane counts as inside, so (1, -1, 1, 1) gives 0x555, and a negative w at the origin is
// outside all six.
TEST_F(B3DTransformer, ClipFlagsAndTheirConjunction) {
  struct Case {
    float x, y, z, w;
    uint32_t flags;
  } cases[] = {
      {0, 0, 0, 1, 0x555},      {-2, 0, 0, 1, 0x556},   {2, 0, 0, 1, 0x559},    {0, 2, 0, 1, 0x565},
      {0, -2, 0, 1, 0x595},     {0, 0, -2, 1, 0x655},   {0, 0, 2, 1, 0x955},    {1, -1, 1, 1, 0x555},
      {3, 3, 3, 1, 0x969}, {0, 0, 0, -1, 0xAAA},
  };
  Words buffer;
  // Starts with all twelve bits set, the neutral value for the conjunction. The table holds both
  // 0x555 and 0xAAA, so it ends at 0.
  uint32_t all = 0xFFF;
  for (const Case& c : cases) {
    const Words v = vertex(0, 0, 0, c.x, c.y, c.z, c.w);
    EXPECT_EQ(b3d::clipFlagsOf(v.data()), c.flags) << c.x << " " << c.y << " " << c.z << " " << c.w;
    buffer.insert(buffer.end(), v.begin(), v.end());
    all &= c.flags;
  }
  oop o = words(buffer);
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dDetermineClipFlags, {o, integer(int32_t(std::size(cases)))})), int32_t(all));
  // Besides answering the conjunction, the primitive stores each vertex's own flags in word 13.
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(wordsOf(o)[16 * i + 13], cases[i].flags);
}

// Vertices in clip space with fresh flags.
Words clipVertex(float x, float y, float z, float w, uint32_t color = 0xFF000000) {
  Words v = vertex(0, 0, 0, x, y, z, w, color);
  // The flags come from the raster words, so they are computed once those are filled in; the
  // clipping tests depend on them being current.
  v[13] = b3d::clipFlagsOf(v.data());
  return v;
}

TEST_F(B3DTransformer, PolygonClippingAgainstThePlanes) {
  struct Case {
    const char* name;
    std::vector<Words> triangle;
    // Holds the outside bits of the planes to clip against: 0xAAA is all six, 0x008 only x = w.
    uint32_t mask;
    // Cutting off one corner replaces one vertex by two, so a triangle becomes 4 vertices; cutting
    // off two corners makes 5.
    int32_t count;
    float xMax;  // largest raster x of the result
  } cases[] = {
      {"inside", {clipVertex(0, 0, 0, 1), clipVertex(0.5f, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)}, 0xAAA, 3, 0.5f},
      {"across x = w", {clipVertex(0, 0, 0, 1), clipVertex(2, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)}, 0xAAA, 4, 1.0f},
      {"across x = w alone", {clipVertex(0, 0, 0, 1), clipVertex(2, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)}, 0x008, 4, 1.0f},
      {"across two planes", {clipVertex(-2, 0, 0, 1), clipVertex(2, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)}, 0xAAA, 5, 1.0f},
      {"outside", {clipVertex(2, 0, 0, 1), clipVertex(3, 0, 0, 1), clipVertex(2, 1, 0, 1)}, 0xAAA, 0, 0},
  };
  for (const Case& c : cases) {
    Words polygon;
    for (const Words& v : c.triangle) polygon.insert(polygon.end(), v.begin(), v.end());
    // Seven vertices are the least the primitive accepts for a triangle, count + 4.
    polygon.resize(16 * 7, 0);
    const bool single = c.mask != 0xAAA;
    // For a single plane the input has to lie in the second array, for all planes in the first.
    // The result is read from the first in both cases.
    oop first = words(single ? Words(16 * 7, 0) : polygon), second = words(single ? polygon : Words(16 * 7, 0));
    EXPECT_EQ(pluginCall::intOf(run(b3d::b3dClipPolygon, {first, integer(3), second, integer(int32_t(c.mask))})), c.count)
        << c.name;
    const Words out = wordsOf(first);
    float xMax = -10;
    for (int i = 0; i < c.count; i++) {
      const uint32_t* v = out.data() + 16 * i;
      xMax = std::max(xMax, fl(v[8]));
      // Intersections are new vertices, so their flags must have been recomputed from the new
      // raster position.
      EXPECT_EQ(v[13], b3d::clipFlagsOf(v)) << c.name << " vertex " << i;
      // The inside bits of all six planes are required only where all six were clipped against.
      EXPECT_EQ(v[13] & 0x555, single ? v[13] & 0x555 : 0x555u) << c.name;
      // The input vertices are opaque, so interpolating between them must keep alpha at 255.
      EXPECT_EQ(v[12] >> 24, 0xFFu) << c.name;
    }
    if (c.count) {
      EXPECT_FLOAT_EQ(xMax, c.xMax) << c.name;
    }
  }
  // Inside: the three vertices are copied back whole.
  Words inside = concat({clipVertex(0, 0, 0, 1), clipVertex(0.5f, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)});
  Words padded = inside;
  padded.resize(16 * 7, 0);
  oop first = words(padded);
  run(b3d::b3dClipPolygon, {first, integer(3), words(Words(16 * 7)), integer(0xAAA)});
  const Words back = wordsOf(first);
  // 48 words are three vertices; the padding behind them is not compared.
  EXPECT_EQ(Words(back.begin(), back.begin() + 48), inside);
  // An intersection interpolates color bytes and texture coordinates.
  Words a = clipVertex(0, 0, 0, 1, 0xFF0000FF), b = clipVertex(2, 0, 0, 1, 0xFFFF0001);
  // Set after building, because vertex gives each one the same 0.25 and interpolation would not
  // show.
  b[6] = bits(1.0f);
  a[6] = bits(0.0f);
  Words line = concat({a, b, clipVertex(0, 0.5f, 0, 1)});
  line.resize(16 * 7, 0);
  first = words(line);
  // An assertion that stops the test, since the loop below looks at exactly four vertices.
  ASSERT_EQ(pluginCall::intOf(run(b3d::b3dClipPolygon, {first, integer(3), words(Words(16 * 7)), integer(0xAAA)})), 4);
  bool found = false;
  for (int i = 0; i < 4; i++) {
    const Words o = wordsOf(first);
    // The cut on the edge from b to the third vertex also has x = 1 but y = 0.25, so y = 0 singles
    // out the one between a and b, wherever it is stored.
    if (fl(o[16 * i + 8]) == 1.0f && fl(o[16 * i + 9]) == 0.0f) {
      found = true;
      // The edge runs from x = 0 to 2 and is cut halfway: red 0 to 255 gives 127 or 7F, blue 255
      // to 1 gives 128 or 80.
      EXPECT_EQ(o[16 * i + 12], 0xFF7F0080u);
      EXPECT_EQ(fl(o[16 * i + 6]), 0.5f);
    }
  }
  EXPECT_TRUE(found);
  // Arrays shorter than count + 4 vertices fail.
  EXPECT_TRUE(fails(b3d::b3dClipPolygon, {words(Words(16 * 6)), integer(3), words(Words(16 * 7)), integer(0xAAA)}));
}

// Calls the plain function on vectors, so it needs no heap or fixture.
TEST(B3DClip, AGrowingConcavePolygonNeverWritesPastItsArrays) {
  // A comb whose teeth cross x = w: every pass could add many vertices.
  Words polygon;
  for (int i = 0; i < 8; i++) {
    // x alternates between -3 and 3, so all eight edges, the closing one included, cross both x
    // planes. Unlimited, the first plane would give 8 - 4 + 8 = 12 vertices and the second 12 - 4
    // + 8 = 16.
    Words v = clipVertex(i % 2 ? 3.0f : -3.0f, -1 + i * 0.25f, 0, 1);
    polygon.insert(polygon.end(), v.begin(), v.end());
  }
  // Both arrays hold exactly 12 vertices, the count + 4 that suffices for a convex polygon, which
  // gains at most one per plane pair here.
  Words first = polygon, second(16 * 12, 0);
  first.resize(16 * 12, 0);
  const int64_t n = b3d::clipPolygon(first, second, 8, 12, 0xAAA);
  EXPECT_LE(n, 12);
}

TEST_F(B3DTransformer, NextClippedTriangleCullsAndAnswers) {
  // Vertices 1 to 3 all lie beyond x = w and 4 to 6 inside. Index entries count from 1, leaving 0
  // free to mark a removed triangle.
  const Words buffer = concat({clipVertex(2, 0, 0, 1), clipVertex(3, 0, 0, 1), clipVertex(2, 0.5f, 0, 1),
                               clipVertex(0, 0, 0, 1), clipVertex(0.5f, 0, 0, 1), clipVertex(0, 0.5f, 0, 1)});
  // outside, inside, straddling, a skipped one (0 entry).
  oop indices = words({1, 2, 3, 4, 5, 6, 4, 5, 1, 0, 1, 2});
  oop vertices = words(buffer);
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dPrimitiveNextClippedTriangle, {integer(1), vertices, integer(6), indices, integer(12)})),
            7);
  // The outside triangle is overwritten with zeros, while the inside one is passed over unchanged.
  // The answer 7 above is the position, from 1, of the straddling triangle's first entry.
  EXPECT_EQ(wordsOf(indices), (Words{0, 0, 0, 4, 5, 6, 4, 5, 1, 0, 1, 2}));
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dPrimitiveNextClippedTriangle, {integer(8), vertices, integer(6), indices, integer(12)})),
            0);
  // An entry beyond the vertex count fails before anything changes.
  EXPECT_TRUE(fails(b3d::b3dPrimitiveNextClippedTriangle, {integer(1), vertices, integer(6), words({1, 2, 7}), integer(3)}));
}

TEST_F(B3DTransformer, MinimumDepths) {
  // Depths are z / w: 12, then 30 undivided because its w is 0, then 3 and 1.
  oop vertices = words(concat({clipVertex(0, 0, 24, 2), clipVertex(0, 0, 30, 0), clipVertex(0, 0, 3, 1),
                               clipVertex(0, 0, 1, 1)}));
  oop indices = words({0, 1, 3, 3, 2});
  auto minZ = [&](int type, int32_t vertexCount, int32_t indexCount) {
    const oop f = run(b3d::b3dComputeMinZ, {integer(type), vertices, integer(vertexCount), indices, integer(indexCount)});
    // No depth in this table is negative, so -1 cannot be mistaken for an answer.
    return f ? proxy->floatOf(f) : -1.0;
  };
  auto minIndex = [&](int type, int32_t vertexCount, int32_t indexCount) {
    return pluginCall::intOf(
        run(b3d::b3dComputeMinIndexZ, {integer(type), vertices, integer(vertexCount), indices, integer(indexCount)}));
  };
  EXPECT_EQ(minZ(1, 2, 0), 10.0);  // 12 and 30: above 10
  // The search starts from 10, so with nothing nearer the depth stays 10 and the index is 0; real
  // indices count from 1.
  EXPECT_EQ(minIndex(1, 2, 0), 0);
  EXPECT_EQ(minZ(3, 4, 0), 1.0);
  EXPECT_EQ(minIndex(2, 4, 0), 4);
  // Type 5 goes through the index array. Its 0 entry names no vertex, and vertex 4 with depth 1 is
  // not listed, so the minimum is 3.
  EXPECT_EQ(minZ(5, 4, 5), 3.0);  // entries 1, 3, 3, 2
  // The answer is the position in the index array, not the vertex number, and of the two entries
  // naming vertex 3 the first wins.
  EXPECT_EQ(minIndex(5, 4, 5), 3);
  EXPECT_EQ(minIndex(5, 4, 2), 0);
  EXPECT_TRUE(fails(b3d::b3dComputeMinZ, {integer(7), vertices, integer(4), indices, integer(5)}));
  // Entry 3 lies beyond a vertex count of 2, so the indices are checked against the count passed
  // in.
  EXPECT_TRUE(fails(b3d::b3dComputeMinZ, {integer(5), vertices, integer(2), indices, integer(5)}));
  EXPECT_TRUE(fails(b3d::b3dComputeMinZ, {integer(1), vertices, integer(5), indices, integer(0)}));
}

TEST_F(B3DTransformer, LoadingBuffersAndIndexArrays) {
  Words defaults = vertex(0, 0, 0);
  defaults[12] = 0x11223344;
  // The fill pattern shows which words the loader leaves alone.
  oop destination = words(Words(16 * 3, 0xEEEEEEEE));
  const Words positions = matrixWords({1, 2, 3, 4, 5, 6}), colors = {7, 8};
  // Loads two vertices starting at vertex 1, counted from 0. A nil array means that part comes
  // from the defaults, and the answer is the number loaded.
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dLoadVertexBuffer, {destination, integer(1), words(positions), proxy->nilObject(),
                                                             words(colors), proxy->nilObject(), integer(2), words(defaults)})),
            2);
  const Words d = wordsOf(destination);
  EXPECT_EQ(d[0], 0xEEEEEEEEu);  // vertex 0 untouched
  EXPECT_EQ(fl(d[16 + 0]), 1.0f);
  // Word 34 is the z of the last vertex, so the positions are read three words at a time.
  EXPECT_EQ(fl(d[32 + 2]), 6.0f);
  EXPECT_EQ(d[16 + 3], defaults[3]);  // default normal
  EXPECT_EQ(d[16 + 6], defaults[6]);  // default texture coordinates
  EXPECT_EQ(d[32 + 12], 8u);
  EXPECT_EQ(d[16 + 8], 0xEEEEEEEEu);  // raster position untouched
  // Too small a destination, a wrongly sized optional array.
  EXPECT_TRUE(fails(b3d::b3dLoadVertexBuffer, {destination, integer(2), words(positions), proxy->nilObject(),
                                               proxy->nilObject(), proxy->nilObject(), integer(2), words(defaults)}));
  // Two normals need six words, so an array of two is refused even though normals are optional.
  EXPECT_TRUE(fails(b3d::b3dLoadVertexBuffer, {destination, integer(0), words(positions), words({1, 2}),
                                               proxy->nilObject(), proxy->nilObject(), integer(2), words(defaults)}));

  oop indices = words(Words(5, 0));
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dLoadIndexArray, {indices, integer(1), words({1, 3, 2}), integer(3), integer(3), integer(10)})),
            3);
  // Each entry has 10 added and lands from slot 1 on; the slots before and after keep their zeros.
  EXPECT_EQ(wordsOf(indices), (Words{0, 11, 13, 12, 0}));
  // A bad entry fails, with the entries before it stored (so checked on
  // the plain function: a failing primitive normally changes nothing).
  Words partial(4, 0);
  const Words source = {2, 9, 1};
  EXPECT_FALSE(b3d::loadIndexArray(partial, 0, source, 3, 3, 0));
  // 2 is stored, 9 exceeds the vertex count of 3 and ends the loop, and the valid 1 behind it is
  // not reached.
  EXPECT_EQ(partial, (Words{2, 0, 0, 0}));
  EXPECT_TRUE(fails(b3d::b3dLoadIndexArray, {words(Words(2)), integer(0), words({1, 1, 1}), integer(3), integer(3), integer(0)}));
}

TEST_F(B3DTransformer, MapVertexBufferAnswersNormalisedBounds) {
  Words a = clipVertex(1, 2, 0, 4), b = clipVertex(5, -1, 0, 1), c = clipVertex(-0.5f, 0.25f, 0, 1);
  oop bounds = fixture::newArray(4);
  EXPECT_EQ(run(b3d::b3dMapVertexBuffer, {words(concat({a, b, c})), integer(3), bounds}), receiver);
  // In order left, top, right, bottom. a maps to (0.25, 0.5), b to y = -1 and c to (-0.5, 0.25),
  // so each vertex supplies at least one bound. These fractions are exact in binary and can be
  // compared for equality.
  const double want[4] = {-0.5, -1.0, 1.0, 0.5};  // b lies beyond x = w: +1
  for (int i = 0; i < 4; i++) EXPECT_EQ(proxy->floatOf(fetchPointer(uint32_t(i), bounds)), want[i]) << i;
  EXPECT_TRUE(fails(b3d::b3dMapVertexBuffer, {words(a), integer(1), fixture::newArray(3)}));
}

TEST_F(B3DTransformer, ModuleEntries) {
  EXPECT_STREQ(b3d::getModuleName(), "Morrow3D 3 May 2002 (i)");
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dPrimitiveObjectSize, {})), 38);
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dPrimitiveTextureSize, {})), 12);
  EXPECT_EQ(pluginCall::intOf(run(b3d::b3dRasterizerVersion, {})), 1);
  // The version primitive takes no argument, so passing one must fail.
  EXPECT_TRUE(fails(b3d::b3dTransformerVersion, {integer(1)}));
  // A name of 256 characters and a module that cannot be found are both refused.
  EXPECT_TRUE(fails(b3d::primitiveSetBitBltPlugin, {fixture::newString(std::string(256, 'a'))}));
  EXPECT_TRUE(fails(b3d::primitiveSetBitBltPlugin, {fixture::newString("NoSuchModule")}));
}

}  // namespace
