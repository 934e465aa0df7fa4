// Morrow3D throughput against plain C peers in the same run:
//   - the vertex buffer transform (general model-view and projection) on
//     100k vertices, against the same double-precision rows over a plain
//     struct array;
//   - a frame of many small overlapping Gouraud triangles on a 256 x 256
//     line-by-line rasterizer with per-line hidden surface removal, against
//     a plain z-buffered fill by edge functions (a different algorithm doing
//     the same visible work).
// Prints milliseconds and ours/C ratios.
//
//   build/bench-b3dBench [vertices] [triangles]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "plugins/b3d/b3dRasterizer.h"
#include "plugins/b3d/b3dTransform.h"
#include "plugins/b3d/b3dVertex.h"

namespace {

using Words = std::vector<uint32_t>;

// Keeps the shortest of the runs, since interruptions and cold caches only add time. The work is
// called again and again, so it has to restore whatever input it overwrites.
template <typename Work>
double bestSeconds(Work work, int runs = 9) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void report(const char* what, double ours, double plain) {
  std::printf("%-34s ours %8.3f ms   C %8.3f ms   ratio %.2f\n", what, ours * 1e3, plain * 1e3, ours / plain);
}

// Sixteen 4-byte fields, 64 bytes in all, the same as the 16 words per vertex in the plugin's
// buffer, so restoring either copy moves the same amount of memory.
struct PlainVertex {
  float p[3], n[3], st[2], r[4];
  uint32_t color, flags, wx, wy;
};

// Overwrites p with the model-view result and fills r with the projected one; the other fields
// stay as they are. Matrices are row-major: row r starts at m[4 * r] and ends with its
// translation.
__attribute__((noinline)) void plainTransform(PlainVertex* v, size_t n, const float* mv, const float* pr) {
  auto row = [](const float* m, int r, double x, double y, double z) {
    // Floating-point sums depend on grouping, so reordering these terms can change the last bits
    // of the result.
    return ((double(m[4 * r + 1]) * y + double(m[4 * r]) * x) + double(m[4 * r + 2]) * z) + double(m[4 * r + 3]);
  };
  for (size_t i = 0; i < n; i++) {
    const double x = v[i].p[0], y = v[i].p[1], z = v[i].p[2];
    double q[3];
    for (int r = 0; r < 3; r++) q[r] = row(mv, r, x, y, z);
    const double w = row(mv, 3, x, y, z);
    // Dividing by 1 would change nothing and dividing by 0 would give infinities or NaNs. With the
    // benchmark's matrix w lies within 1.5 ± 0.85, so the division is part of the measured work.
    if (w != 1.0 && w != 0.0)
      for (double& c : q) c *= 1.0 / w;
    for (int r = 0; r < 3; r++) v[i].p[r] = float(q[r]);
    // Reads the position just stored, already rounded to float, so this loop must follow the one
    // that writes p.
    for (int r = 0; r < 4; r++) v[i].r[r] = float(row(pr, r, v[i].p[0], v[i].p[1], v[i].p[2]));
  }
}

constexpr int side = 256;

struct Triangle {
  float x[3], y[3], z[3];
  uint32_t color[3];
};

// The peer: edge functions over each triangle's bounding box with a z-buffer.
__attribute__((noinline)) void plainFill(const std::vector<Triangle>& triangles, std::vector<uint32_t>& image,
                                         std::vector<float>& depth) {
  // Clearing the depth inside the timed function makes each run fill the same pixels again;
  // without it the strict depth test would reject them all from the second run on.
  std::fill(depth.begin(), depth.end(), 1e30f);
  for (const Triangle& t : triangles) {
    // Twice the signed area. Dividing the edge values by it makes the weights positive inside for
    // either winding. For (0,0), (4,0), (0,4) it is 16, and pixel (1,1) gets weights 0.5, 0.25 and
    // 0.25, which add up to 1.
    const float area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
    if (std::fabs(area) < 1e-3f) continue;
    // The box is cut to the image, which keeps y * side + x inside both the image and the depth
    // buffer.
    const int x0 = std::max(0, int(std::floor(std::min({t.x[0], t.x[1], t.x[2]})))),
              x1 = std::min(side - 1, int(std::ceil(std::max({t.x[0], t.x[1], t.x[2]})))),
              y0 = std::max(0, int(std::floor(std::min({t.y[0], t.y[1], t.y[2]})))),
              y1 = std::min(side - 1, int(std::ceil(std::max({t.y[0], t.y[1], t.y[2]}))));
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) {
        float b[3];
        for (int k = 0; k < 3; k++) {
          const int i = (k + 1) % 3, j = (k + 2) % 3;
          b[k] = ((t.x[j] - t.x[i]) * (y - t.y[i]) - (t.y[j] - t.y[i]) * (x - t.x[i])) / area;
        }
        // Zero weights pass, so a pixel exactly on a shared edge is tested for both triangles and
        // the depth comparison decides.
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        const float z = b[0] * t.z[0] + b[1] * t.z[1] + b[2] * t.z[2];
        // Smaller z is nearer; at equal depth the triangle drawn first stays.
        if (z >= depth[y * side + x]) continue;
        depth[y * side + x] = z;
        uint32_t c = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
          const float v = b[0] * ((t.color[0] >> shift) & 255) + b[1] * ((t.color[1] >> shift) & 255) +
                          b[2] * ((t.color[2] >> shift) & 255);
          // Rounding can push a blend slightly outside 0 to 255. Unclamped, a larger value would
          // spill into the next channel, and converting a negative float to unsigned is undefined.
          c |= uint32_t(std::clamp(v, 0.0f, 255.0f)) << shift;
        }
        image[y * side + x] = c;
      }
  }
}

// Lines are shown nowhere: BitBlt's own cost is measured by its benchmark.
void showLine(void*, int32_t, int32_t, int32_t) {}

}  // namespace

int main(int argc, char** argv) {
  const size_t vertexCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t triangleCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  // The fixed seed gives the same vertices and triangles on every run with the same arguments.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);

  // --- transform ---
  const float mv[16] = {0.7f, -1.3f, 0.25f, 3.5f, 2.1f, 0.9f, -0.4f, -1.25f, 0.33f, 1.7f, 1.1f, 0.5f,
                        0.05f, -0.2f, 0.6f, 1.5f};
  const float pr[16] = {1.2f, 0, 0.1f, 0, 0, 1.1f, 0.2f, 0, 0, 0, -1.01f, -0.2f, 0, 0, -1, 0};
  Words vertices(vertexCount * 16, 0);
  std::vector<PlainVertex> plain(vertexCount);
  for (size_t i = 0; i < vertexCount; i++)
    for (int k = 0; k < 3; k++) {
      const float f = unit(random);
      vertices[i * 16 + k] = std::bit_cast<uint32_t>(f);
      plain[i].p[k] = f;
    }
  Words m(16), p(16);
  for (int i = 0; i < 16; i++) m[i] = std::bit_cast<uint32_t>(mv[i]), p[i] = std::bit_cast<uint32_t>(pr[i]);
  const Words original = vertices;
  const std::vector<PlainVertex> plainOriginal = plain;
  // The transform works in place, so each run first restores the input. Both sides include such a
  // copy in their time, which draws the ratio somewhat towards 1.
  const double transformOurs = bestSeconds([&] {
    vertices = original;
    b3d::transformVertexBuffer(vertices, int64_t(vertexCount), b3d::ConstMatrix(m.data(), 16),
                               b3d::ConstMatrix(p.data(), 16), 0);
  });
  const double transformPlain = bestSeconds([&] {
    plain = plainOriginal;
    plainTransform(plain.data(), vertexCount, mv, pr);
  });

  // --- rasterizer ---
  using namespace b3d::raster;
  std::vector<Triangle> triangles(triangleCount);
  // Corners lie within 12 pixels of a random centre, so a triangle spans at most about 24 pixels
  // each way before clamping to the image.
  std::uniform_real_distribution<float> position(0.0f, side - 1.0f), offset(-12.0f, 12.0f), depthDist(0.1f, 0.9f);
  Words flat;
  Words indices;
  for (size_t i = 0; i < triangleCount; i++) {
    Triangle& t = triangles[i];
    const float cx = position(random), cy = position(random);
    for (int k = 0; k < 3; k++) {
      t.x[k] = std::clamp(cx + offset(random), 0.0f, side - 1.0f);
      t.y[k] = std::clamp(cy + offset(random), 0.0f, side - 1.0f);
      t.z[k] = depthDist(random);
      t.color[k] = 0xFF000000u | (random() & 0xFFFFFF);
      Words v(16, 0);
      // Maps pixel centres to the range -1 to 1: x = 0 gives (0.5 - 128) / 128, about -0.996, and
      // x = 255 gives about 0.996. The y line negates this, so row 0 ends up near the top value.
      v[b3d::rasterX] = std::bit_cast<uint32_t>((t.x[k] + 0.5f - side / 2.0f) / (side / 2.0f));
      v[b3d::rasterY] = std::bit_cast<uint32_t>(-(t.y[k] + 0.5f - side / 2.0f) / (side / 2.0f));
      v[b3d::rasterZ] = std::bit_cast<uint32_t>(t.z[k]);
      v[b3d::rasterW] = std::bit_cast<uint32_t>(1.0f);
      v[b3d::vertexColor] = t.color[k];
      flat.insert(flat.end(), v.begin(), v.end());
      // Indices count from 1: the first triangle uses 1, 2, 3. No vertex is shared, so n below
      // serves as both vertex and index count.
      indices.push_back(uint32_t(3 * i + k + 1));
    }
  }
  const int64_t n = int64_t(3 * triangleCount);
  Words object(size_t(primitiveObjectBytes(trianglesType, n, n) / 4));
  if (!buildPrimitiveObject({object.data(), uint32_t(object.size()), 0x1000000}, trianglesType, flat, n, indices, n,
                            {0, 0, side, side}, 0))
    return 1;
  // Two records per triangle plus 64 spare; the default 2000 triangles give 4064, which makes the
  // first buffer 24 + 80 * 4064 = 325144 bytes.
  const uint32_t records = uint32_t(triangleCount) * 2 + 64;
  const uint32_t bytes[6] = {24 + 80 * records, 24 + 44 * 3 * records, 24 + 16 * 3 * records, 128 + 4 * 3 * records,
                             20 + 4 * 3 * records, 16};
  std::array<Words, 6> buffers;
  Frame frame;
  for (int i = 0; i < 6; i++) {
    buffers[i].assign(bytes[i] / 4, 0);
    // The frame points into these vectors, so they must outlive it and must not be resized from
    // here on.
    frame.buffers[i] = {buffers[i].data(), uint32_t(buffers[i].size()), 0x100000u * (i + 1)};
  }
  // Done once, before the first timed frame; the runs that follow reuse the same buffers.
  initializeState(frame.buffers);
  Words span(side), table(1);
  std::vector<uint32_t> image(side * side);
  frame.objects = {{object.data(), uint32_t(object.size()), 0x1000000}};
  frame.objectTable = {table.data(), 1, 0x900000};
  frame.spanBuffer = span;
  frame.showLine = showLine;
  int32_t answer = 0;
  const double rasterOurs = bestSeconds([&] { answer = startRasterizer(frame); });
  std::vector<float> depth(side * side);
  const double rasterPlain = bestSeconds([&] { plainFill(triangles, image, depth); });

  std::printf("%zu vertices, %zu triangles on %d x %d (frame answer %d)\n", vertexCount, triangleCount, side, side,
              answer);
  report("transform vertex buffer", transformOurs, transformPlain);
  report("rasterize frame", rasterOurs, rasterPlain);
  // A nonzero answer from the last frame makes the process fail, though the figures have been
  // printed by then.
  return answer == 0 ? 0 : 1;
}
