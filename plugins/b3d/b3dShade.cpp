// Morrow3D's shader (see b3dShade.h). Lights that are neither positional nor
// directional shine along (0, 0, 0), and only positional lights attenuate
// with distance: the others have no distance to attenuate by.
#include "plugins/b3d/b3dShade.h"

#include <cmath>

#include "plugins/b3d/b3dVertex.h"

namespace b3d {
namespace {

using Color = double[4];

struct Vector3 {
  double x, y, z;
};

// Reads three neighbouring words, so i must be the x word of a triple stored as x, y, z, such as
// normalX (words 3 to 5) or lightDirection (words 15 to 17).
inline Vector3 vectorAt(const uint32_t* w, int i) { return {widened(w, i), widened(w, i + 1), widened(w, i + 2)}; }
inline double dot(Vector3 n, Vector3 d) { return (n.y * d.y + n.x * d.x) + n.z * d.z; }

// running += (lightColor * surface, single) * factor, component by component.
// surface is the material's color or the vertex's own color c.
void addTerm(Color running, const uint32_t* light, int lightIndex, const uint32_t* material, int materialIndex,
             const Color c, bool fromVertex, double factor) {
  for (int i = 0; i < 4; i++) {
    // The vertex color is narrowed to single here so that the product below is rounded to single
    // for both sources, as the material words already are.
    const float surface = fromVertex ? static_cast<float>(c[i]) : floatAt(material, materialIndex + i);
    const float product = floatAt(light, lightIndex + i) * surface;
    running[i] += static_cast<double>(product) * factor;
  }
}

// Truncates instead of rounding: 0.5 scales to 127.5 and gives 127. Sums above 1 saturate at 255,
// so overlapping lights cannot spill into the neighbouring byte when the color is packed.
uint32_t componentByte(double v) {
  const double scaled = v * 255.0;
  if (!(scaled > 0.0)) return 0;  // NaN too
  if (scaled >= 255.0) return 255;
  return static_cast<uint32_t>(scaled);
}

void shadeVertex(uint32_t* v, std::span<const uint32_t* const> lights, const uint32_t* material, int32_t flags) {
  constexpr double byteScale = 1.0 / 255.0;
  // The color is unpacked once, before any light is added, into red, green, blue, alpha order to
  // match the material's words. All lights therefore see the original color, and word 12 is
  // overwritten only at the end.
  const uint32_t packed = v[vertexColor];
  const Color c = {((packed >> 16) & 255) * byteScale, ((packed >> 8) & 255) * byteScale, (packed & 255) * byteScale,
                   ((packed >> 24) & 255) * byteScale};
  Color running;
  for (int i = 0; i < 4; i++)
    running[i] = widened(material, materialEmission + i) + ((flags & shadeEmissionPlusVertex) ? c[i] : 0.0);
  const Vector3 normal = vectorAt(v, normalX);
  const double shininess = widened(material, materialShininess);
  for (const uint32_t* light : lights) {
    const uint32_t lflags = light[lightFlags];
    Vector3 direction{0, 0, 0};
    double distance = 0.0;
    // A light with both flags set counts as positional.
    if (lflags & lightPositional) {
      const float dx = floatAt(v, positionX) - floatAt(light, lightPosition);
      const float dy = floatAt(v, positionY) - floatAt(light, lightPosition + 1);
      const float dz = floatAt(v, positionZ) - floatAt(light, lightPosition + 2);
      const Vector3 d{dx, dy, dz};
      const double dist2 = (d.x * d.x + d.y * d.y) + d.z * d.z;
      // A light exactly at the vertex has no direction. The zero vector and distance 0 are kept,
      // which avoids dividing by zero and leaves attenuation at 1 / constant.
      if (dist2 != 0.0) {
        distance = std::sqrt(dist2);
        // d runs from the light to the vertex, so it is negated to point toward the light.
        direction = {-d.x / distance, -d.y / distance, -d.z / distance};
      }
    } else if (lflags & lightDirectional) {
      direction = vectorAt(light, lightDirection);
    }
    double a = 1.0;
    // With constant 1, linear 0.5, quadratic 0 and distance 2, the divisor is (0 * 2 + 0.5) * 2 +
    // 1 = 2 and a becomes 0.5.
    if ((lflags & lightAttenuated) && (lflags & lightPositional))
      a = 1.0 / ((widened(light, lightAttenuationQuadratic) * distance + widened(light, lightAttenuationLinear)) *
                     distance +
                 widened(light, lightAttenuationConstant));
    if (lflags & lightSpot) {
      // direction points toward the light while the spot's axis points away from it, hence the
      // minus sign.
      const double cosTheta = -dot(vectorAt(light, lightDirection), direction);
      // Between the edge and the full cone the strength is a power curve: minCos 0.8, range 0.2,
      // cosine 0.9 and exponent 2 give (0.1 / 0.2)^2 = 0.25. A range near zero makes a hard edge
      // and avoids the division.
      const double minCos = widened(light, lightSpotMinCos), range = widened(light, lightSpotCosRange);
      double spot;
      if (cosTheta < minCos)
        spot = 0.0;
      else if (range <= 1e-5)
        spot = 1.0;
      else
        spot = std::pow((cosTheta - minCos) / range, widened(light, lightSpotExponent));
      a *= spot;
    }
    if (a > 0.001) {
      if (lflags & lightHasAmbient)
        addTerm(running, light, lightAmbient, material, materialAmbient, c, flags & shadeAmbientFromVertex, a);
      if (lflags & lightHasDiffuse) {
        double k = dot(normal, direction);
        // Surfaces are lit from both sides unless shadeOneSided is set, so a normal facing away
        // counts as if it were flipped.
        if (k < 0.0 && !(flags & shadeOneSided)) k = -k;
        if (k > 0.0)
          addTerm(running, light, lightDiffuse, material, materialDiffuse, c, flags & shadeDiffuseFromVertex, a * k);
      }
    }
    if ((lflags & lightHasSpecular) && shininess > 0.0) {
      Vector3 h;
      // h is the direction to the light plus the direction to the viewer. A local viewer sits at
      // the origin; otherwise the viewer direction is fixed at (0, 0, -1). A vertex at the origin
      // gives NaN here, which fails the k > 0 test below.
      if (flags & shadeLocalViewer) {
        const float px = floatAt(v, positionX), py = floatAt(v, positionY), pz = floatAt(v, positionZ);
        const float length = std::sqrt((px * px + py * py) + pz * pz);
        h = {direction.x - px / length, direction.y - py / length, direction.z - pz / length};
      } else {
        h = {direction.x, direction.y, direction.z - 1.0};
      }
      const double k = dot(normal, h);
      if (k > 0.0) {
        // h is not a unit vector, so its length is divided out here. k > 0 already rules out a
        // zero h.
        const double f = k / std::sqrt((h.x * h.x + h.y * h.y) + h.z * h.z);
        addTerm(running, light, lightSpecular, material, materialSpecular, c, flags & shadeSpecularFromVertex,
                std::pow(f, shininess));
      }
    }
  }
  v[vertexColor] = (componentByte(running[3]) << 24) | (componentByte(running[0]) << 16) |
                   (componentByte(running[1]) << 8) | componentByte(running[2]);
}

}  // namespace

void shadeVertexBuffer(std::span<uint32_t> vertices, int64_t count, std::span<const uint32_t* const> lights,
                       const uint32_t* material, int32_t flags) {
  for (int64_t i = 0; i < count; i++) shadeVertex(vertices.data() + i * vertexWords, lights, material, flags);
}

}  // namespace b3d
