// Morrow3D's shader: lights a vertex buffer's colors from a material and
// lights (ambient, diffuse and specular parts, attenuation and spots), in
// double precision with single-precision color products.
#pragma once

#include <cstdint>
#include <span>

namespace b3d {

// Material: 17 words (ambient, diffuse, specular, emission RGBA; shininess).
constexpr int materialWords = 17;
enum MaterialWord : int { materialAmbient = 0, materialDiffuse = 4, materialSpecular = 8, materialEmission = 12,
                          materialShininess = 16 };

// Light: 32 words.
constexpr int lightWords = 32;
enum LightWord : int {
  lightAmbient = 0, lightDiffuse = 4, lightSpecular = 8,
  lightPosition = 12, lightDirection = 15,
  lightAttenuationConstant = 18, lightAttenuationLinear = 19, lightAttenuationQuadratic = 20,
  lightFlags = 21, lightSpotMinCos = 22, lightSpotCosRange = 24, lightSpotExponent = 25,
};
enum LightFlag : uint32_t {
  lightPositional = 1, lightDirectional = 2, lightAttenuated = 4, lightSpot = 8,
  lightHasAmbient = 0x100, lightHasDiffuse = 0x200, lightHasSpecular = 0x400,
};

enum ShadingFlag : int32_t {
  shadeAmbientFromVertex = 1, shadeDiffuseFromVertex = 2, shadeSpecularFromVertex = 4,
  shadeEmissionPlusVertex = 8, shadeOneSided = 0x40, shadeLocalViewer = 0x80,
};

// Shades the first `count` vertices: word 12 of each becomes the lit color.
// `lights` holds one pointer per light (32 words each).
void shadeVertexBuffer(std::span<uint32_t> vertices, int64_t count, std::span<const uint32_t* const> lights,
                       const uint32_t* material, int32_t flags);

}  // namespace b3d
