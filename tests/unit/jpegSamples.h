// Baseline JPEG files made here with libjpeg (a reference for tests only),
// a small marker parser that builds the decoder's multi-level Huffman
// tables from the DHT segments, and the MCU loop the image runs, over the
// plugin's loops, so whole files can be compared with libjpeg's decoding.
#pragma once

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "plugins/jpeg/jpegDecode.h"

namespace jpegSamples {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// A test picture: gradients, a sharp checker edge and noise, so blocks carry
// large and high-frequency coefficients.
inline Bytes picture(int width, int height, int channels, uint32_t seed) {
  Bytes p(size_t(width) * height * channels);
  uint32_t r = seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        r = r * 1664525u + 1013904223u;
        int v = (x * (3 + c) + y * (5 - c)) % 256;
        if (((x / 11) + (y / 7)) % 3 == 0) v = 255 - v;
        // The noise is the generator's top four bits less 8, so -8 to 7. It can take v down to -8
        // or up to 262, hence the clamp before narrowing to a byte.
        v += int(r >> 28) - 8;
        p[(size_t(y) * width + x) * channels + c] = uint8_t(std::clamp(v, 0, 255));
      }
  return p;
}

// A channel count other than 3 is encoded as greyscale, and subsampled then has no effect. The
// default 48x40 at 4:2:0 takes 3 by 3 MCUs, the last row half padding.
struct EncodeOptions {
  int width = 48, height = 40, channels = 3, quality = 90;
  bool subsampled = true;  // 2x2 luma blocks per MCU (4:2:0) for colour
  uint32_t seed = 1;
};

inline Bytes encode(const EncodeOptions& o) {
  const Bytes pixels = picture(o.width, o.height, o.channels, o.seed);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A null buffer makes libjpeg allocate one with malloc. out and size are settled only by
  // jpeg_finish_compress, and the buffer outlives the destroy, so it is copied and then freed
  // here.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(o.width);
  c.image_height = JDIMENSION(o.height);
  c.input_components = o.channels;
  c.in_color_space = o.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // TRUE limits quantiser entries to 255, which keeps the tables in the one-byte form that parse
  // reads. This call and the sampling factors must follow jpeg_set_defaults, which would overwrite
  // them.
  jpeg_set_quality(&c, o.quality, TRUE);
  if (o.channels == 3) {
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = o.subsampled ? 2 : 1;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(c.next_scanline) * o.width * o.channels]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes file(out, out + size);
  std::free(out);
  return file;
}

// libjpeg's quantised coefficients, per component, blocks in raster order,
// each in natural order.
inline std::vector<std::vector<std::array<int32_t, 64>>> referenceCoefficients(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // This undoes the entropy coding only, without multiplying by the quantisers. The arrays belong
  // to d, so the blocks are copied out before it is destroyed.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  std::vector<std::vector<std::array<int32_t, 64>>> all(size_t(d.num_components));
  for (int ci = 0; ci < d.num_components; ++ci) {
    const jpeg_component_info& comp = d.comp_info[ci];
    // Padding blocks of the last MCUs are left out. For 48x40 at 4:2:0 luma gives 6x5 blocks here
    // but 6x6 in decode, so comparisons have to go by row and column, using blocksWide.
    for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
      JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci], row, 1, FALSE);
      for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col) {
        std::array<int32_t, 64> b;
        for (int i = 0; i < 64; ++i) b[size_t(i)] = rows[0][col][i];
        all[size_t(ci)].push_back(b);
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return all;
}

// libjpeg's decoding with the accurate integer IDCT and without fancy
// upsampling (RGB or grey, as the file).
inline Bytes referencePixels(const Bytes& file, int* channels = nullptr) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  // jpeg_read_header sets the defaults and jpeg_start_decompress acts on them, so both choices
  // must be made between the two calls.
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  Bytes p(size_t(d.output_width) * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &p[size_t(d.output_scanline) * d.output_width * d.output_components];
    jpeg_read_scanlines(&d, &row, 1);
  }
  if (channels) *channels = d.output_components;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return p;
}

// --- the decoder's tables -------------------------------------------------------

// Builds the multi-level table for the canonical code of counts[0..15] and
// symbols. Each level reads as many bits as the shortest code below it
// still needs, at most maxStep (1 gives a binary tree); unused codes hold
// the error word 0x11000000.
struct TableBuilder {
  struct Code {
    uint32_t length, bits, symbol;
  };
  std::vector<Code> codes;
  Words table;
  // Must be at least 1: a step of zero would recurse at the same depth without end.
  uint32_t maxStep;

  // Entries for the codes under prefix (depth bits); answers the level's
  // word: its bit count in bits 24 and up, its base in bits 0-15.
  uint32_t level(uint32_t prefix, uint32_t depth) {
    uint32_t step = 16;
    for (const Code& c : codes)
      if (c.length > depth && (c.bits >> (c.length - depth)) == prefix) step = std::min(step, c.length - depth);
    step = std::min(step, maxStep);
    const size_t base = table.size() + 1;
    // Since no step is longer than the shortest remaining code, no code ends inside a level, and
    // an entry is a symbol, a link or the error word. Codes 00, 01 and 100 give a first level of 2
    // bits: two symbols, the link 0x01000006 and one error word. The linked level reads 1 bit and
    // occupies table[5] and table[6].
    table.resize(table.size() + (size_t{1} << step), 0x11000000);
    for (uint32_t v = 0; v < (1u << step); ++v) {
      const uint32_t sub = (prefix << step) | v, subDepth = depth + step;
      bool below = false;
      for (const Code& c : codes) {
        if (c.length == subDepth && c.bits == sub) table[base - 1 + v] = c.symbol;
        if (c.length > subDepth && (c.bits >> (c.length - subDepth)) == sub) below = true;
      }
      // The recursion may reallocate table. Assignment evaluates its right side first, so the
      // element is looked up only after the recursion has returned.
      if (below) table[base - 1 + v] = level(sub, subDepth);
    }
    return (step << 24) | uint32_t(base);
  }
};

inline Words huffmanTable(const uint8_t* counts, const uint8_t* symbols, uint32_t maxStep = 16) {
  TableBuilder b{{}, {0}, maxStep};
  uint32_t code = 0;
  size_t k = 0;
  // Codes count up within a length and gain a zero bit at each longer one. Counts 0, 2, 1 give 00
  // and 01, then 2 shifted to 100.
  for (uint32_t length = 1; length <= 16; ++length, code <<= 1)
    for (int i = 0; i < counts[length - 1]; ++i) b.codes.push_back({length, code++, symbols[k++]});
  const uint32_t first = b.level(0, 0);
  b.table[0] = first & 0xFF000000;  // the first level's base is always 2
  return b.table;
}

// One block by readBits and decodeSymbol alone.
inline bool walkedBlock(std::array<int32_t, 64>& block, int32_t& predictor, std::span<const uint32_t> dc,
                        std::span<const uint32_t> ac, jpeg::BitStream& stream) {
  // Work goes on a copy of the stream and a local block, so the caller's block, predictor and
  // stream change only on success, together at the end.
  jpeg::BitStream s = stream;
  std::array<int32_t, 64> coefficients{};
  // Turns size raw bits into a signed value: with size 3, 101 is 5, while 010 is below 4 and
  // becomes 2 - 8 + 1 = -5. A negative answer from readBits counts as 0. size must be at least 1,
  // so both uses handle zero themselves.
  const auto value = [&](int32_t size) {
    const int32_t v = jpeg::readBits(s, size);
    return v < 0 ? 0 : v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
  };
  if (dc.empty() || ac.empty()) return false;
  const int32_t dcSize = jpeg::decodeSymbol(s, dc);
  if (dcSize < 0 || dcSize > 16) return false;
  const int64_t p = int64_t{predictor} + (dcSize ? value(dcSize) : 0);
  if (p < -(int64_t{1} << 30) || p >= (int64_t{1} << 30)) return false;
  coefficients[0] = int32_t(p);
  for (int k = 1; k <= 63;) {
    const int32_t rs = jpeg::decodeSymbol(s, ac);
    if (rs < 0) return false;
    // The high four bits count zeros to skip, the low four give the value's size. At k = 1, 0x23
    // skips two places and stores a 3-bit value at zigzag position 3. A run that would place a
    // value past 63 rejects the block.
    if (rs & 15) {
      const int32_t v = value(rs & 15);
      k += rs >> 4;
      if (k > 63) return false;
      coefficients[jpeg::zigzagToNatural[size_t(k++)]] = v;
    } else if (rs >> 4 == 15) {
      k += 16;
    } else {
      // A size of 0 with a run below 15 ends the block; the remaining coefficients keep their
      // initial zeros.
      break;
    }
  }
  block = coefficients, predictor = int32_t(p), stream = s;
  return true;
}

// --- the image's decoder, over the plugin's loops ---------------------------------

struct Component {
  int id, h, v, quantTable, dcTable = 0, acTable = 0;
};

struct File {
  int width = 0, height = 0;
  std::array<std::array<int32_t, 64>, 4> quant{};
  std::array<Words, 4> dc, ac;
  std::vector<Component> components;
  size_t scanStart = 0;
};

inline File parse(const Bytes& f, uint32_t maxStep = 16) {
  File file;
  // Skips the two-byte start marker. A segment's length counts its own two bytes but not the
  // marker's, so the next segment is at i + 2 + length.
  size_t i = 2;
  while (i + 4 <= f.size()) {
    const uint8_t marker = f[i + 1];
    const size_t length = size_t(f[i + 2]) << 8 | f[i + 3];
    const uint8_t* p = &f[i + 4];
    if (marker == 0xDB) {
      for (size_t q = 0; q + 65 <= length - 2; q += 65)
        for (int k = 0; k < 64; ++k) file.quant[p[q] & 3][jpeg::zigzagToNatural[size_t(k)]] = p[q + 1 + k];
    } else if (marker == 0xC0) {
      file.height = p[1] << 8 | p[2];
      file.width = p[3] << 8 | p[4];
      for (int c = 0; c < p[5]; ++c)
        file.components.push_back({p[6 + 3 * c], p[7 + 3 * c] >> 4, p[7 + 3 * c] & 15, p[8 + 3 * c]});
    } else if (marker == 0xC4) {
      for (size_t q = 0; q < length - 2;) {
        const uint8_t* counts = p + q + 1;
        int total = 0;
        for (int k = 0; k < 16; ++k) total += counts[k];
        (p[q] >> 4 ? file.ac : file.dc)[p[q] & 3] = huffmanTable(counts, counts + 16, maxStep);
        // One byte of class and number, 16 counts and the symbols lead to the next table in the
        // same segment.
        q += 17 + size_t(total);
      }
    } else if (marker == 0xDA) {
      for (int c = 0; c < p[0]; ++c)
        for (Component& comp : file.components)
          if (comp.id == p[1 + 2 * c]) comp.dcTable = p[2 + 2 * c] >> 4, comp.acTable = p[2 + 2 * c] & 15;
      file.scanStart = i + 2 + length;
      return file;
    }
    i += 2 + length;
  }
  return file;
}

// Decoded coefficients (raster order per component, as libjpeg's) and the
// image's pixels (0xFFRRGGBB), decoding MCU by MCU as the image does.
struct Decoded {
  std::vector<std::vector<std::array<int32_t, 64>>> coefficients;
  std::vector<int> blocksWide;  // row length of each component's coefficients
  std::vector<uint32_t> pixels;
  bool ok = true;
};

inline Decoded decode(const Bytes& bytes, uint32_t maxStep = 16, int32_t ditherMask = 0) {
  const File f = parse(bytes, maxStep);
  Decoded out;
  const int hMax = std::max_element(f.components.begin(), f.components.end(),
                                    [](auto& a, auto& b) { return a.h < b.h; })->h;
  const int vMax = std::max_element(f.components.begin(), f.components.end(),
                                    [](auto& a, auto& b) { return a.v < b.v; })->v;
  const bool single = f.components.size() == 1;
  // A single-component scan has one block per MCU (T.81 A.2.2).
  const int mcuW = single ? 8 : 8 * hMax, mcuH = single ? 8 : 8 * vMax;
  const int mcusX = (f.width + mcuW - 1) / mcuW, mcusY = (f.height + mcuH - 1) / mcuH;
  jpeg::BitStream s{bytes, int64_t(f.scanStart), int64_t(bytes.size()), 0, 0};
  const size_t nc = f.components.size();
  out.coefficients.resize(nc);
  std::vector<int>& blocksWide = out.blocksWide;
  blocksWide.resize(nc);
  for (size_t c = 0; c < nc; ++c) {
    const Component& comp = f.components[c];
    const int bw = (f.width * comp.h + 8 * hMax - 1) / (8 * hMax), bh = (f.height * comp.v + 8 * vMax - 1) / (8 * vMax);
    blocksWide[c] = bw;
    // An interleaved scan codes whole MCUs, so its padding blocks need room too, and the row
    // length below is widened to match.
    out.coefficients[c].resize(size_t(single ? bw * bh : mcusX * comp.h * mcusY * comp.v));
    if (!single) blocksWide[c] = mcusX * comp.h;
  }
  out.pixels.assign(size_t(f.width) * f.height, 0);
  std::array<int32_t, 3> residuals{};
  // DC values are coded as differences from the same component's previous block, so each component
  // keeps its own predictor across MCUs.
  std::vector<int32_t> predictors(nc, 0);
  for (int my = 0; my < mcusY; ++my)
    for (int mx = 0; mx < mcusX; ++mx) {
      std::vector<std::vector<std::array<int32_t, 64>>> samples(nc);
      for (size_t c = 0; c < nc; ++c) {
        const Component& comp = f.components[c];
        const int h = single ? 1 : comp.h, v = single ? 1 : comp.v;
        for (int by = 0; by < v; ++by)
          for (int bx = 0; bx < h; ++bx) {
            std::array<int32_t, 64> block;
            if (!jpeg::decodeBlock(block, predictors[c], f.dc[size_t(comp.dcTable)], f.ac[size_t(comp.acTable)], s)) {
              out.ok = false;
              return out;
            }
            // With two luma blocks each way and rows of 6, the lower left block of the second MCU
            // lands at (0 * 2 + 1) * 6 + 1 * 2 + 0 = 8.
            const size_t index = size_t((my * v + by) * blocksWide[c] + mx * h + bx);
            // The copy has to come before idctInt, which turns block into samples in place.
            if (index < out.coefficients[c].size()) out.coefficients[c][index] = block;
            jpeg::idctInt(block, f.quant[size_t(comp.quantTable)]);
            samples[c].push_back(block);
          }
      }
      std::vector<std::vector<const int32_t*>> blockPointers(nc);
      std::vector<jpeg::ComponentSamples> views(nc);
      for (size_t c = 0; c < nc; ++c) {
        const Component& comp = f.components[c];
        // Pointers are taken only once samples[c] is complete, because a later push_back could
        // move the blocks.
        for (auto& b : samples[c]) blockPointers[c].push_back(b.data());
        // At 4:2:0 the luma view gets 1, 1, 2, 2 and the chroma views 2, 2, 1, 2.
        views[c] = single ? jpeg::ComponentSamples{0, 0, 1, 1, blockPointers[c]}
                          : jpeg::ComponentSamples{hMax / comp.h, vMax / comp.v, comp.h, hMax, blockPointers[c]};
      }
      std::vector<uint32_t> mcu(size_t(mcuW * mcuH));
      if (single) {
        jpeg::colorConvertGrayscale(views[0], mcu, residuals, ditherMask);
      } else {
        jpeg::colorConvert(views[0], views[1], views[2], mcu, residuals, ditherMask);
      }
      for (int y = 0; y < mcuH; ++y)
        for (int x = 0; x < mcuW; ++x) {
          const int px = mx * mcuW + x, py = my * mcuH + y;
          // MCUs at the right and bottom may reach past the image: at height 40, three rows of 16
          // cover 48 lines and the last 8 are dropped.
          if (px < f.width && py < f.height) out.pixels[size_t(py) * f.width + px] = mcu[size_t(y * mcuW + x)];
        }
    }
  return out;
}

}  // namespace jpegSamples
